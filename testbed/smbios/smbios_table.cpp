/*
 * Keeps SMBIOS structures in the order they were added and serves them through the SMBIOS
 * protocol. Each new structure passes through one checker that measures its string set and lists
 * its defects. The protocol path stores a defective structure along with its problems as long as
 * its end can be found, while the path for platform data refuses any defect. Stored bytes always
 * carry the assigned handle, which walks, removal and the exported dump depend on. Tests can
 * inject failures and read back counts, problems and a complete table image.
 */
#include "testbed/smbios/smbios_table.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace testbed {

namespace {

using Binding = SmbiosTable::Binding;

EFI_STATUS EFIAPI AddEntry(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                           EFI_SMBIOS_TABLE_HEADER *Record) {
  EFI_STATUS status = Binding::Call(This, "Smbios.Add", &SmbiosTable::Add, ProducerHandle, SmbiosHandle, Record);
  Firmware::Live().LeaveToDriver();
  return status;
}

EFI_STATUS EFIAPI UpdateStringEntry(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, UINTN *, CHAR8 *) {
  return Firmware::Live().Result("Smbios.UpdateString", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI RemoveEntry(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle) {
  return Binding::Call(This, "Smbios.Remove", &SmbiosTable::Remove, SmbiosHandle);
}

EFI_STATUS EFIAPI GetNextEntry(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TYPE *Type,
                               EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle) {
  return Binding::Call(This, "Smbios.GetNext", &SmbiosTable::GetNext, SmbiosHandle, Type, Record, ProducerHandle);
}

// Offsets of the formatted-area bytes that hold string numbers, per structure type.
const std::map<uint8_t, std::vector<size_t>> &StringFields() {
  // Only bytes that index the string set belong here. Fields at a variable offset, such as the
  // type 3 SKU number, are handled in CheckSmbiosStructure.
  static const std::map<uint8_t, std::vector<size_t>> fields = {
      {0, {0x04, 0x05, 0x08}},
      {1, {0x04, 0x05, 0x06, 0x07, 0x19, 0x1A}},
      {2, {0x04, 0x05, 0x06, 0x07, 0x08, 0x0A}},
      {3, {0x04, 0x06, 0x07, 0x08}},
  };
  return fields;
}

// The shortest formatted area each known type has in any SMBIOS version.
const std::map<uint8_t, size_t> &MinimumLengths() {
  static const std::map<uint8_t, size_t> lengths = {{0, 0x12}, {1, 0x08}, {2, 0x08}, {3, 0x09}, {11, 0x05}, {13, 0x16}};
  return lengths;
}

std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", value);
  return text;
}

void CheckStringNumber(const uint8_t *bytes, size_t offset, size_t strings, const char *what,
                       std::vector<std::string> &problems) {
  // A field beyond the formatted length is absent, as in structures laid out for an older SMBIOS
  // version, and is not a problem.
  if (offset >= bytes[1]) return;
  // String numbers start at 1 and 0 means no string. With two strings, 0 to 2 pass and 3 is
  // reported.
  if (bytes[offset] > strings)
    problems.push_back(std::string(what) + " at " + Hex(offset) + " is string " + std::to_string(bytes[offset]) +
                       " of a set of " + std::to_string(strings));
}

}  // namespace

std::vector<std::string> SmbiosStructure::Strings() const {
  std::vector<std::string> strings;
  size_t at = Length();
  // Two zeros right after the formatted area are the form of an empty set.
  if (at + 1 < bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0) return strings;
  while (at < bytes.size() && bytes[at] != 0) {
    size_t end = at;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    strings.emplace_back(reinterpret_cast<const char *>(bytes.data() + at), end - at);
    // Steps over the terminator. If another zero follows, the set is closed and the loop ends:
    // "A", 0, "B", 0, 0 gives two strings.
    at = end + 1;
  }
  return strings;
}

// Reads at most limit bytes. *size becomes nonzero only when the end of the string set was found,
// so callers can tell a structure of unknown extent from one with lesser defects. Whenever *size
// stays 0, at least one problem is returned.
std::vector<std::string> CheckSmbiosStructure(const uint8_t *bytes, size_t limit, size_t *size) {
  std::vector<std::string> problems;
  *size = 0;
  if (limit < sizeof(EFI_SMBIOS_TABLE_HEADER)) return {"no room for a header"};
  const size_t length = bytes[1];
  if (length < sizeof(EFI_SMBIOS_TABLE_HEADER)) return {"formatted length " + std::to_string(length) + " is shorter than the header"};
  auto minimum = MinimumLengths().find(bytes[0]);
  if (minimum != MinimumLengths().end() && length < minimum->second)
    problems.push_back("formatted length " + Hex(length) + " is below " + Hex(minimum->second));

  // The string set: texts each closed by a zero, then one more zero; no texts is two zeros.
  const std::string unclosed = "no two zero bytes close the string set within " + Hex(limit) + " bytes";
  size_t strings = 0;
  size_t at = length;
  // Also catches a formatted length that reaches past limit, before any byte of the string set is
  // read.
  if (at + 1 >= limit) return {unclosed};
  if (bytes[at] == 0 && bytes[at + 1] == 0) {
    *size = at + 2;
  } else {
    if (bytes[at] == 0) problems.push_back("the string set starts with an empty string");
    // Each round ends on a text's terminator, and a second zero there closes the set. For 5
    // formatted bytes followed by "AB", 0, 0, at stops on 7, one string is counted and *size is 9.
    for (;;) {
      while (at < limit && bytes[at] != 0) ++at;
      if (at + 1 >= limit) {
        problems.push_back(unclosed);
        return problems;
      }
      // Counted for the range checks below, which need the full number of strings and so run only
      // after the set has closed.
      ++strings;
      if (bytes[at + 1] == 0) {
        *size = at + 2;
        break;
      }
      ++at;
    }
  }

  const uint8_t type = bytes[0];
  auto fields = StringFields().find(type);
  if (fields != StringFields().end())
    for (size_t offset : fields->second) CheckStringNumber(bytes, offset, strings, "string field", problems);
  if (type == 3 && length > 0x14) {
    // The SKU number follows a list of contained elements, with their count at 0x13 and the size
    // of each at 0x14. Two elements of 3 bytes put it at 0x15 + 6 = 0x1B. The length test above
    // makes both bytes readable.
    const size_t sku = 0x15 + size_t(bytes[0x13]) * bytes[0x14];
    CheckStringNumber(bytes, sku, strings, "SKU number", problems);
  }
  // Here the byte is a count, not an index, but the same comparison applies: it must not exceed
  // the strings present.
  if (type == 11 || type == 13) CheckStringNumber(bytes, 0x04, strings, "string count", problems);
  if (type == 13) CheckStringNumber(bytes, 0x15, strings, "current language", problems);
  return problems;
}

SmbiosTable::SmbiosTable(Firmware &fw, uint8_t major, uint8_t minor) : fw_(fw) {
  EFI_SMBIOS_PROTOCOL &p = *binding_.Interface();
  p.Add = AddEntry;
  p.UpdateString = UpdateStringEntry;
  p.Remove = RemoveEntry;
  p.GetNext = GetNextEntry;
  p.MajorVersion = major;
  p.MinorVersion = minor;
}

EFI_STATUS SmbiosTable::Install() { return binding_.Install(fw_, &handle_); }

bool SmbiosTable::InUse(EFI_SMBIOS_HANDLE handle) const {
  for (const SmbiosStructure &s : structures_)
    if (s.handle == handle) return true;
  return false;
}

// Skips handles taken explicitly through Add, and the reserved range, whose first value is how a
// caller asks for an assigned handle. The counter then moves on, so a handle freed by Remove is
// not handed out again at once.
EFI_SMBIOS_HANDLE SmbiosTable::FreeHandle() {
  while (InUse(next_handle_) || next_handle_ >= SMBIOS_HANDLE_PI_RESERVED) ++next_handle_;
  return next_handle_++;
}

EFI_STATUS SmbiosTable::Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TABLE_HEADER *record) {
  // Incremented before any check, so refused and injected-failure calls are counted.
  ++add_calls_;
  if (!handle || !record) return fw_.Result("Smbios.Add", EFI_INVALID_PARAMETER, "null handle or record");
  if (fail_add != EFI_SUCCESS) return fw_.Result("Smbios.Add", fail_add, "injected failure");
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
  size_t size = 0;
  // A record in a pool block must close its string set inside that block.
  const size_t limit = fw_.Memory().IsLive(record) ? fw_.Memory().SizeOf(record) : kMaxStructureSize;
  std::vector<std::string> problems = CheckSmbiosStructure(bytes, limit, &size);
  // Only an unclosed or unmeasurable record is refused. Other defects are stored with the
  // structure and surface later through Problems().
  if (size == 0) return fw_.Result("Smbios.Add", EFI_INVALID_PARAMETER, problems.empty() ? "" : problems.front());

  EFI_SMBIOS_HANDLE assigned = *handle;
  // Handles are chosen after the record has been accepted, so a refused record does not use one
  // up.
  if (assigned == SMBIOS_HANDLE_PI_RESERVED) {
    assigned = FreeHandle();
  } else if (InUse(assigned) || assigned >= SMBIOS_HANDLE_PI_RESERVED) {
    return fw_.Result("Smbios.Add", EFI_ALREADY_STARTED, "handle " + Hex(assigned) + " in use");
  }
  SmbiosStructure s;
  s.handle = assigned;
  s.producer = producer;
  s.bytes.assign(bytes, bytes + size);
  // The handle is written into the stored copy; the caller's record stays as it was.
  std::memcpy(s.bytes.data() + offsetof(EFI_SMBIOS_TABLE_HEADER, Handle), &assigned, sizeof assigned);
  s.problems = std::move(problems);
  structures_.push_back(std::move(s));
  *handle = assigned;
  return EFI_SUCCESS;
}

