// Text form of device paths: one handler per node kind, found by (Type, SubType) in a constant
// table, and a generic form for every other node.
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/text_builder.h"

namespace {

// Handlers get a private copy of the node (pool-aligned) and its length; they read nothing
// beyond that length. FALSE means the builder could not grow.
using NodeTextHandler = BOOLEAN (*)(TextBuilder *Builder, const UINT8 *Node, UINTN Length);

// Values go by value, so a handler can pass packed fields. Each is cast to the width its format
// takes: UINT32 for %x and %d, UINT64 for %lx.
template <typename... Arguments>
BOOLEAN Append(TextBuilder *Builder, const CHAR16 *Format, Arguments... Values) {
  return TextBuilderAppend(Builder, Format, Values...) != nullptr;
}

// Two digits a byte in memory order, without separators: 0A FF gives "0aff". A count of 0 adds
// nothing and succeeds.
BOOLEAN AppendHexBytes(TextBuilder *Builder, const UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!Append(Builder, u"%02x", (UINT32)Bytes[Index])) return FALSE;
  }
  return TRUE;
}

// Lends a pointer into the node copy, which DevicePathText frees as soon as the handler has
// returned.
const EFI_GUID *GuidAt(const UINT8 *Node, UINTN Offset) { return (const EFI_GUID *)(Node + Offset); }

// String fields may lack their terminator inside the node. These give a terminated string:
// the node's own bytes when the terminator is there, else a terminated copy kept in Holder.
// Null only when that copy cannot be allocated.
const CHAR8 *TerminatedAscii(const UINT8 *Start, UINTN Size, PoolPtr<CHAR8> *Holder) {
  // The search stops at Size, so a missing terminator never leads it into memory behind the node.
  for (UINTN Index = 0; Index < Size; Index++) {
    if (Start[Index] == 0) return (const CHAR8 *)Start;
  }
  // The zeroed extra byte is the terminator. With Size 0 the copy is just that byte, an empty
  // string.
  CHAR8 *Copy = (CHAR8 *)PoolAllocZero(Size + 1);
  if (Copy == nullptr) return nullptr;
  MemCopy(Copy, Start, Size);
  // The holder owns the copy from here on, so the returned text lasts only as long as the caller's
  // holder.
  Holder->Reset(Copy);
  return Copy;
}

const CHAR16 *TerminatedUcs2(const UINT8 *Start, UINTN Size, PoolPtr<CHAR16> *Holder) {
  const UINTN Count = Size / sizeof(CHAR16);  // an odd last byte is no character
  for (UINTN Index = 0; Index < Count; Index++) {
    // Read unaligned because Start is only a byte address inside the node.
    if (ReadUnaligned16(Start + Index * sizeof(CHAR16)) == 0) return (const CHAR16 *)Start;
  }
  // Room for the whole characters and a zero: a Size of 7 gives 3 characters and an 8-byte buffer.
  CHAR16 *Copy = (CHAR16 *)PoolAllocZero((Count + 1) * sizeof(CHAR16));
  if (Copy == nullptr) return nullptr;
  MemCopy(Copy, Start, Count * sizeof(CHAR16));
  Holder->Reset(Copy);
  return Copy;
}

// The next of several consecutive terminated ASCII strings starting at *Offset; a string that
// would start at or past the node's end is empty.
const CHAR8 *NextAsciiField(const UINT8 *Node, UINTN Length, UINTN *Offset, PoolPtr<CHAR8> *Holder) {
  if (*Offset >= Length) return "";
  const UINT8 *Start = Node + *Offset;
  const CHAR8 *Text = TerminatedAscii(Start, Length - *Offset, Holder);
  // The offset moves past the text and its terminator: "AB" at offset 16 leaves it at 19. An
  // unterminated last text leaves it at Length + 1, so that every later field comes out empty.
  UINTN Used = 0;
  while (*Offset + Used < Length && Start[Used] != 0) Used++;
  *Offset += Used + 1;
  return Text;
}

// ---- Hardware ----

BOOLEAN PciText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const PCI_DEVICE_PATH *)Node;
  // Device is printed before function: device 31, function 2 gives Pci(0x1f,0x2).
  return Append(B, u"Pci(0x%x,0x%x)", (UINT32)N->Device, (UINT32)N->Function);
}

BOOLEAN PcCardText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const PCCARD_DEVICE_PATH *)Node;
  return Append(B, u"PcCard(0x%x)", (UINT32)N->FunctionNumber);
}

BOOLEAN MemoryMappedText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const MEMMAP_DEVICE_PATH *)Node;
  return Append(B, u"MemoryMapped(0x%x,0x%lx,0x%lx)", (UINT32)N->MemoryType, (UINT64)N->StartingAddress,
                (UINT64)N->EndingAddress);
}

