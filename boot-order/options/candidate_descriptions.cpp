// Descriptions of boot candidates, from what the device itself tells: USB strings, ATA or
// SCSI identification, the NVMe controller name, a published description, or a generic name
// chosen by the device path.
#include "boot-order/options/candidates.h"

#include "boot-order/options/device_path_match.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/usb_io.h"
#include "support/device_path.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/strings.h"

namespace {

using Node = EFI_DEVICE_PATH_PROTOCOL;

// A terminated copy, also of a text that runs to the longest string allowed.
CHAR16 *CopyOf(const CHAR16 *Text) {
  const UINTN Length = StrLength(Text);
  CHAR16 *Copy = (CHAR16 *)PoolAlloc((Length + 1) * sizeof(CHAR16));
  if (Copy == nullptr) return nullptr;
  MemCopy(Copy, Text, Length * sizeof(CHAR16));
  Copy[Length] = 0;
  return Copy;
}

// ---- USB ----

struct UsbString {
  CHAR16 *Text;  // as the USB driver returned it (the caller frees it), or null
  UINTN Length;  // within USB_STRING_MAX_CHARACTERS
};

// The string descriptor Index in US English; its status, and an empty string when it cannot
// be read. Index 0 names no string (it addresses the device's language table): EFI_NOT_FOUND.
EFI_STATUS ReadUsbString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index, UsbString *String) {
  String->Text = nullptr;
  String->Length = 0;
  if (Index == 0) return EFI_NOT_FOUND;
  CHAR16 *Text = nullptr;
  // A string the driver had no memory for is not a missing one (see DescribeCandidate).
  const EFI_STATUS Status = PoolNoteFailure(UsbIo->UsbGetStringDescriptor(UsbIo, USB_LANGUAGE_ID_EN_US, Index, &Text));
  if (EFI_ERROR(Status)) return Status;
  String->Text = Text;
  if (Text != nullptr) String->Length = StrBoundedLength(Text, USB_STRING_MAX_CHARACTERS);
  return Status;
}

// The parts joined by single spaces and squeezed, in a new string; null when all are empty or
// memory is short.
CHAR16 *JoinUsbStrings(const UsbString *Parts, UINTN Count) {
  UINTN Characters = 0;
  for (UINTN Index = 0; Index < Count; ++Index) Characters += Parts[Index].Length;
  if (Characters == 0) return nullptr;
  // The parts, a space between each two and the NUL.
  CHAR16 *Text = (CHAR16 *)PoolAllocZero((Characters + Count) * sizeof(CHAR16));
  if (Text == nullptr) return nullptr;
  UINTN At = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Index != 0) Text[At++] = u' ';
    MemCopy(Text + At, Parts[Index].Text, Parts[Index].Length * sizeof(CHAR16));
    At += Parts[Index].Length;
  }
  SqueezeSpaces(Text);
  return Text;
}

// ---- disk information ----

// The ATA model number: identify words 27-46, the two bytes of each word swapped.
#define ATA_MODEL_OFFSET 54
#define ATA_MODEL_CHARACTERS 40
#define ATA_IDENTIFY_BYTES 512
// SCSI inquiry: vendor identification at 8 (8 bytes), product identification at 16 (16 bytes).
#define SCSI_INQUIRY_BYTES 96
#define SCSI_VENDOR_OFFSET 8
#define SCSI_VENDOR_CHARACTERS 8
#define SCSI_PRODUCT_OFFSET 16
#define SCSI_PRODUCT_CHARACTERS 16
#define SCSI_TEXT_CHARACTERS 26

CHAR16 *AtaModel(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  UINT8 Identify[ATA_IDENTIFY_BYTES];
  MemZero(Identify, sizeof Identify);
  UINT32 Size = sizeof Identify;
  if (EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size))) return nullptr;
  const UINTN Returned = Size < sizeof Identify ? Size : sizeof Identify;
  CHAR16 *Text = (CHAR16 *)PoolAllocZero((ATA_MODEL_CHARACTERS + 1) * sizeof(CHAR16));
  if (Text == nullptr) return nullptr;
  for (UINTN Index = 0; Index < ATA_MODEL_CHARACTERS; ++Index) {
    const UINTN Byte = ATA_MODEL_OFFSET + (Index ^ 1);
    Text[Index] = Byte < Returned ? Identify[Byte] : 0;
  }
  SqueezeSpaces(Text);
  return Text;
}

