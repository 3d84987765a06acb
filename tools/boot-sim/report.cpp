// The two printers of a boot's model (report_model.h): text for people, JSON for programs.
// Each member of the model has its line in each printer.
#include "tools/boot-sim/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "testbed/call_log.h"
#include "tools/boot-sim/guids.h"
#include "tools/boot-sim/report_setup.h"

namespace bootsim {
namespace {

using nlohmann::json;

// The limit counts bytes, not digits: a value of exactly limit bytes prints whole, and one byte
// more brings the "...". The bytes 0A FF give "0AFF". Callers that must not lose data, such as the
// JSON printer, pass a very large limit.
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

// Four upper-case digits with leading zeros, the form that Boot#### names use, so 1 gives "0001"
// and 26 gives "001A".
std::string Number(uint16_t n) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", n);
  return b;
}

// Optional data is shown by its first 32 bytes, with its size when there are more.
std::string OptionalText(const std::vector<uint8_t> &o) {
  // The non-empty result starts with two spaces so that it can be appended straight to an option's
  // line; no data must therefore add nothing at all.
  if (o.empty()) return "";
  return "  data " + Hex(o, 32) + (o.size() > 32 ? " (" + std::to_string(o.size()) + " bytes)" : "");
}

// A record has three forms here: absent, present with a wrong size, and decoded. Only the decoded
// form reads the count, flags and items. positions and enabled are indexed along with items, so
// they must be at least as long as items.
std::string RecordText(const RecordView &r) {
  std::string out = std::string("  ") + r.name + ": ";
  if (!r.present) return out + "(none)\n";
  if (!r.valid) return out + "(" + std::to_string(r.size) + " bytes, not a 104-byte record)\n";
  // Count is printed as stored, while the number of lines below comes from items, so the text does
  // not rely on the two being equal.
  out += "Count " + std::to_string(r.count) + (r.count > 25 ? " (above 25: unusable)" : "") + ", UserOrdered " +
         std::to_string(r.user_ordered) + ", ListFlag " + std::to_string(r.list_flag) + "\n";
  for (size_t i = 0; i < r.items.size(); ++i) {
    char buf[96];
    // The first column is a rank that starts at 1; the stored position is printed beside it and
    // need not be the same number.
    std::snprintf(buf, sizeof buf, "    %2zu  Boot%04X  position %u  %s\n", i + 1, r.items[i], r.positions[i],
                  r.enabled[i] ? "enabled" : "disabled");
    out += buf;
  }
  return out;
}

constexpr size_t kValueShown = 128;   // bytes of a value the text shows
constexpr size_t kRangeShown = 32;    // bytes of each side of a changed range
// Ranges listed for one change; those beyond are only counted.
constexpr size_t kRangesShown = 8;

// The byte ranges [first, last] in which two values differ; a byte only one of them has differs.
std::vector<std::pair<size_t, size_t>> ChangedRanges(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  // Comparing {1,2,3,4} with {1,9,9,4,5} gives [1,2] and [4,4]: index 3 is equal and closes the
  // first range, and index 4 exists only in the second value. The ranges come out in ascending
  // order and never touch each other.
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0, n = std::max(a.size(), b.size()); i < n; ++i) {
    // Both size tests must come before the element access, because i runs to the end of the longer
    // value.
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    // An index that directly follows the last range extends it; after a gap of even one equal byte
    // a new range starts.
    if (!out.empty() && out.back().second + 1 == i) out.back().second = i;
    else out.push_back({i, i});
  }
  return out;
}

// Both ends are inclusive, hence the last + 1 for the iterator. A range may run past the end of
// the shorter value: it is cut there, and a range wholly past the end gives "(none)". For a 4-byte
// value, [4,4] is "(none)" and [2,6] shows bytes 2 and 3.
std::string RangeHex(const std::vector<uint8_t> &v, size_t first, size_t last) {
  if (first >= v.size()) return "(none)";
  return Hex(std::vector<uint8_t>(v.begin() + first, v.begin() + std::min(last + 1, v.size())), kRangeShown);
}

// For a value longer than its lines show, where it changed: the lines alone may look the same.
std::string ChangedRangesText(const VariableChange &c) {
  std::string out;
  // Growth or shrinkage gets its own line, since the range lines are cut at a fixed number of
  // bytes and do not tell the full sizes.
  if (c.before.size() != c.after.size())
    out += "    size " + std::to_string(c.before.size()) + " -> " + std::to_string(c.after.size()) + " bytes\n";
  const auto ranges = ChangedRanges(c.before, c.after);
  for (size_t i = 0; i < ranges.size() && i < kRangesShown; ++i) {
    // A single byte is written "byte 150", a longer run "bytes 150-160"; offsets are decimal and
    // start at 0.
    const auto [first, last] = ranges[i];
    std::string where = first == last ? "byte " + std::to_string(first)
                                      : "bytes " + std::to_string(first) + "-" + std::to_string(last);
    out += "    " + where + ": before " + RangeHex(c.before, first, last) + ", after " + RangeHex(c.after, first, last) + "\n";
  }
  if (ranges.size() > kRangesShown) out += "    and " + std::to_string(ranges.size() - kRangesShown) + " more changed ranges\n";
  return out;
}

// A UEFI variable is identified by its name and its vendor GUID together. A variable called
// BootOrder under another GUID has no known layout here and must not be decoded as one.
bool IsGlobalName(const VariableChange &c, const char16_t *name) {
  return c.name == name && std::memcmp(&c.guid, &gEfiGlobalVariableGuid, sizeof c.guid) == 0;
}

