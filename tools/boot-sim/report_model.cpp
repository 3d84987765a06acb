/*
 * Builds the BootModel that the report printers work from, out of the raw BootRecord of a
 * simulated boot. MakeBootModel runs the steps: variables in the store become the boot manager
 * view and the two boot order records, SMBIOS and legacy BIOS data become named fields, and write
 * calls are grouped by variable. Summary comes last because it reads the model already filled in.
 * The byte decoders check sizes and report bad data through flags, empty optionals or marker
 * texts. Device paths go through PathText, which sets up and resets the shared services around its
 * work.
 */
#include "tools/boot-sim/report_model.h"

#include <algorithm>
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
  // Reached only for a kind that no case above names.
  return "?";
}

bool IsGlobal(const testbed::Variable &v) { return std::memcmp(&v.guid, &gEfiGlobalVariableGuid, 16) == 0; }
bool IsPlatform(const testbed::Variable &v) { return std::memcmp(&v.guid, &gPlatformVariableGuid, 16) == 0; }

// The result points into store, so it is good only while the store is unchanged. The global flag
// picks which of the two GUIDs must match along with the name.
const testbed::Variable *FindVar(const std::vector<testbed::Variable> &store, const std::u16string &name, bool global) {
  for (const auto &v : store)
    if (v.name == name && (global ? IsGlobal(v) : IsPlatform(v))) return &v;
  return nullptr;
}

// Little-endian pairs; an odd last byte is dropped, so 01 00 02 00 05 gives 1 and 2.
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
  // Gives the byte offset where the device part ends: at the end node or at the first media node
  // that isn't a firmware volume. A 12-byte ACPI node, a 6-byte PCI node and then a partition node
  // give 18. A path that runs out without either gives none.
  auto device_part = [](const std::vector<uint8_t> &p) -> std::optional<size_t> {
    size_t at = 0;
    while (at + 4 <= p.size()) {
      const size_t length = p[at + 2] | (p[at + 3] << 8);
      // A node's length includes its 4-byte header. A smaller value would stall or misalign the
      // walk, and a larger one than the bytes left would lead past the end.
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
    // Both length and bytes must agree, so a handle for a parent device, being shorter, is no
    // match.
    if (end == *mine && std::memcmp(h.data(), path.data(), end) == 0) return true;
  }
  return false;
}

// The load option layout; a malformed one is shown as such, never read past its end.
LoadOptionView DecodeOption(uint16_t number, const std::vector<uint8_t> &d,
                            const std::vector<std::vector<uint8_t>> &handle_paths);

// The owner tag first, the trailer ("ISXQ" last, the flags before it) at the end.
void DecodeOptional(LoadOptionView &o) {
  static const uint8_t kOwnerTag[16] = {0x4E, 0xAC, 0x08, 0x81, 0x11, 0x9F, 0x59, 0x4D,
                                        0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2};
  // Works on a copy, so o.optional keeps all the bytes while o.other gets what is left without tag
  // and trailer.
  std::vector<uint8_t> rest = o.optional;
  // The trailer is cut before the tag is looked for. With 28 bytes made of a 16-byte tag, 4 other
  // bytes, 4 flag bytes and "ISXQ", at is 20, the flags are read from 20 to 23, and 4 bytes end up
  // in o.other.
  if (rest.size() >= 8 && std::memcmp(rest.data() + rest.size() - 4, "ISXQ", 4) == 0) {
    const size_t at = rest.size() - 8;
    o.trailer = true;
    o.flags = rest[at] | (rest[at + 1] << 8) | (rest[at + 2] << 16) | (uint32_t(rest[at + 3]) << 24);
    rest.resize(at);
  }
  if (rest.size() >= 16 && std::memcmp(rest.data(), kOwnerTag, 16) == 0) {
    o.owner_tag = true;
    rest.erase(rest.begin(), rest.begin() + 16);
  }
  o.other = rest;
}

