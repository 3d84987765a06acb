// The form browser 2 protocol as the setup browser's data keeper: while setup is open the
// browser holds an uncommitted copy of each varstore of the form set it shows, and
// BrowserCallback reads that copy as a configuration body ("OFFSET=0&WIDTH=<size>&VALUE=...",
// no header) or takes a body whose elements change it. Saving writes the copies to the
// variable store; leaving without saving drops them. SendForm (showing a form on a console)
// is not modelled (EFI_UNSUPPORTED).
//
// BrowserCallback sizes are in bytes, the terminator included. A variable the browser does
// not hold, or a null GUID or name (the current form set's storage, which the model does not
// know), gives EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/protocols/form_browser2.h"
#include "testbed/protocol_binding.h"
#include "testbed/variable_store.h"

namespace testbed {

class FormBrowser {
 public:
  using Binding = ProtocolBinding<EFI_FORM_BROWSER2_PROTOCOL, FormBrowser>;

  explicit FormBrowser(Firmware &fw);
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

  EFI_STATUS Install();
  EFI_FORM_BROWSER2_PROTOCOL *Protocol() { return binding_.Interface(); }

  // Opening a form set: the browser reads the varstore's variable (size bytes, zero-filled
  // when the variable is shorter or missing) into its copy.
  void Open(const EFI_GUID &guid, const std::u16string &name, size_t size);
  // Sets the copy directly, as the user's edits in the browser do.
  void Hold(const EFI_GUID &guid, const std::u16string &name, std::vector<uint8_t> bytes);
  std::optional<std::vector<uint8_t>> Held(const EFI_GUID &guid, const std::u16string &name) const;
  bool Holds() const { return !held_.empty(); }

  // Save: every copy is written with the variable's attributes (NV+BS+RT when it is new); the
  // copies stay held. Discard: the copies are dropped (leaving setup without saving).
  EFI_STATUS Save();
  void Discard() { held_.clear(); }

  // Bodies handed to the browser, in call order.
  const std::vector<std::u16string> &Written() const { return written_; }
  size_t Callbacks() const { return callbacks_; }

  EFI_STATUS BrowserCallback(UINTN *size, CHAR16 *data, BOOLEAN retrieve, const EFI_GUID *guid, const CHAR16 *name);

 private:
  using Key = std::pair<std::vector<uint8_t>, std::u16string>;
  static Key KeyOf(const EFI_GUID &guid, const std::u16string &name);

  Firmware &fw_;
  Binding binding_{*this};
  EFI_HANDLE handle_ = nullptr;
  std::map<Key, std::vector<uint8_t>> held_;
  std::vector<std::u16string> written_;
  size_t callbacks_ = 0;
};

}  // namespace testbed
