// Device path nodes as bytes, laid out as the UEFI specification defines them, for the
// device models and for tests that write expected paths by hand.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_path.h"

namespace testbed::devices {

using Bytes = std::vector<uint8_t>;

namespace node {

Bytes Acpi(uint32_t hid, uint32_t uid);
Bytes PciRoot(uint32_t uid = 0);  // ACPI PNP0A03
Bytes PcieRoot(uint32_t uid = 0);  // ACPI PNP0A08
Bytes Pci(uint8_t device, uint8_t function);
Bytes VendorHardware(const EFI_GUID &guid, const Bytes &data = {});
Bytes Sata(uint16_t port, uint16_t multiplier_port = 0xFFFF, uint16_t lun = 0);  // 0xFFFF: no multiplier
Bytes Atapi(uint8_t channel, uint8_t device, uint16_t lun);  // Ata(Primary/Secondary, Master/Slave, lun)
Bytes Scsi(uint16_t pun, uint16_t lun);
Bytes Nvme(uint32_t namespace_id, const std::array<uint8_t, 8> &eui64);
Bytes Usb(uint8_t port, uint8_t interface = 0);
Bytes LogicalUnit(uint8_t lun);
Bytes Mac(const std::array<uint8_t, 6> &mac, uint8_t if_type);
Bytes Ipv4();  // all addresses, ports and protocol zero, DHCP, 27 bytes
Bytes Ipv6();  // all zero, 60 bytes
Bytes Wifi(std::string_view ssid);  // at most 32 bytes of SSID, zero padded
Bytes Uri(std::string_view uri);
Bytes HardDriveMbr(uint32_t number, uint64_t start, uint64_t size, uint32_t disk_signature);
Bytes HardDriveGpt(uint32_t number, uint64_t start, uint64_t size, const EFI_GUID &partition_guid);
Bytes RamDisk(uint64_t start, uint64_t end, const EFI_GUID &type, uint16_t instance);
Bytes Fv(const EFI_GUID &volume);
Bytes FvFile(const EFI_GUID &file);
Bytes FilePath(std::u16string_view path);
Bytes EndInstance();
Bytes End();

}  // namespace node

// The nodes one after the other, then an End Entire node.
Bytes DevicePath(std::initializer_list<Bytes> nodes);
// Nodes without their end: a path's bytes up to its first end node.
Bytes WithoutEnd(const Bytes &path);
inline const EFI_DEVICE_PATH_PROTOCOL *AsDevicePath(const Bytes &path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
}
// A whole path's bytes (through its End Entire node); empty when malformed or null.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *path);

}  // namespace testbed::devices
