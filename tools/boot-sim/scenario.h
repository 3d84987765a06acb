// Scenarios: a list of boots, each with the events that happen before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi_types.h"

namespace testbed {
class Machine;
class Firmware;
namespace devices {
class DeviceModel;
}
}  // namespace testbed

namespace bootsim {

enum class EventKind {
  Plug,           // a device (and what is behind it) appears
  Unplug,         // and goes
  SetVariable,    // the operating system writes a variable
  DeleteVariable, // or deletes one
  BootNext,       // writes BootNext
  BootOption,     // writes a Boot#### load option
  Garbage,        // writes bytes of no meaning into a variable
  PendingReorder, // a reorder saved in a maker's record, with the quick-path bit
  PowerCut,       // power fails at the n-th write of the boot
  FailWrite,      // the n-th write of the boot fails
  StoreFull,      // the store has no room for new data
  CreateOption,   // a boot manager tool: a new option for a disk, partition or file, first in BootOrder
  DeleteOption,   // a boot manager tool: an option and its number in BootOrder go
  SetOrder,       // a boot manager tool: BootOrder as given
  SetTimeout,     // a boot manager tool: Timeout in seconds
  FailAlloc,      // the n-th pool allocation of the boot fails
  // A setup session, once the drivers have run (the boot manager enters setup):
  EnterSetup,     // the browser opens the boot form set's varstores
  OpenBootPage,   // the boot page is shown: the build signal
  ToggleEntry,    // the user selects an entry to enable or disable it (then the refresh signal)
  MoveEntry,      // the user moves an entry to another place (then the refresh signal)
  SaveSetup,      // the browser saves its copies
  LeaveSetup,     // the user leaves without saving: the copies are dropped
};

struct Event {
  EventKind kind{};
  std::string what;  // one line for the report
  size_t device = 0;
  std::u16string name{};
  EFI_GUID guid{};
  uint32_t attributes = 7;
  std::vector<uint8_t> data{};
  bool legacy = false;               // PendingReorder: the legacy record
  std::vector<uint8_t> positions{};  // PendingReorder
  std::vector<uint16_t> items{};     // PendingReorder: set, the record's Count and items too
  bool quick_path = true;            // PendingReorder: set CMOS bit
  size_t count = 0;                  // PowerCut, FailWrite, FailAlloc; the number of DeleteOption, SetTimeout
  bool auto_number = false;          // CreateOption without a number: the lowest free one
  size_t place = 0, to = 0;          // ToggleEntry, MoveEntry: 1-based places as shown
};

struct BootStep {
  std::vector<Event> events;
};

struct Scenario {
  std::vector<BootStep> boots;
};

class SetupSession;

namespace reading {
class Node;
class Reader;
}  // namespace reading

// One kind of event, all of it in one place: the scenario reader, its error messages, the
// README's table and the tests take the kinds from EventTypes().
struct EventType {
  EventKind kind;
  const char *name;                   // the "event" member's value
  std::vector<const char *> members;  // besides "event", in the order error messages list them
  const char *readme;                 // its row of the README's scenario table
  const char *example;                // one that reads against machines/default.json (for the tests)
  // Reads the event (its keys are checked against `members` first); kind and all but `what`
  // of a plain Event are for it to fill.
  Event (*read)(const reading::Node &n, reading::Reader &reader);
  // Before the boot starts: the store, the devices, CMOS. Null: nothing then.
  void (*before)(const Event &e, testbed::Machine &machine, testbed::devices::DeviceModel &devices);
  // Once the boot has started (the faults of the store). Null: nothing then.
  void (*arm)(const Event &e, testbed::Machine &machine);
  // In the setup session that follows the drivers (setup events only). Null: not there.
  void (*in_setup)(const Event &e, SetupSession &session) = nullptr;
};

// Every kind, in the order the README and the error message list them.
const std::vector<EventType> &EventTypes();
const EventType &TypeOf(EventKind kind);

// Applies the events that take effect before the boot starts (store, devices, CMOS).
void ApplyBefore(const Event &event, testbed::Machine &machine, testbed::devices::DeviceModel &devices);
// TRUE for the events of a setup session.
bool InSetup(const Event &event);
// Arms the faults of the boot once it has started.
void ArmFaults(const std::vector<Event> &events, testbed::Machine &machine);

}  // namespace bootsim
