/*
 * Byte-level primitives written as plain code, with no firmware calls. The unaligned accessors
 * build wider values from single bytes, and the GUID routines handle a GUID as two 64-bit halves
 * read through them. MemEqualSized and MemCopyMin test their block pointers; the other routines
 * expect valid addresses whenever there are bytes to touch.
 */
#include "support/memory.h"

void MemZero(void *Buffer, UINTN Size) { MemFill(Buffer, Size, 0); }

void MemFill(void *Buffer, UINTN Size, UINT8 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Size; ++Index) Bytes[Index] = Value;
}

void MemCopy(void *Destination, const void *Source, UINTN Size) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Size == 0 || To == From) return;
  // Compared as integers: the blocks may belong to different objects.
  if ((UINTN)To > (UINTN)From && (UINTN)To < (UINTN)From + Size) {
    // The destination starts inside the source: copy from the end so that no source
    // byte is overwritten before it is read.
    while (Size--) To[Size] = From[Size];
  } else {
    // Ascending order also suits a destination that starts below an overlapping source: each
    // source byte is read before the writes reach it.
    for (UINTN Index = 0; Index < Size; ++Index) To[Index] = From[Index];
  }
}

INTN MemCompare(const void *A, const void *B, UINTN Size) {
  const UINT8 *X = static_cast<const UINT8 *>(A);
  const UINT8 *Y = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Size; ++Index) {
    // The bytes are unsigned and widened before subtracting, so 0x80 against 0x7F gives 1 and the
    // reverse gives -1.
    if (X[Index] != Y[Index]) return (INTN)X[Index] - (INTN)Y[Index];
  }
  return 0;
}

BOOLEAN MemEqualSized(const void *A, UINTN SizeA, const void *B, UINTN SizeB) {
  // Two null blocks are equal even if their sizes differ, while a null and a non-null block differ
  // even at size 0.
  if (!A && !B) return TRUE;
  if (!A || !B) return FALSE;
  if (SizeA != SizeB) return FALSE;
  if (SizeA == 0 || A == B) return TRUE;
  return MemCompare(A, B, SizeA) == 0 ? TRUE : FALSE;
}

void MemCopyMin(void *Destination, UINTN DestinationSize, const void *Source, UINTN SourceSize) {
  if (!Destination || DestinationSize == 0 || SourceSize == 0 || !Source) return;
  MemCopy(Destination, Source, DestinationSize < SourceSize ? DestinationSize : SourceSize);
}

// Byte by byte: the address may have any alignment, and the order is little-endian
// whatever the compiler assumes about the access.
UINT16 ReadUnaligned16(const void *Address) {
  const UINT8 *B = static_cast<const UINT8 *>(Address);
  return (UINT16)(B[0] | (B[1] << 8));
}

UINT32 ReadUnaligned32(const void *Address) {
  const UINT8 *B = static_cast<const UINT8 *>(Address);
  // The casts keep the shifts unsigned; a top byte of 0x80 or more would otherwise be shifted into
  // the sign bit of an int. Bytes 78 56 34 12 give 0x12345678.
  return (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
}

UINT64 ReadUnaligned64(const void *Address) {
  const UINT8 *B = static_cast<const UINT8 *>(Address);
  return (UINT64)ReadUnaligned32(B) | ((UINT64)ReadUnaligned32(B + 4) << 32);
}

void WriteUnaligned16(void *Address, UINT16 Value) {
  UINT8 *B = static_cast<UINT8 *>(Address);
  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
}

void WriteUnaligned32(void *Address, UINT32 Value) {
  UINT8 *B = static_cast<UINT8 *>(Address);
  for (int Index = 0; Index < 4; ++Index) B[Index] = (UINT8)(Value >> (8 * Index));
}

void WriteUnaligned64(void *Address, UINT64 Value) {
  UINT8 *B = static_cast<UINT8 *>(Address);
  WriteUnaligned32(B, (UINT32)Value);
  WriteUnaligned32(B + 4, (UINT32)(Value >> 32));
}

// A shift by 64 or more moves every bit out (the C++ shift would be undefined).
UINT64 LShift64(UINT64 Value, UINTN Count) { return Count >= 64 ? 0 : Value << Count; }

UINT64 RShift64(UINT64 Value, UINTN Count) { return Count >= 64 ? 0 : Value >> Count; }

// The product keeps only its low 64 bits; a larger result wraps without notice.
UINT64 Mul64x32(UINT64 Multiplicand, UINT32 Multiplier) { return Multiplicand * Multiplier; }

UINT64 Div64x32(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  // Divisor must not be 0. The remainder is smaller than the 32-bit Divisor, so the cast loses
  // nothing.
  if (Remainder) *Remainder = (UINT32)(Dividend % Divisor);
  return Dividend / Divisor;
}

void GuidCopy(EFI_GUID *Destination, const EFI_GUID *Source) {
  UINT64 Low = ReadUnaligned64(Source);
  // Both halves are read before either is written, so the copy stays right even if the two GUIDs
  // overlap.
  UINT64 High = ReadUnaligned64(reinterpret_cast<const UINT8 *>(Source) + 8);
  WriteUnaligned64(Destination, Low);
  WriteUnaligned64(reinterpret_cast<UINT8 *>(Destination) + 8, High);
}

BOOLEAN GuidEqual(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(B);
  return (ReadUnaligned64(X) == ReadUnaligned64(Y) && ReadUnaligned64(X + 8) == ReadUnaligned64(Y + 8)) ? TRUE
                                                                                                          : FALSE;
}
