/*
 * Turns the changed variables of one boot into sentences that give reasons, by comparing the state
 * before the boot with the state after it. An Explainer rebuilds both stores from the boot record,
 * indexes them by option number, then sends a change, by its namespace and name, to the rules for
 * options, backups, BootOrder or the records. The rules work back from evidence: equal bytes,
 * matching device paths, backups written in the same boot. For options the first test that fits
 * decides the text, so the order of the tests matters. The indexes point into the two stores,
 * which must stay unchanged once indexed.
 */
#include "tools/boot-sim/explain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "platform/companions.h"
#include "tools/boot-sim/report_model.h"

namespace bootsim {
namespace {

using Store = std::vector<testbed::Variable>;
using Bytes = std::vector<uint8_t>;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pads to four upper-case digits, as the standard option names need: 0x1A gives "001A". A larger
// value simply prints more digits, and the buffer has room for all eight of a 32-bit number.
std::string Num(unsigned n) {
  char b[12];
  std::snprintf(b, sizeof b, "%04X", n);
  return b;
}
// Backups carry the same number as their option but in eight lower-case digits: option 0x1A has
// the backup "Boot0000001a".
std::string BackupName(unsigned n) {
  char b[16];
  std::snprintf(b, sizeof b, "Boot%08x", n);
  return b;
}

// "Boot" and `digits` hexadecimal digits (upper case for the standard names, as written).
std::optional<uint16_t> NumberIn(const std::u16string &name, size_t digits, bool upper) {
  // The exact length keeps options (8 characters) apart from backups (12), and shuts out BootOrder
  // (9). BootNext also has 8 characters, but fails below because N is not a hexadecimal digit.
  if (name.size() != 4 + digits || name.compare(0, 4, u"Boot") != 0) return std::nullopt;
  unsigned long n = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    char16_t c = name[i];
    int v = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
    if (v < 0 || (upper && c >= u'a')) return std::nullopt;
    n = n * 16 + unsigned(v);
  }
  // Eight digits can name more than 16 bits hold. Boot0001001a is refused here, as a plain cast
  // would turn it into option 001A.
  if (n > 0xFFFF) return std::nullopt;
  return uint16_t(n);
}

struct Option {
  bool valid = false;
  uint32_t attributes = 0;
  std::u16string description;
  Bytes path, optional;
};

// Reads the UEFI load option layout: 4 bytes of attributes, 2 of path length, a zero-terminated
// UTF-16 description, the path, then optional data up to the end. An early return leaves valid
// false, though attributes and part of the description may already be filled in, so callers must
// test valid first.
Option Parse(const Bytes &d) {
  Option o;
  if (d.size() < 6) return o;
  o.attributes = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24);
  size_t path_len = d[4] | (d[5] << 8), at = 6;
  for (;; at += 2) {
    // Both bytes of a character must be there, so a description without its terminator ends here
    // as invalid rather than reading past the data.
    if (at + 1 >= d.size()) return o;
    char16_t c = char16_t(d[at] | (d[at + 1] << 8));
    if (!c) break;
    o.description += c;
  }
  at += 2;
  // With the description "AB" the terminator sits at 10 and the path starts at 12. In 20 bytes of
  // data a path length of 8 just fits and leaves no optional data; 9 is refused.
  if (at + path_len > d.size()) return o;
  o.valid = true;
  o.path.assign(d.begin() + at, d.begin() + at + path_len);
  o.optional.assign(d.begin() + at + path_len, d.end());
  return o;
}

// Attributes and optional data are left out on purpose of the comparison, so an option still
// matches after being deactivated or given new flags. Two invalid options do not match each other.
bool SameContent(const Option &a, const Option &b) {
  return a.valid && b.valid && a.description == b.description && a.path == b.path;
}