// Gives the number in a global Boot#### name, or nothing for other variables. BootNext has eight
// characters too and passes the length and prefix tests; it is turned away in the loop, as N is no
// hex digit. Lower-case digits are refused as well.
std::optional<uint16_t> OptionNumber(const VariableChange &c) {
  // compare returns 0 on a match, so the bare call at the end is true when the name does not start
  // with "Boot". The length test before it also keeps the loop's indexes in range.
  if (std::memcmp(&c.guid, &gEfiGlobalVariableGuid, sizeof c.guid) != 0 || c.name.size() != 8 || c.name.compare(0, 4, u"Boot"))
    return std::nullopt;
  // Boot001A goes 0, 0, 1, then 1 * 16 + 10 = 26.
  unsigned n = 0;
  for (size_t i = 4; i < 8; ++i) {
    char16_t ch = c.name[i];
    if (ch >= u'0' && ch <= u'9') n = n * 16 + (ch - u'0');
    else if (ch >= u'A' && ch <= u'F') n = n * 16 + (ch - u'A' + 10);
    else return std::nullopt;
  }
  // Four hex digits cannot exceed 0xFFFF, so the cast loses nothing.
  return uint16_t(n);
}

// Bits 0 to 2 are single flags, bits 3 to 10 hold a class and bits 11 to 26 a key. 0x1809 has bit
// 0 set, class 1 and key 3, and prints as "0x1809 (DatabaseOwned, removable, key 3)". The raw
// number comes first, so bits above 26 still show.
std::string FlagsText(uint32_t f) {
  std::string out;
  // Puts the separator before an item only when something precedes it, so the callers below need
  // not know which earlier flags were set.
  auto add = [&](const std::string &s) { out += (out.empty() ? "" : ", ") + s; };
  if (f & 1) add("DatabaseOwned");
  if (f & 2) add("KeyedPresence");
  if (f & 4) add("ReplacedDevice");
  const unsigned cls = (f >> 3) & 0xFF;
  // Class 0 is left out, and so is key 0 below; a class without a name here is printed by its
  // number.
  if (cls) add(cls == 1 ? "removable" : cls == 2 ? "fixed" : "class " + std::to_string(cls));
  if ((f >> 11) & 0xFFFF) add("key " + std::to_string((f >> 11) & 0xFFFF));
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", f);
  return std::string(b) + (out.empty() ? "" : " (" + out + ")");
}

// Optional data as far as it decodes: the owner tag, the trailer's flags, hex for the rest.
std::string DecodedOptional(const LoadOptionView &o) {
  std::string out;
  if (o.owner_tag) out += "owner tag";
  // The literals on both sides would be plain char pointers, which + cannot join; wrapping one in
  // std::string makes this a string concatenation.
  if (!o.other.empty()) out += (out.empty() ? "" : ", ") + std::string("data ") + Hex(o.other, kValueShown);
  if (o.trailer) out += (out.empty() ? "" : ", ") + std::string("flags ") + FlagsText(o.flags);
  // The text printer puts this after "optional: ", so an option without optional data needs a word
  // there rather than nothing.
  return out.empty() ? "none" : out;
}

// A load option as the boot manager view shows it, and its optional data decoded.
std::string OptionText(const LoadOptionView &o) {
  // The other members are not used for an option that failed to decode; the text stands in for all
  // of them.
  if (!o.valid) return "<malformed load option>";
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", o.attributes);
  // Bit 0 of the attributes is the UEFI active flag. The whole attribute value follows in hex, so
  // the other bits are not lost.
  return std::string((o.attributes & 1) ? "active" : "inactive") + " (" + b + ") \"" + o.description + "\" " + o.path +
         "; optional: " + DecodedOptional(o);
}

// The data is a list of 16-bit numbers, low byte first: 01 00 00 20 gives "0001,2000". An odd size
// cannot be such a list, so it is shown as raw hex with a note instead of dropping the last byte.
// An empty value gives "(empty)".
std::string NumberList(const std::vector<uint8_t> &d) {
  if (d.size() % 2) return Hex(d, kValueShown) + " (an odd size)";
  std::string out;
  for (size_t i = 0; i + 1 < d.size(); i += 2) out += (i ? "," : "") + Number(uint16_t(d[i] | (d[i + 1] << 8)));
  return out.empty() ? "(empty)" : out;
}

// Values that decode are shown decoded: load options, the order and BootNext.
std::optional<std::string> Decoded(const VariableChange &c, const std::vector<uint8_t> &v) {
  // The option's number comes from the variable's name, not from its data, and is handed to the
  // decoder with the value.
  if (auto n = OptionNumber(c)) return OptionText(DecodeLoadOption(*n, v));
  if (IsGlobalName(c, u"BootOrder")) return NumberList(v);
  // These two hold a single 16-bit number. With another size they yield nothing here, and the
  // caller may fall back to hex. Timeout is printed as four hex digits too, so ten seconds reads
  // "000A".
  if ((IsGlobalName(c, u"BootNext") || IsGlobalName(c, u"Timeout")) && v.size() == 2) return NumberList(v);
  return std::nullopt;
}

