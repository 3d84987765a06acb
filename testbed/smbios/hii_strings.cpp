/*
 * Serves HII string reads from package lists that the testbed's HII database holds as raw bytes.
 * Calls arrive through free functions in the protocol table, which recover the owning object from
 * the protocol pointer and forward to its methods. Both readers look up the list, decode its
 * string packages afresh on each call and copy the answer out under a size check. Nothing decoded
 * is kept between calls, so a changed list shows in the next read. A separate listing function
 * works on the database's own protocol and records.
 */
#include "testbed/smbios/hii_strings.h"

#include <cstring>

#include "platform/protocols/hii.h"

namespace testbed {

namespace {

// The cast relies on protocol sitting at offset 0 of HiiStringInterface, which the header asserts.
// This must be the table inside a HiiStrings object; a copy of the bare table would have no self
// behind it.
HiiStrings &Self(const EFI_HII_STRING_PROTOCOL *This) { return *reinterpret_cast<const HiiStringInterface *>(This)->self; }

EFI_STATUS EFIAPI NewStringEntry(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID *, const CHAR8 *,
                                 const CHAR16 *, const CHAR16 *, const EFI_FONT_INFO *) {
  return Firmware::Live().Result("HiiString.NewString", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI GetStringEntry(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize,
                                 EFI_FONT_INFO **StringFontInfo) {
  // Cleared before the lookup, so the caller finds null here on failure as well as on success.
  if (StringFontInfo) *StringFontInfo = nullptr;
  return Self(This).GetString(Language, PackageList, StringId, String, StringSize);
}

EFI_STATUS EFIAPI SetStringEntry(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID, const CHAR8 *,
                                 const CHAR16 *, const EFI_FONT_INFO *) {
  return Firmware::Live().Result("HiiString.SetString", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                    UINTN *LanguagesSize) {
  return Self(This).GetLanguages(PackageList, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguagesEntry(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, const CHAR8 *, CHAR8 *,
                                             UINTN *) {
  return Firmware::Live().Result("HiiString.GetSecondaryLanguages", EFI_UNSUPPORTED);
}

// Copying the bytes instead of casting the pointer allows any alignment, which matters because
// string blocks start at arbitrary offsets. The value is taken in host byte order.
uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t Read16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A NUL-terminated UCS-2 text at p, not past end; false when it has no terminator there.
bool ReadUcs2(const uint8_t *&p, const uint8_t *end, std::u16string *text) {
  text->clear();
  for (;;) {
    // Tested before each read, so a single leftover byte counts as a missing terminator.
    if (end - p < 2) return false;
    char16_t c = char16_t(Read16(p));
    p += 2;
    if (c == 0) return true;
    text->push_back(c);
  }
}

// Widens each byte to one code unit, so 0x41 becomes 0x0041. Like ReadUcs2 it moves the caller's
// cursor past the terminator, onto the next block.
bool ReadScsu(const uint8_t *&p, const uint8_t *end, std::u16string *text) {
  text->clear();
  for (;;) {
    if (p >= end) return false;
    uint8_t c = *p++;
    if (c == 0) return true;
    text->push_back(char16_t(c));
  }
}

// Succeeds only on reaching an end block. On false, package may already hold the strings decoded
// so far, so the caller has to discard it.
bool DecodeBlocks(const uint8_t *p, const uint8_t *end, HiiStringPackage *package) {
  // Ids are not stored in the data but follow from position. A text as first block gets id 1, a
  // SKIP1 of 3 then moves id from 2 to 5, and the next text is string 5.
  EFI_STRING_ID id = 1;
  std::u16string text;
  while (p < end) {
    const uint8_t type = *p++;
    switch (type) {
      case EFI_HII_SIBT_END:
        return true;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (p >= end) return false;
        ++p;  // font identifier
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2: {
        const bool wide = type == EFI_HII_SIBT_STRING_UCS2 || type == EFI_HII_SIBT_STRING_UCS2_FONT;
        if (!(wide ? ReadUcs2(p, end, &text) : ReadScsu(p, end, &text))) return false;
        package->strings[id++] = text;
        break;
      }
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (p >= end) return false;
        ++p;
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2: {
        const bool wide = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        if (end - p < 2) return false;
        // One block fills count consecutive ids: with id at 4 and a count of 3, the texts become
        // strings 4, 5 and 6.
        uint16_t count = Read16(p);
        p += 2;
        for (uint16_t i = 0; i < count; ++i) {
          if (!(wide ? ReadUcs2(p, end, &text) : ReadScsu(p, end, &text))) return false;
          package->strings[id++] = text;
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (end - p < 2) return false;
        // The operand names an earlier id whose text is copied to the current one. An id without
        // an entry yields an empty string, not a failure.
        auto it = package->strings.find(Read16(p));
        p += 2;
        package->strings[id] = it == package->strings.end() ? std::u16string() : it->second;
        ++id;
        break;
      }
      // Skipped ids get no map entry, so GetString reports them as not found.
      case EFI_HII_SIBT_SKIP1:
        if (p >= end) return false;
        id = EFI_STRING_ID(id + *p++);
        break;
      case EFI_HII_SIBT_SKIP2:
        if (end - p < 2) return false;
        id = EFI_STRING_ID(id + Read16(p));
        p += 2;
        break;
      // The length in an extension block counts the whole block, including the type byte already
      // consumed, hence the minus 1. The smallest EXT1 has length 3: p stands on its second byte
      // and a step of 2 lands just behind it. The minimum of 3, 4 or 6 is the size of the block's
      // own header.
      case EFI_HII_SIBT_EXT1:
        if (end - p < 2 || p[1] < 3) return false;
        p += p[1] - 1;
        break;
      case EFI_HII_SIBT_EXT2:
        if (end - p < 3 || Read16(p + 1) < 4) return false;
        p += Read16(p + 1) - 1;
        break;
      case EFI_HII_SIBT_EXT4:
        if (end - p < 5 || Read32(p + 1) < 6) return false;
        p += Read32(p + 1) - 1;
        break;
      default:
        return false;  // font blocks and unknown types are not modelled
    }
  }
  return false;  // no end block
}

// Walks the package headers only and never looks inside a package, so a list can match here and
// still fail in DecodeStringPackages.
bool HoldsPackageType(const std::vector<uint8_t> &list, uint8_t type) {
  size_t offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (offset + sizeof(EFI_HII_PACKAGE_HEADER) <= list.size()) {
    const auto *header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(list.data() + offset);
    const size_t length = HiiPackageLength(*header);
    if (header->Type == type) return true;
    // A length below the header size would stall the walk or land inside the same header, so it
    // ends the search.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || header->Type == EFI_HII_PACKAGE_END) return false;
    offset += length;
  }
  return false;
}

EFI_STATUS EFIAPI ListPackageListsEntry(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  static const char kService[] = "HiiDatabase.ListPackageLists";
  Firmware &fw = Firmware::Live();
  // A null Handle is accepted with a zero length, the usual way to ask for the size. That call
  // cannot reach the copy below, because at least one handle is needed by then.
  if (!HandleBufferLength || (!Handle && *HandleBufferLength != 0)) return fw.Result(kService, EFI_INVALID_PARAMETER);
  // Valid only when This is the table embedded in a HiiDatabaseInterface, which is where
  // ProvidePackageListListing puts this function.
  const HiiDatabase &database = *reinterpret_cast<const HiiDatabaseInterface *>(This)->self;
  std::vector<EFI_HII_HANDLE> handles;
  for (const HiiPackageListRecord &record : database.Lists())
    if (!record.removed && (PackageType == EFI_HII_PACKAGE_TYPE_ALL || HoldsPackageType(record.bytes, PackageType)))
      handles.push_back(record.handle);
  if (handles.empty()) return fw.Result(kService, EFI_NOT_FOUND);
  // The length is in bytes, not handles: three handles of 8 bytes give 24.
  const size_t bytes = handles.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < bytes) {
    *HandleBufferLength = bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, handles.data(), bytes);
  *HandleBufferLength = bytes;
  return EFI_SUCCESS;
}

}  // namespace

// Overwrites the slot in the database's live protocol table, so callers already holding that
// protocol pointer see the new function too.
void ProvidePackageListListing(HiiDatabase &database) { database.Protocol()->ListPackageLists = ListPackageListsEntry; }

// Steps over packages of other types by their length and requires a closing end package; running
// out of bytes first is a failure. On false, packages may hold those decoded before the bad one.
bool DecodeStringPackages(const std::vector<uint8_t> &list, std::vector<HiiStringPackage> *packages) {
  packages->clear();
  size_t offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (offset + sizeof(EFI_HII_PACKAGE_HEADER) <= list.size()) {
    const auto *header = reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(list.data() + offset);
    const size_t length = HiiPackageLength(*header);
    // Guarantees that offset moves forward and that all later reads stay within the list.
    if (length < sizeof(EFI_HII_PACKAGE_HEADER) || length > list.size() - offset) return false;
    if (header->Type == EFI_HII_PACKAGE_END) return true;
    if (header->Type == EFI_HII_PACKAGE_STRINGS) {
      const uint8_t *start = list.data() + offset;
      const uint8_t *end = start + length;
      constexpr size_t kFixed = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
      if (length < kFixed + 1) return false;
      const uint32_t header_size = Read32(start + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
      const uint32_t info = Read32(start + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
      // HdrSize must cover the fixed fields plus at least one language byte, and the string blocks
      // must start behind the header but within the package. With Language at offset 46, the tag
      // "en-US" and its zero give a HdrSize of 52.
      if (header_size < kFixed + 1 || header_size > length || info < header_size || info > length) return false;
      HiiStringPackage package;
      // The tag is cut at the header's end if no zero comes earlier.
      const char *tag = reinterpret_cast<const char *>(start + kFixed);
      package.language.assign(tag, strnlen(tag, header_size - kFixed));
      package.language_name = Read16(start + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));
      if (!DecodeBlocks(start + info, end, &package)) return false;
      packages->push_back(std::move(package));
    }
    offset += length;
  }
  return false;
}

// The table carries a pointer back to this object, so the object must stay alive as long as the
// protocol can be called.
HiiStrings::HiiStrings(Firmware &fw, HiiDatabase &database) : fw_(fw), database_(database) {
  iface_.self = this;
  EFI_HII_STRING_PROTOCOL &p = iface_.protocol;
  p.NewString = NewStringEntry;
  p.GetString = GetStringEntry;
  p.SetString = SetStringEntry;
  p.GetLanguages = GetLanguagesEntry;
  p.GetSecondaryLanguages = GetSecondaryLanguagesEntry;
}

// handle_ starts null, which makes the firmware create a new handle for the protocol and store it
// there.
EFI_STATUS HiiStrings::Install() {
  return fw_.Protocols().InstallProtocolInterface(&handle_, &gEfiHiiStringProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &iface_.protocol);
}

// Shared first step of both readers. On false, *status holds the error to return, already reported
// under the name of the calling service. A single malformed string package makes the whole list
// unreadable, including its intact languages.
bool HiiStrings::Packages(EFI_HII_HANDLE list, std::vector<HiiStringPackage> *packages, const char *service,
                          EFI_STATUS *status) {
  const HiiPackageListRecord *record = list ? database_.Find(list) : nullptr;
  if (!record || record->removed) {
    *status = fw_.Result(service, EFI_NOT_FOUND, "unknown package list");
    return false;
  }
  if (!DecodeStringPackages(record->bytes, packages)) {
    *status = fw_.Result(service, EFI_INVALID_PARAMETER, "malformed string package");
    return false;
  }
  return true;
}

EFI_STATUS HiiStrings::GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size) {
  static const char kService[] = "HiiString.GetLanguages";
  if (!size || (!languages && *size != 0)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  std::vector<HiiStringPackage> packages;
  EFI_STATUS status = EFI_SUCCESS;
  if (!Packages(list, &packages, kService, &status)) return status;
  std::string joined;
  for (const HiiStringPackage &package : packages) {
    if (!joined.empty()) joined += ';';
    joined += package.language;
  }
  // The size includes the terminator: "en-US;fr-FR" needs 12 bytes, and a list without string
  // packages needs 1. So a null buffer, allowed only with size 0, always ends here with the
  // required size.
  if (*size < joined.size() + 1) {
    *size = joined.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, joined.c_str(), joined.size() + 1);
  *size = joined.size() + 1;
  return EFI_SUCCESS;
}

EFI_STATUS HiiStrings::GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *string,
                                 UINTN *size) {
  static const char kService[] = "HiiString.GetString";
  // Counted before validation, so rejected calls and size queries count too.
  ++get_string_calls_;
  if (!language || id == 0 || !size || (!string && *size != 0)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  std::vector<HiiStringPackage> packages;
  EFI_STATUS status = EFI_SUCCESS;
  if (!Packages(list, &packages, kService, &status)) return status;
  for (const HiiStringPackage &package : packages) {
    // Tags must match exactly, including case; there is no fallback from one language to a related
    // one.
    if (package.language != language) continue;
    auto it = package.strings.find(id);
    // The first package with the language decides. A missing id ends the search here, while an
    // unmatched language falls through to EFI_INVALID_LANGUAGE below.
    if (it == package.strings.end()) return fw_.Result(kService, EFI_NOT_FOUND, "no string " + std::to_string(id));
    // Bytes with the terminator: a two-character string needs (2 + 1) * 2 = 6.
    const size_t bytes = (it->second.size() + 1) * sizeof(CHAR16);
    if (*size < bytes) {
      *size = bytes;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(string, it->second.c_str(), bytes);
    *size = bytes;
    return EFI_SUCCESS;
  }
  return fw_.Result(kService, EFI_INVALID_LANGUAGE, language);
}

}  // namespace testbed
