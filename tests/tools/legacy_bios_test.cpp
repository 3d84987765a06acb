// The legacy BIOS of a description: its BBS table in every boot, with PCI locations the device
// model gave the named devices and strings read back from the memory below 1 MiB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

// An AHCI controller behind a bridge (bus 3), so the location is the model's and not the
// description's; a USB stick that is unplugged at the first boot.
const char *kMachine = R"({
  "name": "legacy",
  "root_bridges": [{ "devices": [
    { "id": "bridge", "device": "0x1C", "kind": "bridge", "secondary_bus": 3, "devices": [
      { "id": "sata", "device": 0, "function": 2, "kind": "ahci", "drives": [ { "id": "disk", "port": 1 } ] } ] },
    { "id": "xhci", "device": "0x14", "kind": "usb",
      "usb": [ { "id": "stick", "port": 2, "plugged": false } ] } ] }],
  "legacy_bios": {
    "entries": [
      { "index": 1, "device": "disk", "priority": 0, "ibv1": "0x11", "ibv2": "0xFFFF",
        "manufacturer": "Maker", "description": { "text": "Disk", "at": "F000:1234" } },
      { "type": "bev", "priority": "lowest", "pci": { "bus": 9, "device": 8, "function": 7 }, "class": 2,
        "manufacturer": { "text": "Boot", "terminated": false, "at": "9000:0000" },
        "description": { "text": "Agent", "at": "9000:0004" } },
      { "index": 5, "type": "usb", "device": "stick", "manufacturer": "Stick" },
      { "type": 7, "manufacturer": { "at": "FFFF:0010" }, "description": { "at": "0000:0000" } }
    ]
  },
  "scenario": { "boots": [ { "events": [] }, { "events": [ { "event": "plug", "device": "stick" } ] } ] }
})";

std::vector<bootsim::BootRecord> BootAll(bootsim::MachineDescription &m) {
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  std::vector<bootsim::BootRecord> out;
  for (const auto &step : m.scenario.boots) out.push_back(sim.Boot(step));
  return out;
}

TEST(LegacyBios, TheTableHoldsTheModelsLocationsAndTheStringsInLowMemory) {
  bootsim::MachineDescription m = bootsim::ParseMachine("legacy.json", kMachine);
  auto boots = BootAll(m);
  ASSERT_EQ(boots.size(), 2u);
  const nlohmann::json lb = bootsim::BootJson(boots[0])["legacy_bios"];
  ASSERT_TRUE(lb.is_object());
  EXPECT_EQ(lb["bbs_status"], "EFI_SUCCESS");
  const nlohmann::json &table = lb["table"];
  ASSERT_EQ(table.size(), 7u);  // up to index 6, the entry after index 5

  const nlohmann::json &disk = table[1];
  EXPECT_EQ(disk["device_id"], "disk");
  EXPECT_EQ((std::vector<int>{disk["bus"], disk["device"], disk["function"]}), (std::vector<int>{3, 0, 2}));
  EXPECT_EQ((std::vector<int>{disk["class"], disk["subclass"]}), (std::vector<int>{1, 6}));  // the AHCI class code
  EXPECT_EQ(disk["type"], "harddisk");
  EXPECT_EQ(disk["priority"], 0);
  EXPECT_EQ(disk["status_flags"], 0x0100);
  EXPECT_EQ(disk["ibv1"], 0x11);
  EXPECT_EQ(disk["ibv2"], 0xFFFF);
  EXPECT_EQ(disk["manufacturer"], nlohmann::json::parse(
      R"({"at": "E000:0000", "in_memory": true, "text": "Maker", "hex": "4D616B6572", "terminated": true})"));
  EXPECT_EQ(disk["description"]["at"], "F000:1234");
  EXPECT_EQ(disk["description"]["text"], "Disk");

  // Without a terminator the string runs into the next one: what is shown is memory's.
  const nlohmann::json &bev = table[2];
  EXPECT_EQ((std::vector<int>{bev["bus"], bev["device"], bev["function"], bev["class"]}), (std::vector<int>{9, 8, 7, 2}));
  EXPECT_EQ(bev["device_type"], 0x80);
  EXPECT_EQ(bev["priority"], 0xFFFD);
  EXPECT_EQ(bev["manufacturer"]["text"], "BootAgent");
  EXPECT_EQ(bev["description"]["text"], "Agent");

  // Indices nothing describes, and the unplugged stick's, are empty slots.
  for (int i : {0, 3, 4}) EXPECT_EQ(table[i]["empty"], true) << i;
  EXPECT_EQ(table[5]["empty"], true);
  EXPECT_EQ(table[5]["device_unplugged"], true);
  EXPECT_EQ(table[5]["priority"], 0xFFFF);
  // An address at 1 MiB or 0000:0000 holds no string.
  EXPECT_EQ(table[6]["device_type"], 7);
  EXPECT_EQ(table[6]["manufacturer"], nlohmann::json::parse(R"({"at": "FFFF:0010", "in_memory": false})"));
  EXPECT_EQ(table[6]["description"]["in_memory"], false);

  // Plugged in for the second boot, the stick has its entry, at the location of its controller.
  const nlohmann::json table2 = bootsim::BootJson(boots[1])["legacy_bios"]["table"];
  EXPECT_EQ(table2[5]["empty"], false);
  EXPECT_EQ(table2[5]["type"], "usb");
  EXPECT_EQ((std::vector<int>{table2[5]["bus"], table2[5]["device"], table2[5]["class"]}), (std::vector<int>{0, 0x14, 0x0C}));
  EXPECT_EQ(table2[5]["manufacturer"]["text"], "Stick");
  for (const auto &boot : boots) EXPECT_TRUE(boot.faults.empty());
}

