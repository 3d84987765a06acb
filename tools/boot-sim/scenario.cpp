// The scenario events: for each kind its name, members, README text, how it is read and how it
// takes effect. A new kind is a value of EventKind and a row of the table below.
#include "tools/boot-sim/scenario.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/companions.h"
#include "testbed/devices/devices.h"
#include "testbed/firmware.h"
#include "testbed/machine.h"
#include "tools/boot-sim/description_reader.h"
#include "tools/boot-sim/report_model.h"
#include "tools/boot-sim/setup_session.h"

namespace bootsim {
namespace {

using reading::Node;
using reading::Reader;

// The record as SavePendingReorder fills it: a count in byte 0, 25 one-byte positions at 2..26, 25
// two-byte items at 27..76 and 25 enabled flags at 79..103, which ends exactly at 104. The offsets
// depend on each other, so a change to one field's width moves those after it.
constexpr size_t kRecordSize = 104;
constexpr size_t kPositionOffset = 2;
constexpr size_t kItemOffset = 27;
constexpr size_t kEnabledOffset = 79;
constexpr uint8_t kQuickPathIndex = 0xEB;

// What an OS write puts in a variable, decoded where the variable's layout is known.
std::string WrittenText(const std::u16string &name, const EFI_GUID &guid, const std::vector<uint8_t> &data) {
  // EFI_GUID is a plain C struct without a comparison operator; its 16 bytes have no padding, so
  // memcmp decides equality.
  const bool global = std::memcmp(&guid, &gEfiGlobalVariableGuid, sizeof guid) == 0;
  // Only whole 16-bit values are listed as numbers. A BootOrder of 3 bytes fails the size test and
  // ends up in the hex form at the bottom.
  if (global && (name == u"BootOrder" || name == u"BootNext" || name == u"Timeout") && data.size() % 2 == 0) {
    std::string out;
    char b[8];
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      // Values are little-endian: bytes 01 00 in BootOrder print as "0001", while 05 00 in Timeout
      // prints as "5". The longest result, "65535", fits the buffer with its terminator.
      std::snprintf(b, sizeof b, name == u"Timeout" ? "%u" : "%04X", unsigned(data[i] | (data[i + 1] << 8)));
      out += (i ? "," : "") + std::string(b);
    }
    return data.empty() ? "(empty)" : out;
  }
  // Eight characters starting with "Boot" also match BootNext, which gets here when its size is
  // odd. Whatever DecodeLoadOption reports as malformed goes on to the hex form. The number 0
  // passed to it is a filler, as only the description, path and attributes are used.
  if (global && name.size() == 8 && name.compare(0, 4, u"Boot") == 0) {
    LoadOptionView o = DecodeLoadOption(0, data);
    // Bit 0 of the attributes is the UEFI "active" flag of a load option.
    if (o.valid) return "\"" + o.description + "\" " + o.path + ((o.attributes & 1) ? "" : " (inactive)");
  }
  std::string hex;
  // At most 16 bytes are shown, with "..." when there are more; the full size is given in front
  // either way.
  for (size_t i = 0; i < data.size() && i < 16; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", data[i]);
    hex += b;
  }
  return "(" + std::to_string(data.size()) + " bytes" + (data.empty() ? "" : ": " + hex + (data.size() > 16 ? "..." : "")) + ")";
}

// As the OS does through SetVariable: the old value goes, attributes may change.
void Write(const Event &e, testbed::Machine &machine, testbed::devices::DeviceModel &) {
  machine.Variables().Remove(e.name, e.guid);
  machine.Variables().Put(e.name, e.guid, e.attributes, e.data);
}

// Shared by plug and unplug: the event's own name starts the text, as in "plug stick", and the
// table row decides what is done with the device.
Event ReadDevice(const Node &n, Reader &r) {
  if (!n.Has("device")) n.Fail("\"device\": the id of a device");
  Event e;
  e.device = r.DeviceRef(n.Child("device"));
  e.what = n.Child("event").String() + " " + n.Child("device").String();
  return e;
}

// Lets the reader of `variables` entries do the work. The event's own "event" member is taken out
// of a copy first, so that reader sees a plain entry, and the original path is passed along with
// the copy.
Event ReadSetVariable(const Node &n, Reader &r) {
  reading::json copy = n.J();
  copy.erase("event");
  Node inner(r.file(), copy, n.Path());
  testbed::Variable v = r.Variable(inner);
  Event e;
  e.name = v.name, e.guid = v.guid, e.attributes = v.attributes, e.data = v.data;
  e.what = "the OS writes " + reading::Narrow(v.name) + " " + WrittenText(v.name, v.guid, v.data);
  return e;
}

// Without a "guid" the variable is looked for under the EFI global one, where BootOrder and the
// Boot#### options live.
Event ReadDeleteVariable(const Node &n, Reader &) {
  if (!n.Has("name")) n.Fail("an object with \"name\"");
  Event e;
  e.name = n.Child("name").Text();
  e.guid = n.Has("guid") ? reading::ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
  e.what = "the OS deletes " + reading::Narrow(e.name);
  return e;
}

Event ReadBootNext(const Node &n, Reader &) {
  if (!n.Has("number")) n.Fail("\"number\": the Boot#### number");
  uint16_t v = static_cast<uint16_t>(n.Child("number").Unsigned(0xFFFF));
  Event e;
  // Stored low byte first: number 3 becomes 03 00. No attributes are set here, so Write stores the
  // variable with whatever an Event starts out with; the same holds for garbage, set_order and
  // set_timeout.
  e.name = u"BootNext", e.guid = gEfiGlobalVariableGuid, e.data = {uint8_t(v), uint8_t(v >> 8)};
  char buf[48];
  std::snprintf(buf, sizeof buf, "the OS writes BootNext = %04X", v);
  e.what = buf;
  return e;
}

Event ReadBootOption(const Node &n, Reader &r) {
  // BootOptionEvent supplies the name, GUID and encoded option; only the report text is added
  // here.
  Event e = r.BootOptionEvent(n);
  e.what = "the OS writes " + reading::Narrow(e.name) + " " + WrittenText(e.name, e.guid, e.data);
  return e;
}

Event ReadGarbage(const Node &n, Reader &) {
  if (!n.Has("name") || !n.Has("size")) n.Fail("an object with \"name\" and \"size\"");
  Event e;
  e.name = n.Child("name").Text();
  e.guid = n.Has("guid") ? reading::ReadGuid(n.Child("guid")) : gEfiGlobalVariableGuid;
  // Read with an upper limit of 32768 bytes; 0 is accepted and gives an empty value.
  size_t size = n.Child("size").Unsigned(32768);
  uint32_t seed = 1;
  n.Opt("seed", seed, 0xFFFFFFFF);
  // A fixed generator, so a scenario's report is the same at every run.
  for (size_t i = 0; i < size; ++i) {
    // Unsigned 32-bit arithmetic wraps, which the generator relies on. Bits 16 to 23 of the state
    // become the byte: seed 1 steps to 1103527590, and the first byte is C6.
    seed = seed * 1103515245u + 12345u;
    e.data.push_back(uint8_t(seed >> 16));
  }
  e.what = "the OS writes " + std::to_string(size) + " bytes of garbage into " + reading::Narrow(e.name);
  return e;
}

// Only reads and checks the event; SavePendingReorder changes the record when the event is
// applied. It indexes the record without checks of its own, so the limits on both lists have to be
// enforced here.
Event ReadPendingReorder(const Node &n, Reader &) {
  if (!n.Has("positions")) n.Fail("\"positions\": the 1-based places of the new order");
  Event e;
  // The UEFI record is meant unless "record" says "legacy".
  e.legacy = n.Has("record") && n.Child("record").OneOf({"uefi", "legacy"}) == "legacy";
  for (const Node &p : n.Child("positions").Items()) e.positions.push_back(static_cast<uint8_t>(p.Unsigned(0xFF)));
  // 25 positions fill bytes 2 to 26; one more would overwrite the first item at byte 27.
  if (e.positions.size() > 25) n.Child("positions").Fail("at most 25 positions");
  if (n.Has("items")) {
    for (const Node &p : n.Child("items").Items()) e.items.push_back(static_cast<uint16_t>(p.Unsigned(0xFFFF)));
    // Equal lengths also hold the items to 25, which keeps both their values and their enabled
    // flags inside the record's fields.
    if (e.items.size() != e.positions.size()) n.Child("items").Fail("as many items as positions");
  }
  n.OptBool("quick_path", e.quick_path);
  e.what = std::string("setup saved a reorder of ") + (e.legacy ? "QX_LegacyBootOrder" : "QX_UefiBootOrder") +
           (e.quick_path ? " with the quick-path bit" : "");
  return e;
}

// The maker's record updated as setup saves a reorder, and the quick-path bit set if asked.
void SavePendingReorder(const Event &e, testbed::Machine &machine, testbed::devices::DeviceModel &) {
  testbed::VariableStore &store = machine.Variables();
  const char16_t *name = e.legacy ? u"QX_LegacyBootOrder" : u"QX_UefiBootOrder";
  const testbed::Variable *v = store.Find(name, gPlatformVariableGuid);
  // An existing record is edited in a copy, so bytes that the event does not name stay as they
  // were; a missing one starts as all zeros.
  std::vector<uint8_t> record = v ? v->data : std::vector<uint8_t>(kRecordSize, 0);
  // Only ever grows the record: a short one is padded with zeros to 104 bytes, since the writes
  // below reach up to byte 103, and a longer one keeps its tail.
  record.resize(std::max(record.size(), kRecordSize));
  // Just the given places are replaced. With positions [2, 1], bytes 2 and 3 become 02 01 and byte
  // 4 onwards is untouched.
  std::copy(e.positions.begin(), e.positions.end(), record.begin() + kPositionOffset);
  // Without items the count, items and enabled flags stay as stored. With them, items [3, 1] set
  // the count to 2, put 03 00 01 00 at bytes 27 to 30 and set the flags at 79 and 80; slots past
  // the new count are not cleared.
  if (!e.items.empty()) {
    record[0] = uint8_t(e.items.size());
    record[1] = 0;
    for (size_t i = 0; i < e.items.size(); ++i) {
      record[kItemOffset + 2 * i] = uint8_t(e.items[i]);
      record[kItemOffset + 2 * i + 1] = uint8_t(e.items[i] >> 8);
      record[kEnabledOffset + i] = 1;
    }
  }
  // Has to be read before Remove, because v refers to the entry that Remove takes out of the
  // store. A new record gets 7: non-volatile, with boot-service and runtime access.
  const uint32_t attributes = v ? v->attributes : 7;
  store.Remove(name, gPlatformVariableGuid);
  store.Put(name, gPlatformVariableGuid, attributes, record);
  // The bit is ORed into the current value, so the other bits of that CMOS byte are preserved.
  if (e.quick_path)
    machine.Hardware().SetCmos(1, kQuickPathIndex, machine.Hardware().Cmos(1, kQuickPathIndex) | 0x01);
}

// Little-endian, as UEFI variables hold 16-bit values: {1, 0x1234} becomes 01 00 34 12. OrderOf is
// the reverse for BootOrder.
std::vector<uint8_t> U16Bytes(const std::vector<uint16_t> &v) {
  std::vector<uint8_t> out;
  for (uint16_t n : v) out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8)});
  return out;
}

