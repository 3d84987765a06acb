// Description errors name the file, the JSON path and what belongs there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/boot-sim/description.h"

namespace {

// Feeds faulty machine descriptions to the parser and compares the exception text with what a user
// should read: file name, JSON path, then what was expected there. Tables pair an input with its
// full message, and a loop sends the input through ErrorOf, which turns a thrown DescriptionError
// into a string. Legacy BIOS fragments are first wrapped into a whole machine, so that device ids
// in them have something to refer to. Where the reason in parentheses comes from deeper down, only
// the start of the message is compared. The file-reading test calls the loaders directly, because
// ErrorOf takes text and not a path. The tests share no state.
struct ErrorCase {
  // JSON handed to the parser. In most tables it is a whole machine document, but in the
  // LegacyBios table it is only the value of the "legacy_bios" key. It is also printed when a row
  // fails.
  const char *text;
  // The complete text of what(), with the "m.json: " prefix. It is compared for equality, so
  // rewording a message or adding a key to a list of allowed keys means changing the matching rows
  // here.
  const char *message;
};

// Reduces a parse to one string, so that a table row can be checked with a single comparison. Only
// DescriptionError is caught: an exception of another type leaves this function and fails the
// test, and does not pass for a proper description error.
std::string ErrorOf(const std::string &text) {
  try {
    // The JSON comes from the second argument; "m.json" serves as the name that messages begin
    // with. The parsed machine is dropped, since only the refusal matters here.
    bootsim::ParseMachine("m.json", text);
  } catch (const bootsim::DescriptionError &e) {
    // The std::string return type copies the characters while the exception still exists.
    // Returning the bare pointer would leave it dangling once the handler ends.
    return e.what();
  }
  // Reached only when the parser took the input. The expected messages start with "m.json: ", so
  // this text matches none of them, and a check that stops working shows up as "<accepted>" in the
  // failure output.
  return "<accepted>";
}

// Array elements appear in a path by their index from 0, and "/" alone is the document itself. A
// wrong value or unknown key is reported at that key, while a missing key or a choice between
// several keys is reported at the object around them: "hex" beside "ascii" gives /variables/0.
// Backslashes in the expected file path are doubled twice, once for C++ and once because the
// message shows the path as it is spelled in JSON.
TEST(DescriptionErrors, NameThePathAndWhatWasExpected) {
  // Some rows rest on arithmetic. An SMBIOS header takes 4 bytes, so "01 02 03 04" fills offsets 4
  // to 7 and the 2 at 0x5 asks for a second string where the set has one; a single formatted byte
  // gives length 4 + 1 = 0x5, below the 0x16 that type 13 needs. Attributes 71 are 0x47,
  // append-write (0x40) on top of 7, and 6 lacks the non-volatile bit 1. The baseboard serial has
  // 16 characters, one more than allowed.
  const ErrorCase cases[] = {
      {R"([1])", "m.json: /: expected an object"},
      {R"({"colour": 1})",
       "m.json: /colour: expected one of the keys name, about, root_bridges, firmware_volumes, ram_disks, drivers, "
       "legacy_bios, connect_all, cmos_eb, companions, smbios, boot_options, boot_order, variables, hang_limit_us, "
       "scenario, import"},
      {R"({"import": {}})",
       "m.json: /import: expected exactly one of \"efivarfs\" (a copied efivarfs directory) or \"dmpstore\" (a "
       "dmpstore -s file)"},
      {R"({"import": {"efivarfs": "a", "dmpstore": "b"}})",
       "m.json: /import: expected exactly one of \"efivarfs\" (a copied efivarfs directory) or \"dmpstore\" (a "
       "dmpstore -s file)"},
      {R"({"import": {"efivars": "a"}})", "m.json: /import/efivars: expected one of the keys efivarfs, dmpstore"},
      {R"({"import": {"dmpstore": ""}})", "m.json: /import/dmpstore: expected a path"},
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
      // What the store loader refuses, the description refuses too.
      {R"({"variables": [{"name": "Empty", "hex": ""}]})",
       "m.json: /variables/0: expected a variable a store can hold, not one with an empty value"},
      {R"({"variables": [{"name": "Log", "attributes": 71, "hex": "01"}]})",
       "m.json: /variables/0: expected a variable a store can hold, not one with bad attributes (append-write is a "
       "way of writing)"},
      {R"({"variables": [{"name": "Volatile", "attributes": 6, "hex": "01"}]})",
       "m.json: /variables/0: expected a variable a store can hold, not one with bad attributes (non-volatile with "
       "boot-service access, known bits only)"},
      {R"({"scenario": {"boots": [{"events": [{"event": "set_variable", "name": "BootOrder", "hex": ""}]}]}})",
       "m.json: /scenario/boots/0/events/0: expected a variable a store can hold, not one with an empty value"},
      {R"({"smbios": {"manufacturing": {"baseboard_serial": "0123456789ABCDEF"}}})",
       "m.json: /smbios/manufacturing/baseboard_serial: expected at most 15 characters"},
      {R"({"smbios": {"platform_records": [{"formatted": "00"}]}})",
       "m.json: /smbios/platform_records/0: expected an object with a \"type\""},
      {R"({"smbios": {"platform_records": [{"type": 127}]}})",
       "m.json: /smbios/platform_records/0/type: expected a type other than 127 (the table ends itself)"},
      {R"({"smbios": {"platform_records": [{"type": 1, "strings": ["a", ""]}]}})",
       "m.json: /smbios/platform_records/0/strings/1: expected a string, not empty, without zero bytes"},
      {R"({"smbios": {"platform_records": [{"type": 2, "formatted": "01 02 03 04", "strings": ["a"]}]}})",
       "m.json: /smbios/platform_records/0: expected a sound SMBIOS structure (string field at 0x5 is string 2 of a "
       "set of 1)"},
      {R"({"smbios": {"platform_records": [{"type": 13, "formatted": "01"}]}})",
       "m.json: /smbios/platform_records/0: expected a sound SMBIOS structure (formatted length 0x5 is below 0x16)"},
      {R"({"smbios": {"platform_records": [{"type": 11, "formatted": "01", "table": 1}]}})",
       "m.json: /smbios/platform_records/0/table: expected one of the keys type, formatted, strings"},
      {R"({"scenario": {"boots": [{"events": [{"event": "unplug", "device": "usb9"}]}]}})",
       "m.json: /scenario/boots/0/events/0/device: expected the \"id\" of a device of the machine"},
      {R"({"scenario": {"boots": [{"events": [{"event": "reboot"}]}]}})",
       "m.json: /scenario/boots/0/events/0/event: expected one of \"plug\", \"unplug\", \"set_variable\", "
       "\"delete_variable\", \"boot_next\", \"boot_option\", \"garbage\", \"pending_reorder\", \"power_cut\", "
       "\"fail_write\", \"store_full\", \"create_option\", \"delete_option\", \"set_order\", \"set_timeout\", "
       "\"fail_alloc\", \"enter_setup\", \"open_boot_page\", \"toggle_entry\", \"move_entry\", \"save_setup\", "
       "\"leave_setup\""},
      {R"({"scenario": {"boots": [{"events": [{"event": "power_cut", "write": 0}]}]}})",
       "m.json: /scenario/boots/0/events/0/write: expected a write number from 1"},
      {R"({"scenario": {"boots": [{"events": [{"event": "fail_alloc", "allocation": 0}]}]}})",
       "m.json: /scenario/boots/0/events/0/allocation: expected an allocation number from 1"},
      {R"({"scenario": {"boots": [{"events": [{"event": "fail_alloc", "write": 3}]}]}})",
       "m.json: /scenario/boots/0/events/0/write: expected one of the keys event, allocation"},
      {R"({"scenario": {"boots": [{"events": [{"event": "pending_reorder", "positions": [1], "items": []}]}]}})",
       "m.json: /scenario/boots/0/events/0/items: expected as many items as positions"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the rows that differ. The
  // input is streamed because the failures share one source line and could not be told apart
  // without it. One side is a std::string, so the comparison is of characters and not of pointers.
  for (const ErrorCase &c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

// A machine with one AHCI disk, a NIC and a firmware volume, for the legacy BIOS to point at.
std::string WithLegacyBios(const std::string &legacy_bios) {
  // The argument is pasted in as it is, so it must be a complete JSON value; the brace added at
  // the end closes the machine object. The ids cover the cases an entry can name: "nic" is a PCI
  // device, "ssd" sits behind a PCI controller, and "fv" is a known id that has no PCI device at
  // all.
  return R"({"root_bridges": [{"devices": [{"id": "sata", "device": 23, "kind": "ahci", "drives": [{"id": "ssd"}]},
             {"id": "nic", "device": 31, "kind": "nic"}]}],
             "firmware_volumes": [{"id": "fv"}], "legacy_bios": )" + legacy_bios + "}";
}

