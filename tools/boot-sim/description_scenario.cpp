// Scenarios: the boots and the events before each.
#include "tools/boot-sim/description_reader.h"

#include <algorithm>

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

// The kinds, their members and how each is read come from the event table (scenario.cpp).
Event Reader::ReadEvent(const Node &n) {
  if (!n.Has("event")) n.Fail("an object with \"event\"");
  std::vector<const char *> names;
  for (const EventType &t : EventTypes()) names.push_back(t.name);
  const std::string name = n.Child("event").OneOf(names);
  const EventType &type = *std::find_if(EventTypes().begin(), EventTypes().end(),
                                        [&](const EventType &t) { return name == t.name; });
  std::vector<const char *> keys = {"event"};
  keys.insert(keys.end(), type.members.begin(), type.members.end());
  n.Object(keys);
  Event e = type.read(n, *this);
  e.kind = type.kind;
  return e;
}

}  // namespace bootsim::reading