// A missing BootOrder gives an empty list, and an odd last byte is ignored, so a value of 3 bytes
// yields one number.
std::vector<uint16_t> OrderOf(testbed::Machine &m) {
  std::vector<uint16_t> out;
  if (const testbed::Variable *v = m.Variables().Find(u"BootOrder", gEfiGlobalVariableGuid))
    for (size_t i = 0; i + 1 < v->data.size(); i += 2) out.push_back(uint16_t(v->data[i] | (v->data[i + 1] << 8)));
  return out;
}

// Four upper-case hex digits, as UEFI names its options: 26 gives Boot001A. Exactly eight
// characters are copied, so n must not exceed 0xFFFF or the last digit would be lost.
std::u16string OptionName(unsigned n) {
  char b[16];
  std::snprintf(b, sizeof b, "Boot%04X", n);
  return std::u16string(b, b + 8);
}

// A load option whose path starts at its hard-drive node, as tools write an OS loader's option:
// the firmware finds the disk by the partition.
std::vector<uint8_t> ShortForm(const std::vector<uint8_t> &d) {
  // A load option starts with 4 bytes of attributes and a 2-byte path length, so the description
  // begins at byte 6. It is scanned in 16-bit steps up to its zero terminator. For "OS" the
  // terminator is at 10, and the path starts at 12.
  size_t at = 6;
  while (at + 1 < d.size() && (d[at] || d[at + 1])) at += 2;
  at += 2;
  const size_t path_len = d[4] | (d[5] << 8);
  // Returns the option unchanged when the path would run past the data. This also catches a
  // description without a terminator, since `at` is then already beyond the end.
  if (at + path_len > d.size()) return d;
  for (size_t node = at; node + 4 <= at + path_len;) {
    const size_t len = d[node + 2] | (d[node + 3] << 8);
    // Each node starts with a type, a subtype and a 2-byte length that counts this 4-byte header.
    // A smaller length is malformed, and 0 would keep the loop on the same node forever. Type 0x7F
    // ends the path.
    if (len < 4 || d[node] == 0x7F) break;
    // Type 4, subtype 1 is the hard-drive media node, which identifies a partition.
    if (d[node] == 4 && d[node + 1] == 1) {
      std::vector<uint8_t> out(d.begin(), d.begin() + at);
      out.insert(out.end(), d.begin() + node, d.end());
      // The length field has to shrink by the nodes dropped, or the path would seem to reach into
      // the optional data copied after it. With a path of 80 bytes at 12 and the node at 42, 30
      // bytes go and the new length is 50.
      const size_t short_len = path_len - (node - at);
      out[4] = uint8_t(short_len), out[5] = uint8_t(short_len >> 8);
      return out;
    }
    node += len;
  }
  // Without a hard-drive node the full path is kept.
  return d;
}

