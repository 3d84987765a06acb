// Load options in memory and their variables: Boot####, Driver####, the order variables
// BootOrder and DriverOrder, BootNext (read only) and the backup option variable.
//
// Boot####, BootOrder and BootNext have runtime access, so the operating system can store
// anything in them: every reader here stays inside the bytes it read, drops a malformed option
// without repairing it, and loses nothing else.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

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

// ---- Variables ----

inline constexpr const CHAR16 *gBootOrderName = u"BootOrder";
inline constexpr const CHAR16 *gDriverOrderName = u"DriverOrder";
inline constexpr const CHAR16 *gBootNextName = u"BootNext";
// "Boot%04x" with its NUL, with room to spare.
#define LOAD_OPTION_NAME_CHARACTERS 11
// "Boot%08x" with its NUL.
#define BACKUP_OPTION_NAME_CHARACTERS 13

// GetVariable with a zero size first; only on EFI_BUFFER_TOO_SMALL a buffer of the reported
// size and a second read. Null with *Size 0 when the variable is missing or either step fails.
void *ReadVariableBuffer(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size);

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

// ---- Order variables (BootOrder or DriverOrder, EFI_GLOBAL_VARIABLE) ----
//
// Each costs work linear in the size of the order variable. An order variable of odd size
// holds size / 2 entries; the stray byte is no entry and is not written back. A read that
// fails for any reason other than a missing variable fails the operation with that status
// and writes nothing.

// The smallest number that the order variable does not list and (for a name starting with
// 'B') that is not BootNext. Boot#### variables that are not listed do not count.
// EFI_OUT_OF_RESOURCES when none is free.
EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *Number);

// Inserts Number before entry Position (clamped to the count: all-ones appends). A missing
// variable is an empty list. EFI_ALREADY_STARTED, nothing written, when Number is listed.
EFI_STATUS InsertIntoOrder(const CHAR16 *OrderName, UINT16 Number, UINTN Position);

// Removes the first occurrence of Number and writes the list back (an empty list deletes the
// variable); the result is that write's status. Then removes Number's first item from
// QX_UefiBootOrder, whichever order variable was named. EFI_NOT_FOUND, nothing changed, when
// Number is not listed or the variable is missing.
EFI_STATUS RemoveFromOrder(const CHAR16 *OrderName, UINT16 Number);

// RemoveFromOrder on DriverOrder (Kind not 0) or BootOrder (Kind 0).
// EFI_INVALID_PARAMETER for a Number of 0x10000 or more.
EFI_STATUS RemoveOptionNumber(UINT64 Number, UINT32 Kind);

// Gives Record a free number when it has none, inserts the number into its order variable at
// Position (all-ones appends) and writes the variable; a failed write takes the number out
// of the order again. EFI_INVALID_PARAMETER for a null record, Kind 2 or more, or a number
// above 0xFFFF; EFI_ALREADY_STARTED, nothing written, when the number is already listed.
EFI_STATUS AddLoadOption(LoadOptionRecord *Record, UINTN Position);

// One record per valid Boot#### listed in BootOrder, in BootOrder order; the caller frees the
// array with FreeLoadOptionArray. A listed option that is missing or malformed has its number
// removed (RemoveFromOrder: from BootOrder and QX_UefiBootOrder); the variable itself stays.
// *Status (optional) tells the caller whether the array is the whole of BootOrder:
//  EFI_SUCCESS      every entry was read or dropped;
//  EFI_NOT_FOUND    BootOrder does not exist (null, count 0);
//  any other error  BootOrder could not be read, the array could not be allocated (null,
//                   count 0, nothing dropped), or an option could not be read for a reason
//                   other than being missing or malformed (its number stays in BootOrder and
//                   has no record). Nothing may then be written in BootOrder's place.
LoadOptionRecord *LoadBootOrderOptions(UINTN *Count, EFI_STATUS *Status = nullptr);

// Where the option stands in the maker's lists, read afresh: a legacy option (its path starts
// with a BBS node) at its place in QX_LegacyBootOrder after every QX_UefiBootOrder item, 99
// when it has no optional data, is not listed or the legacy record cannot be read; any other
// option at its place in QX_UefiBootOrder, 100 when it is not listed there.
UINTN BootOrderSortKey(const LoadOptionRecord *Record);

// Rewrites BootOrder in the stable order of BootOrderSortKey over the valid options it lists;
// with none left, BootOrder is deleted. Returns the status of releasing the records
// (EFI_NOT_FOUND when there were none). When LoadBootOrderOptions could not account for every
// entry, BootOrder is left as it is and that status is returned.
EFI_STATUS SortBootOrder();

// Copies the bytes of "Boot%04x" of SourceNumber (EFI_GLOBAL_VARIABLE) to "Boot%08x" of
// TargetNumber under gPlatformVariableGuid, attributes 7. The read's status when it fails,
// else the write's.
EFI_STATUS BackupBootOption(UINT16 SourceNumber, UINT32 TargetNumber);