EFI_STATUS SmbiosTable::GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type,
                                EFI_SMBIOS_TABLE_HEADER **record, EFI_HANDLE *producer) {
  if (!handle || !record) return fw_.Result("Smbios.GetNext", EFI_INVALID_PARAMETER);
  size_t index = 0;
  // The reserved value starts a walk at the first structure. Any other handle must still be in the
  // table, and the search resumes behind it; removing the current structure during a walk
  // therefore makes the next call fail.
  if (*handle != SMBIOS_HANDLE_PI_RESERVED) {
    while (index < structures_.size() && structures_[index].handle != *handle) ++index;
    if (index == structures_.size()) return fw_.Result("Smbios.GetNext", EFI_NOT_FOUND, "unknown handle");
    ++index;
  }
  for (; index < structures_.size(); ++index) {
    SmbiosStructure &s = structures_[index];
    // With types 1, 2, 1 in the table and a filter of 1, the walk returns the first and third,
    // then EFI_NOT_FOUND. The handle is reset at that point, so another call starts over.
    if (type && s.Type() != *type) continue;
    *handle = s.handle;
    *record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(s.bytes.data());
    // *record points into the stored bytes, not a copy: edits through it change the table, and it
    // is invalid once the structure is removed.
    if (producer) *producer = s.producer;
    return EFI_SUCCESS;
  }
  *handle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;  // the normal end of a walk
}