// Tries to decode both sides first and prints raw hex when neither decodes. In both forms a
// variable with no earlier value is "created", one with no later value is "deleted", and the rest
// get a before and an after line.
std::string ChangeLine(const VariableChange &c) {
  std::string name = PrintableText(c.name) + " (" + GuidLabel(c.guid) + ")";
  // A side that did not exist is not decoded at all, which keeps "absent" apart from a value that
  // is present but empty.
  const auto before = c.had_before ? Decoded(c, c.before) : std::nullopt;
  const auto after = c.has_after ? Decoded(c, c.after) : std::nullopt;
  if (before || after) {
    if (!c.had_before) return "  created " + name + ": " + *after + "\n";
    if (!c.has_after) return "  deleted " + name + ": was " + *before + "\n";
    std::string out = "  changed " + name + ":\n    before " + *before + "\n    after  " + *after + "\n";
    // Neither the decoded text nor the hex shows the variable's attributes, so a change of them
    // needs its own line. Created and deleted variables have only one side and print none.
    if (c.attributes_before != c.attributes_after) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "    attributes 0x%X -> 0x%X\n", c.attributes_before, c.attributes_after);
      out += buf;
    }
    return out;
  }
  if (!c.had_before) return "  created " + name + ": " + Hex(c.after, kValueShown) + "\n";
  if (!c.has_after) return "  deleted " + name + ": was " + Hex(c.before, kValueShown) + "\n";
  std::string out = "  changed " + name + ":\n    before " + Hex(c.before, kValueShown) + "\n    after  " +
                    Hex(c.after, kValueShown) + "\n";
  if (c.attributes_before != c.attributes_after) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    attributes 0x%X -> 0x%X\n", c.attributes_before, c.attributes_after);
    out += buf;
  }
  // Two 200-byte values that differ only at byte 150 give identical hex lines, because Hex stops
  // after 128 bytes. The ranges then name byte 150 with its old and new content.
  if (c.before.size() > kValueShown || c.after.size() > kValueShown) out += ChangedRangesText(c);
  return out;
}

// nullptr means that the code has no name here, and BbsType then prints the number. BBS_UNKNOWN is
// a code of its own with the name "unknown", and is not the fallback.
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

// The reserved values must be caught before the number is printed, or they would look like
// ordinary places in the boot order. The JSON printer writes the raw number for these too.
std::string BbsPriority(uint16_t p) {
  switch (p) {
    case BBS_UNPRIORITIZED_ENTRY: return "unprioritized";
    case BBS_LOWEST_PRIORITY: return "lowest";
    case BBS_DO_NOT_BOOT_FROM: return "do_not_boot";
    case BBS_IGNORE_ENTRY: return "ignore";
  }
  return std::to_string(p);
}

// The real-mode notation segment:offset, four hex digits for each half, as in F000:1234.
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
    // Where char is signed, a byte such as 0xE9 would be negative and would print as FFFFFFE9.
    // Going through uint8_t gives \xE9 and also makes the range test below work on 0 to 255.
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
  // Empty means that the string is not in memory, not that it has no characters: a quoted empty
  // string still gives its two quotes. The table printer tests in_memory itself to write "(no
  // string)".
  if (!s.in_memory) return "";
  // The unquoted form is for JSON, which does its own quoting and reports a missing NUL in a
  // separate "terminated" member.
  if (!quoted) return EscapedText(s.bytes, false);
  return "\"" + EscapedText(s.bytes, true) + (s.terminated ? "\"" : "\"...");
}

// Bus, device and function in hex, in the usual PCI notation: bus 0, device 31, function 2 gives
// "00:1F.2".
std::string PciText(const BbsEntryView &e) {
  char b[48];
  std::snprintf(b, sizeof b, "%02X:%02X.%X", e.bus, e.device, e.function);
  return b;
}

std::string ImagesText(const std::vector<testbed::ImageRun> &images) {
  std::string out;
  char buf[96];
  for (const auto &img : images) {
    out += "  " + img.name + ": " + (img.loaded ? "loaded" : "not loaded");
    // The status has a meaning only after the entry point came back, so it is printed in that case
    // alone. An image that was loaded but not started gets neither remark.
    if (img.started) {
      if (img.returned) {
        std::snprintf(buf, sizeof buf, ", entry returned 0x%llX", static_cast<unsigned long long>(img.status));
        out += buf;
      } else {
        out += ", entry did not return (the boot ended inside)";
      }
    }
    // Tested apart from the branches above, so an error shows for images that failed to load as
    // well as for those that ran.
    if (!img.error.empty()) out += " (" + img.error + ")";
    out += "\n";
  }
  return out;
}

std::string EndLine(const BootModel &m) {
  std::string out = "  end: " + m.end_text;
  // Only a crash has a caller and a description to add; other ends are covered by end_text.
  if (m.end.kind == testbed::BootEndKind::Crash) out += " in " + m.end.caller + ": " + testbed::DescribeCrash(m.end);
  return out + "\n";
}

std::string CountersText(const BootModel &m) {
  char buf[256];
  std::string out;
  std::snprintf(buf, sizeof buf, "  pool: %zu allocations, %zu left allocated (%zu bytes)\n", m.pool.total_allocations,
                m.pool.live_allocations, m.pool.live_bytes);
  // buf is used again for the variables line, so the pool line has to be copied out before the
  // next snprintf.
  out += buf;
  const testbed::VariableCounters &v = m.variable_counters;
  std::snprintf(buf, sizeof buf, "  variables: %zu reads, %zu writes (%zu unchanged), %zu deletes, %zu refused\n", v.reads,
                v.writes, v.unchanged_writes, v.deletes, v.failed_writes);
  return out + buf;
}

std::string DevicesText(const std::vector<DeviceView> &devices) {
  std::string out = "\n  devices:\n";
  char buf[256];
  for (const auto &d : devices) {
    // A known path wins over the other states. Without one, plugged tells a device that this boot
    // merely did not connect from one that is not on the machine.
    std::string where = d.path ? *d.path : d.plugged ? "(not connected in this boot)" : "(unplugged)";
    std::snprintf(buf, sizeof buf, "  %-12s %s\n", d.id.c_str(), where.c_str());
    out += buf;
  }
  return out;
}

