#include "smbios-oem/smbios_strings_package.h"

#include "platform/protocols/hii.h"

namespace {

struct PackageLanguage {
  const char *Tag;
  const char16_t *Name;
};

constexpr PackageLanguage kLanguages[kSmbiosPackageLanguageCount] = {
    {"en-US", u"English"},  {"da-DA", u"Dansk"},      {"de-DE", u"Deutsch"},   {"es-ES", u"Español"},
    {"fi-FI", u"Suomi"},    {"fr-FR", u"Français"},   {"it-IT", u"Italiano"},  {"ja-JA", u"にほんご"},
    {"nl-BE", u"Nederlands"}, {"no-NO", u"Norsk"},    {"pt-PT", u"Português"}, {"sv-SV", u"Svenska"},
    {"zh-CN", u"简体中文"}, {"zh-TW", u"繁体中文"}, {"ru-RU", u"Русский"},
};

constexpr const char16_t *kMakerName = u"QX";

template <typename Char>
constexpr size_t TextLength(const Char *Text) {
  size_t Length = 0;
  while (Text[Length] != 0) ++Length;
  return Length;
}

constexpr size_t kFixedHeaderSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

constexpr size_t HeaderSize(const PackageLanguage &Language) { return kFixedHeaderSize + TextLength(Language.Tag) + 1; }

// Header, two UCS-2 string blocks (type byte and terminated text each), the end block.
constexpr size_t PackageSize(const PackageLanguage &Language) {
  return HeaderSize(Language) + 1 + (TextLength(Language.Name) + 1) * 2 + 1 + (TextLength(kMakerName) + 1) * 2 + 1;
}

constexpr size_t ArraySize() {
  size_t Size = 4;
  for (const PackageLanguage &Language : kLanguages) Size += PackageSize(Language);
  return Size;
}

struct PackageArray {
  UINT8 Bytes[ArraySize()];
  size_t End;  // where the writing stopped: must be the array's size
};

constexpr void Put8(UINT8 *Bytes, size_t &At, UINT32 Value) { Bytes[At++] = (UINT8)Value; }
constexpr void Put16(UINT8 *Bytes, size_t &At, UINT32 Value) {
  Put8(Bytes, At, Value);
  Put8(Bytes, At, Value >> 8);
}
constexpr void Put32(UINT8 *Bytes, size_t &At, UINT32 Value) {
  Put16(Bytes, At, Value);
  Put16(Bytes, At, Value >> 16);
}
constexpr void PutUcs2Block(UINT8 *Bytes, size_t &At, const char16_t *Text) {
  Put8(Bytes, At, EFI_HII_SIBT_STRING_UCS2);
  for (size_t Index = 0; Index <= TextLength(Text); ++Index) Put16(Bytes, At, Text[Index]);
}

constexpr PackageArray BuildPackageArray() {
  PackageArray Array{};
  size_t At = 0;
  Put32(Array.Bytes, At, (UINT32)ArraySize());
  for (const PackageLanguage &Language : kLanguages) {
    const UINT32 Size = (UINT32)PackageSize(Language);
    Put8(Array.Bytes, At, Size);  // 24-bit length, then the type
    Put8(Array.Bytes, At, Size >> 8);
    Put8(Array.Bytes, At, Size >> 16);
    Put8(Array.Bytes, At, EFI_HII_PACKAGE_STRINGS);
    Put32(Array.Bytes, At, (UINT32)HeaderSize(Language));  // HdrSize
    Put32(Array.Bytes, At, (UINT32)HeaderSize(Language));  // StringInfoOffset: blocks follow the header
    At += sizeof(EFI_HII_STRING_PACKAGE_HDR::LanguageWindow);
    Put16(Array.Bytes, At, kSmbiosLanguageNameStringId);
    for (size_t Index = 0; Index <= TextLength(Language.Tag); ++Index) Put8(Array.Bytes, At, (UINT8)Language.Tag[Index]);
    PutUcs2Block(Array.Bytes, At, Language.Name);
    PutUcs2Block(Array.Bytes, At, kMakerName);
    Put8(Array.Bytes, At, EFI_HII_SIBT_END);
  }
  Array.End = At;
  return Array;
}

constexpr PackageArray kPackageArray = BuildPackageArray();
static_assert(kPackageArray.End == sizeof(kPackageArray.Bytes));

}  // namespace

const UINT8 *SmbiosStringPackages() { return kPackageArray.Bytes; }
