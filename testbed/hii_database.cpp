/*
 * Keeps registered HII package lists as raw bytes, one record per list, and serves the database
 * protocol from them. Calls pass from the entry functions through Binding::Call to the members,
 * which look up records that are not marked removed. New and updated lists must pass
 * IsValidPackageList before they are stored, and the later walks over packages build on that.
 * Removal only marks a record, so Find can still return it afterwards.
 */
#include "testbed/hii_database.h"

#include <cstring>
#include <optional>

#include "testbed/firmware.h"
#include "testbed/hii_string_package.h"

namespace testbed {

namespace {

using Binding = HiiDatabase::Binding;

// The entry functions give the protocol its C signatures; Binding::Call gets This, the service
// name and the member to run with the remaining arguments.
EFI_STATUS EFIAPI NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL *This,
                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                      EFI_HII_HANDLE *Handle) {
  return Binding::Call(This, "HiiDatabase.NewPackageList", &HiiDatabase::NewPackageList, PackageList, DriverHandle,
                       Handle);
}

EFI_STATUS EFIAPI RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  return Binding::Call(This, "HiiDatabase.RemovePackageList", &HiiDatabase::RemovePackageList, Handle);
}

EFI_STATUS EFIAPI UpdatePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                         const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  return Binding::Call(This, "HiiDatabase.UpdatePackageList", &HiiDatabase::UpdatePackageList, Handle, PackageList);
}

EFI_STATUS EFIAPI ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                        EFI_HII_HANDLE *Handle) {
  return Binding::Call(This, "HiiDatabase.ListPackageLists", &HiiDatabase::ListPackageLists, PackageType, PackageGuid,
                       HandleBufferLength, Handle);
}

EFI_STATUS EFIAPI ExportPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return Binding::Call(This, "HiiDatabase.ExportPackageLists", &HiiDatabase::ExportPackageLists, Handle, BufferSize,
                       Buffer);
}

EFI_STATUS EFIAPI GetPackageListHandleEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                            EFI_HANDLE *DriverHandle) {
  return Binding::Call(This, "HiiDatabase.GetPackageListHandle", &HiiDatabase::GetPackageListHandle,
                       PackageListHandle, DriverHandle);
}

// Copied bytewise because a list may start at an address not aligned for a 32-bit read.
uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr size_t kListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);
// The least length of a GUID package: 4 bytes of header and 16 of GUID, 20 in all.
constexpr size_t kGuidPackage = kPackageHeader + sizeof(EFI_GUID);

// Returns false so that a check can record its reason and fail in one statement; why may be null.
bool Refuse(std::string *why, const std::string &reason) {
  if (why) *why = reason;
  return false;
}

// A package's type for UpdatePackageList: the type byte, and for GUID packages the GUID.
struct PackageKind {
  uint8_t type;
  EFI_GUID guid;
  bool operator==(const PackageKind &o) const {
    // For other types the guid field is just zeros and does not count, so two string packages are
    // the same kind whatever their language.
    return type == o.type && (type != EFI_HII_PACKAGE_TYPE_GUID || std::memcmp(&guid, &o.guid, sizeof guid) == 0);
  }
};

// Reads 16 bytes after the package header, so a GUID package must be at least kGuidPackage long,
// which IsValidPackageList checks.
PackageKind KindOf(const std::vector<uint8_t> &list, const HiiPackageSpan &span) {
  PackageKind kind{span.type, {}};
  if (span.type == EFI_HII_PACKAGE_TYPE_GUID) std::memcpy(&kind.guid, list.data() + span.offset + kPackageHeader, 16);
  return kind;
}

