#include "smbios-oem/field_text.h"

#include "support/pool.h"
#include "support/strings.h"

namespace {

bool BytesAllZero(const void *Bytes, UINTN Count) {
  const UINT8 *Byte = static_cast<const UINT8 *>(Bytes);
  for (UINTN Index = 0; Index < Count; ++Index)
    if (Byte[Index] != 0) return false;
  return true;
}

}  // namespace

EFI_STATUS FieldToAscii(const CHAR16 *Field, UINTN Length, CHAR8 **Text) {
  *Text = nullptr;
  UINTN Count = 0;
  if (Field) Count = StrBoundedLength(Field, Length > 0 ? Length : STRING_MAX_LENGTH);
  // Cut to 8 bits, a character such as U+0100 becomes a NUL: the text ends there.
  for (UINTN Index = 0; Index < Count; ++Index)
    if ((UINT8)Field[Index] == 0) Count = Index;
  // An empty text would end the record's string set early; it reads as blank instead.
  bool Blank = !Field || (Length > 0 && BytesAllZero(Field, Length)) || Count == 0;
  if (Blank) {
    *Text = AsciiCopy(" ");
    return *Text ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  CHAR8 *Out = static_cast<CHAR8 *>(PoolAllocZero(Count + 2));
  if (!Out) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Count; ++Index) Out[Index] = (CHAR8)(UINT8)Field[Index];
  *Text = Out;
  return EFI_SUCCESS;
}

CHAR8 *AsciiFromUcs2(const CHAR16 *Text) {
  UINTN Capacity = StrLength(Text) + 1;
  CHAR8 *Out = static_cast<CHAR8 *>(PoolAlloc(Capacity));
  if (Out && EFI_ERROR(Ucs2ToAsciiSafe(Text, Out, Capacity))) PoolFreeAndClear(&Out);
  return Out;
}

CHAR8 *AsciiCopy(const CHAR8 *Text) { return static_cast<CHAR8 *>(PoolAllocCopy(AsciiStrSize(Text), Text)); }
