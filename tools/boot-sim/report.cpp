#include "tools/boot-sim/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "platform/companions.h"
#include "support/device_path.h"
#include "support/pool.h"
#include "support/services.h"
#include "testbed/firmware.h"
#include "tools/boot-sim/guids.h"

namespace bootsim {
namespace {

using nlohmann::json;

std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string Hex(const std::vector<uint8_t> &b, size_t limit = 128) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < b.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    out += buf;
  }
  if (b.size() > limit) out += "...";
  return out;
}

const char *EndText(const testbed::BootEnd &end) {
  switch (end.kind) {
    case testbed::BootEndKind::None: return "reached the end of the driver phase";
    case testbed::BootEndKind::Reset: return "reset";
    case testbed::BootEndKind::PowerCut: return "power cut";
    case testbed::BootEndKind::Hang: return "hung (step limit)";
    case testbed::BootEndKind::Crash: return "crashed";
  }
  return "?";
}

bool IsGlobal(const testbed::Variable &v) { return std::memcmp(&v.guid, &gEfiGlobalVariableGuid, 16) == 0; }
bool IsPlatform(const testbed::Variable &v) { return std::memcmp(&v.guid, &gPlatformVariableGuid, 16) == 0; }

const testbed::Variable *FindVar(const std::vector<testbed::Variable> &store, const std::u16string &name, bool global) {
  for (const auto &v : store)
    if (v.name == name && (global ? IsGlobal(v) : IsPlatform(v))) return &v;
  return nullptr;
}

std::vector<uint16_t> U16s(const std::vector<uint8_t> &d) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i + 1 < d.size(); i += 2) out.push_back(uint16_t(d[i] | (d[i + 1] << 8)));
  return out;
}

std::string Number(uint16_t n) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", n);
  return b;
}

struct LoadOption {
  bool valid = false;
  uint32_t attributes = 0;
  std::string description;
  std::string path;
  std::vector<uint8_t> optional;
};

// The load option layout; a malformed one is shown as such, never read past its end.
LoadOption DecodeOption(const std::vector<uint8_t> &d) {
  LoadOption o;
  if (d.size() < 6) return o;
  o.attributes = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24);
  size_t path_len = d[4] | (d[5] << 8);
  size_t at = 6;
  std::u16string desc;
  for (;; at += 2) {
    if (at + 1 >= d.size()) return o;
    char16_t c = char16_t(d[at] | (d[at + 1] << 8));
    if (!c) break;
    desc += c;
  }
  at += 2;
  if (at + path_len > d.size()) return o;
  o.valid = true;
  o.description = Narrow(desc);
  o.path = PathText(std::vector<uint8_t>(d.begin() + at, d.begin() + at + path_len));
  o.optional.assign(d.begin() + at + path_len, d.end());
  return o;
}

// Optional data is shown by its first 32 bytes, with its size when there are more.
std::string OptionalText(const std::vector<uint8_t> &o) {
  if (o.empty()) return "";
  return "  data " + Hex(o, 32) + (o.size() > 32 ? " (" + std::to_string(o.size()) + " bytes)" : "");
}

struct Listing {
  std::optional<uint16_t> boot_next;
  std::optional<std::vector<uint16_t>> order;
  std::vector<std::pair<uint16_t, LoadOption>> options;
};

Listing MakeListing(const std::vector<testbed::Variable> &store) {
  Listing l;
  if (auto *v = FindVar(store, u"BootNext", true); v && v->data.size() == 2) l.boot_next = U16s(v->data)[0];
  if (auto *v = FindVar(store, u"BootOrder", true)) l.order = U16s(v->data);
  std::map<uint16_t, LoadOption> opts;
  for (const auto &v : store) {
    if (!IsGlobal(v) || v.name.size() != 8 || v.name.compare(0, 4, u"Boot") != 0) continue;
    std::string hex = Narrow(v.name.substr(4));
    char *end = nullptr;
    unsigned long n = std::strtoul(hex.c_str(), &end, 16);
    if (*end || !std::isupper(static_cast<unsigned char>(hex[0])) && !std::isdigit(static_cast<unsigned char>(hex[0]))) continue;
    opts[uint16_t(n)] = DecodeOption(v.data);
  }
  l.options.assign(opts.begin(), opts.end());
  return l;
}

