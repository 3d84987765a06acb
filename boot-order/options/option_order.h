// The order variables BootOrder and DriverOrder (EFI_GLOBAL_VARIABLE), BootNext (read only),
// and adding an option with its number.
//
// BootOrder and BootNext have runtime access, so the operating system can store anything in
// them: an order variable of odd size holds size / 2 entries (the stray byte is no entry and is
// not written back), and every operation costs work linear in its size.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"

inline constexpr const CHAR16 *gBootOrderName = u"BootOrder";
inline constexpr const CHAR16 *gDriverOrderName = u"DriverOrder";
inline constexpr const CHAR16 *gBootNextName = u"BootNext";

// *Numbers receives a new pool buffer (the caller frees it) and *Count its whole 16-bit
// entries. A missing variable is an empty list: EFI_NOT_FOUND with null and 0. Any other
// failure is returned with null and 0.
EFI_STATUS ReadOrderList(const CHAR16 *OrderName, UINT16 **Numbers, UINTN *Count);

// Writes Count numbers under OrderName (attributes 7); Count 0 deletes.
EFI_STATUS WriteOrderList(const CHAR16 *OrderName, const UINT16 *Numbers, UINTN Count);

// A read that fails for any reason other than a missing variable fails each operation below
// with that status, and it writes nothing.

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

// The one way to add an option. Gives Record a number when it has none (the smallest that the
// order variable does not list, that is not BootNext and whose variable does not exist: an
// option that left the order keeps its variable and its number), writes the option's
// variable, and only then inserts the number into the order variable at Position (all-ones
// appends). A power cut between the two writes leaves an unlisted variable, never a listed
// number without its option. When the insertion fails, a variable this call created is
// deleted again (one that existed before is left as it was written).
// EFI_INVALID_PARAMETER for a null record, Kind 2 or more, or a number above 0xFFFF;
// EFI_ALREADY_STARTED, nothing written, when the number is already listed; otherwise the
// status of the first write that failed.
EFI_STATUS AddLoadOption(LoadOptionRecord *Record, UINTN Position);
