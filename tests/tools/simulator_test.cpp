// The simulator on the sample machines: the default machine's report against its expected
// listing, and a scenario with every kind of event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

const std::string kSource = BOOT_SIM_SOURCE_DIR;

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<bootsim::BootRecord> BootAll(bootsim::MachineDescription &m) {
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  std::vector<bootsim::BootRecord> out;
  for (const auto &step : m.scenario.boots) out.push_back(sim.Boot(step));
  if (m.scenario.boots.empty()) out.push_back(sim.Boot({}));
  return out;
}

// When the drivers change what they do on purpose, BOOT_SIM_WRITE_EXPECTED=1 rewrites the
// expected listing from this run; the diff is then reviewed like code.
TEST(DefaultMachine, FirstBootReportIsTheExpectedListing) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 1u);
  const std::string expected_file = kSource + "/tests/tools/data/default_boot1.txt";
  // Without the driver call chains, whose names depend on how the drivers were compiled.
  bootsim::BootModel model = bootsim::MakeBootModel(boots[0]);
  model.writers.clear();
  const std::string text = bootsim::BootText(model);
  if (std::getenv("BOOT_SIM_WRITE_EXPECTED")) std::ofstream(expected_file) << text;
  EXPECT_EQ(text, ReadText(expected_file));
  EXPECT_TRUE(boots[0].faults.empty());
}

// The machine's platform puts its own BIOS, system and enclosure structures in the table, as
// real platforms do; the driver's BIOS and system information take the place of the first two.
TEST(DefaultMachine, SmbiosRecordsOfTheSixTypesAreSound) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  ASSERT_EQ(m.smbios.platform_records.size(), 3u);
  auto boots = BootAll(m);
  std::vector<std::string> types;
  for (const auto &s : boots[0].smbios) {
    types.push_back(std::to_string(s.bytes[0]) + (s.platform ? " platform" : ""));
    EXPECT_TRUE(s.problems.empty()) << "type " << int(s.bytes[0]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"3 platform", "0", "1", "2", "3", "11", "13"}));
  // The export carries an SMBIOS 3 entry point.
  ASSERT_GE(boots[0].smbios_dump.size(), 5u);
  EXPECT_EQ(std::string(boots[0].smbios_dump.begin(), boots[0].smbios_dump.begin() + 5), "_SM3_");
}

class EveryEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    m = bootsim::LoadMachine(kSource + "/machines/default.json");
    m.scenario = bootsim::LoadScenario(kSource + "/tests/tools/data/every_event.json", m);
    sim = std::make_unique<bootsim::Simulator>(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
    ASSERT_EQ(m.scenario.boots.size(), 4u);
  }
  nlohmann::json Boot(size_t i) { return bootsim::BootJson(sim->Boot(m.scenario.boots[i])); }

  bootsim::MachineDescription m;
  std::unique_ptr<bootsim::Simulator> sim;
};