std::string BootManagerText(const BootManagerView &v) {
  std::string out = "\n  boot manager view:\n";
  if (v.boot_next) out += "  BootNext: " + Number(*v.boot_next) + "\n";
  if (v.boot_current) out += "  BootCurrent: " + Number(*v.boot_current) + "\n";
  if (v.timeout) out += "  Timeout: " + std::to_string(*v.timeout) + " seconds\n";
  out += "  BootOrder: ";
  // An absent BootOrder prints "(none)", while one that exists with no entries leaves the line
  // blank after the colon.
  if (!v.boot_order) out += "(none)";
  else
    for (size_t i = 0; i < v.boot_order->size(); ++i) out += (i ? "," : "") + Number((*v.boot_order)[i]);
  out += "\n";
  for (const LoadOptionView &o : v.options) {
    if (!o.valid) {
      out += "  Boot" + Number(o.number) + "  <malformed load option>\n";
      continue;
    }
    // The star marks an active option. The alternative is two spaces, as wide as "* ", so the
    // descriptions stay in one column.
    out += "  Boot" + Number(o.number) + ((o.attributes & 1) ? "* " : "  ") + o.description + "\t" + o.path +
           OptionalText(o.optional) + "\n";
    // device_on_machine is an optional, and an empty one does not equal false. The remark
    // therefore appears only when the device is known to be missing, not when the question has no
    // answer.
    if (o.device_on_machine == false) out += "           (no device of the machine at this path in this boot)\n";
  }
  return out;
}

std::string RecordsText(const std::vector<RecordView> &records) {
  std::string out = "\n  maker's records:\n";
  for (const RecordView &r : records) out += RecordText(r);
  return out;
}

// The match used to join the separate lists of the model: reasons to changes, and writers to
// traffic. Comparing names alone would mix up variables of different vendors.
bool SameKey(const std::u16string &a, const EFI_GUID &ga, const std::u16string &b, const EFI_GUID &gb) {
  return a == b && std::memcmp(&ga, &gb, sizeof ga) == 0;
}

std::string ChangesText(const BootModel &m) {
  std::string out = "\n  variables written or deleted:\n";
  if (m.changes.empty()) out += "  (none)\n";
  for (const auto &c : m.changes) {
    out += ChangeLine(c);
    // The reasons are not in the order of the changes, so the whole list is searched for each one;
    // a change without a match gets no "why" line.
    for (const Why &w : m.why)
      if (SameKey(w.name, w.guid, c.name, c.guid))
        for (const std::string &l : w.lines) out += "    why: " + l + "\n";
  }
  // Calls are listed apart from changes, because a variable can be written without ending up
  // different.
  if (!m.traffic.empty()) out += "  SetVariable calls, by variable:\n";
  char buf[256];
  for (const auto &t : m.traffic) {
    std::snprintf(buf, sizeof buf, "    %s (%s): %zu writes (%zu unchanged), %zu deletes, %zu refused\n",
                  PrintableText(t.name).c_str(), GuidLabel(t.guid).c_str(), t.writes, t.unchanged, t.deletes, t.refused);
    out += buf;
    for (const WriterView &w : m.writers)
      if (SameKey(w.name, w.guid, t.name, t.guid))
        for (const auto &[chain, calls] : w.chains)
          out += "      by " + chain + (calls > 1 ? " (" + std::to_string(calls) + " calls)" : "") + "\n";
  }
  return out;
}

std::string PublishedText(const std::vector<ProtocolEvent> &published) {
  std::string out = "\n  published:\n";
  if (published.empty()) out += "  (none)\n";
  for (const auto &p : published) out += "  " + p.protocol + " " + p.what + " by " + p.caller + "\n";
  return out;
}

std::string TextsText(const std::vector<HandedText> &texts) {
  // A null text is printed without quotes, so it cannot be confused with an empty text or with one
  // that reads "(null)".
  std::string out = "\n  texts handed to the string registry:\n";
  if (texts.empty()) out += "  (none)\n";
  for (const auto &t : texts)
    out += "  id " + std::to_string(t.id) + ": " + (t.null_text ? "(null)" : "\"" + PrintableText(t.text) + "\"") + "\n";
  return out;
}

std::string CompanionsText(const CompanionsView &c) {
  std::string out = "\n  companions:\n";
  out += std::string("  boot device database: ") + (c.database_started ? "started" : "not started") + "\n";
  char buf[96];
  for (const auto &[id, status] : c.questions) {
    std::snprintf(buf, sizeof buf, "  setup question %u: handler registered%s\n", id, status == EFI_SUCCESS ? "" : " (refused)");
    out += buf;
  }
  return out;
}