// An entry's "device" can fail in three ways, and the messages keep them apart: "dvd" is no id of
// the machine, "fv" is an id but leads to no PCI device, and "nic" would do but stands beside
// "pci", which states the same thing in numbers. The last is reported at the entry, because
// neither key is wrong alone.
TEST(DescriptionErrors, LegacyBios) {
  // Clashes are reported at the later of the two places: the second entry with index 4, not the
  // first. Index 65535 is one past the end of the range. "Maker" placed at F000:0000 covers
  // offsets 0 to 4 with its letters alone, so "Disk" at offset 2 would overwrite part of it. The
  // address "F000" is refused because it has a segment but no offset.
  const ErrorCase cases[] = {
      {R"({"entries": [{"type": "tape"}]})",
       "m.json: /legacy_bios/entries/0/type: expected one of \"floppy\", \"harddisk\", \"cdrom\", \"pcmcia\", \"usb\", "
       "\"network\", \"bev\", \"unknown\" or a number from 0 to 65535 (or \"0x...\")"},
      {R"({"entries": [{"priority": "first"}]})",
       "m.json: /legacy_bios/entries/0/priority: expected one of \"unprioritized\", \"lowest\", \"do_not_boot\", "
       "\"ignore\" or a number from 0 to 65535 (or \"0x...\")"},
      {R"({"entries": [{"device": "dvd"}]})",
       "m.json: /legacy_bios/entries/0/device: expected the \"id\" of a device of the machine"},
      {R"({"entries": [{"device": "fv"}]})",
       "m.json: /legacy_bios/entries/0/device: expected the \"id\" of a PCI device or of a device behind a PCI "
       "controller"},
      {R"({"entries": [{"device": "nic", "pci": {"bus": 1}}]})",
       "m.json: /legacy_bios/entries/0: expected at most one of \"device\" (a device's id) and \"pci\" (numbers)"},
      {R"({"entries": [{"pci": {"segment": 1}}]})",
       "m.json: /legacy_bios/entries/0/pci/segment: expected one of the keys bus, device, function"},
      {R"({"entries": [{"index": 4}, {"index": 4}]})",
       "m.json: /legacy_bios/entries/1/index: expected an index no other entry of the table has"},
      {R"({"entries": [{"index": 65535}]})",
       "m.json: /legacy_bios/entries/0/index: expected a number from 0 to 65534 (or \"0x...\")"},
      {R"({"bbs_status": "NOT_FOUND"})",
       "m.json: /legacy_bios/bbs_status: expected an EFI status name, \"EFI_SUCCESS\" or one such as \"EFI_NOT_FOUND\""},
      {R"({"entries": [{"manufacturer": {"text": "A", "at": "F000"}}]})",
       "m.json: /legacy_bios/entries/0/manufacturer/at: expected a real-mode address \"SSSS:OOOO\" (hexadecimal "
       "segment and offset)"},
      {R"({"entries": [{"manufacturer": {"text": "Maker", "at": "F000:0000"},
                        "description": {"text": "Disk", "at": "F000:0002"}}]})",
       "m.json: /legacy_bios/entries/0/description/at: expected an address whose string overlaps no other string of "
       "the table"},
      {R"({"entries": [{"manufacturer": {"hex": "41", "terminated": false}}]})",
       "m.json: /legacy_bios/entries/0/manufacturer/terminated: expected no \"terminated\" except with \"text\""},
      {R"({"entries": [{"description": {}}]})",
       "m.json: /legacy_bios/entries/0/description: expected an object with \"text\", \"hex\" or \"at\""},
      {R"({"entries": [{"description": 7}]})", "m.json: /legacy_bios/entries/0/description: expected an object"},
      {R"({"entries": [{"bus": 1}]})",
       "m.json: /legacy_bios/entries/0/bus: expected one of the keys index, type, priority, status_flags, device, pci, "
       "class, subclass, ibv1, ibv2, manufacturer, description"},
  };
  // The rows hold only the legacy BIOS part, so they are wrapped before parsing. Paths in the
  // messages still start at the root of the whole document, hence the /legacy_bios prefix, while a
  // failure prints just the fragment.
  for (const ErrorCase &c : cases) EXPECT_EQ(ErrorOf(WithLegacyBios(c.text)), c.message) << c.text;
}

