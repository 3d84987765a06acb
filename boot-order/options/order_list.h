// Reading an order variable (BootOrder, DriverOrder) as a list of 16-bit numbers; shared by
// the order operations of this folder.
#pragma once

#include "platform/uefi_types.h"

// *Numbers receives a new pool buffer (the caller frees it) and *Count its whole 16-bit
// entries; a stray last byte of an odd-sized variable is no entry. A missing variable is an
// empty list: EFI_NOT_FOUND with null and 0. Any other failure is returned with null and 0.
EFI_STATUS ReadOrderList(const CHAR16 *OrderName, UINT16 **Numbers, UINTN *Count);

// Writes Count numbers under OrderName (EFI_GLOBAL_VARIABLE, attributes 7); Count 0 deletes.
EFI_STATUS WriteOrderList(const CHAR16 *OrderName, const UINT16 *Numbers, UINTN Count);
