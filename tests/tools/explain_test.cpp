// The why lines of a boot: a scenario as a user lives it, checked line by line, and --changes
// on a boot that changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tools/boot-sim/description.h"
#include "tools/boot-sim/report.h"
#include "tools/boot-sim/simulator.h"

namespace {

const std::string kSource = BOOT_SIM_SOURCE_DIR;

// The lines of a boot's text that say what happened before it and why something changed.
std::vector<std::string> EventAndWhyLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  before: ", 0) == 0 || line.rfind("    why: ", 0) == 0) out.push_back(line);
  return out;
}

// Unplug and replug a stick, an OS installs its loader on the disk, later deletes it.
TEST(WhyLines, UnplugReplugOsInstallAndDeleteCheckedLineByLine) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  m.scenario = bootsim::LoadScenario(kSource + "/tests/tools/data/lifecycle.json", m);
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  const std::vector<std::vector<std::string>> expected = {
      {"    why: 0001 added: Boot0001 is new", "    why: 0002 added: Boot0002 is new",
       "    why: 0003 added: Boot0003 is new", "    why: 0004 added: Boot0004 is new", "    why: 0005 added: Boot0005 is new",
       "    why: Boot0001 created: device stick had no option", "    why: Boot0002 created: device ssd had no option",
       "    why: Boot0003 created: device nvme-ns1 had no option",
       "    why: Boot0004 created: network boot pxe4 had no option",
       "    why: Boot0005 created: network boot pxe6 had no option"},
      {"  before: unplug stick",
       "    why: 0001 taken out: its device stick is gone (unplugged before this boot) (Boot0001 stays)"},
      {"  before: plug stick", "    why: 0001 added back: device stick is back (plugged in before this boot)"},
      {"  before: the OS creates an option \"Linux\" HD(1,GPT,46D75DA5-116F-4892-9F7B-0F1550311FF3,0x800,0x32000)/"
       "\\EFI\\BOOT\\BOOTX64.EFI, first in BootOrder",
       "  before: the OS writes Timeout 3 seconds",
       "    why: Boot0006 rewritten: bound to an OS loader's disk; it took over Boot0002, kept as the backup Boot00000006",
       "    why: 0002 taken out: Boot0002 deleted: displaced by the OS loader bound to its disk, Boot0006; its content is "
       "kept as the backup Boot00000006",
       "    why: Boot00000006 created: it keeps Boot0002 as it was (\"Generic SATA SSD 512GB \"), displaced by the OS "
       "loader now bound to its disk as Boot0006",
       "    why: Boot0002 deleted: displaced by the OS loader bound to its disk, Boot0006; its content is kept as the "
       "backup Boot00000006"},
      {},
      {"  before: the OS deletes Boot0006 and takes it out of BootOrder", "    why: 0002 added: Boot0002 is new",
       "    why: Boot0002 created: device ssd had no option"},
      {},
  };
  ASSERT_EQ(m.scenario.boots.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const bootsim::BootRecord rec = sim.Boot(m.scenario.boots[i]);
    EXPECT_EQ(EventAndWhyLines(bootsim::BootText(rec)), expected[i]) << "boot " << i + 1;
    // The boot manager view of the installing boot holds its Timeout.
    if (i == 3) EXPECT_THAT(bootsim::BootText(rec), testing::HasSubstr("\n  Timeout: 3 seconds\n"));
  }
}

// Each write names the driver function that made it, from the image's own symbols.
TEST(WhyLines, EveryWriteNamesTheDriverCodeThatMadeIt) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  const bootsim::BootRecord rec = sim.Boot({});
  ASSERT_FALSE(rec.writes.empty());
  for (const bootsim::WriteCall &w : rec.writes) {
    EXPECT_EQ(w.chain.image, "BootOrderDxe");
    ASSERT_FALSE(w.chain.names.empty());
    // The chain runs out to the boot-time sequence the entry or the start gate began.
    EXPECT_THAT(w.chain.names, testing::Contains(testing::AnyOf("RunBootOrderSequence", "BootOrderDriverEntry")));
    EXPECT_THAT(w.chain.names, testing::Not(testing::Contains("?")));
  }
}

// --changes: a boot that changes nothing prints its header and its summary, nothing else.
TEST(ChangesMode, ASteadyBootPrintsOnlyItsSummary) {
  bootsim::MachineDescription m = bootsim::LoadMachine(kSource + "/machines/default.json");
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  const bootsim::BootModel first = bootsim::MakeBootModel(sim.Boot({}));
  const bootsim::BootModel second = bootsim::MakeBootModel(sim.Boot({}));
  const bootsim::BootModel third = bootsim::MakeBootModel(sim.Boot({}));
  EXPECT_EQ(bootsim::BootText(third, bootsim::TextMode::Changes, &second),
            "== boot 3 ==\n  summary: 6 options, 0 writes (0 unchanged), 0 deletes, 0 refused, 0 bytes written; "
            "nothing changed\n\n");
  // The boot that wrote shows its variables, and leaves out the SMBIOS records it shares with the first boot.
  const std::string full = bootsim::BootText(first), changes = bootsim::BootText(second, bootsim::TextMode::Changes, &first);
  EXPECT_THAT(full, testing::HasSubstr("\n  SMBIOS records:\n"));
  EXPECT_THAT(changes, testing::Not(testing::HasSubstr("SMBIOS records")));
  EXPECT_THAT(changes, testing::Not(testing::HasSubstr("devices:")));
  // --quiet: the summary alone.
  EXPECT_EQ(bootsim::BootText(first, bootsim::TextMode::Quiet, nullptr),
            "== boot 1 ==\n  summary: " + bootsim::SummaryText(first.summary) + "\n\n");
  EXPECT_EQ(bootsim::SummaryText(first.summary),
            "6 options, 6 writes (0 unchanged), 0 deletes, 0 refused, 799 bytes written; created Boot0001, Boot0002, "
            "Boot0003, Boot0004, Boot0005; changed BootOrder");
  EXPECT_EQ(bootsim::RunSummaryText({first.summary, second.summary, third.summary}),
            "run: 3 boots, 6 writes, 0 deletes, 799 bytes written; boots that changed the store: 1\n");
}

}  // namespace