// Serves the hardware, messaging and media vendor rows of the table, so the node's type byte picks
// the word. Bytes after the GUID follow as hex; a node of just the fixed size gets neither comma
// nor data.
BOOLEAN VendorText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const CHAR16 *Kind = Node[0] == HARDWARE_DEVICE_PATH ? u"Hw" : Node[0] == MESSAGING_DEVICE_PATH ? u"Msg" : u"Media";
  if (!Append(B, u"Ven%s(%g", Kind, GuidAt(Node, offsetof(VENDOR_DEVICE_PATH, Guid)))) return FALSE;
  if (Length > sizeof(VENDOR_DEVICE_PATH)) {
    if (!Append(B, u",")) return FALSE;
    if (!AppendHexBytes(B, Node + sizeof(VENDOR_DEVICE_PATH), Length - sizeof(VENDOR_DEVICE_PATH))) return FALSE;
  }
  return Append(B, u")");
}

BOOLEAN ControllerText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const CONTROLLER_DEVICE_PATH *)Node;
  return Append(B, u"Ctrl(0x%x)", (UINT32)N->ControllerNumber);
}

BOOLEAN BmcText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const BMC_DEVICE_PATH *)Node;
  // The address is fetched unaligned from the node's bytes, whatever its offset.
  return Append(B, u"BMC(0x%x,0x%lx)", (UINT32)N->InterfaceType, ReadUnaligned64(N->BaseAddress));
}

// ---- ACPI ----

BOOLEAN AcpiText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const ACPI_HID_DEVICE_PATH *)Node;
  const UINT32 Hid = N->HID;
  const UINT32 Uid = N->UID;
  // The low half holds the packed vendor letters and the high half the product number. Only
  // identifiers with the PNP letters get a name; others are printed whole. 0x0A0341D0 has the low
  // half 0x41D0, so 0x0A03 selects PciRoot.
  if ((Hid & 0xFFFF) != PNP_EISA_ID_CONST) return Append(B, u"Acpi(0x%08x,0x%x)", Hid, Uid);
  switch (Hid >> 16) {
    case 0x0A03: return Append(B, u"PciRoot(0x%x)", Uid);
    case 0x0A08: return Append(B, u"PcieRoot(0x%x)", Uid);
    case 0x0604: return Append(B, u"Floppy(0x%x)", Uid);
    case 0x0301: return Append(B, u"Keyboard(0x%x)", Uid);
    case 0x0501: return Append(B, u"Serial(0x%x)", Uid);
    case 0x0401: return Append(B, u"ParallelPort(0x%x)", Uid);
    // A PNP number without a name of its own stays readable: 0x0C0241D0 with UID 1 gives
    // Acpi(PNP0c02,0x1).
    default: return Append(B, u"Acpi(PNP%04x,0x%x)", Hid >> 16, Uid);
  }
}

// A compressed EISA identifier: three 5-bit letters (plus 0x40) and a 16-bit number.
int EisaLetter(UINT32 Id, unsigned Shift) { return (int)(((Id >> Shift) & 0x1F) + 0x40); }

BOOLEAN AcpiExtendedText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const ACPI_EXTENDED_HID_DEVICE_PATH *)Node;
  const UINT32 Hid = N->HID;
  const UINT32 Cid = N->CID;
  const UINT32 Uid = N->UID;
  // Stored in the order HID, UID, CID; printed HID, CID, UID.
  PoolPtr<CHAR8> HidHolder, UidHolder, CidHolder;
  UINTN Offset = sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
  // Each call starts where the one before stopped, so these three must stay in the stored order.
  // Every field has its own holder, because all three texts are needed at once when printing.
  const CHAR8 *HidString = NextAsciiField(Node, Length, &Offset, &HidHolder);
  const CHAR8 *UidString = NextAsciiField(Node, Length, &Offset, &UidHolder);
  const CHAR8 *CidString = NextAsciiField(Node, Length, &Offset, &CidHolder);
  // Null means a failed allocation here; an absent string is empty, not null.
  if (HidString == nullptr || UidString == nullptr || CidString == nullptr) return FALSE;

  // The short form is used when both identifier texts are empty and the numeric UID is 0. It
  // leaves those three out and prints only the two packed identifiers and the UID text.
  if (HidString[0] == 0 && CidString[0] == 0 && Uid == 0) {
    return Append(B, u"AcpiExp(%c%c%c%04X,%c%c%c%04X,%a)", EisaLetter(Hid, 10), EisaLetter(Hid, 5),
                  EisaLetter(Hid, 0), Hid >> 16, EisaLetter(Cid, 10), EisaLetter(Cid, 5), EisaLetter(Cid, 0),
                  Cid >> 16, UidString);
  }
  return Append(B, u"AcpiEx(%c%c%c%04X,%c%c%c%04X,0x%x,%a,%a,%a)", EisaLetter(Hid, 10), EisaLetter(Hid, 5),
                EisaLetter(Hid, 0), Hid >> 16, EisaLetter(Cid, 10), EisaLetter(Cid, 5), EisaLetter(Cid, 0),
                Cid >> 16, Uid, HidString, CidString, UidString);
}