std::string LegacyBiosText(const LegacyBiosView &lb) {
  std::string out = "\n  legacy BIOS:\n";
  if (!lb.installed) return out + "  (not installed)\n";
  char buf[256];
  std::snprintf(buf, sizeof buf, "  BBS table: %zu %s, GetBbsInfo answers %s, called %zu %s\n", lb.table.size(),
                lb.table.size() == 1 ? "entry" : "entries", testbed::StatusName(lb.bbs_status).c_str(),
                lb.get_bbs_info_calls, lb.get_bbs_info_calls == 1 ? "time" : "times");
  out += buf;
  for (size_t i = 0; i < lb.table.size(); ++i) {
    const BbsSlotView &s = lb.table[i];
    // An empty slot that changed during the boot is not folded away. It falls through to the full
    // line below, which carries the "(changed during the boot)" mark.
    if (s.empty && !s.changed) {
      // Runs of plain empty slots share one line: if slots 3 to 6 are empty, last moves from 3 to
      // 6 and "3-6  empty" is printed. A slot whose device is unplugged neither starts nor joins a
      // run, as its line has to name the device.
      size_t last = i;
      while (!s.device_unplugged && last + 1 < lb.table.size() && lb.table[last + 1].empty &&
             !lb.table[last + 1].changed && !lb.table[last + 1].device_unplugged)
        ++last;
      std::string which = s.device_unplugged ? " (" + s.device + " unplugged)" : "";
      if (last == i) std::snprintf(buf, sizeof buf, "  %5zu  empty%s\n", i, which.c_str());
      else std::snprintf(buf, sizeof buf, "  %5s  empty\n", (std::to_string(i) + "-" + std::to_string(last)).c_str());
      out += buf;
      // The loop's own ++i then moves on to the slot after the run; without this the slots of the
      // run would be printed again.
      i = last;
      continue;
    }
    const BbsEntryView &e = s.entry;
    std::string device = s.device.empty() ? "" : " (" + s.device + ")";
    // The strings made in the arguments live until the end of the statement, so their c_str()
    // pointers hold for the call. snprintf cuts a line that would exceed buf instead of writing
    // past it.
    std::snprintf(buf, sizeof buf, "  %5zu  %-8s priority %-13s PCI %s%s  class %02X/%02X  flags 0x%04X  IBV1 0x%X  IBV2 0x%X%s\n", i,
                  BbsType(e.device_type).c_str(), BbsPriority(e.boot_priority).c_str(), PciText(e).c_str(), device.c_str(),
                  e.class_code, e.sub_class, e.status_flags, e.ibv1, e.ibv2, s.changed ? "  (changed during the boot)" : "");
    out += buf;
    // Each label goes with the string as it was seen and with its address as text. The space at
    // the end of "description " makes it as long as "manufacturer", which keeps the addresses
    // aligned.
    const std::pair<const char *, std::pair<const BbsStringSeen *, std::string>> strings[] = {
        {"manufacturer", {&s.manufacturer, FarText(e.mfg_segment, e.mfg_offset)}},
        {"description ", {&s.description, FarText(e.desc_segment, e.desc_offset)}}};
    for (const auto &[label, str] : strings) {
      // BbsStringText gives nothing for a string outside memory, so that case is named here; the
      // address before it still shows where the entry points.
      const std::string text = str.first->in_memory ? BbsStringText(*str.first) : "(no string)";
      out += "         " + std::string(label) + " " + str.second + " " + text + "\n";
    }
  }
  if (lb.rom_checks.empty()) out += "  CheckPciRom calls: (none)\n";
  else out += "  CheckPciRom calls:\n";
  for (const RomCheckView &v : lb.rom_checks) {
    const RomCheck &c = v.check;
    // The order matters: first a null handle, then the device's id if one is known, and the path
    // only as the last choice. The test of v.path must come before it is dereferenced.
    std::string who = !c.handle ? "(not a handle)" : !c.device.empty() ? c.device : !v.path ? "(a handle without a path)" : *v.path;
    std::snprintf(buf, sizeof buf, "  %s: %s, flags 0x%llX\n", who.c_str(), testbed::StatusName(c.status).c_str(),
                  static_cast<unsigned long long>(c.flags_written));
    out += buf;
  }
  return out;
}

std::string SmbiosText(const std::vector<SmbiosView> &records, const std::string &version) {
  std::string out = "\n  SMBIOS records:\n";
  if (!version.empty()) out += "  SMBIOS " + version + " present.\n";
  if (records.empty()) out += "  (none)\n";
  char buf[256];
  for (const SmbiosView &s : records) {
    std::snprintf(buf, sizeof buf, "  Handle 0x%04X, DMI type %u, %u bytes: %s%s\n", s.handle, s.type, s.length,
                  s.type_name.c_str(), s.platform ? " (the platform's)" : "");
    out += buf;
    // An empty key marks an item of the list under the key before it and is indented deeper. The
    // heading itself comes as a key with an empty value and prints as "key:" with no trailing
    // space.
    for (const auto &[k, v] : s.fields) out += k.empty() ? "      " + v + "\n" : "    " + k + ":" + (v.empty() ? "" : " " + v) + "\n";
    for (const auto &p : s.problems) out += "    problem: " + p + "\n";
  }
  return out;
}

std::string FaultsText(const std::vector<std::string> &faults) {
  std::string out;
  // Unlike the sections that write "(none)", this one leaves out its heading too, so a boot
  // without faults has no trace of it.
  if (faults.empty()) return out;
  out += "\n  FAULTS:\n";
  for (const auto &f : faults) out += "  " + f + "\n";
  return out;
}

// A default json is null, which lets a reader tell a missing string from an empty one.
json StringOrNull(const std::optional<std::string> &s) { return s ? json(*s) : json(); }

json ImagesJson(const std::vector<testbed::ImageRun> &images) {
  json out = json::array();
  for (const auto &img : images)
    out.push_back({{"name", img.name}, {"loaded", img.loaded}, {"started", img.started}, {"returned", img.returned},
                   {"status", img.status}, {"error", img.error}});
  return out;
}

json CrashJson(const testbed::BootEnd &e) {
  // nlohmann::json turns a braced list into an object when its elements are pairs that start with
  // a string. An element of another shape would turn the whole list into an array.
  return {{"caller", e.caller}, {"signal", e.signal}, {"fault_address", e.fault_address},
          {"instruction", e.instruction}, {"where", e.where}, {"text", testbed::DescribeCrash(e)}};
}

