// Device path protocol: the node header and the node types that the drivers read or build.
// Every node is a packed byte layout; multi-byte fields are little-endian and may lie at any
// address, so code that walks a path reads lengths through the support library's unaligned reads.
#pragma once

#include "platform/uefi_types.h"

// Every node starts with this header; Length counts the header and is little-endian
// and unaligned in memory, so read it through the support library's unaligned reads.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes instead of a UINT16 keep the header's alignment at 1, so a pointer to it may address
  // any byte. The low byte comes first: a 42-byte node stores 0x2A, 0x00. A walker steps by this
  // value, so anything below 4 would not carry it past the header.
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid =
    EFI_GUID_INIT(0x09576E91, 0x6D3F, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
EFI_BIND_PROTOCOL_GUID(EFI_DEVICE_PATH_PROTOCOL, gEfiDevicePathProtocolGuid);

// Node types.
#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

// A subtype has meaning only together with its type: 0x01 is a PCI node under type 0x01 but an
// ATAPI node under type 0x03. Code must therefore test Type before it reads SubType.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
// Closes one instance of a multi-instance path, and another instance follows. A loop that looks
// for the end of the whole path must go on past this node and stop only at 0xFF.
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
// An end node is a bare header, so the end of a whole path is the four bytes 7F FF 04 00.
#define END_DEVICE_PATH_LENGTH 4

// ---- Hardware (type 0x01) ----
#define HW_PCI_DP 0x01
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP 0x06

// Function comes before Device, the reverse of the usual notation: device 0x1F, function 2 is
// stored as 02 1F after the header. The node holds no bus number; the bus follows from the nodes
// before it.
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} EFI_PACKED;
static_assert(sizeof(PCI_DEVICE_PATH) == 6);
static_assert(offsetof(PCI_DEVICE_PATH, Function) == 4);

// The odd size of 5 bytes means that a node after this one can start at an odd address, whatever
// the alignment of its own fields.
struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
} EFI_PACKED;
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
} EFI_PACKED;
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);

// Hardware, messaging and media vendor nodes share this layout; vendor data follows.
struct VENDOR_DEVICE_PATH {
  // The fixed part is 20 bytes, so the vendor data has Length - 20 bytes: a node of Length 36
  // carries 16. Guid says how to read them.
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
} EFI_PACKED;
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} EFI_PACKED;
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  // At offset 5 a UINT64 would be misaligned even in an aligned node; the byte array makes that
  // visible to every reader.
  UINT8 BaseAddress[8];  // 64-bit, unaligned
} EFI_PACKED;
static_assert(sizeof(BMC_DEVICE_PATH) == 13);
static_assert(offsetof(BMC_DEVICE_PATH, BaseAddress) == 5);

// ---- ACPI (type 0x02) ----
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP 0x03
#define ACPI_NVDIMM_DP 0x04

// A compressed EISA identifier: vendor letters in the low 16 bits, product number above.
#define PNP_EISA_ID_CONST 0x41D0u
// The cast before the shift keeps the arithmetic unsigned; a product number from 0x8000 up would
// otherwise shift into the sign bit of an int. EISA_PNP_ID(0x0A03), the PCI root bridge, gives
// 0x0A0341D0.
#define EISA_PNP_ID(Number) ((UINT32)(((UINT32)(Number) << 16) | PNP_EISA_ID_CONST))

// UID tells apart devices that share a HID, such as two root bridges, so a comparison needs both
// fields.
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} EFI_PACKED;
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

// Followed by three zero-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  // An empty string still takes its NUL, so a complete node has at least 16 + 3 = 19 bytes. A
  // search for the NULs must stay within Length.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
} EFI_PACKED;
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);

// Further 32-bit _ADR values may follow.
struct ACPI_ADR_DEVICE_PATH {
  // The number of _ADR values is (Length - 4) / 4: Length 8 holds just ADR, Length 16 holds three.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
} EFI_PACKED;
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

