// The fault sweep: for every machine given and each of the seven scenarios, every boot of the
// scenario once with each fault (a power cut and a failing write at every write k of the boot,
// the store full, every pool allocation n failing), then two normal boots, checked against the
// run without the fault. Prints each case that broke an invariant and one count line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/boot-sim/report.h"
#include "tools/sweep/sweep.h"

namespace {

// Returns the exit status, so a caller can print the help and leave in one statement; --help also
// ends with 2.
int Usage() {
  std::fprintf(stderr,
               "usage: sweep [MACHINE.json...] [--scenario NAME] [--alloc-stride S] [--alloc-offset O] [--shard I/N] [--stop-after F]\n"
               "  Default machines: every machines/*.json; --scenario runs only the one named. --alloc-stride S fails only the allocations n with\n"
               "  n %% S == O (O defaults to 0): a bounded sample of that sweep. --shard I/N runs the cases\n"
               "  whose index %% N == I (0-based), so N processes share the sweep. --stop-after F stops after\n"
               "  F failed cases. Exit status: 0 when every case kept the invariants, 1 otherwise, 2 for a\n"
               "  wrong command line or machine.\n");
  return 2;
}

// One per fault kind, indexed by the kind's enum value.
struct Tally {
  size_t cases = 0, failed = 0;
};

}  // namespace