// Up to Count bytes of the inquiry data from Offset, one character each, stopping at a NUL or
// at the end of what the device returned.
void PutInquiryText(CHAR16 *Destination, const UINT8 *Inquiry, UINTN Returned, UINTN Offset, UINTN Count) {
  for (UINTN Index = 0; Index < Count && Offset + Index < Returned && Inquiry[Offset + Index] != 0; ++Index) {
    Destination[Index] = Inquiry[Offset + Index];
  }
}

CHAR16 *ScsiIdentification(EFI_DISK_INFO_PROTOCOL *DiskInfo) {
  UINT8 Inquiry[SCSI_INQUIRY_BYTES];
  MemZero(Inquiry, sizeof Inquiry);
  UINT32 Size = sizeof Inquiry;
  if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) return nullptr;
  const UINTN Returned = Size < sizeof Inquiry ? Size : sizeof Inquiry;
  CHAR16 *Text = (CHAR16 *)PoolAllocZero(SCSI_TEXT_CHARACTERS * sizeof(CHAR16));
  if (Text == nullptr) return nullptr;
  // A vendor identification shorter than its field ends the text before the space.
  PutInquiryText(Text, Inquiry, Returned, SCSI_VENDOR_OFFSET, SCSI_VENDOR_CHARACTERS);
  Text[SCSI_VENDOR_CHARACTERS] = u' ';
  PutInquiryText(Text + SCSI_VENDOR_CHARACTERS + 1, Inquiry, Returned, SCSI_PRODUCT_OFFSET, SCSI_PRODUCT_CHARACTERS);
  SqueezeSpaces(Text);
  return Text;
}

// ---- NVMe ----

#define NVME_FIRST_PART_CHARACTERS 40
#define NVME_SECOND_PART_CHARACTERS 20

// ---- the generic name ----

#define ACPI_FLOPPY_PRODUCT 0x0604

// The node is the last of its instance but for Device Logical Unit nodes.
BOOLEAN IsLastMessagingNode(const Node *Current) {
  const Node *Next = NextDevicePathNode(Current);
  while (Next->Type == MESSAGING_DEVICE_PATH && Next->SubType == MSG_DEVICE_LOGICAL_UNIT_DP &&
         DevicePathNodeLength(Next) >= sizeof(Node)) {
    Next = NextDevicePathNode(Next);
  }
  return IsDevicePathEndType(Next);
}

const CHAR16 *DiskName(EFI_HANDLE Handle, const CHAR16 *Removable, const CHAR16 *Fixed) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
  // Without block I/O there is nothing to tell a disk from an optical drive.
  if (BlockIo == nullptr || BlockIo->Media == nullptr) return u"Misc Device";
  return BlockIo->Media->RemovableMedia ? Removable : Fixed;
}

// The name for the last messaging node of the path, or null to go on with the next node.
const CHAR16 *MessagingName(EFI_HANDLE Handle, const Node *Path, const Node *Current) {
  switch (Current->SubType) {
    case MSG_ATAPI_DP:
    case MSG_SATA_DP:
      return DiskName(Handle, u"DVD/CDROM", u"Hard Drive");
    case MSG_SCSI_DP:
      return u"SCSI Device";
    case MSG_USB_DP:
      return u"USB Device";
    case MSG_MAC_ADDR_DP:
    case MSG_VLAN_DP:
    case MSG_NVME_NAMESPACE_DP:
      return u"Misc Device";
    case MSG_IPv4_DP:
      return HasWifiNode(Path) ? u"Wi-Fi IPV4 Network" : u"IPV4 Network";
    case MSG_IPv6_DP:
      return HasWifiNode(Path) ? u"Wi-Fi IPV6 Network" : u"IPV6 Network";
    case MSG_URI_DP:
      return u"Http";
    default:
      return nullptr;
  }
}

const CHAR16 *GenericName(EFI_HANDLE Handle) {
  const Node *Path = DevicePathOfHandle(Handle);
  if (Path == nullptr) return u"Misc Device";
  for (const Node *Current = Path; !IsDevicePathEndType(Current); Current = NextDevicePathNode(Current)) {
    if (DevicePathNodeLength(Current) < sizeof(Node)) break;
    if (Current->Type == HARDWARE_DEVICE_PATH && Current->SubType == HW_CONTROLLER_DP) {
      return DiskName(Handle, u"Removable Disk", u"Hard Drive");
    }
    if (Current->Type == ACPI_DEVICE_PATH && DevicePathNodeLength(Current) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (ReadUnaligned32(&((const ACPI_HID_DEVICE_PATH *)Current)->HID) >> 16) == ACPI_FLOPPY_PRODUCT) {
      return u"Floppy";
    }
    if (Current->Type == MESSAGING_DEVICE_PATH && IsLastMessagingNode(Current)) {
      const CHAR16 *Name = MessagingName(Handle, Path, Current);
      if (Name != nullptr) return Name;
    }
  }
  return u"Misc Device";
}

}  // namespace