TEST(LegacyBios, TheTextReportShowsTheTable) {
  bootsim::MachineDescription m = bootsim::ParseMachine("legacy.json", kMachine);
  auto boots = BootAll(m);
  const std::string text = bootsim::BootText(boots[0]);
  EXPECT_THAT(text, ::testing::HasSubstr(
      "  legacy BIOS:\n"
      "  BBS table: 7 entries, GetBbsInfo answers EFI_SUCCESS, called 0 times\n"
      "      0  empty\n"
      "      1  harddisk priority 0             PCI 03:00.2 (disk)  class 01/06  flags 0x0100  IBV1 0x11  IBV2 0xFFFF\n"
      "         manufacturer E000:0000 \"Maker\"\n"
      "         description  F000:1234 \"Disk\"\n"
      "      2  bev      priority lowest        PCI 09:08.7  class 02/00  flags 0x0100  IBV1 0x0  IBV2 0x0\n"
      "         manufacturer 9000:0000 \"BootAgent\"\n"
      "         description  9000:0004 \"Agent\"\n"
      "    3-4  empty\n"
      "      5  empty (stick unplugged)\n"
      "      6  0x0007   priority unprioritized PCI 00:00.0  class 00/00  flags 0x0100  IBV1 0x0  IBV2 0x0\n"
      "         manufacturer FFFF:0010 (no string)\n"
      "         description  0000:0000 (no string)\n"
      "  CheckPciRom calls: (none)\n"));
}

TEST(LegacyBios, AMachineWithoutOneHasNone) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", R"({"legacy_bios": {"installed": false}})");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  bootsim::BootRecord rec = sim.Boot({});
  EXPECT_EQ(bootsim::BootJson(rec)["legacy_bios"], nullptr);
  EXPECT_THAT(bootsim::BootText(rec), ::testing::HasSubstr("  legacy BIOS:\n  (not installed)\n"));
  // Nothing of it in the boot: no protocol, no memory below 1 MiB.
  EXPECT_EQ(sim.Machine().Hardware().PhysicalToPointer(0xE0000, 1), nullptr);
}

// What the drivers did with the legacy BIOS, as the report words it: an entry a driver wrote
// into, bytes that are not text, and CheckPciRom calls by device, path or neither.
TEST(LegacyBios, TheReportShowsWhatTheDriversDid) {
  bootsim::BootRecord rec;
  bootsim::LegacyBiosSeen &lb = rec.legacy_bios;
  lb.installed = true;
  lb.get_bbs_info_calls = 2;
  bootsim::BbsSlot slot;
  slot.entry.BootPriority = 3;
  slot.entry.DeviceType = BBS_CDROM;
  slot.entry.StatusFlags = 0x0100;
  slot.entry.MfgStringSegment = 0xE000;
  slot.changed = true;
  slot.manufacturer = {true, {'O', 0x01, '"'}, false};
  lb.table.push_back(slot);
  lb.rom_checks.push_back({"nic", {}, true, false, false, true, EFI_SUCCESS, 3});
  lb.rom_checks.push_back({"", {}, false, true, true, false, EFI_UNSUPPORTED, 0});
  const std::string text = bootsim::BootText(rec);
  EXPECT_THAT(text, ::testing::HasSubstr(
      "  BBS table: 1 entry, GetBbsInfo answers EFI_SUCCESS, called 2 times\n"
      "      0  cdrom    priority 3             PCI 00:00.0  class 00/00  flags 0x0100  IBV1 0x0  IBV2 0x0  (changed "
      "during the boot)\n"
      "         manufacturer E000:0000 \"O\\x01\\x22\"...\n"
      "         description  0000:0000 (no string)\n"
      "  CheckPciRom calls:\n"
      "  nic: EFI_SUCCESS, flags 0x3\n"
      "  (not a handle): EFI_UNSUPPORTED, flags 0x0\n"));
  const nlohmann::json j = bootsim::BootJson(rec)["legacy_bios"];
  EXPECT_EQ(j["get_bbs_info_calls"], 2);
  EXPECT_EQ(j["table"][0]["changed"], true);
  EXPECT_EQ(j["table"][0]["manufacturer"]["hex"], "4F0122");
  EXPECT_EQ(j["table"][0]["manufacturer"]["text"], "O\\x01\"");
  EXPECT_EQ(j["table"][0]["manufacturer"]["terminated"], false);
  EXPECT_EQ(j["check_pci_rom"], nlohmann::json::parse(R"([
      {"device_id": "nic", "path": null, "handle": true, "asked": {"rom_image": false, "rom_size": false, "flags": true},
       "status": "EFI_SUCCESS", "flags": 3},
      {"device_id": null, "path": null, "handle": false, "asked": {"rom_image": true, "rom_size": true, "flags": false},
       "status": "EFI_UNSUPPORTED", "flags": 0}])"));
}

}  // namespace