// The nodes of a path up to its end: (offset, length).
std::vector<std::pair<size_t, size_t>> Nodes(const Bytes &p) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t at = 0; at + 4 <= p.size();) {
    size_t len = p[at + 2] | (p[at + 3] << 8);
    // A length below 4 cannot even cover the node's own header, and 0 would keep the loop on the
    // same spot for ever. A node that runs past the data ends the walk too; the nodes before it
    // are kept.
    if (len < 4 || at + len > p.size() || p[at] == 0x7F) break;
    out.push_back({at, len});
    at += len;
  }
  return out;
}
bool FirstNodeIs(const Bytes &p, uint8_t type, uint8_t sub) { return p.size() >= 4 && p[0] == type && p[1] == sub; }
bool HasNode(const Bytes &p, uint8_t type, uint8_t sub) {
  for (auto [at, len] : Nodes(p))
    if (p[at] == type && p[at + 1] == sub) return true;
  return false;
}
// The last node decides, and it must be a messaging node (type 3). A path that ends in the MAC
// address node of a network card is therefore not a network boot.
bool IsNetwork(const Bytes &p) {
  auto n = Nodes(p);
  const uint8_t sub = n.empty() || p[n.back().first] != 3 ? 0 : p[n.back().first + 1];
  return sub == 12 || sub == 13 || sub == 24;  // IPv4, IPv6, URI
}
// A path counts as a loader when it starts with a hard drive node (4, 1), even without a file, or
// has a file path node (4, 4) anywhere.
bool IsLoader(const Bytes &p) { return FirstNodeIs(p, 4, 1) || HasNode(p, 4, 4); }
// A device's path is a prefix of the paths of what hangs from it only without its end node, so
// both sides of the prefix tests go through here. A path without an end node comes back unchanged.
Bytes WithoutEnd(Bytes p) {
  if (p.size() >= 4 && p[p.size() - 4] == 0x7F && p[p.size() - 3] == 0xFF) p.resize(p.size() - 4);
  return p;
}

// The flags are the four little-endian bytes just before a closing "ISXQ" in the optional data:
// with 10 bytes of it they are bytes 2 to 5 and the mark is 6 to 9. Data without the mark gives 0,
// the same as flags that are all clear.
uint32_t Flags(const Option &o) {
  const Bytes &d = o.optional;
  if (d.size() < 8 || std::memcmp(d.data() + d.size() - 4, "ISXQ", 4) != 0) return 0;
  size_t at = d.size() - 8;
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
}
constexpr uint32_t kReplacedDevice = 1u << 2;

struct Record {
  bool valid = false;
  size_t size = 0;
  unsigned user_ordered = 0, list_flag = 0;
  std::vector<uint16_t> items;
  std::vector<uint8_t> positions, enabled;
};
// The layout is fixed at 104 bytes with room for 25 entries: count at 0, positions at 2 to 26,
// option numbers at 27 to 76, two single bytes at 77 and 78, enabled bytes at 79 to 103. The size
// is kept for an invalid record too, since the messages report it.
Record ParseRecord(const Bytes &d) {
  Record r;
  r.size = d.size();
  if (d.size() != 104) return r;
  unsigned count = d[0] | (d[1] << 8);
  // A count above 25 would make the reads of one array run into the next, so the whole record is
  // refused.
  if (count > 25) return r;
  r.valid = true;
  // The three vectors are parallel: index i in each belongs to the same entry. For the last one, i
  // = 24, the number is read from bytes 75 and 76.
  for (unsigned i = 0; i < count; ++i) {
    r.items.push_back(uint16_t(d[27 + 2 * i] | (d[28 + 2 * i] << 8)));
    r.positions.push_back(d[2 + i]);
    r.enabled.push_back(d[79 + i]);
  }
  r.list_flag = d[77], r.user_ordered = d[78];
  return r;
}

std::string Numbers(const std::vector<uint16_t> &v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + Num(v[i]);
  return s.empty() ? "(empty)" : s;
}

