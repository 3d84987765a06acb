/*
 * Renders what a boot's setup session showed, once as indented report text and once as JSON. Each
 * recorded screen passes its UEFI and legacy regions to a text or a JSON helper, and both helpers
 * tell the same three states apart: nothing shown, one plain text, or a list of entries.
 */
#include "tools/boot-sim/report_setup.h"

#include "tools/boot-sim/report_model.h"

namespace bootsim {
namespace {

using nlohmann::json;

std::string RegionText(const char *label, const SetupRegionSeen &r) {
  std::string out = std::string("      ") + label + ":";
  if (!r.shown) return out + " (nothing shown)\n";
  if (!r.list) return out + " \"" + PrintableText(r.text) + "\"\n";
  out += "\n";
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const SetupEntrySeen &e = r.entries[i];
    // Counted from 1, as scenario events count places in the list.
    out +=
        "        " + std::to_string(i + 1) + ". [" + (e.disabled ? "off" : "on ") + "] " + PrintableText(e.text) + "\n";
  }
  return out;
}

// A region that was not shown becomes null, so the screen's object still has its key.
json RegionJson(const SetupRegionSeen &r) {
  if (!r.shown) return json();
  if (!r.list) return {{"text", PrintableText(r.text)}};
  json entries = json::array();
  for (const SetupEntrySeen &e : r.entries)
    entries.push_back({{"text", PrintableText(e.text)}, {"value", e.value}, {"disabled", e.disabled}});
  return {{"entries", entries}};
}

}  // namespace

std::string SetupText(const SetupSessionSeen &session) {
  if (!session.happened) return {};
  std::string out = "  setup session:\n";
  for (const SetupScreenSeen &s : session.screens) {
    out += "    after " + s.after + ":\n";
    out += RegionText("UEFI boot order", s.uefi);
    out += RegionText("legacy boot order", s.legacy);
  }
  return out;
}

json SetupJson(const SetupSessionSeen &session) {
  json screens = json::array();
  for (const SetupScreenSeen &s : session.screens)
    screens.push_back({{"after", s.after}, {"uefi", RegionJson(s.uefi)}, {"legacy", RegionJson(s.legacy)}});
  return screens;
}

}  // namespace bootsim
