/*
 * Builds the byte images with which ATA, SCSI, NVMe, USB and PCI devices identify themselves. The
 * functions share no state: each starts from a zeroed buffer or struct and writes fields at the
 * offsets its standard fixes, so whatever is not written reads as zero. Multi-byte numbers in the
 * buffers go in low byte first. The ATA data and the option ROM end in a checksum over everything
 * before it, so any new field has to be written ahead of that step.
 */
#include "testbed/devices/identity.h"

#include <algorithm>
#include <bit>

namespace testbed::devices {

namespace {

// Takes a word index, not a byte offset: word 83 with 0x7400 puts 0x00 in byte 166 and 0x74 in
// byte 167. Bounds are not checked, so d must hold at least 2 * word + 2 bytes.
void Word(std::vector<uint8_t> &d, size_t word, uint16_t value) {
  d[2 * word] = static_cast<uint8_t>(value);
  d[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// Text longer than the field is cut, shorter text is filled up with spaces, and no terminator is
// written. Unlike PutAtaString, it keeps the characters in their normal order.
void Padded(std::vector<uint8_t> &d, size_t at, const std::string &text, size_t size) {
  for (size_t i = 0; i < size; ++i) d[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

}  // namespace

void PutAtaString(std::vector<uint8_t> &data, size_t word, const std::string &text, size_t chars) {
  for (size_t i = 0; i < chars; ++i) {
    uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
    // i ^ 1 swaps the places within a word: character 0 goes to byte 1 and character 1 to byte 0.
    // This is why chars must be even; with 5, the last character would land at offset 5, one past
    // the field.
    data[2 * word + (i ^ 1)] = c;
  }
}

std::vector<uint8_t> AtaIdentifyData(const AtaIdentity &identity, bool packet, bool removable, uint64_t blocks,
                                     uint32_t block_size, bool sata) {
  std::vector<uint8_t> d(512, 0);
  // blocks and block_size are used only for a non-packet device; a packet device reports its
  // capacity through its own command set.
  if (packet) {
    // ATAPI, CD-ROM command set, DRQ within 50 us, 12-byte packets.
    Word(d, 0, static_cast<uint16_t>(0x8000 | 0x0500 | (removable ? 0x0080 : 0) | 0x0040));
    Word(d, 49, 0x0B00);  // LBA, DMA, IORDY
  } else {
    Word(d, 0, removable ? 0x0080 : 0x0040);
    Word(d, 1, 16383);
    Word(d, 2, 0xC837);
    Word(d, 3, 16);
    Word(d, 6, 63);
    Word(d, 47, 0x8010);
    Word(d, 49, 0x0300);  // LBA, DMA
    Word(d, 50, 0x4000);
    // The 28-bit capacity field saturates: a disk of 0x10000000 blocks or more shows 0x0FFFFFFF
    // here, and its real size only in words 100-103.
    uint64_t lba28 = std::min<uint64_t>(blocks, 0x0FFFFFFF);
    Word(d, 60, static_cast<uint16_t>(lba28));
    Word(d, 61, static_cast<uint16_t>(lba28 >> 16));
    Word(d, 82, 0x0060);  // write cache, look-ahead
    Word(d, 83, 0x7400);  // 48-bit addressing, FLUSH CACHE (EXT)
    Word(d, 84, 0x4000);
    Word(d, 85, 0x0060);
    Word(d, 86, 0x3400);
    Word(d, 87, 0x4000);
    // The 64-bit block count is spread over four words, lowest first: 0x123456789 gives 0x6789,
    // 0x2345, 1 and 0.
    for (int i = 0; i < 4; ++i) Word(d, 100 + i, static_cast<uint16_t>(blocks >> (16 * i)));
    uint16_t sector_info = 0x4000;
    // The size is stored in 16-bit words, not bytes: 4096-byte blocks give a sector_info of 0x5000
    // and the value 2048 in words 117-118. For 512 these two words stay zero.
    if (block_size != 512) {
      sector_info |= 0x1000;  // logical sector longer than 256 words, size in words 117-118
      uint32_t words = block_size / 2;
      Word(d, 117, static_cast<uint16_t>(words));
      Word(d, 118, static_cast<uint16_t>(words >> 16));
    }
    Word(d, 106, sector_info);
    if (identity.solid_state) Word(d, 217, 1);
  }
  PutAtaString(d, 10, identity.serial, 20);
  PutAtaString(d, 23, identity.firmware, 8);
  PutAtaString(d, 27, identity.model, 40);
  Word(d, 53, 0x0006);
  Word(d, 63, 0x0007);
  Word(d, 64, 0x0003);
  for (int i = 65; i <= 68; ++i) Word(d, i, 120);
  if (sata) Word(d, 76, 0x010E);  // Gen1-3, native command queuing
  Word(d, 80, 0x01F0);
  Word(d, 88, 0x203F);
  d[510] = 0xA5;
  uint8_t sum = 0;
  // The sum runs modulo 256 over bytes 0 to 510, including the 0xA5 marker, so that must already
  // be in place. A sum of 0x37 gives a last byte of 0xC9; a sum of 0 gives 0, because the cast
  // drops the 0x100.
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + d[i]);
  d[511] = static_cast<uint8_t>(0x100 - sum);
  return d;
}

std::vector<uint8_t> ScsiInquiryData(const ScsiIdentity &identity, bool removable, uint8_t version, size_t length) {
  // The strings below are written unconditionally up to byte 35, so a shorter request still gets
  // 36 bytes.
  std::vector<uint8_t> d(std::max<size_t>(length, 36), 0);
  d[0] = identity.peripheral_type;
  d[1] = removable ? 0x80 : 0x00;
  d[2] = version;
  d[3] = 0x02;
  // The additional length counts the bytes after this one: 36 bytes in total give 31, and 96 give
  // 91. It is a single byte, so from 260 bytes on it stays at 255.
  d[4] = static_cast<uint8_t>(std::min<size_t>(d.size() - 5, 255));
  Padded(d, 8, identity.vendor, 8);
  Padded(d, 16, identity.product, 16);
  Padded(d, 32, identity.revision, 4);
  return d;
}

std::vector<uint8_t> NvmeIdentifyNamespace(uint64_t blocks, uint32_t block_size, const std::array<uint8_t, 8> &eui64) {
  std::vector<uint8_t> d(4096, 0);
  for (int i = 0; i < 8; ++i) {
    // Size, capacity and use get the same count, so the namespace appears fully allocated.
    d[0 + i] = static_cast<uint8_t>(blocks >> (8 * i));   // NSZE
    d[8 + i] = static_cast<uint8_t>(blocks >> (8 * i));   // NCAP
    d[16 + i] = static_cast<uint8_t>(blocks >> (8 * i));  // NUSE
  }
  std::copy(eui64.begin(), eui64.end(), d.begin() + 120);
  // The field holds the exponent of the block size: 512 gives 9 and 4096 gives 12. block_size must
  // be a power of two, since only its lowest set bit counts; 520 would give 3. The zeroed format
  // count and format index elsewhere in the data mean one format, number 0.
  d[128 + 2] = static_cast<uint8_t>(std::countr_zero(block_size));  // LBAF0.LBADS
  return d;
}

EFI_USB_DEVICE_DESCRIPTOR UsbDeviceDescriptor(const UsbStorageSettings &usb) {
  EFI_USB_DEVICE_DESCRIPTOR d{};
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_DEVICE;
  d.BcdUSB = usb.bcd_usb;
  // From USB 3.0 on this field is an exponent, so 9 stands for 2^9 = 512 bytes; before that it is
  // the byte count itself.
  d.MaxPacketSize0 = usb.bcd_usb >= 0x0300 ? 9 : 64;
  d.IdVendor = usb.vendor_id;
  d.IdProduct = usb.product_id;
  d.BcdDevice = usb.bcd_device;
  // Index 0 tells the host that there is no such string. The other indexes are fixed, so a missing
  // manufacturer does not move the product string from 2.
  d.StrManufacturer = usb.manufacturer ? 1 : 0;
  d.StrProduct = usb.product ? 2 : 0;
  d.StrSerialNumber = usb.serial_number ? 3 : 0;
  d.NumConfigurations = 1;
  return d;
}

EFI_USB_CONFIG_DESCRIPTOR UsbConfigDescriptor(const UsbStorageSettings &) {
  EFI_USB_CONFIG_DESCRIPTOR d{};
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_CONFIG;
  // The host reads the configuration, interface and endpoint descriptors as one block, so the
  // total covers all of them: 9 + 9 + 2 * 7 = 32 bytes. kUsbEndpoints also sets NumEndpoints in
  // UsbInterfaceDescriptor, which keeps the two in step.
  d.TotalLength = sizeof(EFI_USB_CONFIG_DESCRIPTOR) + sizeof(EFI_USB_INTERFACE_DESCRIPTOR) +
                  kUsbEndpoints * sizeof(EFI_USB_ENDPOINT_DESCRIPTOR);
  d.NumInterfaces = 1;
  d.ConfigurationValue = 1;
  d.Attributes = 0x80;  // bus powered
  d.MaxPower = 50;      // 100 mA
  return d;
}

EFI_USB_INTERFACE_DESCRIPTOR UsbInterfaceDescriptor(const UsbStorageSettings &usb) {
  EFI_USB_INTERFACE_DESCRIPTOR d{};
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_INTERFACE;
  d.InterfaceNumber = usb.interface;
  d.NumEndpoints = kUsbEndpoints;
  d.InterfaceClass = USB_MASS_STORE_CLASS;
  d.InterfaceSubClass = usb.interface_subclass;
  d.InterfaceProtocol = 0x50;  // bulk-only transport
  return d;
}

EFI_USB_ENDPOINT_DESCRIPTOR UsbEndpointDescriptor(const UsbStorageSettings &usb, uint8_t index) {
  EFI_USB_ENDPOINT_DESCRIPTOR d{};
  d.Length = sizeof d;
  d.DescriptorType = USB_DESC_TYPE_ENDPOINT;
  // Bit 7 of the address is the direction: index 0 is IN endpoint 1, and any other index gives OUT
  // endpoint 2, without a range check.
  d.EndpointAddress = index == 0 ? 0x81 : 0x02;
  d.Attributes = 0x02;  // bulk
  d.MaxPacketSize = usb.bcd_usb >= 0x0300 ? 1024 : 512;
  return d;
}

std::vector<uint8_t> LegacyOptionRom(const PciSettings &pci, const std::array<uint8_t, 3> &class_code) {
  std::vector<uint8_t> rom(2048, 0);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  rom[2] = static_cast<uint8_t>(rom.size() / 512);
  rom[3] = 0xCB;  // initialisation entry: a far return
  rom[0x18] = 0x20;  // PCI data structure at 0x20
  uint8_t *p = &rom[0x20];
  p[0] = 'P';
  p[1] = 'C';
  p[2] = 'I';
  p[3] = 'R';
  p[4] = static_cast<uint8_t>(pci.vendor_id);
  p[5] = static_cast<uint8_t>(pci.vendor_id >> 8);
  p[6] = static_cast<uint8_t>(pci.device_id);
  p[7] = static_cast<uint8_t>(pci.device_id >> 8);
  p[10] = 0x18;  // structure length
  p[12] = 0;     // structure revision
  // The structure wants the class code lowest byte first, while class_code starts with the base
  // class, so the bytes are reversed: {0x01, 0x08, 0x02} is stored as 02 08 01.
  p[13] = class_code[2];
  p[14] = class_code[1];
  p[15] = class_code[0];
  p[16] = rom[2];  // image length in 512-byte units
  p[20] = 0x00;    // code type: x86 real mode
  p[21] = 0x80;    // last image
  uint8_t sum = 0;
  // The checksum covers the whole image, PCI data structure included, so it has to come after
  // every other write.
  for (size_t i = 0; i < rom.size() - 1; ++i) sum = static_cast<uint8_t>(sum + rom[i]);
  rom.back() = static_cast<uint8_t>(0x100 - sum);
  return rom;
}

}  // namespace testbed::devices