BOOLEAN AcpiAdrText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  // The node is a header and a list of 32-bit values; a length of 12 gives 2. The table's minimum
  // length ensures the first value, which is therefore printed before the loop, and a remainder
  // below four bytes is dropped.
  const UINTN Count = (Length - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(UINT32);
  if (!Append(B, u"AcpiAdr(0x%x", ReadUnaligned32(Node + 4))) return FALSE;
  for (UINTN Index = 1; Index < Count; Index++) {
    if (!Append(B, u",0x%x", ReadUnaligned32(Node + 4 + Index * sizeof(UINT32)))) return FALSE;
  }
  return Append(B, u")");
}

// ---- Messaging ----

BOOLEAN AtapiText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const ATAPI_DEVICE_PATH *)Node;
  // Only the value 1 selects Secondary or Slave; every other value prints as Primary or Master.
  return Append(B, u"Ata(%s,%s,0x%x)", N->PrimarySecondary == 1 ? u"Secondary" : u"Primary",
                N->SlaveMaster == 1 ? u"Slave" : u"Master", (UINT32)N->Lun);
}

BOOLEAN ScsiText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const SCSI_DEVICE_PATH *)Node;
  return Append(B, u"Scsi(0x%x,0x%x)", (UINT32)N->Pun, (UINT32)N->Lun);
}

BOOLEAN FibreText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const FIBRECHANNEL_DEVICE_PATH *)Node;
  return Append(B, u"Fibre(0x%lx,0x%lx)", (UINT64)N->WWN, (UINT64)N->Lun);
}

BOOLEAN FibreExText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const FIBRECHANNELEX_DEVICE_PATH *)Node;
  // The chain stops at the first append that fails. The name and unit number are byte arrays here
  // and print in stored order, unlike the 64-bit integers of FibreText.
  return Append(B, u"FibreEx(0x") && AppendHexBytes(B, N->WWN, 8) && Append(B, u",0x") &&
         AppendHexBytes(B, N->Lun, 8) && Append(B, u")");
}

BOOLEAN SasTopologyText(TextBuilder *B, UINT16 Topology) {
  // The low four bits tell how much topology is given: 0 none, 1 the first byte only, 2 both
  // bytes. With bit 7 set, or a larger count, the raw number is printed and the other three places
  // are filled with 0.
  const UINT32 Kind = Topology & 0x0F;
  const BOOLEAN Reserved = (Topology & 0x80) != 0;
  if (Kind == 0 && !Reserved) return Append(B, u"NoTopology,0,0,0");
  if (Kind > 2 || Reserved) return Append(B, u"0x%x,0,0,0", (UINT32)Topology);
  // Bits 4 to 6 choose the three words. 0x0352 has bits 4 and 6 set and bit 5 clear, which gives
  // "SATA,Internal,Expanded,".
  if (!Append(B, u"%s,%s,%s,", (Topology & 0x10) ? u"SATA" : u"SAS", (Topology & 0x20) ? u"External" : u"Internal",
              (Topology & 0x40) ? u"Expanded" : u"Direct")) {
    return FALSE;
  }
  if (Kind == 1) return Append(B, u"0");
  // The high byte is stored one below the printed number: 0x0352 has 3 there and prints 0x4.
  return Append(B, u"0x%x", (UINT32)((Topology >> 8) + 1));
}

BOOLEAN SasExText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const SASEX_DEVICE_PATH *)Node;
  return Append(B, u"SasEx(0x") && AppendHexBytes(B, N->SasAddress, 8) && Append(B, u",0x") &&
         AppendHexBytes(B, N->Lun, 8) && Append(B, u",0x%x,", (UINT32)N->RelativeTargetPort) &&
         SasTopologyText(B, N->DeviceTopology) && Append(B, u")");
}

BOOLEAN NvmeText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const NVME_NAMESPACE_DEVICE_PATH *)Node;
  // The eight bytes are printed from last to first, so stored bytes 01 to 08 read
  // 08-07-06-05-04-03-02-01.
  const UINT8 *Eui = N->NamespaceUuid;
  return Append(B, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", (UINT32)N->NamespaceId, (UINT32)Eui[7],
                (UINT32)Eui[6], (UINT32)Eui[5], (UINT32)Eui[4], (UINT32)Eui[3], (UINT32)Eui[2], (UINT32)Eui[1],
                (UINT32)Eui[0]);
}