json DevicesJson(const std::vector<DeviceView> &devices) {
  json out = json::array();
  for (const auto &d : devices) out.push_back({{"id", d.id}, {"plugged", d.plugged}, {"path", StringOrNull(d.path)}});
  return out;
}

// The optional data is given in full up to 1 << 20 bytes, where the text shows 32 or 128. "flags"
// is null without a trailer, which differs from flags that are 0, and "device_on_machine" is null
// when it is not known.
json BootOptionsJson(const std::vector<LoadOptionView> &options) {
  json out = json::array();
  for (const LoadOptionView &o : options)
    out.push_back({{"number", o.number}, {"valid", o.valid}, {"active", (o.attributes & 1) != 0},
                   {"attributes", o.attributes}, {"description", o.description}, {"path", o.path},
                   {"optional_data", Hex(o.optional, 1 << 20)}, {"owner_tag", o.owner_tag},
                   {"flags", o.trailer ? json(o.flags) : json()},
                   {"device_on_machine", o.device_on_machine ? json(*o.device_on_machine) : json()}});
  return out;
}

// The keys are present in every boot; a variable that does not exist gives null instead of a
// missing key.
json BootManagerJson(const BootManagerView &v) {
  return {{"boot_next", v.boot_next ? json(*v.boot_next) : json()},
          {"boot_current", v.boot_current ? json(*v.boot_current) : json()},
          {"timeout", v.timeout ? json(*v.timeout) : json()},
          {"boot_order", v.boot_order ? json(*v.boot_order) : json()},
          {"boot_options", BootOptionsJson(v.options)}};
}

json RecordsJson(const std::vector<RecordView> &records) {
  // The record's name is the key, so names have to be unique: a second record with the same name
  // would replace the first. Null stands for an absent record, and an object with "valid" false
  // for one of the wrong size.
  json out = json::object();
  for (const RecordView &rec : records)
    out[rec.name] = !rec.present ? json()
                    : !rec.valid ? json({{"size", rec.size}, {"valid", false}})
                                 : json({{"valid", true}, {"count", rec.count}, {"items", rec.items},
                                         {"positions", rec.positions}, {"enabled", rec.enabled},
                                         {"list_flag", rec.list_flag}, {"user_ordered", rec.user_ordered}});
  return out;
}

// Null means that the variable did not exist on that side, while an empty string is a value of no
// bytes. BootJson adds the "why" member afterwards, matching on the name and guid as written here.
json ChangesJson(const std::vector<VariableChange> &changes) {
  json out = json::array();
  for (const auto &c : changes)
    out.push_back({{"name", PrintableText(c.name)}, {"guid", GuidLabel(c.guid)},
                   {"before", c.had_before ? json(Hex(c.before, 1 << 20)) : json()},
                   {"after", c.has_after ? json(Hex(c.after, 1 << 20)) : json()}});
  return out;
}

json TrafficJson(const std::vector<VariableTraffic> &traffic) {
  json out = json::array();
  for (const auto &t : traffic)
    out.push_back({{"name", PrintableText(t.name)}, {"guid", GuidLabel(t.guid)}, {"writes", t.writes},
                   {"unchanged_writes", t.unchanged}, {"deletes", t.deletes}, {"refused", t.refused}});
  return out;
}

json PublishedJson(const std::vector<ProtocolEvent> &published) {
  json out = json::array();
  for (const auto &p : published) out.push_back({{"protocol", p.protocol}, {"change", p.what}, {"by", p.caller}});
  return out;
}

json TextsJson(const std::vector<HandedText> &texts) {
  json out = json::array();
  for (const auto &t : texts) out.push_back({{"id", t.id}, {"text", t.null_text ? json() : json(PrintableText(t.text))}});
  return out;
}

json CompanionsJson(const CompanionsView &c) {
  json questions = json::array();
  // Any status other than EFI_SUCCESS counts as not accepted; the status itself is not passed on.
  for (const auto &[id, status] : c.questions) questions.push_back({{"question", id}, {"accepted", status == EFI_SUCCESS}});
  return {{"boot_device_database_started", c.database_started}, {"question_handlers", questions}};
}

json BbsStringJson(const BbsStringSeen &s, uint16_t segment, uint16_t offset) {
  // The address is given even when nothing could be read there. The text, hex and terminated
  // members exist only for a string in memory, so a reader must check in_memory first.
  json j = {{"at", FarText(segment, offset)}, {"in_memory", s.in_memory}};
  if (s.in_memory) {
    j["text"] = BbsStringText(s, false);
    j["hex"] = Hex(s.bytes, kBbsStringShown);
    j["terminated"] = s.terminated;
  }
  return j;
}

