#include "support/strings.h"

namespace {

// The unsigned character type of the same width: characters widen and compare unsigned.
template <typename Char>
struct UnsignedChar;
template <>
struct UnsignedChar<CHAR8> {
  using Type = UINT8;
};
template <>
struct UnsignedChar<CHAR16> {
  using Type = UINT16;
};

// Byte ranges [A, A + SizeA) and [B, B + SizeB) share at least one byte. Compared as
// integers: the two may belong to different objects.
bool RangesOverlap(const void *A, UINTN SizeA, const void *B, UINTN SizeB) {
  UINTN StartA = (UINTN)A;
  UINTN StartB = (UINTN)B;
  return StartA < StartB + SizeB && StartB < StartA + SizeA;
}

bool CapacityValid(UINTN Capacity) { return Capacity != 0 && Capacity <= STRING_MAX_LENGTH; }

template <typename Char>
UINTN BoundedLength(const Char *String, UINTN MaxLength) {
  UINTN Length = 0;
  while (Length < MaxLength && String[Length] != 0) ++Length;
  return Length;
}

// Characters compare as unsigned values, so that ASCII bytes above 0x7F sort after 'z'.
template <typename Char>
INTN Compare(const Char *A, const Char *B, UINTN Count) {
  using Unsigned = typename UnsignedChar<Char>::Type;
  for (UINTN Index = 0; Index < Count; ++Index) {
    Unsigned X = (Unsigned)A[Index];
    Unsigned Y = (Unsigned)B[Index];
    if (X != Y) return (INTN)X - (INTN)Y;
    if (X == 0) break;
  }
  return 0;
}

template <typename Char>
const Char *Find(const Char *String, const Char *Pattern) {
  if (Pattern[0] == 0) return String;
  for (; *String != 0; ++String) {
    UINTN Index = 0;
    while (Pattern[Index] != 0 && String[Index] == Pattern[Index]) ++Index;
    if (Pattern[Index] == 0) return String;
  }
  return nullptr;
}

// Writes at most Count characters of Source and a terminator at Destination + Offset,
// where Offset characters are already in use (0 for a copy). Never reads Source past the
// room that is left, never writes anything unless the whole text fits.
template <typename To, typename From>
EFI_STATUS PutText(To *Destination, UINTN Capacity, UINTN Offset, const From *Source, UINTN Count) {
  UINTN Room = Capacity - Offset;
  UINTN Length = BoundedLength(Source, Count < Room ? Count : Room);
  if (Length >= Room) return EFI_BUFFER_TOO_SMALL;
  if (RangesOverlap(Destination, Capacity * sizeof(To), Source, (Length + 1) * sizeof(From)))
    return EFI_ACCESS_DENIED;
  To *Out = Destination + Offset;
  // Widening zero-extends; narrowing keeps the low bits of each character.
  for (UINTN Index = 0; Index < Length; ++Index) Out[Index] = (To)(typename UnsignedChar<From>::Type)Source[Index];
  Out[Length] = 0;
  return EFI_SUCCESS;
}

template <typename To, typename From>
EFI_STATUS Copy(To *Destination, UINTN Capacity, const From *Source, UINTN Count) {
  if (!Destination || !Source || !CapacityValid(Capacity)) return EFI_INVALID_PARAMETER;
  return PutText(Destination, Capacity, 0, Source, Count);
}

template <typename Char>
EFI_STATUS Append(Char *Destination, UINTN Capacity, const Char *Source, UINTN Count) {
  if (!Destination || !Source || !CapacityValid(Capacity)) return EFI_INVALID_PARAMETER;
  UINTN Used = BoundedLength(Destination, Capacity);
  if (Used == Capacity) return EFI_BAD_BUFFER_SIZE;
  return PutText(Destination, Capacity, Used, Source, Count);
}

constexpr UINTN kWhole = ~(UINTN)0;

}  // namespace

UINTN StrLength(const CHAR16 *String) { return BoundedLength(String, STRING_MAX_LENGTH); }
UINTN StrSize(const CHAR16 *String) { return StrLength(String) * sizeof(CHAR16) + sizeof(CHAR16); }
UINTN StrBoundedLength(const CHAR16 *String, UINTN MaxLength) { return BoundedLength(String, MaxLength); }
INTN StrCompare(const CHAR16 *A, const CHAR16 *B) { return Compare(A, B, kWhole); }
const CHAR16 *StrFind(const CHAR16 *String, const CHAR16 *Pattern) { return Find(String, Pattern); }

UINTN AsciiStrLength(const CHAR8 *String) { return BoundedLength(String, STRING_MAX_LENGTH); }
UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLength(String) + 1; }
UINTN AsciiStrBoundedLength(const CHAR8 *String, UINTN MaxLength) { return BoundedLength(String, MaxLength); }
INTN AsciiStrCompare(const CHAR8 *A, const CHAR8 *B) { return Compare(A, B, kWhole); }
INTN AsciiStrnCompare(const CHAR8 *A, const CHAR8 *B, UINTN Count) { return Compare(A, B, Count); }

EFI_STATUS StrCopySafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source) {
  return Copy(Destination, Capacity, Source, kWhole);
}
EFI_STATUS StrnCopySafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source, UINTN Count) {
  return Copy(Destination, Capacity, Source, Count);
}
EFI_STATUS StrCatSafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source) {
  return Append(Destination, Capacity, Source, kWhole);
}
EFI_STATUS StrnCatSafe(CHAR16 *Destination, UINTN Capacity, const CHAR16 *Source, UINTN Count) {
  return Append(Destination, Capacity, Source, Count);
}
EFI_STATUS AsciiStrCopySafe(CHAR8 *Destination, UINTN Capacity, const CHAR8 *Source) {
  return Copy(Destination, Capacity, Source, kWhole);
}
EFI_STATUS AsciiToUcs2Safe(const CHAR8 *Source, CHAR16 *Destination, UINTN Capacity) {
  return Copy(Destination, Capacity, Source, kWhole);
}
EFI_STATUS Ucs2ToAsciiSafe(const CHAR16 *Source, CHAR8 *Destination, UINTN Capacity) {
  return Copy(Destination, Capacity, Source, kWhole);
}
