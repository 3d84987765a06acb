// One load option in memory, its stored form in a Boot#### or Driver#### variable, and the
// names of those variables and of the backup option.
//
// Boot#### has runtime access, so the operating system can store anything in it: every reader
// here stays inside the bytes it read and drops a malformed option without repairing it.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"
#include "support/pool.h"

// ---- The record ----

#define LOAD_OPTION_ACTIVE 0x00000001u

#define LOAD_OPTION_KIND_BOOT 0u    // Boot####, listed in BootOrder
#define LOAD_OPTION_KIND_DRIVER 1u  // Driver####, listed in DriverOrder; 2 or more is refused

#define LOAD_OPTION_NO_NUMBER 0x10000u
#define LOAD_OPTION_INDEX_NONE ((UINTN)-1)  // FindEqualLoadOption: no equal element

// 'Q' 'X' 'S' 'I', Q in the most significant byte: stored as the bytes 49 53 58 51.
#define LOAD_OPTION_SIGNATURE 0x51585349u

// DeviceFlags: the maker's per-option word, stored in the option's trailer.
#define DEVICE_FLAG_DATABASE_OWNED 0x00000001u
#define DEVICE_FLAG_KEYED_PRESENCE 0x00000002u
#define DEVICE_FLAG_REPLACED_DEVICE 0x00000004u
#define DEVICE_FLAG_CLASS_MASK 0x000007F8u
#define DEVICE_FLAG_CLASS_SHIFT 3
#define DEVICE_FLAG_KEY_MASK 0x07FFF800u
#define DEVICE_FLAG_KEY_SHIFT 11
#define DEVICE_FLAG_DEVICE_DISABLED 0x08000000u
// DeviceClass values (bits 3-10 as a whole).
#define DEVICE_CLASS_REMOVABLE 1u
#define DEVICE_CLASS_FIXED 2u

inline UINT32 DeviceClassOf(UINT32 DeviceFlags) {
  return (DeviceFlags & DEVICE_FLAG_CLASS_MASK) >> DEVICE_FLAG_CLASS_SHIFT;
}
inline UINT16 DatabaseKeyOf(UINT32 DeviceFlags) {
  return (UINT16)((DeviceFlags & DEVICE_FLAG_KEY_MASK) >> DEVICE_FLAG_KEY_SHIFT);
}

// One load option in memory. Owns its three buffers; valid only once FillLoadOption (or a
// reader built on it) has filled it from a zeroed state.
struct LoadOptionRecord {
  UINT64 Number;  // 0..0xFFFF, or LOAD_OPTION_NO_NUMBER
  UINT32 Kind;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;  // one instance ending in End Entire
  UINT8 *OptionalData;                      // without the trailer; null exactly when the size is 0
  UINT32 OptionalDataSize;
  UINT32 DeviceFlags;
  UINT32 Signature;  // always LOAD_OPTION_SIGNATURE
  // TRUE when the stored variable ended with this driver's trailer. Every option this driver
  // writes carries one, so an option without it was made by someone else (the operating
  // system, another boot manager). Never compared, never stored.
  BOOLEAN HasTrailer;
};

// The 8 bytes that end every option this driver writes.
struct EFI_PACKED OptionTrailer {
  UINT32 DeviceFlags;
  UINT32 Signature;
};
static_assert(sizeof(OptionTrailer) == 8);

// Stored form: Attributes (4), FilePathListLength (2), Description with its NUL, the path,
// the optional data, the trailer.
#define LOAD_OPTION_HEADER_SIZE 6u

// ---- Variable names ----

// "Boot%04x" / "Driver%04x" with its NUL, with room to spare.
#define LOAD_OPTION_NAME_CHARACTERS 11
// "Boot%08x" with its NUL.
#define BACKUP_OPTION_NAME_CHARACTERS 13

// "Boot%04x" (Kind boot) or "Driver%04x" of the low 16 bits of Number, upper-case digits.
void LoadOptionName(CHAR16 (&Name)[LOAD_OPTION_NAME_CHARACTERS], UINT32 Kind, UINT64 Number);
inline void BootOptionName(CHAR16 (&Name)[LOAD_OPTION_NAME_CHARACTERS], UINT64 Number) {
  LoadOptionName(Name, 0, Number);
}
// The backup option variable of Number: "Boot%08x" (under gPlatformVariableGuid).
void BackupOptionName(CHAR16 (&Name)[BACKUP_OPTION_NAME_CHARACTERS], UINT64 Number);

// TRUE when Bytes hold a well-formed stored load option: more than 6 bytes; a description
// terminated inside them; a FilePathListLength that is not 0 and fits; a path whose nodes,
// each with its header inside FilePathListLength and at least 4 bytes long, reach a 4-byte
// End Entire node within FilePathListLength.
BOOLEAN ValidateLoadOptionData(const UINT8 *Bytes, UINTN Size);

// '0'-'9' give 0-9, 'A'-'F' 10-15, every other character (lower-case letters too) 0.
UINT8 HexDigitValue(CHAR16 Character);

// Zeroes Record and fills it with copies of Description, FilePath and OptionalData. With a
// Trailer, its two words become DeviceFlags and Signature; Signature is then set to
// LOAD_OPTION_SIGNATURE in every case. EFI_INVALID_PARAMETER for a null record, description
// or path, or optional data that disagrees with its size (null with a size, or a size of 0
// with data); EFI_OUT_OF_RESOURCES, record left zeroed, when a copy fails.
EFI_STATUS FillLoadOption(LoadOptionRecord *Record, UINT64 Number, UINT32 Kind, UINT32 Attributes,
                          const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                          const void *OptionalData, UINT32 OptionalDataSize, const OptionTrailer *Trailer);

