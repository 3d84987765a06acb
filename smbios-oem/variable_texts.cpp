/*
 * Turns two kinds of runtime variables into new ASCII pool texts, working through temporary
 * buffers held by PoolPtr.
 */
#include "smbios-oem/variable_texts.h"

#include "platform/companions.h"
#include "smbios-oem/field_text.h"
#include "support/variables.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

constexpr UINTN kAssetTagBufferSize = 324;
constexpr UINTN kAssetTagLength = 81;

}  // namespace

CHAR8 *AssetTagText() {
  PoolPtr<UINT8> Buffer(static_cast<UINT8 *>(PoolAllocZero(kAssetTagBufferSize)));
  if (!Buffer) return nullptr;
  // In and out value: GetVariable takes the buffer's capacity here and fails instead of writing
  // past it.
  UINTN Size = kAssetTagBufferSize;
  EFI_STATUS Status =
      gServices.RuntimeServices->GetVariable(u"QX_TAGS", &gPlatformVariableGuid, nullptr, &Size, Buffer.Get());
  CHAR8 *Text = nullptr;
  FieldToAscii(EFI_ERROR(Status) ? nullptr : reinterpret_cast<const CHAR16 *>(Buffer.Get()), kAssetTagLength, &Text);
  return Text;
}

CHAR8 *OemVariableText(const CHAR16 *Prefix, const CHAR16 *Name) {
  PoolPtr<CHAR16> Value;
  UINTN ValueSize = 0;
  UINTN ValueLength = 0;
  // The value need not hold a terminator; it is read no further than its size.
  if (!EFI_ERROR(ReadVariableAlloc(Name, &gManufacturingVariableGuid, Value.Out(), &ValueSize)))
    ValueLength = StrBoundedLength(Value.Get(), ValueSize / sizeof(CHAR16));

  const UINTN PrefixLength = StrLength(Prefix);
  // The two extra characters are the semicolon and the terminator. A prefix of 4 and a value of 3
  // need 9, with the semicolon at index 7 and the zero at 8.
  const UINTN Capacity = PrefixLength + ValueLength + 2;
  PoolPtr<CHAR16> Joined(static_cast<CHAR16 *>(PoolAllocZero(Capacity * sizeof(CHAR16))));
  if (!Joined) return nullptr;
  MemCopy(Joined.Get(), Prefix, PrefixLength * sizeof(CHAR16));
  // A failed read leaves the length 0, and Value is then not touched.
  if (ValueLength) MemCopy(Joined.Get() + PrefixLength, Value.Get(), ValueLength * sizeof(CHAR16));
  Joined.Get()[PrefixLength + ValueLength] = u';';
  return AsciiFromUcs2(Joined.Get());
}