TEST_F(EveryEvent, EachBootSeesItsEvents) {
  nlohmann::json b1 = Boot(0);
  // Each OS write says what it wrote.
  EXPECT_EQ(b1["events"],
            nlohmann::json({"the OS writes Boot0001 \"OS loader\" PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/"
                            "HD(1,GPT,46D75DA5-116F-4892-9F7B-0F1550311FF3,0x800,0x32000)/\\EFI\\BOOT\\BOOTX64.EFI",
                            "the OS writes Boot0003 \"Network\" PciRoot(0x0)/Pci(0x1F,0x6) (inactive)",
                            "the OS writes BootOrder 0001,0003", "the OS writes BootNext = 0003", "unplug stick"}));
  EXPECT_EQ(b1["boot_next"], 3);
  // The two options the OS wrote, found by number among those the driver's refresh adds.
  auto option = [](const nlohmann::json &boot, int number) {
    for (const auto &o : boot["boot_options"])
      if (o["number"] == number) return o;
    return nlohmann::json();
  };
  const nlohmann::json loader = option(b1, 1), network = option(b1, 3);
  ASSERT_FALSE(loader.is_null());
  ASSERT_FALSE(network.is_null());
  EXPECT_EQ(b1["boot_options"][0]["number"], 0);  // the machine's Boot0000 first
  EXPECT_EQ(loader["description"], "OS loader");
  EXPECT_EQ(loader["active"], true);
  EXPECT_EQ(loader["path"],
            "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,46D75DA5-116F-4892-9F7B-0F1550311FF3,0x800,"
            "0x32000)/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(loader["optional_data"], "AA55");
  EXPECT_EQ(network["active"], false);
  EXPECT_EQ(network["path"], "PciRoot(0x0)/Pci(0x1F,0x6)");
  EXPECT_FALSE(m.devices->Plugged(m.ids.at("stick")));
  auto stick_in = [](const nlohmann::json &boot) {
    for (const auto &d : boot["devices"])
      if (d["id"] == "stick") return d["plugged"].get<bool>();
    return false;
  };
  EXPECT_FALSE(stick_in(b1));

  nlohmann::json b2 = Boot(1);
  EXPECT_TRUE(m.devices->Plugged(m.ids.at("stick")));
  EXPECT_TRUE(stick_in(b2));
  EXPECT_EQ(b2["boot_next"], nullptr);
  EXPECT_EQ(b2["records"]["QX_LegacyBootOrder"], nlohmann::json({{"size", 7}, {"valid", false}}));
  // The first write of the boot (BootOrder repaired: the missing 0007 out, the stored options
  // it no longer lists back in) failed, so BootOrder still names an option that does not
  // exist; nothing is judged from it until a later boot.
  EXPECT_EQ(b2["variable_counters"]["refused"], 1);
  // The refused call names the driver code that made it.
  ASSERT_EQ(b2["variable_traffic"].size(), 1u);
  ASSERT_EQ(b2["variable_traffic"][0]["by"].size(), 1u);
  EXPECT_EQ(b2["variable_traffic"][0]["by"][0]["calls"], 1);
  EXPECT_THAT(b2["variable_traffic"][0]["by"][0]["chain"].get<std::string>(), testing::StartsWith("BootOrderDxe: "));
  b2["variable_traffic"][0].erase("by");
  EXPECT_EQ(b2["variable_traffic"], nlohmann::json::parse(R"([
      {"name": "BootOrder", "guid": "global", "writes": 0, "unchanged_writes": 0, "deletes": 0, "refused": 1}])"));
  EXPECT_EQ(b2["boot_order"], nlohmann::json({1, 7}));
  EXPECT_EQ(b2["faults"], nlohmann::json({"BootOrder holds 0007 but there is no Boot0007"}));

  nlohmann::json b3 = Boot(2);
  EXPECT_EQ(b3["events"], nlohmann::json({"the variable store is full"}));
  EXPECT_EQ(b3["variable_counters"]["refused"], 1);

  nlohmann::json b4 = Boot(3);
  EXPECT_EQ(sim->Machine().Hardware().Cmos(1, 0xEB) & 1, 1);
  EXPECT_EQ(b4["records"]["QX_UefiBootOrder"]["items"], nlohmann::json({1, 3}));
  EXPECT_EQ(b4["records"]["QX_UefiBootOrder"]["positions"], nlohmann::json({2, 1}));
  EXPECT_EQ(b4["end"], "power cut");
}

TEST_F(EveryEvent, FaultsLastOneBoot) {
  Boot(0);
  Boot(1);  // a failing write
  nlohmann::json b3 = bootsim::BootJson(sim->Boot({}));
  EXPECT_EQ(b3["variable_counters"]["refused"], 0);
  EXPECT_EQ(b3["faults"], nlohmann::json::array());
  // The dangling 0007 is gone, the stored options BootOrder lost are listed again in number
  // order (the machine's own loader 0000 among them), and the stick plugged in has its option,
  // after the two network boots' options.
  EXPECT_EQ(b3["boot_order"], nlohmann::json({1, 0, 2, 3, 4, 5, 6, 7}));
}

}  // namespace

