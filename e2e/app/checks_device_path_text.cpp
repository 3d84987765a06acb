// Our device path text against the firmware's own device-path-to-text protocol (full forms:
// DisplayOnly and AllowShortcuts both FALSE), over a corpus of every node kind our text table
// knows, the generic form, multi-instance paths, and the paths on the handles of this machine.
// Every difference is printed. Differences that our text rules prescribe are listed below by
// node kind with the reason; any other difference fails the check.
#include "e2e/app/e2e.h"

#include "platform/protocols/device_path_to_text.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

// ---- corpus bytes ----
#define U16(v) (UINT8)((v) & 0xFF), (UINT8)(((v) >> 8) & 0xFF)
// Expands to a comma-separated byte list, lowest byte first: U32(0x0A0341D0) becomes D0 41 03 0A.
// U64 builds on this in the same way, so multi-byte fields can be written as plain numbers inside
// an array initializer.
#define U32(v) U16((v) & 0xFFFF), U16(((v) >> 16) & 0xFFFF)
#define U64(v) U32((v) & 0xFFFFFFFFull), U32(((v) >> 32) & 0xFFFFFFFFull)
// Writes only the 4-byte header. Length has to count that header plus the payload bytes which the
// corpus row writes after it.
#define NODE(Type, SubType, Length) Type, SubType, U16(Length)
// Ends one instance of a multi-instance path, and another instance follows. END, with subtype
// 0xFF, closes the whole path, and WellFormed accepts it only at the very end of an array.
#define END_INSTANCE 0x7F, 0x01, 0x04, 0x00
#define END 0x7F, 0xFF, 0x04, 0x00
#define Z4 0, 0, 0, 0
#define Z8 Z4, Z4
#define Z16 Z8, Z8
// One UTF-16 character, low byte first. The high byte is fixed at 0, so this suits ASCII
// characters only.
#define C2(c) (UINT8)(c), 0
// 12345678-9ABC-DEF0-1122-334455667788
#define TEST_GUID 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
// RAM disk types.
#define VIRTUAL_DISK_GUID 0x5A, 0x53, 0xAB, 0x77, 0xFC, 0x45, 0x4B, 0x62, 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E
#define VIRTUAL_CD_GUID 0x30, 0xBD, 0x5A, 0x3D, 0x75, 0x41, 0xCE, 0x87, 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB
#define PERSISTENT_DISK_GUID \
  0xC9, 0x02, 0xEA, 0x5C, 0x07, 0x4D, 0xD3, 0x69, 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9
#define PERSISTENT_CD_GUID 0x88, 0x81, 0x01, 0x08, 0xCD, 0x42, 0x48, 0xBB, 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D
// Terminal types a console path names in a messaging vendor node: PC-ANSI and VT-100.
#define PC_ANSI_GUID 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D
#define VT100_GUID 0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D

// Length 12 is the header, a 4-byte HID and a 4-byte UID. In the HID the low half 0x41D0 is the
// packed form of "PNP" and the high half is the device number, here 0A03.
#define PCI_ROOT NODE(2, 1, 12), U32(0x0A0341D0), U32(0)
// The arguments are in the usual order of speech, device then function, but the node stores the
// function first. PCI(0x1F, 2) gives 01 01 06 00 02 1F.
#define PCI(Device, Function) NODE(1, 1, 6), Function, Device
// Length 24 is the header, 8 bytes of SAS address, 8 bytes of LUN, then the topology and the port
// at 2 bytes each. Address and LUN are fixed so that the rows differ in the topology word, which
// selects the form of the text.
#define SAS_EX(Topology, Port) \
  NODE(3, 0x16, 24), 0x50, 0, 0, 0, 0, 0, 0, 0x01, 0, 1, 2, 3, 4, 5, 6, 7, U16(Topology), U16(Port)
// Length 11 is the header, vendor and product at 2 bytes each, and three class bytes. Vendor and
// product stay the same in every row, so a change in the text comes from the class bytes.
#define USB_CLASS(Class, SubClass, Protocol) NODE(3, 0x0F, 11), U16(0x046D), U16(0xC31C), Class, SubClass, Protocol
// Local address, remote address and the two ports, 36 bytes in all. A row adds the protocol (2),
// the address origin (1), the prefix length (1) and the gateway (16), which with the header makes
// the node length of 60.
#define IPV6_ADDRESSES \
  0x20, 0x01, 0x0D, 0xB8, Z8, 0, 0, 0, 0x05, 0xFE, 0x80, Z8, 0, 0, 0, 0, 0, 0x01, U16(546), U16(547)
