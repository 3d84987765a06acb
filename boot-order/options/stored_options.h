// Every Boot#### the variable store holds, listed in BootOrder or not: the options a new
// option must not duplicate, and the ones to list again when BootOrder was lost.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"

// The valid Boot#### variables (EFI_GLOBAL_VARIABLE, "Boot" and four upper-case hexadecimal
// digits), one record each, in number order; malformed ones are passed over. The caller frees
// the array with FreeLoadOptionArray; null with *Count 0 when there are none.
// *Status: EFI_SUCCESS when every such variable was looked at. Any error (no memory, a
// variable or a name that could not be read) means that the array may miss stored options:
// nothing may then be concluded from an option's absence in it.
LoadOptionRecord *LoadStoredBootOptions(UINTN *Count, EFI_STATUS *Status);
