// Missing protocols, failing services and exhausted memory: each failure costs only what
// depends on it, every structure added stays sound and the ready marker is installed.
#include <map>

#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

void PutSources(SmbiosPlatform &P) {
  ManufacturingData Mud;
  Mud.SystemSerial = u"SN-1";
  Mud.Product = u"Prod";
  P.PutManufacturing(u"QX_MUD", Mud.Encode());  // UUID unassigned: the write-back runs too
  P.PutManufacturing(u"FactoryConfig", Ucs2(u"F"));
  P.PutManufacturing(u"BuildId", Ucs2(u"B"));
  P.PutManufacturing(u"E83D2AA9", Bytes(16, 0x42));
  P.PutPlatform(u"QX_TAGS", Ucs2(u"T"));
  P.PutPlatformLang("en-US");
  testbed::FlashInfoBlock Flash;
  Flash.firmware_name = "FW";
  Flash.release_year = 2025;
  Flash.release_month = 1;
  Flash.release_day = 2;
  Flash.leading_version = 1;
  Flash.major_version = 2;
  Flash.minor_version = 3;
  Flash.build_number = 4;
  P.MapFlash(Flash);
  P.Pcd.SetValue(409, 0x77);
}

std::vector<UINTN> WrittenTokens(const SmbiosPlatform &P) {
  std::vector<UINTN> Tokens;
  for (const auto &Write : P.Pcd.Writes()) Tokens.push_back(Write.token);
  return Tokens;
}

TEST(MissingProtocols, Cases) {
  const std::vector<uint8_t> AllSix = {0, 1, 2, 3, 11, 13};
  const std::vector<UINTN> AllWrites = {479, 498, 499, 740, 478};
  struct Case {
    const char *Name;
    void (*Arrange)(SmbiosPlatform &);
    std::vector<uint8_t> Types;
    std::vector<UINTN> Writes;
    size_t BuildNumberTexts;
    std::string Maker;  // string 1 of type 1
    std::string Product;  // string 2 of type 2
  } Cases[] = {
      {"everything present", [](SmbiosPlatform &) {}, AllSix, AllWrites, 1, "QX", "0077"},
      {"no SMBIOS protocol", [](SmbiosPlatform &P) { P.WithSmbios = false; }, {}, AllWrites, 1, "", ""},
      {"every Add fails", [](SmbiosPlatform &P) { P.Smbios.fail_add = EFI_OUT_OF_RESOURCES; }, {}, AllWrites, 1, "",
       ""},
      {"no PCD protocol", [](SmbiosPlatform &P) { P.WithPcd = false; }, AllSix, {}, 1, "QX", " "},
      {"no string registry", [](SmbiosPlatform &P) { P.WithStringRegistry = false; }, AllSix, {479, 498, 499, 740},
       0, "QX", "0077"},
      {"no HII protocols", [](SmbiosPlatform &P) { P.WithHii = false; }, AllSix, {498, 499, 740, 478}, 1, " ",
       "0077"},
      {"HII registration refused", [](SmbiosPlatform &P) { P.Hii.FailNewPackageList(EFI_OUT_OF_RESOURCES); }, AllSix,
       {498, 499, 740, 478}, 1, " ", "0077"},
      {"no platform services", [](SmbiosPlatform &P) { P.WithPlatformServices = false; }, AllSix, AllWrites, 1, "QX",
       "0077"},
      {"no language index", [](SmbiosPlatform &P) { P.WithLanguageIndex = false; }, AllSix, AllWrites, 1, "QX",
       "0077"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    PutSources(P);
    C.Arrange(P);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    EXPECT_EQ(P.ReadyMarkers(), 1u);
    EXPECT_EQ(P.AddedTypes(), C.Types);
    EXPECT_EQ(WrittenTokens(P), C.Writes);
    EXPECT_EQ(P.Registry.Texts(127).size(), C.BuildNumberTexts);
    // The UUID step does not depend on the protocols that went missing; without platform
    // services the UUID stays unassigned and QX_MUD, unchanged, is not written again.
    EXPECT_EQ(P.Variables().CountersFor(u"QX_MUD", gManufacturingVariableGuid).writes,
              P.WithPlatformServices ? 1u : 0u);
    if (!C.Types.empty()) {
      EXPECT_EQ(P.StringsOf(1).at(0), C.Maker);
      EXPECT_EQ(P.StringsOf(2).at(1), C.Product);
      Bytes System = P.Added(1);
      EXPECT_EQ(Bytes(System.begin() + 8, System.begin() + 24), Bytes(16, 0x42));
    }
  }
}

// Every pool allocation of a full run, failed in turn: no crash, no leak, no structure
// with a string set that ends early or a string number outside its set.
TEST(OutOfMemory, EachAllocationInTurn) {
  size_t Allocations = 0;
  {
    SmbiosPlatform P;
    PutSources(P);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    Allocations = P.DriverAllocations;
  }
  ASSERT_GT(Allocations, 20u);
  for (size_t N = 1; N <= Allocations; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    SmbiosPlatform P;
    PutSources(P);
    EXPECT_EQ(P.BootDriver(N), EFI_SUCCESS);
    EXPECT_EQ(P.ReadyMarkers(), 1u);
    EXPECT_GE(P.Smbios.Structures().size(), 5u) << "one failed allocation loses at most one record";
    for (const testbed::SmbiosStructure &S : P.Smbios.Structures()) {
      const std::map<uint8_t, size_t> Counts = {{0, 3}, {1, 6}, {2, 6}, {3, 4}, {11, 4}, {13, 15}};
      EXPECT_EQ(S.Strings().size(), Counts.at(S.Type())) << "type " << int(S.Type());
    }
  }
}

}  // namespace
}  // namespace smbios_oem_test