BOOLEAN UfsText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const UFS_DEVICE_PATH *)Node;
  return Append(B, u"UFS(0x%x,0x%x)", (UINT32)N->Pun, (UINT32)N->Lun);
}

BOOLEAN SdText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const SD_DEVICE_PATH *)Node;
  return Append(B, u"SD(0x%x)", (UINT32)N->SlotNumber);
}

BOOLEAN I1394Text(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const F1394_DEVICE_PATH *)Node;
  return Append(B, u"I1394(%016lx)", (UINT64)N->Guid);
}

BOOLEAN UsbText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const USB_DEVICE_PATH *)Node;
  return Append(B, u"USB(0x%x,0x%x)", (UINT32)N->ParentPortNumber, (UINT32)N->InterfaceNumber);
}

BOOLEAN UsbWwidText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const USB_WWID_DEVICE_PATH *)Node;
  PoolPtr<CHAR16> Holder;
  // The serial number takes the rest of the node. The table's minimum length keeps the subtraction
  // from wrapping, and a node without a tail gives an empty serial.
  const CHAR16 *Serial =
      TerminatedUcs2(Node + sizeof(USB_WWID_DEVICE_PATH), Length - sizeof(USB_WWID_DEVICE_PATH), &Holder);
  if (Serial == nullptr) return FALSE;
  return Append(B, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", (UINT32)N->VendorId, (UINT32)N->ProductId,
                (UINT32)N->InterfaceNumber, Serial);
}

BOOLEAN LogicalUnitText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const DEVICE_LOGICAL_UNIT_DEVICE_PATH *)Node;
  return Append(B, u"Unit(0x%x)", (UINT32)N->Lun);
}

const CHAR16 *UsbClassName(UINT8 DeviceClass) {
  switch (DeviceClass) {
    case 1: return u"UsbAudio";
    case 2: return u"UsbCDCControl";
    case 3: return u"UsbHID";
    case 6: return u"UsbImage";
    case 7: return u"UsbPrinter";
    case 8: return u"UsbMassStorage";
    case 9: return u"UsbHub";
    case 10: return u"UsbCDCData";
    case 11: return u"UsbSmartCard";
    case 14: return u"UsbVideo";
    case 220: return u"UsbDiagnostic";
    case 224: return u"UsbWireless";
    // Null tells UsbClassText that the class has no name of its own.
    default: return nullptr;
  }
}

BOOLEAN UsbClassText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const USB_CLASS_DEVICE_PATH *)Node;
  const UINT32 Vendor = N->VendorId;
  const UINT32 Product = N->ProductId;
  const UINT32 Class = N->DeviceClass;
  const UINT32 SubClass = N->DeviceSubClass;
  const UINT32 Protocol = N->DeviceProtocol;
  // The name replaces the class number, so four values follow: class 8, subclass 6, protocol 0x50
  // ends in "0x6,0x50)" after vendor and product.
  if (const CHAR16 *Name = UsbClassName(N->DeviceClass)) {
    return Append(B, u"%s(0x%x,0x%x,0x%x,0x%x)", Name, Vendor, Product, SubClass, Protocol);
  }
  // For class 254 the subclass decides the name, so both numbers are left out and three values
  // remain. An unlisted subclass leaves the switch for the general form, which prints all five.
  if (Class == 254) {
    switch (SubClass) {
      case 1: return Append(B, u"UsbDeviceFirmwareUpdate(0x%x,0x%x,0x%x)", Vendor, Product, Protocol);
      case 2: return Append(B, u"UsbIrdaBridge(0x%x,0x%x,0x%x)", Vendor, Product, Protocol);
      case 3: return Append(B, u"UsbTestAndMeasurement(0x%x,0x%x,0x%x)", Vendor, Product, Protocol);
      default: break;
    }
  }
  return Append(B, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Vendor, Product, Class, SubClass, Protocol);
}

BOOLEAN SataText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const SATA_DEVICE_PATH *)Node;
  return Append(B, u"Sata(0x%x,0x%x,0x%x)", (UINT32)N->HBAPortNumber, (UINT32)N->PortMultiplierPortNumber,
                (UINT32)N->Lun);
}

BOOLEAN I2oText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const I2O_DEVICE_PATH *)Node;
  return Append(B, u"I2O(0x%x)", (UINT32)N->Tid);
}

BOOLEAN MacText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const MAC_ADDR_DEVICE_PATH *)Node;
  // Interface types 0 and 1 use the first 6 bytes of the address field; for any other type the
  // whole 32-byte field is printed.
  const UINTN Count = N->IfType >= 2 ? 32 : 6;
  return Append(B, u"MAC(") && AppendHexBytes(B, N->MacAddress, Count) &&
         Append(B, u",0x%x)", (UINT32)N->IfType);
}

