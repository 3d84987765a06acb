/*
 * Keeps the values of open forms in memory, apart from the variable store, and lets driver code
 * read and change them through the form browser protocol. Open copies a variable into held_, Hold
 * places bytes there directly, and BrowserCallback reads or edits the block picked by GUID and
 * name, as configuration text. A change reaches the variable store only when Save writes the
 * blocks back, so Open or Hold must come before a callback and Save after it.
 */
#include "testbed/form_browser.h"

#include <cstring>

#include "testbed/config_string.h"
#include "testbed/firmware.h"

namespace testbed {

namespace {

using Binding = FormBrowser::Binding;

EFI_STATUS EFIAPI SendFormEntry(const EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *, UINTN, const EFI_GUID *,
                                EFI_FORM_ID, const EFI_SCREEN_DESCRIPTOR *, EFI_BROWSER_ACTION_REQUEST *) {
  return Firmware::Live().Result("FormBrowser2.SendForm", EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI BrowserCallbackEntry(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                       CHAR16 *ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                       const CHAR16 *VariableName) {
  return Binding::Call(This, "FormBrowser2.BrowserCallback", &FormBrowser::BrowserCallback, ResultsDataSize,
                       ResultsData, RetrieveData, VariableGuid, VariableName);
}

}  // namespace

FormBrowser::FormBrowser(Firmware &fw) : fw_(fw) {
  EFI_FORM_BROWSER2_PROTOCOL &p = *binding_.Interface();
  p.SendForm = SendFormEntry;
  p.BrowserCallback = BrowserCallbackEntry;
}

EFI_STATUS FormBrowser::Install() { return binding_.Install(fw_, &handle_); }

FormBrowser::Key FormBrowser::KeyOf(const EFI_GUID &guid, const std::u16string &name) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&guid);
  // The GUID is kept as bytes because vectors and strings already compare by value; Save copies
  // the bytes back into an EFI_GUID.
  return {std::vector<uint8_t>(bytes, bytes + sizeof guid), name};
}

void FormBrowser::Open(const EFI_GUID &guid, const std::u16string &name, size_t size) {
  // The block keeps the requested size: a 5-byte variable opened at size 8 ends in three zero
  // bytes, and a 12-byte one is cut to 8.
  std::vector<uint8_t> bytes(size, 0);
  if (const Variable *v = fw_.Variables().Find(name, guid)) {
    std::memcpy(bytes.data(), v->data.data(), std::min(size, v->data.size()));
  }
  held_[KeyOf(guid, name)] = std::move(bytes);
}

void FormBrowser::Hold(const EFI_GUID &guid, const std::u16string &name, std::vector<uint8_t> bytes) {
  held_[KeyOf(guid, name)] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> FormBrowser::Held(const EFI_GUID &guid, const std::u16string &name) const {
  auto it = held_.find(KeyOf(guid, name));
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

EFI_STATUS FormBrowser::Save() {
  for (const auto &[key, bytes] : held_) {
    EFI_GUID guid;
    std::memcpy(&guid, key.first.data(), sizeof guid);
    const Variable *existing = fw_.Variables().Find(key.second, guid);
    // UEFI refuses to rewrite a variable under different attributes, so an existing one keeps its
    // own.
    UINT32 attributes = existing ? existing->attributes : EFI_VARIABLE_NV_BS_RT;
    EFI_STATUS status = fw_.Variables().SetVariable(key.second.c_str(), &guid, attributes, bytes.size(),
                                                    const_cast<uint8_t *>(bytes.data()));
    // Stops at the first failure; blocks written before it stay written.
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FormBrowser::BrowserCallback(UINTN *size, CHAR16 *data, BOOLEAN retrieve, const EFI_GUID *guid,
                                        const CHAR16 *name) {
  static const char kService[] = "FormBrowser2.BrowserCallback";
  ++callbacks_;
  if (!size) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  if (!guid || !name) return fw_.Result(kService, EFI_NOT_FOUND, "no current form set storage");
  auto it = held_.find(KeyOf(*guid, name));
  if (it == held_.end()) return fw_.Result(kService, EFI_NOT_FOUND, "variable not held");

  if (retrieve) {
    const std::u16string body = config::WholeBlockBody(it->second);
    const UINTN needed = (body.size() + 1) * sizeof(CHAR16);
    // The size is tested before data, so a caller may pass a null buffer with size 0 to learn what
    // is needed. A body of 10 characters needs (10 + 1) * 2 = 22 bytes.
    if (*size < needed) {
      *size = needed;
      return fw_.Result(kService, EFI_BUFFER_TOO_SMALL);
    }
    if (!data) return fw_.Result(kService, EFI_INVALID_PARAMETER);
    std::memcpy(data, body.c_str(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }

  if (!data) return fw_.Result(kService, EFI_INVALID_PARAMETER);
  std::u16string body = data;
  // Kept before parsing, so that malformed bodies are recorded too.
  written_.push_back(body);
  config::Parsed parsed = config::Parse(body, false, true);
  if (!parsed.ok) return fw_.Result(kService, EFI_INVALID_PARAMETER, "malformed body");
  // Every element is checked before the first one is copied, so a refused body changes nothing. In
  // an 8-byte block, offset 6 with width 2 fits, while offset 7 with width 2 is refused.
  for (const config::BlockElement &element : parsed.elements) {
    if (element.offset + element.width > it->second.size()) {
      return fw_.Result(kService, EFI_INVALID_PARAMETER, "element past the varstore");
    }
  }
  for (const config::BlockElement &element : parsed.elements) {
    std::memcpy(it->second.data() + element.offset, element.value.data(), element.value.size());
  }
  return EFI_SUCCESS;
}

}  // namespace testbed
