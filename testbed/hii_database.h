// The HII database: package lists kept as bytes (the list header, its packages in order,
// the end package), registered, listed, exported (with the size probe), updated and
// removed with the semantics of the UEFI specification. Lists are checked as a firmware's
// database must read them: a list whose packages do not tile it, a GUID package without
// its GUID, a string package whose header or string blocks are malformed, or two string
// packages of one language are refused with EFI_INVALID_PARAMETER. Forms packages are kept
// as they come (the database does not parse IFR; the form browser does).
// Keyboard layouts and package notifications are not modelled (EFI_UNSUPPORTED).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/protocols/hii_database.h"
#include "testbed/protocol_binding.h"

namespace testbed {


struct HiiPackageListRecord {
  EFI_HII_HANDLE handle = nullptr;
  EFI_GUID guid{};
  EFI_HANDLE driver_handle = nullptr;
  std::vector<uint8_t> bytes;  // the whole list, header and end package included
  bool removed = false;
};

class HiiDatabase {
 public:
  using Binding = ProtocolBinding<EFI_HII_DATABASE_PROTOCOL, HiiDatabase>;

  explicit HiiDatabase(Firmware &fw);
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  // Installs the protocol on a new handle of the firmware.
  EFI_STATUS Install();
  EFI_HII_DATABASE_PROTOCOL *Protocol() { return binding_.Interface(); }

  // Every NewPackageList (UpdatePackageList) from now fails with this status (EFI_SUCCESS disarms).
  void FailNewPackageList(EFI_STATUS status) { fail_new_ = status; }
  void FailUpdatePackageList(EFI_STATUS status) { fail_update_ = status; }

  // Registered lists in registration order (removed ones are kept, marked).
  const std::deque<HiiPackageListRecord> &Lists() const { return lists_; }
  const HiiPackageListRecord *Find(EFI_HII_HANDLE handle) const;
  HiiPackageListRecord *FindLive(EFI_HII_HANDLE handle);
  size_t NewPackageListCalls() const { return new_calls_; }
  size_t UpdatePackageListCalls() const { return update_calls_; }

  // Replaces a live list's bytes without any check, as a faulty database would hold them
  // (for tests of what readers of an export do with malformed lists).
  void CorruptStoredBytes(EFI_HII_HANDLE handle, std::vector<uint8_t> bytes);

  // The members, as the trampolines call them.
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver, EFI_HII_HANDLE *handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER *list);
  EFI_STATUS ListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length, EFI_HII_HANDLE *handles);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE handle, UINTN *size, EFI_HII_PACKAGE_LIST_HEADER *buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE handle, EFI_HANDLE *driver);

 private:
  Firmware &fw_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  std::deque<HiiPackageListRecord> lists_;
  // Handles are addresses of these tokens: unique and never reused during a boot.
  std::deque<uint8_t> tokens_;
  EFI_STATUS fail_new_ = EFI_SUCCESS;
  EFI_STATUS fail_update_ = EFI_SUCCESS;
  size_t new_calls_ = 0;
  size_t update_calls_ = 0;
};

// Whether bytes form a well-made package list: a header whose length is the size, then
// packages each at least a header long, the last the end package exactly at the end.
bool IsWellFormedPackageList(const uint8_t *bytes, size_t size);

// IsWellFormedPackageList, and every package readable as its type requires (see above).
bool IsValidPackageList(const uint8_t *bytes, size_t size, std::string *why = nullptr);

// One package of a list: its offset in the list's bytes and its length.
struct HiiPackageSpan {
  size_t offset;
  size_t length;
  uint8_t type;
};
// The packages of a well-formed list, the end package excluded.
std::vector<HiiPackageSpan> PackagesOf(const std::vector<uint8_t> &list);

}  // namespace testbed