BOOLEAN Ipv4AddressText(TextBuilder *B, const UINT8 *Address) {
  return Append(B, u"%d.%d.%d.%d", (UINT32)Address[0], (UINT32)Address[1], (UINT32)Address[2], (UINT32)Address[3]);
}

// Only TCP and UDP have names; any other protocol number prints in hex, so 1 gives 0x1.
BOOLEAN IpProtocolText(TextBuilder *B, UINT16 Protocol) {
  if (Protocol == 6) return Append(B, u"TCP");
  if (Protocol == 17) return Append(B, u"UDP");
  return Append(B, u"0x%x", (UINT32)Protocol);
}

BOOLEAN Ipv4Text(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const IPv4_DEVICE_PATH *)Node;
  // The remote address is printed before the local one, with protocol and address origin between
  // them. Any nonzero origin flag counts as Static.
  if (!Append(B, u"IPv4(") || !Ipv4AddressText(B, N->RemoteIpAddress) || !Append(B, u",") ||
      !IpProtocolText(B, N->Protocol) || !Append(B, u",%s,", N->StaticIpAddress ? u"Static" : u"DHCP") ||
      !Ipv4AddressText(B, N->LocalIpAddress)) {
    return FALSE;
  }
  // The table also admits the short node, which ends before the gateway and mask. Those fields are
  // read only when the length is exactly that of the full structure; otherwise they are left out.
  if (Length == sizeof(IPv4_DEVICE_PATH)) {
    if (!Append(B, u",") || !Ipv4AddressText(B, N->GatewayIpAddress) || !Append(B, u",") ||
        !Ipv4AddressText(B, N->SubnetMask)) {
      return FALSE;
    }
  }
  return Append(B, u")");
}

BOOLEAN Ipv6AddressText(TextBuilder *B, const UINT8 *A) {
  // All eight groups are written in full, without shortening runs of zeros: the loopback address
  // ends in ":0000:0001" after six more groups of zeros.
  return Append(B, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", (UINT32)A[0],
                (UINT32)A[1], (UINT32)A[2], (UINT32)A[3], (UINT32)A[4], (UINT32)A[5], (UINT32)A[6], (UINT32)A[7],
                (UINT32)A[8], (UINT32)A[9], (UINT32)A[10], (UINT32)A[11], (UINT32)A[12], (UINT32)A[13],
                (UINT32)A[14], (UINT32)A[15]);
}

BOOLEAN Ipv6Text(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const IPv6_DEVICE_PATH *)Node;
  // Values other than 0 and 1 all print as stateful. The commas are part of the text, so nothing
  // is added around it below.
  const CHAR16 *Origin = N->IpAddressOrigin == 0   ? u",Static,"
                         : N->IpAddressOrigin == 1 ? u",StatelessAutoConfigure,"
                                                   : u",StatefulAutoConfigure,";
  if (!Append(B, u"IPv6(") || !Ipv6AddressText(B, N->RemoteIpAddress) || !Append(B, u",") ||
      !IpProtocolText(B, N->Protocol) || !Append(B, u"%s", Origin) || !Ipv6AddressText(B, N->LocalIpAddress)) {
    return FALSE;
  }
  // As for IPv4, the prefix length and gateway are read only from a node of exactly the full size,
  // since shorter ones pass the table too.
  if (Length == sizeof(IPv6_DEVICE_PATH)) {
    if (!Append(B, u",0x%x,", (UINT32)N->PrefixLength) || !Ipv6AddressText(B, N->GatewayIpAddress)) return FALSE;
  }
  return Append(B, u")");
}

BOOLEAN InfinibandText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const INFINIBAND_DEVICE_PATH *)Node;
  // The 16-byte port identifier is printed in GUID form, straight from the node copy.
  return Append(B, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", (UINT32)N->ResourceFlags,
                GuidAt(Node, offsetof(INFINIBAND_DEVICE_PATH, PortGid)), (UINT64)N->ServiceId,
                (UINT64)N->TargetPortId, (UINT64)N->DeviceId);
}

BOOLEAN UartText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const UART_DEVICE_PATH *)Node;
  const UINT64 Baud = N->BaudRate;
  // A rate or data bit count of 0 stands for the default and is printed as that word, not as a
  // number.
  if (!(Baud == 0 ? Append(B, u"Uart(DEFAULT,") : Append(B, u"Uart(%ld,", Baud))) return FALSE;
  if (!(N->DataBits == 0 ? Append(B, u"DEFAULT,") : Append(B, u"%d,", (UINT32)N->DataBits))) return FALSE;
  // The parity value is the index: 0 is D for default, 1 N, 2 E, 3 O; larger values than 5 print
  // x. Rate 115200, 8 data bits, parity 1 and stop bits 1 give Uart(115200,8,N,1).
  const CHAR16 Parities[] = u"DNEOMS";
  if (!Append(B, u"%c,", (int)(N->Parity <= 5 ? Parities[N->Parity] : u'x'))) return FALSE;
  // The stop bit value is a code, not a count: 2 means 1.5 and 3 means 2.
  switch (N->StopBits) {
    case 0: return Append(B, u"D)");
    case 1: return Append(B, u"1)");
    case 2: return Append(B, u"1.5)");
    case 3: return Append(B, u"2)");
    default: return Append(B, u"x)");
  }
}

