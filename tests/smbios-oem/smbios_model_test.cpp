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
