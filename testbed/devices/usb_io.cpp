// USB I/O of a mass storage interface: its descriptors and string descriptors. Transfers
// are not modelled (their slots answer EFI_UNSUPPORTED).
#include <algorithm>
#include <cstring>

#include "testbed/devices/identity.h"
#include "testbed/devices/model_internal.h"

namespace testbed::devices {

namespace {

// String descriptors carry at most (255 - 2) / 2 characters.
constexpr size_t kMaxStringChars = 126;

// Returns a pointer into the device's own settings, or null when Lookup finds no object for
// `self`; callers turn null into EFI_INVALID_PARAMETER.
const UsbStorageSettings *Settings(EFI_USB_IO_PROTOCOL *self, const char *service) {
  auto *o = Lookup<UsbIoObject>(self, service);
  return o ? &DeviceOf(*o->owner).usb : nullptr;
}

// The descriptor is built from the settings on each call, so nothing is cached in the object. The
// configuration and interface versions below work the same way.
EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *self, EFI_USB_DEVICE_DESCRIPTOR *out) {
  const char *service = "UsbIo.UsbGetDeviceDescriptor";
  const UsbStorageSettings *usb = Settings(self, service);
  if (!usb) return Leave(EFI_INVALID_PARAMETER);
  if (!out) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null descriptor"));
  *out = UsbDeviceDescriptor(*usb);
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *self, EFI_USB_CONFIG_DESCRIPTOR *out) {
  const char *service = "UsbIo.UsbGetConfigDescriptor";
  const UsbStorageSettings *usb = Settings(self, service);
  if (!usb) return Leave(EFI_INVALID_PARAMETER);
  if (!out) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null descriptor"));
  *out = UsbConfigDescriptor(*usb);
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *self, EFI_USB_INTERFACE_DESCRIPTOR *out) {
  const char *service = "UsbIo.UsbGetInterfaceDescriptor";
  const UsbStorageSettings *usb = Settings(self, service);
  if (!usb) return Leave(EFI_INVALID_PARAMETER);
  if (!out) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null descriptor"));
  *out = UsbInterfaceDescriptor(*usb);
  return Leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *self, UINT8 index, EFI_USB_ENDPOINT_DESCRIPTOR *out) {
  const char *service = "UsbIo.UsbGetEndpointDescriptor";
  const UsbStorageSettings *usb = Settings(self, service);
  if (!usb) return Leave(EFI_INVALID_PARAMETER);
  // Two different refusals: an index above 15 is an invalid argument, while one from kUsbEndpoints
  // to 15 is valid but names no endpoint here.
  if (!out || index > 15) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null descriptor or index above 15"));
  if (index >= kUsbEndpoints) return Leave(Failed(service, EFI_NOT_FOUND, "no such endpoint"));
  *out = UsbEndpointDescriptor(*usb, index);
  return Leave(EFI_SUCCESS);
}

EFI_STATUS StringImpl(EFI_USB_IO_PROTOCOL *self, UINT16 language, UINT8 index, CHAR16 **out) {
  const char *service = "UsbIo.UsbGetStringDescriptor";
  const UsbStorageSettings *usb = Settings(self, service);
  if (!usb) return EFI_INVALID_PARAMETER;
  if (!out) return Failed(service, EFI_INVALID_PARAMETER, "String is null");
  *out = nullptr;
  // The language is checked before the index, so an unknown language decides the answer. A device
  // with no languages has no readable strings at all.
  if (std::find(usb->languages.begin(), usb->languages.end(), language) == usb->languages.end())
    return Failed(service, EFI_NOT_FOUND, "language not supported by the device");
  // A null `text` means an index outside 1 to 3, including 0; an empty optional behind it means
  // the device was configured without that string. Both end in EFI_NOT_FOUND.
  const std::optional<std::u16string> *text = index == 1   ? &usb->manufacturer
                                              : index == 2 ? &usb->product
                                              : index == 3 ? &usb->serial_number
                                                           : nullptr;
  if (!text || !*text) return Failed(service, EFI_NOT_FOUND, "no string " + std::to_string(index));
  // Looked up only once the string is known to exist, so a failure configured for a missing string
  // never shows.
  if (auto f = usb->failing_strings.find(index); f != usb->failing_strings.end())
    return Failed(service, f->second, "configured failure of string " + std::to_string(index));
  // As the USB bus driver hands it out: a pool copy with a terminator added.
  const size_t chars = std::min((*text)->size(), kMaxStringChars);
  void *buffer = nullptr;
  // One extra character is for the terminator: "Generic" has 7, so 16 bytes are allocated. The
  // caller owns the buffer and releases it to the pool.
  if (EFI_ERROR(Firmware::Live().Memory().AllocatePool(EfiBootServicesData, (chars + 1) * sizeof(CHAR16), &buffer)))
    return Failed(service, EFI_OUT_OF_RESOURCES);
  auto *s = static_cast<CHAR16 *>(buffer);
  std::copy_n((*text)->data(), chars, s);
  // Needed because copy_n copies only the characters, possibly cut to kMaxStringChars, and pool
  // memory does not arrive zeroed.
  s[chars] = 0;
  *out = s;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *self, UINT16 language, UINT8 index, CHAR16 **out) {
  return Leave(StringImpl(self, language, index, out));
}

EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *self, UINT16 **table, UINT16 *size) {
  const char *service = "UsbIo.UsbGetSupportedLanguages";
  // Uses the object rather than Settings, because the table handed out is the object's own
  // `languages`. Unlike a string, it is not a pool buffer and the caller must not free it. The
  // size is in bytes: a single language gives 2.
  auto *o = Lookup<UsbIoObject>(self, service);
  if (!o) return Leave(EFI_INVALID_PARAMETER);
  if (!table || !size) return Leave(Failed(service, EFI_INVALID_PARAMETER, "null argument"));
  *table = o->languages.data();
  *size = static_cast<UINT16>(o->languages.size() * sizeof(UINT16));
  return Leave(EFI_SUCCESS);
}