// Layout: 4 bytes of attributes, 2 of path length, the NUL-ended UTF-16 description, the path,
// then optional data to the end. An early return leaves valid unset, though number and, from 6
// bytes on, attributes are already filled in.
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
    // The data ended before the description's NUL, so the start of the path is unknown.
    if (at + 1 >= d.size()) return o;
    char16_t c = char16_t(d[at] | (d[at + 1] << 8));
    if (!c) break;
    desc += c;
  }
  at += 2;
  // With the description "A" the path starts at 10 (6 + 2 + 2); a path length of 4 then needs at
  // least 14 bytes, and anything after those is optional data.
  if (at + path_len > d.size()) return o;
  o.valid = true;
  o.description = PrintableText(desc);
  const std::vector<uint8_t> path(d.begin() + at, d.begin() + at + path_len);
  // A path length of 0 still counts as a valid option, and PathText shows it as "<malformed
  // path>".
  o.path = PathText(path);
  o.device_on_machine = DeviceOnMachine(path, handle_paths);
  o.optional.assign(d.begin() + at + path_len, d.end());
  DecodeOptional(o);
  return o;
}

BootManagerView MakeBootManagerView(const std::vector<testbed::Variable> &store,
                                    const std::vector<std::vector<uint8_t>> &handle_paths) {
  BootManagerView l;
  // BootNext and Timeout count only when they are exactly two bytes long; BootOrder may have any
  // length.
  if (auto *v = FindVar(store, u"BootNext", true); v && v->data.size() == 2) l.boot_next = U16s(v->data)[0];
  if (auto *v = FindVar(store, u"BootOrder", true)) l.boot_order = U16s(v->data);
  // The map sorts the options by number, whatever their order in the store.
  std::map<uint16_t, std::vector<uint8_t>> opts;
  for (const auto &v : store) {
    if (!IsGlobal(v) || v.name.size() != 8 || v.name.compare(0, 4, u"Boot") != 0) continue;
    std::string hex = PrintableText(v.name.substr(4));
    char *end = nullptr;
    unsigned long n = std::strtoul(hex.c_str(), &end, 16);
    // The whole suffix must parse as hex, which rules out "BootNext", also eight characters long:
    // strtoul stops at the N. The test of the first character turns away a leading blank or sign,
    // which strtoul would accept. Characters outside printable ASCII have become '?' and stop the
    // parse too.
    if (*end || !std::isupper(static_cast<unsigned char>(hex[0])) && !std::isdigit(static_cast<unsigned char>(hex[0]))) continue;
    opts[uint16_t(n)] = v.data;
  }
  for (const auto &[n, data] : opts) l.options.push_back(DecodeOption(n, data, handle_paths));
  if (auto *v = FindVar(store, u"Timeout", true); v && v->data.size() == 2) l.timeout = U16s(v->data)[0];
  // BootNext wins over BootOrder and is taken as it is, even when no option has that number.
  l.boot_current = l.boot_next;
  if (!l.boot_current && l.boot_order)
    for (uint16_t n : *l.boot_order) {
      auto it = std::find_if(l.options.begin(), l.options.end(), [&](const LoadOptionView &o) { return o.number == n; });
      // Bit 0 of the attributes marks an option as active. With the order 0003, 0001, where
      // Boot0003 has attributes 0 and Boot0001 has 1, boot_current becomes 1.
      if (it != l.options.end() && it->valid && (it->attributes & 1)) {
        l.boot_current = n;
        break;
      }
    }
  return l;
}

// Three outcomes: not present, present with a size other than 104 (valid stays unset), or decoded.
// The 104 bytes are a 16-bit count, 25 position bytes from 2, 25 16-bit items from 27, two flag
// bytes at 77 and 78, and 25 enabled bytes from 79.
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
  // The count comes from the stored data and may exceed the 25 places, so the loop is capped while
  // r.count keeps the stored value. A count of 40 is reported as 40 with 25 entries shown.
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
// SmbiosFields stops at a type that isn't listed here, so a new case in AddDecodedFields has no
// effect without an entry in this table. Type 11 has no fixed string fields; its strings are added
// separately.
const std::map<uint8_t, std::pair<const char *, std::vector<Field>>> kSmbiosTypes = {
    {0, {"BIOS Information", {{4, "Vendor"}, {5, "Version"}, {8, "Release Date"}}}},
    {1, {"System Information", {{4, "Manufacturer"}, {5, "Product Name"}, {6, "Version"}, {7, "Serial Number"}, {0x19, "SKU Number"}, {0x1A, "Family"}}}},
    {2, {"Base Board Information", {{4, "Manufacturer"}, {5, "Product Name"}, {6, "Version"}, {7, "Serial Number"}, {8, "Asset Tag"}, {0xA, "Location In Chassis"}}}},
    {3, {"Chassis Information", {{4, "Manufacturer"}, {6, "Version"}, {7, "Serial Number"}, {8, "Asset Tag"}}}},
    {11, {"OEM Strings", {}}},
    {13, {"BIOS Language Information", {{0x15, "Currently Installed Language"}}}},
};

