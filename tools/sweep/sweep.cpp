/*
 * Builds boot scenarios from a machine's JSON, runs them in the simulator with or without an
 * injected fault, and reports how two finished runs differ. Scenarios picks a movable device and a
 * loader file out of the JSON and turns them into boot steps. RunCase plays such a scenario on a
 * fresh simulator, whose variable store carries over from boot to boot. Check then parses the
 * stores of a faulted run and a baseline run of the same scenario and boot, and compares their
 * Boot#### options by device path rather than by number. The byte-level helpers at the top serve
 * both the building and the checking side.
 */
#include "tools/sweep/sweep.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/companions.h"
#include "platform/system_table.h"
#include "tools/boot-sim/description.h"

namespace sweep {
namespace {

using json = nlohmann::json;

// A file that cannot be opened gives an empty string, which json::parse in Scenarios then rejects
// with an exception.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LoaderDisk {
  std::string id;
  size_t partition = 0;  // 1-based
  std::string file;
};

// What the scenarios need from the machine's JSON: a disk with a loader file, a device to
// plug and unplug (a USB device, else a removable disk, else any disk).
struct MachineParts {
  // Filled in the order Walk meets them; Scenarios takes only the first, so the order decides
  // which disk carries the loader.
  std::vector<LoaderDisk> loaders;
  std::string usb, removable, disk;
};

// Depth-first search that records an object before its children. The key is passed unchanged
// through arrays, so an item of a "usb" array still knows where it came from. The JSON library
// iterates object members sorted by key, so the "first" device follows key order, not the order in
// the file, except inside arrays.
void Walk(const json &j, const std::string &key, MachineParts &parts) {
  if (j.is_array()) {
    for (const json &item : j) Walk(item, key, parts);
    return;
  }
  if (!j.is_object()) return;
  if (j.contains("id") && j["id"].is_string()) {
    const std::string id = j["id"];
    if (key == "usb" && parts.usb.empty()) parts.usb = id;
    if (j.contains("media") && j["media"].is_object()) {
      const json &media = j["media"];
      if (parts.disk.empty()) parts.disk = id;
      if (parts.removable.empty() && media.value("removable", false)) parts.removable = id;
      if (media.contains("partitions") && media["partitions"].is_array()) {
        size_t index = 0;
        for (const json &p : media["partitions"]) {
          // Counted before the skips below, so partitions without files still take a number: if
          // only the second partition has a loader, it is recorded as 2.
          ++index;
          if (!p.contains("volume") || !p["volume"].contains("files")) continue;
          for (const json &f : p["volume"]["files"]) {
            const std::string name = f.is_string() ? f.get<std::string>() : f.value("name", std::string());
            // Only a file named by an absolute backslash path can serve as a loader; the break
            // below takes the first one of each partition.
            if (name.empty() || name[0] != '\\') continue;
            parts.loaders.push_back({id, index, name});
            break;
          }
        }
      }
    }
  }
  for (auto it = j.begin(); it != j.end(); ++it) Walk(it.value(), it.key(), parts);
}

// The device value comes from this description while RunCase loads the machine again, so loading
// the same file must give the same ids each time.
bootsim::Event DeviceEvent(bootsim::EventKind kind, const bootsim::MachineDescription &m, const std::string &id) {
  bootsim::Event e;
  e.kind = kind;
  e.device = m.ids.at(id);
  e.what = (kind == bootsim::EventKind::Plug ? "plug " : "unplug ") + id;
  return e;
}

// A scenario file's events, read against the machine (the one reader of load options).
std::vector<bootsim::Event> ReadEvents(const bootsim::MachineDescription &m, const json &events) {
  // The process id in the name keeps sweeps running in parallel processes from overwriting each
  // other's file.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("sweep-" + std::to_string(getpid()) + "-events.json");
  {
    // The inner block closes the stream, which flushes it, before LoadScenario opens the file.
    std::ofstream out(file);
    out << json{{"boots", json::array({json{{"events", events}}})}}.dump();
  }
  bootsim::Scenario s = bootsim::LoadScenario(file.string(), m);
  std::filesystem::remove(file);
  return s.boots.at(0).events;
}

// The path of a Boot#### value cut down to its Hard Drive node and what follows: the short
// form the operating system writes.
void ShortenToHardDrive(std::vector<uint8_t> &option) {
  // A load option starts with 4 bytes of attributes and a 2-byte path length, so the description
  // begins at byte 6. It is UTF-16, and only a unit with both bytes zero ends it; "OS Loader" has
  // 9 characters, which puts the terminator at 24 and the path at 26.
  size_t at = 6;
  while (at + 1 < option.size() && (option[at] | option[at + 1]) != 0) at += 2;
  const size_t path = at + 2, length = option[4] | option[5] << 8;
  for (size_t node = path; node + 4 <= path + length;) {
    const size_t size = option[node + 2] | option[node + 3] << 8;
    // Each node's size includes its own 4-byte header, so a smaller value is malformed; a size of
    // 0 would keep the loop on the same node for ever.
    if (size < 4) return;
    // Type 4, subtype 1 is the Hard Drive media node. A path without one leaves the option
    // unchanged.
    if (option[node] == 0x04 && option[node + 1] == 0x01) {
      // Drops the nodes in front and moves the rest down, including any optional data behind the
      // path. The length field lies before the erased range, so it can be patched afterwards: with
      // the path at 26, the node at 56 and a length of 100, bytes 26 to 55 go and the length
      // becomes 70.
      option.erase(option.begin() + path, option.begin() + node);
      const size_t shorter = length - (node - path);
      option[4] = uint8_t(shorter), option[5] = uint8_t(shorter >> 8);
      return;
    }
    node += size;
  }
}

// Low byte first, as BootOrder is stored: {0x00A0, 0x0001} becomes A0 00 01 00. BootOrderOf is the
// inverse.
std::vector<uint8_t> U16Bytes(const std::vector<uint16_t> &numbers) {
  std::vector<uint8_t> out;
  for (uint16_t n : numbers) out.push_back(uint8_t(n)), out.push_back(uint8_t(n >> 8));
  return out;
}

bool IsGlobal(const EFI_GUID &g) { return std::memcmp(&g, &gEfiGlobalVariableGuid, sizeof g) == 0; }
bool IsPlatform(const EFI_GUID &g) { return std::memcmp(&g, &gPlatformVariableGuid, sizeof g) == 0; }

// Matches name and GUID together, since the same name may exist under another GUID; global false
// means the platform GUID. The result points into the store and is valid only while that store is
// unchanged.
const testbed::Variable *Find(const std::vector<testbed::Variable> &store, const std::u16string &name, bool global) {
  for (const auto &v : store)
    if (v.name == name && (global ? IsGlobal(v.guid) : IsPlatform(v.guid))) return &v;
  return nullptr;
}

std::vector<uint16_t> BootOrderOf(const std::vector<testbed::Variable> &store) {
  std::vector<uint16_t> out;
  // A missing BootOrder gives an empty list, and an odd byte at the end is dropped.
  if (const testbed::Variable *v = Find(store, u"BootOrder", true))
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) out.push_back(uint16_t(v->data[i] | v->data[i + 1] << 8));
  return out;
}