// As a boot manager tool makes an option: a label and a disk, one of its partitions and a file
// on it; the number given or the lowest one neither a Boot#### nor BootOrder uses.
Event ReadCreateOption(const Node &n, Reader &r) {
  if (!n.Has("label") || !n.Has("device")) n.Fail("an object with \"label\" and \"device\"");
  // The event is rewritten into the form of a `boot_options` entry, with "label" renamed to
  // "description", so that BootOptionEvent can encode it; "device", "partition", "file" and
  // "active" pass through as they are.
  reading::json copy = n.J();
  copy.erase("event");
  copy["description"] = copy["label"];
  copy.erase("label");
  Event e;
  // Has to be noted before the next line adds a number. That 0 only satisfies the reader: the real
  // number depends on the variables present when the event takes effect, so CreateOption picks it.
  e.auto_number = !copy.contains("number");
  if (e.auto_number) copy["number"] = uint64_t{0};
  Node inner(r.file(), copy, n.Path());
  const Event option = r.BootOptionEvent(inner);
  // Only an option with a partition is cut to start at its hard-drive node; one for a whole disk
  // keeps the full device path.
  e.name = option.name, e.guid = option.guid, e.data = n.Has("partition") ? ShortForm(option.data) : option.data;
  e.what = "the OS creates " + (e.auto_number ? std::string("an option") : reading::Narrow(e.name)) + " " +
           WrittenText(e.name, e.guid, e.data) + ", first in BootOrder";
  return e;
}