// The two 64-bit addresses are written as pairs of 32-bit halves, low half first: start
// 0x100001000 and end 0x100FFFFFF. Nonzero high halves show whether a converter joins them
// properly. The caller supplies the 16-byte type GUID and the 2-byte instance number, which
// completes the 38 bytes.
#define RAM_DISK(...) NODE(4, 9, 38), U32(0x1000), U32(1), U32(0xFFFFFF), U32(1), __VA_ARGS__
// The path \EFI\BOOT\BOOTX64.EFI has 21 characters. With the terminating zero that is 44 bytes,
// plus the 4-byte header 48.
#define BOOT_FILE                                                                                              \
  NODE(4, 4, 48), C2('\\'), C2('E'), C2('F'), C2('I'), C2('\\'), C2('B'), C2('O'), C2('O'), C2('T'), C2('\\'), \
      C2('B'), C2('O'), C2('O'), C2('T'), C2('X'), C2('6'), C2('4'), C2('.'), C2('E'), C2('F'), C2('I'), 0, 0

// Each row holds an identifier, a printable name and the bytes of one complete path. The list is
// expanded twice, once into byte arrays and once into the table of entries, so a new row is added
// here alone. Identifiers must be unique because they become part of the array names, and each row
// must close with END. Several kinds have more than one row, so that different forms of the same
// node's text are compared, such as the short and long forms of the expanded ACPI node.
#define CORPUS(X)                                                                                              \
  X(EndOnly, "end only", END)                                                                                  \
  X(Pci, "pci", PCI(0x1F, 2), END)                                                                             \
  X(PcCard, "pc card", NODE(1, 2, 5), 3, END)                                                                  \
  X(MemoryMapped, "memory mapped", NODE(1, 3, 24), U32(0xB), U64(0xFED00000ull), U64(0xFED003FFull), END)      \
  X(VenHw, "hardware vendor", NODE(1, 4, 20), TEST_GUID, END)                                                  \
  X(VenHwData, "hardware vendor with data", NODE(1, 4, 23), TEST_GUID, 0xDE, 0xAD, 0x01, END)                  \
  X(Ctrl, "controller", NODE(1, 5, 8), U32(2), END)                                                            \
  X(Bmc, "bmc", NODE(1, 6, 13), 1, U64(0xCA2ull), END)                                                         \
  X(PciRoot, "pci root", PCI_ROOT, END)                                                                        \
  X(PcieRoot, "pcie root", NODE(2, 1, 12), U32(0x0A0841D0), U32(1), END)                                       \
  X(Floppy, "floppy", NODE(2, 1, 12), U32(0x060441D0), U32(0), END)                                            \
  X(Keyboard, "keyboard", NODE(2, 1, 12), U32(0x030141D0), U32(0), END)                                        \
  X(Serial, "serial", NODE(2, 1, 12), U32(0x050141D0), U32(1), END)                                            \
  X(Parallel, "parallel port", NODE(2, 1, 12), U32(0x040141D0), U32(0), END)                                   \
  X(AcpiPnp, "acpi, other pnp number", NODE(2, 1, 12), U32(0x010341D0), U32(2), END)                           \
  X(AcpiOther, "acpi, not pnp", NODE(2, 1, 12), U32(0x12345678), U32(5), END)                                  \
  X(AcpiExp, "expanded acpi, short form", NODE(2, 2, 19), U32(0x0A0841D0), U32(0), U32(0x0A0341D0), 0, 0, 0,   \
    END)                                                                                                       \
  X(AcpiExpUid, "expanded acpi, uid string", NODE(2, 2, 21), U32(0x0A0841D0), U32(0), U32(0x0A0341D0), 0, 'a', \
    'b', 0, 0, END)                                                                                            \
  X(AcpiEx, "expanded acpi, all strings", NODE(2, 2, 22), U32(0x0A0841D0), U32(1), U32(0x0A0341D0), 'H', 0,    \
    'U', 0, 'C', 0, END)                                                                                       \
  X(AcpiExNoCid, "expanded acpi, no cid", NODE(2, 2, 19), U32(0x0A0841D0), U32(0), U32(0), 0, 0, 0, END)       \
  X(AcpiAdr, "acpi adr", NODE(2, 3, 8), U32(0x80010100), END)                                                  \
  X(AcpiAdr2, "acpi adr, two", NODE(2, 3, 12), U32(0x80010100), U32(0x80010200), END)                          \
  X(Ata, "atapi", NODE(3, 1, 8), 1, 0, U16(0), END)                                                            \
  X(AtaSlave, "atapi slave", NODE(3, 1, 8), 0, 1, U16(2), END)                                                 \
  X(Scsi, "scsi", NODE(3, 2, 8), U16(1), U16(0), END)                                                          \
  X(Fibre, "fibre", NODE(3, 3, 24), U32(0), U64(0x1122334455667788ull), U64(0x10ull), END)                     \
  X(FibreEx, "fibre ex", NODE(3, 0x15, 24), U32(0), 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, END)       \
  X(SasExNone, "sas ex, no topology", SAS_EX(0x0000, 0), END)                                                  \
  X(SasExSata, "sas ex, sata", SAS_EX(0x0011, 2), END)                                                         \
  X(SasExBay, "sas ex, external expanded bay", SAS_EX(0x0362, 1), END)                                         \
  X(SasExReserved, "sas ex, reserved kind", SAS_EX(0x0003, 0), END)                                            \
  X(Nvme, "nvme", NODE(3, 0x17, 16), U32(1), 1, 2, 3, 4, 5, 6, 7, 8, END)                                      \
  X(Ufs, "ufs", NODE(3, 0x19, 6), 0, 1, END)                                                                   \
  X(Sd, "sd", NODE(3, 0x1A, 5), 2, END)                                                                        \
  X(I1394, "1394", NODE(3, 4, 16), U32(0), U64(0x0000ABCD00001234ull), END)                                    \
  X(Usb, "usb", NODE(3, 5, 6), 2, 0, END)                                                                      \
  X(UsbWwid, "usb wwid", NODE(3, 0x10, 20), U16(0), U16(0x0781), U16(0x5581), C2('A'), C2('B'), C2('1'),       \
    C2('2'), 0, 0, END)                                                                                        \
  X(Unit, "logical unit", NODE(3, 0x11, 5), 3, END)                                                            \
  X(UsbAudio, "usb audio", USB_CLASS(1, 2, 3), END)                                                            \
  X(UsbCdcControl, "usb cdc control", USB_CLASS(2, 0, 0), END)                                                 \
  X(UsbHid, "usb hid", USB_CLASS(3, 1, 1), END)                                                                \
  X(UsbImage, "usb image", USB_CLASS(6, 1, 1), END)                                                            \
  X(UsbPrinter, "usb printer", USB_CLASS(7, 1, 2), END)                                                        \
  X(UsbMassStorage, "usb mass storage", USB_CLASS(8, 6, 0x50), END)                                            \
  X(UsbHub, "usb hub", USB_CLASS(9, 0, 0), END)                                                                \
  X(UsbCdcData, "usb cdc data", USB_CLASS(10, 0, 0), END)                                                      \
  X(UsbSmartCard, "usb smart card", USB_CLASS(11, 0, 0), END)                                                  \
  X(UsbVideo, "usb video", USB_CLASS(14, 1, 0), END)                                                           \
  X(UsbDiagnostic, "usb diagnostic", USB_CLASS(220, 1, 1), END)                                                \
  X(UsbWireless, "usb wireless", USB_CLASS(224, 1, 1), END)                                                    \
  X(UsbDfu, "usb firmware update", USB_CLASS(254, 1, 2), END)                                                  \
  X(UsbIrda, "usb irda bridge", USB_CLASS(254, 2, 0), END)                                                     \
  X(UsbTmc, "usb test and measurement", USB_CLASS(254, 3, 1), END)                                             \
  X(UsbApp, "usb application class, other", USB_CLASS(254, 4, 1), END)                                        \
  X(UsbVendor, "usb vendor class", USB_CLASS(255, 0xAB, 0xCD), END)                                            \
  X(Sata, "sata", NODE(3, 0x12, 10), U16(1), U16(0xFFFF), U16(0), END)                                         \
  X(I2o, "i2o", NODE(3, 6, 8), U32(7), END)                                                                    \
  X(Mac, "mac", NODE(3, 0x0B, 37), 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, Z16, Z8, 0, 0, 1, END)                  \
  X(Ipv4, "ipv4", NODE(3, 0x0C, 27), 192, 168, 1, 10, 192, 168, 1, 1, U16(68), U16(67), U16(6), 1, 192, 168,   \
    1, 254, 255, 255, 255, 0, END)                                                                             \
  X(Ipv4Dhcp, "ipv4 dhcp", NODE(3, 0x0C, 27), 192, 168, 1, 10, 192, 168, 1, 1, U16(68), U16(67), U16(17), 0,   \
    Z8, END)                                                                                                   \
  X(Ipv6, "ipv6", NODE(3, 0x0D, 60), IPV6_ADDRESSES, U16(6), 0, 64, 0xFE, 0x80, Z4, 0, 0, 0xAB, 0xCD, 0, 0, 0, \
    0, 0xFF, 0xFE, END)                                                                                        \
  X(Ipv6Auto, "ipv6 stateless", NODE(3, 0x0D, 60), IPV6_ADDRESSES, U16(17), 1, 0, Z16, END)                    \
  X(Infiniband, "infiniband", NODE(3, 9, 48), U32(1), TEST_GUID, U64(0x10ull), U64(0x20ull), U64(0x30ull),     \
    END)                                                                                                       \
  X(Uart, "uart", NODE(3, 0x0E, 19), U32(0), U64(115200ull), 8, 1, 1, END)                                     \
  X(UartDefault, "uart defaults", NODE(3, 0x0E, 19), U32(0), U64(0ull), 0, 0, 0, END)                          \
  X(UartEven, "uart even 1.5", NODE(3, 0x0E, 19), U32(0), U64(9600ull), 7, 2, 2, END)                          \
  X(Iscsi, "iscsi", NODE(3, 0x13, 27), U16(0), U16(0x000A), U64(0x1234ull), U16(1), 'i', 'q', 'n', '.', 'x',   \
    ':', 't', '1', 0, END)                                                                                     \
  X(IscsiNone, "iscsi no authentication", NODE(3, 0x13, 20), U16(0), U16(0x0800), U64(0ull), U16(1), 't', 0,   \
    END)                                                                                                       \
  X(Vlan, "vlan", NODE(3, 0x14, 6), U16(100), END)                                                             \
  X(Uri, "uri", NODE(3, 0x18, 18), 'h', 't', 't', 'p', ':', '/', '/', 'a', '/', 'b', '.', 'e', 'f', 'i', END)  \
  X(Bluetooth, "bluetooth", NODE(3, 0x1B, 10), 1, 2, 3, 4, 5, 0xA6, END)                                       \
  X(Wifi, "wi-fi", NODE(3, 0x1C, 36), 'H', 'o', 'm', 'e', 'N', 'e', 't', Z16, Z8, 0, END)                      \
  X(VenMsg, "messaging vendor", NODE(3, 0x0A, 22), TEST_GUID, 1, 2, END)                                       \
  X(VenPcAnsi, "messaging vendor, pc-ansi terminal", NODE(3, 0x0A, 20), PC_ANSI_GUID, END)                     \
  X(VenVt100, "messaging vendor, vt-100 terminal", NODE(3, 0x0A, 20), VT100_GUID, END)                         \
  X(HdMbr, "hard drive mbr", NODE(4, 1, 42), U32(1), U64(0x800ull), U64(0x100000ull), U32(0x12345678), Z8,     \
    Z4, 1, 1, END)                                                                                             \
  X(HdGpt, "hard drive gpt", NODE(4, 1, 42), U32(2), U64(0x1000ull), U64(0x200000ull), TEST_GUID, 2, 2, END)   \
  X(HdNone, "hard drive no signature", NODE(4, 1, 42), U32(3), U64(0x22ull), U64(0x10ull), Z16, 1, 0, END)     \
  X(Cdrom, "cd-rom", NODE(4, 2, 24), U32(0), U64(0x10ull), U64(0x2000ull), END)                                \
  X(VenMedia, "media vendor", NODE(4, 3, 20), TEST_GUID, END)                                                  \
  X(FilePath, "file path", BOOT_FILE, END)                                                                     \
  X(MediaProtocol, "media protocol", NODE(4, 5, 20), TEST_GUID, END)                                           \
  X(FvFile, "firmware file", NODE(4, 6, 20), TEST_GUID, END)                                                   \
  X(Fv, "firmware volume", NODE(4, 7, 20), TEST_GUID, END)                                                     \
  X(Offset, "offset range", NODE(4, 8, 24), U32(0), U64(0x200ull), U64(0x3FFull), END)                         \
  X(VirtualDisk, "ram disk, virtual disk", RAM_DISK(VIRTUAL_DISK_GUID, U16(0)), END)                           \
  X(VirtualCd, "ram disk, virtual cd", RAM_DISK(VIRTUAL_CD_GUID, U16(1)), END)                                 \
  X(PersistentDisk, "ram disk, persistent disk", RAM_DISK(PERSISTENT_DISK_GUID, U16(2)), END)                  \
  X(PersistentCd, "ram disk, persistent cd", RAM_DISK(PERSISTENT_CD_GUID, U16(3)), END)                        \
  X(RamDiskOther, "ram disk, other type", RAM_DISK(TEST_GUID, U16(3)), END)                                    \
  X(BbsHd, "bbs hard disk", NODE(5, 1, 18), U16(2), U16(0x100), 'S', 'A', 'T', 'A', ' ', 'D', 'i', 's', 'k',   \
    0, END)                                                                                                    \
  X(BbsNetwork, "bbs network", NODE(5, 1, 12), U16(6), U16(3), 'P', 'X', 'E', 0, END)                          \
  X(BbsOther, "bbs other type", NODE(5, 1, 12), U16(0x80), U16(0), 'B', 'E', 'V', 0, END)                      \
  X(Generic, "unknown type", NODE(6, 2, 6), 0xAB, 0x01, END)                                                   \
  X(HardwareUnknown, "hardware, unknown subtype", NODE(1, 7, 4), END)                                          \
  X(AcpiNvdimm, "acpi nvdimm", NODE(2, 4, 8), U32(1), END)                                                     \
  X(Emmc, "emmc", NODE(3, 0x1D, 5), 0, END)                                                                    \
  X(MsgUnknown, "messaging, unknown subtype", NODE(3, 0xF0, 6), 0x0F, 0xF0, END)                               \
  X(MediaUnknown, "media, unknown subtype", NODE(4, 0x0A, 5), 0x7F, END)                                       \
  X(BbsUnknown, "bbs, unknown subtype", NODE(5, 2, 4), END)                                                    \
  X(BootPath, "sata disk boot path", PCI_ROOT, PCI(0x1F, 2), NODE(3, 0x12, 10), U16(0), U16(0xFFFF), U16(0),   \
    NODE(4, 1, 42), U32(1), U64(0x800ull), U64(0x100000ull), TEST_GUID, 2, 2, BOOT_FILE, END)                  \
  X(NvmePath, "nvme boot path", PCI_ROOT, PCI(0x1D, 0), PCI(0, 0), NODE(3, 0x17, 16), U32(1), Z8, END)         \
  X(UsbPath, "usb keyboard path", PCI_ROOT, PCI(0x14, 0), NODE(3, 5, 6), 2, 0, USB_CLASS(3, 1, 1), END)        \
  X(NetPath, "http boot path", PCI_ROOT, PCI(0x19, 0), NODE(3, 0x0B, 37), 0x52, 0x54, 0x00, 0x12, 0x34, 0x56,  \
    Z16, Z8, 0, 0, 1, NODE(3, 0x0C, 27), Z4, Z4, U16(0), U16(0), U16(6), 0, Z8, NODE(3, 0x18, 4), END)         \
  X(ConsolePath, "serial console path", PCI_ROOT, NODE(2, 1, 12), U32(0x050141D0), U32(0), NODE(3, 0x0E, 19),  \
    U32(0), U64(115200ull), 8, 1, 1, NODE(3, 0x0A, 20), VT100_GUID, END)                                       \
  X(TwoInstances, "two instances", PCI_ROOT, PCI(1, 0), END_INSTANCE, PCI_ROOT, PCI(2, 0), END)                \
  X(ThreeInstances, "three instances", PCI_ROOT, PCI(1, 0), END_INSTANCE, NODE(3, 5, 6), 1, 0, END_INSTANCE,   \
    PCI_ROOT, END)