// guid is read only for GUID packages and must not be null then; ListPackageLists ensures this.
bool HoldsPackage(const std::vector<uint8_t> &list, uint8_t type, const EFI_GUID *guid) {
  for (const HiiPackageSpan &span : PackagesOf(list)) {
    if (span.type != type) continue;
    if (type != EFI_HII_PACKAGE_TYPE_GUID || std::memcmp(list.data() + span.offset + kPackageHeader, guid, 16) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Walks the packages by their lengths and accepts the list only when an end package finishes
// exactly at size. With a 20-byte list header, a 30-byte package and the 4-byte end package, the
// offset goes 20, 50, 54 and size must be 54.
bool IsWellFormedPackageList(const uint8_t *bytes, size_t size) {
  if (!bytes || size < kListHeader + kPackageHeader) return false;
  if (Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)) != size) return false;
  size_t offset = kListHeader;
  while (offset + kPackageHeader <= size) {
    const auto *header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(bytes + offset);
    size_t length = HiiPackageLength(*header);
    // The lower bound keeps the walk moving, since a length of 0 would loop for good; the upper
    // bound keeps the next header inside the list.
    if (length < kPackageHeader || length > size - offset) return false;
    offset += length;
    if (header->Type == EFI_HII_PACKAGE_END) return length == kPackageHeader && offset == size;
  }
  // Fewer than 4 bytes are left and no end package was seen.
  return false;
}

// Leaves out the end package and stops quietly at a length that does not fit, so it returns the
// leading usable packages even of bytes that were never validated.
std::vector<HiiPackageSpan> PackagesOf(const std::vector<uint8_t> &list) {
  std::vector<HiiPackageSpan> spans;
  size_t offset = kListHeader;
  while (offset + kPackageHeader <= list.size()) {
    const auto *header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(list.data() + offset);
    const size_t length = HiiPackageLength(*header);
    if (header->Type == EFI_HII_PACKAGE_END || length < kPackageHeader || length > list.size() - offset) break;
    spans.push_back({offset, length, header->Type});
    offset += length;
  }
  return spans;
}

// Checks the tiling first, because the package checks below read at the offsets and lengths it has
// proved. Types other than GUID and strings are accepted on their length alone.
bool IsValidPackageList(const uint8_t *bytes, size_t size, std::string *why) {
  if (!IsWellFormedPackageList(bytes, size)) return Refuse(why, "packages do not tile the list");
  const std::vector<uint8_t> list(bytes, bytes + size);
  std::vector<std::string> languages;
  for (const HiiPackageSpan &span : PackagesOf(list)) {
    if (span.type == EFI_HII_PACKAGE_TYPE_GUID && span.length < kGuidPackage)
      return Refuse(why, "GUID package without its GUID");
    if (span.type != EFI_HII_PACKAGE_STRINGS) continue;
    std::string reason;
    std::optional<hii::StringPackage> package = hii::DecodeStringPackage(bytes + span.offset, span.length, &reason);
    if (!package) return Refuse(why, "string package at " + std::to_string(span.offset) + ": " + reason);
    // A list may hold several string packages, but only one for each language.
    for (const std::string &seen : languages)
      if (hii::SameLanguage(seen, package->language))
        return Refuse(why, "two string packages of language " + package->language);
    languages.push_back(package->language);
  }
  return true;
}

HiiDatabase::HiiDatabase(Firmware &fw) : fw_(fw) {
  EFI_HII_DATABASE_PROTOCOL &p = *binding_.Interface();
  p.NewPackageList = NewPackageListEntry;
  p.RemovePackageList = RemovePackageListEntry;
  p.UpdatePackageList = UpdatePackageListEntry;
  p.ListPackageLists = ListPackageListsEntry;
  p.ExportPackageLists = ExportPackageListsEntry;
  p.GetPackageListHandle = GetPackageListHandleEntry;
}

EFI_STATUS HiiDatabase::Install() { return binding_.Install(fw_, &handle_); }

// Also finds removed records; the protocol calls use FindLive, for which a removed handle is
// unknown.
const HiiPackageListRecord *HiiDatabase::Find(EFI_HII_HANDLE handle) const {
  for (const HiiPackageListRecord &r : lists_)
    if (r.handle == handle) return &r;
  return nullptr;
}

HiiPackageListRecord *HiiDatabase::FindLive(EFI_HII_HANDLE handle) {
  for (HiiPackageListRecord &r : lists_)
    if (r.handle == handle && !r.removed) return &r;
  return nullptr;
}

// Stores the bytes without validation, past the checks of NewPackageList and UpdatePackageList. An
// unknown or removed handle changes nothing.
void HiiDatabase::CorruptStoredBytes(EFI_HII_HANDLE handle, std::vector<uint8_t> bytes) {
  if (HiiPackageListRecord *r = FindLive(handle)) r->bytes = std::move(bytes);
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                                       EFI_HII_HANDLE *handle) {
  static const char kService[] = "HiiDatabase.NewPackageList";
  // Counted before the checks, so refused and injected failures count too.
  ++new_calls_;
  if (!list || !handle) return fw_.Result(kService, EFI_INVALID_PARAMETER, "null list or handle");
  if (fail_new_ != EFI_SUCCESS) return fw_.Result(kService, fail_new_, "injected");
  const auto *bytes = reinterpret_cast<const uint8_t *>(list);
  // The size comes from the list itself, so the caller must have at least PackageLength readable
  // bytes there; the validation cannot detect a shorter buffer.
  uint32_t length = Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  std::string why;
  if (!IsValidPackageList(bytes, length, &why)) return fw_.Result(kService, EFI_INVALID_PARAMETER, why);
  EFI_GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  // Removed records are skipped, so a GUID can be registered again after removal and then gets a
  // new handle.
  for (const HiiPackageListRecord &r : lists_)
    if (!r.removed && std::memcmp(&r.guid, &guid, sizeof guid) == 0)
      return fw_.Result(kService, EFI_INVALID_PARAMETER, "package list GUID already registered " + GuidText(guid));

  // The handle is the address of this element and its value is not used. tokens_ must therefore
  // never move or drop elements while handles are in use.
  tokens_.push_back(0);
  HiiPackageListRecord record;
  record.handle = &tokens_.back();
  record.guid = guid;
  record.driver_handle = driver;
  // The database keeps its own copy, so later changes to the caller's list do not reach it.
  record.bytes.assign(bytes, bytes + length);
  lists_.push_back(std::move(record));
  *handle = lists_.back().handle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE handle) {
  HiiPackageListRecord *r = FindLive(handle);
  if (!r) return fw_.Result("HiiDatabase.RemovePackageList", EFI_NOT_FOUND);
  // The record stays in lists_ and its token stays allocated, so the handle is not reused. A
  // second removal gives EFI_NOT_FOUND.
  r->removed = true;
  return EFI_SUCCESS;
}

// Every package of the stored list whose kind (type, and GUID for GUID packages) occurs in
// the new list goes; then every package of the new list is added, in its order.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER *list) {
  static const char kService[] = "HiiDatabase.UpdatePackageList";
  ++update_calls_;
  if (!list) return fw_.Result(kService, EFI_INVALID_PARAMETER, "null list");
  HiiPackageListRecord *r = FindLive(handle);
  if (!r) return fw_.Result(kService, EFI_NOT_FOUND);
  // Checked after the lookup, so an unknown handle gives EFI_NOT_FOUND even while a failure is
  // injected.
  if (fail_update_ != EFI_SUCCESS) return fw_.Result(kService, fail_update_, "injected");
  const auto *bytes = reinterpret_cast<const uint8_t *>(list);
  const uint32_t length = Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  std::string why;
  if (!IsValidPackageList(bytes, length, &why)) return fw_.Result(kService, EFI_INVALID_PARAMETER, why);

  const std::vector<uint8_t> update(bytes, bytes + length);
  const std::vector<HiiPackageSpan> added = PackagesOf(update);
  std::vector<PackageKind> replaced;
  for (const HiiPackageSpan &span : added) replaced.push_back(KindOf(update, span));

  // Starts from the stored list's header, so the list keeps its GUID even when the update carries
  // another one.
  std::vector<uint8_t> result(r->bytes.begin(), r->bytes.begin() + kListHeader);
  for (const HiiPackageSpan &span : PackagesOf(r->bytes)) {
    const PackageKind kind = KindOf(r->bytes, span);
    // If the stored list holds English strings, French strings and GUID package A, and the update
    // holds German strings and GUID package B, the result is A, German, B. Both old string
    // packages go because language is not part of the kind.
    bool goes = false;
    for (const PackageKind &k : replaced) goes = goes || k == kind;
    if (!goes)
      result.insert(result.end(), r->bytes.begin() + long(span.offset),
                    r->bytes.begin() + long(span.offset + span.length));
  }
  for (const HiiPackageSpan &span : added)
    result.insert(result.end(), update.begin() + long(span.offset), update.begin() + long(span.offset + span.length));
  // PackagesOf dropped the end packages of both lists, so one is added here: a 24-bit
  // little-endian length of 4, then the type.
  const uint8_t end[] = {4, 0, 0, EFI_HII_PACKAGE_END};
  result.insert(result.end(), end, end + sizeof end);
  const uint32_t total = uint32_t(result.size());
  // The copied header still holds the old length, which must match the new size for the check
  // below to pass.
  std::memcpy(result.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &total, sizeof total);
  if (!IsValidPackageList(result.data(), result.size(), &why)) return fw_.Result(kService, EFI_INVALID_PARAMETER, why);
  // The new list was built aside, so a refusal at any earlier point leaves the stored bytes as
  // they were.
  r->bytes = std::move(result);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length, EFI_HII_HANDLE *handles) {
  static const char kService[] = "HiiDatabase.ListPackageLists";
  // Length 0 with null handles is allowed, which lets a caller ask for the size first.
  if (!length || (*length != 0 && !handles)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  // Exactly one combination is refused each way: a GUID type without a GUID, or a GUID with
  // another type, EFI_HII_PACKAGE_TYPE_ALL included.
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr))
    return fw_.Result(kService, EFI_INVALID_PARAMETER, "a GUID goes with GUID packages only");
  std::vector<EFI_HII_HANDLE> found;
  for (const HiiPackageListRecord &record : lists_)
    if (!record.removed && (type == EFI_HII_PACKAGE_TYPE_ALL || HoldsPackage(record.bytes, type, guid)))
      found.push_back(record.handle);
  if (found.empty()) return fw_.Result(kService, EFI_NOT_FOUND);
  // The length is in bytes, not handles: three 8-byte handles need 24.
  const size_t bytes = found.size() * sizeof(EFI_HII_HANDLE);
  if (*length < bytes) {
    *length = bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(handles, found.data(), bytes);
  *length = bytes;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size, EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  static const char kService[] = "HiiDatabase.ExportPackageLists";
  if (!size || (*size != 0 && !buffer)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  std::vector<uint8_t> out;
  // A null handle exports every live list one after another, each with its own header and end
  // package. With no live list the result is empty, the size becomes 0 and the call succeeds.
  if (handle) {
    HiiPackageListRecord *r = FindLive(handle);
    if (!r) return fw_.Result(kService, EFI_NOT_FOUND);
    out = r->bytes;
  } else {
    for (const HiiPackageListRecord &r : lists_)
      if (!r.removed) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  if (*size < out.size()) {
    *size = out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // An empty export may come with a null buffer, which must not reach memcpy.
  if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
  *size = out.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver) {
  static const char kService[] = "HiiDatabase.GetPackageListHandle";
  if (!driver) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  // The driver handle returned is the one given to NewPackageList; UpdatePackageList does not
  // change it.
  HiiPackageListRecord *r = FindLive(handle);
  if (!r) return fw_.Result(kService, EFI_NOT_FOUND);
  *driver = r->driver_handle;
  return EFI_SUCCESS;
}

}  // namespace testbed
