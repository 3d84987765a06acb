// A boot of the real SmbiosOemDxe host image on a platform whose sources and protocols a
// test chooses, and the records it left, as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/companions.h"
#include "test_bytes.h"
#include "testbed/companions/language_index.h"
#include "testbed/companions/platform_services.h"
#include "testbed/companions/string_registry_by_id.h"
#include "testbed/hii_database.h"
#include "testbed/smbios/flash_info_block.h"
#include "testbed/hii_string.h"
#include "testbed/smbios/pcd_database.h"
#include "testbed/smbios/smbios_table.h"
#include "testbed/testbed.h"

namespace smbios_oem_test {

using test_bytes::Bytes;
using test_bytes::Ucs2;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A formatted area written out byte by byte, then its strings, each closed by a zero, and
// the one more zero that ends the set (two zeros without strings).
inline Bytes Structure(std::initializer_list<uint8_t> Formatted, std::initializer_list<std::string> Strings) {
  Bytes Out(Formatted);
  for (const std::string &S : Strings) {
    Out.insert(Out.end(), S.begin(), S.end());
    Out.push_back(0);
  }
  Out.push_back(0);
  if (Strings.size() == 0) Out.push_back(0);
  return Out;
}

// What a platform puts in the table before any driver runs, as its own SMBIOS code does:
// BIOS and system information of its own (serial "Not Specified") and an enclosure.
inline Bytes PlatformBiosInformation() {
  return Structure({0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0xE8, 0x03, 0x00,  //
                    0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   {"Platform Vendor", "0.0.0", "02/06/2015"});
}
inline Bytes PlatformSystemInformation(const std::string &Serial = "Not Specified") {
  return Structure({0x01, 0x1B, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,  //
                    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  // UUID
                    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  //
                    0x06, 0x00, 0x00},
                   {"Platform Maker", "Standard PC", "1.0", Serial});
}
inline Bytes PlatformEnclosure() {
  return Structure({0x03, 0x16, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x00, 0x03, 0x03, 0x03, 0x02,  //
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   {"Platform Maker", "1.0", "Not Specified"});
}

// QX_MUD laid out field by field; each text is placed at its offset, truncated to its field.
struct ManufacturingData {
  std::u16string SystemSerial, Sku, Family, BaseboardSerial, Product;
  Bytes Uuid = Bytes(16, 0xFF);

  Bytes Encode() const {
    Bytes Out(390, 0);
    auto Put = [&](size_t Offset, size_t Characters, const std::u16string &Text) {
      Bytes Encoded = Ucs2(Text, false);
      if (!Encoded.empty()) std::memcpy(Out.data() + Offset, Encoded.data(), std::min(Encoded.size(), Characters * 2));
    };
    Put(0, 33, SystemSerial);
    Put(66, 49, Sku);
    Put(164, 49, Family);
    Put(262, 15, BaseboardSerial);
    Put(292, 41, Product);
    std::memcpy(Out.data() + 374, Uuid.data(), 16);
    return Out;
  }
};

// The platform: every protocol the driver may use is there unless a test takes it away.
// One platform may be alive at a time (its companion models are the live ones).
class SmbiosPlatform {
 public:
  bool WithHii = true;
  bool WithSmbios = true;
  bool WithPcd = true;
  bool WithPlatformServices = true;
  bool WithLanguageIndex = true;
  bool WithStringRegistry = true;

  testbed::Firmware Fw;
  testbed::HiiDatabase Hii{Fw};
  testbed::HiiString HiiStrings{Fw, Hii};
  testbed::SmbiosTable Smbios{Fw};
  testbed::PcdDatabase Pcd;
  testbed::PlatformServices Services;
  testbed::LanguageIndex Language;
  testbed::StringRegistryById Registry;

  testbed::VariableStore &Variables() { return Fw.Variables(); }
  void PutManufacturing(const std::u16string &Name, const Bytes &Data) {
    Variables().Put(Name, gManufacturingVariableGuid, kNvBsRt, Data);
  }
  void PutPlatform(const std::u16string &Name, const Bytes &Data) {
    Variables().Put(Name, gPlatformVariableGuid, kNvBsRt, Data);
  }
  void PutPlatformLang(const std::string &Tag) {
    Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, kNvBsRt, Bytes(Tag.begin(), Tag.end()));
  }
  void MapFlash(const testbed::FlashInfoBlock &Block) { Block.MapInto(Fw.Hardware()); }
  // Structures in the table before the driver runs, in this order.
  void PutPlatformStructures(std::initializer_list<Bytes> Structures) {
    for (const Bytes &S : Structures)
      EXPECT_EQ(Smbios.AddPlatformStructure(S), std::vector<std::string>{}) << testing::PrintToString(S);
  }

  // Every source of the records with known values (PlatformLang left to the test).
  void PutFullSources() {
    ManufacturingData Mud;
    Mud.SystemSerial = u"SN-0042";
    Mud.Sku = u"SKU-7";
    Mud.Family = u"Workstation";
    Mud.BaseboardSerial = u"BB-9";
    Mud.Product = u"Model Q";
    Mud.Uuid = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    PutManufacturing(u"QX_MUD", Mud.Encode());
    PutManufacturing(u"FactoryConfig", Ucs2(u"ABC"));
    PutManufacturing(u"BuildId", Ucs2(u"B17"));
    PutPlatform(u"QX_TAGS", Ucs2(u"Asset-1"));
    testbed::FlashInfoBlock Flash;
    Flash.firmware_name = "QXFW";
    Flash.release_year = 2024;
    Flash.release_month = 3;
    Flash.release_day = 9;
    Flash.leading_version = 1;
    Flash.major_version = 2;
    Flash.minor_version = 7;
    Flash.build_number = 345;
    MapFlash(Flash);
    Pcd.SetValue(409, 0x1A2B);
    Language.index = 4;
  }

  // Installs what the test left in place, loads and starts the driver image; the pool must
  // come back to where it was and every structure added must be sound. FailAllocation
  // arms the n-th pool allocation of the driver to fail (0: none).
  EFI_STATUS BootDriver(size_t FailAllocation = 0) {
    if (WithHii) {
      EXPECT_EQ(Hii.Install(), EFI_SUCCESS);
      EXPECT_EQ(HiiStrings.Install(), EFI_SUCCESS);
    }
    if (WithSmbios) EXPECT_EQ(Smbios.Install(), EFI_SUCCESS);
    if (WithPcd) EXPECT_EQ(Pcd.Install(Fw), EFI_SUCCESS);
    if (WithPlatformServices) EXPECT_EQ(Services.Install(Fw), EFI_SUCCESS);
    if (WithLanguageIndex) EXPECT_EQ(Language.Install(Fw), EFI_SUCCESS);
    if (WithStringRegistry) EXPECT_EQ(Registry.Install(Fw), EFI_SUCCESS);
    const size_t LiveBefore = Fw.Memory().Stats().live_allocations;
    const size_t TotalBefore = Fw.Memory().Stats().total_allocations;
    Fw.Memory().FailNthAllocation(FailAllocation);
    EFI_STATUS Status = Fw.RunDriver(SMBIOS_OEM_DXE_IMAGE, "SmbiosOemDriverEntry");
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, LiveBefore) << "the driver left pool allocated";
    EXPECT_EQ(Fw.Memory().Stats().double_frees, 0u);
    EXPECT_EQ(Fw.Memory().Stats().foreign_frees, 0u);
    for (const std::string &Problem : Smbios.Problems()) ADD_FAILURE() << Problem;
    DriverAllocations = Fw.Memory().Stats().total_allocations - TotalBefore;
    return Status;
  }
  size_t DriverAllocations = 0;

  // The one structure of a type, or empty bytes.
  Bytes Added(uint8_t Type) const {
    auto Found = Smbios.OfType(Type);
    EXPECT_EQ(Found.size(), 1u) << "structures of type " << int(Type);
    return Found.empty() ? Bytes{} : Found.front()->bytes;
  }

  std::vector<uint8_t> AddedTypes() const {
    std::vector<uint8_t> Types;
    for (const testbed::SmbiosStructure &S : Smbios.Structures()) Types.push_back(S.Type());
    return Types;
  }

  size_t ReadyMarkers() { return Fw.Protocols().HandlesWith(gSmbiosOemReadyProtocolGuid).size(); }

  // The texts of the one structure of a type.
  std::vector<std::string> StringsOf(uint8_t Type) const {
    auto Found = Smbios.OfType(Type);
    return Found.size() == 1 ? Found.front()->Strings() : std::vector<std::string>{};
  }
};

class SmbiosBoot : public ::testing::Test, public SmbiosPlatform {};

}  // namespace smbios_oem_test
