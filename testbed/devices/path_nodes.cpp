/*
 * Builds UEFI device path nodes as packed byte strings and joins them into whole paths. Each
 * builder gets a zeroed node of full length from Header and then writes its fields at byte offsets
 * counted from the start of the node, the first field coming after the 4-byte header. DevicePath
 * joins nodes and closes them with an end node, WithoutEnd takes the nodes back out, and PathBytes
 * copies a path from memory. The Put helpers check no bounds, so a field must fit within the
 * length given to Header.
 */
#include "testbed/devices/path_nodes.h"

#include <algorithm>
#include <cstring>

#include "testbed/device_path_walk.h"

namespace testbed::devices {

namespace {

// length counts the whole node including these 4 bytes, so it must be at least 4. It is stored in
// 16 bits, low byte first: 300 becomes 0x2C, 0x01. A length above 65535 would no longer match the
// buffer.
Bytes Header(uint8_t type, uint8_t subtype, size_t length) {
  Bytes out(length, 0);
  out[0] = type;
  out[1] = subtype;
  out[2] = static_cast<uint8_t>(length);
  out[3] = static_cast<uint8_t>(length >> 8);
  return out;
}

// Writing byte by byte needs no alignment, which matters because packed nodes put wide fields at
// odd places, such as the 64-bit addresses at 4 and 12 in RamDisk.
void Put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes &b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the GUID exactly as it lies in memory, with no change of byte order.
void PutGuid(Bytes &b, size_t at, const EFI_GUID &g) { std::memcpy(b.data() + at, &g, sizeof g); }

// A Hard Drive node without its signature (at offset 24).
Bytes HardDrive(uint32_t number, uint64_t start, uint64_t size, uint8_t mbr_type, uint8_t signature_type) {
  Bytes b = Header(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH));
  Put32(b, 4, number);
  Put64(b, 8, start);
  Put64(b, 16, size);
  // The signature field fills bytes 24 to 39, so the type bytes follow at 40 and 41.
  // signature_type tells a reader how to interpret the signature, so it must match what the caller
  // then writes at 24.
  b[40] = mbr_type;
  b[41] = signature_type;
  return b;
}

}  // namespace

namespace node {

Bytes Acpi(uint32_t hid, uint32_t uid) {
  Bytes b = Header(ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH));
  Put32(b, 4, hid);
  Put32(b, 8, uid);
  return b;
}
// EISA_PNP_ID packs the number with the PNP vendor code: 0x0A03 becomes 0x0A0341D0, stored as D0
// 41 03 0A. PcieRoot differs only in this id, and a path match tells the two apart.
Bytes PciRoot(uint32_t uid) { return Acpi(EISA_PNP_ID(0x0A03), uid); }
Bytes PcieRoot(uint32_t uid) { return Acpi(EISA_PNP_ID(0x0A08), uid); }

// The node stores the function before the device, the reverse of the parameters: device 0x1F,
// function 2 gives b[4] = 2 and b[5] = 0x1F.
Bytes Pci(uint8_t device, uint8_t function) {
  Bytes b = Header(HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH));
  b[4] = function;
  b[5] = device;
  return b;
}

// The data follows the GUID directly and is counted in the node length, so 4 bytes of data make a
// 24-byte node.
Bytes VendorHardware(const EFI_GUID &guid, const Bytes &data) {
  Bytes b = Header(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH) + data.size());
  PutGuid(b, 4, guid);
  std::copy(data.begin(), data.end(), b.begin() + sizeof(VENDOR_DEVICE_PATH));
  return b;
}

Bytes Sata(uint16_t port, uint16_t multiplier_port, uint16_t lun) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH));
  Put16(b, 4, port);
  Put16(b, 6, multiplier_port);
  Put16(b, 8, lun);
  return b;
}

Bytes Atapi(uint8_t channel, uint8_t device, uint16_t lun) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH));
  b[4] = channel;
  b[5] = device;
  Put16(b, 6, lun);
  return b;
}

Bytes Scsi(uint16_t pun, uint16_t lun) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH));
  Put16(b, 4, pun);
  Put16(b, 6, lun);
  return b;
}

Bytes Nvme(uint32_t namespace_id, const std::array<uint8_t, 8> &eui64) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH));
  Put32(b, 4, namespace_id);
  // Copied without reversal, as in NvmeIdentifyNamespace, so the same array gives the same byte
  // order in the path and in the identify data.
  std::copy(eui64.begin(), eui64.end(), b.begin() + 8);
  return b;
}

