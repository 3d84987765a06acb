// The platform's own structures in the table before the driver runs: the table may hold one
// BIOS information and one system information structure, and readers take the first of a
// type, so the driver's replace the platform's; every other type is left as it is.
#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

// Each structure in table order: its type and who added it ("platform" or "driver").
std::vector<std::string> TableOrder(const SmbiosPlatform &P) {
  std::vector<std::string> Order;
  for (const testbed::SmbiosStructure &S : P.Smbios.Structures())
    Order.push_back(std::to_string(S.Type()) + (S.producer ? " driver" : " platform"));
  return Order;
}

TEST(PlatformStructures, Cases) {
  struct Case {
    const char *Name;
    std::vector<Bytes> Platform;
    EFI_STATUS FailRemove;
    std::vector<std::string> Table;
    size_t RemoveCalls;
  } Cases[] = {
      {"none", {}, EFI_SUCCESS, {"0 driver", "1 driver", "2 driver", "3 driver", "11 driver", "13 driver"}, 0},
      {"BIOS, system and enclosure",
       {PlatformBiosInformation(), PlatformSystemInformation(), PlatformEnclosure()},
       EFI_SUCCESS,
       {"3 platform", "0 driver", "1 driver", "2 driver", "3 driver", "11 driver", "13 driver"},
       2},
      // The second system structure is found only when the walk starts again after the first
      // removal: the removed handle leads nowhere.
      {"two system structures among others",
       {PlatformSystemInformation("first"), PlatformEnclosure(), PlatformSystemInformation("second"),
        PlatformBiosInformation()},
       EFI_SUCCESS,
       {"3 platform", "0 driver", "1 driver", "2 driver", "3 driver", "11 driver", "13 driver"},
       3},
      {"Remove refused",
       {PlatformBiosInformation(), PlatformSystemInformation(), PlatformEnclosure()},
       EFI_ACCESS_DENIED,
       {"0 platform", "1 platform", "3 platform", "0 driver", "1 driver", "2 driver", "3 driver", "11 driver",
        "13 driver"},
       2},
      {"Remove refused, two system structures",
       {PlatformSystemInformation("first"), PlatformSystemInformation("second")},
       EFI_WRITE_PROTECTED,
       {"1 platform", "1 platform", "0 driver", "1 driver", "2 driver", "3 driver", "11 driver", "13 driver"},
       2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SmbiosPlatform P;
    P.PutFullSources();
    P.PutPlatformLang("en-US");
    for (const Bytes &S : C.Platform) P.PutPlatformStructures({S});
    P.Smbios.fail_remove = C.FailRemove;
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    EXPECT_EQ(P.ReadyMarkers(), 1u);
    EXPECT_EQ(TableOrder(P), C.Table);
    EXPECT_EQ(P.Smbios.RemoveCalls(), C.RemoveCalls);

    // The driver's own structures are complete whatever happened to the platform's.
    for (const testbed::SmbiosStructure &S : P.Smbios.Structures()) {
      if (!S.producer) continue;
      EXPECT_EQ(S.producer, P.Fw.Drivers().front()->handle);
      if (S.Type() == 1)
        EXPECT_EQ(S.Strings(), (std::vector<std::string>{"QX", "Model Q", "DBXEnabled", "SN-0042", "SKU-7",
                                                         "Workstation"}));
      if (S.Type() == 0) EXPECT_EQ(S.Strings(), (std::vector<std::string>{"QX", "QXFW Ver. 01.02.07", "03/09/2024"}));
    }
    // The platform's structures that stay are untouched, byte for byte but the handle.
    for (const testbed::SmbiosStructure &S : P.Smbios.Structures()) {
      if (S.producer) continue;
      bool Known = false;
      for (Bytes Original : C.Platform) {
        Original[2] = S.bytes[2];
        Original[3] = S.bytes[3];
        Known = Known || Original == S.bytes;
      }
      EXPECT_TRUE(Known) << "type " << int(S.Type()) << " changed";
    }
  }
}

// Every pool allocation of a run over platform structures, failed in turn: the table always
// holds exactly one BIOS and one system information structure, the driver's or, when the
// driver could not build its own, the platform's.
TEST(PlatformStructures, OutOfMemoryNeverLeavesTheTableWithoutOne) {
  auto Arrange = [](SmbiosPlatform &P) {
    P.PutFullSources();
    P.PutPlatformStructures({PlatformBiosInformation(), PlatformSystemInformation(), PlatformEnclosure()});
  };
  size_t Allocations = 0;
  {
    SmbiosPlatform P;
    Arrange(P);
    ASSERT_EQ(P.BootDriver(), EFI_SUCCESS);
    Allocations = P.DriverAllocations;
  }
  size_t PlatformKept = 0;
  for (size_t N = 1; N <= Allocations; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    SmbiosPlatform P;
    Arrange(P);
    EXPECT_EQ(P.BootDriver(N), EFI_SUCCESS);
    for (uint8_t Type : {0, 1}) {
      auto Found = P.Smbios.OfType(Type);
      ASSERT_EQ(Found.size(), 1u) << "type " << int(Type);
      if (!Found.front()->producer) ++PlatformKept;
    }
  }
  EXPECT_EQ(PlatformKept, 2u) << "each record buffer's allocation keeps the platform's structure once";
}

}  // namespace
}  // namespace smbios_oem_test
