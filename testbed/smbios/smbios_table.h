// The SMBIOS protocol: Add assigns handles and checks each structure it is given (the
// formatted length, a string set ending in two zero bytes, the string numbers of the
// known types within the set); GetNext walks in the order of adding (by type when asked)
// and knows only the handles in the table, Remove takes a structure out; the table can
// start with the platform's own structures and can be exported with an SMBIOS 3.0 entry
// point in the binary layout that `dmidecode --from-dump` reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/protocols/smbios.h"
#include "testbed/firmware.h"
#include "testbed/protocol_binding.h"

namespace testbed {

struct SmbiosStructure {
  EFI_SMBIOS_HANDLE handle = 0;
  EFI_HANDLE producer = nullptr;
  std::vector<uint8_t> bytes;  // formatted area (handle filled in) and string set
  std::vector<std::string> problems;

  uint8_t Type() const { return bytes[0]; }
  uint8_t Length() const { return bytes[1]; }
  // The string set's texts in order.
  std::vector<std::string> Strings() const;
};

// Structural problems of one structure as a reader would meet them; empty when sound.
// `size` is what the scan for the closing double zero found (0 when none within limit).
std::vector<std::string> CheckSmbiosStructure(const uint8_t *bytes, size_t limit, size_t *size);

class SmbiosTable {
 public:
  using Binding = ProtocolBinding<EFI_SMBIOS_PROTOCOL, SmbiosTable>;

  // The longest structure Add looks through for its end (a record in a pool block: that
  // block's size).
  static constexpr size_t kMaxStructureSize = 0x10000;

  explicit SmbiosTable(Firmware &fw, uint8_t major = 3, uint8_t minor = 2);
  SmbiosTable(const SmbiosTable &) = delete;
  SmbiosTable &operator=(const SmbiosTable &) = delete;

  EFI_STATUS Install();
  EFI_SMBIOS_PROTOCOL *Protocol() { return binding_.Interface(); }

  // Structures in the order they were added.
  const std::vector<SmbiosStructure> &Structures() const { return structures_; }
  std::vector<const SmbiosStructure *> OfType(uint8_t type) const;
  // Problems of every structure added, each prefixed with its type and handle.
  std::vector<std::string> Problems() const;
  size_t AddCalls() const { return add_calls_; }

  // Every Add from now fails with this status, storing nothing (EFI_SUCCESS disarms).
  EFI_STATUS fail_add = EFI_SUCCESS;
  // Every Remove of a structure in the table from now fails with this status, keeping it.
  EFI_STATUS fail_remove = EFI_SUCCESS;
  size_t RemoveCalls() const { return remove_calls_; }

  // A structure the platform put in the table before any driver ran (producer null), given
  // the next free handle. `bytes` must be exactly one sound structure: otherwise nothing is
  // stored and the problems found are returned.
  std::vector<std::string> AddPlatformStructure(const std::vector<uint8_t> &bytes);

  // Entry point at offset 0, the structures from offset 0x20, closed by an end-of-table
  // structure (type 127).
  std::vector<uint8_t> ExportDump() const;
  bool WriteDump(const std::string &path) const;

  // The members, as the trampolines call them.
  EFI_STATUS Add(EFI_HANDLE producer, EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TABLE_HEADER *record);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *handle, const EFI_SMBIOS_TYPE *type, EFI_SMBIOS_TABLE_HEADER **record,
                     EFI_HANDLE *producer);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE handle);

 private:
  bool InUse(EFI_SMBIOS_HANDLE handle) const;
  EFI_SMBIOS_HANDLE FreeHandle();

  Firmware &fw_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  std::vector<SmbiosStructure> structures_;
  EFI_SMBIOS_HANDLE next_handle_ = 0;
  size_t add_calls_ = 0;
  size_t remove_calls_ = 0;
};

}  // namespace testbed
