/*
 * Serves the string protocol by editing and searching a package list's stored bytes. The static
 * entry functions fill the protocol table and hand calls on to the HiiString members, apart from
 * the secondary languages one, which answers by itself. A member checks its arguments, finds the
 * live record and unpacks it into a DecodedList; NewString and SetString change that copy and
 * store its encoding only once everything has succeeded, so a refused call leaves the list as it
 * was. Between calls the object keeps counters and the armed failure, but no decoded data.
 */
#include "testbed/hii_string.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testbed/firmware.h"
#include "testbed/hii_string_package.h"

namespace testbed {

namespace {

using Binding = HiiString::Binding;

EFI_STATUS EFIAPI NewStringEntry(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName,
                                 const CHAR16 *String, const EFI_FONT_INFO *) {
  return Binding::Call(This, "HiiString.NewString", &HiiString::NewString, PackageList, StringId, Language,
                       LanguageName, String);
}

EFI_STATUS EFIAPI GetStringEntry(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize,
                                 EFI_FONT_INFO **StringFontInfo) {
  // Cleared before the call, so the caller finds null here when the call fails as well.
  if (StringFontInfo) *StringFontInfo = nullptr;
  return Binding::Call(This, "HiiString.GetString", &HiiString::GetString, Language, PackageList, StringId, String,
                       StringSize);
}

EFI_STATUS EFIAPI SetStringEntry(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                 EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                 const EFI_FONT_INFO *) {
  return Binding::Call(This, "HiiString.SetString", &HiiString::SetString, PackageList, StringId, Language, String);
}

EFI_STATUS EFIAPI GetLanguagesEntry(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                                    UINTN *LanguagesSize) {
  return Binding::Call(This, "HiiString.GetLanguages", &HiiString::GetLanguages, PackageList, Languages,
                       LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguagesEntry(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, const CHAR8 *, CHAR8 *,
                                             UINTN *) {
  return Firmware::Live().Result("HiiString.GetSecondaryLanguages", EFI_UNSUPPORTED);
}

// The string packages of a stored list, decoded, with where each sits in the list.
struct DecodedList {
  std::vector<HiiPackageSpan> spans;
  std::vector<std::optional<hii::StringPackage>> strings;  // per span; set for string packages
  std::vector<hii::StringPackage> added;                   // new packages, written before the end

  // A string package that does not decode, as can happen after CorruptStoredBytes, leaves an empty
  // entry: lookups pass over it and Encode copies its bytes unchanged.
  explicit DecodedList(const std::vector<uint8_t> &bytes) : spans(PackagesOf(bytes)) {
    for (const HiiPackageSpan &span : spans) {
      // The database checked every string package when the list came in.
      strings.push_back(span.type == EFI_HII_PACKAGE_STRINGS
                            ? hii::DecodeStringPackage(bytes.data() + span.offset, span.length)
                            : std::nullopt);
    }
  }

  // The pointers lead into strings and added, so a push_back on added can leave earlier ones
  // dangling; call this again after adding a package.
  std::vector<hii::StringPackage *> All() {
    std::vector<hii::StringPackage *> all;
    for (auto &package : strings)
      if (package) all.push_back(&*package);
    for (auto &package : added) all.push_back(&package);
    return all;
  }

  hii::StringPackage *Language(const std::string &language) {
    for (hii::StringPackage *package : All())
      if (hii::SameLanguage(package->language, language)) return package;
    return nullptr;
  }

  // The argument must be the same bytes this object was decoded from, because the spans are
  // offsets into them.
  std::vector<uint8_t> Encode(const std::vector<uint8_t> &bytes) const {
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    for (size_t i = 0; i < spans.size(); ++i) {
      if (strings[i]) {
        const std::vector<uint8_t> encoded = strings[i]->Encode();
        out.insert(out.end(), encoded.begin(), encoded.end());
      } else {
        out.insert(out.end(), bytes.begin() + long(spans[i].offset),
                   bytes.begin() + long(spans[i].offset + spans[i].length));
      }
    }
    for (const hii::StringPackage &package : added) {
      const std::vector<uint8_t> encoded = package.Encode();
      out.insert(out.end(), encoded.begin(), encoded.end());
    }
    // A 24-bit little-endian length of 4, then the type: the end package is nothing but its
    // header.
    const uint8_t end[] = {4, 0, 0, EFI_HII_PACKAGE_END};
    out.insert(out.end(), end, end + sizeof end);
    // The copied list header still carries the old total, which is wrong as soon as a package has
    // changed size.
    const uint32_t total = uint32_t(out.size());
    std::memcpy(out.data() + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &total, sizeof total);
    return out;
  }
};

std::u16string Text(const CHAR16 *string) { return std::u16string(string); }

}  // namespace

// The table is filled here, so it is complete before Install can publish it.
HiiString::HiiString(Firmware &fw, HiiDatabase &database) : fw_(fw), database_(database) {
  EFI_HII_STRING_PROTOCOL &p = *binding_.Interface();
  p.NewString = NewStringEntry;
  p.GetString = GetStringEntry;
  p.SetString = SetStringEntry;
  p.GetLanguages = GetLanguagesEntry;
  p.GetSecondaryLanguages = GetSecondaryLanguagesEntry;
}

EFI_STATUS HiiString::Install() { return binding_.Install(fw_, &handle_); }

EFI_STATUS HiiString::NewString(EFI_HII_HANDLE list, EFI_STRING_ID *id, const CHAR8 *language,
                                const CHAR16 *language_name, const CHAR16 *string) {
  static const char kService[] = "HiiString.NewString";
  // Counted ahead of the checks, so refused calls are included.
  ++new_calls_;
  if (!id || !language || !string) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  HiiPackageListRecord *record = database_.FindLive(list);
  if (!record) return fw_.Result(kService, EFI_NOT_FOUND, "unknown package list");
  // Tested after the arguments and the handle, so a bad call still gets its own error while a
  // failure is armed.
  if (fail_new_ != EFI_SUCCESS) return fw_.Result(kService, fail_new_, "injected");

  DecodedList decoded(record->bytes);
  // With one language covering ids 1 to 5 and another 1 to 3, their NextId values are 6 and 4, and
  // next becomes 6. It is 32 bits wide because a full package answers 0x10000.
  uint32_t next = 1;
  for (hii::StringPackage *package : decoded.All()) next = std::max(next, package->NextId());
  hii::StringPackage *target = decoded.Language(language);
  if (!target) {
    decoded.added.push_back(hii::NewStringPackage(language));
    target = &decoded.added.back();
  }
  // A language_name of 0 means that the package has no name yet; when it has one, the name passed
  // in is ignored.
  const bool names = language_name && target->language_name == 0;
  // The last id needed must fit in 16 bits: next at 0xFFFF is still accepted for a text alone, but
  // not for a name and a text. A package just added exists only in the decoded copy, so it
  // vanishes on this return.
  if (next + (names ? 1 : 0) > 0xFFFF) return fw_.Result(kService, EFI_OUT_OF_RESOURCES, "no string id left");
  if (names) {
    // The name comes first: with next at 6 it gets id 6 and the text gets 7.
    target->Append(EFI_STRING_ID(next), Text(language_name));
    target->language_name = EFI_STRING_ID(next);
    // Encode writes the header bytes, not the language_name field, so the id has to go into both.
    // Otherwise the next decode would read 0 and the name would be added again.
    std::memcpy(&target->header[offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName)], &target->language_name, 2);
    ++next;
  }
  target->Append(EFI_STRING_ID(next), Text(string));
  // ReserveUpTo excludes its argument, hence the + 1: for a text at id 7, every package now covers
  // 1 to 7. The target already does and is left alone.
  for (hii::StringPackage *package : decoded.All()) package->ReserveUpTo(next + 1);
  // Encode builds a new vector from the old bytes before the assignment replaces them.
  record->bytes = decoded.Encode(record->bytes);
  *id = EFI_STRING_ID(next);
  return EFI_SUCCESS;
}

EFI_STATUS HiiString::SetString(EFI_HII_HANDLE list, EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *string) {
  static const char kService[] = "HiiString.SetString";
  ++set_calls_;
  if (!language || !string) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  HiiPackageListRecord *record = database_.FindLive(list);
  if (!record) return fw_.Result(kService, EFI_NOT_FOUND, "unknown package list");
  DecodedList decoded(record->bytes);
  hii::StringPackage *target = decoded.Language(language);
  if (!target) return fw_.Result(kService, EFI_NOT_FOUND, std::string("no string package of ") + language);
  // Set also accepts an id that is only reserved by a skip block, which is how a translation is
  // filled in after NewString.
  if (id == 0 || !target->Set(id, Text(string)))
    return fw_.Result(kService, EFI_NOT_FOUND, "no string " + std::to_string(id) + " in " + language);
  record->bytes = decoded.Encode(record->bytes);
  return EFI_SUCCESS;
}

EFI_STATUS HiiString::GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *string,
                                UINTN *size) {
  static const char kService[] = "HiiString.GetString";
  ++get_calls_;
  // A null buffer is allowed only with a size of 0, the usual way to ask for the size needed.
  if (!language || !size || (!string && *size != 0)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  HiiPackageListRecord *record = database_.FindLive(list);
  if (!record) return fw_.Result(kService, EFI_NOT_FOUND, "unknown package list");
  DecodedList decoded(record->bytes);
  hii::StringPackage *package = decoded.Language(language);
  // Find gives null for a reserved id too, so a string that was never translated takes the path
  // below.
  const std::u16string *text = package ? package->Find(id) : nullptr;
  if (!text) {
    // An id that has text in another language is reported as a language problem; one without text
    // anywhere is not found.
    for (hii::StringPackage *other : decoded.All())
      if (other->Find(id))
        return fw_.Result(kService, EFI_INVALID_LANGUAGE, "string " + std::to_string(id) + " not in " + language);
    return fw_.Result(kService, EFI_NOT_FOUND, "no string " + std::to_string(id));
  }
  // The size counts bytes and includes the NUL: "Yes" needs (3 + 1) * 2 = 8. It is at least 2, so
  // a size of 0 returns below and a null buffer never reaches the memcpy.
  const size_t bytes = (text->size() + 1) * sizeof(CHAR16);
  if (*size < bytes) {
    *size = bytes;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(string, text->c_str(), bytes);
  *size = bytes;
  return EFI_SUCCESS;
}

EFI_STATUS HiiString::GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size) {
  static const char kService[] = "HiiString.GetLanguages";
  if (!size || (!languages && *size != 0)) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  HiiPackageListRecord *record = database_.FindLive(list);
  if (!record) return fw_.Result(kService, EFI_NOT_FOUND, "unknown package list");
  DecodedList decoded(record->bytes);
  std::string joined;
  // Tags are joined in list order, so "en" and "fr" give "en;fr" and a size of 6. A list without
  // string packages gives an empty string of size 1.
  for (hii::StringPackage *package : decoded.All()) {
    if (!joined.empty()) joined += ';';
    joined += package->language;
  }
  if (*size < joined.size() + 1) {
    *size = joined.size() + 1;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, joined.c_str(), joined.size() + 1);
  *size = joined.size() + 1;
  return EFI_SUCCESS;
}

}  // namespace testbed
