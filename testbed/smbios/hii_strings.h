// The HII string protocol as far as drivers read strings: GetLanguages and GetString over
// the string packages of the lists registered in the testbed's HII database. NewString
// and SetString, and the secondary languages, return EFI_UNSUPPORTED.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/protocols/hii_string.h"
#include "testbed/firmware.h"
#include "testbed/hii_database.h"

namespace testbed {

class HiiStrings;

struct HiiStringInterface {
  EFI_HII_STRING_PROTOCOL protocol;
  HiiStrings *self;
};
static_assert(offsetof(HiiStringInterface, protocol) == 0);

// One string package decoded: its language and its strings by id.
struct HiiStringPackage {
  std::string language;
  EFI_STRING_ID language_name = 0;
  std::map<EFI_STRING_ID, std::u16string> strings;
};

// The string packages of a package list's bytes; false on a malformed package.
bool DecodeStringPackages(const std::vector<uint8_t> &list, std::vector<HiiStringPackage> *packages);

class HiiStrings {
 public:
  HiiStrings(Firmware &fw, HiiDatabase &database);
  HiiStrings(const HiiStrings &) = delete;
  HiiStrings &operator=(const HiiStrings &) = delete;

  EFI_STATUS Install();
  EFI_HII_STRING_PROTOCOL *Protocol() { return &iface_.protocol; }

  size_t GetStringCalls() const { return get_string_calls_; }

  // The members, as the trampolines call them.
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *string, UINTN *size);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size);

 private:
  bool Packages(EFI_HII_HANDLE list, std::vector<HiiStringPackage> *packages, const char *service,
                EFI_STATUS *status);

  Firmware &fw_;
  HiiDatabase &database_;
  HiiStringInterface iface_{};
  EFI_HANDLE handle_ = nullptr;
  size_t get_string_calls_ = 0;
};

// Stand-in until the HII database model lists its package lists itself: points the
// database's ListPackageLists slot at a listing of its live lists (any package type, or
// the lists that hold a package of the given type; GUID packages are not filtered by GUID).
void ProvidePackageListListing(HiiDatabase &database);

}  // namespace testbed
