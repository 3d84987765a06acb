// USB I/O protocol and the standard USB descriptors it returns. Transfers are never
// issued by the drivers, so those slots stay untyped.
#pragma once

#include "platform/uefi_types.h"

// Gives a caller the identity of a USB device through the descriptors it reports. The caller
// passes in a descriptor structure and the protocol fills it. The results feed later calls: the
// string numbers in the device descriptor go to UsbGetStringDescriptor together with a language
// id, and NumEndpoints in the interface descriptor bounds the index for UsbGetEndpointDescriptor.
#define USB_DESC_TYPE_DEVICE 0x01
#define USB_DESC_TYPE_CONFIG 0x02
#define USB_DESC_TYPE_STRING 0x03
#define USB_DESC_TYPE_INTERFACE 0x04
#define USB_DESC_TYPE_ENDPOINT 0x05

// Belongs in InterfaceClass: a mass storage device normally reports DeviceClass 0, which leaves
// the class to each interface.
#define USB_MASS_STORE_CLASS 0x08

// Descriptors are byte streams on the bus, hence packed.
struct EFI_PACKED EFI_USB_DEVICE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Binary-coded decimal, so 0x0210 reads as USB 2.1.
  UINT16 BcdUSB;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
  UINT8 MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string descriptor numbers, not text; 0 means that the device
  // has no such string.
  UINT8 StrManufacturer;
  UINT8 StrProduct;
  UINT8 StrSerialNumber;
  UINT8 NumConfigurations;
};
static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, IdVendor) == 8);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrManufacturer) == 14);
static_assert(offsetof(EFI_USB_DEVICE_DESCRIPTOR, StrSerialNumber) == 16);

struct EFI_PACKED EFI_USB_CONFIG_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Counts this descriptor and the interface and endpoint descriptors that follow it on the bus,
  // so it is larger than the 9 bytes held here.
  UINT16 TotalLength;
  UINT8 NumInterfaces;
  UINT8 ConfigurationValue;
  UINT8 Configuration;
  UINT8 Attributes;
  // In units of 2 mA up to high speed: 50 means 100 mA.
  UINT8 MaxPower;
};
static_assert(sizeof(EFI_USB_CONFIG_DESCRIPTOR) == 9);

struct EFI_PACKED EFI_USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(offsetof(EFI_USB_INTERFACE_DESCRIPTOR, InterfaceClass) == 5);

struct EFI_PACKED EFI_USB_ENDPOINT_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  // Bit 7 is the direction and the low four bits are the number: 0x81 is IN endpoint 1.
  UINT8 EndpointAddress;
  UINT8 Attributes;
  UINT16 MaxPacketSize;
  UINT8 Interval;
};
// Without packing, the UINT16 member would round the size up to 8.
static_assert(sizeof(EFI_USB_ENDPOINT_DESCRIPTOR) == 7);

// US English, the language id the drivers ask string descriptors in.
#define USB_LANGUAGE_ID_EN_US 0x0409

// The untyped slots still hold their places: six pointers of 8 bytes put UsbGetDeviceDescriptor at
// offset 48.
struct EFI_USB_IO_PROTOCOL {
  void *UsbControlTransfer;
  void *UsbBulkTransfer;
  void *UsbAsyncInterruptTransfer;
  void *UsbSyncInterruptTransfer;
  void *UsbIsochronousTransfer;
  void *UsbAsyncIsochronousTransfer;
  EFI_STATUS(EFIAPI *UsbGetDeviceDescriptor)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
  EFI_STATUS(EFIAPI *UsbGetConfigDescriptor)(EFI_USB_IO_PROTOCOL *This,
                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
  EFI_STATUS(EFIAPI *UsbGetInterfaceDescriptor)(EFI_USB_IO_PROTOCOL *This,
                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
  // EndpointIndex counts from 0 to NumEndpoints - 1 and is not the EndpointAddress; the control
  // endpoint 0 is not among them.
  EFI_STATUS(EFIAPI *UsbGetEndpointDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
  // The string is pool memory that the caller frees.
  EFI_STATUS(EFIAPI *UsbGetStringDescriptor)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID, UINT8 StringID,
                                             CHAR16 **String);
  // TableSize is in bytes; the table belongs to the USB driver.
  EFI_STATUS(EFIAPI *UsbGetSupportedLanguages)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable, UINT16 *TableSize);
  EFI_STATUS(EFIAPI *UsbPortReset)(EFI_USB_IO_PROTOCOL *This);
};
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * 8);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetDeviceDescriptor) == 48);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 64);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetStringDescriptor) == 80);
static_assert(offsetof(EFI_USB_IO_PROTOCOL, UsbGetSupportedLanguages) == 88);

inline constexpr EFI_GUID gEfiUsbIoProtocolGuid =
    EFI_GUID_INIT(0x2B2F68D6, 0x0CD2, 0x44CF, 0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75);
EFI_BIND_PROTOCOL_GUID(EFI_USB_IO_PROTOCOL, gEfiUsbIoProtocolGuid);