// Nodes at most 4 bytes apart, each within the array, the last one the end-entire node.
constexpr bool WellFormed(const UINT8 *Bytes, UINTN Size) {
  UINTN Offset = 0;
  // A node's length sits in bytes 2 and 3 of its header, so at least 4 bytes must remain before it
  // may be read.
  while (Offset + 4 <= Size) {
    const UINTN Length = (UINTN)Bytes[Offset + 2] | ((UINTN)Bytes[Offset + 3] << 8);
    // A length under 4 could not even cover the header, and a length of 0 would never advance. The
    // second test catches a node that runs past the array.
    if (Length < 4 || Offset + Length > Size) return false;
    // The end-entire node must be the last thing in the array; bytes after it fail the test. For
    // the row Pci, 10 bytes long, the first node takes the offset to 6, where the end node is
    // found, and 6 + 4 equals 10. End-instance nodes do not match here and are stepped over.
    if (Bytes[Offset] == 0x7F && Bytes[Offset + 1] == 0xFF) return Length == 4 && Offset + 4 == Size;
    Offset += Length;
  }
  // The bytes ran out before an end-entire node was met.
  return false;
}

// Turns a miscounted length into a build error that shows the row's name. If the PCI node claimed
// 7 bytes instead of 6, the walk would land one byte inside the end node, read a length that
// overruns the array, and fail. Name must be a string literal, as static_assert takes no other
// message here.
#define DEFINE_CORPUS_BYTES(Id, Name, ...)      \
  constexpr UINT8 kCorpus##Id[] = {__VA_ARGS__}; \
  static_assert(WellFormed(kCorpus##Id, sizeof(kCorpus##Id)), Name);
CORPUS(DEFINE_CORPUS_BYTES)

struct CorpusEntry {
  const CHAR8 *Name;
  // No size is kept beside the pointer. Code that walks the path stops at the end-entire node,
  // whose presence the static_assert has established for each array.
  const UINT8 *Bytes;
};

// Drops the bytes and refers to the array by its name, so this expansion has to come after the one
// that defines the arrays.
#define CORPUS_ENTRY(Id, Name, ...) {Name, kCorpus##Id},
constexpr CorpusEntry kCorpus[] = {CORPUS(CORPUS_ENTRY)};

// ---- differences our text rules prescribe, by node kind ----
// An entry applies to a node of its kind whose text (ours) starts with OursPrefix.
struct PrescribedDifference {
  UINT8 Type;
  UINT8 SubType;
  // Ties the exemption to the form our text has today. If our table learns to print one of the
  // "Msg(" kinds under its own name, the prefix no longer fits and a remaining difference is
  // reported as not prescribed. Only the beginning is compared; the arguments after the prefix are
  // not examined.
  const CHAR16 *OursPrefix;
  // Printed next to the two texts, so the output explains each accepted difference without a look
  // at the source.
  const CHAR8 *Reason;
};

// Shared by the entries for node kinds that our table prints in the generic "Msg(" form.
constexpr const CHAR8 *kNewerKind =
    "a node kind newer than those our text table knows gets the generic form";

// The corpus shows two of these in numbers. The iSCSI row stores the LUN 0x1234 as 34 12 followed
// by zeros: ours prints the number, the firmware the bytes in that order. The Bluetooth row stores
// 01 02 03 04 05 A6: ours begins with A6, the firmware with 01. Of the newer kinds the corpus has
// a row for eMMC; the others are here for paths found on the machine's handles.
constexpr PrescribedDifference kPrescribed[] = {
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, u"AcpiExp(",
     "our short form AcpiExp is chosen whenever the HID and CID strings are empty and the UID is 0, also when "
     "the UID string is empty; the firmware keeps the long form AcpiEx then"},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, u"iSCSI(",
     "our LUN prints as a little-endian 64-bit number (0x%lx); the firmware prints the 8 stored bytes in order"},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, u"Bluetooth(",
     "our address prints from the sixth byte to the first; the firmware prints them in stored order"},
    {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, u"Msg(", kNewerKind},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, u"Msg(", kNewerKind},
    {MESSAGING_DEVICE_PATH, MSG_DNS_DP, u"Msg(", kNewerKind},
    {MESSAGING_DEVICE_PATH, MSG_NVDIMM_NAMESPACE_DP, u"Msg(", kNewerKind},
    {MESSAGING_DEVICE_PATH, 0x21, u"Msg(", kNewerKind},  // REST service
    {MESSAGING_DEVICE_PATH, 0x22, u"Msg(", kNewerKind},  // NVMe over Fabric
};

