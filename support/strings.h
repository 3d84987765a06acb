// UCS-2 and ASCII strings. Lengths are in characters, sizes in bytes; no string is longer
// than STRING_MAX_LENGTH characters.
#pragma once

#include "platform/uefi_types.h"

#define STRING_MAX_LENGTH 1000000u

UINTN StrLength(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);
// Stops at MaxLength characters.
UINTN StrBoundedLength(const CHAR16 *String, UINTN MaxLength);
INTN StrCompare(const CHAR16 *A, const CHAR16 *B);
const CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *Pattern);

UINTN AsciiStrLength(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
UINTN AsciiStrBoundedLength(const CHAR8 *String, UINTN MaxLength);
INTN AsciiStrCompare(const CHAR8 *A, const CHAR8 *B);
INTN AsciiStrnCompare(const CHAR8 *A, const CHAR8 *B, UINTN Count);

// Safe copies and appends. Capacity is the destination's size in characters.
// EFI_INVALID_PARAMETER: a null pointer, capacity 0 or above STRING_MAX_LENGTH.
// EFI_BAD_BUFFER_SIZE: appending to a destination without a terminator within its capacity.
// EFI_BUFFER_TOO_SMALL: the text and its terminator do not fit.
// EFI_ACCESS_DENIED: source and destination overlap.
EFI_STATUS StrCopySafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source);
EFI_STATUS StrnCopySafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source, UINTN Count);
EFI_STATUS StrCatSafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source);
EFI_STATUS StrnCatSafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source, UINTN Count);
EFI_STATUS AsciiStrCopySafe(CHAR8 *Destination, UINTN Capacity, const CHAR8 *Source);
EFI_STATUS AsciiToUcs2Safe(const CHAR8 *Source, CHAR16 *Destination, UINTN Capacity);
EFI_STATUS Ucs2ToAsciiSafe(const CHAR16 *Source, CHAR8 *Destination, UINTN Capacity);