namespace {

// A boot that runs past its time limit is a fault; the image it never reached is shown as such,
// but is no load failure of its own.
TEST(Faults, AHungBootFailsTheRun) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"name": "stuck", "hang_limit_us": 100})");
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 1u);
  nlohmann::json j = bootsim::BootJson(boots[0]);
  EXPECT_EQ(j["end"], "hung (step limit)");
  EXPECT_EQ(j["faults"], nlohmann::json({"the boot hung (step limit)"}));
  ASSERT_EQ(j["images"].size(), 2u);
  EXPECT_EQ(j["images"][1]["name"], "SmbiosOemDxe");
  EXPECT_EQ(j["images"][1]["loaded"], false);
  EXPECT_EQ(j["images"][1]["error"], "the boot ended before it was loaded");
}

// An image that cannot be loaded at its turn is a fault.
TEST(Faults, AnImageThatDoesNotLoadFailsTheRun) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"name": "plain"})");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, "/nonexistent/SmbiosOemDxe.so");
  const bootsim::BootRecord rec = sim.Boot({});
  ASSERT_EQ(rec.faults.size(), 1u);
  EXPECT_THAT(rec.faults[0], testing::StartsWith("SmbiosOemDxe was not loaded: "));
}

}  // namespace

// A driver that crashes ends only its own boot: the record says where, the other image of that
// boot never starts, and the next boot runs as usual.
TEST(CrashingDriver, EndsItsBootAndTheNextBootRuns) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  m.scenario = bootsim::LoadScenario(kSource + "/tests/tools/data/crash_scenario.json", m);
  bootsim::Simulator sim(m, CRASH_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  const bootsim::BootRecord crashed = sim.Boot(m.scenario.boots[0]);
  EXPECT_EQ(crashed.report.end.kind, testbed::BootEndKind::Crash);
  ASSERT_EQ(crashed.faults.size(), 1u);
  EXPECT_THAT(crashed.faults[0], testing::StartsWith("the boot crashed in CrashDxe: SIGSEGV at 0x0 (instruction CrashDxe+0x"));
  ASSERT_EQ(crashed.report.images.size(), 2u);
  EXPECT_FALSE(crashed.report.images[0].returned);
  EXPECT_FALSE(crashed.report.images[1].started);
  EXPECT_THAT(bootsim::BootText(crashed), testing::HasSubstr("  end: crashed in CrashDxe: SIGSEGV at 0x0"));
  EXPECT_EQ(bootsim::BootJson(crashed)["crash"]["signal"], SIGSEGV);

  const bootsim::BootRecord next = sim.Boot(m.scenario.boots[1]);
  EXPECT_EQ(next.report.end.kind, testbed::BootEndKind::None);
  EXPECT_TRUE(next.faults.empty()) << next.faults[0];
  ASSERT_EQ(next.report.images.size(), 2u);
  EXPECT_TRUE(next.report.images[0].returned);
  EXPECT_TRUE(next.report.images[1].returned);
}

// A refused SetVariable call is listed under its variable also when that variable exists
// neither before nor after the boot (the power fails at the boot's first write, a creation).
TEST(Faults, ARefusedCallIsListedUnderAVariableThatNeverExisted) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  bootsim::BootStep step;
  step.events.push_back({.kind = bootsim::EventKind::PowerCut, .what = "power cut at write 1", .count = 1});
  const bootsim::BootRecord rec = sim.Boot(step);
  const nlohmann::json j = bootsim::BootJson(rec);
  EXPECT_EQ(j["end"], "power cut");
  EXPECT_EQ(j["changes"], nlohmann::json::array());
  EXPECT_EQ(j["variable_counters"]["refused"], 1);
  // The first write of this machine's first boot creates a variable.
  ASSERT_EQ(j["variable_traffic"].size(), 1u) << j["variable_traffic"];
  const nlohmann::json &t = j["variable_traffic"][0];
  EXPECT_EQ(t["writes"], 0);
  EXPECT_EQ(t["deletes"], 0);
  EXPECT_EQ(t["refused"], 1);
  for (const auto &v : rec.store) EXPECT_NE(std::string(v.name.begin(), v.name.end()), t["name"]);
  EXPECT_THAT(bootsim::BootText(rec),
              testing::HasSubstr("  SetVariable calls, by variable:\n    " + t["name"].get<std::string>() + " (" +
                                 t["guid"].get<std::string>() + "): 0 writes (0 unchanged), 0 deletes, 1 refused\n"));
}

