// The options that BootOrder lists, read in its order.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"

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