void CreateOption(const Event &e, testbed::Machine &m, testbed::devices::DeviceModel &) {
  std::vector<uint16_t> order = OrderOf(m);
  std::u16string name = e.name;
  // Numbers listed in BootOrder count as used even if their option is gone, otherwise the new
  // option would take over a stale place there. With Boot0000 stored and BootOrder 0000,0001 the
  // new option becomes Boot0002.
  if (e.auto_number)
    for (unsigned n = 0; n <= 0xFFFF; ++n)
      if (!m.Variables().Find(OptionName(n), gEfiGlobalVariableGuid) && std::find(order.begin(), order.end(), n) == order.end()) {
        name = OptionName(n);
        break;
      }
  // Takes the number back out of the name, whether given or just picked: "Boot001A" gives 0x1A.
  // This needs the name to be "Boot" followed by hex digits.
  const uint16_t number = uint16_t(std::stoul(reading::Narrow(name.substr(4)), nullptr, 16));
  m.Variables().Remove(name, e.guid);
  m.Variables().Put(name, e.guid, 7, e.data);
  // Erasing before inserting leaves the number in the list once, at the front: creating 2 with the
  // order 1,0,2 gives 2,1,0.
  std::erase(order, number);
  order.insert(order.begin(), number);
  m.Variables().Remove(u"BootOrder", gEfiGlobalVariableGuid);
  m.Variables().Put(u"BootOrder", gEfiGlobalVariableGuid, 7, U16Bytes(order));
}