// Works on one boot. The maps hold pointers into this object's own stores, so a copy of it would
// still point into the original.
class Explainer {
 public:
  // The store before the boot is the one after it with the changes undone.
  explicit Explainer(const BootRecord &r) : r_(r) {
    after_ = r.store;
    // Applying the after values makes the changed variables agree with the change list. The second
    // loop then puts back the old values, or removes what did not exist before. Both go through
    // the list in the same order, so a variable is expected in it once.
    for (const VariableChange &c : r.changes) Put(after_, c, c.has_after, c.attributes_after, c.after);
    before_ = after_;
    for (const VariableChange &c : r.changes) Put(before_, c, c.had_before, c.attributes_before, c.before);
    // Must come after both loops: Put erases and appends, which would leave the pointers in the
    // maps dangling.
    Index(before_, ob_, kb_, order_b_);
    Index(after_, oa_, ka_, order_a_);
  }

  // A change that no rule covers, such as a variable of another namespace, gets no entry in the
  // result. The namespace is tested before the name, so a Boot0001 under a foreign GUID is not
  // taken for an option.
  std::vector<Why> Run() {
    std::vector<Why> out;
    for (const VariableChange &c : r_.changes) {
      Why w{c.name, c.guid, {}};
      if (SameGuid(c.guid, gEfiGlobalVariableGuid)) {
        if (auto n = NumberIn(c.name, 4, true)) w.lines.push_back(OptionLine(*n));
        else if (c.name == u"BootOrder") w.lines = OrderLines();
      } else if (SameGuid(c.guid, gPlatformVariableGuid)) {
        if (auto n = NumberIn(c.name, 8, false)) w.lines.push_back(BackupLine(*n));
        else if (c.name == u"QX_UefiBootOrder" || c.name == u"QX_LegacyBootOrder") w.lines = RecordLines(c);
      }
      if (!w.lines.empty()) out.push_back(std::move(w));
    }
    return out;
  }

 private:
  using Map = std::map<uint16_t, const testbed::Variable *>;
  // Removes any old value before adding the new one, so a name and GUID stay unique. With present
  // false only the removal happens, which is how a deletion or an undone creation is expressed.
  static void Put(Store &s, const VariableChange &c, bool present, uint32_t attributes, const Bytes &data) {
    std::erase_if(s, [&](const testbed::Variable &v) { return v.name == c.name && SameGuid(v.guid, c.guid); });
    if (present) s.push_back({c.name, c.guid, attributes, data});
  }
  static void Index(const Store &s, Map &options, Map &backups, std::optional<std::vector<uint16_t>> &order) {
    for (const auto &v : s) {
      if (SameGuid(v.guid, gEfiGlobalVariableGuid)) {
        if (auto n = NumberIn(v.name, 4, true)) options[*n] = &v;
        if (v.name == u"BootOrder") {
          // An existing but empty BootOrder becomes an empty list, while a missing one stays
          // nullopt; OrderLines tells the two apart. Numbers are little-endian pairs, and an odd
          // last byte is ignored.
          order.emplace();
          for (size_t i = 0; i + 1 < v.data.size(); i += 2) order->push_back(uint16_t(v.data[i] | (v.data[i + 1] << 8)));
        }
      } else if (SameGuid(v.guid, gPlatformVariableGuid)) {
        if (auto n = NumberIn(v.name, 8, false)) backups[*n] = &v;
      }
    }
  }
  static const testbed::Variable *At(const Map &m, uint16_t n) {
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second;
  }
  // A missing variable and an unreadable one both give an invalid Option. Rules that must tell
  // them apart ask At as well.
  static Option OptionAt(const Map &m, uint16_t n) { return At(m, n) ? Parse(At(m, n)->data) : Option{}; }
  bool Created(const Map &before, const Map &after, uint16_t n) const { return !At(before, n) && At(after, n); }
  // Compares the data alone: a backup that was already there with the same bytes does not count as
  // written, and is no evidence of a move in this boot.
  bool WrittenThisBoot(const Map &before, const Map &after, uint16_t n) const {
    return At(after, n) && (!At(before, n) || At(before, n)->data != At(after, n)->data);
  }

