// The legacy BIOS: its BBS table and the strings its entries point to below 1 MiB.
#include "tools/boot-sim/description_reader.h"

#include <set>

namespace bootsim::reading {

using namespace testbed::devices;

namespace {

// A real-mode address written "SSSS:OOOO" in hexadecimal.
testbed::csm::FarPointer ReadFarPointer(const Node &n) {
  // Anything but a string becomes an empty one, which has no colon and so gets the same error as a
  // malformed address.
  const std::string s = n.J().is_string() ? n.J().get<std::string>() : std::string();
  const size_t colon = s.find(':');
  auto part = [&](const std::string &digits, uint16_t *out) {
    // At most four digits keep the result within 16 bits. In "F000:1234" the parts are 0xF000 and
    // 0x1234, linear address 0xF1234. A second colon ends up in the offset part and is refused as
    // a non-digit.
    if (digits.empty() || digits.size() > 4) return false;
    for (char c : digits)
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    *out = static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
  };
  testbed::csm::FarPointer p;
  if (colon == std::string::npos || !part(s.substr(0, colon), &p.segment) || !part(s.substr(colon + 1), &p.offset))
    n.Fail("a real-mode address \"SSSS:OOOO\" (hexadecimal segment and offset)");
  return p;
}

// Strings go below 1 MiB where "at" says, the others one after another from kAutoStrings,
// around the placed ones.
constexpr uint32_t kAutoStrings = 0xE0000;
// Exclusive: a string may end exactly here.
constexpr uint32_t kAutoStringsEnd = 0xF0000;

}  // namespace

// Works in two passes. The first reads the entries, stores the strings that have an address and
// queues the rest; the second finds room for the queued ones. This needs the addresses of all
// placed strings, so the passes cannot be merged.
void Reader::LegacyBios(const Node &n) {
  n.Object({"installed", "bbs_status", "entries"});
  LegacyBiosSettings &lb = m_.legacy_bios;
  // Having the section at all turns the BIOS on; "installed": false can still turn it off.
  lb.installed = true;
  n.OptBool("installed", lb.installed);
  if (n.Has("bbs_status")) lb.bbs_status = ReadStatus(n.Child("bbs_status"));
  if (!n.Has("entries")) return;
  std::vector<Node> items = n.Child("entries").Items();
  lb.entries.reserve(items.size());  // the string targets point into it
  std::vector<PendingString> automatic;
  std::set<uint16_t> used;
  uint32_t next_index = 0;
  for (const Node &e : items) {
    BbsEntryDescription d;
    BbsEntry(e, d, next_index);
    if (used.count(d.index)) e.Child("index").Fail("an index no other entry of the table has");
    used.insert(d.index);
    // An entry without an index follows the one before it. Entries with no index, index 5 and no
    // index get 0, 5 and 6, and the table size becomes 7.
    next_index = uint32_t(d.index) + 1;
    lb.table_size = std::max<size_t>(lb.table_size, next_index);
    lb.entries.push_back(std::move(d));
    for (const char *key : {"manufacturer", "description"}) {
      if (!e.Has(key)) continue;
      // Taken from the stored entry and not from d, which has been moved from. The pointer is used
      // again in the second pass, after further entries were pushed.
      testbed::csm::FarPointer *target = std::string(key) == "manufacturer" ? &lb.entries.back().entry.mfg
                                                                            : &lb.entries.back().entry.desc;
      BbsString(e.Child(key), target, automatic);
    }
  }
  // Placed strings first, so that the others go around them.
  uint32_t at = kAutoStrings;
  // The position moves just forward, so queued strings keep their order and a gap that was too
  // small for one string is not tried again for a later one.
  for (PendingString &p : automatic) {
    for (;;) {
      // Tested again after each move, since stepping over a placed string can leave too little
      // room.
      if (at + p.bytes.size() > kAutoStringsEnd)
        p.node.Fail("strings that fit in the 64 KiB at E000:0000 (or an \"at\" for this one)");
      uint32_t clash = Overlap(at, p.bytes.size());
      if (!clash) break;
      // With 10 bytes wanted at 0xE0000 and a 4-byte string placed at 0xE0008, the next attempt
      // starts at 0xE000C.
      at = clash;
    }
    *p.target = {uint16_t(at >> 4 & 0xF000), uint16_t(at - (at >> 4 & 0xF000) * 16u)};
    // The segment holds the top four bits of the address and the offset the rest: 0xE1234 is
    // stored as E000:1234.
    lb.low_memory.push_back({*p.target, p.bytes});
    at += uint32_t(p.bytes.size());
  }
}

// The end of a string of the table that [at, at + size) overlaps, or 0.
uint32_t Reader::Overlap(uint32_t at, size_t size) const {
  // Ranges are half open, so strings that touch do not clash. The result is the end of the first
  // clash found, and another string may lie there, which is why the caller asks again.
  for (const auto &[where, bytes] : m_.legacy_bios.low_memory) {
    const uint32_t start = where.Linear(), end = start + uint32_t(bytes.size());
    if (at < end && start < at + size) return end;
  }
  return 0;
}

// Reads one string into bytes, then either stores it at its given address or queues it with its
// target for LegacyBios to place.
void Reader::BbsString(const Node &n, testbed::csm::FarPointer *target, std::vector<PendingString> &automatic) {
  std::vector<uint8_t> bytes;
  bool has_bytes = true;
  if (n.J().is_string()) {
    std::string t = n.String();
    bytes.assign(t.begin(), t.end());
    bytes.push_back(0);
  } else {
    n.Object({"text", "hex", "at", "terminated"});
    if (n.Has("text") && n.Has("hex")) n.Fail("at most one of \"text\", \"hex\"");
    if (!n.Has("text") && !n.Has("hex") && !n.Has("at")) n.Fail("an object with \"text\", \"hex\" or \"at\"");
    bool terminated = true;
    n.OptBool("terminated", terminated);
    // "hex" gives the exact bytes, so a terminator setting has a meaning just for text.
    if (n.Has("terminated") && !n.Has("text")) n.Child("terminated").Fail("no \"terminated\" except with \"text\"");
    if (n.Has("text")) {
      std::string t = n.Child("text").String();
      bytes.assign(t.begin(), t.end());
      if (terminated) bytes.push_back(0);
    } else if (n.Has("hex")) {
      bytes = ReadHex(n.Child("hex"));
    } else {
      has_bytes = false;  // only the address: whatever memory holds there
    }
  }
  // Bytes are present here, because an object with neither "text" nor "hex" was refused unless it
  // had "at". The node is queued too, so that a lack of room can be reported at this string.
  if (!n.Has("at")) {
    automatic.push_back({n, bytes, target});
    return;
  }
  Node at = n.Child("at");
  *target = ReadFarPointer(at);
  // The pointer is set but no bytes are recorded, so this address takes no part in the overlap
  // tests.
  if (!has_bytes) return;
  const uint32_t start = target->Linear();
  for (const auto &[where, held] : m_.legacy_bios.low_memory) {
    const uint32_t s = where.Linear(), e = s + uint32_t(held.size());
    // Two entries may share one string when both the address and the bytes are the same; a partial
    // overlap would let one string overwrite the other.
    if (start < e && s < start + bytes.size() && !(s == start && held == bytes))
      at.Fail("an address whose string overlaps no other string of the table");
  }
  m_.legacy_bios.low_memory.push_back({*target, bytes});
}

void Reader::BbsEntry(const Node &n, BbsEntryDescription &d, uint32_t next_index) {
  n.Object({"index", "type", "priority", "status_flags", "device", "pci", "class", "subclass", "ibv1", "ibv2",
            "manufacturer", "description"});
  // Index 0xFFFE is the last one allowed, so after it the next entry has to name a free index
  // itself.
  if (next_index > 0xFFFE && !n.Has("index")) n.Fail("an \"index\" (the table is full up to 0xFFFE)");
  d.index = uint16_t(next_index);
  if (n.Has("index")) d.index = static_cast<uint16_t>(n.Child("index").Unsigned(0xFFFE));
  testbed::csm::BbsEntrySettings &e = d.entry;
  if (n.Has("type"))
    e.device_type = static_cast<uint16_t>(n.Child("type").NumberOrName(
        {{"floppy", BBS_FLOPPY}, {"harddisk", BBS_HARDDISK}, {"cdrom", BBS_CDROM}, {"pcmcia", BBS_PCMCIA},
         {"usb", BBS_USB}, {"network", BBS_EMBED_NETWORK}, {"bev", BBS_BEV_DEVICE}, {"unknown", BBS_UNKNOWN}},
        0xFFFF));
  if (n.Has("priority"))
    e.boot_priority = static_cast<uint16_t>(n.Child("priority").NumberOrName(
        {{"unprioritized", BBS_UNPRIORITIZED_ENTRY}, {"lowest", BBS_LOWEST_PRIORITY},
         {"do_not_boot", BBS_DO_NOT_BOOT_FROM}, {"ignore", BBS_IGNORE_ENTRY}},
        0xFFFF));
  n.Opt("status_flags", e.status_flags, 0xFFFF);
  // Both would fill the same bus, device and function fields.
  if (n.Has("device") && n.Has("pci")) n.Fail("at most one of \"device\" (a device's id) and \"pci\" (numbers)");
  if (n.Has("device")) {
    Node dev = n.Child("device");
    d.device = DeviceRef(dev);
    d.device_name = dev.String();
    std::optional<PciLocation> l = m_.devices->PciLocationOf(d.device);
    if (!l) dev.Fail("the \"id\" of a PCI device or of a device behind a PCI controller");
    // Location and class come from the device model, so the table entry agrees with the device it
    // refers to.
    e.bus = l->bus, e.device = l->device, e.function = l->function;
    e.class_code = l->class_code[0], e.sub_class = l->class_code[1];
  }
  if (n.Has("pci")) {
    Node pci = n.Child("pci");
    pci.Object({"bus", "device", "function"});
    pci.Opt("bus", e.bus, 0xFFFFFFFF);
    pci.Opt("device", e.device, 0xFFFFFFFF);
    pci.Opt("function", e.function, 0xFFFFFFFF);
  }
  // Read after "device", so an explicit class or subclass overrides what the device supplied.
  n.Opt("class", e.class_code, 0xFF);
  n.Opt("subclass", e.sub_class, 0xFF);
  n.Opt("ibv1", e.ibv1, 0xFFFFFFFF);
  n.Opt("ibv2", e.ibv2, 0xFFFFFFFF);
}

}  // namespace bootsim::reading