// Kept out of the table above because a separator belongs to no single displayed node; it shows
// only in the text of a whole path.
constexpr const CHAR8 *kInstanceSeparator =
    "our instances are separated by \",\" alone; the firmware writes \"/\" after it";

BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  // A conversion that gave no text matches no prefix, so a missing text of ours is never excused
  // by the table.
  if (Text == nullptr) return FALSE;
  for (; *Prefix != 0; Prefix++, Text++) {
    // A text shorter than the prefix also ends here, since its terminating zero differs from the
    // prefix character.
    if (*Text != *Prefix) return FALSE;
  }
  return TRUE;
}

// Returns null when no entry applies, which the caller takes as an unexplained difference. Type,
// subtype and the start of our text must all agree, and the first matching entry decides.
const CHAR8 *PrescribedReason(const EFI_DEVICE_PATH_PROTOCOL *Node, const CHAR16 *Ours) {
  for (const PrescribedDifference &Entry : kPrescribed) {
    if (Entry.Type == Node->Type && Entry.SubType == Node->SubType && StartsWith(Ours, Entry.OursPrefix)) {
      return Entry.Reason;
    }
  }
  return nullptr;
}

// TRUE when the firmware's text is ours with "/" after every instance separator.
BOOLEAN DiffersOnlyByInstanceSlash(const CHAR16 *Ours, const CHAR16 *Theirs) {
  if (Ours == nullptr || Theirs == nullptr) return FALSE;
  for (;;) {
    if (*Ours != *Theirs) return FALSE;
    if (*Ours == 0) return TRUE;
    // Remembered before both pointers move on, because the slash to be skipped stands after the
    // comma.
    const BOOLEAN Separator = *Ours == u',';
    Ours++;
    Theirs++;
    // Skips one slash in the firmware's text, and only where ours has none. With ours "A,B" and
    // the firmware's "A,/B", the slash is passed over after the comma and B is compared with B. A
    // comma between a node's arguments is handled by the same test: where both texts go on with
    // the same character, nothing is skipped.
    if (Separator && *Theirs == u'/' && *Ours != u'/') Theirs++;
  }
}