// Accepts exactly "Boot" and four upper-case hex digits: "Boot00A0" gives 160, while "BootOrder"
// (nine characters) and "Boot00a0" give -1.
int OptionNumber(const std::u16string &name) {
  if (name.size() != 8 || name.compare(0, 4, u"Boot") != 0) return -1;
  int n = 0;
  for (size_t i = 4; i < 8; ++i) {
    const char16_t c = name[i];
    if (c >= u'0' && c <= u'9') n = n * 16 + (c - u'0');
    else if (c >= u'A' && c <= u'F') n = n * 16 + (c - u'A' + 10);
    else return -1;
  }
  return n;
}

struct Option {
  std::vector<uint8_t> path;
  std::string description;
};

// The Boot#### options of a store that parse, by number.
std::map<int, Option> OptionsOf(const std::vector<testbed::Variable> &store) {
  std::map<int, Option> out;
  for (const auto &v : store) {
    const int number = OptionNumber(v.name);
    // Eight bytes is the least an option can have: the 6-byte header and the terminator of an
    // empty description.
    if (number < 0 || !IsGlobal(v.guid) || v.data.size() < 8) continue;
    size_t at = 6;
    Option o;
    while (at + 1 < v.data.size() && (v.data[at] | v.data[at + 1]) != 0) {
      const char16_t c = char16_t(v.data[at] | v.data[at + 1] << 8);
      // Descriptions are used for messages and for comparison, so characters outside ASCII all
      // become '?' and differences among them go unseen.
      o.description += c < 0x80 ? char(c) : '?';
      at += 2;
    }
    const size_t length = v.data[4] | v.data[5] << 8;
    // Rejects a path that runs past the value. It also catches a description without terminator,
    // because then at + 2 is already beyond the end.
    if (at + 2 + length > v.data.size()) continue;
    o.path.assign(v.data.begin() + at + 2, v.data.begin() + at + 2 + length);
    out[number] = o;
  }
  return out;
}

