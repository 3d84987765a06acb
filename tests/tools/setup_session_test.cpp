// A setup session in the simulator: the screens both boot-order regions show after each step,
// what saving and leaving do to the store, and machines that leave out the browser's parts.
#include <gtest/gtest.h>

#include <string>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

const std::string kMessage = "         Enable legacy boot, save settings & exit, then return to setup.";
const std::string kPlatformGuid = "FB3B9ECE-4ABA-4933-B49D-B4D67D892351";

// A record of two items (Boot0001, Boot0002) in their stored order, both enabled.
std::string RecordHex() {
  std::string hex =
      "0200"
      "0102" +
      std::string(23 * 2, '0') + "01000200" + std::string(23 * 4, '0') + "0000" + "0101" + std::string(23 * 2, '0');
  return hex;
}

std::string Machine(const std::string &companions, const std::string &events) {
  return R"({"companions": {)" + companions + R"(}, "variables": [{"name": "QX_UefiBootOrder", "guid": ")" +
         kPlatformGuid + R"(", "hex": ")" + RecordHex() + R"("}], "scenario": {"boots": [{"events": [)" + events +
         "]}]}}";
}

std::vector<bootsim::BootRecord> Boot(const std::string &text, size_t boots = 1) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", text);
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  std::vector<bootsim::BootRecord> out;
  for (size_t i = 0; i < boots; ++i)
    out.push_back(sim.Boot(i < m.scenario.boots.size() ? m.scenario.boots[i] : bootsim::BootStep{}));
  return out;
}

std::vector<uint8_t> Stored(const bootsim::BootRecord &boot, const std::u16string &name) {
  for (const auto &v : boot.store)
    if (v.name == name) return v.data;
  return {};
}

std::string Narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

constexpr const char *kSession = R"({"event": "enter_setup"}, {"event": "open_boot_page"},
  {"event": "move_entry", "from": 2, "to": 1}, {"event": "toggle_entry", "record": "legacy", "place": 1})";

TEST(SetupSession, EachStepDrawsBothRegionsAndLeavingDropsTheBrowsersCopy) {
  auto boots = Boot(Machine("", std::string(kSession) + R"(, {"event": "leave_setup"})"));
  const bootsim::SetupSessionSeen &s = boots[0].setup;
  ASSERT_TRUE(s.happened);
  ASSERT_EQ(s.screens.size(), 5u);
  EXPECT_EQ(s.screens[0].after, "enter setup");
  EXPECT_FALSE(s.screens[0].uefi.shown);
  EXPECT_FALSE(s.screens[0].legacy.shown);
  EXPECT_EQ(s.screens[1].after, "open the boot page");
  // No legacy BIOS support seen in this boot: the legacy region asks for it.
  ASSERT_TRUE(s.screens[1].legacy.shown);
  EXPECT_FALSE(s.screens[1].legacy.list);
  EXPECT_EQ(Narrow(s.screens[1].legacy.text), kMessage);
  EXPECT_TRUE(s.screens[1].uefi.shown);
  EXPECT_EQ(s.screens[2].after, "move UEFI entry 2 to place 1: moved");
  EXPECT_EQ(s.screens[3].after, "toggle legacy entry 1: no entry there");
  EXPECT_EQ(s.screens[4].after, "leave setup without saving");
  // The setup events are the session's, not the boot's "before" list.
  EXPECT_TRUE(boots[0].events.empty());
  // Nothing saved: the record is as the machine had it.
  const std::vector<uint8_t> record = Stored(boots[0], u"QX_UefiBootOrder");
  ASSERT_EQ(record.size(), 104u);
  EXPECT_EQ(record[2], 1);
  EXPECT_EQ(record[3], 2);

  const std::string text = bootsim::BootText(boots[0]);
  EXPECT_NE(text.find("  setup session:\n    after enter setup:\n      UEFI boot order: (nothing shown)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      legacy boot order: \"" + kMessage + "\"\n"), std::string::npos) << text;
  EXPECT_EQ(bootsim::BootJson(boots[0])["setup"][1]["legacy"]["text"], kMessage);
}

TEST(SetupSession, SavingWritesTheMovedOrderIntoTheRecord) {
  auto boots = Boot(Machine("", std::string(kSession) + R"(, {"event": "save_setup"})"));
  EXPECT_EQ(boots[0].setup.screens.back().after, "save and leave setup: EFI_SUCCESS");
  const std::vector<uint8_t> record = Stored(boots[0], u"QX_UefiBootOrder");
  ASSERT_EQ(record.size(), 104u);
  EXPECT_EQ(record[2], 2);
  EXPECT_EQ(record[3], 1);
}

TEST(SetupSession, AMachineWithoutTheBrowsersPartsBuildsNoPages) {
  {
    auto boots = Boot(Machine(R"("setup_boot_form": false)", kSession));
    for (const auto &screen : boots[0].setup.screens) {
      EXPECT_FALSE(screen.uefi.shown) << screen.after;
      EXPECT_FALSE(screen.legacy.shown) << screen.after;
    }
  }
  {
    auto boots = Boot(Machine(R"("form_browser": false)", kSession + std::string(R"(, {"event": "save_setup"})")));
    const auto &screens = boots[0].setup.screens;
    ASSERT_EQ(screens.size(), 5u);
    EXPECT_EQ(screens[0].after, "enter setup (no form browser: nothing is held)");
    EXPECT_TRUE(screens[1].legacy.shown);  // the pages are built all the same
    EXPECT_EQ(screens[2].after, "move UEFI entry 2 to place 1: the browser holds no record");
    EXPECT_EQ(screens[4].after, "save and leave setup: no form browser");
  }
  // Without setup events there is no session and no section.
  auto plain = Boot(Machine("", ""));
  EXPECT_FALSE(plain[0].setup.happened);
  EXPECT_EQ(bootsim::BootText(plain[0]).find("setup session"), std::string::npos);
  EXPECT_FALSE(bootsim::BootJson(plain[0]).contains("setup"));
}

}  // namespace