struct Record {
  const char *name;
  bool present = false, valid = false;
  size_t size = 0;
  unsigned count = 0, list_flag = 0, user_ordered = 0;
  std::vector<uint16_t> items;
  std::vector<unsigned> positions, enabled;
};

Record DecodeRecord(const std::vector<testbed::Variable> &store, const char16_t *name, const char *label) {
  Record r{label};
  const testbed::Variable *v = FindVar(store, name, false);
  if (!v) return r;
  r.present = true;
  r.size = v->data.size();
  std::vector<uint8_t> d = v->data;
  if (d.size() != 104) return r;
  r.valid = true;
  r.count = d[0] | (d[1] << 8);
  unsigned shown = r.count > 25 ? 25 : r.count;
  for (unsigned i = 0; i < shown; ++i) {
    r.positions.push_back(d[2 + i]);
    r.items.push_back(uint16_t(d[27 + 2 * i] | (d[28 + 2 * i] << 8)));
    r.enabled.push_back(d[79 + i]);
  }
  r.list_flag = d[77];
  r.user_ordered = d[78];
  return r;
}

std::string RecordText(const Record &r) {
  std::string out = std::string("  ") + r.name + ": ";
  if (!r.present) return out + "(none)\n";
  if (!r.valid) return out + "(" + std::to_string(r.size) + " bytes, not a 104-byte record)\n";
  out += "Count " + std::to_string(r.count) + (r.count > 25 ? " (above 25: unusable)" : "") + ", UserOrdered " +
         std::to_string(r.user_ordered) + ", ListFlag " + std::to_string(r.list_flag) + "\n";
  for (size_t i = 0; i < r.items.size(); ++i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "    %2zu  Boot%04X  position %u  %s\n", i + 1, r.items[i], r.positions[i],
                  r.enabled[i] ? "enabled" : "disabled");
    out += buf;
  }
  return out;
}

// SMBIOS: the string number at an offset of the formatted area, as dmidecode names fields.
struct Field {
  uint8_t offset;
  const char *name;
};
const std::map<uint8_t, std::pair<const char *, std::vector<Field>>> kSmbiosTypes = {
    {0, {"BIOS Information", {{4, "Vendor"}, {5, "Version"}, {8, "Release Date"}}}},
    {1, {"System Information", {{4, "Manufacturer"}, {5, "Product Name"}, {6, "Version"}, {7, "Serial Number"}, {0x19, "SKU Number"}, {0x1A, "Family"}}}},
    {2, {"Base Board Information", {{4, "Manufacturer"}, {5, "Product Name"}, {6, "Version"}, {7, "Serial Number"}, {8, "Asset Tag"}, {0xA, "Location In Chassis"}}}},
    {3, {"Chassis Information", {{4, "Manufacturer"}, {6, "Version"}, {7, "Serial Number"}, {8, "Asset Tag"}}}},
    {11, {"OEM Strings", {}}},
    {13, {"BIOS Language Information", {{0x15, "Currently Installed Language"}}}},
};

std::vector<std::pair<std::string, std::string>> SmbiosFields(const SmbiosRecord &s) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto &b = s.bytes;
  if (b.size() < 4) return out;
  auto str = [&](uint8_t offset) -> std::string {
    if (offset >= b[1] || offset >= b.size()) return "(outside the structure)";
    unsigned n = b[offset];
    if (n == 0) return "Not Specified";
    return n <= s.strings.size() ? s.strings[n - 1] : "<BAD INDEX>";
  };
  auto it = kSmbiosTypes.find(b[0]);
  if (it == kSmbiosTypes.end()) return out;
  for (const Field &f : it->second.second) out.push_back({f.name, str(f.offset)});
  if (b[0] == 1 && b[1] >= 0x18) {
    char u[48];
    std::snprintf(u, sizeof u, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[11], b[10], b[9], b[8],
                  b[13], b[12], b[15], b[14], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23]);
    out.push_back({"UUID", u});
  }
  if (b[0] == 0 && b[1] >= 0x18) {
    out.push_back({"BIOS Revision", std::to_string(b[0x14]) + "." + std::to_string(b[0x15])});
  }
  if (b[0] == 11 && b[1] >= 5)
    for (unsigned i = 0; i < b[4]; ++i) out.push_back({"String " + std::to_string(i + 1), str(0) == "" ? "" : (i < s.strings.size() ? s.strings[i] : "<BAD INDEX>")});
  if (b[0] == 13 && b[1] >= 5)
    for (size_t i = 0; i < b[4] && i < s.strings.size(); ++i) out.push_back({"Installable Language", s.strings[i]});
  return out;
}