json LegacyBiosJson(const LegacyBiosView &lb) {
  if (!lb.installed) return json();
  json table = json::array();
  // Nothing is folded here, unlike in the text: each slot has its own element, and an empty one
  // carries the fields of its entry as well. "type" is the printable name and "device_type" the
  // number behind it.
  for (size_t i = 0; i < lb.table.size(); ++i) {
    const BbsSlotView &s = lb.table[i];
    const BbsEntryView &e = s.entry;
    table.push_back({{"index", i}, {"empty", s.empty}, {"type", BbsType(e.device_type)}, {"device_type", e.device_type},
                     {"priority", e.boot_priority}, {"status_flags", e.status_flags}, {"bus", e.bus}, {"device", e.device},
                     {"function", e.function}, {"class", e.class_code}, {"subclass", e.sub_class}, {"ibv1", e.ibv1},
                     {"ibv2", e.ibv2}, {"device_id", s.device.empty() ? json() : json(s.device)},
                     {"device_unplugged", s.device_unplugged}, {"changed", s.changed},
                     {"manufacturer", BbsStringJson(s.manufacturer, e.mfg_segment, e.mfg_offset)},
                     {"description", BbsStringJson(s.description, e.desc_segment, e.desc_offset)}});
  }
  json checks = json::array();
  for (const RomCheckView &v : lb.rom_checks) {
    const RomCheck &c = v.check;
    // "asked" holds what the caller passed in, including its flags; the "flags" beside "status"
    // are those the call wrote back.
    checks.push_back({{"device_id", c.device.empty() ? json() : json(c.device)}, {"path", StringOrNull(v.path)},
                      {"handle", c.handle},
                      {"asked", {{"rom_image", c.rom_image}, {"rom_size", c.rom_size}, {"flags", c.flags}}},
                      {"status", testbed::StatusName(c.status)}, {"flags", c.flags_written}});
  }
  return {{"bbs_status", testbed::StatusName(lb.bbs_status)}, {"get_bbs_info_calls", lb.get_bbs_info_calls},
          {"table", table}, {"check_pci_rom", checks}};
}

json SmbiosJson(const std::vector<SmbiosView> &records) {
  json out = json::array();
  for (const SmbiosView &s : records) {
    // The strings come from variables the operating system can write: JSON text needs UTF-8.
    json fields = json::object(), strings = json::array();
    // A list's items, and a name given more than once, make an array.
    std::string last;
    // Two fields named A with x and y become "A": ["x", "y"]. A heading F with an empty value,
    // followed by nameless items a and b, becomes "F": ["a", "b"].
    for (const auto &[k, v] : s.fields) {
      const std::string key = k.empty() ? last : k;
      // Drops the heading's empty value, or the list would begin with "". k is tested first
      // because fields[key] inserts a null member when the key is missing, and contains on the
      // next line would then be true for a new name.
      if (k.empty() && fields[key].is_string() && fields[key].get<std::string>().empty()) fields[key] = json::array();
      if (k.empty() || fields.contains(key)) {
        // A single value already stored becomes the first element of the array, so it is kept when
        // a second one arrives.
        if (!fields[key].is_array()) fields[key] = json::array({fields[key]});
        fields[key].push_back(EscapedText(v, false));
      } else {
        fields[key] = EscapedText(v, false);
      }
      // Stores key and not k: after a list item k is empty, and the next item must still find the
      // heading.
      last = key;
    }
    for (const auto &t : s.strings) strings.push_back(EscapedText(t, false));
    out.push_back({{"handle", s.handle}, {"type", s.type}, {"platform", s.platform}, {"strings", strings},
                   {"fields", fields}, {"problems", s.problems}});
  }
  return out;
}

}  // namespace

namespace {

// The text of a boot, section by section, so that --changes can leave out what a boot shares
// with the one before it.
std::vector<std::pair<const char *, std::string>> Sections(const BootModel &m) {
  // BootText compares two boots by index, so the number and order of sections must not depend on
  // the model. It also tests for the names "changes" and "counters", which have to be changed in
  // both places. The end of the boot belongs to the images section, so a different end makes that
  // section print again.
  return {{"images", ImagesText(m.images) + EndLine(m)},
          {"counters", CountersText(m)},
          {"devices", DevicesText(m.devices)},
          {"boot manager", BootManagerText(m.boot_manager)},
          {"records", RecordsText(m.records)},
          {"changes", ChangesText(m)},
          {"published", PublishedText(m.published)},
          {"texts", TextsText(m.texts)},
          {"companions", CompanionsText(m.companions)},
          {"handover", HandoverText(m.handover)},
          {"legacy BIOS", LegacyBiosText(m.legacy_bios)},
          {"SMBIOS", SmbiosText(m.smbios, m.smbios_version)},
          {"setup", SetupText(m.setup)},
          {"faults", FaultsText(m.faults)}};
}

std::string Names(const std::vector<std::string> &names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

json SummaryJson(const BootSummary &s) {
  return {{"options", s.options}, {"writes", s.writes}, {"unchanged_writes", s.unchanged}, {"deletes", s.deletes},
          {"refused", s.refused}, {"bytes_written", s.bytes}, {"created", s.created}, {"changed", s.changed},
          {"deleted", s.deleted}};
}

}  // namespace

std::string SummaryText(const BootSummary &s) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu options, %zu writes (%zu unchanged), %zu deletes, %zu refused, %zu bytes written",
                s.options, s.writes, s.unchanged, s.deletes, s.refused, s.bytes);
  std::string out = buf;
  // Judged by the three lists of names, not by the number of writes: a boot that only wrote values
  // already there reports its writes and still ends with "nothing changed".
  if (s.created.empty() && s.changed.empty() && s.deleted.empty()) return out + "; nothing changed";
  if (!s.created.empty()) out += "; created " + Names(s.created);
  if (!s.changed.empty()) out += "; changed " + Names(s.changed);
  if (!s.deleted.empty()) out += "; deleted " + Names(s.deleted);
  return out;
}

