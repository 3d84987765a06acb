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

// Longest format and largest capacity, in characters, that the engine accepts.
#define FORMAT_MAX_CHARACTERS 1000000u

// Options of FormatToBuffer.
#define FORMAT_OUTPUT_UCS2 0x1u  // else ASCII output
#define FORMAT_FORMAT_UCS2 0x2u  // else ASCII format
#define FORMAT_COUNT_ONLY 0x4u   // nothing is written; capacity 0 counts the whole text

// Directives: %[flags][width][.precision][l|L]type
//   flags  "-" left-justify, "+" sign always, " " blank before positive, "0" zero padding,
//          "," group decimal digits by three, "*" width or precision from a 32-bit int argument
//   types  d u x X p c s S a g t r; anything else prints itself.
// "x" and "X" both print hexadecimal with upper-case digits (there is no lower-case form);
// "X" also pads with zeros to the width, as if "0" were given; "p" prints at least 16 digits.
// Numbers are 32-bit int arguments, 64-bit with "l"/"L". "c" takes a 16-bit character
// passed as int, "s"/"S" a UCS-2 string, "a" an ASCII string, "p" a pointer, "g" an
// EFI_GUID pointer, "t" an EFI_TIME pointer, "r" a 64-bit EFI_STATUS.
//
// Returns the number of characters produced, not counting the terminating zero. Outside
// count-only mode the buffer receives at most Capacity - 1 characters and always a terminator;
// 0 is returned, with nothing written, for a missing format or buffer, a zero capacity, or a
// capacity or format beyond FORMAT_MAX_CHARACTERS.
UINTN FormatToBuffer(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, VA_LIST Arguments);
// UCS-2 format and output; capacity = Size / 2.
UINTN FormatUcs2(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...);
// ASCII format and output; capacity = Size.
UINTN FormatAscii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...);
// Options given explicitly; Capacity in characters.
UINTN FormatWithOptions(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, ...);

// Names printed by the "r" directive: entries 0-5 are the success and warning codes 0-5,
// entry Code + 5 is the error with code 1-33.
#define STATUS_NAME_COUNT 39
extern const CHAR8 *const StatusNameTable[STATUS_NAME_COUNT];