// Null both for a value past the table's end and for a gap inside it, which lets index 0 be left
// as nullptr where the values start at 1.
const char *Named(const std::vector<const char *> &names, unsigned v) {
  return v < names.size() && names[v] ? names[v] : nullptr;
}
std::string NamedOr(const std::vector<const char *> &names, unsigned v) {
  if (const char *n = Named(names, v)) return n;
  return "<OUT OF SPEC>";
}

// The fields that are not strings, with the texts dmidecode gives their values; a list (of
// bits set) is a field with an empty value and one item per following pair with an empty name.
void AddDecodedFields(const std::vector<uint8_t> &b, std::vector<std::pair<std::string, std::string>> &out) {
  const unsigned len = b[1];
  // A field must lie within the structure's own length byte and within the bytes at hand. Shorter
  // structures therefore simply yield fewer fields.
  auto has = [&](unsigned offset, unsigned size) { return offset + size <= len && offset + size <= b.size(); };
  auto list = [&](const char *name, uint64_t bits, const std::vector<const char *> &names, unsigned first) {
    // The heading goes in first, so when no bit is named out.back() is still the heading and takes
    // "None" as its value.
    out.push_back({name, ""});
    bool any = false;
    for (unsigned i = first; i < names.size(); ++i)
      if ((bits >> i) & 1 && names[i]) out.push_back({"", names[i]}), any = true;
    if (!any) out.back().second = "None";
  };
  static const std::vector<const char *> kStates = {nullptr, "Other", "Unknown", "Safe", "Warning", "Critical", "Non-recoverable"};
  char buf[64];
  switch (b[0]) {
    case 0: {
      if (has(6, 2)) {
        const unsigned segment = b[6] | (b[7] << 8);
        if (segment) {
          // The segment times 16 is the address, hence the extra 0 in the format. Segment 0xE000
          // gives address 0xE0000 and a runtime size of 0x2000 * 16 = 131072 bytes, shown as 128
          // kB.
          std::snprintf(buf, sizeof buf, "0x%04X0", segment);
          out.push_back({"Address", buf});
          const unsigned runtime = (0x10000 - segment) * 16;
          out.push_back({"Runtime Size", runtime % 1024 ? std::to_string(runtime) + " bytes" : std::to_string(runtime / 1024) + " kB"});
        }
      }
      if (has(9, 1)) {
        // Units of 64 kB, counted from zero: 0x7F gives 8192 kB. The value 0xFF sends the reader
        // to the wider field at 0x18.
        if (b[9] != 0xFF) out.push_back({"ROM Size", std::to_string((b[9] + 1) * 64) + " kB"});
        else if (has(0x18, 2)) {
          const unsigned v = b[0x18] | (b[0x19] << 8);
          // The low 14 bits are the size and the top two select the unit: 0x0010 is 16 MB, 0x4010
          // is 16 GB.
          out.push_back({"ROM Size", std::to_string(v & 0x3FFF) + ((v >> 14) == 1 ? " GB" : " MB")});
        }
      }
      if (has(0x0A, 8)) {
        uint64_t c = 0;
        // Goes from the highest byte down, so that the byte at 0x0A ends up lowest.
        for (int i = 7; i >= 0; --i) c = c << 8 | b[0x0A + i];
        static const std::vector<const char *> kBits = {
            nullptr, nullptr, nullptr, "BIOS characteristics not supported", "ISA is supported", "MCA is supported",
            "EISA is supported", "PCI is supported", "PC Card (PCMCIA) is supported", "PNP is supported",
            "APM is supported", "BIOS is upgradeable", "BIOS shadowing is allowed", "VLB is supported",
            "ESCD support is available", "Boot from CD is supported", "Selectable boot is supported",
            "BIOS ROM is socketed", "Boot from PC Card (PCMCIA) is supported", "EDD is supported",
            "Japanese floppy for NEC 9800 1.2 MB is supported (int 13h)",
            "Japanese floppy for Toshiba 1.2 MB is supported (int 13h)",
            "5.25\"/360 kB floppy services are supported (int 13h)", "5.25\"/1.2 MB floppy services are supported (int 13h)",
            "3.5\"/720 kB floppy services are supported (int 13h)", "3.5\"/2.88 MB floppy services are supported (int 13h)",
            "Print screen service is supported (int 5h)", "8042 keyboard services are supported (int 9h)",
            "Serial services are supported (int 14h)", "Printer services are supported (int 17h)",
            "CGA/mono video services are supported (int 10h)", "NEC PC-98"};
        static const std::vector<const char *> kExt = {
            "ACPI is supported", "USB legacy is supported", "AGP is supported", "I2O boot is supported",
            "LS-120 boot is supported", "ATAPI Zip drive boot is supported", "IEEE 1394 boot is supported",
            "Smart battery is supported", "BIOS boot specification is supported",
            "Function key-initiated network boot is supported", "Targeted content distribution is supported",
            "UEFI is supported", "System is a virtual machine"};
        // Bits 0 to 2 are skipped, and bits above 31 have no name in the table and aren't listed.
        list("Characteristics", c, kBits, 3);
        if (has(0x12, 2)) {
          const uint64_t ext = b[0x12] | (b[0x13] << 8);
          // These items have empty names and so continue the Characteristics list; a named field
          // pushed in between would take them over.
          for (unsigned i = 0; i < kExt.size(); ++i)
            if ((ext >> i) & 1) out.push_back({"", kExt[i]});
          if (out.back().second == "None" && ext) out.back().second = "";
        }
      }
      if (has(0x14, 2)) out.push_back({"BIOS Revision", std::to_string(b[0x14]) + "." + std::to_string(b[0x15])});
      // Both bytes at 0xFF mean there is no such revision, and the line is left out.
      if (has(0x16, 2) && (b[0x16] != 0xFF || b[0x17] != 0xFF))
        out.push_back({"Firmware Revision", std::to_string(b[0x16]) + "." + std::to_string(b[0x17])});
      break;
    }
    case 1:
      if (has(0x18, 1))
        out.push_back({"Wake-up Type", NamedOr({"Reserved", "Other", "Unknown", "APM Timer", "Modem Ring", "LAN Remote",
                                                "Power Switch", "PCI PME#", "AC Power Restored"}, b[0x18])});
      break;
    case 2:
      if (has(9, 1))
        list("Features", b[9], {"Board is a hosting board", "Board requires at least one daughter board",
                                "Board is removable", "Board is replaceable", "Board is hot swappable"}, 0);
      if (has(0x0B, 2)) {
        std::snprintf(buf, sizeof buf, "0x%04X", b[0x0B] | (b[0x0C] << 8));
        out.push_back({"Chassis Handle", buf});
      }
      if (has(0x0D, 1))
        out.push_back({"Type", NamedOr({nullptr, "Unknown", "Other", "Server Blade", "Connectivity Switch",
                                        "System Management Module", "Processor Module", "I/O Module", "Memory Module",
                                        "Daughter Board", "Motherboard", "Processor+Memory Module",
                                        "Processor+I/O Module", "Interconnect Board"}, b[0x0D])});
      break;
    case 3:
      if (has(5, 1)) {
        // One byte holds two facts: the low seven bits are the type, the top bit the lock. 0x83
        // gives "Desktop" and "Present".
        out.push_back({"Type", NamedOr({nullptr, "Other", "Unknown", "Desktop", "Low Profile Desktop", "Pizza Box",
                                        "Mini Tower", "Tower", "Portable", "Laptop", "Notebook", "Hand Held",
                                        "Docking Station", "All In One", "Sub Notebook", "Space-saving", "Lunch Box",
                                        "Main Server Chassis", "Expansion Chassis", "Sub Chassis",
                                        "Bus Expansion Chassis", "Peripheral Chassis", "RAID Chassis",
                                        "Rack Mount Chassis", "Sealed-case PC", "Multi-system", "CompactPCI",
                                        "AdvancedTCA", "Blade", "Blade Enclosing", "Tablet", "Convertible",
                                        "Detachable", "IoT Gateway", "Embedded PC", "Mini PC", "Stick PC"},
                                       b[5] & 0x7F)});
        out.push_back({"Lock", (b[5] & 0x80) ? "Present" : "Not Present"});
      }
      if (has(9, 1)) out.push_back({"Boot-up State", NamedOr(kStates, b[9])});
      if (has(0x0A, 1)) out.push_back({"Power Supply State", NamedOr(kStates, b[0x0A])});
      if (has(0x0B, 1)) out.push_back({"Thermal State", NamedOr(kStates, b[0x0B])});
      if (has(0x0C, 1))
        out.push_back({"Security Status", NamedOr({nullptr, "Other", "Unknown", "None", "External Interface Locked Out",
                                                   "External Interface Enabled"}, b[0x0C])});
      if (has(0x0D, 4)) {
        std::snprintf(buf, sizeof buf, "0x%08X", unsigned(b[0x0D] | (b[0x0E] << 8) | (b[0x0F] << 16) | (uint32_t(b[0x10]) << 24)));
        out.push_back({"OEM Information", buf});
      }
      if (has(0x11, 1)) out.push_back({"Height", b[0x11] ? std::to_string(b[0x11]) + " U" : "Unspecified"});
      if (has(0x12, 1)) out.push_back({"Number Of Power Cords", b[0x12] ? std::to_string(b[0x12]) : "Unspecified"});
      break;
    case 13:
      if (has(4, 1)) out.push_back({"Installable Languages", std::to_string(b[4])});
      if (has(5, 1)) out.push_back({"Language Description Format", (b[5] & 1) ? "Abbreviated" : "Long"});
      break;
  }
}