// ---- Messaging (type 0x03) ----
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_FIBRECHANNEL_DP 0x03
#define MSG_1394_DP 0x04
#define MSG_USB_DP 0x05
#define MSG_I2O_DP 0x06
#define MSG_INFINIBAND_DP 0x09
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_UART_DP 0x0E
#define MSG_USB_CLASS_DP 0x0F
#define MSG_USB_WWID_DP 0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP 0x12
#define MSG_ISCSI_DP 0x13
#define MSG_VLAN_DP 0x14
#define MSG_FIBRECHANNELEX_DP 0x15
#define MSG_SASEX_DP 0x16
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MSG_UFS_DP 0x19
#define MSG_SD_DP 0x1A
#define MSG_BLUETOOTH_DP 0x1B
#define MSG_WIFI_DP 0x1C
#define MSG_EMMC_DP 0x1D
#define MSG_BLUETOOTH_LE_DP 0x1E
#define MSG_DNS_DP 0x1F
#define MSG_NVDIMM_NAMESPACE_DP 0x20

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;  // 1 = secondary
  UINT8 SlaveMaster;       // 1 = slave
  UINT16 Lun;
} EFI_PACKED;
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
} EFI_PACKED;
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

// Reserved brings WWN to offset 8 and Lun to 16; it counts towards the 24 bytes and cannot be
// dropped.
struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
} EFI_PACKED;
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
} EFI_PACKED;
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
} EFI_PACKED;
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
} EFI_PACKED;
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
} EFI_PACKED;
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The field has a fixed 32 bytes whatever the address size; an Ethernet address fills only the
  // first 6.
  UINT8 MacAddress[32];
  UINT8 IfType;
} EFI_PACKED;
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[4];
  UINT8 RemoteIpAddress[4];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  BOOLEAN StaticIpAddress;
  // This field and the mask exist only if Length reaches 27. In a 19-byte node the same offsets
  // already belong to the next node, so check Length before reading them.
  UINT8 GatewayIpAddress[4];
  UINT8 SubnetMask[4];
} EFI_PACKED;
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
// Nodes written to older revisions of the standard end before the gateway.
#define IPv4_DEVICE_PATH_SHORT_LENGTH 19
// The short length is the offset of the first field left out: 4 + 4 + 4 + 2 + 2 + 2 + 1 = 19. The
// assertion fails if a field before the gateway changes size.
static_assert(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == IPv4_DEVICE_PATH_SHORT_LENGTH);

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 LocalIpAddress[16];
  UINT8 RemoteIpAddress[16];
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;  // 0 static, 1 stateless auto-configuration, 2 stateful
  // From here on the fields need a Length of 60; the short form stops at 43, which is 4 + 16 + 16
  // + 6 + 1.
  UINT8 PrefixLength;
  UINT8 GatewayIpAddress[16];
} EFI_PACKED;
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
// Nodes written to older revisions of the standard end after the origin byte.
#define IPv6_DEVICE_PATH_SHORT_LENGTH 43
static_assert(offsetof(IPv6_DEVICE_PATH, PrefixLength) == IPv6_DEVICE_PATH_SHORT_LENGTH);

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
} EFI_PACKED;
static_assert(sizeof(UART_DEVICE_PATH) == 19);

struct USB_CLASS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
} EFI_PACKED;
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

// Followed by the serial number, UCS-2, not necessarily terminated.
struct USB_WWID_DEVICE_PATH {
  // The text has (Length - 10) / 2 characters, so Length 30 means 10. Take the end from Length,
  // since a search for a NUL could run into the next node.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
} EFI_PACKED;
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
} EFI_PACKED;
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  // Zero is a real multiplier port number, so it cannot stand for a direct connection.
  UINT16 PortMultiplierPortNumber;  // 0xFFFF: device attached directly
  UINT16 Lun;
} EFI_PACKED;
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

// Followed by the ASCII target name.
struct ISCSI_DEVICE_PATH {
  // The name starts at offset 18 and has Length - 18 bytes: 32 for a node of Length 50.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT64 Lun;
  UINT16 TargetPortalGroupTag;
} EFI_PACKED;
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
} EFI_PACKED;
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

// Same size and offsets as FIBRECHANNEL_DEVICE_PATH, but WWN and Lun are byte arrays, to be taken
// in stored order and not as little-endian integers.
struct FIBRECHANNELEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
} EFI_PACKED;
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);

struct SASEX_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
} EFI_PACKED;
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT8 NamespaceUuid[8];  // IEEE EUI-64
} EFI_PACKED;
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