// ---- comparison ----
struct Tally {
  // Compare raises this once per path and then exactly one of the next three counters, so their
  // sum equals Paths.
  UINTN Paths;
  UINTN Same;
  UINTN Prescribed;
  UINTN Unexpected;
  // Stays null when the first unexpected difference came from a handle's path, which has no name;
  // the field below then identifies it.
  const CHAR8 *FirstUnexpected;
  UINTN FirstUnexpectedHandle;  // when the first unexpected one is a handle's path: index + 1
};

BOOLEAN TextsEqual(const CHAR16 *A, const CHAR16 *B) {
  // Two missing texts count as equal, while one missing text is a difference. A path that neither
  // side can convert therefore lands among those that agree.
  if (A == nullptr || B == nullptr) return A == B;
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  // The loop stops at the first difference or at the end of A. Comparing the characters at that
  // point also tells a text from a longer one that starts with it.
  return *A == *B;
}

void PrintText(const CHAR16 *Text) { E2ePrint(Text != nullptr ? Text : u"(no text)"); }

// The protocol returns text in pool memory that the caller must free. Our own texts are held in
// PoolPtr instead and need no such call.
void FreeFirmwareText(E2eContext &C, CHAR16 *Text) {
  if (Text != nullptr) C.BootServices->FreePool(Text);
}

