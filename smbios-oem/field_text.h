// ASCII texts for SMBIOS strings, made from UCS-2 fields and constants. Every text is a
// new pool buffer that the caller frees.
#pragma once

#include "platform/uefi_types.h"

// A field of a fixed layout as text. Length counts the field's characters and bounds the
// text; the blank test looks at the first Length bytes only (Length 0: only a missing
// field is blank, and the text is unbounded). A blank field, and one whose text would be
// empty, gives " ". The text ends before a character whose low 8 bits are zero. EFI_OUT_OF_RESOURCES leaves *Text null.
EFI_STATUS FieldToAscii(const CHAR16 *Field, UINTN Length, CHAR8 **Text);

// Copy of a UCS-2 text with each character cut to its low 8 bits, or null.
CHAR8 *AsciiFromUcs2(const CHAR16 *Text);

// Copy of an ASCII text, or null.
CHAR8 *AsciiCopy(const CHAR8 *Text);