std::string RunSummaryText(const std::vector<BootSummary> &boots) {
  size_t writes = 0, deletes = 0, bytes = 0;
  std::vector<std::string> changing;
  // Boots are numbered from 1 by their place in the list, so the caller must pass them in order
  // and without gaps for the numbers to fit the run.
  for (size_t i = 0; i < boots.size(); ++i) {
    writes += boots[i].writes, deletes += boots[i].deletes, bytes += boots[i].bytes;
    if (!boots[i].created.empty() || !boots[i].changed.empty() || !boots[i].deleted.empty())
      changing.push_back(std::to_string(i + 1));
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "run: %zu boots, %zu writes, %zu deletes, %zu bytes written; ", boots.size(), writes,
                deletes, bytes);
  // The first arm is made a std::string so that both arms have one type and the char array before
  // the parentheses can be joined to it.
  return buf + (changing.empty() ? std::string("no boot changed the store")
                                 : "boots that changed the store: " + Names(changing)) + "\n";
}

std::string BootText(const BootModel &m, TextMode mode, const BootModel *previous) {
  std::string out = "== boot " + std::to_string(m.boot) + " ==\n";
  for (const auto &e : m.events) out += "  before: " + e + "\n";
  // Quiet keeps only the heading, the events before the boot and the summary.
  if (mode != TextMode::Quiet) {
    const auto sections = Sections(m);
    // The previous boot is rendered again in full to compare texts, but only in Changes mode.
    // Otherwise before stays empty, and before[i] below is not reached because the same two
    // conditions are tested first. A first boot, with no previous one, prints every section.
    const auto before = previous && mode == TextMode::Changes ? Sections(*previous) : decltype(sections){};
    // The counters change with every boot's path through the drivers; the summary keeps what
    // of them tells a change.
    bool any = false;
    for (size_t i = 0; i < sections.size(); ++i) {
      const std::string name = sections[i].first;
      // With a previous boot, "changes" is left out only when this boot wrote and deleted nothing:
      // the same writes in two boots are shown twice. "counters" is skipped outright, and any
      // other section when its text equals that of the boot before.
      if (mode == TextMode::Changes && previous &&
          (name == "changes" ? m.changes.empty() && m.traffic.empty()
                             : name == "counters" || sections[i].second == before[i].second))
        continue;
      out += sections[i].second;
      any = true;
    }
    // The blank line sets the summary off from the sections, so it is not wanted when all of them
    // were skipped.
    if (any) out += "\n";
  }
  out += "  summary: " + SummaryText(m.summary) + "\n";
  return out + "\n";
}

// Builds the object member by member, then goes back to add reasons and callers. The order counts
// in two places: "boot_manager" must exist before its members are copied, and "changes" and
// "variable_traffic" before the loops at the end.
json BootJson(const BootModel &m) {
  json j;
  j["boot"] = m.boot;
  j["events"] = m.events;
  j["images"] = ImagesJson(m.images);
  j["end"] = m.end_text;
  // "crash" exists only after a crash, and "setup" further down only when setup happened; a reader
  // has to test for these two keys.
  if (m.end.kind == testbed::BootEndKind::Crash) j["crash"] = CrashJson(m.end);
  j["pool"] = {{"allocations", m.pool.total_allocations}, {"left_allocated", m.pool.live_allocations},
               {"left_bytes", m.pool.live_bytes}};
  const testbed::VariableCounters &v = m.variable_counters;
  j["variable_counters"] = {{"reads", v.reads}, {"writes", v.writes}, {"unchanged_writes", v.unchanged_writes},
                            {"deletes", v.deletes}, {"refused", v.failed_writes}};
  j["devices"] = DevicesJson(m.devices);
  j["boot_manager"] = BootManagerJson(m.boot_manager);
  // Kept for one release beside "boot_manager", which holds the same: "boot_next", "boot_order",
  // "boot_options".
  for (const char *key : {"boot_next", "boot_order", "boot_options"}) j[key] = j["boot_manager"][key];
  j["records"] = RecordsJson(m.records);
  j["changes"] = ChangesJson(m.changes);
  j["variable_traffic"] = TrafficJson(m.traffic);
  j["published"] = PublishedJson(m.published);
  j["texts"] = TextsJson(m.texts);
  j["companions"] = CompanionsJson(m.companions);
  j["handover"] = HandoverJson(m.handover);
  j["legacy_bios"] = LegacyBiosJson(m.legacy_bios);
  j["smbios"] = SmbiosJson(m.smbios);
  j["smbios_version"] = m.smbios_version.empty() ? json() : json(m.smbios_version);
  if (m.setup.happened) j["setup"] = SetupJson(m.setup);
  j["faults"] = m.faults;
  j["summary"] = SummaryJson(m.summary);
  // The JSON holds only the printed forms of name and GUID, so the model's keys are put through
  // the same functions before comparing. A change without a reason gets no "why" member.
  for (json &c : j["changes"])
    for (const Why &w : m.why)
      if (c["name"] == PrintableText(w.name) && c["guid"] == GuidLabel(w.guid)) c["why"] = w.lines;
  for (json &t : j["variable_traffic"])
    for (const WriterView &w : m.writers)
      if (t["name"] == PrintableText(w.name) && t["guid"] == GuidLabel(w.guid)) {
        // Starting from an empty array gives a writer without chains "by": [] instead of null.
        t["by"] = json::array();
        for (const auto &[chain, calls] : w.chains) t["by"].push_back({{"chain", chain}, {"calls", calls}});
      }
  return j;
}

// Builds the model and prints it in full, with no earlier boot to compare to. Code that needs both
// text and JSON can make the model once and call the overloads that take it, instead of building
// it twice.
std::string BootText(const BootRecord &boot) { return BootText(MakeBootModel(boot), TextMode::Full, nullptr); }
json BootJson(const BootRecord &boot) { return BootJson(MakeBootModel(boot)); }

}  // namespace bootsim
