// Fault sweeps over the boot simulator: a scenario run with one fault in one of its boots
// (a power cut or a failing write at the k-th write, a full store, the n-th pool allocation
// failing), then two normal boots, and the store compared with the run without the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/boot-sim/scenario.h"
#include "tools/boot-sim/simulator.h"

namespace sweep {

struct ScenarioSpec {
  std::string name;
  std::vector<bootsim::BootStep> boots;
};

// The seven scenarios, as far as the machine has what they need (a disk with a loader file
// for the three loader scenarios): first boot, plug, unplug, an OS loader the OS writes with
// a full path, with a short form, a short form to a file that is not there, garbage in the
// UEFI boot-order record.
std::vector<ScenarioSpec> Scenarios(const std::string &machine_path);

enum class FaultKind { None, PowerCut, FailWrite, StoreFull, FailAlloc };
const char *FaultName(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::None;
  size_t n = 0;  // PowerCut, FailWrite: the write; FailAlloc: the allocation (1 = the first)
};

// The boots of one run: the scenario's up to and including `boot` (0-based), the fault in
// that one, then two normal boots.
struct Run {
  std::vector<bootsim::BootRecord> records;
};

Run RunCase(const std::string &machine_path, const ScenarioSpec &scenario, size_t boot, Fault fault);

// SetVariable calls of a boot that reached the store (the writes a power cut can hit), and
// its pool allocations after the platform set-up.
size_t WritesOf(const bootsim::BootRecord &record);
size_t AllocationsOf(const bootsim::BootRecord &record);

// What the faulted run broke, against the run without the fault; empty when nothing.
// Also for the run without a fault against itself: its own invariants.
std::vector<std::string> Check(const Run &faulted, const Run &baseline, size_t boot, Fault fault);

// One line for a case: "default.json plug boot 2 power_cut 3".
std::string CaseName(const std::string &machine_path, const ScenarioSpec &scenario, size_t boot, Fault fault);

}  // namespace sweep