  // The path with a short-form start replaced by the path of the handle that holds its
  // partition, so that it can be matched against the devices.
  Bytes FullPath(const Bytes &path) const {
    // Only a path that starts at the hard drive node is short. If a handle has nodes of 12, 6 and
    // 10 bytes before an identical drive node, those 28 bytes are put in front of the whole option
    // path. The first such handle wins; without one the path comes back as it was.
    if (!FirstNodeIs(path, 4, 1)) return path;
    auto nodes = Nodes(path);
    if (nodes.empty()) return path;
    const Bytes hd(path.begin(), path.begin() + nodes[0].second);
    for (const Bytes &h : r_.handle_paths)
      for (auto [at, len] : Nodes(h))
        if (len == hd.size() && std::equal(hd.begin(), hd.end(), h.begin() + at)) {
          Bytes full(h.begin(), h.begin() + at);
          full.insert(full.end(), path.begin(), path.end());
          return full;
        }
    return path;
  }

  // The described device a path leads to (the longest one whose path starts it), and when it
  // is absent in this boot, the unplugged device it hangs from.
  struct Target {
    const DeviceSeen *device = nullptr;
    const DeviceSeen *gone = nullptr;  // unplugged, the device or one it hangs from
    bool present = false;              // some handle of this boot has the path's device part
  };
  // An unplugged device has no current path, so its last known one stands in. For a stick behind
  // an unplugged hub, device becomes the stick, as the longer prefix, while gone becomes the hub,
  // so the reason names what was pulled out.
  Target TargetOf(const Bytes &path) const {
    Target t;
    const Bytes full = WithoutEnd(FullPath(path));
    size_t best = 0;
    for (const DeviceSeen &d : r_.devices) {
      const Bytes p = WithoutEnd(d.path.empty() ? d.known_path : d.path);
      if (p.empty() || p.size() > full.size() || !std::equal(p.begin(), p.end(), full.begin())) continue;
      if (p.size() > best) best = p.size(), t.device = &d;
      if (!d.plugged && (!t.gone || p.size() > WithoutEnd(t.gone->known_path).size())) t.gone = &d;
    }
    // Present needs both a current path and no unplugged device above it. A described device that
    // never appeared in this boot has neither gone nor present set.
    if (t.device) t.present = !t.device->path.empty() && !t.gone;
    return t;
  }
  std::string GoneText(const DeviceSeen &d) const {
    bool now = std::count(r_.unplugged.begin(), r_.unplugged.end(), d.id) > 0;
    return "its device " + d.id + " is gone (" + (now ? "unplugged before this boot" : "unplugged") + ")";
  }
  // Why an option's device cannot be booted in this boot; "" when it is there.
  std::string Absence(const Option &o) const {
    // Legacy options name a slot of the BBS table instead of a place in the device tree, so
    // matching their paths against devices would say nothing.
    if (FirstNodeIs(o.path, 5, 1)) return BbsAbsence(o);
    Target t = TargetOf(o.path);
    if (t.gone) return GoneText(*t.gone);
    if (t.device && !t.present) return "its device " + t.device->id + " is not connected in this boot";
    if (!t.device) {
      const Bytes full = WithoutEnd(FullPath(o.path));
      // For a device the description does not know, a handle whose path starts the option's path
      // is proof enough that it is there. Empty handle paths are skipped because they would match
      // everything.
      for (const Bytes &h : r_.handle_paths) {
        const Bytes p = WithoutEnd(h);
        if (!p.empty() && p.size() <= full.size() && std::equal(p.begin(), p.end(), full.begin())) return "";
      }
      return FirstNodeIs(o.path, 4, 1) ? "no disk of this boot holds its partition" : "no device of this boot has its path";
    }
    return "";
  }
  std::string BbsAbsence(const Option &o) const {
    if (o.optional.size() < 2) return "";
    // The first two optional bytes are the table index, low byte first: 02 00 means entry 2, which
    // a table of two entries does not have. With fewer than two bytes no absence is claimed.
    size_t index = o.optional[0] | (o.optional[1] << 8);
    if (index >= r_.legacy_bios.table.size()) return "the BBS table has no entry " + std::to_string(index);
    const BbsSlot &s = r_.legacy_bios.table[index];
    if (s.device_unplugged) return "its BBS entry " + std::to_string(index) + " is empty: " + s.device + " is unplugged";
    return "";
  }
  std::string DeviceName(const Option &o) const {
    if (FirstNodeIs(o.path, 5, 1)) {
      // Without an index 0xFFFF is used, so the text still names an entry, 65535.
      size_t index = o.optional.size() >= 2 ? o.optional[0] | (o.optional[1] << 8) : 0xFFFF;
      std::string dev = index < r_.legacy_bios.table.size() && !r_.legacy_bios.table[index].device.empty()
                            ? " (" + r_.legacy_bios.table[index].device + ")" : "";
      return "BBS entry " + std::to_string(index) + dev;
    }
    Target t = TargetOf(o.path);
    std::string what = IsNetwork(o.path) ? "network boot " : IsLoader(o.path) ? "OS loader on " : "device ";
    return what + (t.device ? t.device->id : "(undescribed)");
  }
  // Also true for a device behind the one plugged in: if a hub is new, so is the stick whose known
  // path begins with the hub's.
  bool PluggedNow(const Option &o) const {
    Target t = TargetOf(o.path);
    for (const std::string &id : r_.plugged)
      for (const DeviceSeen &d : r_.devices)
        if (d.id == id && t.device) {
          const Bytes p = WithoutEnd(d.known_path), q = WithoutEnd(t.device->known_path);
          if (p.size() <= q.size() && std::equal(p.begin(), p.end(), q.begin())) return true;
        }
    return false;
  }
  static std::string Quoted(const std::u16string &s) { return "\"" + PrintableText(s) + "\""; }