// Compares node by node; TRUE when every difference is prescribed.
BOOLEAN ExplainByNodes(E2eContext &C, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText, const EFI_DEVICE_PATH_PROTOCOL *Path,
                       const CHAR16 *OursWhole, const CHAR16 *TheirsWhole) {
  BOOLEAN AllPrescribed = TRUE;
  BOOLEAN AnyNodeDiffers = FALSE;
  // Goes on past end-instance nodes to the end of the whole path, so the nodes of every instance
  // are compared.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (IsDevicePathEndType(Node)) continue;  // instance separators are compared with the whole path
    const UINTN Length = DevicePathNodeLength(Node);
    // DevicePathText takes a path, not a single node, so each node is copied out and given an end
    // node of its own. For a 6-byte PCI node that makes a path of 10 bytes.
    PoolPtr<UINT8> Single((UINT8 *)PoolAlloc(Length + END_DEVICE_PATH_LENGTH));
    // Without memory the comparison cannot be finished, so the path is counted as unexpected
    // rather than passed over.
    if (!Single) return FALSE;
    MemCopy(Single.Get(), Node, Length);
    SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Single.Get() + Length));
    PoolPtr<CHAR16> Ours(DevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)Single.Get()));
    // The firmware has a call for single nodes, so it gets the node in place and needs no copy.
    // The two FALSE arguments are DisplayOnly and AllowShortcuts, as in the conversion of whole
    // paths, so both comparisons use the same form.
    CHAR16 *Theirs = ToText->ConvertDeviceNodeToText(Node, FALSE, FALSE);
    if (!TextsEqual(Ours.Get(), Theirs)) {
      AnyNodeDiffers = TRUE;
      const CHAR8 *Reason = PrescribedReason(Node, Ours.Get());
      E2ePrint(u"    node ");
      E2ePrintHex(Node->Type);
      E2ePrint(u"/");
      E2ePrintHex(Node->SubType);
      E2ePrint(u": ours ");
      PrintText(Ours.Get());
      E2ePrint(u" | firmware ");
      PrintText(Theirs);
      E2ePrint(u"\r\n      ");
      if (Reason != nullptr) {
        E2ePrint(u"prescribed: ");
        E2ePrintAscii(Reason);
      } else {
        E2ePrint(u"NOT PRESCRIBED");
        // The loop is not left here, so the remaining nodes are still compared and printed. One
        // node without a reason is enough to make the whole path unexpected.
        AllPrescribed = FALSE;
      }
      E2ePrint(u"\r\n");
    }
    FreeFirmwareText(C, Theirs);
  }
  // The caller comes here only with whole texts that differ. If no node accounts for that, the
  // cause lies in the joining of nodes, and this is the one place where the whole texts are used.
  if (!AnyNodeDiffers) {
    // Every node agrees, so the texts differ in what joins them.
    E2ePrint(u"    every node agrees; separators: ");
    if (!DiffersOnlyByInstanceSlash(OursWhole, TheirsWhole)) {
      E2ePrint(u"NOT PRESCRIBED\r\n");
      return FALSE;
    }
    E2ePrint(u"prescribed: ");
    E2ePrintAscii(kInstanceSeparator);
    E2ePrint(u"\r\n");
  }
  return AllPrescribed;
}