// Reads and parses one load option variable. Kind is boot for a name starting with 'B', else
// driver; Number comes from the four characters after "Boot" or "Driver" (HexDigitValue).
// EFI_INVALID_PARAMETER for a null vendor GUID; EFI_NOT_FOUND when the variable does not
// exist; EFI_INVALID_PARAMETER when it is malformed or Record is null; otherwise the result of
// FillLoadOption. A read that fails for another reason (no memory for the buffer, a device
// error) returns that status: the option may well be sound, and callers must not drop it.
EFI_STATUS ReadLoadOption(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, LoadOptionRecord *Record);

// Zeroes Record and reads "Boot%04x" of the low 16 bits of Number (EFI_GLOBAL_VARIABLE).
EFI_STATUS ReadBootOption(UINT64 Number, LoadOptionRecord *Record);

// One boot option as stored, read without copies: the record's description, path and
// optional data point into the variable's bytes, which this holds, or shares with the variable
// view, while it lives. For passes that only look at options: a write of the variable ends
// what a shared record shows. Nothing of the record is to be freed.
class StoredLoadOption {
 public:
  // As ReadBootOption (without the null-record case); on failure the record is zeroed.
  EFI_STATUS ReadBoot(UINT64 Number);
  const LoadOptionRecord *Get() const { return &Record_; }
  const LoadOptionRecord *operator->() const { return &Record_; }

 private:
  PoolPtr<UINT8> Owned_;
  LoadOptionRecord Record_ = {};
};

// Writes the stored form with the trailer under "Boot%04x" or "Driver%04x" of Number,
// attributes 7; returns the SetVariable status. Sets Record's Signature first. Order variables
// are not touched. EFI_INVALID_PARAMETER for a null record or path, a malformed path or one
// longer than 0xFFFF bytes, Kind 2 or more, a Number above 0xFFFF, or optional data that
// disagrees with its size.
EFI_STATUS WriteLoadOption(LoadOptionRecord *Record);

// Frees the record's three buffers and sets them null.
EFI_STATUS FreeLoadOption(LoadOptionRecord *Record);
// FreeLoadOption on each element, then frees the array; EFI_NOT_FOUND for a null array.
EFI_STATUS FreeLoadOptionArray(LoadOptionRecord *Array, UINTN Count);
// Frees element Index and moves the later ones down; the last place is left zeroed. The
// caller decreases its count. EFI_INVALID_PARAMETER for a null array or Index >= Count.
EFI_STATUS RemoveLoadOptionAt(LoadOptionRecord *Array, UINTN Count, UINTN Index);

// Index of the first element equal to Probe, or LOAD_OPTION_INDEX_NONE. Equal: same
// Kind, same description, Probe's path (End node included) equal to the first bytes of the
// element's path, same optional data; same Attributes only when CompareAttributes is TRUE.
// DeviceFlags and Number are never compared.
UINTN FindEqualLoadOption(const LoadOptionRecord *Probe, const LoadOptionRecord *Array, UINTN Count,
                          BOOLEAN CompareAttributes);

// ---- Owners ----

// One record that frees its buffers on scope exit (FreeLoadOption); zeroed until filled.
class OwnedLoadOption {
 public:
  OwnedLoadOption() : Record_{} {}
  OwnedLoadOption(const OwnedLoadOption &) = delete;
  OwnedLoadOption &operator=(const OwnedLoadOption &) = delete;
  ~OwnedLoadOption() { FreeLoadOption(&Record_); }

  LoadOptionRecord *Get() { return &Record_; }
  const LoadOptionRecord *Get() const { return &Record_; }
  LoadOptionRecord *operator->() { return &Record_; }
  const LoadOptionRecord *operator->() const { return &Record_; }
  LoadOptionRecord &operator*() { return Record_; }

 private:
  LoadOptionRecord Record_;
};

// An array of records with its count, released with FreeLoadOptionArray on scope exit.
class LoadOptionArray {
 public:
  LoadOptionArray() = default;
  LoadOptionArray(LoadOptionRecord *Records, UINTN Count) : Records_(Records), Count_(Count) {}
  LoadOptionArray(const LoadOptionArray &) = delete;
  LoadOptionArray &operator=(const LoadOptionArray &) = delete;
  ~LoadOptionArray() { Reset(); }

  void Reset(LoadOptionRecord *Records = nullptr, UINTN Count = 0) {
    if (Records_ != nullptr) FreeLoadOptionArray(Records_, Count_);
    Records_ = Records;
    Count_ = Count;
  }
  LoadOptionRecord *Get() const { return Records_; }
  UINTN Count() const { return Count_; }
  // For the operations that drop elements and decrease a count they are given.
  UINTN *CountPointer() { return &Count_; }
  LoadOptionRecord &operator[](UINTN Index) const { return Records_[Index]; }
  LoadOptionRecord *begin() const { return Records_; }
  LoadOptionRecord *end() const { return Records_ + Count_; }

 private:
  LoadOptionRecord *Records_ = nullptr;
  UINTN Count_ = 0;
};