Bytes Usb(uint8_t port, uint8_t interface) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH));
  b[4] = port;
  b[5] = interface;
  return b;
}

Bytes LogicalUnit(uint8_t lun) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH));
  b[4] = lun;
  return b;
}

Bytes Mac(const std::array<uint8_t, 6> &mac, uint8_t if_type) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH));
  std::copy(mac.begin(), mac.end(), b.begin() + 4);
  // The address field is 32 bytes wide, so the interface type sits at 4 + 32 = 36 and the 26 bytes
  // after the MAC stay zero.
  b[36] = if_type;
  return b;
}

// Only the header is filled in; all addresses, ports and flags stay zero, here and in Ipv6.
Bytes Ipv4() { return Header(MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH)); }
Bytes Ipv6() { return Header(MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof(IPv6_DEVICE_PATH)); }

Bytes Wifi(std::string_view ssid) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH));
  // A longer name is cut to the 32-byte field and a shorter one is followed by zeros. A name of
  // exactly 32 bytes has no terminator.
  std::copy_n(ssid.begin(), std::min<size_t>(ssid.size(), 32), b.begin() + 4);
  return b;
}

// The text carries no terminator; a reader gets its end from the node length.
Bytes Uri(std::string_view uri) {
  Bytes b = Header(MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH) + uri.size());
  std::copy(uri.begin(), uri.end(), b.begin() + 4);
  return b;
}

Bytes HardDriveMbr(uint32_t number, uint64_t start, uint64_t size, uint32_t disk_signature) {
  Bytes b = HardDrive(number, start, size, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR);
  // An MBR signature uses only 4 of the 16 signature bytes; the others stay zero from Header.
  Put32(b, 24, disk_signature);
  return b;
}

Bytes HardDriveGpt(uint32_t number, uint64_t start, uint64_t size, const EFI_GUID &partition_guid) {
  Bytes b = HardDrive(number, start, size, MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID);
  PutGuid(b, 24, partition_guid);
  return b;
}

Bytes RamDisk(uint64_t start, uint64_t end, const EFI_GUID &type, uint16_t instance) {
  Bytes b = Header(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH));
  Put64(b, 4, start);
  Put64(b, 12, end);
  PutGuid(b, 20, type);
  Put16(b, 36, instance);
  return b;
}

Bytes Fv(const EFI_GUID &volume) {
  Bytes b = Header(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH));
  PutGuid(b, 4, volume);
  return b;
}

Bytes FvFile(const EFI_GUID &file) {
  Bytes b = Header(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  PutGuid(b, 4, file);
  return b;
}

Bytes FilePath(std::u16string_view path) {
  // The extra character is the terminator, which the loop never writes because Header has already
  // zeroed it. A path of 4 characters takes 4 + 2 * 5 = 14 bytes.
  Bytes b = Header(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH + 2 * (path.size() + 1));
  for (size_t i = 0; i < path.size(); ++i) Put16(b, 4 + 2 * i, path[i]);
  return b;
}

// Separates alternative paths within one device path, whereas End closes the whole.
Bytes EndInstance() { return Header(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH); }
Bytes End() { return Header(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH); }

}  // namespace node

// The nodes are joined unchecked, so none of them should be an end node, or readers would stop
// there. An empty list gives just the end node.
Bytes DevicePath(std::initializer_list<Bytes> nodes) {
  Bytes out;
  for (const Bytes &n : nodes) out.insert(out.end(), n.begin(), n.end());
  Bytes end = node::End();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Stops at the first node of the end type, whatever its subtype, so of a path with several
// instances only the first is returned. If there is no end node, it returns the complete nodes up
// to the end of the buffer.
Bytes WithoutEnd(const Bytes &path) {
  size_t at = 0;
  while (at + 4 <= path.size() && path[at] != END_DEVICE_PATH_TYPE) {
    size_t length = path[at + 2] | (path[at + 3] << 8);
    // A length below 4 cannot hold a header, and 0 would keep the loop on the same node forever. A
    // broken node makes the whole result empty rather than a partial path.
    if (length < 4 || at + length > path.size()) return {};
    at += length;
  }
  return Bytes(path.begin(), path.begin() + at);
}

// The copy includes the end node and no longer depends on the caller's memory. Null gives an empty
// result, which lets LoadFileImpl record a call before it checks its arguments.
Bytes PathBytes(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (!path) return {};
  size_t size = TotalSize(path);
  const auto *start = reinterpret_cast<const uint8_t *>(path);
  return Bytes(start, start + size);
}

}  // namespace testbed::devices