void Compare(E2eContext &C, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText, const EFI_DEVICE_PATH_PROTOCOL *Path,
             const CHAR8 *Name, UINTN HandleNumber, Tally &T) {
  // HandleNumber has a meaning only when Name is null; corpus paths pass 0 for it.
  T.Paths++;
  PoolPtr<CHAR16> Ours(DevicePathText(Path));
  CHAR16 *Theirs = ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
  // Paths that agree print nothing and appear only in the final count.
  if (TextsEqual(Ours.Get(), Theirs)) {
    T.Same++;
    FreeFirmwareText(C, Theirs);
    return;
  }
  E2ePrint(u"device-path text differs: ");
  if (Name != nullptr) {
    E2ePrintAscii(Name);
  } else {
    E2ePrint(u"handle ");
    E2ePrintDecimal(HandleNumber);
  }
  E2ePrint(u"\r\n    ours:     ");
  PrintText(Ours.Get());
  E2ePrint(u"\r\n    firmware: ");
  PrintText(Theirs);
  E2ePrint(u"\r\n");
  const BOOLEAN Prescribed = ExplainByNodes(C, ToText, Path, Ours.Get(), Theirs);
  // Freed only now because ExplainByNodes may still need the whole text for its separator test.
  FreeFirmwareText(C, Theirs);
  if (Prescribed) {
    T.Prescribed++;
  } else {
    // Has to be tested before the counter is raised below, otherwise the first unexpected path
    // would not be recorded.
    if (T.Unexpected == 0) {
      T.FirstUnexpected = Name;
      // The index is stored plus one, so that handle 0 is kept as 1 and the value 0 is left for
      // "not a handle". The final report subtracts the one again.
      T.FirstUnexpectedHandle = Name != nullptr ? 0 : HandleNumber + 1;
    }
    T.Unexpected++;
  }
}

}  // namespace

