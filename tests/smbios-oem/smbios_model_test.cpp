// The testbed's SMBIOS protocol finds what a reader of the table would trip over, so the
// driver's records are judged by it.
#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

TEST(SmbiosModel, StructureChecks) {
  struct Case {
    const char *Name;
    Bytes Record;
    size_t Size;  // what the scan finds; 0: no end
    size_t Problems;
  } Cases[] = {
      {"no strings", {11, 5, 0, 0, 0, 0, 0}, 7, 0},
      {"two strings", {11, 5, 0, 0, 2, 'a', 0, 'b', 0, 0}, 10, 0},
      {"set starts with an empty string", {11, 5, 0, 0, 1, 0, 'a', 0, 0}, 9, 1},
      {"set never closed", {11, 5, 0, 0, 1, 'a', 0, 'b'}, 0, 1},
      {"string number outside the set", {2, 8, 0, 0, 1, 2, 0, 0, 'a', 0, 0}, 11, 1},
      {"fewer strings than the count", {11, 5, 0, 0, 3, 'a', 0, 'b', 0, 0}, 10, 1},
      {"formatted area too short for its type", {13, 5, 0, 0, 0, 0, 0}, 7, 1},
      {"header cut short", {1, 3, 0, 0, 0, 0}, 0, 1},
  };
  for (const Case &C : Cases) {
    size_t Size = 99;
    std::vector<std::string> Problems = testbed::CheckSmbiosStructure(C.Record.data(), C.Record.size(), &Size);
    EXPECT_EQ(Size, C.Size) << C.Name;
    EXPECT_EQ(Problems.size(), C.Problems) << C.Name << ": " << testing::PrintToString(Problems);
  }
}

}  // namespace
}  // namespace smbios_oem_test

namespace smbios_oem_test {
namespace {

// The walk and removal as the SMBIOS protocol defines them, over platform structures.
TEST(SmbiosModel, WalkAndRemove) {
  SmbiosPlatform P;
  testbed::SmbiosTable &T = P.Smbios;
  P.PutPlatformStructures({PlatformSystemInformation("a"), PlatformEnclosure(), PlatformSystemInformation("b")});
  ASSERT_EQ(T.Structures().size(), 3u);
  EXPECT_EQ(T.Structures()[2].handle, 2u);
  EXPECT_EQ(T.Structures()[2].bytes[2], 2u) << "the handle is written into the structure";

  // By type: the first, the next, then the end, which resets the handle.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE Type = EFI_SMBIOS_TYPE_SYSTEM_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  EFI_HANDLE Producer = &P;
  ASSERT_EQ(T.GetNext(&Handle, &Type, &Record, &Producer), EFI_SUCCESS);
  EXPECT_EQ(Handle, 0u);
  EXPECT_EQ(Producer, nullptr);
  ASSERT_EQ(T.GetNext(&Handle, &Type, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Handle, 2u);
  EXPECT_EQ(Record->Handle, 2u);
  EXPECT_EQ(T.GetNext(&Handle, &Type, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, SMBIOS_HANDLE_PI_RESERVED);

  // A removed handle is unknown: the walk cannot go on from it, Remove refuses it.
  EXPECT_EQ(T.Remove(0), EFI_SUCCESS);
  Handle = 0;
  EXPECT_EQ(T.GetNext(&Handle, &Type, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(T.Remove(0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T.Remove(SMBIOS_HANDLE_PI_RESERVED), EFI_INVALID_PARAMETER);

  // An armed failure keeps the structure; unknown handles are still refused as such.
  T.fail_remove = EFI_ACCESS_DENIED;
  EXPECT_EQ(T.Remove(2), EFI_ACCESS_DENIED);
  EXPECT_EQ(T.Remove(7), EFI_INVALID_PARAMETER);
  EXPECT_EQ(T.Structures().size(), 2u);
  EXPECT_EQ(T.RemoveCalls(), 5u);
}

TEST(SmbiosModel, PlatformStructureMustBeOneSoundStructure) {
  struct Case {
    const char *Name;
    Bytes Structure;
    bool Stored;
  } Cases[] = {
      {"sound", PlatformEnclosure(), true},
      {"bytes after the string set", [] {
         Bytes B = PlatformEnclosure();
         B.push_back(0x7F);
         return B;
       }(), false},
      {"set never closed", {11, 5, 0, 0, 1, 'a', 0}, false},
      {"string number outside the set", {2, 8, 0, 0, 1, 2, 0, 0, 'a', 0, 0}, false},
      {"empty", {}, false},
  };
  for (const Case &C : Cases) {
    SmbiosPlatform P;
    EXPECT_EQ(P.Smbios.AddPlatformStructure(C.Structure).empty(), C.Stored) << C.Name;
    EXPECT_EQ(P.Smbios.Structures().size(), C.Stored ? 1u : 0u) << C.Name;
  }
}

}  // namespace
}  // namespace smbios_oem_test