Event ReadDeleteOption(const Node &n, Reader &) {
  if (!n.Has("number")) n.Fail("\"number\": the Boot#### number");
  Event e;
  // The option number travels in `count`, so DeleteOption need not parse it out of the name again.
  e.count = n.Child("number").Unsigned(0xFFFF);
  e.name = OptionName(unsigned(e.count)), e.guid = gEfiGlobalVariableGuid;
  e.what = "the OS deletes " + reading::Narrow(e.name) + " and takes it out of BootOrder";
  return e;
}

void DeleteOption(const Event &e, testbed::Machine &m, testbed::devices::DeviceModel &) {
  m.Variables().Remove(e.name, e.guid);
  std::vector<uint16_t> order = OrderOf(m);
  // BootOrder is rewritten only if it listed the option, so its attributes and any odd last byte
  // survive otherwise. If this was the sole entry, an empty value is put back.
  if (std::erase(order, uint16_t(e.count)) == 0) return;
  m.Variables().Remove(u"BootOrder", gEfiGlobalVariableGuid);
  m.Variables().Put(u"BootOrder", gEfiGlobalVariableGuid, 7, U16Bytes(order));
}

Event ReadSetOrder(const Node &n, Reader &) {
  if (!n.Has("order")) n.Fail("\"order\": the Boot#### numbers");
  Event e;
  // The numbers are taken as given: duplicates and options that do not exist are kept, so a
  // scenario can set up such an order.
  for (const Node &i : n.Child("order").Items()) e.items.push_back(uint16_t(i.Unsigned(0xFFFF)));
  e.name = u"BootOrder", e.guid = gEfiGlobalVariableGuid, e.data = U16Bytes(e.items);
  e.what = "the OS writes BootOrder " + WrittenText(e.name, e.guid, e.data);
  return e;
}

Event ReadSetTimeout(const Node &n, Reader &) {
  if (!n.Has("seconds")) n.Fail("\"seconds\": how long the boot manager waits");
  Event e;
  const uint16_t seconds = uint16_t(n.Child("seconds").Unsigned(0xFFFF));
  // The braces make a list of one element, not a vector of that many zeros: 5 seconds become 05
  // 00.
  e.name = u"Timeout", e.guid = gEfiGlobalVariableGuid, e.data = U16Bytes({seconds});
  e.what = "the OS writes Timeout " + std::to_string(seconds) + " seconds";
  return e;
}