// Output order is string fields, then the UUID, then the decoded values, then the string lists. A
// record of fewer than 4 bytes lacks a full header and gives no fields, which also covers the
// reads of b[0] and b[1] below.
std::vector<std::pair<std::string, std::string>> SmbiosFields(const SmbiosRecord &s) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto &b = s.bytes;
  if (b.size() < 4) return out;
  auto str = [&](uint8_t offset) -> std::string {
    if (offset >= b[1] || offset >= b.size()) return "(outside the structure)";
    // The byte is a string number counted from 1, with 0 for no string. With two strings, 2 gives
    // strings[1] and 3 gives "<BAD INDEX>".
    unsigned n = b[offset];
    if (n == 0) return "Not Specified";
    return n <= s.strings.size() ? s.strings[n - 1] : "<BAD INDEX>";
  };
  auto it = kSmbiosTypes.find(b[0]);
  if (it == kSmbiosTypes.end()) return out;
  for (const Field &f : it->second.second) out.push_back({f.name, str(f.offset)});
  if (b[0] == 1 && b[1] >= 0x18) {
    char u[48];
    // The first three groups are stored low byte first and are turned round here; the rest stay in
    // order. Bytes 33 22 11 00 at offset 8 print as 00112233.
    std::snprintf(u, sizeof u, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[11], b[10], b[9], b[8],
                  b[13], b[12], b[15], b[14], b[16], b[17], b[18], b[19], b[20], b[21], b[22], b[23]);
    out.push_back({"UUID", u});
  }
  AddDecodedFields(b, out);
  if (b[0] == 11 && b[1] >= 5)
    for (unsigned i = 0; i < b[4]; ++i) out.push_back({"String " + std::to_string(i + 1), str(0) == "" ? "" : (i < s.strings.size() ? s.strings[i] : "<BAD INDEX>")});
  if (b[0] == 13 && b[1] >= 5)
    for (size_t i = 0; i < b[4] && i < s.strings.size(); ++i) out.push_back({"Installable Language", s.strings[i]});
  return out;
}

