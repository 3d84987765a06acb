// SMBIOS strings taken from runtime-writable variables other than QX_MUD. Each result is
// a new pool ASCII text, or null when it cannot be built.
#pragma once

#include "platform/uefi_types.h"

// The asset tag: the first 81 characters of QX_TAGS (" " when the variable is missing
// or larger than its 324-byte layout).
CHAR8 *AssetTagText();

// Prefix, the UCS-2 text of the manufacturing variable Name (empty when missing) and ";".
CHAR8 *OemVariableText(const CHAR16 *Prefix, const CHAR16 *Name);
