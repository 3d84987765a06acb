// A driver's own HII string packages, built at compile time from a table of languages: one
// EFI_HII_PACKAGE_STRINGS package per language (its header names string 1 as the language
// name), one EFI_HII_SIBT_STRING_UCS2 block per string in id order, the end block. The result
// is a package array as RegisterHiiPackages takes it: its 32-bit total length, then the
// packages in table order.
#pragma once

#include "platform/protocols/hii.h"
#include "platform/uefi_types.h"

template <UINTN StringCount>
struct StringPackageLanguage {
  const char *Tag;
  const char16_t *Strings[StringCount];  // ids 1..StringCount
};

namespace string_package_detail {

template <typename Char>
constexpr UINTN TextLength(const Char *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) ++Length;
  return Length;
}

constexpr UINTN kFixedHeaderSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

template <UINTN StringCount>
constexpr UINTN HeaderSize(const StringPackageLanguage<StringCount> &Language) {
  return kFixedHeaderSize + TextLength(Language.Tag) + 1;
}

template <UINTN StringCount>
constexpr UINTN PackageSize(const StringPackageLanguage<StringCount> &Language) {
  UINTN Size = HeaderSize(Language) + 1;  // the end block
  for (const char16_t *Text : Language.Strings) Size += 1 + (TextLength(Text) + 1) * 2;
  return Size;
}

constexpr void Put8(UINT8 *Bytes, UINTN &At, UINT32 Value) { Bytes[At++] = (UINT8)Value; }
constexpr void Put16(UINT8 *Bytes, UINTN &At, UINT32 Value) {
  Put8(Bytes, At, Value);
  Put8(Bytes, At, Value >> 8);
}
constexpr void Put32(UINT8 *Bytes, UINTN &At, UINT32 Value) {
  Put16(Bytes, At, Value);
  Put16(Bytes, At, Value >> 16);
}

}  // namespace string_package_detail

template <UINTN StringCount, UINTN LanguageCount>
constexpr UINTN StringPackageArraySize(const StringPackageLanguage<StringCount> (&Languages)[LanguageCount]) {
  UINTN Size = 4;
  for (const auto &Language : Languages) Size += string_package_detail::PackageSize(Language);
  return Size;
}

template <UINTN Size>
struct StringPackageArray {
  UINT8 Bytes[Size];
  UINTN End;  // where the writing stopped: must be Size
};

template <UINTN Size, UINTN StringCount, UINTN LanguageCount>
constexpr StringPackageArray<Size> BuildStringPackageArray(
    const StringPackageLanguage<StringCount> (&Languages)[LanguageCount]) {
  using namespace string_package_detail;
  StringPackageArray<Size> Array{};
  UINTN At = 0;
  Put32(Array.Bytes, At, (UINT32)Size);
  for (const auto &Language : Languages) {
    const UINT32 PackageBytes = (UINT32)PackageSize(Language);
    Put8(Array.Bytes, At, PackageBytes);  // 24-bit length, then the type
    Put8(Array.Bytes, At, PackageBytes >> 8);
    Put8(Array.Bytes, At, PackageBytes >> 16);
    Put8(Array.Bytes, At, EFI_HII_PACKAGE_STRINGS);
    Put32(Array.Bytes, At, (UINT32)HeaderSize(Language));  // HdrSize
    Put32(Array.Bytes, At, (UINT32)HeaderSize(Language));  // StringInfoOffset: blocks follow the header
    At += sizeof(EFI_HII_STRING_PACKAGE_HDR::LanguageWindow);
    Put16(Array.Bytes, At, 1);  // the language name is string 1
    for (UINTN Index = 0; Index <= TextLength(Language.Tag); ++Index) Put8(Array.Bytes, At, (UINT8)Language.Tag[Index]);
    for (const char16_t *Text : Language.Strings) {
      Put8(Array.Bytes, At, EFI_HII_SIBT_STRING_UCS2);
      for (UINTN Index = 0; Index <= TextLength(Text); ++Index) Put16(Array.Bytes, At, Text[Index]);
    }
    Put8(Array.Bytes, At, EFI_HII_SIBT_END);
  }
  Array.End = At;
  return Array;
}