  // Another option that this boot deleted and whose content went where `pred` says.
  template <typename P>
  std::optional<uint16_t> DeletedWhere(uint16_t not_this, P pred) const {
    // The map is sorted, so with several candidates the lowest number is named. Only options
    // present before and gone after are offered to pred.
    for (const auto &[m, v] : ob_)
      if (m != not_this && !At(oa_, m) && pred(Parse(v->data), *v)) return m;
    return std::nullopt;
  }

  // Handles a restore first, then creation (no value before), deletion (no value after) and
  // finally rewriting, where both exist. TakenOut calls it too, to explain a number whose variable
  // was deleted.
  std::string OptionLine(uint16_t n) const {
    const std::string name = "Boot" + Num(n);
    const testbed::Variable *b = At(ob_, n), *a = At(oa_, n), *backup = At(kb_, n);
    const Option ob = OptionAt(ob_, n), oa = OptionAt(oa_, n);
    // The backup is looked up as it was before the boot, since a restore may delete it in the same
    // boot.
    if (a && backup && a->data == backup->data)
      return name + (b ? " restored" : " created") + " from its backup " + BackupName(n) +
             (b && ob.valid ? ": the OS loader it held (" + Quoted(ob.description) + ") is not found" : "");
    if (!b) {
      if (!oa.valid) return name + " created: not a valid load option";
      // A renumbered option looks like a new one with a deleted twin, so this comes before the
      // tests that would call its device new.
      if (auto m = DeletedWhere(n, [&](const Option &o, const testbed::Variable &) { return SameContent(o, oa); }))
        return name + " created: it takes over Boot" + Num(*m) + " (same description and path)";
      if (FirstNodeIs(oa.path, 5, 1)) return name + " created: new legacy option for " + DeviceName(oa);
      if (PluggedNow(oa)) return name + " created: " + DeviceName(oa) + " is new (plugged in before this boot)";
      std::string absent = Absence(oa);
      if (!absent.empty()) return name + " created although " + absent;
      return name + " created: " + DeviceName(oa) + " had no option";
    }
    if (!a) {
      if (!ob.valid) return name + " deleted: it was invalid (not a load option, " + std::to_string(b->data.size()) + " bytes)";
      for (const auto &[m, v] : oa_) {
        if (m == n) continue;
        const Option am = Parse(v->data), bm = OptionAt(ob_, m);
        // Two cases look alike here: a surviving option now has the deleted one's content. If the
        // survivor had it before the boot as well, the two were duplicates; if it held something
        // else, the content moved there. So with equal Boot0003 and Boot0005, losing 0005 is a
        // merge.
        if (SameContent(am, ob) && SameContent(bm, ob))
          return name + " deleted: merged as a duplicate into Boot" + Num(m) + " (same description and path)";
        if (SameContent(am, ob))
          return name + " deleted: bound to its disk's option: the OS loader now lives under Boot" + Num(m) +
                 (WrittenThisBoot(kb_, ka_, m) ? " (its former content is kept as the backup " + BackupName(m) + ")" : "");
      }
      // The content may live on as a backup under another number. That is matched byte for byte,
      // because a backup is a copy of the whole variable.
      for (const auto &[m, v] : ka_)
        if (m != n && v->data == b->data && WrittenThisBoot(kb_, ka_, m))
          return name + " deleted: displaced by the OS loader bound to its disk, Boot" + Num(m) +
                 "; its content is kept as the backup " + BackupName(m);
      std::string absent = Absence(ob);
      if (IsLoader(ob.path))
        return name + " deleted: the OS loader it names is not found" + (absent.empty() ? "" : " (" + absent + ")") +
               (backup ? "" : " and it has no backup");
      if (!absent.empty()) return name + " deleted: " + absent;
      return name + " deleted; no rule of the simulator explains it";
    }
    if (!ob.valid && oa.valid) return name + " rewritten: the invalid value replaced by a load option";
    if (!oa.valid) return name + " rewritten: not a valid load option";
    if (ob.path == oa.path && ob.description != oa.description)
      return name + " rewritten: " + DeviceName(oa) + " now reports the description " + Quoted(oa.description) +
             " (was " + Quoted(ob.description) + ")";
    if (ob.path != oa.path) {
      if (auto m = DeletedWhere(n, [&](const Option &o, const testbed::Variable &) { return SameContent(o, oa); })) {
        if (SameContent(OptionAt(ob_, *m), ob))
          return name + " rewritten: Boot" + Num(*m) + " merged into it as a duplicate";
        return name + " rewritten: bound to the OS loader of Boot" + Num(*m) + ", which now lives under this number" +
               (WrittenThisBoot(kb_, ka_, n) ? "; the former content is kept as the backup " + BackupName(n) : "");
      }
      return name + " rewritten: its path changed";
    }
    // From here on path and description are equal, so the difference lies in the optional data or
    // the attributes.
    if (ob.optional != oa.optional) {
      if ((Flags(oa) & kReplacedDevice) && !(Flags(ob) & kReplacedDevice) && WrittenThisBoot(kb_, ka_, n)) {
        // WrittenThisBoot has just shown that the backup exists, so At cannot return null inside
        // the lambda.
        auto m = DeletedWhere(n, [&](const Option &, const testbed::Variable &v) { return v.data == At(ka_, n)->data; });
        return name + " rewritten: bound to an OS loader's disk; it took over " +
               (m ? "Boot" + Num(*m) : std::string("the disk's option")) + ", kept as the backup " + BackupName(n);
      }
      char b2[80];
      std::snprintf(b2, sizeof b2, " rewritten: its flags 0x%X -> 0x%X", Flags(ob), Flags(oa));
      return name + b2;
    }
    // Bit 0 of the attributes is the UEFI "active" flag; the exclusive or is 1 when exactly one
    // side has it. A change from 1 to 0 prints "0x01 -> 0x00".
    if ((ob.attributes ^ oa.attributes) & 1)
      return name + ((oa.attributes & 1) ? " activated" : " deactivated") + " (attributes 0x" + Num(ob.attributes).substr(2) +
             " -> 0x" + Num(oa.attributes).substr(2) + ")";
    return name + " rewritten; no rule of the simulator explains it";
  }

