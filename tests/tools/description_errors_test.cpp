// Description errors name the file, the JSON path and what belongs there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/boot-sim/description.h"

namespace {

struct ErrorCase {
  const char *text;
  const char *message;
};

std::string ErrorOf(const std::string &text) {
  try {
    bootsim::ParseMachine("m.json", text);
  } catch (const bootsim::DescriptionError &e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(DescriptionErrors, NameThePathAndWhatWasExpected) {
  const ErrorCase cases[] = {
      {R"([1])", "m.json: /: expected an object"},
      {R"({"colour": 1})",
       "m.json: /colour: expected one of the keys name, about, root_bridges, firmware_volumes, ram_disks, drivers, "
       "legacy_bios, connect_all, cmos_eb, companions, smbios, boot_options, boot_order, variables, hang_limit_us, "
       "scenario"},
      {R"({"root_bridges": [{"devices": [{"device": 40, "kind": "ahci"}]}]})",
       "m.json: /root_bridges/0/devices/0/device: expected a number from 0 to 31 (or \"0x...\")"},
      {R"({"root_bridges": [{"devices": [{"device": "0x1G", "kind": "ahci"}]}]})",
       "m.json: /root_bridges/0/devices/0/device: expected a number from 0 to 31 (or \"0x...\")"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "sas"}]}]})",
       "m.json: /root_bridges/0/devices/0/kind: expected one of \"none\", \"bridge\", \"ahci\", \"ide\", \"scsi\", "
       "\"nvme\", \"usb\", \"nic\""},
      {R"({"root_bridges": [{"devices": [{"device": 1}]}]})",
       "m.json: /root_bridges/0/devices/0: expected an object with \"device\" and \"kind\""},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nic", "namespaces": []}]}]})",
       "m.json: /root_bridges/0/devices/0/namespaces: expected no \"namespaces\" except with \"kind\": \"nvme\""},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nic", "mac": "02:00"}]}]})",
       "m.json: /root_bridges/0/devices/0/mac: expected a MAC address of 6 bytes, \"02:00:00:00:00:01\""},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci", "drives": [{"media": {"partitions": []}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/drives/0/media/partitions: expected \"scheme\": \"mbr\" or \"gpt\" beside "
       "partitions"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci", "drives": [{"media": {"scheme": "gpt",
          "partitions": [{"start": 34, "blocks": 8, "volume": {"files": ["EFI"]}}]}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/drives/0/media/partitions/0/volume/files/0: expected a path from the root, "
       "\"\\\\EFI\\\\BOOT\\\\BOOTX64.EFI\""},
      {R"({"firmware_volumes": [{"files": [{"type": "application"}]}]})",
       "m.json: /firmware_volumes/0/files/0: expected an object with \"name\" (the file's GUID)"},
      {R"({"firmware_volumes": [{"files": [{"name": "platform", "sections": [{"type": "pe"}]}]}]})",
       "m.json: /firmware_volumes/0/files/0/sections/0/type: expected one of \"pe32\", \"ui\", \"raw\""},
      {R"({"variables": [{"name": "X", "guid": "nope", "hex": "00"}]})",
       "m.json: /variables/0/guid: expected a GUID as 8-4-4-4-12 hexadecimal digits, or one of \"global\", "
       "\"platform\", \"manufacturing\", \"hddp\""},
      {R"({"variables": [{"name": "X", "hex": "123"}]})",
       "m.json: /variables/0/hex: expected hexadecimal bytes (an even number of digits)"},
      {R"({"variables": [{"name": "X", "hex": "12", "ascii": "a"}]})",
       "m.json: /variables/0: expected exactly one of \"hex\", \"ascii\", \"ucs2\", \"u16\" for the value"},
      {R"({"smbios": {"manufacturing": {"baseboard_serial": "0123456789ABCDEF"}}})",
       "m.json: /smbios/manufacturing/baseboard_serial: expected at most 15 characters"},
      {R"({"scenario": {"boots": [{"events": [{"event": "unplug", "device": "usb9"}]}]}})",
       "m.json: /scenario/boots/0/events/0/device: expected the \"id\" of a device of the machine"},
      {R"({"scenario": {"boots": [{"events": [{"event": "reboot"}]}]}})",
       "m.json: /scenario/boots/0/events/0/event: expected one of \"plug\", \"unplug\", \"set_variable\", "
       "\"delete_variable\", \"boot_next\", \"boot_option\", \"garbage\", \"pending_reorder\", \"power_cut\", "
       "\"fail_write\", \"store_full\""},
      {R"({"scenario": {"boots": [{"events": [{"event": "power_cut", "write": 0}]}]}})",
       "m.json: /scenario/boots/0/events/0/write: expected a write number from 1"},
      {R"({"scenario": {"boots": [{"events": [{"event": "pending_reorder", "positions": [1], "items": []}]}]}})",
       "m.json: /scenario/boots/0/events/0/items: expected as many items as positions"},
  };
  for (const ErrorCase &c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

TEST(DescriptionErrors, ImpossibleMachinesAreRefusedWhereTheyAreDescribed) {
  // Two drives on one port: the builder's reason follows the path.
  EXPECT_THAT(ErrorOf(R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci",
                         "drives": [{"port": 0}, {"port": 0}]}]}]})"),
              ::testing::StartsWith("m.json: /root_bridges/0/devices/0/drives/1: expected a device the firmware could have ("));
}

TEST(DescriptionErrors, MalformedJsonNamesTheFile) {
  EXPECT_THAT(ErrorOf("{\"name\": "), ::testing::StartsWith("m.json: /: expected JSON text ("));
}

TEST(DescriptionErrors, AMissingFileIsNamed) {
  try {
    bootsim::LoadMachine("/nonexistent/machine.json");
    ADD_FAILURE() << "accepted";
  } catch (const bootsim::DescriptionError &e) {
    EXPECT_STREQ(e.what(), "/nonexistent/machine.json: /: expected a file that can be read");
  }
}

TEST(DescriptionErrors, DuplicateDeviceNames) {
  EXPECT_EQ(ErrorOf(R"({"root_bridges": [{"devices": [{"id": "a", "device": 1, "kind": "nic"},
                       {"id": "a", "device": 2, "kind": "nic"}]}]})"),
            "m.json: /root_bridges/0/devices/1/id: expected a device name not used before");
}

}  // namespace
