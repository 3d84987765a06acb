// Every platform header compiles hosted; GUID constants match their registry text byte
// for byte; the HII and IFR header accessors read the wire format.
#include "platform/companions.h"
#include "platform/device_path.h"
#include "platform/dxe_services.h"
#include "platform/hardware.h"
#include "platform/list_entry.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/component_name.h"
#include "platform/protocols/device_path_to_text.h"
#include "platform/protocols/device_path_utilities.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/dxe_smm_ready_to_lock.h"
#include "platform/protocols/firmware_volume2.h"
#include "platform/protocols/form_browser2.h"
#include "platform/protocols/hii.h"
#include "platform/protocols/hii_config_routing.h"
#include "platform/protocols/hii_database.h"
#include "platform/protocols/hii_string.h"
#include "platform/protocols/legacy_bios.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/pci_root_bridge_io.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/simple_network.h"
#include "platform/protocols/simple_text_input.h"
#include "platform/protocols/smbios.h"
#include "platform/protocols/smm_communication.h"
#include "platform/protocols/usb_io.h"
#include "platform/system_table.h"
#include "platform/uefi_types.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

namespace {

// Each interface type must be bound to its own GUID, not a neighbour's.
template <typename T>
constexpr bool BoundTo(const EFI_GUID &Guid) {
  // The comparison is of addresses, not of the sixteen bytes: it holds when `Value` names the very
  // object passed in. A binding that kept its own copy of the GUID would fail here even with equal
  // bytes. Whether the bytes themselves are right is left to the table tests below.
  return &ProtocolGuidOf<T>::Value == &Guid;
}
// A wrong binding stops this file from compiling, so no test has to run to find it. The list is
// kept by hand: a newly bound interface goes unchecked until a line is added for it.
static_assert(BoundTo<EFI_BLOCK_IO_PROTOCOL>(gEfiBlockIoProtocolGuid));
static_assert(BoundTo<EFI_COMPONENT_NAME_PROTOCOL>(gEfiComponentNameProtocolGuid));
static_assert(BoundTo<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid));
static_assert(BoundTo<EFI_DISK_INFO_PROTOCOL>(gEfiDiskInfoProtocolGuid));
static_assert(BoundTo<EFI_FIRMWARE_VOLUME2_PROTOCOL>(gEfiFirmwareVolume2ProtocolGuid));
static_assert(BoundTo<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid));
static_assert(BoundTo<EFI_HII_STRING_PROTOCOL>(gEfiHiiStringProtocolGuid));
static_assert(BoundTo<EFI_HII_CONFIG_ROUTING_PROTOCOL>(gEfiHiiConfigRoutingProtocolGuid));
static_assert(BoundTo<EFI_FORM_BROWSER2_PROTOCOL>(gEfiFormBrowser2ProtocolGuid));
static_assert(BoundTo<EFI_LEGACY_BIOS_PROTOCOL>(gEfiLegacyBiosProtocolGuid));
static_assert(BoundTo<EFI_LOAD_FILE_PROTOCOL>(gEfiLoadFileProtocolGuid));
static_assert(BoundTo<EFI_PCI_IO_PROTOCOL>(gEfiPciIoProtocolGuid));
static_assert(BoundTo<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(gEfiPciRootBridgeIoProtocolGuid));
static_assert(BoundTo<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(gEfiSimpleFileSystemProtocolGuid));
static_assert(BoundTo<EFI_SIMPLE_NETWORK_PROTOCOL>(gEfiSimpleNetworkProtocolGuid));
static_assert(BoundTo<EFI_SMBIOS_PROTOCOL>(gEfiSmbiosProtocolGuid));
static_assert(BoundTo<EFI_SMM_COMMUNICATION_PROTOCOL>(gEfiSmmCommunicationProtocolGuid));
static_assert(BoundTo<EFI_USB_IO_PROTOCOL>(gEfiUsbIoProtocolGuid));
static_assert(BoundTo<PCD_PROTOCOL>(gPcdProtocolGuid));
// The DXE services table is found through the system table's configuration tables rather than by a
// protocol lookup, but its GUID is bound through the same template, so the same check covers it.
static_assert(BoundTo<EFI_DXE_SERVICES>(gEfiDxeServicesTableGuid));
static_assert(BoundTo<BootDeviceDatabaseProtocol>(gBootDeviceDatabaseProtocolGuid));
static_assert(BoundTo<SetupQuestionCallbackProtocol>(gSetupQuestionCallbackProtocolGuid));
static_assert(BoundTo<SetupBootFormProtocol>(gSetupBootFormProtocolGuid));
static_assert(BoundTo<StringByIdProtocol>(gStringByIdProtocolGuid));
static_assert(BoundTo<BootOrderServiceProtocol>(gBootOrderServiceProtocolGuid));
static_assert(BoundTo<ProtectedVariableListProtocol>(gProtectedVariableListProtocolGuid));

// Registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the in-memory bytes: the first
// three groups little-endian, the last two in text order.
std::array<uint8_t, 16> RegistryBytes(const std::string &Text) {
  std::array<uint8_t, 16> Bytes{};
  std::string Hex;
  for (char C : Text) {
    if (C != '-') Hex += C;
  }
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. The conversion therefore goes on after a wrong digit count: digits past the 32nd are
  // ignored, and a text that is far too short makes `substr` or `stoul` throw.
  EXPECT_EQ(Hex.size(), 32u) << Text;
  auto Byte = [&](size_t I) { return (uint8_t)std::stoul(Hex.substr(2 * I, 2), nullptr, 16); };
  // Order[I] is the text byte that belongs at memory position I. The first group is reversed over
  // four bytes, the next two over two bytes each, and the last eight stay put:
  // 964E5B21-6459-11D2-8E39-... becomes 21 5B 4E 96, 59 64, D2 11, 8E 39 and so on.
  const size_t Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t I = 0; I < 16; ++I) Bytes[I] = Byte(Order[I]);
  return Bytes;
}

// One row ties a constant from the headers to its expected text. Both table tests below walk the
// same rows, so a constant without a row is checked by neither.
struct GuidCase {
  // Used in failure messages alone; it takes no part in a comparison.
  const char *Name;
  // A reference, so the tests read the header's own object and not a copy made for the table. It
  // also has to be bound in each row: leaving the constant out does not compile.
  const EFI_GUID &Guid;
  const char *Text;
};