BOOLEAN IscsiText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const ISCSI_DEVICE_PATH *)Node;
  PoolPtr<CHAR8> Holder;
  // The target name is the variable tail behind the fixed fields, although it is printed first.
  const CHAR8 *Name =
      TerminatedAscii(Node + sizeof(ISCSI_DEVICE_PATH), Length - sizeof(ISCSI_DEVICE_PATH), &Holder);
  if (Name == nullptr) return FALSE;
  const UINT16 Options = N->LoginOption;
  // Bit 0x0800 is tested first, so it gives None whatever 0x1000 says; with neither set the result
  // is CHAP_BI. Bits 0x0002 and 0x0008 choose the two checksum words below: options 0x0802 print
  // "CRC32C,None,None,".
  const CHAR16 *Authentication = (Options & 0x0800) ? u"None" : (Options & 0x1000) ? u"CHAP_UNI" : u"CHAP_BI";
  return Append(B, u"iSCSI(%a,0x%x,0x%lx,", Name, (UINT32)N->TargetPortalGroupTag, (UINT64)N->Lun) &&
         Append(B, u"%s,", (Options & 0x0002) ? u"CRC32C" : u"None") &&
         Append(B, u"%s,", (Options & 0x0008) ? u"CRC32C" : u"None") && Append(B, u"%s,", Authentication) &&
         Append(B, u"%s)", N->NetworkProtocol == 0 ? u"TCP" : u"reserved");
}

BOOLEAN VlanText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const VLAN_DEVICE_PATH *)Node;
  return Append(B, u"Vlan(%d)", (UINT32)N->VlanId);
}

BOOLEAN UriText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  PoolPtr<CHAR8> Holder;
  // The address has no stored terminator requirement: its length follows from the node's, and a
  // bare header gives "Uri()".
  const CHAR8 *Uri = TerminatedAscii(Node + sizeof(URI_DEVICE_PATH), Length - sizeof(URI_DEVICE_PATH), &Holder);
  return Uri != nullptr && Append(B, u"Uri(%a)", Uri);
}

BOOLEAN BluetoothText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const UINT8 *A = ((const BLUETOOTH_DEVICE_PATH *)Node)->BD_ADDR;
  // The address bytes are printed from last to first, so stored 01 02 03 04 05 06 reads
  // 060504030201.
  return Append(B, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", (UINT32)A[5], (UINT32)A[4], (UINT32)A[3], (UINT32)A[2],
                (UINT32)A[1], (UINT32)A[0]);
}

BOOLEAN WifiText(TextBuilder *B, const UINT8 *Node, UINTN) {
  PoolPtr<CHAR8> Holder;
  // A name that fills all 32 bytes has no terminator in the field; it is then copied to 33 bytes
  // so that printing stops at its end.
  const CHAR8 *Ssid = TerminatedAscii(((const WIFI_DEVICE_PATH *)Node)->SSId, 32, &Holder);
  return Ssid != nullptr && Append(B, u"Wi-Fi(%a)", Ssid);
}

// ---- Media ----

BOOLEAN HardDriveText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const HARDDRIVE_DEVICE_PATH *)Node;
  const UINT32 Partition = N->PartitionNumber;
  BOOLEAN Ok;
  // The signature type decides how the signature field is read: its first four bytes as one number
  // for MBR, all of it as a GUID for GPT. For other types its content is not interpreted, and the
  // type number and a 0 are printed instead.
  switch (N->SignatureType) {
    case SIGNATURE_TYPE_MBR:
      Ok = Append(B, u"HD(%d,%s,0x%08x,", Partition, u"MBR", ReadUnaligned32(N->Signature));
      break;
    case SIGNATURE_TYPE_GUID:
      Ok = Append(B, u"HD(%d,%s,%g,", Partition, u"GPT", GuidAt(Node, offsetof(HARDDRIVE_DEVICE_PATH, Signature)));
      break;
    default:
      Ok = Append(B, u"HD(%d,%d,0,", Partition, (UINT32)N->SignatureType);
      break;
  }
  // Start and size close all three forms alike; a failed first part skips this append.
  return Ok && Append(B, u"0x%lx,0x%lx)", (UINT64)N->PartitionStart, (UINT64)N->PartitionSize);
}