std::string Hex(const std::vector<uint8_t> &b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) std::snprintf(buf, sizeof buf, "%02X", x), s += buf;
  return s;
}

// The map is ordered, so when several options share the path the lowest number is named. The hex
// fallback covers a path that no option in the map has.
std::string Describe(const std::map<int, Option> &options, const std::vector<uint8_t> &path) {
  for (const auto &[n, o] : options)
    if (o.path == path) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "Boot%04X", n);
      return std::string(buf) + " \"" + o.description + "\"";
    }
  return "the option of path " + Hex(path);
}

// A count above 1 means several option numbers lead to the same path, which Check reads as
// duplicate options for one device.
std::map<std::vector<uint8_t>, size_t> PathCounts(const std::map<int, Option> &options) {
  std::map<std::vector<uint8_t>, size_t> out;
  for (const auto &[n, o] : options) ++out[o.path];
  return out;
}

// The invariants of a store of its own: every BootOrder number has its option, no number twice,
// the UEFI record's items are listed numbers with options.
void CheckStore(const std::vector<testbed::Variable> &store, const std::string &when, std::vector<std::string> &out) {
  const std::map<int, Option> options = OptionsOf(store);
  std::set<uint16_t> seen;
  const std::vector<uint16_t> order = BootOrderOf(store);
  for (uint16_t n : order) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X", n);
    // Asks only whether the variable exists; an option that OptionsOf could not parse still counts
    // as present here.
    if (!Find(store, u"Boot" + std::u16string(buf, buf + 4), true))
      out.push_back(when + ": BootOrder lists " + buf + " without its option");
    if (!seen.insert(n).second) out.push_back(when + ": BootOrder lists " + buf + " twice");
  }
  // A missing record, one of another size or one with a count above 25 is passed over without a
  // message; only a record that can be read is held to the rules.
  if (const testbed::Variable *r = Find(store, u"QX_UefiBootOrder", false); r && r->data.size() == 104) {
    const size_t count = r->data[0] | r->data[1] << 8;
    if (count <= 25) {
      std::set<uint16_t> items;
      for (size_t i = 0; i < count; ++i) {
        // The count is in bytes 0 and 1 and the items start at byte 27, two bytes each. With the
        // largest count of 25 the last item takes bytes 75 and 76, well inside the 104.
        const uint16_t item = uint16_t(r->data[27 + 2 * i] | r->data[28 + 2 * i] << 8);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04X", item);
        if (!seen.count(item)) out.push_back(when + ": the UEFI record holds " + buf + ", which BootOrder does not list");
        if (!items.insert(item).second) out.push_back(when + ": the UEFI record holds " + buf + " twice");
      }
    }
  }
}

}  // namespace

const char *FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::PowerCut: return "power_cut";
    case FaultKind::FailWrite: return "fail_write";
    case FaultKind::StoreFull: return "store_full";
    case FaultKind::FailAlloc: return "fail_alloc";
  }
  return "?";
}