constexpr size_t kValueShown = 128;   // bytes of a value the text shows
constexpr size_t kRangeShown = 32;    // bytes of each side of a changed range
constexpr size_t kRangesShown = 8;

// The byte ranges [first, last] in which two values differ; a byte only one of them has differs.
std::vector<std::pair<size_t, size_t>> ChangedRanges(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0, n = std::max(a.size(), b.size()); i < n; ++i) {
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    if (!out.empty() && out.back().second + 1 == i) out.back().second = i;
    else out.push_back({i, i});
  }
  return out;
}

std::string RangeHex(const std::vector<uint8_t> &v, size_t first, size_t last) {
  if (first >= v.size()) return "(none)";
  return Hex(std::vector<uint8_t>(v.begin() + first, v.begin() + std::min(last + 1, v.size())), kRangeShown);
}

// For a value longer than its lines show, where it changed: the lines alone may look the same.
std::string ChangedRangesText(const VariableChange &c) {
  std::string out;
  if (c.before.size() != c.after.size())
    out += "    size " + std::to_string(c.before.size()) + " -> " + std::to_string(c.after.size()) + " bytes\n";
  const auto ranges = ChangedRanges(c.before, c.after);
  for (size_t i = 0; i < ranges.size() && i < kRangesShown; ++i) {
    const auto [first, last] = ranges[i];
    std::string where = first == last ? "byte " + std::to_string(first)
                                      : "bytes " + std::to_string(first) + "-" + std::to_string(last);
    out += "    " + where + ": before " + RangeHex(c.before, first, last) + ", after " + RangeHex(c.after, first, last) + "\n";
  }
  if (ranges.size() > kRangesShown) out += "    and " + std::to_string(ranges.size() - kRangesShown) + " more changed ranges\n";
  return out;
}

std::string ChangeLine(const VariableChange &c) {
  std::string name = Narrow(c.name) + " (" + GuidLabel(c.guid) + ")";
  if (!c.had_before) return "  created " + name + ": " + Hex(c.after, kValueShown) + "\n";
  if (!c.has_after) return "  deleted " + name + ": was " + Hex(c.before, kValueShown) + "\n";
  std::string out = "  changed " + name + ":\n    before " + Hex(c.before, kValueShown) + "\n    after  " +
                    Hex(c.after, kValueShown) + "\n";
  if (c.attributes_before != c.attributes_after) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    attributes 0x%X -> 0x%X\n", c.attributes_before, c.attributes_after);
    out += buf;
  }
  if (c.before.size() > kValueShown || c.after.size() > kValueShown) out += ChangedRangesText(c);
  return out;
}

const char *BbsTypeName(uint16_t type) {
  switch (type) {
    case BBS_FLOPPY: return "floppy";
    case BBS_HARDDISK: return "harddisk";
    case BBS_CDROM: return "cdrom";
    case BBS_PCMCIA: return "pcmcia";
    case BBS_USB: return "usb";
    case BBS_EMBED_NETWORK: return "network";
    case BBS_BEV_DEVICE: return "bev";
    case BBS_UNKNOWN: return "unknown";
  }
  return nullptr;
}

std::string BbsType(uint16_t type) {
  if (const char *name = BbsTypeName(type)) return name;
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", type);
  return b;
}

std::string BbsPriority(uint16_t p) {
  switch (p) {
    case BBS_UNPRIORITIZED_ENTRY: return "unprioritized";
    case BBS_LOWEST_PRIORITY: return "lowest";
    case BBS_DO_NOT_BOOT_FROM: return "do_not_boot";
    case BBS_IGNORE_ENTRY: return "ignore";
  }
  return std::to_string(p);
}

// An unused slot: priority "ignore" and nothing else.
bool EmptySlot(const BbsSlot &s) {
  BBS_TABLE empty;
  std::memset(&empty, 0, sizeof empty);
  empty.BootPriority = BBS_IGNORE_ENTRY;
  return std::memcmp(&s.entry, &empty, sizeof empty) == 0;
}

std::string FarText(uint16_t segment, uint16_t offset) {
  char b[16];
  std::snprintf(b, sizeof b, "%04X:%04X", segment, offset);
  return b;
}

