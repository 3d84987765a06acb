#include "tools/boot-sim/report_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/companions.h"
#include "support/device_path.h"
#include "support/pool.h"
#include "support/services.h"

namespace bootsim {
namespace {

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

// Whether the option's path names a device of the machine in this boot: its nodes up to the
// first media node (a partition, a file; a firmware volume counts as a device) must be a
// handle's whole path, as the drivers find devices. Only paths that start at the hardware (a
// hardware, ACPI or firmware volume node) are judged; short-form paths are expanded by the
// firmware at boot.
std::optional<bool> DeviceOnMachine(const std::vector<uint8_t> &path, const std::vector<std::vector<uint8_t>> &handles) {
  auto device_part = [](const std::vector<uint8_t> &p) -> std::optional<size_t> {
    size_t at = 0;
    while (at + 4 <= p.size()) {
      const size_t length = p[at + 2] | (p[at + 3] << 8);
      if (length < 4 || at + length > p.size()) return std::nullopt;
      if (p[at] == 0x7F || (p[at] == 0x04 && p[at + 1] != 0x07)) return at;
      at += length;
    }
    return std::nullopt;
  };
  if (path.size() < 4) return std::nullopt;
  if (!(path[0] == 0x01 || path[0] == 0x02 || (path[0] == 0x04 && path[1] == 0x07))) return std::nullopt;
  const std::optional<size_t> mine = device_part(path);
  if (!mine || *mine == 0) return std::nullopt;
  for (const auto &h : handles) {
    // A handle's path ends at its end node; media nodes on it (a partition's handle) make it
    // longer than a device part and never equal to one.
    size_t end = 0;
    while (end + 4 <= h.size() && h[end] != 0x7F) end += size_t(h[end + 2] | (h[end + 3] << 8));
    if (end == *mine && std::memcmp(h.data(), path.data(), end) == 0) return true;
  }
  return false;
}

// The load option layout; a malformed one is shown as such, never read past its end.
LoadOptionView DecodeOption(uint16_t number, const std::vector<uint8_t> &d,
                            const std::vector<std::vector<uint8_t>> &handle_paths) {
  LoadOptionView o;
  o.number = number;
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
  o.description = PrintableText(desc);
  const std::vector<uint8_t> path(d.begin() + at, d.begin() + at + path_len);
  o.path = PathText(path);
  o.device_on_machine = DeviceOnMachine(path, handle_paths);
  o.optional.assign(d.begin() + at + path_len, d.end());
  return o;
}

BootManagerView MakeBootManagerView(const std::vector<testbed::Variable> &store,
                                    const std::vector<std::vector<uint8_t>> &handle_paths) {
  BootManagerView l;
  if (auto *v = FindVar(store, u"BootNext", true); v && v->data.size() == 2) l.boot_next = U16s(v->data)[0];
  if (auto *v = FindVar(store, u"BootOrder", true)) l.boot_order = U16s(v->data);
  std::map<uint16_t, std::vector<uint8_t>> opts;
  for (const auto &v : store) {
    if (!IsGlobal(v) || v.name.size() != 8 || v.name.compare(0, 4, u"Boot") != 0) continue;
    std::string hex = PrintableText(v.name.substr(4));
    char *end = nullptr;
    unsigned long n = std::strtoul(hex.c_str(), &end, 16);
    if (*end || !std::isupper(static_cast<unsigned char>(hex[0])) && !std::isdigit(static_cast<unsigned char>(hex[0]))) continue;
    opts[uint16_t(n)] = v.data;
  }
  for (const auto &[n, data] : opts) l.options.push_back(DecodeOption(n, data, handle_paths));
  return l;
}

RecordView DecodeRecord(const std::vector<testbed::Variable> &store, const char16_t *name, const char *label) {
  RecordView r;
  r.name = label;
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

// An unused slot: priority "ignore" and nothing else.
bool EmptySlot(const BbsSlot &s) {
  BBS_TABLE empty;
  std::memset(&empty, 0, sizeof empty);
  empty.BootPriority = BBS_IGNORE_ENTRY;
  return std::memcmp(&s.entry, &empty, sizeof empty) == 0;
}

BbsEntryView Unpacked(const BBS_TABLE &e) {
  // Each field copied by value: the table is packed, a reference to a field may be misaligned.
  BbsEntryView v;
  v.boot_priority = e.BootPriority, v.device_type = e.DeviceType, v.status_flags = e.StatusFlags;
  v.bus = e.Bus, v.device = e.Device, v.function = e.Function;
  v.class_code = e.Class, v.sub_class = e.SubClass;
  v.mfg_segment = e.MfgStringSegment, v.mfg_offset = e.MfgStringOffset;
  v.desc_segment = e.DescStringSegment, v.desc_offset = e.DescStringOffset;
  v.ibv1 = e.IBV1, v.ibv2 = e.IBV2;
  return v;
}

LegacyBiosView MakeLegacyBiosView(const LegacyBiosSeen &lb) {
  LegacyBiosView v;
  v.installed = lb.installed;
  v.bbs_status = lb.bbs_status;
  v.get_bbs_info_calls = lb.get_bbs_info_calls;
  for (const BbsSlot &s : lb.table)
    v.table.push_back({Unpacked(s.entry), EmptySlot(s), s.changed, s.device, s.device_unplugged, s.manufacturer,
                       s.description});
  for (const RomCheck &c : lb.rom_checks)
    v.rom_checks.push_back({c, c.path.empty() ? std::nullopt : std::optional<std::string>(PathText(c.path))});
  return v;
}

SmbiosView MakeSmbiosView(const SmbiosRecord &s) {
  SmbiosView v;
  v.handle = s.handle;
  v.type = s.bytes.empty() ? 0 : s.bytes[0];
  v.length = s.bytes.size() > 1 ? s.bytes[1] : 0;
  auto it = kSmbiosTypes.find(s.bytes.empty() ? 0xFF : s.bytes[0]);
  v.type_name = it == kSmbiosTypes.end() ? "" : it->second.first;
  v.fields = SmbiosFields(s);
  v.strings = s.strings;
  v.problems = s.problems;
  v.platform = s.platform;
  return v;
}

}  // namespace

std::string PrintableText(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string PathText(const std::vector<uint8_t> &path) {
  testbed::Firmware fw;
  ServicesStore(nullptr, fw.SystemTable());
  std::vector<uint8_t> copy = path;
  std::string out = "<malformed path>";
  if (!copy.empty()) {
    CHAR16 *text = DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(copy.data()));
    if (text) {
      std::u16string t(text);
      out = PrintableText(t);
      PoolFree(text);
    }
  }
  ServicesReset();
  return out;
}

BootModel MakeBootModel(const BootRecord &r) {
  BootModel m;
  m.boot = r.report.boot_number;
  m.events = r.events;
  m.images = r.report.images;
  m.end = r.report.end;
  m.end_text = EndText(r.report.end);
  m.pool = r.report.pool;
  m.variable_counters = r.report.variables;
  for (const DeviceSeen &d : r.devices)
    m.devices.push_back({d.id, d.plugged, d.path.empty() ? std::nullopt : std::optional<std::string>(PathText(d.path))});
  m.boot_manager = MakeBootManagerView(r.store, r.handle_paths);
  m.records = {DecodeRecord(r.store, u"QX_UefiBootOrder", "QX_UefiBootOrder"),
               DecodeRecord(r.store, u"QX_LegacyBootOrder", "QX_LegacyBootOrder")};
  m.changes = r.changes;
  m.traffic = r.traffic;
  m.published = r.protocols;
  m.texts = r.texts;
  m.companions = {r.database_started, r.questions};
  m.handover = MakeHandoverView(r);
  m.setup = r.setup;
  m.legacy_bios = MakeLegacyBiosView(r.legacy_bios);
  for (const SmbiosRecord &s : r.smbios) m.smbios.push_back(MakeSmbiosView(s));
  m.faults = r.faults;
  return m;
}

}  // namespace bootsim