std::vector<ScenarioSpec> Scenarios(const std::string &machine_path) {
  bootsim::MachineDescription m = bootsim::LoadMachine(machine_path);
  MachineParts parts;
  Walk(json::parse(ReadText(machine_path)), "", parts);
  // An empty result means the machine has no candidate at all, and the plug and unplug scenarios
  // are then left out.
  const std::string movable = !parts.usb.empty() ? parts.usb : !parts.removable.empty() ? parts.removable : parts.disk;

  std::vector<ScenarioSpec> out;
  out.push_back({"first_boot", {bootsim::BootStep{}}});
  if (!movable.empty()) {
    // The device is taken away in the first boot so that the second one meets it as new.
    out.push_back({"plug", {bootsim::BootStep{{DeviceEvent(bootsim::EventKind::Unplug, m, movable)}},
                            bootsim::BootStep{{DeviceEvent(bootsim::EventKind::Plug, m, movable)}}}});
    out.push_back({"unplug", {bootsim::BootStep{}, bootsim::BootStep{{DeviceEvent(bootsim::EventKind::Unplug, m, movable)}}}});
  }
  if (!parts.loaders.empty()) {
    // The operating system writes its loader's option and lists it first, over the order of
    // the first boot.
    std::vector<uint16_t> order;
    {
      // This trial boot uses a description of its own, so m, which the events below are read
      // against, stays apart from the simulation.
      bootsim::MachineDescription first = bootsim::LoadMachine(machine_path);
      bootsim::Simulator sim(first, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
      order = BootOrderOf(sim.Boot({}).store);
    }
    const uint16_t number = 0x00A0;
    // If the first boot left {0000, 0001}, the list the OS writes is {00A0, 0000, 0001}.
    order.insert(order.begin(), number);
    const LoaderDisk &l = parts.loaders.front();
    const struct {
      const char *name;
      bool short_form;
      std::string file;
    } loaders[] = {{"os_loader_full_path", false, l.file},
                   {"os_loader_short_form", true, l.file},
                   {"os_loader_short_form_missing_file", true, "\\EFI\\missing\\loader.efi"}};
    for (const auto &loader : loaders) {
      json option = {{"event", "boot_option"}, {"number", number},          {"description", "OS Loader"},
                     {"device", l.id},         {"partition", l.partition}, {"file", loader.file}};
      std::vector<bootsim::Event> events = ReadEvents(m, json::array({option}));
      // ReadEvents was given a single event, so index 0 is the option. It has to be shortened
      // before the events are copied into the scenario.
      if (loader.short_form) ShortenToHardDrive(events[0].data);
      bootsim::Event list;
      list.kind = bootsim::EventKind::SetVariable;
      list.what = "the OS lists its loader first";
      list.name = u"BootOrder", list.guid = gEfiGlobalVariableGuid, list.data = U16Bytes(order);
      // Appended after the option's event, so that BootOrder names 00A0 only once the option has
      // been set.
      events.push_back(list);
      out.push_back({loader.name, {bootsim::BootStep{}, bootsim::BootStep{events}}});
    }
  }
  // The size matches the 104 bytes CheckStore demands before it looks into a record.
  json garbage = {{"event", "garbage"}, {"name", "QX_UefiBootOrder"}, {"guid", "platform"}, {"size", 104}, {"seed", 7}};
  out.push_back({"garbage_record", {bootsim::BootStep{}, bootsim::BootStep{ReadEvents(m, json::array({garbage}))}}});
  return out;
}

// Leaves out failed writes, unlike the count Check makes for the last boot.
size_t WritesOf(const bootsim::BootRecord &r) { return r.report.variables.writes + r.report.variables.deletes; }

// A running total, not the allocations still live, so it gives the range of n for a FailAlloc
// sweep.
size_t AllocationsOf(const bootsim::BootRecord &r) { return r.report.pool.total_allocations; }

// Loads the machine anew for each case, so no run starts from what another left behind. If boot
// lies past the scenario's end, the run comes out shorter than boot + 3 records and Check refuses
// it.
Run RunCase(const std::string &machine_path, const ScenarioSpec &scenario, size_t boot, Fault fault) {
  bootsim::MachineDescription m = bootsim::LoadMachine(machine_path);
  bootsim::Simulator sim(m, BOOT_ORDER_DXE_IMAGE, SMBIOS_OEM_DXE_IMAGE);
  Run run;
  for (size_t b = 0; b <= boot && b < scenario.boots.size(); ++b) {
    // A copy, because the fault event is added to it and the caller's scenario must stay reusable
    // for other cases.
    bootsim::BootStep step = scenario.boots[b];
    if (b == boot && fault.kind != FaultKind::None) {
      bootsim::Event e;
      e.count = fault.n;
      e.what = FaultName(fault.kind);
      e.kind = fault.kind == FaultKind::PowerCut    ? bootsim::EventKind::PowerCut
               : fault.kind == FaultKind::FailWrite ? bootsim::EventKind::FailWrite
               : fault.kind == FaultKind::StoreFull ? bootsim::EventKind::StoreFull
                                                    : bootsim::EventKind::FailAlloc;
      step.events.push_back(e);
    }
    run.records.push_back(sim.Boot(step));
  }
  // The first plain boot gives the firmware the chance to recover; the second shows whether the
  // store has settled.
  for (int plain = 0; plain < 2; ++plain) run.records.push_back(sim.Boot({}));
  return run;
}

std::vector<std::string> Check(const Run &faulted, const Run &baseline, size_t boot, Fault fault) {
  std::vector<std::string> out;
  const size_t n = faulted.records.size();
  // Two scenario boots with the fault in the second (boot = 1) make 4 records. The indexing below
  // relies on this length in both runs.
  if (n != boot + 3 || baseline.records.size() != boot + 3) return {"the runs have not every boot"};
  for (size_t b = 0; b < n; ++b) {
    const bootsim::BootRecord &r = faulted.records[b];
    const std::string when = "boot " + std::to_string(b + 1);
    for (const std::string &f : r.faults) out.push_back(when + ": " + f);
    if (r.report.misuse != 0) out.push_back(when + ": " + std::to_string(r.report.misuse) + " misuses of boot services");
    // A boot ended by a power cut never reaches the code that would free its memory, so its live
    // allocations are not compared.
    const bool cut = b == boot && fault.kind == FaultKind::PowerCut;
    if (!cut && r.report.pool.live_allocations > baseline.records[b].report.pool.live_allocations)
      out.push_back(when + ": " + std::to_string(r.report.pool.live_allocations) + " allocations left live, " +
                    std::to_string(baseline.records[b].report.pool.live_allocations) + " without the fault");
  }
  // Both runs are alike up to the faulted boot, so the baseline can supply the store from just
  // before it. With the fault in the first boot there is none, and a missing option is then
  // reported as "never made", not "lost".
  const std::vector<testbed::Variable> &before =
      boot == 0 ? std::vector<testbed::Variable>{} : baseline.records[boot - 1].store;
  const std::vector<testbed::Variable> &expected = baseline.records.back().store;
  const std::vector<testbed::Variable> &got = faulted.records.back().store;
  CheckStore(got, "at the end", out);

  const std::map<int, Option> had = OptionsOf(before), want = OptionsOf(expected), have = OptionsOf(got);
  // Comparing by path lets an option come back under another number without being reported.
  const auto want_paths = PathCounts(want), have_paths = PathCounts(have);
  // Nothing the run without the fault keeps is lost, an option that existed before the fault
  // among it.
  for (const auto &[path, count] : want_paths) {
    if (have_paths.count(path)) continue;
    bool existed = false;
    for (const auto &[num, o] : had) existed = existed || o.path == path;
    out.push_back(std::string(existed ? "lost " : "never made ") + Describe(want, path));
  }
  // One option per device: no path more often than without the fault, no option the run
  // without the fault does not have.
  for (const auto &[path, count] : have_paths) {
    const auto it = want_paths.find(path);
    if (it == want_paths.end()) {
      // Left unlisted it is harmless (a later boot may take it up again); listed, it is a
      // second option for its device or one that should have gone.
      const std::vector<uint16_t> order = BootOrderOf(got);
      // The break leaves one message per path, even if several listed options share it.
      for (const auto &[num, o] : have)
        if (o.path == path && std::find(order.begin(), order.end(), uint16_t(num)) != order.end()) {
          out.push_back("BootOrder lists an option the run without the fault does not have: " + Describe(have, path));
          break;
        }
    } else if (count > it->second) {
      out.push_back(std::to_string(count) + " options for the device of " + Describe(have, path));
    }
  }
  // A fault never renames an option: the faulted boot leaves every option it does not delete
  // with the description it has without the fault.
  {
    // These are the stores right after the faulted boot, not the final ones, so a rename that a
    // later boot undoes is still found. Options are matched by number and path; a number reused
    // for another device is no rename.
    const std::map<int, Option> after = OptionsOf(faulted.records[boot].store), usual = OptionsOf(baseline.records[boot].store);
    for (const auto &[num, o] : after) {
      const auto it = usual.find(num);
      if (it != usual.end() && it->second.path == o.path && it->second.description != o.description)
        out.push_back("the faulted boot renamed " + Describe(after, o.path) + " (without the fault \"" +
                      it->second.description + "\")");
    }
  }
  // The second normal boot writes nothing (or no more than without the fault: a machine whose
  // every device is unplugged writes BootOrder back and deletes it again at every boot).
  auto calls = [](const bootsim::BootRecord &r) {
    return r.report.variables.writes + r.report.variables.deletes + r.report.variables.failed_writes;
  };
  // Identity is tested by address: a baseline checked against itself must make no calls at all.
  // Passing a copy instead would compare equal counts and never report any.
  const size_t made = calls(faulted.records.back()), usual = &faulted == &baseline ? 0 : calls(baseline.records.back());
  if (made > usual) out.push_back("the second normal boot made " + std::to_string(made) + " SetVariable calls");
  return out;
}

// The boot is 0-based in the code and printed from 1, as in the messages of Check.
std::string CaseName(const std::string &machine_path, const ScenarioSpec &scenario, size_t boot, Fault fault) {
  std::string s = std::filesystem::path(machine_path).filename().string() + " " + scenario.name + " boot " +
                  std::to_string(boot + 1) + " " + FaultName(fault.kind);
  // A full store has no n to print, and neither has a run without a fault.
  if (fault.kind == FaultKind::PowerCut || fault.kind == FaultKind::FailWrite || fault.kind == FaultKind::FailAlloc)
    s += " " + std::to_string(fault.n);
  return s;
}

}  // namespace sweep