// Followed by the URI bytes, not terminated.
struct URI_DEVICE_PATH {
  // The URI has Length - 4 bytes, and Length 4 means an empty one. A copy used as a C string needs
  // one more byte for the NUL.
  EFI_DEVICE_PATH_PROTOCOL Header;
} EFI_PACKED;
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;
  UINT8 Lun;
} EFI_PACKED;
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} EFI_PACKED;
static_assert(sizeof(SD_DEVICE_PATH) == 5);

// The layout equals SD_DEVICE_PATH; only the subtype, 0x1D against 0x1A, tells the two apart.
struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
} EFI_PACKED;
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 BD_ADDR[6];
} EFI_PACKED;
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A name of 32 bytes leaves no room for a NUL, so a terminated copy needs 33 bytes.
  UINT8 SSId[32];  // not necessarily terminated
} EFI_PACKED;
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);

// ---- Media (type 0x04) ----
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define MEDIA_RAM_DISK_DP 0x09

#define MBR_TYPE_PCAT 0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE 0x00
// These values belong in SignatureType, the ones named MBR_TYPE_ in MBRType. Both sets use 1 for
// MBR and 2 for GPT, but they fill separate bytes, at offsets 41 and 40.
#define SIGNATURE_TYPE_MBR 0x01
#define SIGNATURE_TYPE_GUID 0x02

struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  // Start and size count logical blocks, not bytes: with 512-byte blocks a start of 0x800 lies 1
  // MiB into the disk.
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];  // MBR: the 32-bit disk signature in the first 4 bytes; GPT: the partition GUID
  UINT8 MBRType;
  // Decides how much of Signature counts: 4 bytes for an MBR signature, all 16 for a GUID, none
  // for NO_DISK_SIGNATURE.
  UINT8 SignatureType;
} EFI_PACKED;
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40);

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
} EFI_PACKED;
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);

// Followed by the zero-terminated UCS-2 path name.
struct FILEPATH_DEVICE_PATH {
  // The name takes Length - 4 bytes, its NUL included. \EFI\OS\LOADER.EFI has 18 characters, so
  // the node's Length is 4 + 19 * 2 = 42.
  EFI_DEVICE_PATH_PROTOCOL Header;
} EFI_PACKED;
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);
#define SIZE_OF_FILEPATH_DEVICE_PATH 4

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
} EFI_PACKED;
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

// Names a file inside a firmware volume; the volume itself comes from the MEDIA_FW_VOL_DEVICE_PATH
// node before it, which has the same layout under subtype 0x07.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
} EFI_PACKED;
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
} EFI_PACKED;
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
} EFI_PACKED;
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Widen the high half before shifting it: {0x80000000, 0x1} is 0x180000000. Halves of 32 bits do
  // not make the field aligned, as the node may start at any byte.
  UINT32 StartingAddr[2];  // low half first
  UINT32 EndingAddr[2];
  // Compare with the four RAM disk GUIDs below to tell a disk from a CD, volatile or persistent.
  EFI_GUID TypeGuid;
  UINT16 Instance;
} EFI_PACKED;
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20);

// RAM disk types.
inline constexpr EFI_GUID gEfiVirtualDiskGuid =
    EFI_GUID_INIT(0x77AB535A, 0x45FC, 0x624B, 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E);
inline constexpr EFI_GUID gEfiVirtualCdGuid =
    EFI_GUID_INIT(0x3D5ABD30, 0x4175, 0x87CE, 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB);
// The persistent kinds have GUIDs of their own, so a test for any virtual disk must accept this
// one as well as gEfiVirtualDiskGuid.
inline constexpr EFI_GUID gEfiPersistentVirtualDiskGuid =
    EFI_GUID_INIT(0x5CEA02C9, 0x4D07, 0x69D3, 0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9);
inline constexpr EFI_GUID gEfiPersistentVirtualCdGuid =
    EFI_GUID_INIT(0x08018188, 0x42CD, 0xBB48, 0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D);

// ---- BIOS boot specification (type 0x05) ----
#define BBS_BBS_DP 0x01

// Followed by the zero-terminated ASCII description.
struct BBS_BBS_DEVICE_PATH {
  // The description starts at offset 8 with one byte per character, unlike the UCS-2 text of a
  // file path node: "HDD" and its NUL make Length 12.
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
} EFI_PACKED;
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);

// ---- End (type 0x7F) ----
struct END_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
} EFI_PACKED;
static_assert(sizeof(END_DEVICE_PATH) == END_DEVICE_PATH_LENGTH);