// Several keys are known but belong to one kind of device only: "inquiry" on a drive needs
// "atapi", "vendor" needs a SCSI disk and "if_type" needs a NIC. Such a key is answered with the
// condition it depends on, whereas a key with no meaning in that place, such as "title" for a
// driver, is answered with the list of keys that may stand there.
TEST(DescriptionErrors, DeviceSettings) {
  // Values just outside a rule: peripheral type 32 where the range ends at 31, a class code of two
  // numbers where three are needed, month 13, and the language "en", which cannot be split into
  // codes of three letters. Statuses are given by name, so the number 14 is refused as much as the
  // word "bad".
  const ErrorCase cases[] = {
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci", "drives": [{"inquiry": {"vendor": "X"}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/drives/0/inquiry: expected no \"inquiry\" except on an ATAPI drive "
       "(\"atapi\": true)"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ide", "drives": [{"vendor": "X"}]}]}]})",
       "m.json: /root_bridges/0/devices/0/drives/0/vendor: expected no \"vendor\" except on a SCSI disk (ATAPI "
       "drives: \"inquiry\")"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci", "drives": [{"disk_info": {"identify_status": "bad"}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/drives/0/disk_info/identify_status: expected an EFI status name, "
       "\"EFI_SUCCESS\" or one such as \"EFI_NOT_FOUND\""},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nvme", "namespaces": [{"disk_info": {"identify": "00"}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/namespaces/0/disk_info/identify: expected one of the keys installed, "
       "identify_hex, inquiry_hex, identify_status, inquiry_status"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "usb", "usb": [{"failing_strings": {"vendor": "EFI_DEVICE_ERROR"}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/usb/0/failing_strings/vendor: expected one of the keys manufacturer, product, "
       "serial"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "usb", "usb": [{"inquiry": {"peripheral_type": 32}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/usb/0/inquiry/peripheral_type: expected a number from 0 to 31 (or \"0x...\")"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nic", "class_code": [2, 0]}]}]})",
       "m.json: /root_bridges/0/devices/0/class_code: expected three numbers: [base class, subclass, programming "
       "interface]"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci", "if_type": 1}]}]})",
       "m.json: /root_bridges/0/devices/0/if_type: expected no \"if_type\" except with \"kind\": \"nic\""},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nic", "boot": [{"file": {"hex": "00", "ascii": "a"}}]}]}]})",
       "m.json: /root_bridges/0/devices/0/boot/0/file: expected exactly one of \"hex\", \"ascii\" for the file"},
      {R"({"root_bridges": [{"devices": [{"device": 1, "kind": "nic", "boot": [{"status": 14}]}]}]})",
       "m.json: /root_bridges/0/devices/0/boot/0/status: expected an EFI status name, \"EFI_SUCCESS\" or one such as "
       "\"EFI_NOT_FOUND\""},
      {R"({"ram_disks": [{"type": "dvd"}]})",
       "m.json: /ram_disks/0/type: expected one of \"virtual_disk\", \"virtual_cd\", \"persistent_virtual_disk\", "
       "\"persistent_virtual_cd\" or a GUID"},
      {R"({"ram_disks": [{"parent": "pci"}]})", "m.json: /ram_disks/0/parent: expected one of \"vendor\", \"acpi\""},
      {R"({"ram_disks": [{"volume": {"files": [{"path": "\\a", "attributes": ["secret"]}]}}]})",
       "m.json: /ram_disks/0/volume/files/0/attributes/0: expected one of \"read_only\", \"hidden\", \"system\", "
       "\"archive\" or a number from 0 to 63 (or \"0x...\")"},
      {R"({"ram_disks": [{"volume": {"time": "2024-13-01 00:00:00"}}]})",
       "m.json: /ram_disks/0/volume/time: expected a time \"YYYY-MM-DD HH:MM:SS\" from 1900"},
      {R"({"drivers": {"sata": {}}})",
       "m.json: /drivers/sata: expected one of the keys pci_bus, ahci, ide, scsi, nvme, usb, usb_mass_storage, nic, "
       "network_boot, partition, file_system"},
      {R"({"drivers": {"ahci": {"languages": "en"}}})",
       "m.json: /drivers/ahci/languages: expected ISO 639-2 codes of three letters one after the other, \"engfra\""},
      {R"({"drivers": {"nvme": {"title": "x"}}})",
       "m.json: /drivers/nvme/title: expected one of the keys name, component_name2, component_name, languages2, "
       "languages, deferred"},
  };
  // These rows are whole documents again and go to the parser unwrapped.
  for (const ErrorCase &c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
  // Two RAM disks at one address: the builder's reason, at the second.
  EXPECT_THAT(ErrorOf(R"({"ram_disks": [{}, {}]})"),
              ::testing::StartsWith("m.json: /ram_disks/1: expected a device the firmware could have ("));
}

// Each of the two drives would be fine alone; only the repeated port 0 makes the machine
// impossible. The first drive has taken the port, so the path ends in drives/1. The comparison
// stops at the opening parenthesis, which leaves the wording of the builder's reason free to
// change.
TEST(DescriptionErrors, ImpossibleMachinesAreRefusedWhereTheyAreDescribed) {
  // Two drives on one port: the builder's reason follows the path.
  EXPECT_THAT(ErrorOf(R"({"root_bridges": [{"devices": [{"device": 1, "kind": "ahci",
                         "drives": [{"port": 0}, {"port": 0}]}]}]})"),
              ::testing::StartsWith("m.json: /root_bridges/0/devices/0/drives/1: expected a device the firmware could have ("));
}

