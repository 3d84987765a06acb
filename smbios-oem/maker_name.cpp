/*
 * Finds the maker name in the HII database, keeps it in a fixed buffer and hands out pool copies.
 * The first MakerNameLookup goes through LookUpMakerName, which needs the two HII protocols in
 * gSmbiosOem, finds the package list, picks a language and reads the string. MakerNameAscii uses
 * the same lookup and narrows its result. MakerNameReset has to run for a new load, or the earlier
 * name is still served.
 */
#include "smbios-oem/maker_name.h"

#include "platform/companions.h"
#include "platform/protocols/hii.h"
#include "platform/system_table.h"
#include "smbios-oem/field_text.h"
#include "smbios-oem/smbios_oem_state.h"
#include "smbios-oem/smbios_strings_package.h"
#include "support/variables.h"
#include "support/hii_packages.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

// The first registered package list whose GUID is the driver's own, or null.
EFI_HII_HANDLE FindOwnPackageList(EFI_HII_DATABASE_PROTOCOL *Database) {
  // A size of 0 with no buffer makes the first call report only the bytes needed. Any status but
  // EFI_BUFFER_TOO_SMALL means there is nothing to fetch.
  UINTN HandlesSize = 0;
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &HandlesSize, nullptr) !=
      EFI_BUFFER_TOO_SMALL)
    return nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(PoolAlloc(HandlesSize)));
  if (!Handles ||
      EFI_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &HandlesSize, Handles.Get())))
    return nullptr;

  for (UINTN Index = 0; Index < HandlesSize / sizeof(EFI_HII_HANDLE); ++Index) {
    EFI_HII_HANDLE Handle = Handles.Get()[Index];
    UINTN ListSize = 0;
    // A list that cannot be sized or exported is skipped rather than ending the search. The size
    // check makes sure the header, and so the GUID compared below, lies inside the buffer.
    if (Database->ExportPackageLists(Database, Handle, &ListSize, nullptr) != EFI_BUFFER_TOO_SMALL ||
        ListSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER))
      continue;
    PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List(static_cast<EFI_HII_PACKAGE_LIST_HEADER *>(PoolAlloc(ListSize)));
    if (!List || EFI_ERROR(Database->ExportPackageLists(Database, Handle, &ListSize, List.Get()))) continue;
    if (GuidEqual(&List->PackageListGuid, &gSmbiosStringsPackageListId)) return Handle;
  }
  return nullptr;
}

CHAR8 *SupportedLanguages(EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE PackageList) {
  UINTN Size = 0;
  if (Strings->GetLanguages(Strings, PackageList, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) return nullptr;
  PoolPtr<CHAR8> Languages(static_cast<CHAR8 *>(PoolAlloc(Size)));
  if (!Languages || EFI_ERROR(Strings->GetLanguages(Strings, PackageList, Languages.Get(), &Size))) return nullptr;
  // Release passes the buffer to the caller; without it PoolPtr would free the text on return.
  return Languages.Release();
}

// "PlatformLang" as a terminated text; the variable is runtime-writable and need not
// hold its terminator.
CHAR8 *PlatformLanguage() {
  PoolPtr<CHAR8> Value;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, Value.Out(), &Size))) return nullptr;
  CHAR8 *Text = static_cast<CHAR8 *>(PoolAllocZero(Size + 1));
  if (Text) MemCopy(Text, Value.Get(), Size);
  return Text;
}

// The name as first found in this load: the records are built together, and each lookup
// would read PlatformLang and walk the HII database again for the same answer.
CHAR16 gMakerNameCache[64];
UINTN gMakerNameCacheSize = 0;  // bytes with the terminator; 0 while none is kept

CHAR16 *LookUpMakerName();

}  // namespace

void MakerNameReset() { gMakerNameCacheSize = 0; }

CHAR16 *MakerNameLookup() {
  // Callers free what they get, so they receive a copy and not the cache itself.
  if (gMakerNameCacheSize != 0) return static_cast<CHAR16 *>(PoolAllocCopy(gMakerNameCacheSize, gMakerNameCache));
  CHAR16 *Name = LookUpMakerName();
  // The cache holds 64 * 2 = 128 bytes, so names of up to 63 characters are kept. A longer name is
  // still returned but, like a failed lookup, is searched for again on the next call.
  if (Name && StrSize(Name) <= sizeof gMakerNameCache) {
    gMakerNameCacheSize = StrSize(Name);
    MemCopy(gMakerNameCache, Name, gMakerNameCacheSize);
  }
  return Name;
}

namespace {

CHAR16 *LookUpMakerName() {
  EFI_HII_DATABASE_PROTOCOL *Database = gSmbiosOem.HiiDatabase;
  EFI_HII_STRING_PROTOCOL *Strings = gSmbiosOem.HiiString;
  if (!Database || !Strings) return nullptr;

  EFI_HII_HANDLE PackageList = FindOwnPackageList(Database);
  if (!PackageList) return nullptr;
  PoolPtr<CHAR8> Supported(SupportedLanguages(Strings, PackageList));
  if (!Supported) return nullptr;
  PoolPtr<CHAR8> Platform(PlatformLanguage());
  // A null ends the candidate list, so a missing PlatformLang goes in as an empty text. The
  // supported languages come last as candidates for when PlatformLang matches none of them.
  PoolPtr<CHAR8> Language(PickBestLanguage(Supported.Get(), LANGUAGE_RFC4646, "",
                                           Platform ? Platform.Get() : "", Supported.Get(), nullptr));
  if (!Language) return nullptr;

  UINTN Size = 0;
  if (Strings->GetString(Strings, Language.Get(), PackageList, kSmbiosMakerNameStringId, nullptr, &Size,
                         nullptr) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  PoolPtr<CHAR16> Name(static_cast<CHAR16 *>(PoolAlloc(Size)));
  if (!Name || EFI_ERROR(Strings->GetString(Strings, Language.Get(), PackageList, kSmbiosMakerNameStringId,
                                            Name.Get(), &Size, nullptr)))
    return nullptr;
  return Name.Release();
}

}  // namespace

CHAR8 *MakerNameAscii() {
  PoolPtr<CHAR16> Name(MakerNameLookup());
  return Name ? AsciiFromUcs2(Name.Get()) : nullptr;
}