// There is no port state to reset, so any interface that Lookup finds answers success.
EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *self) {
  return Leave(Lookup<UsbIoObject>(self, "UsbIo.UsbPortReset") ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
}

void *Unsupported() { return reinterpret_cast<void *>(&UnsupportedMember); }

}  // namespace

// Only the transfer slots are refused; descriptor, string, language and reset calls have real
// implementations.
void FillUsbIo(EFI_USB_IO_PROTOCOL &p) {
  p.UsbControlTransfer = p.UsbBulkTransfer = p.UsbAsyncInterruptTransfer = Unsupported();
  p.UsbSyncInterruptTransfer = p.UsbIsochronousTransfer = p.UsbAsyncIsochronousTransfer = Unsupported();
  p.UsbGetDeviceDescriptor = GetDeviceDescriptor;
  p.UsbGetConfigDescriptor = GetConfigDescriptor;
  p.UsbGetInterfaceDescriptor = GetInterfaceDescriptor;
  p.UsbGetEndpointDescriptor = GetEndpointDescriptor;
  p.UsbGetStringDescriptor = GetStringDescriptor;
  p.UsbGetSupportedLanguages = GetSupportedLanguages;
  p.UsbPortReset = PortReset;
}

void BootState::AddUsbIo(LiveHandle &h) {
  h.usb = std::make_unique<UsbIoObject>();
  // Every call gets from the protocol back to its device through this pointer, so the handle must
  // not move while the object is in use.
  h.usb->owner = &h;
  // GetSupportedLanguages gives out a pointer into this list, so it must not be resized
  // afterwards. StringImpl checks languages against the device's settings instead, so the two must
  // agree.
  h.usb->languages = DeviceOf(h).usb.languages;
  FillUsbIo(h.usb->protocol);
  // Listed last, when the owner, languages and slots are all in place.
  h.installed.push_back({&gEfiUsbIoProtocolGuid, &h.usb->protocol, std::nullopt});
}

}  // namespace testbed::devices
