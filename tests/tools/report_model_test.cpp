// The report's model printed twice: the text and the JSON document show the same member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "tools/boot-sim/report.h"

namespace {

bootsim::BootModel WithBootManager() {
  bootsim::BootModel m;
  m.boot = 2;
  m.boot_manager.boot_next = 3;
  m.boot_manager.boot_current = 3;
  m.boot_manager.timeout = 5;
  m.boot_manager.boot_order = std::vector<uint16_t>{1, 0};
  m.boot_manager.options = {{.number = 1, .valid = true, .attributes = 1, .description = "OS loader",
                             .path = "PciRoot(0x0)", .optional = {0xAA, 0x55}, .device_on_machine = false},
                            {.number = 0x2A}};
  return m;
}

TEST(ReportModel, TheBootManagerViewInTextAndJson) {
  const bootsim::BootModel m = WithBootManager();
  EXPECT_THAT(bootsim::BootText(m), testing::HasSubstr("\n  boot manager view:\n"
                                                       "  BootNext: 0003\n"
                                                       "  BootCurrent: 0003\n"
                                                       "  Timeout: 5 seconds\n"
                                                       "  BootOrder: 0001,0000\n"
                                                       "  Boot0001* OS loader\tPciRoot(0x0)  data AA55\n"
                                                       "           (no device of the machine at this path in this boot)\n"
                                                       "  Boot002A  <malformed load option>\n\n"));
  const nlohmann::json j = bootsim::BootJson(m);
  EXPECT_EQ(j["boot_manager"], nlohmann::json::parse(R"json({
      "boot_next": 3, "boot_current": 3, "timeout": 5, "boot_order": [1, 0], "boot_options": [
        {"number": 1, "valid": true, "active": true, "attributes": 1, "description": "OS loader",
         "path": "PciRoot(0x0)", "optional_data": "AA55", "owner_tag": false, "flags": null,
         "device_on_machine": false},
        {"number": 42, "valid": false, "active": false, "attributes": 0, "description": "", "path": "",
         "optional_data": "", "owner_tag": false, "flags": null, "device_on_machine": null}]})json"));
  // The top-level keys of before, kept for one release.
  for (const char *key : {"boot_next", "boot_order", "boot_options"}) EXPECT_EQ(j[key], j["boot_manager"][key]) << key;
}

// As the boot manager tools print it: no BootNext, BootCurrent or Timeout line without a value.
TEST(ReportModel, NoBootManagerVariablesAreNullAndNone) {
  bootsim::BootModel m;
  EXPECT_THAT(bootsim::BootText(m), testing::HasSubstr("\n  boot manager view:\n  BootOrder: (none)\n\n  maker's records:"));
  EXPECT_EQ(bootsim::BootJson(m)["boot_manager"],
            nlohmann::json::parse(R"({"boot_next": null, "boot_current": null, "timeout": null, "boot_order": null,
                                      "boot_options": []})"));
}

std::vector<uint8_t> U16(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out;
  for (uint16_t n : v) out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8)});
  return out;
}

// Active or not, a path of the end node alone, description "A", then the optional bytes.
std::vector<uint8_t> Option(bool active, std::vector<uint8_t> optional = {}) {
  std::vector<uint8_t> o = {uint8_t(active), 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0};
  o.insert(o.end(), optional.begin(), optional.end());
  return o;
}

// The option the boot manager starts: BootNext when set, else the first active one of BootOrder.
TEST(ReportModel, BootCurrentIsBootNextElseTheFirstActiveOption) {
  const struct {
    const char *what;
    std::optional<uint16_t> boot_next;
    std::optional<uint16_t> expected;
  } cases[] = {{"BootNext set", 7, 7}, {"the inactive 0002 is passed over", std::nullopt, 1}};
  for (const auto &c : cases) {
    bootsim::BootRecord rec;
    rec.store = {{u"BootOrder", gEfiGlobalVariableGuid, 7, U16({2, 1, 3})},
                 {u"Boot0002", gEfiGlobalVariableGuid, 7, Option(false)},
                 {u"Boot0001", gEfiGlobalVariableGuid, 7, Option(true)},
                 {u"Boot0003", gEfiGlobalVariableGuid, 7, Option(true)},
                 {u"Timeout", gEfiGlobalVariableGuid, 7, U16({4})}};
    if (c.boot_next) rec.store.push_back({u"BootNext", gEfiGlobalVariableGuid, 7, U16({*c.boot_next})});
    const bootsim::BootModel m = bootsim::MakeBootModel(rec);
    EXPECT_EQ(m.boot_manager.boot_current, c.expected) << c.what;
    const std::string text = bootsim::BootText(m);
    EXPECT_THAT(text, testing::HasSubstr("  BootCurrent: 000" + std::to_string(*c.expected) +
                                         "\n  Timeout: 4 seconds\n  BootOrder: 0002,0001,0003\n"))
        << c.what;
    EXPECT_EQ(text.find("BootNext") != std::string::npos, c.boot_next.has_value()) << c.what;
  }
}

