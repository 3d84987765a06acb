/*
 * Turns a boot record's saved texts and SMM messages into a HandoverView, then prints that view as
 * text or JSON. MakeHandoverView looks the texts up in the boot's variable store and takes the
 * messages over as raw bytes; those are decoded only at print time, when both printers run Decode
 * on a message and branch on its disk_map flag. Texts pass through Escaped on the way out, so a
 * stored line break can't split an output line.
 */
#include "tools/boot-sim/report_handover.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/companions.h"
#include "tools/boot-sim/guids.h"

namespace bootsim {
namespace {

using nlohmann::json;

struct SavedText {
  const char16_t *name;
  const char *label;
};
constexpr SavedText kSaved[] = {
    {u"UEFI_STRING_MARSHAL", "UEFI_STRING_MARSHAL"},
    {u"LEGACY_STRING_MARSHAL", "LEGACY_STRING_MARSHAL"},
    {u"QX_Disk0MapForUefiBootOrder", "QX_Disk0MapForUefiBootOrder"},
    {u"QX_Disk0MapForLegacyBootOrder", "QX_Disk0MapForLegacyBootOrder"},
};

// Printable ASCII as it is, line feed, carriage return and tab as escapes, anything else as \uXXXX.
std::string Escaped(const std::u16string &text) {
  std::string out;
  // Works on single UTF-16 units, so a character stored as a surrogate pair comes out as two
  // escapes. A backslash is doubled, which keeps a stored backslash followed by n distinct from a
  // line feed.
  for (char16_t c : text) {
    if (c == u'\n')
      out += "\\n";
    else if (c == u'\r')
      out += "\\r";
    else if (c == u'\t')
      out += "\\t";
    else if (c == u'\\')
      out += "\\\\";
    else if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

// The stored text up to its first NUL; none when the variable is missing.
std::optional<std::u16string> Stored(const BootRecord &r, const char16_t *name) {
  for (const auto &v : r.store) {
    // The GUID must match too: the same name under another GUID is a different variable.
    if (v.name != name || std::memcmp(&v.guid, &gPlatformVariableGuid, sizeof v.guid) != 0) continue;
    std::u16string out;
    // Low byte first; an odd last byte is dropped. The bytes 41 00 42 00 00 00 43 00 give "AB".
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
      if (c == 0) break;
      out.push_back(c);
    }
    return out;
  }
  return std::nullopt;
}

// Reads a little-endian number; bytes past the end of the buffer count as zero, so a short message
// can be decoded without a size check. With b = {0x34, 0x12}, Le(b, 0, 8) is 0x1234.
uint64_t Le(const std::vector<uint8_t> &b, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes && at + i < b.size(); ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

struct Decoded {
  bool disk_map = false;  // the disk map message's GUID and at least its 56 bytes
  uint64_t length = 0, status = 0, text_size = 0, text_address = 0;
  uint32_t kind = 0, reserved = 0;
};

// The fields are filled in even when disk_map is false, so callers must test disk_map before
// giving them any meaning.
Decoded Decode(const SmmMessageSeen &m) {
  Decoded d;
  // The size test has to come first, since memcmp reads a whole GUID from the message.
  d.disk_map = m.bytes.size() >= sizeof(DiskMapSmmMessage) &&
               std::memcmp(m.bytes.data(), &gDiskMapSmmMessageGuid, sizeof(EFI_GUID)) == 0;
  d.length = Le(m.bytes, offsetof(DiskMapSmmMessage, MessageLength), 8);
  d.kind = uint32_t(Le(m.bytes, offsetof(DiskMapSmmMessage, Kind), 4));
  d.reserved = uint32_t(Le(m.bytes, offsetof(DiskMapSmmMessage, Reserved), 4));
  d.status = Le(m.bytes, offsetof(DiskMapSmmMessage, Status), 8);
  d.text_size = Le(m.bytes, offsetof(DiskMapSmmMessage, TextSize), 8);
  d.text_address = Le(m.bytes, offsetof(DiskMapSmmMessage, TextAddress), 8);
  return d;
}

const char *KindText(uint32_t kind) {
  return kind == DISK_MAP_KIND_UEFI ? "UEFI" : kind == DISK_MAP_KIND_LEGACY ? "legacy" : "unknown";
}

std::string StatusText(uint64_t status) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(status));
  return buf;
}

}  // namespace

HandoverView MakeHandoverView(const BootRecord &r) {
  HandoverView v;
  for (const SavedText &s : kSaved) v.saved.emplace_back(s.label, Stored(r, s.name));
  v.smm = r.smm;
  return v;
}

std::string HandoverText(const HandoverView &r) {
  std::string out = "\n  string marshals and disk maps (as stored):\n";
  for (const auto &[label, text] : r.saved)
    out += "  " + label + ": " + (text ? "\"" + Escaped(*text) + "\"" : std::string("(none)")) + "\n";

  out += "\n  SMM messages received:\n";
  if (!r.smm.installed)
    out += "  (no SMM communication)\n";
  else if (r.smm.refuse)
    out += "  (SMM refuses every message with " + StatusText(*r.smm.refuse) + ")\n";
  if (r.smm.installed && r.smm.messages.empty()) out += "  (none)\n";
  for (const SmmMessageSeen &m : r.smm.messages) {
    Decoded d = Decode(m);
    char buf[256];
    if (!d.disk_map) {
      std::snprintf(buf, sizeof buf, "  %zu bytes, not a disk map message, answered %s\n", m.bytes.size(),
                    StatusText(m.answer).c_str());
      out += buf;
      continue;
    }
    std::snprintf(buf, sizeof buf,
                  "  disk map, kind %u (%s), length %llu, reserved %u, status on arrival %s, text %llu bytes", d.kind,
                  KindText(d.kind), static_cast<unsigned long long>(d.length), d.reserved, StatusText(d.status).c_str(),
                  static_cast<unsigned long long>(d.text_size));
    out += buf;
    // The message text is appended to out and not formatted through buf, so its length isn't
    // bounded by the 256 bytes.
    out += m.handled ? (m.text_in_region ? ": \"" + Escaped(m.text) + "\"" : std::string(": text outside the region"))
                     : std::string(", not handled");
    out += "\n";
  }
  return out;
}

json HandoverJson(const HandoverView &r) {
  // Explicit object and array values, because a default json is null and an empty list would print
  // as null.
  json saved = json::object();
  // A missing variable becomes null, an existing one with no text becomes "".
  for (const auto &[label, text] : r.saved) saved[label] = text ? json(Escaped(*text)) : json();
  json messages = json::array();
  for (const SmmMessageSeen &m : r.smm.messages) {
    Decoded d = Decode(m);
    json one = {{"size", m.bytes.size()}, {"answer", m.answer}, {"disk_map", d.disk_map}};
    if (d.disk_map) {
      one["kind"] = d.kind;
      one["length"] = d.length;
      one["reserved"] = d.reserved;
      one["status_on_arrival"] = d.status;
      one["text_size"] = d.text_size;
      one["handled"] = m.handled;
      // Null covers both an unhandled message and a text outside the region; the "handled" key
      // tells the two apart.
      one["text"] = m.handled && m.text_in_region ? json(Escaped(m.text)) : json();
    }
    messages.push_back(one);
  }
  return {{"saved_texts", saved},
          {"smm",
           {{"installed", r.smm.installed},
            {"refuse", r.smm.refuse ? json(*r.smm.refuse) : json()},
            {"messages", messages}}}};
}

}  // namespace bootsim