// An unused slot: priority "ignore" and nothing else.
bool EmptySlot(const BbsSlot &s) {
  // The whole entry is compared, so a single nonzero byte in a field the report doesn't show still
  // makes the slot a used one.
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
  // Empty slots are kept and flagged, so a row's index in the view is still its index in the
  // table.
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
  // A record without bytes is looked up as 0xFF, which the table lacks. Its type is shown as 0,
  // and looking that up would name it "BIOS Information".
  auto it = kSmbiosTypes.find(s.bytes.empty() ? 0xFF : s.bytes[0]);
  v.type_name = it == kSmbiosTypes.end() ? "" : it->second.first;
  v.fields = SmbiosFields(s);
  v.strings = s.strings;
  v.problems = s.problems;
  v.platform = s.platform;
  return v;
}

// Groups by name and GUID in order of first write, and counts how often each call chain occurs.
// Three writes to one variable, two through chain A and one through B, give one entry with A
// counted 2 and B counted 1.
std::vector<WriterView> Writers(const std::vector<WriteCall> &writes) {
  std::vector<WriterView> out;
  for (const WriteCall &w : writes) {
    auto it = std::find_if(out.begin(), out.end(), [&](const WriterView &v) {
      return v.name == w.name && std::memcmp(&v.guid, &w.guid, sizeof v.guid) == 0;
    });
    // insert may move the vector's storage, so the iterator must be taken from its result.
    if (it == out.end()) it = out.insert(out.end(), {w.name, w.guid, {}});
    std::string chain = ChainText(w.chain);
    if (chain.empty()) chain = "(outside the driver images)";
    auto c = std::find_if(it->chains.begin(), it->chains.end(), [&](const auto &p) { return p.first == chain; });
    if (c == it->chains.end()) it->chains.push_back({chain, 1});
    else ++c->second;
  }
  return out;
}

