// The driver's own HII string packages: one per language, string 1 the language's own
// name, string 2 the maker name.
#pragma once

#include "platform/uefi_types.h"

inline constexpr EFI_STRING_ID kSmbiosLanguageNameStringId = 1;
inline constexpr EFI_STRING_ID kSmbiosMakerNameStringId = 2;
inline constexpr UINTN kSmbiosPackageLanguageCount = 15;

// A package array as RegisterHiiPackages takes it: its 32-bit total length, then the
// string packages in language order.
const UINT8 *SmbiosStringPackages();