void CheckDevicePathTextCorpus(E2eContext &C) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, (void **)&ToText));
  E2E_ASSERT_TRUE(C, ToText != nullptr);

  Tally T = {};
  for (const CorpusEntry &Entry : kCorpus) {
    // The arrays are plain bytes and are read as device paths through the cast. Entry.Name is
    // never null, so a difference is reported under the row's name.
    Compare(C, ToText, (const EFI_DEVICE_PATH_PROTOCOL *)Entry.Bytes, Entry.Name, 0, T);
  }

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count,
                                                           &Handles));
  // Taken between the two loops: all paths counted so far are corpus paths, and the summary finds
  // the handle paths by subtracting this from the total.
  const UINTN CorpusPaths = T.Paths;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    // Index is the position in this buffer, the same number that the printed differences and the
    // failure message show. Handles that yield no path are left out of the totals.
    if (Path != nullptr) Compare(C, ToText, Path, nullptr, Index, T);
  }
  // Frees the array of handles only; the paths just compared belong to the handles and are left
  // alone.
  C.BootServices->FreePool(Handles);

  // The summary is printed whether or not the check fails, so accepted differences stay visible in
  // a passing run.
  E2ePrint(u"device-path text: ");
  E2ePrintDecimal(CorpusPaths);
  E2ePrint(u" corpus paths and ");
  E2ePrintDecimal(T.Paths - CorpusPaths);
  E2ePrint(u" handle paths; ");
  E2ePrintDecimal(T.Same);
  E2ePrint(u" agree, ");
  E2ePrintDecimal(T.Prescribed);
  E2ePrint(u" differ as our rules prescribe, ");
  E2ePrintDecimal(T.Unexpected);
  E2ePrint(u" differ otherwise\r\n");

  // Prescribed differences do not fail the check. The reason gives the number of unexpected paths
  // and names the first; the details of each were printed by Compare as it went.
  if (T.Unexpected != 0) {
    E2eFail(C, "device path texts differ from the firmware's without a prescribed reason: ");
    E2eReasonDecimal(C, T.Unexpected);
    E2eReason(C, u" paths, the first ");
    // A name means a corpus row. Without one the first unexpected path came from a handle, so the
    // stored number is at least 1 and the subtraction below cannot wrap.
    if (T.FirstUnexpected != nullptr) {
      E2eReasonAscii(C, T.FirstUnexpected);
    } else {
      E2eReason(C, u"handle ");
      E2eReasonDecimal(C, T.FirstUnexpectedHandle - 1);
    }
  }
}
