#include "testbed/hii_database.h"

#include <cstring>

#include "testbed/firmware.h"

namespace testbed {

namespace {

HiiDatabase &Self(const EFI_HII_DATABASE_PROTOCOL *This) {
  return *reinterpret_cast<const HiiDatabaseInterface *>(This)->self;
}

EFI_STATUS EFIAPI NewPackageListEntry(const EFI_HII_DATABASE_PROTOCOL *This,
                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                      EFI_HII_HANDLE *Handle) {
  return Self(This).NewPackageList(PackageList, DriverHandle, Handle);
}

EFI_STATUS EFIAPI RemovePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  return Self(This).RemovePackageList(Handle);
}

EFI_STATUS EFIAPI UpdatePackageListEntry(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                         const EFI_HII_PACKAGE_LIST_HEADER *) {
  return Firmware::Live().Result("HiiDatabase.UpdatePackageList", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *, UINT8, const EFI_GUID *, UINTN *,
                                        EFI_HII_HANDLE *) {
  return Firmware::Live().Result("HiiDatabase.ListPackageLists", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI ExportPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return Self(This).ExportPackageLists(Handle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI GetPackageListHandleEntry(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, EFI_HANDLE *) {
  return Firmware::Live().Result("HiiDatabase.GetPackageListHandle", EFI_UNSUPPORTED);
}

uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

bool IsWellFormedPackageList(const uint8_t *bytes, size_t size) {
  constexpr size_t kHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  constexpr size_t kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);
  if (!bytes || size < kHeader + kPackageHeader) return false;
  if (Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength)) != size) return false;
  size_t offset = kHeader;
  while (offset + kPackageHeader <= size) {
    const auto *header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(bytes + offset);
    size_t length = HiiPackageLength(*header);
    if (length < kPackageHeader || length > size - offset) return false;
    offset += length;
    if (header->Type == EFI_HII_PACKAGE_END) return length == kPackageHeader && offset == size;
  }
  return false;
}

HiiDatabase::HiiDatabase(Firmware &fw) : fw_(fw) {
  iface_.self = this;
  EFI_HII_DATABASE_PROTOCOL &p = iface_.protocol;
  p.NewPackageList = NewPackageListEntry;
  p.RemovePackageList = RemovePackageListEntry;
  p.UpdatePackageList = UpdatePackageListEntry;
  p.ListPackageLists = ListPackageListsEntry;
  p.ExportPackageLists = ExportPackageListsEntry;
  p.GetPackageListHandle = GetPackageListHandleEntry;
}

EFI_STATUS HiiDatabase::Install() {
  return fw_.Protocols().InstallProtocolInterface(&handle_, &gEfiHiiDatabaseProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &iface_.protocol);
}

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

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                                       EFI_HII_HANDLE *handle) {
  static const char kService[] = "HiiDatabase.NewPackageList";
  ++new_calls_;
  if (!list || !handle) return fw_.Result(kService, EFI_INVALID_PARAMETER, "null list or handle");
  if (fail_new_ != EFI_SUCCESS) return fw_.Result(kService, fail_new_, "injected");
  const auto *bytes = reinterpret_cast<const uint8_t *>(list);
  uint32_t length = Read32(bytes + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  if (!IsWellFormedPackageList(bytes, length)) return fw_.Result(kService, EFI_INVALID_PARAMETER, "malformed list");
  EFI_GUID guid;
  std::memcpy(&guid, bytes, sizeof guid);
  for (const HiiPackageListRecord &r : lists_)
    if (!r.removed && std::memcmp(&r.guid, &guid, sizeof guid) == 0)
      return fw_.Result(kService, EFI_INVALID_PARAMETER, "package list GUID already registered " + GuidText(guid));

  tokens_.push_back(0);
  HiiPackageListRecord record;
  record.handle = &tokens_.back();
  record.guid = guid;
  record.driver_handle = driver;
  record.bytes.assign(bytes, bytes + length);
  lists_.push_back(std::move(record));
  *handle = lists_.back().handle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE handle) {
  HiiPackageListRecord *r = FindLive(handle);
  if (!r) return fw_.Result("HiiDatabase.RemovePackageList", EFI_NOT_FOUND);
  r->removed = true;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size, EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  static const char kService[] = "HiiDatabase.ExportPackageLists";
  if (!size) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  std::vector<uint8_t> out;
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
  if (!buffer && !out.empty()) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
  *size = out.size();
  return EFI_SUCCESS;
}

}  // namespace testbed