// Registry-form texts, as published for each GUID.
const GuidCase kGuids[] = {
    {"DevicePath", gEfiDevicePathProtocolGuid, "09576E91-6D3F-11D2-8E39-00A0C969723B"},
    {"GlobalVariable", gEfiGlobalVariableGuid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"DxeServicesTable", gEfiDxeServicesTableGuid, "05AD34BA-6F02-4214-952E-4DA0398E2BB9"},
    {"BlockIo", gEfiBlockIoProtocolGuid, "964E5B21-6459-11D2-8E39-00A0C969723B"},
    {"DiskInfo", gEfiDiskInfoProtocolGuid, "D432A67F-14DC-484B-B3BB-3F0291849327"},
    {"DiskInfoIde", gEfiDiskInfoIdeInterfaceGuid, "5E948FE3-26D3-42B5-AF17-610287188DEC"},
    {"DiskInfoScsi", gEfiDiskInfoScsiInterfaceGuid, "08F74BAA-EA36-41D9-9521-21A70F8780BC"},
    {"DiskInfoUsb", gEfiDiskInfoUsbInterfaceGuid, "CB871572-C11A-47B5-B492-675EAFA77727"},
    {"DiskInfoAhci", gEfiDiskInfoAhciInterfaceGuid, "9E498932-4ABC-45AF-A34D-0247787BE7C6"},
    {"DiskInfoNvme", gEfiDiskInfoNvmeInterfaceGuid, "3AB14680-5D3F-4A4D-BCDC-CC380018C7F7"},
    {"UsbIo", gEfiUsbIoProtocolGuid, "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"},
    {"PciIo", gEfiPciIoProtocolGuid, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"},
    {"PciRootBridgeIo", gEfiPciRootBridgeIoProtocolGuid, "2F707EBB-4A1A-11D4-9A38-0090273FC14D"},
    {"LoadFile", gEfiLoadFileProtocolGuid, "56EC3091-954C-11D2-8E3F-00A0C969723B"},
    {"SimpleFileSystem", gEfiSimpleFileSystemProtocolGuid, "964E5B22-6459-11D2-8E39-00A0C969723B"},
    {"FileInfo", gEfiFileInfoGuid, "09576E92-6D3F-11D2-8E39-00A0C969723B"},
    {"FileSystemInfo", gEfiFileSystemInfoGuid, "09576E93-6D3F-11D2-8E39-00A0C969723B"},
    {"FileSystemVolumeLabel", gEfiFileSystemVolumeLabelGuid, "DB47D7D3-FE81-11D3-9A35-0090273FC14D"},
    {"SimpleNetwork", gEfiSimpleNetworkProtocolGuid, "A19832B9-AC25-11D3-9A2D-0090273FC14D"},
    {"FirmwareVolume2", gEfiFirmwareVolume2ProtocolGuid, "220E73B6-6BDB-4413-8405-B974B108619A"},
    {"ComponentName", gEfiComponentNameProtocolGuid, "107A772C-D5E1-11D4-9A46-0090273FC14D"},
    {"ComponentName2", gEfiComponentName2ProtocolGuid, "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"},
    {"HiiDatabase", gEfiHiiDatabaseProtocolGuid, "EF9FC172-A1B2-4693-B327-6D32FC416042"},
    {"HiiString", gEfiHiiStringProtocolGuid, "0FD96974-23AA-4CDC-B9CB-98D17750322A"},
    {"HiiConfigRouting", gEfiHiiConfigRoutingProtocolGuid, "587E72D7-CC50-4F79-8209-CA291FC1A10F"},
    {"FormBrowser2", gEfiFormBrowser2ProtocolGuid, "B9D4C360-BCFB-4F9B-9298-53C136982258"},
    {"IfrLabelExtension", gIfrLabelExtensionGuid, "0F0B1735-87A0-4193-B266-538C38AF48CE"},
    {"Smbios", gEfiSmbiosProtocolGuid, "03583FF6-CB36-4940-947E-B9B39F4AFAF7"},
    {"SmbiosTable", gEfiSmbiosTableGuid, "EB9D2D31-2D88-11D3-9A16-0090273FC14D"},
    {"Smbios3Table", gEfiSmbios3TableGuid, "F2FD1544-9794-4A2C-992E-E5BBCF20E394"},
    {"Pcd", gPcdProtocolGuid, "11B34006-D85B-4D0A-A290-D5A571310EF7"},
    {"LegacyBios", gEfiLegacyBiosProtocolGuid, "DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D"},
    {"SmmCommunication", gEfiSmmCommunicationProtocolGuid, "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"},
    {"SmmCommunicationRegionTable", gSmmCommunicationRegionTableGuid, "4E28CA50-D582-44AC-A11F-E3D56526DB34"},
    {"DxeSmmReadyToLock", gEfiDxeSmmReadyToLockProtocolGuid, "60FF8964-E906-41D0-AFED-F241E974E08E"},
    {"DevicePathToText", gEfiDevicePathToTextProtocolGuid, "8B843E20-8132-4852-90CC-551A4E4A7F1C"},
    {"DevicePathUtilities", gEfiDevicePathUtilitiesProtocolGuid, "0379BE4E-D706-437D-B037-EDB82FB772A4"},
    {"LoadedImage", gEfiLoadedImageProtocolGuid, "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
    {"LoadedImageDevicePath", gEfiLoadedImageDevicePathProtocolGuid, "BC62157E-3E33-4FEC-9920-2D3B36D750DF"},
    {"SimpleTextInput", gEfiSimpleTextInputProtocolGuid, "387477C1-69C7-11D2-8E39-00A0C969723B"},
    // Companions and the system's own GUIDs.
    {"BootDeviceDatabase", gBootDeviceDatabaseProtocolGuid, "1B1872A5-8765-4AFA-ADCB-8C9E648A2A12"},
    {"SetupQuestionCallback", gSetupQuestionCallbackProtocolGuid, "EE63CE96-B809-41D5-AB97-FC978DA526F0"},
    {"BootOrderStartGate", gBootOrderStartGateProtocolGuid, "2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0"},
    {"FeatureQuery", gFeatureQueryProtocolGuid, "2303A642-7CCC-4AC4-BA62-855FD442FD39"},
    {"SetupBootForm", gSetupBootFormProtocolGuid, "456D3AC5-CAF0-4E4A-A06C-9EBE60D3C5F1"},
    {"SetupFormSetId", gSetupFormSetId, "61F90F18-922D-4F5A-BA21-5D11ED8DD1D5"},
    {"StringById", gStringByIdProtocolGuid, "4C55150B-5245-4F24-AE9E-9CEA0255F986"},
    {"BootPagesBuildSignal", gBootPagesBuildSignalGuid, "8199DE6A-AB2B-4F6A-AFC0-A1974F8A51CB"},
    {"BootPagesRefreshSignal", gBootPagesRefreshSignalGuid, "90A19065-70EF-4521-BE9A-76B29F569E89"},
    {"LegacyBootSupport", gLegacyBootSupportProtocolGuid, "D7F78DFE-17A5-4653-A79D-04981FDA922A"},
    {"BootModeQuery", gBootModeQueryProtocolGuid, "EAF1359E-6C1E-4D1D-AA77-796DDC8827D9"},
    {"BootOptionFilter", gBootOptionFilterProtocolGuid, "D37AA5CA-8040-46CC-83AD-57988959CA6E"},
    {"DeviceDescription", gDeviceDescriptionProtocolGuid, "D5937F45-40A6-4A0E-88E3-F6F2432283E6"},
    {"DiskMapSmmMessage", gDiskMapSmmMessageGuid, "CA9F989D-EF13-41D6-A5C4-0F380C35DAE0"},
    {"PlatformServices", gPlatformServicesProtocolGuid, "EBE5F44E-BE74-4A52-96BE-A0B9DF0AD050"},
    {"LanguageIndex", gLanguageIndexProtocolGuid, "009CEE77-47F5-17E7-567D-5DB9AB02F71C"},
    {"BootOrderService", gBootOrderServiceProtocolGuid, "7D3EDD82-80E4-49B8-B56C-A5813FE4E324"},
    {"BootRefreshRequired", gBootRefreshRequiredProtocolGuid, "43B3C11F-2B67-4261-AE45-7B81D2310067"},
    {"UefiBootOrderReadySignal", gUefiBootOrderReadySignalGuid, "55E74ABC-B433-4BD1-8B98-EFBDCBD9E85A"},
    {"LegacyBootOrderReadySignal", gLegacyBootOrderReadySignalGuid, "680FD8D3-F70B-44A3-994A-892D2A242906"},
    {"ProtectedVariableList", gProtectedVariableListProtocolGuid, "686AC17A-0D8E-41B1-8139-66BFE78A8032"},
    {"SmbiosOemReady", gSmbiosOemReadyProtocolGuid, "9C4CDEAB-ED68-4716-9356-1E957C7FFC1B"},
    {"BootOptionOwnerTag", gBootOptionOwnerTag, "8108AC4E-9F11-4D59-850E-E21A522C59B2"},
    {"BootOrderHiiPackageListId", gBootOrderHiiPackageListId, "982ECA04-0492-4AF0-9C6E-354A3BEAC9FF"},
    {"SmbiosStringsPackageListId", gSmbiosStringsPackageListId, "67FA951E-4FA2-9F4E-A658-4DBD954AC22E"},
    {"PlatformVariable", gPlatformVariableGuid, "FB3B9ECE-4ABA-4933-B49D-B4D67D892351"},
    {"ManufacturingVariable", gManufacturingVariableGuid, "20AB3EB1-3C8F-4A4C-B87E-372426066D97"},
    {"HddpVariable", gHddpVariableGuid, "FAB7E9E1-39DD-4F2B-8408-E20E906CB6DE"},
};

// The expected side comes from the text and the actual side from raw memory, so a wrong digit in a
// constant and a wrong field layout in EFI_GUID both show up. The match presumes a little-endian
// host, where Data1 to Data3 are stored low byte first.
TEST(PlatformGuids, MemoryBytesMatchRegistryText) {
  for (const GuidCase &Case : kGuids) {
    std::array<uint8_t, 16> Actual{};
    std::memcpy(Actual.data(), &Case.Guid, 16);
    // A mismatch is recorded and the loop goes on, so one run reports each constant that differs.
    EXPECT_EQ(Actual, RegistryBytes(Case.Text)) << Case.Name;
  }
}

// The test above cannot notice a constant pasted twice together with its text, since both rows
// would still match. This one can. Near neighbours are normal and must pass: BlockIo and
// SimpleFileSystem differ in memory byte 0 alone, 0x21 against 0x22.
TEST(PlatformGuids, NoTwoConstantsShareAValue) {
  std::set<std::array<uint8_t, 16>> Seen;
  for (const GuidCase &Case : kGuids) {
    std::array<uint8_t, 16> Bytes{};
    std::memcpy(Bytes.data(), &Case.Guid, 16);
    // `insert` reports false in `second` when the value is already in the set. The message names
    // the later of the two rows; the earlier one has to be looked up by its text.
    EXPECT_TRUE(Seen.insert(Bytes).second) << Case.Name << " repeats another GUID";
  }
}

// Reading and writing are both checked against literal wire bytes, because the length has no
// 24-bit integer type of its own and shares its four bytes with the type.
TEST(HiiPackageHeader, LengthIsLittleEndian24BitsBeforeTheType) {
  // A strings package of 0x012345 bytes as it appears in a package list.
  const uint8_t Wire[4] = {0x45, 0x23, 0x01, EFI_HII_PACKAGE_STRINGS};
  // The copy takes `sizeof Header` bytes from a four-byte array, so the header has to be exactly
  // four bytes long. Copying instead of casting also avoids alignment and aliasing trouble.
  EFI_HII_PACKAGE_HEADER Header;
  std::memcpy(&Header, Wire, sizeof Header);
  // 0x45 + (0x23 << 8) + (0x01 << 16) = 0x012345. The three bytes differ, so a swapped order
  // cannot give the same number.
  EXPECT_EQ(HiiPackageLength(Header), 0x012345u);
  EXPECT_EQ(Header.Type, EFI_HII_PACKAGE_STRINGS);

  // A length that needs all 24 bits, written over the header read above, so that a store of 16
  // bits would leave the old 0x01 behind and a store of 32 bits would overwrite the type.
  HiiSetPackageLength(Header, 0xABCDEF);
  // The result is read as raw bytes and not through HiiPackageLength, so that matching mistakes in
  // the two accessors cannot cancel each other out.
  uint8_t Written[4];
  std::memcpy(Written, &Header, sizeof Written);
  EXPECT_EQ(Written[0], 0xEF);
  EXPECT_EQ(Written[1], 0xCD);
  EXPECT_EQ(Written[2], 0xAB);
  EXPECT_EQ(Written[3], EFI_HII_PACKAGE_STRINGS) << "setting the length must keep the type";
}

// Length and scope share the second byte of the header: the low seven bits are the length and bit
// 7 is the scope flag. Both accessors have to mask, or 0x8F would be read as a length of 143.
TEST(IfrOpHeader, SeparatesLengthAndScope) {
  // An ordered list opens a scope: 0x23, 15 | 0x80. An end opcode does not.
  const uint8_t OrderedList[2] = {EFI_IFR_ORDERED_LIST_OP, 0x8F};
  const uint8_t End[2] = {EFI_IFR_END_OP, 0x02};
  EFI_IFR_OP_HEADER Header;
  std::memcpy(&Header, OrderedList, 2);
  // 0x8F & 0x7F is 15. Comparing with `sizeof` also pins the structure's packing: padding inside
  // EFI_IFR_ORDERED_LIST would make it larger than the 15 bytes on the wire.
  EXPECT_EQ(IfrOpLength(Header), sizeof(EFI_IFR_ORDERED_LIST));
  // Equality with TRUE means the accessor has to return a normalised BOOLEAN; the masked bit 0x80
  // passed on as it is would fail.
  EXPECT_EQ(IfrOpOpensScope(Header), TRUE);
  // Both header bytes are replaced, so no scope bit is left over from the ordered list. An end
  // opcode is the bare two-byte header, hence length 2.
  std::memcpy(&Header, End, 2);
  EXPECT_EQ(IfrOpLength(Header), sizeof(EFI_IFR_END));
  EXPECT_EQ(IfrOpOpensScope(Header), FALSE);
}

}  // namespace
