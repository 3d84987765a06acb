// The HII database as far as drivers register package lists with it: NewPackageList keeps
// a copy of each list's bytes, ExportPackageLists hands them back, RemovePackageList drops
// one. The other members return EFI_UNSUPPORTED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/protocols/hii_database.h"

namespace testbed {

class Firmware;

struct HiiPackageListRecord {
  EFI_HII_HANDLE handle = nullptr;
  EFI_GUID guid{};
  EFI_HANDLE driver_handle = nullptr;
  std::vector<uint8_t> bytes;  // the whole list, header and end package included
  bool removed = false;
};

class HiiDatabase;

// What drivers get as the interface: the protocol first, then the model behind it.
struct HiiDatabaseInterface {
  EFI_HII_DATABASE_PROTOCOL protocol;
  HiiDatabase *self;
};
static_assert(offsetof(HiiDatabaseInterface, protocol) == 0);

class HiiDatabase {
 public:
  explicit HiiDatabase(Firmware &fw);
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Installs the protocol on a new handle of the firmware.
  EFI_STATUS Install();
  EFI_HII_DATABASE_PROTOCOL *Protocol() { return &iface_.protocol; }

  // Every NewPackageList from now fails with this status (EFI_SUCCESS disarms).
  void FailNewPackageList(EFI_STATUS status) { fail_new_ = status; }

  // Registered lists in registration order (removed ones are kept, marked).
  const std::deque<HiiPackageListRecord> &Lists() const { return lists_; }
  const HiiPackageListRecord *Find(EFI_HII_HANDLE handle) const;
  size_t NewPackageListCalls() const { return new_calls_; }

  // The members, as the trampolines call them.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size, EFI_HII_PACKAGE_LIST_HEADER *buffer);

 private:
  HiiPackageListRecord *FindLive(EFI_HII_HANDLE handle);

  Firmware &fw_;
  HiiDatabaseInterface iface_{};
  EFI_HANDLE handle_ = nullptr;
  std::deque<HiiPackageListRecord> lists_;
  // Handles are addresses of these tokens: unique and never reused during a boot.
  std::deque<uint8_t> tokens_;
  EFI_STATUS fail_new_ = EFI_SUCCESS;
  size_t new_calls_ = 0;
};

// Whether bytes form a well-made package list: a header whose length is the size, then
// packages each at least a header long, the last the end package exactly at the end.
bool IsWellFormedPackageList(const uint8_t *bytes, size_t size);

}  // namespace testbed
