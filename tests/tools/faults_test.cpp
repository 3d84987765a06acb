// Faults never cost an option: the cases of the fault sweep (tools/sweep) that once lost,
// duplicated or renamed options, each run as the sweep runs it (the scenario's boots, the fault
// in one of them, two normal boots) and checked against the run without the fault.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/system_table.h"
#include "tools/sweep/sweep.h"

namespace {

const std::string kMachines = std::string(BOOT_SIM_SOURCE_DIR) + "/machines/";

const sweep::ScenarioSpec &ScenarioNamed(const std::vector<sweep::ScenarioSpec> &all, const std::string &name) {
  for (const sweep::ScenarioSpec &s : all)
    if (s.name == name) return s;
  ADD_FAILURE() << "no scenario " << name;
  return all.front();
}

// The description of Boot#### `number` in a store, "<none>" without it.
std::string DescriptionOf(const std::vector<testbed::Variable> &store, const char16_t *name) {
  for (const testbed::Variable &v : store) {
    if (v.name != name || std::memcmp(&v.guid, &gEfiGlobalVariableGuid, sizeof v.guid) != 0) continue;
    std::string text;
    for (size_t at = 6; at + 1 < v.data.size() && (v.data[at] | v.data[at + 1]) != 0; at += 2) text += char(v.data[at]);
    return text;
  }
  return "<none>";
}

struct Case {
  const char *what;
  const char *machine;
  const char *scenario;
  size_t boot;  // 1-based
  sweep::FaultKind kind;
  size_t n;  // 0: every write of the boot, one run each
  // An option that must be there, with this description, after the faulted boot and at the end.
  const char16_t *option;
  const char *description;
};

const Case kCases[] = {
    {"a cut between writing the stick's new option and listing it", "default.json", "plug", 2,
     sweep::FaultKind::PowerCut, 0, u"Boot0005", "Generic USB Flash Disk USB0000C3"},
    {"no memory for the stick's maker string: the description stays, nothing is rewritten", "default.json", "plug", 2,
     sweep::FaultKind::FailAlloc, 68, u"Boot0005", "Generic USB Flash Disk USB0000C3"},
    {"no memory for the NVMe controller's name", "default.json", "first_boot", 1, sweep::FaultKind::FailAlloc, 82,
     u"Boot0003", "NV00000B2-Generic NVMe SSD 1T"},
    {"a failing write while the OS's option to a missing file goes: never a number without its option",
     "default.json", "os_loader_short_form_missing_file", 2, sweep::FaultKind::FailWrite, 0, u"Boot0000",
     "OS Boot Manager"},
    {"the same with the store full", "default.json", "os_loader_short_form_missing_file", 2,
     sweep::FaultKind::StoreFull, 0, u"Boot0000", "OS Boot Manager"},
    {"the takeover's backup write fails: the disk keeps its listed option, no duplicate comes and goes",
     "default.json", "os_loader_short_form", 2, sweep::FaultKind::FailWrite, 3, u"Boot00A0", "OS Loader"},
    {"no memory while the OS's short-form loader is expanded or probed: it is never deleted", "default.json",
     "os_loader_short_form", 2, sweep::FaultKind::FailAlloc, 155, u"Boot00A0", "OS Loader"},
    {"no memory for reading the loader option again before its takeover", "default.json", "os_loader_short_form", 2,
     sweep::FaultKind::FailAlloc, 164, u"Boot00A0", "OS Loader"},
};

TEST(FaultSweep, NeverCostAnOption) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string machine = kMachines + c.machine;
    const std::vector<sweep::ScenarioSpec> all = sweep::Scenarios(machine);
    const sweep::ScenarioSpec &scenario = ScenarioNamed(all, c.scenario);
    const size_t boot = c.boot - 1;
    const sweep::Run baseline = sweep::RunCase(machine, scenario, boot, {});
    ASSERT_TRUE(sweep::Check(baseline, baseline, boot, {}).empty());
    std::vector<size_t> counts = {c.n};
    if (c.n == 0) {
      counts.clear();
      for (size_t k = 1; k <= sweep::WritesOf(baseline.records[boot]); ++k) counts.push_back(k);
      ASSERT_FALSE(counts.empty());
    }
    for (size_t n : counts) {
      const sweep::Fault fault = {c.kind, n};
      SCOPED_TRACE(sweep::CaseName(machine, scenario, boot, fault));
      const sweep::Run run = sweep::RunCase(machine, scenario, boot, fault);
      if (c.kind == sweep::FaultKind::FailAlloc) ASSERT_EQ(run.records[boot].report.pool.failed_allocations, 1u);
      if (c.kind == sweep::FaultKind::FailWrite) ASSERT_EQ(run.records[boot].report.variables.failed_writes, 1u);
      for (const std::string &problem : sweep::Check(run, baseline, boot, fault)) ADD_FAILURE() << problem;
      if (c.kind == sweep::FaultKind::PowerCut && run.records[boot].report.end.kind != testbed::BootEndKind::PowerCut)
        continue;
      EXPECT_EQ(DescriptionOf(run.records.back().store, c.option), c.description);
      // The faulted boot may leave the option for a later boot, never write it otherwise.
      const std::string faulted = DescriptionOf(run.records[boot].store, c.option);
      if (faulted != "<none>") EXPECT_EQ(faulted, c.description);
    }
  }
}

// The sweep's own check sees what it is for: a store with a listed number whose option was
// deleted, and a second option for a device, are reported.
TEST(FaultSweep, TheCheckReportsLostAndDuplicatedOptions) {
  const std::string machine = kMachines + "default.json";
  const std::vector<sweep::ScenarioSpec> all = sweep::Scenarios(machine);
  const sweep::ScenarioSpec &scenario = ScenarioNamed(all, "first_boot");
  const sweep::Run baseline = sweep::RunCase(machine, scenario, 0, {});
  // Boot0003 deleted while listed; a copy of Boot0001 as an unlisted Boot0009.
  sweep::Run broken = baseline;
  std::vector<testbed::Variable> &store = broken.records.back().store;
  testbed::Variable copy;
  for (auto it = store.begin(); it != store.end();) {
    if (it->name == u"Boot0001") copy = *it;
    it = it->name == u"Boot0003" ? store.erase(it) : it + 1;
  }
  ASSERT_FALSE(copy.data.empty());
  copy.name = u"Boot0009";
  store.push_back(copy);
  const std::vector<std::string> problems = sweep::Check(broken, baseline, 0, {});
  auto has = [&](const std::string &start) {
    for (const std::string &p : problems)
      if (p.rfind(start, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("at the end: BootOrder lists 0003 without its option")) << ::testing::PrintToString(problems);
  EXPECT_TRUE(has("never made Boot0003 \"NV00000B2-Generic NVMe SSD 1T\"")) << ::testing::PrintToString(problems);
  EXPECT_TRUE(has("2 options for the device of Boot0001")) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems.size(), 3u) << ::testing::PrintToString(problems);
  EXPECT_TRUE(sweep::Check(baseline, baseline, 0, {}).empty());
}

}  // namespace