  // Why a number left BootOrder while its variable may stay.
  std::string TakenOut(uint16_t n) const {
    const std::string name = Num(n);
    const testbed::Variable *b = At(ob_, n);
    if (!b) return name + " taken out: there is no Boot" + name;
    // Judges the option by its content before the boot, which is still available when the variable
    // has been deleted.
    const Option o = Parse(b->data);
    if (!o.valid) return name + " taken out: Boot" + name + " is invalid";
    if (!At(oa_, n)) return name + " taken out: " + OptionLine(n);
    std::string absent = Absence(o);
    std::string stays = " (Boot" + name + " stays)";
    if (!absent.empty()) return name + " taken out: " + absent + stays;
    if (IsLoader(o.path)) return name + " taken out: the OS loader it names is not found" + stays;
    if (!(o.attributes & 1)) return name + " taken out: inactive, and no device of this boot is the same option" + stays;
    return name + " taken out although " + DeviceName(o) + " is there: the drivers keep only options they made or own" + stays;
  }

  std::vector<std::string> OrderLines() const {
    std::vector<std::string> out;
    if (!order_a_) return {"BootOrder deleted: no option is left"};
    // A missing old order counts as empty, so every number then gets its own "added" line after
    // the "created" one.
    const std::vector<uint16_t> before = order_b_ ? *order_b_ : std::vector<uint16_t>{}, &after = *order_a_;
    auto in = [](const std::vector<uint16_t> &v, uint16_t n) { return std::find(v.begin(), v.end(), n) != v.end(); };
    if (!order_b_) out.push_back("BootOrder created: " + Numbers(after));
    for (uint16_t n : after)
      if (!in(before, n))
        out.push_back(Num(n) + " added" + (Created(ob_, oa_, n) ? ": Boot" + Num(n) + " is new"
                                           : !At(oa_, n)                 ? ""
                                           : PluggedNow(Parse(At(oa_, n)->data))
                                               ? " back: " + DeviceName(Parse(At(oa_, n)->data)) + " is back (plugged in before this boot)"
                                               : " back: Boot" + Num(n) + " is listed again"));
    for (uint16_t n : before)
      if (!in(after, n)) out.push_back(TakenOut(n));
    // Sorting is judged on the shared numbers alone. From 0001,0002,0003 to 0003,0001,0004, one is
    // added and one taken out, and the shared rest goes from 0001,0003 to 0003,0001, so it was
    // re-sorted.
    std::vector<uint16_t> kept_b, kept_a;
    for (uint16_t n : before)
      if (in(after, n)) kept_b.push_back(n);
    for (uint16_t n : after)
      if (in(before, n)) kept_a.push_back(n);
    if (kept_b != kept_a) {
      bool record = false;
      for (const VariableChange &c : r_.changes)
        record = record || c.name == u"QX_UefiBootOrder" || c.name == u"QX_LegacyBootOrder";
      out.push_back("re-sorted (" + Numbers(kept_b) + " -> " + Numbers(kept_a) + ")" +
                    (record ? ": it follows the maker's records" : ": it follows the maker's records as stored"));
    }
    if (out.empty()) out.push_back("BootOrder rewritten with the same numbers");
    return out;
  }

