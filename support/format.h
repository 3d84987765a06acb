// The printf-style formatting engine behind every generated text.
#pragma once

#include "platform/uefi_types.h"

// Arguments travel as the native va_list of the target; the formatting routines are not
// called by firmware, so they keep the target's own calling convention.
typedef __builtin_va_list VA_LIST;
#define VA_START(List, Last) __builtin_va_start(List, Last)
#define VA_ARG(List, Type) __builtin_va_arg(List, Type)
#define VA_END(List) __builtin_va_end(List)
#define VA_COPY(Destination, Source) __builtin_va_copy(Destination, Source)

#define FORMAT_MAX_CHARACTERS 1000000u

// Options of FormatToBuffer.
#define FORMAT_OUTPUT_UCS2 0x1u  // else ASCII output
#define FORMAT_FORMAT_UCS2 0x2u  // else ASCII format
#define FORMAT_COUNT_ONLY 0x4u   // nothing is written

// Returns the number of characters produced, not counting the terminating zero.
UINTN FormatToBuffer(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, VA_LIST Arguments);
// UCS-2 format and output; capacity = Size / 2.
UINTN FormatUcs2(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...);
// ASCII format and output; capacity = Size.
UINTN FormatAscii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);
// Options given explicitly; Capacity in characters.
UINTN FormatWithOptions(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, ...);