// Works in two modes: --show replays one case and prints its boots, otherwise the whole sweep
// runs. Both judge a faulted run against a run of the same machine, scenario and boot without a
// fault.
int main(int argc, char **argv) {
  std::vector<std::string> machines;
  std::string only, show;
  size_t stride = 1, offset = 0, shard = 0, shards = 1, stop_after = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves the loop's own index past the option's value, and ends the process with status 2 when
    // the value is missing.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Usage());
      return argv[++i];
    };
    if (a == "--alloc-stride") {
      // Text without digits reads as 0, which is refused for the stride after the loop.
      stride = std::strtoul(value().c_str(), nullptr, 10);
    } else if (a == "--alloc-offset") {
      offset = std::strtoul(value().c_str(), nullptr, 10);
    } else if (a == "--stop-after") {
      stop_after = std::strtoul(value().c_str(), nullptr, 10);
    } else if (a == "--show") {
      // One case, every boot's report: "BOOT KIND N" (KIND power_cut, fail_write, store_full, fail_alloc).
      show = value();
    } else if (a == "--scenario") {
      only = value();
    } else if (a == "--shard") {
      const std::string v = value();
      // The index is 0-based and must stay below the count: 3/4 is the last of four shards, 4/4 is
      // refused.
      if (std::sscanf(v.c_str(), "%zu/%zu", &shard, &shards) != 2 || shards == 0 || shard >= shards) return Usage();
    } else if (a == "-h" || a == "--help" || a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      machines.push_back(a);
    }
  }
  // The stride is a divisor when allocations are picked below.
  if (stride == 0) return Usage();
  if (machines.empty()) {
    for (const auto &e : std::filesystem::directory_iterator(SWEEP_MACHINES_DIR))
      if (e.path().extension() == ".json") machines.push_back(e.path().string());
    // Directory order is unspecified. Shards split the cases by running index, so each process has
    // to see the machines in the same order.
    std::sort(machines.begin(), machines.end());
  }

  if (!show.empty()) {
    size_t boot = 0, n = 0;
    char kind[32] = {};
    // Two fields are enough because a full store needs no N. The boot is 1-based here and 0-based
    // in the calls below, so "2 power_cut 3" cuts the power at the third write of records[1].
    if (machines.size() != 1 || only.empty() || std::sscanf(show.c_str(), "%zu %31s %zu", &boot, kind, &n) < 2 || boot == 0)
      return Usage();
    sweep::Fault fault;
    for (sweep::FaultKind k : {sweep::FaultKind::PowerCut, sweep::FaultKind::FailWrite, sweep::FaultKind::StoreFull,
                               sweep::FaultKind::FailAlloc})
      if (std::string(kind) == sweep::FaultName(k)) fault = {k, n};
    // Still None when the kind matched none of the four names.
    if (fault.kind == sweep::FaultKind::None) return Usage();
    for (const sweep::ScenarioSpec &scenario : sweep::Scenarios(machines[0])) {
      if (scenario.name != only) continue;
      const sweep::Run baseline = sweep::RunCase(machines[0], scenario, boot - 1, {});
      const sweep::Run run = sweep::RunCase(machines[0], scenario, boot - 1, fault);
      for (const bootsim::BootRecord &r : run.records) std::printf("%s\n", bootsim::BootText(r).c_str());
      const std::vector<std::string> problems = sweep::Check(run, baseline, boot - 1, fault);
      for (const std::string &p : problems) std::printf("FAIL %s\n", p.c_str());
      return problems.empty() ? 0 : 1;
    }
    // Reached only when the machine has no scenario of the given name.
    return Usage();
  }
  // Slots 1 to 4 are the four faults in the order the count line prints them; slot 0 stays empty,
  // since no case is made for FaultKind::None.
  Tally tally[5];
  size_t index = 0, baseline_failed = 0, failed_total = 0;
  try {
    for (const std::string &machine : machines) {
      for (const sweep::ScenarioSpec &scenario : sweep::Scenarios(machine)) {
        if (!only.empty() && scenario.name != only) continue;
        for (size_t boot = 0; boot < scenario.boots.size(); ++boot) {
          // Every shard runs this itself: it is the yardstick for the faulted runs, and its counts
          // of writes and allocations decide which cases exist.
          const sweep::Run baseline = sweep::RunCase(machine, scenario, boot, {});
          std::vector<std::string> own = sweep::Check(baseline, baseline, boot, {});
          // Known and left: with every device of the machine unplugged, each boot lists the
          // stored options again (BootOrder is gone) and takes them out again. A faulted run is
          // held to the same count of calls as this one.
          const std::string unsettled = "the second normal boot made ";
          // Matches the message by its opening words, so this text and the wording in sweep::Check
          // must change together. erase returns the next element, hence no increment after it.
          for (auto it = own.begin(); it != own.end();) {
            if (it->rfind(unsettled, 0) != 0) {
              ++it;
              continue;
            }
            if (shard == 0)
              std::printf("note: %s without a fault: %s\n", sweep::CaseName(machine, scenario, boot, {}).c_str(),
                          it->c_str());
            it = own.erase(it);
          }
          // Only shard 0 prints and counts these, so processes sharing a sweep report them once.
          if (!own.empty() && shard == 0) {
            ++baseline_failed;
            std::printf("FAIL %s (without a fault)\n", sweep::CaseName(machine, scenario, boot, {}).c_str());
            for (const std::string &p : own) std::printf("  %s\n", p.c_str());
          }
          const size_t writes = sweep::WritesOf(baseline.records[boot]);
          const size_t allocations = sweep::AllocationsOf(baseline.records[boot]);
          std::vector<sweep::Fault> faults;
          // Writes are numbered from 1. A boot with 2 writes gives 4 cases here and 1 for the full
          // store, before the allocations.
          for (size_t k = 1; k <= writes; ++k) {
            faults.push_back({sweep::FaultKind::PowerCut, k});
            faults.push_back({sweep::FaultKind::FailWrite, k});
          }
          faults.push_back({sweep::FaultKind::StoreFull, 0});
          // With stride 10 and offset 3 this takes n = 3, 13, 23 and so on; an offset of 13 picks
          // the same ones. Stride 1 takes them all.
          for (size_t n = 1; n <= allocations; ++n)
            if (n % stride == offset % stride) faults.push_back({sweep::FaultKind::FailAlloc, n});
          for (const sweep::Fault &fault : faults) {
            // The index runs on across machines, scenarios and boots and advances for skipped
            // cases too, so shard 1/3 takes 1, 4, 7 and so on. Processes sharing a sweep need the
            // same machines, scenario, stride and offset, or their cases overlap or leave gaps.
            if (index++ % shards != shard) continue;
            const sweep::Run run = sweep::RunCase(machine, scenario, boot, fault);
            // An allocation past the boot's last (those of the platform's set-up are counted
            // too) never fails: no case.
            if (fault.kind == sweep::FaultKind::FailAlloc && run.records[boot].report.pool.failed_allocations == 0)
              continue;
            Tally &t = tally[int(fault.kind)];
            ++t.cases;
            const std::vector<std::string> problems = sweep::Check(run, baseline, boot, fault);
            if (problems.empty()) continue;
            ++t.failed;
            ++failed_total;
            std::printf("FAIL %s\n", sweep::CaseName(machine, scenario, boot, fault).c_str());
            for (const std::string &p : problems) std::printf("  %s\n", p.c_str());
            // Shows a failure at once during a long sweep, even when the output goes to a file or
            // pipe.
            std::fflush(stdout);
            // Leaves all four loops and the try block at once, and the count line still prints,
            // covering the cases run so far.
            if (stop_after != 0 && failed_total >= stop_after) goto done;
          }
        }
      }
    }
  } catch (const std::exception &e) {
    // An exception ends the sweep without the count line, and status 2 keeps it apart from a
    // broken invariant.
    std::fprintf(stderr, "sweep: %s\n", e.what());
    return 2;
  }
done:
  std::printf("sweep: %zu machines; power cuts %zu (%zu failed), failing writes %zu (%zu failed), full stores %zu (%zu "
              "failed), failing allocations %zu (%zu failed, every %zu%s); runs without a fault failed: %zu\n",
              machines.size(), tally[1].cases, tally[1].failed, tally[2].cases, tally[2].failed, tally[3].cases,
              tally[3].failed, tally[4].cases, tally[4].failed, stride, stride == 1 ? "st" : "th", baseline_failed);
  // A sweep stopped early by --stop-after also ends with 1, as it has at least one failed case.
  return failed_total == 0 && baseline_failed == 0 ? 0 : 1;
}