// For power_cut and fail_write. Writes are counted from 1, so 0 is refused while the scenario is
// read, not left to the boot.
size_t ReadWriteNumber(const Node &n) {
  if (!n.Has("write")) n.Fail("\"write\": which write of the boot (1 is the first)");
  size_t count = n.Child("write").Unsigned(1000000);
  if (count == 0) n.Child("write").Fail("a write number from 1");
  return count;
}

// ---- a setup session ----

bool ReadLegacyRecord(const Node &n) { return n.Has("record") && n.Child("record").OneOf({"uefi", "legacy"}) == "legacy"; }

// 25 is the number of slots in a boot-order record. Whether the list shown is really that long is
// not known while reading, so only the range 1 to 25 is checked.
size_t ReadPlace(const Node &n, const char *key) {
  if (!n.Has(key)) n.Fail(std::string("\"") + key + "\": a place of the list as shown (1 is the top)");
  size_t place = n.Child(key).Unsigned(25);
  if (place == 0) n.Child(key).Fail("a place from 1");
  return place;
}

Event ReadToggle(const Node &n, Reader &) {
  Event e;
  e.legacy = ReadLegacyRecord(n);
  e.place = ReadPlace(n, "place");
  e.what = std::string("toggle ") + (e.legacy ? "legacy" : "UEFI") + " entry " + std::to_string(e.place);
  return e;
}

Event ReadMove(const Node &n, Reader &) {
  Event e;
  e.legacy = ReadLegacyRecord(n);
  // "from" is kept in `place`, the same member that toggle uses, and "to" in `to`; the move_entry
  // row passes them on in that order.
  e.place = ReadPlace(n, "from");
  e.to = ReadPlace(n, "to");
  e.what = std::string("move ") + (e.legacy ? "legacy" : "UEFI") + " entry " + std::to_string(e.place) +
           " to place " + std::to_string(e.to);
  return e;
}

// For events without members, whose text is fixed. The text is a template argument so that each
// instance is an ordinary function with the signature of the table's read column.
template <const char *What>
Event ReadPlain(const Node &, Reader &) {
  Event e;
  e.what = What;
  return e;
}
// Named arrays, because a string literal cannot be a template argument.
constexpr char kEnterSetup[] = "enter setup";
constexpr char kOpenBootPage[] = "open the boot page";
constexpr char kSaveSetup[] = "save and leave setup";
constexpr char kLeaveSetup[] = "leave setup without saving";