namespace {

// The "variables written or deleted" part of a boot's text.
std::string ChangesText(const bootsim::BootRecord &rec) {
  const std::string text = bootsim::BootText(rec);
  const size_t from = text.find("  variables written or deleted:\n"), to = text.find("\n  published:\n");
  return from == std::string::npos || to == std::string::npos ? text : text.substr(from, to - from);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

std::vector<uint8_t> With(std::vector<uint8_t> v, std::initializer_list<std::pair<size_t, uint8_t>> set) {
  for (auto [at, value] : set) v[at] = value;
  return v;
}

// The text shows the first 128 bytes of a value; a change past them is shown by where it is.
TEST(ChangedVariables, ALongValueShowsTheRangesThatChanged) {
  const std::string kHead = "  variables written or deleted:\n  changed X (global):\n";
  const std::string k128 = std::string(256, '0') + "...";
  const struct {
    const char *what;
    std::vector<uint8_t> before, after;
    uint32_t attributes_after;
    std::string expected;  // after kHead
  } cases[] = {
      {"a short value: its lines show it", Bytes(4, 0), With(Bytes(4, 0), {{2, 0xAB}}), 7,
       "    before 00000000\n    after  0000AB00\n"},
      {"one byte past the shown ones", Bytes(200, 0), With(Bytes(200, 0), {{150, 0x5A}}), 7,
       "    before " + k128 + "\n    after  " + k128 + "\n    byte 150: before 00, after 5A\n"},
      {"a longer value", Bytes(130, 0), Bytes(140, 0), 7,
       "    before " + k128 + "\n    after  " + k128 + "\n    size 130 -> 140 bytes\n"
       "    bytes 130-139: before (none), after 00000000000000000000\n"},
      {"only the attributes", Bytes(200, 0), Bytes(200, 0), 3,
       "    before " + k128 + "\n    after  " + k128 + "\n    attributes 0x7 -> 0x3\n"},
      {"ten ranges", Bytes(300, 0),
       With(Bytes(300, 0), {{130, 1}, {140, 1}, {150, 1}, {160, 1}, {170, 1}, {180, 1}, {190, 1}, {200, 1}, {210, 1}, {220, 1}}),
       7,
       "    before " + k128 + "\n    after  " + k128 +
           "\n    byte 130: before 00, after 01\n    byte 140: before 00, after 01\n    byte 150: before 00, after 01\n"
           "    byte 160: before 00, after 01\n    byte 170: before 00, after 01\n    byte 180: before 00, after 01\n"
           "    byte 190: before 00, after 01\n    byte 200: before 00, after 01\n    and 2 more changed ranges\n"},
  };
  for (const auto &c : cases) {
    bootsim::BootRecord rec;
    rec.changes.push_back({u"X", gEfiGlobalVariableGuid, true, true, 7, c.attributes_after, c.before, c.after});
    EXPECT_EQ(ChangesText(rec), kHead + c.expected) << c.what;
  }
  // 40 bytes changed: each side shows its first 32.
  bootsim::BootRecord rec;
  rec.changes.push_back({u"X", gEfiGlobalVariableGuid, true, true, 7, 7, Bytes(200, 0), Bytes(200, 0)});
  std::fill(rec.changes[0].after.begin() + 140, rec.changes[0].after.begin() + 180, uint8_t{0xEE});
  EXPECT_THAT(ChangesText(rec), testing::EndsWith("    bytes 140-179: before " + std::string(64, '0') + "..., after " +
                                                  std::string(64, 'E') + "...\n"));
}

// A load option's optional data longer than the 32 bytes shown says its size.
TEST(ChangedVariables, LongOptionalDataSaysItsSize) {
  for (size_t size : {32u, 40u}) {
    // Active, a path of the end node alone, description "A".
    std::vector<uint8_t> option = {1, 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0};
    option.resize(option.size() + size, 0xCD);
    bootsim::BootRecord rec;
    rec.store.push_back({u"Boot0001", gEfiGlobalVariableGuid, 7, option});
    std::string data;
    for (size_t i = 0; i < 32; ++i) data += "CD";
    EXPECT_THAT(bootsim::BootText(rec),
                testing::HasSubstr("\n  Boot0001* A\t  data " + data + (size > 32 ? "... (40 bytes)\n" : "\n")))
        << size;
  }
}

// The manufacturing data whose UUID is unset is written back with the platform's UUID at its
// end, far past the bytes the lines show.
TEST(ChangedVariables, TheManufacturingDataWrittenBackShowsItsNewUuid) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"name": "mud", "smbios": {
      "platform_uuid": "4C4C4544-0000-1000-8000-00000000D3A1",
      "manufacturing": {"system_serial": "S1", "uuid": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}}})");
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_THAT(ChangesText(boots[0]),
              testing::HasSubstr("  changed QX_MUD (manufacturing):\n    before 530031000000"));
  EXPECT_THAT(ChangesText(boots[0]),
              testing::HasSubstr("...\n    bytes 374-389: before FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF, after "
                                 "44454C4C00000010800000000000D3A1\n"));
}

}  // namespace