// Reads the options, variable counters and changes of the model, so those must be filled in before
// the call.
BootSummary Summary(const BootModel &m) {
  BootSummary s;
  s.options = m.boot_manager.options.size();
  const testbed::VariableCounters &v = m.variable_counters;
  s.writes = v.writes, s.unchanged = v.unchanged_writes, s.deletes = v.deletes, s.refused = v.failed_writes;
  s.bytes = v.bytes_written;
  for (const VariableChange &c : m.changes)
    (!c.had_before ? s.created : !c.has_after ? s.deleted : s.changed).push_back(PrintableText(c.name));
  return s;
}

}  // namespace

// Without the boot's handles the option's device is not judged.
LoadOptionView DecodeLoadOption(uint16_t number, const std::vector<uint8_t> &data) {
  LoadOptionView o = DecodeOption(number, data, {});
  // With no handles to compare, a path that starts at the hardware would come out as false,
  // meaning not on this machine; the reset turns that into "unknown".
  o.device_on_machine.reset();
  return o;
}

// One output character per UTF-16 unit, so a surrogate pair becomes two '?'. Different names can
// give the same text, which makes it fit for display but not for comparing names.
std::string PrintableText(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

std::string PathText(const std::vector<uint8_t> &path) {
  testbed::Firmware fw;
  // DevicePathText allocates its result, so the services are pointed at a local Firmware first.
  // The order at the end matters: copy the text, free it, then reset the services, all while fw is
  // still alive.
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
  // The version of the table's entry point, as dmidecode's first line gives it.
  const std::vector<uint8_t> &d = r.smbios_dump;
  // The two entry point forms keep the version at different offsets: three bytes from 7 after
  // "_SM3_", two bytes from 6 after "_SM_". Bytes 3, 2, 0 give "3.2.0". With any other start
  // smbios_version is left unset.
  if (d.size() >= 10 && std::memcmp(d.data(), "_SM3_", 5) == 0)
    m.smbios_version = std::to_string(d[7]) + "." + std::to_string(d[8]) + "." + std::to_string(d[9]);
  else if (d.size() >= 8 && std::memcmp(d.data(), "_SM_", 4) == 0)
    m.smbios_version = std::to_string(d[6]) + "." + std::to_string(d[7]);
  m.faults = r.faults;
  m.why = Explain(r);
  m.writers = Writers(r.writes);
  // Must stay after the assignments above, since it counts from m itself and not from the record.
  m.summary = Summary(m);
  return m;
}

}  // namespace bootsim
