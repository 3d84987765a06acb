// The initial store: variables, Boot#### load options and BootOrder.
#include "tools/boot-sim/description_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/companions.h"

namespace bootsim::reading {

using namespace testbed::devices;

// Turns the described variables, load options and boot order into raw variable contents and
// appends them to m_.variables in the order they are read. BootOptionEvent does the encoding of a
// load option and returns it as an event, from which BootOptions copies the name, GUID, attributes
// and data. An option that names a device uses that device's path and its partition table in
// m_.devices, so the devices have to be built first.
void Reader::BootOptions(const Node &n) {
  for (const Node &o : n.Items()) {
    o.Object(BootOptionMembers());
    Event e = BootOptionEvent(o);
    m_.variables.push_back({e.name, e.guid, e.attributes, e.data});
  }
}

void Reader::BootOrder(const Node &n) {
  std::vector<uint8_t> order;
  for (const Node &i : n.Items()) {
    uint16_t v = static_cast<uint16_t>(i.Unsigned(0xFFFF));
    // Each number is stored low byte first: 0x0012 becomes 12 00. The list's order is the boot
    // order, and numbers are not compared with the options that exist.
    order.push_back(uint8_t(v));
    order.push_back(uint8_t(v >> 8));
  }
  m_.variables.push_back({u"BootOrder", gEfiGlobalVariableGuid, 7, order});
}

void Reader::Variables(const Node &n) {
  for (const Node &v : n.Items()) m_.variables.push_back(Variable(v));
}

testbed::Variable Reader::Variable(const Node &v) {
  v.Object({"name", "guid", "attributes", "hex", "ascii", "ucs2", "u16"});
  if (!v.Has("name")) v.Fail("an object with \"name\"");
  // The defaults are the global variable GUID and attributes 7: non-volatile, boot service and
  // runtime access.
  testbed::Variable out{v.Child("name").Text(), gEfiGlobalVariableGuid, 7, {}};
  if (out.name.empty()) v.Child("name").Fail("a variable name that is not empty");
  if (v.Has("guid")) out.guid = ReadGuid(v.Child("guid"));
  v.Opt("attributes", out.attributes, 0x7F);
  out.data = ReadValue(v);
  // The store loader's rule: what a description puts into the store, a saved store holds.
  if (const std::string problem = testbed::VariableStore::StoredVariableProblem(out.attributes, out.data.size());
      !problem.empty())
    v.Fail("a variable a store can hold, not one with " + problem);
  return out;
}

// A Boot#### load option: attributes, path size, description, path, optional data.
const std::vector<const char *> &BootOptionMembers() {
  static const std::vector<const char *> members = {"number", "description", "device",       "partition",
                                                    "path_hex", "file",       "active", "optional_hex"};
  return members;
}

Event Reader::BootOptionEvent(const Node &n) {
  Event e;
  if (!n.Has("number") || !n.Has("description")) n.Fail("an object with \"number\" and \"description\"");
  uint16_t num = static_cast<uint16_t>(n.Child("number").Unsigned(0xFFFF));
  std::vector<uint8_t> path;
  if (n.Has("device")) {
    path = PathOf(DeviceRef(n.Child("device")));
    // Dropped so that partition and file nodes can follow; a new end node is added below. The size
    // test keeps the subtraction from wrapping on a path shorter than 4 bytes.
    path.resize(path.size() >= 4 ? path.size() - 4 : 0);  // the end node comes last
    if (n.Has("partition")) {
      DeviceId disk = DeviceRef(n.Child("device"));
      const PartitionTableSettings &t = m_.devices->Partitions(disk);
      size_t index = n.Child("partition").Unsigned(128);
      // Partition numbers start at 1, so 2 selects partitions[1] while the node still carries 2.
      // Refusing 0 keeps index - 1 from wrapping.
      if (index == 0 || index > t.partitions.size() || t.scheme == PartitionScheme::None)
        n.Child("partition").Fail("the number of a partition of the disk, from 1");
      const PartitionSettings &p = t.partitions[index - 1];
      Bytes hd = t.scheme == PartitionScheme::Gpt
                     ? node::HardDriveGpt(uint32_t(index), p.start_lba, p.block_count, p.unique_guid)
                     : node::HardDriveMbr(uint32_t(index), p.start_lba, p.block_count, t.mbr_signature);
      path.insert(path.end(), hd.begin(), hd.end());
    }
  }
  // Replaces whatever "device" and "partition" have built, and gets no end node added below.
  if (n.Has("path_hex")) path = ReadHex(n.Child("path_hex"));
  if (n.Has("file")) {
    std::vector<uint8_t> f = Ucs2Bytes(n.Child("file").Text(), true);
    // A file path node (type 4, subtype 4) whose length includes its own 4-byte header: 6 bytes of
    // text give 04 04 0A 00.
    uint16_t len = static_cast<uint16_t>(4 + f.size());
    path.insert(path.end(), {0x04, 0x04, uint8_t(len), uint8_t(len >> 8)});
    path.insert(path.end(), f.begin(), f.end());
  }
  if (!n.Has("path_hex")) path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  bool active = true;
  n.OptBool("active", active);
  std::vector<uint8_t> d;
  uint32_t attr = active ? 1 : 0;
  // Bit 0 marks the option active. The path's size comes before the description and the path
  // itself, which is why the path is finished first: an active option with only an end node starts
  // 01 00 00 00 04 00.
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(attr >> (8 * i)));
  d.push_back(uint8_t(path.size()));
  d.push_back(uint8_t(path.size() >> 8));
  std::vector<uint8_t> desc = Ucs2Bytes(n.Child("description").Text(), true);
  d.insert(d.end(), desc.begin(), desc.end());
  d.insert(d.end(), path.begin(), path.end());
  // Optional data has no length field; it is whatever remains after the path, so it has to come
  // last.
  if (n.Has("optional_hex")) {
    std::vector<uint8_t> o = ReadHex(n.Child("optional_hex"));
    d.insert(d.end(), o.begin(), o.end());
  }
  char name[16];
  // Four upper-case hexadecimal digits, so number 26 is named Boot001A.
  std::snprintf(name, sizeof name, "Boot%04X", num);
  e.kind = EventKind::BootOption;
  e.name = std::u16string(name, name + std::strlen(name));
  e.guid = gEfiGlobalVariableGuid, e.data = d;
  e.what = std::string("the OS writes ") + name + " \"" + n.Child("description").String() + "\"";
  return e;
}

}  // namespace bootsim::reading
