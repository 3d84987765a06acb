// The HII string protocol over the string packages that the testbed's HII database keeps:
// every call decodes the list's string packages from its bytes and every change is written
// back into them, so what NewString and SetString do is what ExportPackageLists hands out.
//
// NewString gives the next id of the whole list (one past every id any of its string
// packages covers) and reserves it in every other language with skip blocks, so SetString
// of that id succeeds in each language; a language without a package gets a new one at the
// end of the list. A language name passed to NewString becomes a string of its own (before
// the text) when the language's package has none yet. Font information is not modelled:
// what is passed is ignored and none is returned. GetSecondaryLanguages is EFI_UNSUPPORTED.
#pragma once

#include <cstddef>

#include "platform/protocols/hii_string.h"
#include "testbed/hii_database.h"
#include "testbed/protocol_binding.h"

namespace testbed {

class HiiString {
 public:
  using Binding = ProtocolBinding<EFI_HII_STRING_PROTOCOL, HiiString>;

  HiiString(Firmware &fw, HiiDatabase &database);
  HiiString(const HiiString &) = delete;
  HiiString &operator=(const HiiString &) = delete;

  EFI_STATUS Install();
  EFI_HII_STRING_PROTOCOL *Protocol() { return binding_.Interface(); }

  // Every NewString from now fails with this status (EFI_SUCCESS disarms).
  void FailNewString(EFI_STATUS status) { fail_new_ = status; }

  size_t NewStringCalls() const { return new_calls_; }
  size_t SetStringCalls() const { return set_calls_; }
  size_t GetStringCalls() const { return get_calls_; }

  // The members, as the trampolines call them.
  EFI_STATUS NewString(EFI_HII_HANDLE list, EFI_STRING_ID *id, const CHAR8 *language, const CHAR16 *language_name,
                       const CHAR16 *string);
  EFI_STATUS GetString(const CHAR8 *language, EFI_HII_HANDLE list, EFI_STRING_ID id, CHAR16 *string, UINTN *size);
  EFI_STATUS SetString(EFI_HII_HANDLE list, EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *string);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE list, CHAR8 *languages, UINTN *size);

 private:
  Firmware &fw_;
  HiiDatabase &database_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  EFI_STATUS fail_new_ = EFI_SUCCESS;
  size_t new_calls_ = 0;
  size_t set_calls_ = 0;
  size_t get_calls_ = 0;
};

}  // namespace testbed