BOOLEAN CdromText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const CDROM_DEVICE_PATH *)Node;
  return Append(B, u"CDROM(0x%x,0x%lx,0x%lx)", (UINT32)N->BootEntry, (UINT64)N->PartitionStart,
                (UINT64)N->PartitionSize);
}

BOOLEAN FilePathText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  PoolPtr<CHAR16> Holder;
  // The name starts right behind the node header, and this constant leaves the name out of the
  // fixed size. A node of only that size gives an empty name.
  const CHAR16 *Name = TerminatedUcs2(Node + SIZE_OF_FILEPATH_DEVICE_PATH, Length - SIZE_OF_FILEPATH_DEVICE_PATH, &Holder);
  return Name != nullptr && Append(B, u"%s", Name);
}

BOOLEAN MediaProtocolText(TextBuilder *B, const UINT8 *Node, UINTN) {
  return Append(B, u"Media(%g)", GuidAt(Node, offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol)));
}

BOOLEAN FvFileText(TextBuilder *B, const UINT8 *Node, UINTN) {
  return Append(B, u"FvFile(%g)", GuidAt(Node, offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName)));
}

BOOLEAN FvText(TextBuilder *B, const UINT8 *Node, UINTN) {
  return Append(B, u"Fv(%g)", GuidAt(Node, offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName)));
}

BOOLEAN OffsetText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *)Node;
  return Append(B, u"Offset(0x%lx,0x%lx)", (UINT64)N->StartingOffset, (UINT64)N->EndingOffset);
}

BOOLEAN RamDiskText(TextBuilder *B, const UINT8 *Node, UINTN) {
  const auto *N = (const MEDIA_RAM_DISK_DEVICE_PATH *)Node;
  // Each address is stored as two 32-bit halves, low half first. The high one is widened before
  // the shift, as a 32-bit shift by 32 would be undefined: 0x80000000 and 1 give 0x180000000.
  const UINT64 Start = (UINT64)N->StartingAddr[0] | ((UINT64)N->StartingAddr[1] << 32);
  const UINT64 End = (UINT64)N->EndingAddr[0] | ((UINT64)N->EndingAddr[1] << 32);
  const UINT32 Instance = N->Instance;
  const EFI_GUID *Type = GuidAt(Node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid));
  // Stays null for an unknown disk type, which then prints with its GUID. The four known formats
  // must all take the same start, end and instance, because one call below serves them.
  const CHAR16 *Format = nullptr;
  if (GuidEqual(Type, &gEfiVirtualDiskGuid)) {
    Format = u"VirtualDisk(0x%lx,0x%lx,%d)";
  } else if (GuidEqual(Type, &gEfiVirtualCdGuid)) {
    Format = u"VirtualCD(0x%lx,0x%lx,%d)";
  } else if (GuidEqual(Type, &gEfiPersistentVirtualDiskGuid)) {
    Format = u"PersistentVirtualDisk(0x%lx,0x%lx,%d)";
  } else if (GuidEqual(Type, &gEfiPersistentVirtualCdGuid)) {
    Format = u"PersistentVirtualCD(0x%lx,0x%lx,%d)";
  }
  if (Format != nullptr) return Append(B, Format, Start, End, Instance);
  return Append(B, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, Type);
}

// ---- BIOS boot specification ----

BOOLEAN BbsText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const auto *N = (const BBS_BBS_DEVICE_PATH *)Node;
  PoolPtr<CHAR8> Holder;
  const CHAR8 *Description =
      TerminatedAscii(Node + sizeof(BBS_BBS_DEVICE_PATH), Length - sizeof(BBS_BBS_DEVICE_PATH), &Holder);
  // Null means that the copy could not be allocated; a node without a description gives an empty
  // string.
  if (Description == nullptr) return FALSE;
  const CHAR16 *Types[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  const UINT32 DeviceType = N->DeviceType;
  // Types count from 1 and the array from 0, so type 2 takes entry 1, HD. The range test keeps 0
  // and values above 6 out of the array; they print in hex.
  BOOLEAN Ok = (DeviceType >= 1 && DeviceType <= 6) ? Append(B, u"BBS(%s,%a", Types[DeviceType - 1], Description)
                                                    : Append(B, u"BBS(0x%x,%a", DeviceType, Description);
  return Ok && Append(B, u",0x%x)", (UINT32)N->StatusFlag);
}

// ---- End of instance, and every other node ----

BOOLEAN EndInstanceText(TextBuilder *B, const UINT8 *, UINTN) { return Append(B, u","); }