namespace {

// SMBIOS strings come from variables the operating system can write: bytes that are not text
// are shown as \xNN in the JSON document, which stays valid UTF-8.
TEST(Json, SmbiosStringsThatAreNotTextAreEscaped) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"name": "tags",
      "variables": [{"name": "QX_TAGS", "guid": "platform", "hex": "C300FF0041005C000000"}]})");
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 1u);
  const nlohmann::json j = bootsim::BootJson(boots[0]);
  std::string text;
  ASSERT_NO_THROW(text = j.dump());
  EXPECT_FALSE(nlohmann::json::parse(text).is_discarded());
  bool found = false;
  for (const auto &s : j["smbios"])
    if (s["type"] == 3) {
      found = true;
      EXPECT_EQ(s["fields"]["Asset Tag"], "\\xC3\\xFFA\\");
      EXPECT_EQ(s["strings"][3], "\\xC3\\xFFA\\");
    }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// A described platform structure is put in the table whole, with the header's length counted
// and a handle of the table's, before the drivers run.
TEST(PlatformRecords, DescribedStructuresAreInTheTableBeforeTheDrivers) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"name": "platform", "smbios": {
      "platform_records": [
        {"type": 11, "formatted": "02", "strings": ["one", "two"]},
        {"type": 200, "formatted": ""},
        {"type": 1, "formatted": "01 00 00 00", "strings": ["Platform Maker"]}]}})");
  ASSERT_EQ(m.smbios.platform_records.size(), 3u);
  EXPECT_EQ(m.smbios.platform_records[0],
            (std::vector<uint8_t>{11, 5, 0, 0, 2, 'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0}));
  EXPECT_EQ(m.smbios.platform_records[1], (std::vector<uint8_t>{200, 4, 0, 0, 0, 0}));
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 1u);
  std::vector<std::string> table;
  for (const auto &s : boots[0].smbios)
    table.push_back(std::to_string(s.handle) + ":" + std::to_string(s.bytes[0]) + (s.platform ? " platform" : ""));
  // The system structure of the platform is gone (the driver's replaces it); the others stay.
  EXPECT_EQ(table, (std::vector<std::string>{"0:11 platform", "1:200 platform", "3:0", "4:1", "5:2", "6:3", "7:11",
                                             "8:13"}));
  EXPECT_EQ(boots[0].smbios[0].strings, (std::vector<std::string>{"one", "two"}));
  const nlohmann::json j = bootsim::BootJson(boots[0]);
  EXPECT_EQ(j["smbios"][0]["platform"], true);
  EXPECT_EQ(j["smbios"][2]["platform"], false);
  EXPECT_THAT(bootsim::BootText(boots[0]),
              testing::HasSubstr("  Handle 0x0000, DMI type 11, 5 bytes: OEM Strings (the platform's)\n"));
}

}  // namespace
