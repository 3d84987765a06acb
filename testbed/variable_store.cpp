/*
 * Keeps variables in a map keyed by name and GUID, and gives each one a creation number that fixes
 * the order in which they are enumerated and saved. The runtime services check their parameters,
 * count the call in total and per variable, and only then touch the map; SetVariable also consults
 * the armed faults in between. Space use is computed from the map on demand, separately for
 * volatile and non-volatile variables. The host-side calls reach the same map without counters,
 * faults or quota. Serialize and Deserialize carry the non-volatile part through a byte image,
 * which SaveFile and LoadFile keep on disk.
 */
#include "testbed/variable_store.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testbed {

namespace {

constexpr UINT32 kKnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_HARDWARE_ERROR_RECORD |
                                    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;
// Attributes whose semantics (authenticated writes, the hardware error record space) the
// store does not model; a write with them is refused as unsupported, never half-honoured.
constexpr UINT32 kUnmodelledAttributes = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                         EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
// A SetVariable call with neither of these bits is a delete, whatever data it carries.
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Bounds the scan for a terminator; a name of exactly 1048576 characters still passes.
constexpr size_t kMaxNameChars = 1u << 20;

constexpr char kMagic[8] = {'T', 'B', 'V', 'S', 'T', 'O', 'R', 'E'};
constexpr UINT32 kFormatVersion = 1;

// Length of a null-terminated name, or SIZE_MAX when absurdly long.
size_t NameLength(const CHAR16 *name) {
  size_t n = 0;
  while (name[n] != 0)
    if (++n > kMaxNameChars) return SIZE_MAX;
  return n;
}

// Writes the low byte first by shifting, so the image does not depend on the host's byte order:
// 0x12345678 becomes 78 56 34 12.
void PutU32(std::vector<uint8_t> &out, UINT32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each byte is widened to UINT32 before the shift, since shifting a promoted int by 24 would reach
// the sign bit for bytes from 0x80 up.
UINT32 GetU32(const uint8_t *p) {
  return UINT32{p[0]} | (UINT32{p[1]} << 8) | (UINT32{p[2]} << 16) | (UINT32{p[3]} << 24);
}

// Produces 16 bytes: the three integer fields with their low byte first, then Data4 as it stands.
// GetGuid must mirror this layout.
void PutGuid(std::vector<uint8_t> &out, const EFI_GUID &g) {
  PutU32(out, g.Data1);
  out.push_back(static_cast<uint8_t>(g.Data2));
  out.push_back(static_cast<uint8_t>(g.Data2 >> 8));
  out.push_back(static_cast<uint8_t>(g.Data3));
  out.push_back(static_cast<uint8_t>(g.Data3 >> 8));
  out.insert(out.end(), g.Data4, g.Data4 + 8);
}

EFI_GUID GetGuid(const uint8_t *p) {
  EFI_GUID g;
  g.Data1 = GetU32(p);
  g.Data2 = static_cast<UINT16>(p[4] | (p[5] << 8));
  g.Data3 = static_cast<UINT16>(p[6] | (p[7] << 8));
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool Fail(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// GUIDs are ordered by their raw bytes, which is enough for a consistent map order but says
// nothing about creation order; Ordered supplies that.
bool VariableKey::operator<(const VariableKey &o) const {
  if (name != o.name) return name < o.name;
  return std::memcmp(&guid, &o.guid, sizeof guid) < 0;
}

bool VariableKey::operator==(const VariableKey &o) const {
  return name == o.name && std::memcmp(&guid, &o.guid, sizeof guid) == 0;
}

// The quota charge for one variable. A 4-character name with 10 data bytes costs 32 + 5 * 2 + 10 =
// 52.
size_t VariableStore::Cost(const std::u16string &name, size_t data_size) {
  return VariableLimits::kHeaderBytes + (name.size() + 1) * sizeof(CHAR16) + data_size;
}

// Summed afresh on each call, so there is no running total to keep in step when the map changes.
size_t VariableStore::UsedBytes(bool non_volatile) const {
  size_t used = 0;
  for (const auto &[key, e] : vars_)
    if (((e.var.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == non_volatile) used += Cost(key.name, e.var.data.size());
  return used;
}

// Returns iterators into vars_ sorted by creation number. They survive insertions, but not the
// erasure of the variable they point to.
std::vector<std::map<VariableKey, VariableStore::Entry>::const_iterator> VariableStore::Ordered() const {
  std::vector<std::map<VariableKey, Entry>::const_iterator> out;
  for (auto it = vars_.begin(); it != vars_.end(); ++it) out.push_back(it);
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->second.order < b->second.order; });
  return out;
}

// ---- runtime services ----

EFI_STATUS VariableStore::GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                      UINTN *data_size, void *data) {
  if (!name || !guid || !data_size) return EFI_INVALID_PARAMETER;
  size_t length = NameLength(name);
  if (length == SIZE_MAX) return EFI_INVALID_PARAMETER;
  if (length == 0) return EFI_NOT_FOUND;
  VariableKey key{std::u16string(name, length), *guid};
  // Counted before the lookup, so reads of missing variables and calls with too small a buffer
  // count too. Indexing per_variable_ also creates the entry for a name that was never stored.
  ++counters_.reads;
  ++per_variable_[key].reads;
  auto it = vars_.find(key);
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Entry &e = it->second;
  // This is how a caller asks for the size: with *data_size 0 and data null it gets the needed
  // size and the attributes. An empty stored value skips this branch.
  if (*data_size < e.var.data.size()) {
    *data_size = e.var.data.size();
    if (attributes) *attributes = e.var.attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null data pointer is an error only once the given size would have been enough.
  if (!data) return EFI_INVALID_PARAMETER;
  std::memcpy(data, e.var.data.data(), e.var.data.size());
  *data_size = e.var.data.size();
  if (attributes) *attributes = e.var.attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN *name_size, CHAR16 *name, EFI_GUID *guid) {
  if (!name_size || !name || !guid) return EFI_INVALID_PARAMETER;
  // The name must end within *name_size bytes. A size of 2 holding only the terminator gives limit
  // 1 and length 0, which starts the walk; a size of 0 or 1 gives limit 0 and is rejected.
  size_t length = 0;
  size_t limit = *name_size / sizeof(CHAR16);
  while (length < limit && name[length] != 0) ++length;
  if (length == limit) return EFI_INVALID_PARAMETER;  // no terminator inside the given size
  auto ordered = Ordered();
  size_t next = 0;
  // The previous name must still be in the store. If the caller deleted it between two calls, the
  // walk cannot continue from it and has to restart with an empty name.
  if (length != 0) {
    VariableKey key{std::u16string(name, length), *guid};
    auto it = std::find_if(ordered.begin(), ordered.end(), [&](auto v) { return v->first == key; });
    if (it == ordered.end()) return EFI_INVALID_PARAMETER;
    next = static_cast<size_t>(it - ordered.begin()) + 1;
  }
  if (next >= ordered.size()) return EFI_NOT_FOUND;
  const VariableKey &found = ordered[next]->first;
  UINTN need = (found.name.size() + 1) * sizeof(CHAR16);
  // Name and GUID are left alone here, so the caller can repeat the call with a larger buffer and
  // the same position.
  if (*name_size < need) {
    *name_size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, found.name.c_str(), need);
  *guid = found.guid;
  *name_size = need;
  return EFI_SUCCESS;
}

// Counts a failed write in the totals and for the variable, and hands the status back so that
// callers can return it directly.
EFI_STATUS VariableStore::Refuse(VariableCounters &c, EFI_STATUS status) {
  ++counters_.failed_writes;
  ++c.failed_writes;
  return status;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes, UINTN data_size,
                                      const void *data, bool *power_cut) {
  // Cleared first, so that every return other than the injected cut reports false.
  if (power_cut) *power_cut = false;
  size_t length = (name && guid) ? NameLength(name) : 0;
  if (!name || !guid || length == 0 || length == SIZE_MAX || (data_size && !data)) {
    // Without a usable name and GUID there is no key, so only the totals can record this failure.
    ++counters_.failed_writes;
    return EFI_INVALID_PARAMETER;
  }
  VariableKey key{std::u16string(name, length), *guid};
  // The reference stays valid for the whole call, since map nodes do not move. The entry appears
  // even if the write is then refused.
  VariableCounters &mine = per_variable_[key];
  // Malformed attributes are tested before unmodelled ones, so a call with both kinds gets
  // EFI_INVALID_PARAMETER rather than EFI_UNSUPPORTED.
  if ((attributes & ~kKnownAttributes) != 0) return Refuse(mine, EFI_INVALID_PARAMETER);
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return Refuse(mine, EFI_INVALID_PARAMETER);
  if (attributes & kUnmodelledAttributes) return Refuse(mine, EFI_UNSUPPORTED);

  // Past the parameter checks this is a write, as far as injected faults count.
  if (power_cut_nth_ && --power_cut_nth_ == 0) {
    // The countdown fires once: armed with 3, it goes 3, 2, 1 over two writes that continue, and
    // reaches 0 on the third. At 0 it is disarmed.
    if (power_cut) *power_cut = true;
    return Refuse(mine, EFI_DEVICE_ERROR);
  }
  // Counts down like the power cut, but a write stopped by the cut has already returned and is not
  // counted here. Writes to a key in failing_ do use up the count.
  bool fail = fail_nth_ && --fail_nth_ == 0;
  if (fail || std::find(failing_.begin(), failing_.end(), key) != failing_.end())
    return Refuse(mine, EFI_DEVICE_ERROR);

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 stored_attributes = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // An append of 0 bytes is not a delete, whereas attributes without an access bit delete even
  // when data is given.
  const bool remove = (!append && data_size == 0) || (attributes & kAccess) == 0;
  const auto *bytes = static_cast<const uint8_t *>(data);
  auto it = vars_.find(key);

  if (it != vars_.end()) {
    Entry &e = it->second;
    // Only attributes 0 may differ from the stored ones (a delete); APPEND_WRITE is not stored.
    if (attributes != 0 && stored_attributes != e.var.attributes) return Refuse(mine, EFI_INVALID_PARAMETER);
    // Deletes return before the space check, so they work while the store is marked full.
    if (remove) {
      vars_.erase(it);
      ++counters_.deletes;
      ++mine.deletes;
      return EFI_SUCCESS;
    }
    // The new value is built aside, so a refusal further down leaves the stored one intact.
    // Appending 3 bytes to 4 gives 7; a plain write starts from nothing.
    std::vector<uint8_t> value = append ? e.var.data : std::vector<uint8_t>();
    value.insert(value.end(), bytes, bytes + data_size);
    if (Cost(key.name, value.size()) > limits_.max_variable_bytes) return Refuse(mine, EFI_INVALID_PARAMETER);
    // Counted ahead of the comparison because an unchanged write is still a write; the
    // out-of-space branch below takes these counts back. Only the bytes passed in are added, so an
    // append of 3 bytes counts 3.
    ++counters_.writes;
    ++mine.writes;
    counters_.bytes_written += data_size;
    mine.bytes_written += data_size;
    if (value == e.var.data) {
      // Nothing changes, so nothing is written: no space needed.
      ++counters_.unchanged_writes;
      ++mine.unchanged_writes;
      return EFI_SUCCESS;
    }
    bool nv = (e.var.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    size_t capacity = nv ? limits_.non_volatile_bytes : limits_.volatile_bytes;
    // The old value's cost is taken out before the new one is added. With 1000 bytes in use,
    // growing a value from 100 to 150 bytes gives 1050, as header and name cancel out.
    size_t used = UsedBytes(nv) - Cost(key.name, e.var.data.size()) + Cost(key.name, value.size());
    if (full_ || used > capacity) {
      --counters_.writes;
      --mine.writes;
      counters_.bytes_written -= data_size;
      mine.bytes_written -= data_size;
      return Refuse(mine, EFI_OUT_OF_RESOURCES);
    }
    e.var.data = std::move(value);
    return EFI_SUCCESS;
  }

  // Deleting a variable that does not exist counts as a failed write.
  if (remove) return Refuse(mine, EFI_NOT_FOUND);
  if (Cost(key.name, data_size) > limits_.max_variable_bytes) return Refuse(mine, EFI_INVALID_PARAMETER);
  bool nv = (stored_attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  size_t capacity = nv ? limits_.non_volatile_bytes : limits_.volatile_bytes;
  if (full_ || UsedBytes(nv) + Cost(key.name, data_size) > capacity) return Refuse(mine, EFI_OUT_OF_RESOURCES);
  // Only creation draws an order number. Overwriting keeps a variable's place in the walk, while
  // deleting and creating it again moves it to the end.
  vars_[key] = Entry{Variable{key.name, key.guid, stored_attributes, std::vector<uint8_t>(bytes, bytes + data_size)},
                     next_order_++};
  ++counters_.writes;
  ++mine.writes;
  counters_.bytes_written += data_size;
  mine.bytes_written += data_size;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(UINT32 attributes, UINT64 *max_storage, UINT64 *remaining,
                                            UINT64 *max_variable) {
  if (!max_storage || !remaining || !max_variable) return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnownAttributes) || !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (attributes & kUnmodelledAttributes) return EFI_UNSUPPORTED;
  bool nv = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  size_t capacity = nv ? limits_.non_volatile_bytes : limits_.volatile_bytes;
  // Use can exceed capacity, since Put and Deserialize do not consult the limits; remaining is
  // then reported as 0 instead of wrapping. The maximum variable size leaves out the header but
  // includes the name: 32768 - 32 = 32736 by default.
  size_t used = UsedBytes(nv);
  *max_storage = capacity;
  *remaining = full_ ? 0 : (used < capacity ? capacity - used : 0);
  *max_variable = limits_.max_variable_bytes - VariableLimits::kHeaderBytes;
  return EFI_SUCCESS;
}

// ---- host side ----

void VariableStore::Put(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                        std::vector<uint8_t> data) {
  // Attributes, size and quota are taken as given. Replacing an existing variable keeps its order
  // number.
  VariableKey key{name, guid};
  auto it = vars_.find(key);
  if (it != vars_.end()) {
    it->second.var.attributes = attributes;
    it->second.var.data = std::move(data);
  } else {
    vars_[key] = Entry{Variable{name, guid, attributes, std::move(data)}, next_order_++};
  }
}

bool VariableStore::Remove(const std::u16string &name, const EFI_GUID &guid) {
  return vars_.erase(VariableKey{name, guid}) != 0;
}

const Variable *VariableStore::Find(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = vars_.find(VariableKey{name, guid});
  return it == vars_.end() ? nullptr : &it->second.var;
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  for (auto it : Ordered()) out.push_back(it->second.var);
  return out;
}

// Only the variables go; counters, armed faults and the next order number stay.
void VariableStore::Clear() { vars_.clear(); }

void VariableStore::BeginBoot() {
  // next_order_ is not reset, so variables created in the new boot are walked after the ones that
  // survived.
  std::erase_if(vars_, [](const auto &kv) { return (kv.second.var.attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
  counters_ = VariableCounters{};
  per_variable_.clear();
}

VariableCounters VariableStore::CountersFor(const std::u16string &name, const EFI_GUID &guid) const {
  auto it = per_variable_.find(VariableKey{name, guid});
  // Uses find rather than indexing, so asking about a variable does not add it to
  // CountersByVariable.
  return it == per_variable_.end() ? VariableCounters{} : it->second;
}

void VariableStore::FailWritesTo(const std::u16string &name, const EFI_GUID &guid) {
  // Stays in force across boots until ClearFaults.
  failing_.push_back(VariableKey{name, guid});
}
// Replaces any earlier count; 0 disarms the fault.
void VariableStore::FailNthWrite(size_t n) { fail_nth_ = n; }
void VariableStore::SetStoreFull(bool full) { full_ = full; }
void VariableStore::PowerCutAtWrite(size_t n) { power_cut_nth_ = n; }
void VariableStore::ClearFaults() {
  failing_.clear();
  fail_nth_ = 0;
  power_cut_nth_ = 0;
  full_ = false;
}

// ---- persistence ----

std::vector<uint8_t> VariableStore::Serialize() const {
  // The image starts with 16 bytes: magic, version and record count. Each record has 28 fixed
  // bytes (attributes, GUID, name size, data size), then the name and the data, so a 4-character
  // name with 3 data bytes takes 28 + 10 + 3 = 41.
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  PutU32(out, kFormatVersion);
  auto ordered = Ordered();
  // Filtered before the count is written, since the count must match the records that follow.
  std::erase_if(ordered, [](auto it) { return (it->second.var.attributes & EFI_VARIABLE_NON_VOLATILE) == 0; });
  PutU32(out, static_cast<UINT32>(ordered.size()));
  for (auto it : ordered) {
    const std::u16string &name = it->first.name;
    PutU32(out, it->second.var.attributes);
    PutGuid(out, it->first.guid);
    // The name's size is in bytes and includes the terminator: 2 characters give 6.
    PutU32(out, static_cast<UINT32>((name.size() + 1) * 2));
    PutU32(out, static_cast<UINT32>(it->second.var.data.size()));
    for (char16_t c : name) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), it->second.var.data.begin(), it->second.var.data.end());
  }
  return out;
}

std::string VariableStore::StoredVariableProblem(UINT32 attributes, size_t data_size) {
  if (data_size == 0) return "an empty value";
  if (attributes & EFI_VARIABLE_APPEND_WRITE) return "bad attributes (append-write is a way of writing)";
  if (!(attributes & EFI_VARIABLE_NON_VOLATILE) || !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) ||
      (attributes & ~kKnownAttributes))
    return "bad attributes (non-volatile with boot-service access, known bits only)";
  return "";
}

// Parses the whole image into a separate list and touches vars_ only after the last check, which
// is what keeps the store unchanged on failure.
bool VariableStore::Deserialize(const std::vector<uint8_t> &bytes, std::string *error) {
  const size_t header = sizeof kMagic + 8;
  if (bytes.size() < header || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return Fail(error, "not a variable store image");
  if (GetU32(bytes.data() + 8) != kFormatVersion) return Fail(error, "unknown format version");
  UINT32 count = GetU32(bytes.data() + 12);
  std::vector<std::pair<VariableKey, Entry>> loaded;
  size_t pos = header;
  for (UINT32 n = 0; n < count; ++n) {
    const size_t fixed = 4 + 16 + 4 + 4;
    // pos never passes the end of the image, so this subtraction cannot wrap.
    if (bytes.size() - pos < fixed) return Fail(error, "record " + std::to_string(n) + " is truncated");
    const uint8_t *p = bytes.data() + pos;
    UINT32 attributes = GetU32(p);
    EFI_GUID guid = GetGuid(p + 4);
    UINT32 name_bytes = GetU32(p + 20);
    UINT32 data_bytes = GetU32(p + 24);
    pos += fixed;
    // A size of 4 is the least a name can have: one character and its terminator. The sum is made
    // in size_t so that, where that is 64 bits wide, two large 32-bit sizes cannot wrap round and
    // pass.
    if (name_bytes < 4 || name_bytes % 2 || bytes.size() - pos < size_t{name_bytes} + data_bytes)
      return Fail(error, "record " + std::to_string(n) + " has bad sizes");
    if (const std::string problem = StoredVariableProblem(attributes, data_bytes); !problem.empty())
      return Fail(error, "record " + std::to_string(n) + " has " + problem);
    std::u16string name;
    // Stops before the terminator, which is checked separately below: with name_bytes 6 it reads
    // at 0 and 2.
    for (UINT32 k = 0; k + 2 < name_bytes; k += 2) {
      char16_t c = static_cast<char16_t>(bytes[pos + k] | (bytes[pos + k + 1] << 8));
      if (c == 0) return Fail(error, "record " + std::to_string(n) + " has a null inside its name");
      name.push_back(c);
    }
    if (bytes[pos + name_bytes - 2] != 0 || bytes[pos + name_bytes - 1] != 0)
      return Fail(error, "record " + std::to_string(n) + " name is not terminated");
    pos += name_bytes;
    std::vector<uint8_t> data(bytes.begin() + pos, bytes.begin() + pos + data_bytes);
    pos += data_bytes;
    VariableKey key{std::move(name), guid};
    for (const auto &l : loaded)
      if (l.first == key) return Fail(error, "record " + std::to_string(n) + " repeats a variable");
    // The order 0 is provisional; real numbers are drawn once the whole image has been accepted.
    loaded.emplace_back(key, Entry{Variable{key.name, key.guid, attributes, std::move(data)}, 0});
  }
  if (pos != bytes.size()) return Fail(error, "trailing bytes after the last record");
  // Volatile variables of the running boot stay; the non-volatile part is replaced.
  std::erase_if(vars_, [](const auto &kv) { return (kv.second.var.attributes & EFI_VARIABLE_NON_VOLATILE) != 0; });
  for (auto &[key, entry] : loaded) {
    // Image order becomes creation order, after the volatile variables that stayed. A volatile
    // variable with the same name and GUID as a loaded one is replaced by it.
    entry.order = next_order_++;
    vars_[key] = std::move(entry);
  }
  return true;
}

bool VariableStore::SaveFile(const std::string &path, std::string *error) const {
  std::vector<uint8_t> bytes = Serialize();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(error, "cannot write " + path);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.good() || Fail(error, "write failed: " + path);
}

bool VariableStore::LoadFile(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot read " + path);
  // The file is read whole, and Deserialize alone judges its content.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Deserialize(bytes, error);
}

}  // namespace testbed