CHAR16 *UsbDescription(EFI_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePathOfHandle(Handle);
  if (Remaining == nullptr) return nullptr;
  EFI_HANDLE UsbHandle = nullptr;
  EFI_USB_IO_PROTOCOL *UsbIo = LocateDevicePath<EFI_USB_IO_PROTOCOL>(Remaining, &Remaining, &UsbHandle);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (UsbIo == nullptr || EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) return nullptr;

  // A string that cannot be read counts as empty.
  UsbString Parts[3];
  (void)ReadUsbString(UsbIo, Device.StrManufacturer, &Parts[0]);
  (void)ReadUsbString(UsbIo, Device.StrProduct, &Parts[1]);
  (void)ReadUsbString(UsbIo, Device.StrSerialNumber, &Parts[2]);
  CHAR16 *Text = JoinUsbStrings(Parts, 3);
  for (const UsbString &Part : Parts) PoolFree(Part.Text);
  return Text;
}

CHAR16 *DiskInfoDescription(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = HandleProtocol<EFI_DISK_INFO_PROTOCOL>(Handle);
  if (DiskInfo == nullptr) return nullptr;
  if (GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid) ||
      GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid)) {
    return AtaModel(DiskInfo);
  }
  if (GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) return ScsiIdentification(DiskInfo);
  return nullptr;
}

CHAR16 *NvmeDescription(EFI_HANDLE Handle) {
  const CHAR16 *Name = NvmeControllerName(Handle);
  if (Name == nullptr) return nullptr;
  const UINTN Length = StrBoundedLength(Name, CONTROLLER_NAME_MAX_CHARACTERS);
  UINTN Dash = 0;
  while (Dash < Length && Name[Dash] != u'-') ++Dash;
  if (Dash == Length) return nullptr;

  CHAR16 First[NVME_FIRST_PART_CHARACTERS];
  CHAR16 Second[NVME_SECOND_PART_CHARACTERS];
  MemZero(First, sizeof First);
  MemZero(Second, sizeof Second);
  const UINTN AfterDash = Length - Dash - 1;
  MemCopy(First, Name + Dash + 1,
          (AfterDash < NVME_FIRST_PART_CHARACTERS - 1 ? AfterDash : NVME_FIRST_PART_CHARACTERS - 1) * sizeof(CHAR16));
  MemCopy(Second, Name,
          (Length < NVME_SECOND_PART_CHARACTERS - 1 ? Length : NVME_SECOND_PART_CHARACTERS - 1) * sizeof(CHAR16));
  TrimTrailingSpaces(First, NVME_FIRST_PART_CHARACTERS);
  TrimTrailingSpaces(Second, NVME_SECOND_PART_CHARACTERS);

  const UINTN Size = StrSize(First) + StrSize(u"-") + StrSize(Second);
  CHAR16 *Text = (CHAR16 *)PoolAlloc(Size);
  if (Text != nullptr) FormatUcs2(Text, Size, u"%s%s%s", First, u"-", Second);
  return Text;
}

CHAR16 *PublishedDescription(EFI_HANDLE Handle) {
  const DeviceDescriptionProtocol *Text = HandleProtocol<DeviceDescriptionProtocol>(Handle);
  return Text != nullptr ? CopyOf(reinterpret_cast<const CHAR16 *>(Text)) : nullptr;
}

CHAR16 *GenericDescription(EFI_HANDLE Handle) { return CopyOf(GenericName(Handle)); }

constinit const DescriptionGetter DescriptionGetters[DESCRIPTION_GETTER_COUNT] = {
    UsbDescription, DiskInfoDescription, NvmeDescription, PublishedDescription, GenericDescription,
};

CHAR16 *DescribeCandidate(EFI_HANDLE Handle) {
  // Memory that ran out on the way gives null: a getter may then have answered with less than
  // the device tells (a USB description without its maker), or the next one with another name,
  // and the option would not match.
  const UINTN Failures = PoolFailureCount();
  for (DescriptionGetter Getter : DescriptionGetters) {
    CHAR16 *Text = Getter(Handle);
    if (PoolFailureCount() != Failures) {
      PoolFree(Text);
      return nullptr;
    }
    if (Text != nullptr && Text[0] != 0) return Text;
    PoolFree(Text);
  }
  return nullptr;
}
