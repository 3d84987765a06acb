// A real peer reads the table: the records are exported with an SMBIOS entry point and
// decoded by the distribution's dmidecode.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/smbios-oem/smbios_oem_fixture.h"

namespace smbios_oem_test {
namespace {

// Tries the three paths in order and returns the first that opens for reading. An empty result
// means that none did, which both tests turn into a failure.
std::string DmidecodePath() {
  for (const char *Candidate : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"})
    if (std::ifstream(Candidate).good()) return Candidate;
  return {};
}

// dmidecode's text, and its exit status.
std::string Decode(const std::string &Tool, const std::string &Dump, int *Status, const std::string &Options = "") {
  // Quoting the dump path keeps spaces in it intact, so the path itself must hold no single quote.
  // Options stay unquoted so that "-s bios-vendor" reaches the tool as two arguments. Merging
  // stderr puts the tool's complaints into the text that failed assertions print.
  std::string Command = Tool + " --from-dump '" + Dump + "' " + Options + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  std::string Out;
  // This return leaves *Status untouched, so callers set it to -1 first and their check for 0 then
  // fails.
  if (!Pipe) return Out;
  char Chunk[4096];
  size_t Got;
  while ((Got = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0) Out.append(Chunk, Got);
  // pclose waits for the tool and gives a wait status, not an exit code. A tool ended by a signal
  // becomes -1, which no real exit code (0 to 255) can equal.
  int Raw = pclose(Pipe);
  *Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Out;
}

// One decoded structure: its title line and its "Key: Value" lines (indented once); list
// items (indented twice) are gathered under the key that opens them.
struct Decoded {
  std::string Title;
  std::map<std::string, std::string> Fields;
  std::map<std::string, std::vector<std::string>> Lists;
};

// Keeps one entry per type number. A second structure of the same type would replace the title and
// equal keys and append to the lists, so this suits a table with one structure per type.
std::map<int, Decoded> ParseByType(const std::string &Text) {
  std::map<int, Decoded> ByType;
  std::istringstream In(Text);
  std::string Line;
  Decoded *Current = nullptr;
  std::string ListKey;
  while (std::getline(In, Line)) {
    int Type = -1;
    // The suppressed %*x is not counted, so a match returns 1: "Handle 0x0001, DMI type 1, 27
    // bytes" sets Type to 1.
    if (std::sscanf(Line.c_str(), "Handle 0x%*x, DMI type %d,", &Type) == 1) {
      // Inserting into a std::map does not move its elements, so this pointer stays good while
      // later types are added.
      Current = &ByType[Type];
      if (std::getline(In, Line)) Current->Title = Line;  // the line after the handle names the type
      continue;
    }
    // Drops the banner before the first handle, blank separators and anything not indented.
    if (!Current || Line.empty() || Line[0] != '\t') continue;
    // Must come before the key search, or a list item containing a colon would be taken for a
    // field.
    if (Line.size() > 1 && Line[1] == '\t') {
      Current->Lists[ListKey].push_back(Line.substr(2));
      continue;
    }
    // Splits at the first colon, so a value may hold more of them. In "\tVendor: QX" the colon is
    // at 7: the key is the 6 characters from 1, the value starts at 9.
    size_t Colon = Line.find(':');
    if (Colon == std::string::npos) continue;
    std::string Key = Line.substr(1, Colon - 1);
    // A key that only opens a list ends at its colon. Colon + 2 is then one past the line's size,
    // where substr would throw.
    std::string Value = Colon + 2 <= Line.size() ? Line.substr(Colon + 2) : "";
    Current->Fields[Key] = Value;
    ListKey = Key;
  }
  return ByType;
}

class Dmidecode : public SmbiosBoot {};

TEST_F(Dmidecode, DecodesEveryRecord) {
  const std::string Tool = DmidecodePath();
  // A missing tool fails the test instead of skipping it, so a run without the peer cannot pass
  // unnoticed.
  ASSERT_FALSE(Tool.empty()) << "dmidecode is not installed (the test command installs it)";

  PutFullSources();
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);

  const std::string Dump = testing::TempDir() + "smbios-oem-records.bin";
  ASSERT_TRUE(Smbios.WriteDump(Dump));
  int Status = -1;
  const std::string Text = Decode(Tool, Dump, &Status);
  ASSERT_EQ(Status, 0) << Text;
  std::map<int, Decoded> ByType = ParseByType(Text);

  // Only the fields listed are compared; other lines that dmidecode prints are ignored here. The
  // UUID is stored as bytes 00 to 0F, but its first three groups are little-endian, hence
  // 03020100-0504-0706.
  struct Expected {
    int Type;
    const char *Title;
    std::vector<std::pair<std::string, std::string>> Fields;
  } Cases[] = {
      {0,
       "BIOS Information",
       {{"Vendor", "QX"},
        {"Version", "QXFW Ver. 01.02.07"},
        {"Release Date", "03/09/2024"},
        {"Address", "0xF0000"},
        {"ROM Size", "16 MB"},
        {"BIOS Revision", "2.7"}}},
      {1,
       "System Information",
       {{"Manufacturer", "QX"},
        {"Product Name", "Model Q"},
        {"Version", "DBXEnabled"},
        {"Serial Number", "SN-0042"},
        {"UUID", "03020100-0504-0706-0809-0a0b0c0d0e0f"},
        {"Wake-up Type", "Power Switch"},
        {"SKU Number", "SKU-7"},
        {"Family", "Workstation"}}},
      {2,
       "Base Board Information",
       {{"Manufacturer", "QX"}, {"Product Name", "1A2B"}, {"Serial Number", "BB-9"}, {"Type", "Motherboard"}}},
      {3,
       "Chassis Information",
       {{"Manufacturer", "QX"},
        {"Type", "Other"},
        {"Serial Number", "SN-0042"},
        {"Asset Tag", "Asset-1"},
        {"Boot-up State", "Safe"},
        {"Security Status", "None"}}},
      {11, "OEM Strings", {{"String 1", "FBYTE#ABC;"}, {"String 2", "BUILDID#B17;"}, {"String 3", "EDK2_1"}, {"String 4", "Buff=2"}}},
      {13,
       "BIOS Language Information",
       {{"Language Description Format", "Abbreviated"},
        {"Installable Languages", "15"},
        {"Currently Installed Language", "frFR"}}},
  };
  for (const Expected &E : Cases) {
    SCOPED_TRACE("type " + std::to_string(E.Type));
    // This shows that the type was decoded at all, not how many structures had it. It also keeps
    // the operator[] below from creating an empty entry.
    ASSERT_EQ(ByType.count(E.Type), 1u) << Text;
    const Decoded &D = ByType[E.Type];
    EXPECT_EQ(D.Title, E.Title);
    // The "<absent>" text tells a missing key from one with an empty value.
    for (const auto &[Key, Value] : E.Fields) EXPECT_EQ(D.Fields.count(Key) ? D.Fields.at(Key) : "<absent>", Value) << Key;
  }
  // The order matters: the record selects its current language by position, and frFR is fifth.
  EXPECT_EQ(ByType[13].Lists["Installable Languages"],
            (std::vector<std::string>{"enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK", "svSE", "nlBE",
                                      "noNO", "fiFI", "zhCN", "zhTW", "ruRU"}));
  // dmidecode prints these marks for a string number outside the set and for a value it does not
  // know. Searching the whole text also covers fields missing from the table above.
  EXPECT_EQ(Text.find("<BAD INDEX>"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("<OUT OF SPEC>"), std::string::npos) << Text;
}

// Over a platform's own BIOS and system structures: the keywords most tools (and the
// operating system) read take the first structure of the type, and that is the driver's.
TEST_F(Dmidecode, KeywordsReadTheDriversOverThePlatforms) {
  const std::string Tool = DmidecodePath();
  ASSERT_FALSE(Tool.empty()) << "dmidecode is not installed (the test command installs it)";

  PutFullSources();
  PutPlatformStructures({PlatformBiosInformation(), PlatformSystemInformation(), PlatformEnclosure()});
  ASSERT_EQ(BootDriver(), EFI_SUCCESS);
  const std::string Dump = testing::TempDir() + "smbios-oem-over-platform.bin";
  ASSERT_TRUE(Smbios.WriteDump(Dump));

  struct Keyword {
    const char *Name;
    const char *Value;
  } Cases[] = {
      {"bios-vendor", "QX"},
      {"bios-version", "QXFW Ver. 01.02.07"},
      {"system-manufacturer", "QX"},
      {"system-serial-number", "SN-0042"},
      {"system-uuid", "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {"system-product-name", "Model Q"},
  };
  for (const Keyword &K : Cases) {
    // Reset for each run, so a 0 from the previous keyword cannot hide a tool that did not start.
    int Status = -1;
    // The whole output is compared, stderr included, so a second value or a warning fails too.
    EXPECT_EQ(Decode(Tool, Dump, &Status, std::string("-s ") + K.Name), std::string(K.Value) + "\n") << K.Name;
    EXPECT_EQ(Status, 0) << K.Name;
  }
  // Both enclosures stay: the platform's and the driver's.
  int Status = -1;
  // The platform's maker comes first because its enclosure was in the table before the driver ran.
  EXPECT_EQ(Decode(Tool, Dump, &Status, "-s chassis-manufacturer"), "Platform Maker\nQX\n");
}

}  // namespace
}  // namespace smbios_oem_test