EFI_STATUS SmbiosTable::Remove(EFI_SMBIOS_HANDLE handle) {
  ++remove_calls_;
  for (auto it = structures_.begin(); it != structures_.end(); ++it) {
    if (it->handle == handle) {
      // The injected failure applies only to a handle that exists; an unknown one reports its own
      // error.
      if (fail_remove != EFI_SUCCESS) return fw_.Result("Smbios.Remove", fail_remove, "injected failure");
      structures_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return fw_.Result("Smbios.Remove", EFI_INVALID_PARAMETER, "unknown handle");
}

// Adds a structure without going through the protocol: add_calls_ and fail_add play no part. Any
// problem refuses it and is returned, so an empty result means it was stored.
std::vector<std::string> SmbiosTable::AddPlatformStructure(const std::vector<uint8_t> &bytes) {
  size_t size = 0;
  std::vector<std::string> problems = CheckSmbiosStructure(bytes.data(), bytes.size(), &size);
  // With no problems, size is known to be within the input, so the subtraction cannot wrap: 40
  // bytes with a set ending at 38 report 2.
  if (problems.empty() && size != bytes.size())
    problems.push_back(std::to_string(bytes.size() - size) + " bytes follow the end of the string set");
  if (!problems.empty()) return problems;
  SmbiosStructure s;
  s.handle = FreeHandle();
  s.bytes = bytes;
  std::memcpy(s.bytes.data() + offsetof(EFI_SMBIOS_TABLE_HEADER, Handle), &s.handle, sizeof s.handle);
  structures_.push_back(std::move(s));
  return {};
}

// The pointers refer to the table's own entries and hold only until structures are added or
// removed.
std::vector<const SmbiosStructure *> SmbiosTable::OfType(uint8_t type) const {
  std::vector<const SmbiosStructure *> found;
  for (const SmbiosStructure &s : structures_)
    if (s.Type() == type) found.push_back(&s);
  return found;
}

std::vector<std::string> SmbiosTable::Problems() const {
  std::vector<std::string> all;
  for (const SmbiosStructure &s : structures_)
    for (const std::string &p : s.problems)
      all.push_back("type " + std::to_string(s.Type()) + " handle " + Hex(s.handle) + ": " + p);
  return all;
}

std::vector<uint8_t> SmbiosTable::ExportDump() const {
  // The entry point comes first, zero padding fills up to 0x20, and the structures follow there.
  constexpr size_t kTableOffset = 0x20;
  std::vector<uint8_t> table;
  EFI_SMBIOS_HANDLE end_handle = 0;
  for (const SmbiosStructure &s : structures_) {
    table.insert(table.end(), s.bytes.begin(), s.bytes.end());
    // Gives the end marker one more than the highest handle in use: 1, 5 and 3 lead to 6. Stored
    // handles stay below SMBIOS_HANDLE_PI_RESERVED, so this cannot wrap.
    if (s.handle >= end_handle) end_handle = EFI_SMBIOS_HANDLE(s.handle + 1);
  }
  // A bare 4-byte header with its handle low byte first, then two zeros as its empty string set.
  const uint8_t end_of_table[] = {EFI_SMBIOS_TYPE_END_OF_TABLE, 4, uint8_t(end_handle), uint8_t(end_handle >> 8), 0, 0};
  table.insert(table.end(), std::begin(end_of_table), std::end(end_of_table));

  SMBIOS_TABLE_3_0_ENTRY_POINT entry{};
  std::memcpy(entry.AnchorString, "_SM3_", 5);
  entry.EntryPointLength = sizeof entry;
  entry.MajorVersion = binding_.Interface()->MajorVersion;
  entry.MinorVersion = binding_.Interface()->MinorVersion;
  entry.DocRev = 0;
  entry.EntryPointRevision = 1;
  entry.TableMaximumSize = uint32_t(table.size());
  // An offset from the start of the dump, not a memory address.
  entry.TableAddress = kTableOffset;
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&entry);
  uint8_t sum = 0;
  // The checksum field is still zero here, so the sum covers the other bytes only. Storing its
  // negative makes all entry point bytes add up to 0 modulo 256: a sum of 0xF0 gives 0x10.
  for (size_t i = 0; i < sizeof entry; ++i) sum = uint8_t(sum + raw[i]);
  entry.EntryPointStructureChecksum = uint8_t(0 - sum);

  std::vector<uint8_t> dump(kTableOffset + table.size(), 0);
  std::memcpy(dump.data(), &entry, sizeof entry);
  std::copy(table.begin(), table.end(), dump.begin() + kTableOffset);
  return dump;
}

// Replaces an existing file. A path that cannot be opened also yields false, since the stream
// keeps its failed state through the write.
bool SmbiosTable::WriteDump(const std::string &path) const {
  std::vector<uint8_t> dump = ExportDump();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(dump.data()), std::streamsize(dump.size()));
  return bool(out);
}

}  // namespace testbed
