// One legacy boot option built from one BBS table entry.

#include "boot-order/legacy/legacy_options.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

// Appended after the PCI path of a USB entry (index 17-20): node and End node.
struct EFI_PACKED UsbTemplate {
  USB_DEVICE_PATH Usb;
  END_DEVICE_PATH End;
};
static_assert(sizeof(UsbTemplate) == 10);
constexpr UsbTemplate kUsbTemplate = {
    {{MESSAGING_DEVICE_PATH, MSG_USB_DP, {sizeof(USB_DEVICE_PATH), 0}}, 0xFF, 0xFF},
    {{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}}};

// Appended after the PCI path of a network entry (index 21-28): an IPv4 node with every field
// zero, and End.
struct EFI_PACKED Ipv4Template {
  IPv4_DEVICE_PATH Ipv4;
  END_DEVICE_PATH End;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
constexpr Ipv4Template kIpv4Template = {
    {{MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof(IPv4_DEVICE_PATH), 0}}, {}, {}, 0, 0, 0, 0, {}, {}},
    {{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}}};

// The BBS node for the entry with the ASCII description, followed by End.
EFI_DEVICE_PATH_PROTOCOL *NewBbsNodePath(const BBS_TABLE *Entry, const CHAR8 *Ascii, UINTN AsciiLength) {
  const UINTN NodeLength = sizeof(BBS_BBS_DEVICE_PATH) + AsciiLength + 1;
  UINT8 *Bytes = (UINT8 *)PoolAllocZero(NodeLength + END_DEVICE_PATH_LENGTH);
  if (!Bytes) return nullptr;
  BBS_BBS_DEVICE_PATH *Node = (BBS_BBS_DEVICE_PATH *)Bytes;
  Node->Header.Type = BBS_DEVICE_PATH;
  Node->Header.SubType = BBS_BBS_DP;
  SetDevicePathNodeLength(&Node->Header, NodeLength);
  WriteUnaligned16(&Node->DeviceType, Entry->DeviceType);
  WriteUnaligned16(&Node->StatusFlag, Entry->StatusFlags);
  MemCopy(Bytes + sizeof(BBS_BBS_DEVICE_PATH), Ascii, AsciiLength + 1);
  SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Bytes + NodeLength));
  return (EFI_DEVICE_PATH_PROTOCOL *)Bytes;
}

// The path of the device behind the entry (a new path), or null with *Found FALSE when the
// rule that applies finds nothing; null with *Found TRUE when memory ran out. The first rule
// that applies decides: a missing AHCI disk is not looked for as a PCI device.
EFI_DEVICE_PATH_PROTOCOL *NewDeviceTail(const BBS_TABLE *Entry, UINT16 BbsIndex, BOOLEAN *Found) {
  const EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Template = nullptr;
  if ((Entry->IBV1 & BBS_IBV1_AHCI_DISK) != 0 && BbsIndex <= BBS_INDEX_DISK_LOOKUP_LAST) {
    Device = FindAhciDiskPath(Entry->Bus, Entry->Device, Entry->Function, Entry->IBV1 & ~BBS_IBV1_AHCI_DISK,
                              Entry->IBV2);
  } else if (Entry->Class == 1 && Entry->SubClass == 8 && BbsIndex <= BBS_INDEX_DISK_LOOKUP_LAST) {
    Device = FindNvmeNamespacePath(Entry->Bus, Entry->Device, Entry->Function, Entry->IBV2);
  } else {
    Device = FindPciDevicePath(Entry->Bus, Entry->Device, Entry->Function);
    if (BbsIndex >= BBS_INDEX_USB_NODE_FIRST && BbsIndex <= BBS_INDEX_USB_NODE_LAST) {
      Template = (const EFI_DEVICE_PATH_PROTOCOL *)&kUsbTemplate;
    } else if (BbsIndex >= BBS_INDEX_IPV4_NODE_FIRST && BbsIndex <= BBS_INDEX_IPV4_NODE_LAST &&
               Entry->DeviceType == BBS_EMBED_NETWORK) {
      Template = (const EFI_DEVICE_PATH_PROTOCOL *)&kIpv4Template;
    }
  }
  *Found = Device ? TRUE : FALSE;
  if (!Device) return nullptr;
  return Template ? DevicePathJoin(Device, Template) : DevicePathCopy(Device);
}

}  // namespace

EFI_STATUS BuildLegacyBootOption(LoadOptionRecord *Record, const BBS_TABLE *Entry, UINT16 BbsIndex) {
  if (!Record || !Entry) return EFI_INVALID_PARAMETER;

  CHAR16 Description[BBS_DESCRIPTION_BUFFER_SIZE / sizeof(CHAR16)];
  Description[0] = 0;
  DescribeBbsEntry(Entry, sizeof Description, Description);
  // The low byte of each character; the description holds at most 60 of them.
  CHAR8 Ascii[BBS_STRING_BYTES + 1];
  UINTN AsciiLength = 0;
  for (; AsciiLength < BBS_STRING_BYTES && Description[AsciiLength] != 0; ++AsciiLength)
    Ascii[AsciiLength] = (CHAR8)(Description[AsciiLength] & 0xFF);
  Ascii[AsciiLength] = 0;

  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> BbsPath(NewBbsNodePath(Entry, Ascii, AsciiLength));
  if (!BbsPath) return EFI_OUT_OF_RESOURCES;

  BOOLEAN Found = FALSE;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Tail(NewDeviceTail(Entry, BbsIndex, &Found));
  if (!Found) return EFI_INVALID_PARAMETER;
  if (!Tail) return EFI_OUT_OF_RESOURCES;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(DevicePathJoin(BbsPath.Get(), Tail.Get()));
  if (!FilePath) return EFI_OUT_OF_RESOURCES;

  const UINT8 IndexBytes[2] = {(UINT8)(BbsIndex & 0xFF), (UINT8)(BbsIndex >> 8)};
  OptionTrailer Trailer;
  Trailer.DeviceFlags = (Entry->DeviceType == BBS_CDROM ? DEVICE_CLASS_REMOVABLE : DEVICE_CLASS_FIXED)
                        << DEVICE_FLAG_CLASS_SHIFT;
  Trailer.Signature = LOAD_OPTION_SIGNATURE;
  // Built aside, so that a failed copy leaves the caller's record as it was.
  LoadOptionRecord Built;
  const EFI_STATUS Status = FillLoadOption(&Built, LOAD_OPTION_NO_NUMBER, LOAD_OPTION_KIND_BOOT, LOAD_OPTION_ACTIVE,
                                           Description, FilePath.Get(), IndexBytes, sizeof IndexBytes, &Trailer);
  if (EFI_ERROR(Status)) return Status;
  *Record = Built;
  return EFI_SUCCESS;
}