// A changed load option is shown decoded: description, attributes, path text, and its optional
// data as the owner tag and the trailer's flags, hex only for the bytes that decode as neither.
TEST(ReportModel, AChangedLoadOptionIsShownDecoded) {
  const std::vector<uint8_t> tag = {0x4E, 0xAC, 0x08, 0x81, 0x11, 0x9F, 0x59, 0x4D, 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2};
  std::vector<uint8_t> after_optional = tag;
  after_optional.insert(after_optional.end(), {0xAB, 0x14, 0x08, 0, 0, 'I', 'S', 'X', 'Q'});  // flags 0x814
  bootsim::BootRecord rec;
  rec.changes.push_back({u"Boot0001", gEfiGlobalVariableGuid, true, true, 7, 7, Option(false, {0xAA, 0x55}),
                         Option(true, after_optional)});
  rec.changes.push_back({u"BootOrder", gEfiGlobalVariableGuid, true, true, 7, 7, U16({1}), U16({3, 1})});
  const std::string text = bootsim::BootText(rec);
  EXPECT_THAT(text, testing::HasSubstr("  changed Boot0001 (global):\n"
                                       "    before inactive (0x0) \"A\" ; optional: data AA55\n"
                                       "    after  active (0x1) \"A\" ; optional: owner tag, data AB, flags 0x814 "
                                       "(ReplacedDevice, fixed, key 1)\n"));
  EXPECT_THAT(text, testing::HasSubstr("  changed BootOrder (global):\n    before 0001\n    after  0003,0001\n"));
}

}  // namespace

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The fields of one structure that are not strings, as dmidecode words them.
Fields DecodedFields(std::vector<uint8_t> formatted) {
  bootsim::BootRecord rec;
  formatted[1] = uint8_t(formatted.size());
  rec.smbios.push_back({0x10, formatted, {"S"}, {}, false});
  Fields all = bootsim::MakeBootModel(rec).smbios.at(0).fields, out;
  for (const auto &f : all)
    if (f.second != "S" && f.second != "Not Specified") out.push_back(f);
  return out;
}

TEST(ReportModel, SmbiosFieldsAreDecodedAsDmidecodeShowsThem) {
  // Chassis: a laptop with a lock, states warning / critical / safe, security none, 2 U, 1 cord.
  EXPECT_EQ(DecodedFields({3, 0, 0x10, 0, 1, 0x89, 0, 0, 0, 4, 5, 3, 3, 0x78, 0x56, 0x34, 0x12, 2, 1}),
            (Fields{{"Type", "Laptop"}, {"Lock", "Present"}, {"Boot-up State", "Warning"},
                    {"Power Supply State", "Critical"}, {"Thermal State", "Safe"}, {"Security Status", "None"},
                    {"OEM Information", "0x12345678"}, {"Height", "2 U"}, {"Number Of Power Cords", "1"}}));
  // Board: hosting and replaceable, chassis handle 0x0003, a motherboard.
  EXPECT_EQ(DecodedFields({2, 0, 0x10, 0, 1, 0, 0, 0, 0, 0x09, 0, 3, 0, 10, 0}),
            (Fields{{"Features", ""}, {"", "Board is a hosting board"}, {"", "Board is replaceable"},
                    {"Chassis Handle", "0x0003"}, {"Type", "Motherboard"}}));
  // BIOS: segment E800, ROM size byte 0x0F, PCI and ACPI and UEFI, revision 2.7, no firmware revision.
  EXPECT_EQ(DecodedFields({0, 0, 0x10, 0, 1, 0, 0x00, 0xE8, 0, 0x0F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x08, 2, 7, 0xFF, 0xFF}),
            (Fields{{"Address", "0xE8000"}, {"Runtime Size", "96 kB"}, {"ROM Size", "1024 kB"}, {"Characteristics", ""},
                    {"", "PCI is supported"}, {"", "ACPI is supported"}, {"", "UEFI is supported"}, {"BIOS Revision", "2.7"}}));
  // System: wake-up by LAN; language information: 3 languages, abbreviated.
  std::vector<uint8_t> system(0x19, 0);
  system[0] = 1, system[0x18] = 5;
  Fields s = DecodedFields(system);
  EXPECT_EQ(s.back(), (std::pair<std::string, std::string>{"Wake-up Type", "LAN Remote"}));
  Fields l = DecodedFields({13, 0, 0x10, 0, 3, 1});
  EXPECT_THAT(l, testing::IsSupersetOf(Fields{{"Installable Languages", "3"}, {"Language Description Format", "Abbreviated"}}));
}

}  // namespace
