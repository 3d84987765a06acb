// Component name protocols of the model's drivers: the driver's name, and the names of the
// controllers it manages and of the children it made.
#include <cstring>

#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// Adds 32 to the letters A to Z and leaves other bytes as they are, so matching does not depend on
// the C locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The size test comes first because std::equal reads as many characters from b as a holds. "en-US"
// matches "EN-us", but "en" does not match "en-US".
bool SameTag(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The language bounded by the longest tag the driver could know.
std::string_view Bounded(const CHAR8 *language) {
  // The pointer must not be null; both callers test it first. The view refers to the caller's
  // text, cut to 64 characters if it is longer.
  size_t n = 0;
  while (n < 64 && language[n]) ++n;
  return {language, n};
}

// RFC 4646 tags separated by ';' (component name 2), or ISO 639-2 codes of three letters
// one after the other (component name).
bool Supports(const DriverInstance &d, std::string_view language, bool rfc4646) {
  if (rfc4646) {
    std::string_view list = d.languages2;
    size_t at = 0;
    // In "en;fr" the tags end at 2 and 5, so at goes 0, 3, 6, and 6 is past the size of 5, which
    // ends the loop. The last tag has no separator, so the list size serves as its end.
    while (at <= list.size()) {
      size_t end = list.find(';', at);
      if (end == std::string_view::npos) end = list.size();
      if (SameTag(list.substr(at, end - at), language)) return true;
      at = end + 1;
    }
    return false;
  }
  if (language.size() != 3) return false;
  // Steps by whole codes: "engfra" is tested at 0 and 3, so "ngf" does not match. An incomplete
  // code at the end is left out.
  for (size_t at = 0; at + 3 <= d.languages1.size(); at += 3)
    if (SameTag(std::string_view(d.languages1).substr(at, 3), language)) return true;
  return false;
}

DriverInstance *Driver(const void *self, bool rfc4646, const char *service) {
  return Lookup<DriverInstance>(self, service, rfc4646 ? Iface::ComponentName2 : Iface::ComponentName);
}

EFI_STATUS DriverNameImpl(const void *self, bool rfc4646, const CHAR8 *language, CHAR16 **name) {
  const char *service = rfc4646 ? "ComponentName2.GetDriverName" : "ComponentName.GetDriverName";
  DriverInstance *d = Driver(self, rfc4646, service);
  if (!d) return EFI_INVALID_PARAMETER;
  if (!language || !name) return Failed(service, EFI_INVALID_PARAMETER, "null argument");
  // The name handed out below is the instance's own buffer, not a copy, so it lasts no longer than
  // the instance.
  if (!Supports(*d, Bounded(language), rfc4646)) return Failed(service, EFI_UNSUPPORTED, "language");
  *name = d->driver_name.data();
  return EFI_SUCCESS;
}

EFI_STATUS ControllerNameImpl(const void *self, bool rfc4646, EFI_HANDLE controller, EFI_HANDLE child,
                              const CHAR8 *language, CHAR16 **name) {
  const char *service = rfc4646 ? "ComponentName2.GetControllerName" : "ComponentName.GetControllerName";
  DriverInstance *d = Driver(self, rfc4646, service);
  if (!d) return EFI_INVALID_PARAMETER;
  if (!controller || !language || !name) return Failed(service, EFI_INVALID_PARAMETER, "null argument");
  if (!Supports(*d, Bounded(language), rfc4646)) return Failed(service, EFI_UNSUPPORTED, "language");
  LiveHandle *c = d->boot->Find(controller);
  if (!c || !c->Has(d->kind)) return Failed(service, EFI_UNSUPPORTED, "not a controller this driver manages");
  if (!child) {
    *name = c->name.data();
    return EFI_SUCCESS;
  }
  LiveHandle *x = d->boot->Find(child);
  // The child must hang directly from the record found above and come from this driver kind, so a
  // grandchild is refused.
  if (!x || x->parent != c || x->made_by != d->kind)
    return Failed(service, EFI_UNSUPPORTED, "not a child this driver made on the controller");
  *name = x->name.data();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverName2(EFI_COMPONENT_NAME2_PROTOCOL *self, const CHAR8 *language, CHAR16 **name) {
  return Leave(DriverNameImpl(self, true, language, name));
}
EFI_STATUS EFIAPI DriverName1(EFI_COMPONENT_NAME_PROTOCOL *self, const CHAR8 *language, CHAR16 **name) {
  return Leave(DriverNameImpl(self, false, language, name));
}
EFI_STATUS EFIAPI ControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *self, EFI_HANDLE controller, EFI_HANDLE child,
                                  const CHAR8 *language, CHAR16 **name) {
  return Leave(ControllerNameImpl(self, true, controller, child, language, name));
}
EFI_STATUS EFIAPI ControllerName1(EFI_COMPONENT_NAME_PROTOCOL *self, EFI_HANDLE controller, EFI_HANDLE child,
                                  const CHAR8 *language, CHAR16 **name) {
  return Leave(ControllerNameImpl(self, false, controller, child, language, name));
}

}  // namespace

// SupportedLanguages points into the strings held by d, so the languages must be set before this
// call, and d must then stay in place with those strings unchanged.
void FillComponentNames(DriverInstance &d) {
  d.name2.GetDriverName = DriverName2;
  d.name2.GetControllerName = ControllerName2;
  d.name2.SupportedLanguages = d.languages2.data();
  d.name1.GetDriverName = DriverName1;
  d.name1.GetControllerName = ControllerName1;
  d.name1.SupportedLanguages = d.languages1.data();
}

}  // namespace testbed::devices
