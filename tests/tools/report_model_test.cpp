// The report's model printed twice: the text and the JSON document show the same member.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/boot-sim/report.h"

namespace {

bootsim::BootModel WithBootManager() {
  bootsim::BootModel m;
  m.boot = 2;
  m.boot_manager.boot_next = 3;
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
                                                       "  BootOrder: 0001,0000\n"
                                                       "  Boot0001* OS loader\tPciRoot(0x0)  data AA55\n"
                                                       "           (no device of the machine at this path in this boot)\n"
                                                       "  Boot002A  <malformed load option>\n\n"));
  const nlohmann::json j = bootsim::BootJson(m);
  EXPECT_EQ(j["boot_manager"], nlohmann::json::parse(R"json({
      "boot_next": 3, "boot_order": [1, 0], "boot_options": [
        {"number": 1, "valid": true, "active": true, "attributes": 1, "description": "OS loader",
         "path": "PciRoot(0x0)", "optional_data": "AA55", "device_on_machine": false},
        {"number": 42, "valid": false, "active": false, "attributes": 0, "description": "", "path": "",
         "optional_data": "", "device_on_machine": null}]})json"));
  // The top-level keys of before, kept for one release.
  for (const char *key : {"boot_next", "boot_order", "boot_options"}) EXPECT_EQ(j[key], j["boot_manager"][key]) << key;
}

TEST(ReportModel, NoBootManagerVariablesAreNullAndNone) {
  bootsim::BootModel m;
  EXPECT_THAT(bootsim::BootText(m), testing::HasSubstr("  BootNext: (none)\n  BootOrder: (none)\n\n  maker's records:"));
  EXPECT_EQ(bootsim::BootJson(m)["boot_manager"],
            nlohmann::json::parse(R"({"boot_next": null, "boot_order": null, "boot_options": []})"));
}

}  // namespace
