// Scenarios: the boots and the events before each.
#include "tools/boot-sim/description_reader.h"

#include <cstdio>

#include "platform/companions.h"

namespace bootsim::reading {

using namespace testbed::devices;

Scenario Reader::ReadScenario(const Node &n) {
  n.Object({"boots"});
  Scenario sc;
  if (!n.Has("boots")) n.Fail("an object with \"boots\"");
  for (const Node &b : n.Child("boots").Items()) {
    b.Object({"events"});
    BootStep step;
    if (b.Has("events"))
      for (const Node &e : b.Child("events").Items()) step.events.push_back(ReadEvent(e));
    sc.boots.push_back(std::move(step));
  }
  return sc;
}

Event Reader::ReadEvent(const Node &n) {
  if (!n.Has("event")) n.Fail("an object with \"event\"");
  std::string kind = n.Child("event").OneOf({"plug", "unplug", "set_variable", "delete_variable", "boot_next",
                                              "boot_option", "garbage", "pending_reorder", "power_cut",
                                              "fail_write", "store_full"});
  Event e;
  if (kind == "plug" || kind == "unplug") {
    n.Object({"event", "device"});
    if (!n.Has("device")) n.Fail("\"device\": the id of a device");
    e.kind = kind == "plug" ? EventKind::Plug : EventKind::Unplug;
    e.device = DeviceRef(n.Child("device"));
    e.what = kind + " " + n.Child("device").String();
  } else if (kind == "set_variable") {
    n.Object({"event", "name", "guid", "attributes", "hex", "ascii", "ucs2", "u16"});
    json copy = n.J();
    copy.erase("event");
    Node inner(file(), copy, n.Path());
    testbed::Variable v = Variable(inner);
    e.kind = EventKind::SetVariable;
    e.name = v.name, e.guid = v.guid, e.attributes = v.attributes, e.data = v.data;
    e.what = "the OS writes " + Narrow(v.name) + " (" + std::to_string(v.data.size()) + " bytes)";
  } else if (kind == "delete_variable") {
    n.Object({"event", "name", "guid"});
    if (!n.Has("name")) n.Fail("an object with \"name\"");
    e.kind = EventKind::DeleteVariable;
    e.name = n.Child("name").Text();
    e.guid = n.Has("guid") ? ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
    e.what = "the OS deletes " + Narrow(e.name);
  } else if (kind == "boot_next") {
    n.Object({"event", "number"});
    if (!n.Has("number")) n.Fail("\"number\": the Boot#### number");
    uint16_t v = static_cast<uint16_t>(n.Child("number").Unsigned(0xFFFF));
    e.kind = EventKind::BootNext;
    e.name = u"BootNext", e.guid = gEfiGlobalVariableGuid, e.data = {uint8_t(v), uint8_t(v >> 8)};
    char buf[48];
    std::snprintf(buf, sizeof buf, "the OS writes BootNext = %04X", v);
    e.what = buf;
  } else if (kind == "boot_option") {
    e = BootOptionEvent(n, true);
  } else if (kind == "garbage") {
    n.Object({"event", "name", "guid", "size", "seed"});
    if (!n.Has("name") || !n.Has("size")) n.Fail("an object with \"name\" and \"size\"");
    e.kind = EventKind::Garbage;
    e.name = n.Child("name").Text();
    e.guid = n.Has("guid") ? ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
    size_t size = n.Child("size").Unsigned(32768);
    uint32_t seed = 1;
    n.Opt("seed", seed, 0xFFFFFFFF);
    // A fixed generator, so a scenario's report is the same at every run.
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      e.data.push_back(uint8_t(seed >> 16));
    }
    e.what = "the OS writes " + std::to_string(size) + " bytes of garbage into " + Narrow(e.name);
  } else if (kind == "pending_reorder") {
    n.Object({"event", "record", "items", "positions", "quick_path"});
    if (!n.Has("positions")) n.Fail("\"positions\": the 1-based places of the new order");
    e.kind = EventKind::PendingReorder;
    e.legacy = n.Has("record") && n.Child("record").OneOf({"uefi", "legacy"}) == "legacy";
    for (const Node &p : n.Child("positions").Items()) e.positions.push_back(static_cast<uint8_t>(p.Unsigned(0xFF)));
    if (e.positions.size() > 25) n.Child("positions").Fail("at most 25 positions");
    if (n.Has("items")) {
      for (const Node &p : n.Child("items").Items()) e.items.push_back(static_cast<uint16_t>(p.Unsigned(0xFFFF)));
      if (e.items.size() != e.positions.size()) n.Child("items").Fail("as many items as positions");
    }
    n.OptBool("quick_path", e.quick_path);
    e.what = std::string("setup saved a reorder of ") + (e.legacy ? "QX_LegacyBootOrder" : "QX_UefiBootOrder") +
             (e.quick_path ? " with the quick-path bit" : "");
  } else if (kind == "power_cut" || kind == "fail_write") {
    n.Object({"event", "write"});
    if (!n.Has("write")) n.Fail("\"write\": which write of the boot (1 is the first)");
    e.kind = kind == "power_cut" ? EventKind::PowerCut : EventKind::FailWrite;
    e.count = n.Child("write").Unsigned(1000000);
    if (e.count == 0) n.Child("write").Fail("a write number from 1");
    e.what = (kind == "power_cut" ? "power cut at write " : "write fails: ") + std::to_string(e.count);
  } else {
    n.Object({"event"});
    e.kind = EventKind::StoreFull;
    e.what = "the variable store is full";
  }
  return e;
}

}  // namespace bootsim::reading
