// A real machine's variables in the simulator's store: efivarfs trees and `dmpstore -s` files
// read, checked and loaded; the store written back as an efivarfs tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "testbed/service_tables.h"
#include "tools/boot-sim/description.h"
#include "tools/boot-sim/guids.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"
#include "tools/boot-sim/store_import.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
// The build has to define this macro as a string literal; the default machine's description is
// opened below it.
const std::string kSource = BOOT_SIM_SOURCE_DIR;

// Bit 0 is NON_VOLATILE, bit 1 BOOTSERVICE_ACCESS and bit 2 RUNTIME_ACCESS, so 7 is all three and
// 6 is the same access for a variable that is lost at reset.
constexpr UINT32 kNvBsRt = 7, kBsRt = 6;
// No two bytes are equal, so a swapped byte order would show in the text form
// 12345678-9abc-def0-0102-030405060708.
const EFI_GUID kVendor = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Gives each test an empty directory of its own, so no test depends on files that another one
// left.
class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two runs of the same test at the same time apart.
    dir = fs::path(::testing::TempDir()) / (std::string("store-import-") + info->name() + "-" + std::to_string(getpid()));
    // A crashed run with the same process id may have left files, and an export into a directory
    // that holds files is refused.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and an
// importer called next sees the whole file.
void WriteBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// An efivarfs file is the attribute word, low byte first, followed directly by the data:
// attributes 0x107 give 07 01 00 00.
std::vector<uint8_t> EfivarfsFile(UINT32 attributes, std::vector<uint8_t> data) {
  std::vector<uint8_t> out = {uint8_t(attributes), uint8_t(attributes >> 8), uint8_t(attributes >> 16), uint8_t(attributes >> 24)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// One `dmpstore -s` record, laid out field by field; `name_bytes` overrides the name's bytes.
std::vector<uint8_t> DmpstoreRecord(const testbed::Variable &v, std::optional<std::vector<uint8_t>> name_bytes = {}) {
  std::vector<uint8_t> name;
  // The name size below is taken from the override too, so the record stays consistent and only
  // the name's content is wrong.
  if (name_bytes) {
    name = *name_bytes;
  } else {
    // Names are UTF-16 with the low byte first, and the terminator counts as part of the name:
    // "Boot0001" takes 8 * 2 + 2 = 18 bytes.
    for (char16_t c : v.name) name.insert(name.end(), {uint8_t(c), uint8_t(c >> 8)});
    name.insert(name.end(), {0, 0});
  }
  std::vector<uint8_t> r;
  PutU32(r, uint32_t(name.size()));
  PutU32(r, uint32_t(v.data.size()));
  r.insert(r.end(), name.begin(), name.end());
  PutU32(r, v.guid.Data1);
  // The first three GUID fields are stored low byte first, while Data4 is a plain byte array and
  // is copied as it stands.
  r.insert(r.end(), {uint8_t(v.guid.Data2), uint8_t(v.guid.Data2 >> 8), uint8_t(v.guid.Data3), uint8_t(v.guid.Data3 >> 8)});
  r.insert(r.end(), v.guid.Data4, v.guid.Data4 + 8);
  PutU32(r, v.attributes);
  r.insert(r.end(), v.data.begin(), v.data.end());
  // The checksum covers everything before it, the two sizes included, so it has to be appended
  // last.
  PutU32(r, testbed::Crc32(r.data(), r.size()));
  return r;
}

using Entry = std::tuple<std::u16string, std::string, UINT32, std::vector<uint8_t>>;
// Turns variables into values that compare with ==, the GUID as text because the C struct has no
// operators. Sorting makes two lists with the same variables equal whatever order they were stored
// in.
std::vector<Entry> Entries(const std::vector<testbed::Variable> &vars) {
  std::vector<Entry> out;
  for (const auto &v : vars) out.emplace_back(v.name, bootsim::GuidText(v.guid), v.attributes, v.data);
  std::sort(out.begin(), out.end());
  return out;
}

// The default machine's store after two boots, written out and read back into a fresh store,
// is the same store; the tree's file names are the kernel's.
TEST_F(StoreFiles, EfivarfsRoundTripKeepsTheStore) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  sim.Boot({});
  sim.Boot({});
  testbed::VariableStore &store = sim.Machine().Variables();
  // Added after the boots, so the drivers never run with it. The two characters take two and three
  // bytes in the UTF-8 file name.
  store.Put(u"Pr\u00e9f\u20ac", kVendor, kNvBsRt, {1, 2, 3});  // a name outside ASCII
  std::string why;
  ASSERT_TRUE(bootsim::ExportEfivarfs(store, (dir / "tree").string(), &why)) << why;
  EXPECT_TRUE(fs::is_regular_file(dir / "tree" / "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
  // the "f" of the name is one.
  EXPECT_TRUE(fs::is_regular_file(dir / "tree" / "Pr\xC3\xA9" "f\xE2\x82\xAC-12345678-9abc-def0-0102-030405060708"));

  testbed::VariableStore fresh;
  bootsim::StoreImport im = bootsim::ImportEfivarfs((dir / "tree").string(), fresh);
  // The store must come back whole: a variable skipped for its attributes would make the counts
  // and the entries below differ.
  EXPECT_EQ(im.skipped.size(), 0u);
  EXPECT_EQ(im.loaded.size(), store.All().size());
  EXPECT_EQ(Entries(fresh.All()), Entries(store.All()));

  // And out again: the same files with the same bytes.
  ASSERT_TRUE(bootsim::ExportEfivarfs(fresh, (dir / "again").string(), &why)) << why;
  size_t files = 0;
  for (const auto &e : fs::directory_iterator(dir / "tree")) {
    ++files;
    // Should the file be missing from the second tree, `b` does not open and `y` stays empty,
    // which differs from `x` with its attribute word.
    std::ifstream a(e.path(), std::ios::binary), b(dir / "again" / e.path().filename(), std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(x, y) << e.path().filename();
  }
  // An empty first tree would pass the loop without comparing anything; the count rules that out.
  EXPECT_EQ(files, store.All().size());
  // A second export into a tree that holds files is refused: it would mix two stores.
  EXPECT_FALSE(bootsim::ExportEfivarfs(fresh, (dir / "again").string(), &why));
  EXPECT_THAT(why, HasSubstr("not empty"));
}

// A file the test lays out as the shell writes it: the non-volatile variables are loaded in
// their order, the volatile one and the authenticated one are skipped with why, and a
// described variable of the same name is replaced.
TEST_F(StoreFiles, DmpstoreFileIsReadBack) {
  // Only entries 0 and 3 can be loaded: entry 1 lacks NON_VOLATILE, and entry 2 has it but is
  // authenticated. The bytes of Boot0001 form a small load option: attributes 1, a path list of 4
  // bytes, the name "A" with its terminator, and the end node alone.
  const std::vector<testbed::Variable> vars = {
      {u"Boot0001", gEfiGlobalVariableGuid, kNvBsRt, {1, 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0}},
      {u"BootCurrent", gEfiGlobalVariableGuid, kBsRt, {1, 0}},
      {u"db", kVendor, kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, {9, 9}},
      {u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, {1, 0}},
  };
  std::vector<uint8_t> file;
  for (const auto &v : vars) {
    auto r = DmpstoreRecord(v);
    file.insert(file.end(), r.begin(), r.end());
  }
  WriteBytes(dir / "vars.dmp", file);
  testbed::VariableStore store;
  // The old value has four bytes and the imported one two, so data that was kept or merged would
  // show in the comparison.
  store.Put(u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, {7, 0, 8, 0});
  bootsim::StoreImport im = bootsim::ImportDmpstore((dir / "vars.dmp").string(), store);
  EXPECT_EQ(Entries(im.loaded), Entries({vars[0], vars[3]}));
  EXPECT_EQ(Entries(store.All()), Entries({vars[0], vars[3]}));
  // Fatal on a mismatch, because the lines below index both elements. The skipped variables are
  // expected in file order.
  ASSERT_EQ(im.skipped.size(), 2u);
  EXPECT_EQ(im.skipped[0].var.name, u"BootCurrent");
  EXPECT_THAT(im.skipped[0].why, HasSubstr("volatile (attributes 0x00000006)"));
  EXPECT_EQ(im.skipped[1].var.name, u"db");
  EXPECT_THAT(im.skipped[1].why, HasSubstr("authenticated"));
  const std::string text = bootsim::ImportText(im);
  EXPECT_THAT(text, HasSubstr("imported (dmpstore): " + (dir / "vars.dmp").string() +
                              ": 2 non-volatile variables loaded, 2 skipped\n"));
  EXPECT_THAT(text, HasSubstr("  skipped BootCurrent-8BE4DF61-93CA-11D2-AA0D-00E098032B8C: volatile"));
}

// Every bad input is refused with the file and the offset or the variable, and the store is
// left as it was (nothing of a refused input is loaded).
TEST_F(StoreFiles, BadInputIsRefusedWithWhere) {
  const std::string g = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  // As a dmpstore record this takes 8 + 18 + 16 + 4 + 3 + 4 = 53 bytes, so after `first` it runs
  // from offset 45 to 98.
  const testbed::Variable boot1 = {u"Boot0001", gEfiGlobalVariableGuid, kNvBsRt, {1, 2, 3}};
  const testbed::Variable other = {u"Other", kVendor, kNvBsRt, {4}};
  auto concat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> first = DmpstoreRecord(other);  // 8 + 12 + 16 + 4 + 1 + 4 = 45 bytes
  // The offsets expected below (45 for the second record, 98 for the third) hold only with this
  // size, so a different layout stops the test here.
  ASSERT_EQ(first.size(), 45u);
  // Each case builds its own input and lists pieces of text that must all occur in the error;
  // variable parts such as the CRC values are left out between the pieces.
  const struct {
    const char *what;
    std::function<std::string(const fs::path &)> make;  // lays out the input, returns its path
    bool dmpstore;
    std::vector<std::string> message;  // "{in}": the input's path
  } cases[] = {
      {"efivarfs: a truncated file",
       [&](const fs::path &d) {
         WriteBytes(d / ("Boot0001" + g), {7, 0});
         return d.string();
       },
       false, {"{in}/Boot0001" + g + ": truncated: 2 bytes, less than the 4-byte attribute word"}},
      {"efivarfs: a load option without NON_VOLATILE",
       [&](const fs::path &d) {
         // A volatile BootCurrent is merely skipped in the test above; a volatile Boot#### makes
         // the whole import fail.
         WriteBytes(d / ("Boot0001" + g), EfivarfsFile(kBsRt, {1}));
         return d.string();
       },
       false, {"{in}/Boot0001" + g + ": Boot0001-8BE4DF61-93CA-11D2-AA0D-00E098032B8C: attribute word 0x00000006 lacks NON_VOLATILE"}},
      {"efivarfs: an attribute word without access",
       [&](const fs::path &d) {
         WriteBytes(d / ("Lang" + g), EfivarfsFile(EFI_VARIABLE_NON_VOLATILE, {1}));
         return d.string();
       },
       false, {"{in}/Lang" + g, "attribute word 0x00000001 lacks BOOTSERVICE_ACCESS"}},
      {"efivarfs: attribute bits no variable carries",
       [&](const fs::path &d) {
         // 0x107 is the usual 7 with bit 8 added, so the access bits are fine and only the extra
         // bit can be the reason.
         WriteBytes(d / ("Lang" + g), EfivarfsFile(0x107, {1}));
         return d.string();
       },
       false, {"{in}/Lang" + g, "attribute word 0x00000107 has bits no stored variable carries"}},
      {"efivarfs: a duplicate (the GUID in upper case)",
       [&](const fs::path &d) {
         WriteBytes(d / ("Boot0001" + g), EfivarfsFile(kNvBsRt, {1}));
         // The two names differ only in the case of the GUID and name the same variable. The
         // message expects the lower-case file to be the duplicate, which fits reading in name
         // order, as 'B' sorts before 'b'.
         WriteBytes(d / "Boot0001-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", EfivarfsFile(kNvBsRt, {2}));
         return d.string();
       },
       false, {"{in}/Boot0001" + g + ": Boot0001-8BE4DF61-93CA-11D2-AA0D-00E098032B8C: a duplicate of {in}/Boot0001-8BE4DF61"}},
      {"efivarfs: a size beyond the store's maximum",
       [&](const fs::path &d) {
         // The data alone just fits the maximum of 32768; the 40 bytes for name and header take it
         // to 32808, so this pins down that they are counted.
         WriteBytes(d / ("Big" + g), EfivarfsFile(kNvBsRt, std::vector<uint8_t>(32 * 1024, 1)));
         return d.string();
       },
       false, {"{in}/Big" + g, "32768 bytes of data (32808 with its name and header) exceed the store's maximum of 32768"}},
      {"efivarfs: a file not named as a variable",
       [&](const fs::path &d) {
         // Five bytes are enough for an attribute word and data, so the name is what gets the file
         // refused and not its length.
         WriteBytes(d / "README", {1, 2, 3, 4, 5});
         return d.string();
       },
       false, {"{in}/README: not a variable's file name"}},
      {"dmpstore: a record cut short",
       [&](const fs::path &d) {
         auto b = concat({first, DmpstoreRecord(boot1)});
         // The second record needs 53 bytes and keeps 50, which are the two numbers in the
         // message.
         b.resize(b.size() - 3);
         WriteBytes(d / "v.dmp", b);
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): truncated: the record needs 53 bytes, 50 are left"}},
      {"dmpstore: less than the two sizes left",
       [&](const fs::path &d) {
         // The three bytes left after the first record cannot hold the two 4-byte sizes, so no
         // record length can be worked out.
         WriteBytes(d / "v.dmp", concat({first, {1, 0, 0}}));
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): truncated: 3 bytes"}},
      {"dmpstore: a CRC that does not match",
       [&](const fs::path &d) {
         auto b = concat({first, DmpstoreRecord(boot1)});
         // The index skips the first record (45), the sizes (8), the name (18), the GUID (16) and
         // the attributes (4) and lands on byte 91. The sizes stay intact, so the record still has
         // its full length and only the checksum disagrees.
         b[45 + 8 + 18 + 16 + 4] ^= 0x40;  // a data byte of the second record
         WriteBytes(d / "v.dmp", b);
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): CRC-32 0x", "does not match its bytes"}},
      {"dmpstore: a name without terminator",
       [&](const fs::path &d) {
         // The CRC is computed over the overridden name and therefore matches, which leaves the
         // missing terminator as the reason.
         WriteBytes(d / "v.dmp", concat({first, DmpstoreRecord(boot1, std::vector<uint8_t>{'B', 0, 'o', 0, 'o', 0, 't', 0})}));
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): the name has no terminator within its 8 bytes"}},
      {"dmpstore: a duplicate",
       [&](const fs::path &d) {
         // The third record starts at 45 + 53 = 98 and repeats the variable at offset 0; the
         // message must give both places.
         WriteBytes(d / "v.dmp", concat({first, DmpstoreRecord(boot1), DmpstoreRecord(other)}));
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 98 (0x62): Other-12345678-9ABC-DEF0-0102-030405060708: a duplicate of {in}: record at offset 0 (0x0)"}},
      {"dmpstore: BootOrder without NON_VOLATILE",
       [&](const fs::path &d) {
         WriteBytes(d / "v.dmp", concat({first, DmpstoreRecord({u"BootOrder", gEfiGlobalVariableGuid, kBsRt, {1, 0}})}));
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): BootOrder-8BE4DF61-93CA-11D2-AA0D-00E098032B8C: attribute word 0x00000006 lacks NON_VOLATILE"}},
      {"dmpstore: a size beyond the store's maximum",
       [&](const fs::path &d) {
         WriteBytes(d / "v.dmp", concat({first, DmpstoreRecord({u"Big", kVendor, kNvBsRt, std::vector<uint8_t>(40000, 1)})}));
         return (d / "v.dmp").string();
       },
       true, {"{in}: record at offset 45 (0x2D): Big-", "40000 bytes of data (40040 with its name and header) exceed the store's maximum of 32768"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A directory for each case keeps the files of one out of the efivarfs tree of the next.
    const fs::path d = dir / std::to_string(n++);
    fs::create_directories(d);
    const std::string in = c.make(d);
    testbed::VariableStore store;
    // A variable that was there before shows both that nothing was added and that the store was
    // not emptied.
    store.Put(u"Kept", kVendor, kNvBsRt, {5});
    try {
      if (c.dmpstore) bootsim::ImportDmpstore(in, store);
      else bootsim::ImportEfivarfs(in, store);
      ADD_FAILURE() << "accepted";
    } catch (const bootsim::ImportError &e) {
      // Taken by value because the placeholder is replaced in place; the duplicate cases contain
      // it twice.
      for (std::string m : c.message) {
        while (m.find("{in}") != std::string::npos) m.replace(m.find("{in}"), 4, in);
        EXPECT_THAT(e.what(), HasSubstr(m));
      }
    }
    ASSERT_EQ(store.All().size(), 1u);
    EXPECT_EQ(store.All()[0].name, u"Kept");
  }
}

}  // namespace

namespace {

// Boot#### bytes: active, "Gone", PciRoot(0x0)/Pci(0x9,0x0) (a slot the machines below leave empty).
std::vector<uint8_t> OptionForAnEmptySlot() {
  // The 22 is the length of the path list in bytes: 12 for the PciRoot node, 6 for the Pci node
  // and 4 for the end node. It must change with the nodes below.
  std::vector<uint8_t> o = {1, 0, 0, 0, 22, 0};
  for (char c : std::string("Gone")) o.insert(o.end(), {uint8_t(c), 0});
  o.insert(o.end(), {0, 0});
  o.insert(o.end(), {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});  // PciRoot(0x0)
  // The function number comes before the device number in a PCI node, hence 0x00 and then 0x09.
  o.insert(o.end(), {0x01, 0x01, 0x06, 0x00, 0x00, 0x09});                          // Pci(0x9,0x0)
  o.insert(o.end(), {0x7F, 0xFF, 0x04, 0x00});
  return o;
}

// A description naming a dmpstore file next to it: the file is found relative to the
// description, and an imported option for a device the description lacks is marked so in the
// boot manager view (text and JSON), as the drivers see it with that device unplugged.
TEST_F(StoreFiles, DescriptionNamesAStoreAndAMissingDeviceIsShown) {
  fs::create_directories(dir / "machine");
  // The store is named without a directory, so it is found only if the path is joined to the
  // directory of m.json. The only device is at 0x17, which leaves slot 0x9 empty.
  std::ofstream(dir / "machine" / "m.json") << R"({"name": "t", "import": {"dmpstore": "vars.dmp"},
    "root_bridges": [{"uid": 0, "devices": [{"id": "sata", "device": "0x17", "kind": "ahci"}]}]})";
  std::vector<uint8_t> file = DmpstoreRecord({u"Boot0007", gEfiGlobalVariableGuid, kNvBsRt, OptionForAnEmptySlot()});
  auto order = DmpstoreRecord({u"BootOrder", gEfiGlobalVariableGuid, kNvBsRt, {7, 0}});
  file.insert(file.end(), order.begin(), order.end());
  WriteBytes(dir / "machine" / "vars.dmp", file);

  bootsim::MachineDescription m = bootsim::LoadMachine((dir / "machine" / "m.json").string());
  ASSERT_TRUE(m.import.has_value());
  EXPECT_EQ(m.import->format, "dmpstore");
  EXPECT_EQ(m.import->path, (dir / "machine" / "vars.dmp").string());
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  // Loading the description only records where the store is. The import has to come before the
  // boot for the drivers to find Boot0007 and BootOrder.
  bootsim::StoreImport im = bootsim::ImportDmpstore(m.import->path, sim.Machine().Variables());
  EXPECT_EQ(im.loaded.size(), 2u);
  bootsim::BootRecord rec = sim.Boot({});
  const std::string text = bootsim::BootText(rec);
  nlohmann::json j = bootsim::BootJson(rec);
  // Without this flag the test would pass when option 7 is missing from the view altogether.
  bool listed = false;
  for (const auto &o : j["boot_options"])
    if (o["number"] == 7) {
      listed = true;
      EXPECT_EQ(o["device_on_machine"], false);
      EXPECT_THAT(text, HasSubstr("  Boot0007* Gone\tPciRoot(0x0)/Pci(0x9,0x0)\n"
                                  "           (no device of the machine at this path in this boot)\n"));
    }
  EXPECT_TRUE(listed) << text;
  // The mark belongs to the option without a device and must not appear on the others.
  for (const auto &o : j["boot_options"])
    if (o["number"] != 7) EXPECT_NE(o["device_on_machine"], false) << o.dump();
}

}  // namespace