// A row gives the kind, name, members, README text, example and reader, then up to three actions:
// before, arm and in_setup. Each row fills exactly one of them, which decides whether the event
// acts through ApplyBefore, ArmFaults or a SetupSession; trailing ones left out are empty. The
// table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
const std::vector<EventType> &Types() {
  static const std::vector<EventType> types = {
      {EventKind::Plug, "plug", {"device"}, "`device` (an `id`): the device appears, with what is behind it",
       R"({"event": "plug", "device": "stick"})", ReadDevice,
       [](const Event &e, testbed::Machine &, testbed::devices::DeviceModel &d) { d.Plug(e.device); }, nullptr},
      {EventKind::Unplug, "unplug", {"device"}, "`device` (an `id`): the device goes",
       R"({"event": "unplug", "device": "stick"})", ReadDevice,
       [](const Event &e, testbed::Machine &, testbed::devices::DeviceModel &d) { d.Unplug(e.device); }, nullptr},
      {EventKind::SetVariable, "set_variable", {"name", "guid", "attributes", "hex", "ascii", "ucs2", "u16"},
       "as a `variables` entry: the operating system writes it",
       R"({"event": "set_variable", "name": "BootOrder", "u16": [1]})", ReadSetVariable, Write, nullptr},
      {EventKind::DeleteVariable, "delete_variable", {"name", "guid"}, "`name`, `guid`",
       R"({"event": "delete_variable", "name": "BootNext"})", ReadDeleteVariable,
       [](const Event &e, testbed::Machine &m, testbed::devices::DeviceModel &) { m.Variables().Remove(e.name, e.guid); },
       nullptr},
      {EventKind::BootNext, "boot_next", {"number"}, "`number`", R"({"event": "boot_next", "number": 3})", ReadBootNext,
       Write, nullptr},
      {EventKind::BootOption, "boot_option", reading::BootOptionMembers(), "as a `boot_options` entry",
       R"({"event": "boot_option", "number": 1, "description": "OS loader", "device": "ssd", "partition": 1})",
       ReadBootOption, Write, nullptr},
      {EventKind::Garbage, "garbage", {"name", "guid", "size", "seed"}, "`name`, `guid`, `size`, `seed`: bytes of no meaning",
       R"({"event": "garbage", "name": "BootOrder", "size": 3})", ReadGarbage, Write, nullptr},
      {EventKind::PendingReorder, "pending_reorder", {"record", "items", "positions", "quick_path"},
       "`record: uefi\\|legacy`, `positions` (1-based), `items` (optional: Count and items too), `quick_path` "
       "(default true: sets the CMOS bit)",
       R"({"event": "pending_reorder", "positions": [2, 1]})", ReadPendingReorder, SavePendingReorder, nullptr},
      {EventKind::PowerCut, "power_cut", {"write"}, "`write`: the power fails at that write of the boot (1 is the first)",
       R"({"event": "power_cut", "write": 2})",
       [](const Node &n, Reader &) {
         Event e;
         // Nothing is cut yet: the number is only kept until ArmFaults hands it to the variable
         // store.
         e.count = ReadWriteNumber(n);
         e.what = "power cut at write " + std::to_string(e.count);
         return e;
       },
       nullptr, [](const Event &e, testbed::Machine &m) { m.Variables().PowerCutAtWrite(e.count); }},
      {EventKind::FailWrite, "fail_write", {"write"}, "`write`: that write fails", R"({"event": "fail_write", "write": 1})",
       [](const Node &n, Reader &) {
         Event e;
         e.count = ReadWriteNumber(n);
         e.what = "write fails: " + std::to_string(e.count);
         return e;
       },
       nullptr, [](const Event &e, testbed::Machine &m) { m.Variables().FailNthWrite(e.count); }},
      {EventKind::StoreFull, "store_full", {}, "the store has no room for the boot", R"({"event": "store_full"})",
       [](const Node &, Reader &) {
         // There is nothing to read; the row's arm action alone makes the store full.
         Event e;
         e.what = "the variable store is full";
         return e;
       },
       nullptr, [](const Event &, testbed::Machine &m) { m.Variables().SetStoreFull(true); }},
      {EventKind::CreateOption, "create_option", {"label", "device", "partition", "file", "number", "active"},
       "`label`, `device` (an `id`), `partition` (from 1), `file`, `number` (default: the lowest free one), "
       "`active` (default true): a new option, put first in `BootOrder`; with a partition its path starts at the "
       "partition (`HD(...)/File(...)`)",
       R"({"event": "create_option", "label": "Linux", "device": "ssd", "partition": 1, "file": "\\EFI\\linux\\grubx64.efi"})",
       ReadCreateOption, CreateOption, nullptr},
      {EventKind::DeleteOption, "delete_option", {"number"}, "`number`: the option and its place in `BootOrder` go",
       R"({"event": "delete_option", "number": 1})", ReadDeleteOption, DeleteOption, nullptr},
      {EventKind::SetOrder, "set_order", {"order"}, "`order`: `BootOrder` as given", R"({"event": "set_order", "order": [1, 0]})",
       ReadSetOrder, Write, nullptr},
      {EventKind::SetTimeout, "set_timeout", {"seconds"}, "`seconds`: `Timeout`", R"({"event": "set_timeout", "seconds": 5})",
       ReadSetTimeout, Write, nullptr},
      {EventKind::FailAlloc, "fail_alloc", {"allocation"},
       "`allocation`: that pool allocation of the boot fails (1 is the first after the platform's set-up)",
       R"({"event": "fail_alloc", "allocation": 40})",
       [](const Node &n, Reader &) {
         if (!n.Has("allocation")) n.Fail("\"allocation\": which pool allocation of the boot (1 is the first)");
         Event e;
         e.count = n.Child("allocation").Unsigned(100000000);
         // Allocations are counted from 1, so 0 names none and is refused.
         if (e.count == 0) n.Child("allocation").Fail("an allocation number from 1");
         e.what = "pool allocation " + std::to_string(e.count) + " fails";
         return e;
       },
       // Armed with the platform's set-up done: the drivers are next.
       nullptr, [](const Event &e, testbed::Machine &) { testbed::Firmware::Live().Memory().FailNthAllocation(e.count); },
       nullptr},
      {EventKind::EnterSetup, "enter_setup", {}, "once the drivers ran: the browser opens the boot form set's records",
       R"({"event": "enter_setup"})", ReadPlain<kEnterSetup>, nullptr, nullptr,
       [](const Event &e, SetupSession &s) { s.Enter(e.what); }},
      {EventKind::OpenBootPage, "open_boot_page", {}, "the boot page is shown (the build signal)",
       R"({"event": "open_boot_page"})", ReadPlain<kOpenBootPage>, nullptr, nullptr,
       [](const Event &e, SetupSession &s) { s.OpenPage(e.what); }},
      {EventKind::ToggleEntry, "toggle_entry", {"record", "place"},
       "`record: uefi\\|legacy`, `place` (1 is the top): the user enables or disables that entry",
       R"({"event": "toggle_entry", "place": 1})", ReadToggle, nullptr, nullptr,
       [](const Event &e, SetupSession &s) { s.Toggle(e.what, e.legacy, e.place); }},
      {EventKind::MoveEntry, "move_entry", {"record", "from", "to"}, "`record`, `from`, `to`: the user moves an entry",
       R"({"event": "move_entry", "from": 2, "to": 1})", ReadMove, nullptr, nullptr,
       [](const Event &e, SetupSession &s) { s.Move(e.what, e.legacy, e.place, e.to); }},
      {EventKind::SaveSetup, "save_setup", {}, "the browser saves its copies", R"({"event": "save_setup"})",
       ReadPlain<kSaveSetup>, nullptr, nullptr, [](const Event &e, SetupSession &s) { s.Save(e.what); }},
      {EventKind::LeaveSetup, "leave_setup", {}, "the user leaves setup without saving", R"({"event": "leave_setup"})",
       ReadPlain<kLeaveSetup>, nullptr, nullptr, [](const Event &e, SetupSession &s) { s.Leave(e.what); }},
  };
  return types;
}

}  // namespace

