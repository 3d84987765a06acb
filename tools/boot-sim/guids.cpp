/*
 * Converts GUIDs between their binary form, their 36-character text and short names. One table
 * serves both directions: labels for reports search all of it, while names read from descriptions
 * are matched only against the rows marked as variable namespaces. A GUID without a row is still
 * printable, as its text.
 */
#include "tools/boot-sim/guids.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/device_path_utilities.h"
#include "platform/protocols/dxe_smm_ready_to_lock.h"
#include "platform/protocols/hii_database.h"
#include "platform/protocols/hii_string.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/smbios.h"
#include "platform/system_table.h"

namespace bootsim {
namespace {

// Holds the address of a GUID constant, not a copy, so the value is defined in one place.
struct Named {
  const char *name;
  const EFI_GUID *guid;
  bool namespace_name;  // usable in descriptions
};

// A new row is enough to give a GUID its label in reports. Set the last field only for a variable
// namespace, since that also makes the name valid input and adds it to GuidNameList.
const Named kNames[] = {
    {"global", &gEfiGlobalVariableGuid, true},
    {"platform", &gPlatformVariableGuid, true},
    {"manufacturing", &gManufacturingVariableGuid, true},
    {"hddp", &gHddpVariableGuid, true},
    {"BootOrderServiceProtocol", &gBootOrderServiceProtocolGuid, false},
    {"BootRefreshRequiredProtocol", &gBootRefreshRequiredProtocolGuid, false},
    {"ProtectedVariableListProtocol", &gProtectedVariableListProtocolGuid, false},
    {"UefiBootOrderReadySignal", &gUefiBootOrderReadySignalGuid, false},
    {"LegacyBootOrderReadySignal", &gLegacyBootOrderReadySignalGuid, false},
    {"SmbiosOemReadyProtocol", &gSmbiosOemReadyProtocolGuid, false},
    {"BootOrderStartGateProtocol", &gBootOrderStartGateProtocolGuid, false},
    {"LegacyBootSupportProtocol", &gLegacyBootSupportProtocolGuid, false},
    {"BootPagesBuildSignal", &gBootPagesBuildSignalGuid, false},
    {"BootPagesRefreshSignal", &gBootPagesRefreshSignalGuid, false},
    {"BootDeviceDatabaseProtocol", &gBootDeviceDatabaseProtocolGuid, false},
    {"SetupQuestionCallbackProtocol", &gSetupQuestionCallbackProtocolGuid, false},
    {"StringByIdProtocol", &gStringByIdProtocolGuid, false},
    {"PlatformServicesProtocol", &gPlatformServicesProtocolGuid, false},
    {"LanguageIndexProtocol", &gLanguageIndexProtocolGuid, false},
    {"FeatureQueryProtocol", &gFeatureQueryProtocolGuid, false},
    {"BootModeQueryProtocol", &gBootModeQueryProtocolGuid, false},
    {"DeviceDescriptionProtocol", &gDeviceDescriptionProtocolGuid, false},
    {"EFI_LOADED_IMAGE_PROTOCOL", &gEfiLoadedImageProtocolGuid, false},
    {"EFI_DEVICE_PATH_PROTOCOL", &gEfiDevicePathProtocolGuid, false},
    {"EFI_BLOCK_IO_PROTOCOL", &gEfiBlockIoProtocolGuid, false},
    {"EFI_SIMPLE_FILE_SYSTEM_PROTOCOL", &gEfiSimpleFileSystemProtocolGuid, false},
    {"EFI_LOAD_FILE_PROTOCOL", &gEfiLoadFileProtocolGuid, false},
    {"EFI_HII_DATABASE_PROTOCOL", &gEfiHiiDatabaseProtocolGuid, false},
    {"EFI_HII_STRING_PROTOCOL", &gEfiHiiStringProtocolGuid, false},
    {"EFI_SMBIOS_PROTOCOL", &gEfiSmbiosProtocolGuid, false},
    {"PCD_PROTOCOL", &gPcdProtocolGuid, false},
    {"EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL", &gEfiDxeSmmReadyToLockProtocolGuid, false},
};

}  // namespace

// The text is 32 digits and 4 dashes; with its terminator that is 37 bytes of the 40.
std::string GuidText(const EFI_GUID &g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Checks the whole text before writing, so *g is untouched when the result is false. Both cases of
// the digits are accepted, though GuidText writes upper case.
bool ParseGuid(const std::string &t, EFI_GUID *g) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  // The characters were checked above, so the conversion cannot stop early, and a field's digit
  // count keeps its value within the cast's type.
  auto hex = [&](size_t at, size_t n) { return std::strtoull(t.substr(at, n).c_str(), nullptr, 16); };
  g->Data1 = static_cast<UINT32>(hex(0, 8));
  g->Data2 = static_cast<UINT16>(hex(9, 4));
  g->Data3 = static_cast<UINT16>(hex(14, 4));
  g->Data4[0] = static_cast<UINT8>(hex(19, 2));
  g->Data4[1] = static_cast<UINT8>(hex(21, 2));
  // The last group holds six bytes: i = 0 reads characters 24 and 25 into Data4[2], i = 5 reads 34
  // and 35 into Data4[7].
  for (int i = 0; i < 6; ++i) g->Data4[2 + i] = static_cast<UINT8>(hex(24 + 2 * i, 2));
  return true;
}

bool GuidByName(const std::string &name, EFI_GUID *g) {
  // A protocol's name is refused even though the table has it, because a variable cannot be
  // described under it. The comma expression copies the GUID and then returns true.
  for (const Named &n : kNames)
    if (n.namespace_name && name == n.name) return *g = *n.guid, true;
  return false;
}

std::string GuidNameList() {
  std::string out;
  for (const Named &n : kNames)
    if (n.namespace_name) out += std::string(out.empty() ? "\"" : ", \"") + n.name + "\"";
  return out;
}

// Safe to call for an unknown GUID: the fallback is its full text, so the result is never empty.
std::string GuidLabel(const EFI_GUID &g) {
  for (const Named &n : kNames)
    if (std::memcmp(n.guid, &g, sizeof g) == 0) return n.name;
  return GuidText(g);
}

}  // namespace bootsim
