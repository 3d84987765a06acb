// The simulator's SMM side and what its report shows of the texts and maps a boot hands over:
// a quick-path boot sends the saved maps, which the SMM model receives (or not, when the
// description leaves it out or makes it refuse).
#include <gtest/gtest.h>

#include <string>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

// A store that needs no enumeration (the records agree with BootOrder), the quick-path CMOS
// bit, and the texts and maps a normal boot saved.
std::string QuickMachine(const std::string &smm) {
  return R"json({
  "cmos_eb": 1,
  "companions": { "legacy_boot_support": true)json" + smm + R"json( },
  "variables": [
    { "name": "QX_UefiBootOrder", "guid": "platform", "hex": "0100010000000000000000000000000000000000000000000000000100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001000000000000000000000000000000000000000000000000" },
    { "name": "QX_LegacyBootOrder", "guid": "platform", "hex": "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000" },
    { "name": "BootOrder", "hex": "0100" },
    { "name": "UEFI_STRING_MARSHAL", "guid": "platform", "ucs2": "HDD:SATA:1\n" },
    { "name": "LEGACY_STRING_MARSHAL", "guid": "platform", "ucs2": "CDROM:EXPANSION\n" },
    { "name": "QX_Disk0MapForUefiBootOrder", "guid": "platform", "ucs2": "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)" },
    { "name": "QX_Disk0MapForLegacyBootOrder", "guid": "platform", "ucs2": "BBS(CDROM,Legacy,0x0)" }
  ]
})json";
}

bootsim::BootRecord BootOnce(const std::string &text) {
  bootsim::MachineDescription m = bootsim::ParseMachine("m.json", text);
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  return sim.Boot({});
}

TEST(HandoverReport, QuickPathSendsTheSavedMapsToTheSmmModel) {
  bootsim::BootRecord r = BootOnce(QuickMachine(""));
  ASSERT_TRUE(r.smm.installed);
  ASSERT_EQ(r.smm.messages.size(), 2u);
  EXPECT_TRUE(r.smm.messages[0].handled);
  EXPECT_EQ(r.smm.messages[0].text, u"BBS(CDROM,Legacy,0x0)");
  EXPECT_EQ(r.smm.messages[1].text, u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
  const std::string text = bootsim::BootText(r);
  EXPECT_NE(text.find("  UEFI_STRING_MARSHAL: \"HDD:SATA:1\\n\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  disk map, kind 1 (legacy), length 32, reserved 0, status on arrival 0x800000000000000F, "
                      "text 44 bytes: \"BBS(CDROM,Legacy,0x0)\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  disk map, kind 0 (UEFI), length 32"), std::string::npos);
  EXPECT_NE(text.find("  id 124: "), std::string::npos);
  EXPECT_EQ(r.report.variables.writes, 0u);  // handed over as stored
  const nlohmann::json j = bootsim::BootJson(r);
  EXPECT_EQ(j["handover"]["smm"]["messages"][0]["kind"], 1);
  EXPECT_EQ(j["handover"]["smm"]["messages"][1]["text"], "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)");
  EXPECT_EQ(j["handover"]["saved_texts"]["LEGACY_STRING_MARSHAL"], "CDROM:EXPANSION\\n");
}

TEST(HandoverReport, SmmLeftOutOrRefusing) {
  bootsim::BootRecord absent = BootOnce(QuickMachine(R"(, "smm_communication": false)"));
  EXPECT_FALSE(absent.smm.installed);
  EXPECT_NE(bootsim::BootText(absent).find("  (no SMM communication)\n"), std::string::npos);
  EXPECT_EQ(absent.report.end.kind, testbed::BootEndKind::None);  // the boot goes on

  bootsim::BootRecord refusing = BootOnce(QuickMachine(R"(, "smm_communication": { "refuse": "EFI_ACCESS_DENIED" })"));
  ASSERT_EQ(refusing.smm.messages.size(), 2u);
  EXPECT_FALSE(refusing.smm.messages[0].handled);
  EXPECT_EQ(refusing.smm.messages[0].answer, EFI_ACCESS_DENIED);
  const std::string text = bootsim::BootText(refusing);
  EXPECT_NE(text.find("(SMM refuses every message with 0x800000000000000F)"), std::string::npos) << text;
  EXPECT_NE(text.find("text 44 bytes, not handled\n"), std::string::npos) << text;
}

}  // namespace
