#include "tools/boot-sim/scenario.h"

#include <algorithm>

#include "platform/companions.h"
#include "testbed/devices/devices.h"
#include "testbed/firmware.h"
#include "testbed/machine.h"

namespace bootsim {
namespace {

constexpr size_t kRecordSize = 104;
constexpr size_t kPositionOffset = 2;
constexpr size_t kItemOffset = 27;
constexpr size_t kEnabledOffset = 79;
constexpr uint8_t kQuickPathIndex = 0xEB;

void Write(testbed::VariableStore &store, const Event &e) {
  // As the OS does through SetVariable: the old value goes, attributes may change.
  store.Remove(e.name, e.guid);
  store.Put(e.name, e.guid, e.attributes, e.data);
}

}  // namespace

void ApplyBefore(const Event &e, testbed::Machine &machine, testbed::devices::DeviceModel &devices) {
  testbed::VariableStore &store = machine.Variables();
  switch (e.kind) {
    case EventKind::Plug: devices.Plug(e.device); break;
    case EventKind::Unplug: devices.Unplug(e.device); break;
    case EventKind::SetVariable:
    case EventKind::BootNext:
    case EventKind::BootOption:
    case EventKind::Garbage: Write(store, e); break;
    case EventKind::DeleteVariable: store.Remove(e.name, e.guid); break;
    case EventKind::PendingReorder: {
      const char16_t *name = e.legacy ? u"QX_LegacyBootOrder" : u"QX_UefiBootOrder";
      const testbed::Variable *v = store.Find(name, gPlatformVariableGuid);
      std::vector<uint8_t> record = v ? v->data : std::vector<uint8_t>(kRecordSize, 0);
      record.resize(std::max(record.size(), kRecordSize));
      std::copy(e.positions.begin(), e.positions.end(), record.begin() + kPositionOffset);
      if (!e.items.empty()) {
        record[0] = uint8_t(e.items.size());
        record[1] = 0;
        for (size_t i = 0; i < e.items.size(); ++i) {
          record[kItemOffset + 2 * i] = uint8_t(e.items[i]);
          record[kItemOffset + 2 * i + 1] = uint8_t(e.items[i] >> 8);
          record[kEnabledOffset + i] = 1;
        }
      }
      store.Remove(name, gPlatformVariableGuid);
      store.Put(name, gPlatformVariableGuid, v ? v->attributes : 7, record);
      if (e.quick_path)
        machine.Hardware().SetCmos(1, kQuickPathIndex, machine.Hardware().Cmos(1, kQuickPathIndex) | 0x01);
      break;
    }
    case EventKind::PowerCut:
    case EventKind::FailWrite:
    case EventKind::StoreFull:
    case EventKind::FailAlloc: break;  // armed when the boot starts
  }
}

void ArmFaults(const std::vector<Event> &events, testbed::Machine &machine) {
  testbed::VariableStore &store = machine.Variables();
  for (const Event &e : events) {
    if (e.kind == EventKind::PowerCut) store.PowerCutAtWrite(e.count);
    if (e.kind == EventKind::FailWrite) store.FailNthWrite(e.count);
    if (e.kind == EventKind::StoreFull) store.SetStoreFull(true);
    // Counted from here: the platform's set-up is done, the drivers are next.
    if (e.kind == EventKind::FailAlloc) testbed::Firmware::Live().Memory().FailNthAllocation(e.count);
  }
}

}  // namespace bootsim