// Accepts any node length from the header up, so it also serves nodes too short for their own
// handler. Type 3, subtype 99 with data AB CD gives Msg(99,abcd); without data it is Msg(99).
BOOLEAN GenericText(TextBuilder *B, const UINT8 *Node, UINTN Length) {
  const UINT32 Type = Node[0];
  const UINT32 SubType = Node[1];
  const CHAR16 *Names[] = {u"HardwarePath", u"AcpiPath", u"Msg", u"MediaPath", u"BbsPath"};
  // The five names belong to types 1 to 5; any other type is printed as a number before the
  // subtype.
  const BOOLEAN Ok = (Type >= 1 && Type <= 5) ? Append(B, u"%s(%d", Names[Type - 1], SubType)
                                              : Append(B, u"Path(%d,%d", Type, SubType);
  if (!Ok) return FALSE;
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    if (!Append(B, u",")) return FALSE;
    if (!AppendHexBytes(B, Node + sizeof(EFI_DEVICE_PATH_PROTOCOL), Length - sizeof(EFI_DEVICE_PATH_PROTOCOL))) {
      return FALSE;
    }
  }
  return Append(B, u")");
}

// A node shorter than its kind's fixed fields gets the generic form, so that no handler reads
// past the node.
struct NodeTextEntry {
  UINT8 Type;
  UINT8 SubType;
  // Must cover every field the handler reads without checking the length itself. Handlers with a
  // variable tail also subtract this size from the length, which would wrap for a shorter node.
  UINT16 MinimumLength;
  NodeTextHandler Handler;
};

// Each (Type, SubType) pair has one row. The two IP rows give the short length, as their handlers
// test for the full one themselves. The end-entire node needs no row, because the walk stops
// before it.
constexpr NodeTextEntry kNodeTextTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PciText},
    {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PcCardText},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), MemoryMappedText},
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorText},
    {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), ControllerText},
    {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), BmcText},
    {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), AcpiText},
    {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH), AcpiExtendedText},
    {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), AcpiAdrText},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), AtapiText},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), ScsiText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), FibreText},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), FibreExText},
    {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), SasExText},
    {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), NvmeText},
    {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), UfsText},
    {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), SdText},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), I1394Text},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), UsbText},
    {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), UsbWwidText},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), LogicalUnitText},
    {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), UsbClassText},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), SataText},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), I2oText},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), MacText},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, IPv4_DEVICE_PATH_SHORT_LENGTH, Ipv4Text},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, IPv6_DEVICE_PATH_SHORT_LENGTH, Ipv6Text},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), InfinibandText},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), UartText},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorText},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), IscsiText},
    {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), VlanText},
    {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), UriText},
    {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), BluetoothText},
    {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), WifiText},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), HardDriveText},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), CdromText},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorText},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH, FilePathText},
    {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), MediaProtocolText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), FvFileText},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), FvText},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH), OffsetText},
    {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), RamDiskText},
    {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), BbsText},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, EndInstanceText},
};

// Never returns null: an unknown pair and a known but too short node both get the generic handler,
// so the caller can call the result at once.
NodeTextHandler HandlerFor(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  for (const NodeTextEntry &Entry : kNodeTextTable) {
    if (Entry.Type == Node->Type && Entry.SubType == Node->SubType) {
      return Length >= Entry.MinimumLength ? Entry.Handler : GenericText;
    }
  }
  return GenericText;
}

}  // namespace

CHAR16 *DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return nullptr;
  // A malformed path has no text: the walk below trusts the node lengths.
  if (!DevicePathCheck(Path, 0)) return nullptr;

  TextBuilder Builder = {};
  // The check above has shown that every node is at least a header long and that an end-entire
  // node follows, so this walk advances and ends.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    const UINTN Length = DevicePathNodeLength(Node);
    // Nodes are joined by slashes, with none at the start or next to an instance comma:
    // PciRoot(0x0)/Pci(0x1f,0x2). The length test must come first, as it guards the index Length -
    // 1.
    if (Builder.Length > 0 && !IsDevicePathEndInstance(Node) && Builder.Text[Builder.Length - 1] != u',') {
      if (!Append(&Builder, u"/")) goto Failed;
    }
    // Handlers read fields in place; the copy gives them an aligned node of its own.
    UINT8 *Copy = (UINT8 *)PoolAllocCopy(Length, Node);
    if (Copy == nullptr) goto Failed;
    // The handler is chosen from the original node, but reads only the copy.
    const BOOLEAN Ok = HandlerFor(Node, Length)(&Builder, Copy, Length);
    // Freed before the result is looked at, so that a failed handler does not leak the copy.
    PoolFree(Copy);
    if (!Ok) goto Failed;
  }

  // A path of only an end node never reaches the builder. The caller still gets a string to free,
  // one zero character, and null if even that cannot be allocated.
  if (Builder.Text == nullptr) return (CHAR16 *)PoolAllocZero(sizeof(CHAR16));
  // The builder's buffer passes to the caller, who frees it.
  return Builder.Text;

Failed:
  // A partly built text is dropped, so the caller sees either the whole path or null.
  if (Builder.Text != nullptr) PoolFree(Builder.Text);
  return nullptr;
}