// Printable ASCII as it is, other bytes as \xNN (quoted: quotes and backslashes too).
template <typename Bytes>
std::string EscapedText(const Bytes &bytes, bool quoted) {
  std::string out;
  for (char ch : bytes) {
    const uint8_t c = uint8_t(ch);
    if (c >= 0x20 && c < 0x7F && (!quoted || (c != '"' && c != '\\'))) {
      out += char(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

// Quoted with "..." after it when no NUL came in the bytes read.
std::string BbsStringText(const BbsStringSeen &s, bool quoted = true) {
  if (!s.in_memory) return "";
  if (!quoted) return EscapedText(s.bytes, false);
  return "\"" + EscapedText(s.bytes, true) + (s.terminated ? "\"" : "\"...");
}

std::string PciText(const BBS_TABLE &e) {
  char b[48];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", e.Bus, e.Device, e.Function);
  return b;
}

std::string LegacyBiosText(const LegacyBiosSeen &lb) {
  std::string out = "\n  legacy BIOS:\n";
  if (!lb.installed) return out + "  (not installed)\n";
  char buf[256];
  std::snprintf(buf, sizeof buf, "  BBS table: %zu %s, GetBbsInfo answers %s, called %zu %s\n", lb.table.size(),
                lb.table.size() == 1 ? "entry" : "entries", testbed::StatusName(lb.bbs_status).c_str(),
                lb.get_bbs_info_calls, lb.get_bbs_info_calls == 1 ? "time" : "times");
  out += buf;
  for (size_t i = 0; i < lb.table.size(); ++i) {
    const BbsSlot &s = lb.table[i];
    if (EmptySlot(s) && !s.changed) {
      size_t last = i;
      while (!s.device_unplugged && last + 1 < lb.table.size() && EmptySlot(lb.table[last + 1]) &&
             !lb.table[last + 1].changed && !lb.table[last + 1].device_unplugged)
        ++last;
      std::string which = s.device_unplugged ? " (" + s.device + " unplugged)" : "";
      if (last == i) std::snprintf(buf, sizeof buf, "  %5zu  empty%s\n", i, which.c_str());
      else std::snprintf(buf, sizeof buf, "  %5s  empty\n", (std::to_string(i) + "-" + std::to_string(last)).c_str());
      out += buf;
      i = last;
      continue;
    }
    const BBS_TABLE &e = s.entry;
    std::string device = s.device.empty() ? "" : " (" + s.device + ")";
    std::snprintf(buf, sizeof buf, "  %5zu  %-8s priority %-13s PCI %s%s  class %02X/%02X  flags 0x%04X  IBV1 0x%X  IBV2 0x%X%s\n", i,
                  BbsType(e.DeviceType).c_str(), BbsPriority(e.BootPriority).c_str(), PciText(e).c_str(), device.c_str(),
                  e.Class, e.SubClass, e.StatusFlags, e.IBV1, e.IBV2, s.changed ? "  (changed during the boot)" : "");
    out += buf;
    const std::pair<const char *, std::pair<const BbsStringSeen *, std::string>> strings[] = {
        {"manufacturer", {&s.manufacturer, FarText(e.MfgStringSegment, e.MfgStringOffset)}},
        {"description ", {&s.description, FarText(e.DescStringSegment, e.DescStringOffset)}}};
    for (const auto &[label, str] : strings) {
      const std::string text = str.first->in_memory ? BbsStringText(*str.first) : "(no string)";
      out += "         " + std::string(label) + " " + str.second + " " + text + "\n";
    }
  }
  if (lb.rom_checks.empty()) out += "  CheckPciRom calls: (none)\n";
  else out += "  CheckPciRom calls:\n";
  for (const RomCheck &c : lb.rom_checks) {
    std::string who = !c.handle ? "(not a handle)" : !c.device.empty() ? c.device : c.path.empty() ? "(a handle without a path)" : PathText(c.path);
    std::snprintf(buf, sizeof buf, "  %s: %s, flags 0x%llX\n", who.c_str(), testbed::StatusName(c.status).c_str(),
                  static_cast<unsigned long long>(c.flags_written));
    out += buf;
  }
  return out;
}

json BbsStringJson(const BbsStringSeen &s, uint16_t segment, uint16_t offset) {
  json j = {{"at", FarText(segment, offset)}, {"in_memory", s.in_memory}};
  if (s.in_memory) {
    j["text"] = BbsStringText(s, false);
    j["hex"] = Hex(s.bytes, kBbsStringShown);
    j["terminated"] = s.terminated;
  }
  return j;
}

json LegacyBiosJson(const LegacyBiosSeen &lb) {
  if (!lb.installed) return json();
  json table = json::array();
  for (size_t i = 0; i < lb.table.size(); ++i) {
    const BbsSlot &s = lb.table[i];
    const BBS_TABLE &e = s.entry;
    // The table is packed: its fields are read by value, never bound to a reference.
    auto v = [](auto field) { return field; };
    table.push_back({{"index", i}, {"empty", EmptySlot(s)}, {"type", BbsType(e.DeviceType)}, {"device_type", v(e.DeviceType)},
                     {"priority", v(e.BootPriority)}, {"status_flags", v(e.StatusFlags)}, {"bus", v(e.Bus)},
                     {"device", v(e.Device)}, {"function", v(e.Function)}, {"class", v(e.Class)},
                     {"subclass", v(e.SubClass)}, {"ibv1", v(e.IBV1)}, {"ibv2", v(e.IBV2)}, {"device_id", s.device.empty() ? json() : json(s.device)},
                     {"device_unplugged", s.device_unplugged}, {"changed", s.changed},
                     {"manufacturer", BbsStringJson(s.manufacturer, e.MfgStringSegment, e.MfgStringOffset)},
                     {"description", BbsStringJson(s.description, e.DescStringSegment, e.DescStringOffset)}});
  }
  json checks = json::array();
  for (const RomCheck &c : lb.rom_checks)
    checks.push_back({{"device_id", c.device.empty() ? json() : json(c.device)},
                      {"path", c.path.empty() ? json() : json(PathText(c.path))}, {"handle", c.handle},
                      {"asked", {{"rom_image", c.rom_image}, {"rom_size", c.rom_size}, {"flags", c.flags}}},
                      {"status", testbed::StatusName(c.status)}, {"flags", c.flags_written}});
  return {{"bbs_status", testbed::StatusName(lb.bbs_status)}, {"get_bbs_info_calls", lb.get_bbs_info_calls},
          {"table", table}, {"check_pci_rom", checks}};
}

}  // namespace

std::string PathText(const std::vector<uint8_t> &path) {
  testbed::Firmware fw;
  ServicesStore(nullptr, fw.SystemTable());
  std::vector<uint8_t> copy = path;
  std::string out = "<malformed path>";
  if (!copy.empty()) {
    CHAR16 *text = DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(copy.data()));
    if (text) {
      std::u16string t(text);
      out = Narrow(t);
      PoolFree(text);
    }
  }
  ServicesReset();
  return out;
}

std::string BootText(const BootRecord &r) {
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "== boot %u ==\n", r.report.boot_number);
  out += buf;
  for (const auto &e : r.events) out += "  before: " + e + "\n";
  for (const auto &img : r.report.images) {
    out += "  " + img.name + ": " + (img.loaded ? "loaded" : "not loaded");
    if (img.started) {
      if (img.returned) {
        std::snprintf(buf, sizeof buf, ", entry returned 0x%llX", static_cast<unsigned long long>(img.status));
        out += buf;
      } else {
        out += ", entry did not return (the boot ended inside)";
      }
    }
    if (!img.error.empty()) out += " (" + img.error + ")";
    out += "\n";
  }
  out += std::string("  end: ") + EndText(r.report.end);
  if (r.report.end.kind == testbed::BootEndKind::Crash) out += " in " + r.report.end.caller + ": " + testbed::DescribeCrash(r.report.end);
  out += "\n";
  std::snprintf(buf, sizeof buf, "  pool: %zu allocations, %zu left allocated (%zu bytes)\n", r.report.pool.total_allocations,
                r.report.pool.live_allocations, r.report.pool.live_bytes);
  out += buf;
  std::snprintf(buf, sizeof buf, "  variables: %zu reads, %zu writes (%zu unchanged), %zu deletes, %zu refused\n",
                r.report.variables.reads, r.report.variables.writes, r.report.variables.unchanged_writes,
                r.report.variables.deletes, r.report.variables.failed_writes);
  out += buf;

  out += "\n  devices:\n";
  for (const auto &d : r.devices) {
    std::string where = d.path.empty() ? (d.plugged ? "(not connected in this boot)" : "(unplugged)") : PathText(d.path);
    std::snprintf(buf, sizeof buf, "  %-12s %s\n", d.id.c_str(), where.c_str());
    out += buf;
  }

  out += "\n  boot manager view:\n";
  Listing l = MakeListing(r.store);
  out += "  BootNext: " + (l.boot_next ? Number(*l.boot_next) : std::string("(none)")) + "\n";
  out += "  BootOrder: ";
  if (!l.order) out += "(none)";
  else
    for (size_t i = 0; i < l.order->size(); ++i) out += (i ? "," : "") + Number((*l.order)[i]);
  out += "\n";
  for (const auto &[n, o] : l.options) {
    if (!o.valid) {
      out += "  Boot" + Number(n) + "  <malformed load option>\n";
      continue;
    }
    out += "  Boot" + Number(n) + ((o.attributes & 1) ? "* " : "  ") + o.description + "\t" + o.path + OptionalText(o.optional) + "\n";
  }

  out += "\n  maker's records:\n";
  out += RecordText(DecodeRecord(r.store, u"QX_UefiBootOrder", "QX_UefiBootOrder"));
  out += RecordText(DecodeRecord(r.store, u"QX_LegacyBootOrder", "QX_LegacyBootOrder"));

  out += "\n  variables written or deleted:\n";
  if (r.changes.empty()) out += "  (none)\n";
  for (const auto &c : r.changes) out += ChangeLine(c);
  if (!r.traffic.empty()) out += "  SetVariable calls, by variable:\n";
  for (const auto &t : r.traffic) {
    std::snprintf(buf, sizeof buf, "    %s (%s): %zu writes (%zu unchanged), %zu deletes, %zu refused\n",
                  Narrow(t.name).c_str(), GuidLabel(t.guid).c_str(), t.writes, t.unchanged, t.deletes, t.refused);
    out += buf;
  }

  out += "\n  published:\n";
  if (r.protocols.empty()) out += "  (none)\n";
  for (const auto &p : r.protocols) out += "  " + p.protocol + " " + p.what + " by " + p.caller + "\n";

  out += "\n  texts handed to the string registry:\n";
  if (r.texts.empty()) out += "  (none)\n";
  for (const auto &t : r.texts) out += "  id " + std::to_string(t.id) + ": " + (t.null_text ? "(null)" : "\"" + Narrow(t.text) + "\"") + "\n";

  out += "\n  companions:\n";
  out += std::string("  boot device database: ") + (r.database_started ? "started" : "not started") + "\n";
  for (const auto &[id, status] : r.questions) {
    std::snprintf(buf, sizeof buf, "  setup question %u: handler registered%s\n", id, status == EFI_SUCCESS ? "" : " (refused)");
    out += buf;
  }

  out += LegacyBiosText(r.legacy_bios);

  out += "\n  SMBIOS records:\n";
  if (r.smbios.empty()) out += "  (none)\n";
  for (const auto &s : r.smbios) {
    auto it = kSmbiosTypes.find(s.bytes.empty() ? 0xFF : s.bytes[0]);
    std::snprintf(buf, sizeof buf, "  Handle 0x%04X, DMI type %u, %u bytes: %s\n", s.handle, s.bytes.empty() ? 0 : s.bytes[0],
                  s.bytes.size() > 1 ? s.bytes[1] : 0, it == kSmbiosTypes.end() ? "" : it->second.first);
    out += buf;
    for (const auto &[k, v] : SmbiosFields(s)) out += "    " + k + ": " + v + "\n";
    for (const auto &p : s.problems) out += "    problem: " + p + "\n";
  }
  if (!r.faults.empty()) {
    out += "\n  FAULTS:\n";
    for (const auto &f : r.faults) out += "  " + f + "\n";
  }
  out += "\n";
  return out;
}

json BootJson(const BootRecord &r) {
  json j;
  j["boot"] = r.report.boot_number;
  j["events"] = r.events;
  json devices = json::array();
  for (const auto &d : r.devices)
    devices.push_back({{"id", d.id}, {"plugged", d.plugged}, {"path", d.path.empty() ? json() : json(PathText(d.path))}});
  j["devices"] = devices;
  json images = json::array();
  for (const auto &img : r.report.images)
    images.push_back({{"name", img.name}, {"loaded", img.loaded}, {"started", img.started}, {"returned", img.returned},
                      {"status", img.status}, {"error", img.error}});
  j["images"] = images;
  j["end"] = EndText(r.report.end);
  if (r.report.end.kind == testbed::BootEndKind::Crash) {
    const testbed::BootEnd &e = r.report.end;
    j["crash"] = {{"caller", e.caller}, {"signal", e.signal}, {"fault_address", e.fault_address},
                  {"instruction", e.instruction}, {"where", e.where}, {"text", testbed::DescribeCrash(e)}};
  }
  j["pool"] = {{"allocations", r.report.pool.total_allocations}, {"left_allocated", r.report.pool.live_allocations},
               {"left_bytes", r.report.pool.live_bytes}};
  j["variable_counters"] = {{"reads", r.report.variables.reads}, {"writes", r.report.variables.writes},
                            {"unchanged_writes", r.report.variables.unchanged_writes},
                            {"deletes", r.report.variables.deletes}, {"refused", r.report.variables.failed_writes}};
  Listing l = MakeListing(r.store);
  j["boot_next"] = l.boot_next ? json(*l.boot_next) : json();
  j["boot_order"] = l.order ? json(*l.order) : json();
  json opts = json::array();
  for (const auto &[n, o] : l.options)
    opts.push_back({{"number", n}, {"valid", o.valid}, {"active", (o.attributes & 1) != 0}, {"attributes", o.attributes},
                    {"description", o.description}, {"path", o.path}, {"optional_data", Hex(o.optional, 1 << 20)}});
  j["boot_options"] = opts;
  for (auto [name, label] : {std::pair{u"QX_UefiBootOrder", "QX_UefiBootOrder"}, {u"QX_LegacyBootOrder", "QX_LegacyBootOrder"}}) {
    Record rec = DecodeRecord(r.store, name, label);
    j["records"][label] = !rec.present ? json()
                          : !rec.valid ? json({{"size", rec.size}, {"valid", false}})
                                       : json({{"valid", true}, {"count", rec.count}, {"items", rec.items},
                                               {"positions", rec.positions}, {"enabled", rec.enabled},
                                               {"list_flag", rec.list_flag}, {"user_ordered", rec.user_ordered}});
  }
  json changes = json::array();
  for (const auto &c : r.changes)
    changes.push_back({{"name", Narrow(c.name)}, {"guid", GuidLabel(c.guid)},
                       {"before", c.had_before ? json(Hex(c.before, 1 << 20)) : json()},
                       {"after", c.has_after ? json(Hex(c.after, 1 << 20)) : json()}});
  j["changes"] = changes;
  json traffic = json::array();
  for (const auto &t : r.traffic)
    traffic.push_back({{"name", Narrow(t.name)}, {"guid", GuidLabel(t.guid)}, {"writes", t.writes},
                       {"unchanged_writes", t.unchanged}, {"deletes", t.deletes}, {"refused", t.refused}});
  j["variable_traffic"] = traffic;
  json prot = json::array();
  for (const auto &p : r.protocols) prot.push_back({{"protocol", p.protocol}, {"change", p.what}, {"by", p.caller}});
  j["published"] = prot;
  json texts = json::array();
  for (const auto &t : r.texts) texts.push_back({{"id", t.id}, {"text", t.null_text ? json() : json(Narrow(t.text))}});
  j["texts"] = texts;
  json questions = json::array();
  for (const auto &[id, status] : r.questions) questions.push_back({{"question", id}, {"accepted", status == EFI_SUCCESS}});
  j["companions"] = {{"boot_device_database_started", r.database_started}, {"question_handlers", questions}};
  json sm = json::array();
  for (const auto &s : r.smbios) {
    // The strings come from variables the operating system can write: JSON text needs UTF-8.
    json fields = json::object(), strings = json::array();
    for (const auto &[k, v] : SmbiosFields(s)) fields[k] = EscapedText(v, false);
    for (const auto &t : s.strings) strings.push_back(EscapedText(t, false));
    sm.push_back({{"handle", s.handle}, {"type", s.bytes.empty() ? 0 : s.bytes[0]}, {"strings", strings},
                  {"fields", fields}, {"problems", s.problems}});
  }
  j["legacy_bios"] = LegacyBiosJson(r.legacy_bios);
  j["smbios"] = sm;
  j["faults"] = r.faults;
  return j;
}

}  // namespace bootsim