  std::string BackupLine(uint16_t n) const {
    const std::string name = BackupName(n), opt = "Boot" + Num(n);
    const testbed::Variable *b = At(kb_, n), *a = At(ka_, n);
    if (a) {
      // Looks among the options before the boot for the one whose bytes were saved. If
      // Boot00000001 now holds what was in Boot0004, the text names Boot0004 as kept and Boot0001
      // as the loader's new number.
      for (const auto &[m, v] : ob_)
        if (v->data == a->data) {
          const Option o = Parse(v->data);
          return name + (b ? " rewritten" : " created") + ": it keeps Boot" + Num(m) + " as it was (" +
                 Quoted(o.description) + "), displaced by the OS loader now bound to its disk as " + opt;
        }
      return name + (b ? " rewritten" : " created") + ": the former content of " + opt;
    }
    // The old backup's bytes found in the option now mean that it was restored from it.
    if (At(oa_, n) && b && At(oa_, n)->data == b->data) return name + " deleted: used, " + opt + " restored from it";
    if (!At(oa_, n)) return name + " deleted with " + opt;
    return name + " deleted: " + opt + " keeps the OS loader, or the database no longer holds its device";
  }

  // An invalid, deleted or newly created record ends with a single line, since there is nothing
  // sensible to compare it with. Otherwise the differences are listed one by one.
  std::vector<std::string> RecordLines(const VariableChange &c) const {
    const std::string name = PrintableText(c.name);
    std::vector<std::string> out;
    if (!c.has_after) return {name + " deleted"};
    const Record a = ParseRecord(c.after), b = ParseRecord(c.before);
    if (!a.valid) return {name + " written: not a valid record (" + std::to_string(a.size) + " bytes)"};
    if (!c.had_before) return {name + " created: built from the options (" + Numbers(a.items) + ")"};
    if (!b.valid) {
      return {name + " rebuilt: the stored value was not a valid record (" + std::to_string(b.size) + " bytes)"};
    }
    auto in = [](const std::vector<uint16_t> &v, uint16_t n) { return std::find(v.begin(), v.end(), n) != v.end(); };
    for (uint16_t n : a.items)
      if (!in(b.items, n))
        out.push_back("Boot" + Num(n) + " appended" + (Created(ob_, oa_, n) ? ": a new option" : ""));
    for (uint16_t n : b.items)
      if (!in(a.items, n))
        out.push_back("Boot" + Num(n) + " dropped: " + (At(oa_, n) ? "it has no device and no longer counts" : "no such option now"));
    std::vector<uint16_t> kb, ka;
    for (uint16_t n : b.items)
      if (in(a.items, n)) kb.push_back(n);
    for (uint16_t n : a.items)
      if (in(b.items, n)) ka.push_back(n);
    const bool pending = std::any_of(r_.events.begin(), r_.events.end(), [&](const std::string &e) {
      // Matches the opening words of an event's text, so this string must change together with the
      // wording of that event.
      return e.rfind("setup saved a reorder of " + name, 0) == 0;
    });
    if (kb != ka || b.positions != a.positions)
      out.push_back(pending ? "the reorder saved in setup is applied (" + Numbers(kb) + " -> " + Numbers(ka) + ")"
                            : "reordered (" + Numbers(kb) + " -> " + Numbers(ka) + ")");
    // Enabled bytes are parallel to the items, so comparing them says something only while the
    // items are the same and in the same order.
    if (b.enabled != a.enabled && kb == ka && b.items == a.items) out.push_back("enabled bytes changed");
    if (b.user_ordered != a.user_ordered)
      out.push_back("UserOrdered " + std::to_string(b.user_ordered) + " -> " + std::to_string(a.user_ordered) +
                    (a.user_ordered ? ": the user's order is kept from now on" : ""));
    if (out.empty()) out.push_back(name + " rewritten");
    // Lines already starting with the record's name are left alone, so it does not appear twice.
    for (auto &l : out)
      if (l.rfind(name, 0) != 0) l = name + ": " + l;
    return out;
  }

  const BootRecord &r_;
  Store before_, after_;
  // First letter: o for options, k for backups. Second letter: b before the boot, a after it.
  Map ob_, oa_, kb_, ka_;
  std::optional<std::vector<uint16_t>> order_b_, order_a_;
};

}  // namespace

// The Explainer refers to boot without copying it and is gone when the call ends; the result holds
// its own strings.
std::vector<Why> Explain(const BootRecord &boot) { return Explainer(boot).Run(); }

}  // namespace bootsim
