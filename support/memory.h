// Memory blocks, unaligned little-endian access, 64-bit arithmetic and GUIDs.
#pragma once

#include "platform/uefi_types.h"

void MemZero(void *Buffer, UINTN Size);
void MemFill(void *Buffer, UINTN Size, UINT8 Value);
// Correct for overlapping blocks.
void MemCopy(void *Destination, const void *Source, UINTN Size);
// Difference of the first differing bytes, 0 when equal.
INTN MemCompare(const void *A, const void *B, UINTN Size);
BOOLEAN MemEqualSized(const void *A, UINTN SizeA, const void *B, UINTN SizeB);
// Copies the smaller of the two sizes when both sizes, the destination and the source are
// non-zero; otherwise copies nothing.
void MemCopyMin(void *Destination, UINTN DestinationSize, const void *Source, UINTN SourceSize);

UINT16 ReadUnaligned16(const void *Address);
UINT32 ReadUnaligned32(const void *Address);
UINT64 ReadUnaligned64(const void *Address);
void WriteUnaligned16(void *Address, UINT16 Value);
void WriteUnaligned32(void *Address, UINT32 Value);
void WriteUnaligned64(void *Address, UINT64 Value);

UINT64 LShift64(UINT64 Value, UINTN Count);
UINT64 RShift64(UINT64 Value, UINTN Count);
UINT64 Mul64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 Div64x32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);

void GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source);
BOOLEAN GuidEqual(const EFI_GUID *A, const EFI_GUID *B);
