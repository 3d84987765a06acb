// The identification data devices return, laid out as the ATA, SCSI, NVMe and USB
// standards define it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/protocols/usb_io.h"
#include "testbed/devices/settings.h"

namespace testbed::devices {

// ATA strings: space padded to `chars` (even), two characters a word, the first in the
// word's high byte, so in memory each pair of bytes is swapped.
void PutAtaString(std::vector<uint8_t> &data, size_t word, const std::string &text, size_t chars);

// 512 bytes of IDENTIFY DEVICE (packet = false) or IDENTIFY PACKET DEVICE data, with the
// integrity word (255: 0xA5 and the checksum that makes the 512 bytes sum to 0).
std::vector<uint8_t> AtaIdentifyData(const AtaIdentity &identity, bool packet, bool removable, uint64_t blocks,
                                     uint32_t block_size, bool sata);

// Standard INQUIRY data of `length` bytes (36 at least): peripheral type, removable bit,
// version, response format 2, additional length, and the three identification strings
// space padded.
std::vector<uint8_t> ScsiInquiryData(const ScsiIdentity &identity, bool removable, uint8_t version, size_t length);

// 4096 bytes of Identify Namespace data: size, capacity and use in blocks, one LBA format
// of the block size, the EUI-64 at bytes 120-127 in node byte order.
std::vector<uint8_t> NvmeIdentifyNamespace(uint64_t blocks, uint32_t block_size, const std::array<uint8_t, 8> &eui64);

// Descriptors of a bulk-only mass storage device with one configuration and interface.
EFI_USB_DEVICE_DESCRIPTOR UsbDeviceDescriptor(const UsbStorageSettings &usb);
EFI_USB_CONFIG_DESCRIPTOR UsbConfigDescriptor(const UsbStorageSettings &usb);
EFI_USB_INTERFACE_DESCRIPTOR UsbInterfaceDescriptor(const UsbStorageSettings &usb);
EFI_USB_ENDPOINT_DESCRIPTOR UsbEndpointDescriptor(const UsbStorageSettings &usb, uint8_t index);  // 0 IN, 1 OUT
inline constexpr uint8_t kUsbEndpoints = 2;

// The option ROM image of a PCI device: a legacy x86 image with its PCI data structure.
std::vector<uint8_t> LegacyOptionRom(const PciSettings &pci, const std::array<uint8_t, 3> &class_code);

}  // namespace testbed::devices
