// The event table is the one list of scenario events: the reader, its error message and the
// README's scenario table all follow it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/companions.h"
#include "testbed/machine.h"
#include "tools/boot-sim/description.h"
#include "tools/boot-sim/scenario.h"

namespace {

// Holds the event table against what depends on it. The tests walk EventTypes() and use a row's
// own example, member list and README text as the expected values, so a new event is covered once
// its row exists. Checked are the uniqueness of the rows, the reader, its error messages and the
// README, which is read from the source directory named here. The last test applies one event to a
// machine and looks at the stored record.
const std::string kSource = BOOT_SIM_SOURCE_DIR;

// Wraps a single event in a scenario of one boot, so errors are found under /boots/0/events/0. The
// machine is needed because the scenario is parsed against it.
std::string ErrorOf(const bootsim::MachineDescription &m, const std::string &event) {
  try {
    bootsim::ParseScenario("s.json", R"({"boots": [{"events": [)" + event + "]}]}", m);
  } catch (const bootsim::DescriptionError &e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(EventTable, EveryKindHasOneRowAndOneName) {
  std::set<bootsim::EventKind> kinds;
  std::set<std::string> names;
  for (const bootsim::EventType &t : bootsim::EventTypes()) {
    // insert() reports false for a value already present, which exposes a second row for the same
    // kind.
    EXPECT_TRUE(kinds.insert(t.kind).second) << t.name;
    EXPECT_TRUE(names.insert(t.name).second) << t.name;
    // Compares addresses: TypeOf must return the table's own row, not an equal copy.
    EXPECT_EQ(&bootsim::TypeOf(t.kind), &t) << t.name;
    EXPECT_TRUE(t.read) << t.name;
    EXPECT_TRUE(t.before || t.arm || t.in_setup) << t.name << " takes effect neither before nor during the boot";
    // A setup event happens inside the session only.
    if (t.in_setup) EXPECT_FALSE(t.before || t.arm) << t.name;
  }
  // The last kind of the enumeration: a kind added after it and not to the table fails here.
  EXPECT_EQ(kinds.size(), size_t(bootsim::EventKind::LeaveSetup) + 1);
}

TEST(EventTable, TheReaderTakesEachExampleAndOnlyTheMembersOfItsRow) {
  const bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  for (const bootsim::EventType &t : bootsim::EventTypes()) {
    SCOPED_TRACE(t.name);
    const bootsim::Scenario s =
        bootsim::ParseScenario("s.json", std::string(R"({"boots": [{"events": [)") + t.example + "]}]}", m);
    ASSERT_EQ(s.boots.size(), 1u);
    ASSERT_EQ(s.boots[0].events.size(), 1u);
    EXPECT_EQ(s.boots[0].events[0].kind, t.kind);
    EXPECT_FALSE(s.boots[0].events[0].what.empty());

    std::string event = t.example;
    // Adds an unknown member just before the closing brace. The example must therefore end in "}"
    // with nothing after it, and have at least one member before the comma.
    event.insert(event.size() - 1, R"(, "colour": 1)");
    // "event" is accepted in each row but is not listed in its members, so the expected list
    // starts with it.
    std::string keys = "event";
    for (const char *k : t.members) keys += std::string(", ") + k;
    EXPECT_EQ(ErrorOf(m, event), "s.json: /boots/0/events/0/colour: expected one of the keys " + keys);
  }
}

TEST(EventTable, AnUnknownEventIsAnsweredWithEveryNameOfTheTable) {
  const bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  std::string names;
  for (const bootsim::EventType &t : bootsim::EventTypes()) names += std::string(names.empty() ? "" : ", ") + "\"" + t.name + "\"";
  EXPECT_EQ(ErrorOf(m, R"({"event": "reboot"})"), "s.json: /boots/0/events/0/event: expected one of " + names);
}

// The README's scenario table: from its header to the first line that is no row.
std::vector<std::string> ReadmeRows() {
  // If the file cannot be opened, no line is read and the empty result fails the comparison with
  // the table.
  std::ifstream in(kSource + "/README.md");
  std::vector<std::string> rows;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| `event` | members |") {
      in_table = true;
    } else if (in_table && line.rfind("|---", 0) == 0) {
      continue;
    } else if (in_table) {
      // Stops at the end of this table, so that rows of a later one are not picked up.
      if (line.empty() || line[0] != '|') break;
      rows.push_back(line);
    }
  }
  return rows;
}

TEST(EventTable, TheReadmeTableIsTheTable) {
  std::vector<std::string> expected;
  for (const bootsim::EventType &t : bootsim::EventTypes())
    expected.push_back(std::string("| `") + t.name + "` | " + t.readme + " |");
  // Compares whole vectors, so the README must also keep the order of the table.
  EXPECT_EQ(ReadmeRows(), expected);
}

// A saved reorder rewrites the maker's record in place: its attributes stay as they were.
TEST(EventTable, APendingReorderKeepsTheRecordsAttributes) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", "{}");
  bootsim::Scenario s = bootsim::ParseScenario(
      "s.json", R"({"boots": [{"events": [{"event": "pending_reorder", "positions": [2, 1], "quick_path": false}]}]})", m);
  testbed::Machine machine;
  // The record starts as 104 zero bytes with attributes 3, so any position found in it later was
  // written by the event.
  machine.Variables().Put(u"QX_UefiBootOrder", gPlatformVariableGuid, 3, std::vector<uint8_t>(104, 0));
  // A second variable with attributes 7 makes a mix-up visible: taking them from the wrong record
  // would not give 3.
  machine.Variables().Put(u"QX_Unrelated", gPlatformVariableGuid, 7, {1});
  bootsim::ApplyBefore(s.boots[0].events[0], machine, *m.devices);
  const testbed::Variable *record = machine.Variables().Find(u"QX_UefiBootOrder", gPlatformVariableGuid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->attributes, 3u);
  ASSERT_EQ(record->data.size(), 104u);
  // The positions 2 and 1 land in bytes 2 and 3, one byte apiece, and the record keeps its length.
  EXPECT_EQ(record->data[2], 2);
  EXPECT_EQ(record->data[3], 1);
}

}  // namespace