const std::vector<EventType> &EventTypes() { return Types(); }

// Returns a reference into the static table. The throw is reached when a value was added to
// EventKind without its row, a mistake in the program and not in the scenario.
const EventType &TypeOf(EventKind kind) {
  for (const EventType &t : Types())
    if (t.kind == kind) return t;
  throw std::logic_error("an event kind without a row in the event table");
}

// Does nothing for faults and setup steps, whose rows have no before action, so events of every
// kind can be passed in.
void ApplyBefore(const Event &e, testbed::Machine &machine, testbed::devices::DeviceModel &devices) {
  if (const EventType &t = TypeOf(e.kind); t.before) t.before(e, machine, devices);
}

// Tells the events that need a SetupSession from those that act through ApplyBefore or ArmFaults.
bool InSetup(const Event &e) { return TypeOf(e.kind).in_setup != nullptr; }

// Events without an arm action are skipped, so the whole list can be given. It has to be called
// while a firmware is live and its platform set-up is done, because fail_alloc reaches for
// Firmware::Live() and counts allocations from that point.
void ArmFaults(const std::vector<Event> &events, testbed::Machine &machine) {
  for (const Event &e : events)
    if (const EventType &t = TypeOf(e.kind); t.arm) t.arm(e, machine);
}

}  // namespace bootsim