// The text ends after the colon, where a value should follow. Nothing has been parsed that a path
// could point into, so the error is placed at the root. The detail in parentheses is not compared.
TEST(DescriptionErrors, MalformedJsonNamesTheFile) {
  EXPECT_THAT(ErrorOf("{\"name\": "), ::testing::StartsWith("m.json: /: expected JSON text ("));
}

// A machine or scenario file that cannot be read as one is named with the reason.
TEST(DescriptionErrors, FilesThatCannotBeReadAreNamed) {
  // A directory that exists, for the case where the path is there but is no file. Its name depends
  // on the environment, so the expected messages are built from this variable and not written out.
  const std::string dir = ::testing::TempDir();
  // LoadScenario takes the machine a scenario is for. An empty object is enough, as a description
  // without any keys is accepted and the scenario paths below fail at reading.
  const bootsim::MachineDescription machine = bootsim::ParseMachine("m.json", "{}");
  const struct {
    // Chooses the loader for the row: true for LoadScenario, false for LoadMachine. Both must word
    // the same failure alike.
    bool scenario;
    // Owned strings, unlike the pointers of ErrorCase: two messages are put together at run time,
    // and a pointer into such a temporary would dangle before the loop reads it.
    std::string path, message;
  } cases[] = {
      {false, "/nonexistent/machine.json", "/nonexistent/machine.json: /: expected a file that can be read"},
      {false, dir, dir + ": /: expected a file, not a directory"},
      {true, "/nonexistent/scenario.json", "/nonexistent/scenario.json: /: expected a file that can be read"},
      {true, dir, dir + ": /: expected a file, not a directory"},
  };
  for (const auto &c : cases) {
    // The try block is inside the loop, so an expected exception ends its own row and the next one
    // still runs.
    try {
      if (c.scenario) bootsim::LoadScenario(c.path, machine);
      else bootsim::LoadMachine(c.path);
      // Reached only if the loader returned without throwing. It records a failure and carries on,
      // where falling through silently would let an accepted path pass the test.
      ADD_FAILURE() << c.path << " accepted";
    } catch (const bootsim::DescriptionError &e) {
      // The message begins with the path as it was passed in, in the place where "m.json" stands
      // for parsed text.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(DescriptionErrors, DuplicateDeviceNames) {
  // The device numbers 1 and 2 differ, so the shared id is the only clash. It is reported at the
  // "id" of the second device, the one that repeats a name already taken.
  EXPECT_EQ(ErrorOf(R"({"root_bridges": [{"devices": [{"id": "a", "device": 1, "kind": "nic"},
                       {"id": "a", "device": 2, "kind": "nic"}]}]})"),
            "m.json: /root_bridges/0/devices/1/id: expected a device name not used before");
}

}  // namespace
