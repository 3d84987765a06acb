/*
 * Logs each text a driver hands over and answers with the configured status. Texts filters that
 * log by id.
 */
#include "testbed/companions/string_registry_by_id.h"

#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS StringRegistryById::Install(Firmware &fw) {
  return InstallOnNewHandle(fw, &protocol_, "string registry by id");
}

std::vector<std::u16string> StringRegistryById::Texts(UINT32 id) const {
  std::vector<std::u16string> texts;
  // The log does not hold the answered status, so texts from calls that got an error are returned
  // as well.
  for (const Handed &call : calls_)
    if (call.id == id && !call.null_text) texts.push_back(call.text);
  return texts;
}

EFI_STATUS EFIAPI StringRegistryById::SetStringById(UINT32 id, const CHAR16 *text) {
  StringRegistryById &self = Live();
  // The text is copied up to its terminator, so the caller may reuse its buffer; the flag keeps a
  // null pointer distinct from an empty text.
  self.calls_.push_back({id, text ? std::u16string(text) : std::u16string(), text == nullptr});
  EFI_STATUS status = self.status;
  Firmware::Live().LeaveToDriver();
  return status;
}

}  // namespace testbed
