#include "boot-order/setup-pages/hii_forms.h"
#include "boot-order/shared/driver_state.h"
#include "platform/system_table.h"
#include "support/hii_packages.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

// Configuration languages ("x-UEFI-...") name keywords, not texts a user reads.
constexpr CHAR8 kConfigLanguagePrefix[] = "x-UEFI";
constexpr UINTN kConfigLanguagePrefixLength = sizeof kConfigLanguagePrefix - 1;

// PlatformLang as a terminated copy: the variable is writable from the operating system and
// need not end in a NUL. Null when it is missing.
CHAR8 *ReadPlatformLanguage() {
  PoolPtr<CHAR8> Value;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, Value.Out(), &Size))) return nullptr;
  auto *Copy = static_cast<CHAR8 *>(PoolAllocZero(Size + 1));
  if (Copy) MemCopy(Copy, Value.Get(), Size);
  return Copy;
}

}  // namespace

CHAR8 *GetSupportedLanguages(EFI_HII_HANDLE Handle) {
  EFI_HII_STRING_PROTOCOL *Strings = gStartUp.HiiString;
  if (!Strings) return nullptr;
  UINTN Size = 0;
  if (Strings->GetLanguages(Strings, Handle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One byte beyond the reported size stays 0, so the list is terminated whatever comes back.
  PoolPtr<CHAR8> Languages(static_cast<CHAR8 *>(PoolAllocZero(Size + 1)));
  if (!Languages) return nullptr;
  if (EFI_ERROR(Strings->GetLanguages(Strings, Handle, Languages.Get(), &Size))) return nullptr;
  return Languages.Release();
}

EFI_STRING_ID SetStringInAllLanguages(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR16 *Text) {
  PoolPtr<CHAR8> Languages(GetSupportedLanguages(Handle));
  if (!Languages) return 0;
  EFI_HII_STRING_PROTOCOL *Strings = gStartUp.HiiString;
  // Nothing set yet: a list of only skipped languages gives 0.
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (CHAR8 *Tag = Languages.Get(); *Tag != 0;) {
    CHAR8 *Next = Tag;
    while (*Next != 0 && *Next != ';') ++Next;
    if (*Next == ';') *Next++ = 0;
    if (*Tag != 0 && AsciiStrnCompare(Tag, kConfigLanguagePrefix, kConfigLanguagePrefixLength) != 0) {
      Status = Id == 0 ? Strings->NewString(Strings, Handle, &Id, Tag, nullptr, Text, nullptr)
                       : Strings->SetString(Strings, Handle, Id, Tag, Text, nullptr);
      if (EFI_ERROR(Status)) break;
    }
    Tag = Next;
  }
  return EFI_ERROR(Status) ? 0 : Id;
}

CHAR16 *GetStringBestLanguage(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
  PoolPtr<CHAR8> Supported(GetSupportedLanguages(Handle));
  if (!Supported) return nullptr;
  PoolPtr<CHAR8> Platform(ReadPlatformLanguage());
  // The list itself is the last candidate: its first language is the last resort.
  PoolPtr<CHAR8> Best(PickBestLanguage(Supported.Get(), LANGUAGE_RFC4646, Language ? Language : "",
                                       Platform ? Platform.Get() : "", Supported.Get(), nullptr));
  if (!Best) return nullptr;

  EFI_HII_STRING_PROTOCOL *Strings = gStartUp.HiiString;
  UINTN Size = 0;
  if (Strings->GetString(Strings, Best.Get(), Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPtr<CHAR16> Text(static_cast<CHAR16 *>(PoolAllocZero(Size)));
  if (!Text) return nullptr;
  if (EFI_ERROR(Strings->GetString(Strings, Best.Get(), Handle, Id, Text.Get(), &Size, nullptr))) return nullptr;
  return Text.Release();
}

CHAR16 *GetStringOrEnglish(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  CHAR16 *Text = GetStringBestLanguage(Handle, Id, nullptr);
  return Text ? Text : GetStringBestLanguage(Handle, Id, "en-US");
}
