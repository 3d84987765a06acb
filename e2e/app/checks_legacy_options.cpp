// The boot-order driver's legacy boot option builder inside real firmware. OVMF has no
// compatibility support module, so the application installs its own legacy BIOS protocol
// whose BBS table points at QEMU's devices by the PCI locations the firmware gave them, with
// the real-mode strings in memory below 1 MiB, and builds the options the way the driver does:
// the table read through GetBbsInfo, one option per entry.
#include "boot-order/legacy/legacy_options.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "e2e/app/e2e.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/legacy_bios.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/simple_network.h"
#include "platform/protocols/usb_io.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

constexpr const CHAR8 *kMaker = "E2E Maker";
constexpr const CHAR8 *kDiskString = "E2E-AHCI-DISK";  // the model e2e/run.sh gives the disk
constexpr const CHAR8 *kNicString = "E2E Boot Agent";

// Table places: the AHCI disk in the disk range, the USB controller in the USB node range, the
// NIC in the IPv4 range, and a port with no disk.
constexpr UINT16 kDiskIndex = 0;
constexpr UINT16 kMissingDiskIndex = 3;
constexpr UINT16 kUsbIndex = BBS_INDEX_USB_NODE_FIRST;
constexpr UINT16 kNicIndex = BBS_INDEX_IPV4_NODE_FIRST;
constexpr UINT16 kTableEntries = kNicIndex + 1;

struct PciPlace {
  UINTN Bus, Device, Function;
};

// The first handle with the protocol (and, for disk information, the AHCI interface and a SATA
// node in its path), its path and the PCI device above it.
struct FoundDevice {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *PciPath = nullptr;
  PciPlace Place = {};
};

BOOLEAN PciDeviceAbove(E2eContext &C, const EFI_DEVICE_PATH_PROTOCOL *Path, FoundDevice &Found) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  EFI_HANDLE PciHandle = nullptr;
  if (EFI_ERROR(C.BootServices->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &PciHandle))) return FALSE;
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(PciHandle, &gEfiPciIoProtocolGuid, &Interface))) return FALSE;
  EFI_PCI_IO_PROTOCOL *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
  UINTN Segment = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Found.Place.Bus, &Found.Place.Device, &Found.Place.Function)))
    return FALSE;
  Found.PciPath = DevicePathOfHandle(PciHandle);
  return Found.PciPath != nullptr;
}

BOOLEAN FindDevice(E2eContext &C, const EFI_GUID &Protocol, BOOLEAN AhciDisk, FoundDevice &Found) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) return FALSE;
  BOOLEAN Result = FALSE;
  for (UINTN Index = 0; Index < Count && !Result; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    if (!Path) continue;
    if (AhciDisk) {
      void *Interface = nullptr;
      if (EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiDiskInfoProtocolGuid, &Interface))) continue;
      const EFI_DISK_INFO_PROTOCOL *DiskInfo = static_cast<const EFI_DISK_INFO_PROTOCOL *>(Interface);
      const EFI_DEVICE_PATH_PROTOCOL *Sata = nullptr;
      if (!GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid) || !FindSataNode(Path, &Sata)) continue;
    }
    Found.Handle = Handles[Index];
    Found.Path = Path;
    Result = PciDeviceAbove(C, Path, Found);
  }
  C.BootServices->FreePool(Handles);
  return Result;
}

// The legacy BIOS the application plays: GetBbsInfo hands out the table, nothing else works.
struct E2eLegacyBios {
  EFI_LEGACY_BIOS_PROTOCOL Protocol;
  BBS_TABLE Table[kTableEntries];
  UINTN GetBbsInfoCalls;
};
E2eLegacyBios gLegacyBios;

EFI_STATUS EFIAPI E2eGetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  if (This != &gLegacyBios.Protocol || !HddCount || !HddInfo || !BbsCount || !BbsTable) return EFI_INVALID_PARAMETER;
  ++gLegacyBios.GetBbsInfoCalls;
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = kTableEntries;
  *BbsTable = gLegacyBios.Table;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI E2eCheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, void **, UINTN *, UINTN *) {
  return EFI_UNSUPPORTED;
}

// A string at Address below 1 MiB, and its real-mode address in the entry.
void PutString(EFI_PHYSICAL_ADDRESS Address, const CHAR8 *Text, UINT16 *Segment, UINT16 *Offset) {
  const UINTN Length = AsciiStrLength(Text);
  MemCopy(reinterpret_cast<void *>(static_cast<UINTN>(Address)), Text, Length + 1);
  *Segment = static_cast<UINT16>(Address >> 4);
  *Offset = static_cast<UINT16>(Address & 0xF);
}

BBS_TABLE Entry(UINT16 DeviceType, const PciPlace &Place) {
  BBS_TABLE E;
  MemZero(&E, sizeof E);
  E.BootPriority = BBS_UNPRIORITIZED_ENTRY;
  E.Bus = static_cast<UINT32>(Place.Bus);
  E.Device = static_cast<UINT32>(Place.Device);
  E.Function = static_cast<UINT32>(Place.Function);
  E.DeviceType = DeviceType;
  E.StatusFlags = BBS_STATUS_ENABLED;
  return E;
}

struct Owned {
  LoadOptionRecord R = {};
  ~Owned() { FreeLoadOption(&R); }
};

// The option's path is the BBS node (type, status and the description in ASCII) followed by
// Tail's nodes and, when given, one more node.
BOOLEAN PathIs(E2eContext &C, const LoadOptionRecord &Option, const BBS_TABLE &E, const CHAR8 *Ascii,
               const EFI_DEVICE_PATH_PROTOCOL *Tail, UINT8 LastType, UINT8 LastSubType, UINTN LastLength) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Option.FilePathList);
  const UINTN Total = DevicePathBytes(Option.FilePathList);
  const UINTN AsciiBytes = AsciiStrLength(Ascii) + 1;
  const UINTN NodeLength = sizeof(BBS_BBS_DEVICE_PATH) + AsciiBytes;
  const UINTN TailBytes = DevicePathBytes(Tail) - END_DEVICE_PATH_LENGTH;
  if (!E2eExpectEq(C, Total, NodeLength + TailBytes + LastLength + END_DEVICE_PATH_LENGTH, "path bytes",
                   "BBS node + device path + node + End"))
    return FALSE;
  const BBS_BBS_DEVICE_PATH *Node = reinterpret_cast<const BBS_BBS_DEVICE_PATH *>(Bytes);
  if (!E2eExpectTrue(C, Node->Header.Type == BBS_DEVICE_PATH && Node->Header.SubType == BBS_BBS_DP,
                     "the path starts with a BBS node") ||
      !E2eExpectEq(C, DevicePathNodeLength(&Node->Header), NodeLength, "BBS node length", "8 + description") ||
      !E2eExpectEq(C, ReadUnaligned16(&Node->DeviceType), E.DeviceType, "BBS node DeviceType", "entry's") ||
      !E2eExpectEq(C, ReadUnaligned16(&Node->StatusFlag), E.StatusFlags, "BBS node StatusFlag", "entry's") ||
      !E2eExpectTrue(C, MemCompare(Bytes + sizeof(BBS_BBS_DEVICE_PATH), Ascii, AsciiBytes) == 0,
                     "the BBS node holds the description") ||
      !E2eExpectTrue(C, MemCompare(Bytes + NodeLength, Tail, TailBytes) == 0,
                     "the device's real path follows the BBS node"))
    return FALSE;
  if (LastLength == 0) return TRUE;
  const EFI_DEVICE_PATH_PROTOCOL *Last = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + NodeLength + TailBytes);
  return E2eExpectTrue(C, Last->Type == LastType && Last->SubType == LastSubType &&
                              DevicePathNodeLength(Last) == LastLength,
                       "the entry's range adds its node after the PCI path");
}

BOOLEAN DescriptionIs(E2eContext &C, const LoadOptionRecord &Option, const CHAR8 *Ascii) {
  const UINTN Length = AsciiStrLength(Ascii);
  BOOLEAN Same = Option.Description != nullptr && StrLength(Option.Description) == Length;
  for (UINTN Index = 0; Same && Index < Length; ++Index) Same = Option.Description[Index] == (CHAR16)(UINT8)Ascii[Index];
  if (!Same) {
    E2eFail(C, "description: expected ");
    E2eReasonAscii(C, Ascii);
    E2eReason(C, u", got ");
    E2eReason(C, Option.Description ? Option.Description : u"(none)");
  }
  return Same;
}

BOOLEAN RecordIs(E2eContext &C, const LoadOptionRecord &Option, UINT16 Index, UINT32 DeviceClass) {
  return E2eExpectEq(C, Option.Number, LOAD_OPTION_NO_NUMBER, "Number", "none") &&
         E2eExpectEq(C, Option.Attributes, LOAD_OPTION_ACTIVE, "Attributes", "active") &&
         E2eExpectEq(C, Option.OptionalDataSize, 2, "OptionalDataSize", "2") &&
         E2eExpectEq(C, ReadUnaligned16(Option.OptionalData), Index, "optional data", "BBS index") &&
         E2eExpectEq(C, Option.DeviceFlags, DeviceClass << DEVICE_FLAG_CLASS_SHIFT, "DeviceFlags", "class");
}

void PrintOption(const CHAR8 *What, const LoadOptionRecord &Option) {
  E2ePrint(u"legacy-options: ");
  E2ePrintAscii(What);
  E2ePrint(u" \"");
  E2ePrint(Option.Description ? Option.Description : u"");
  E2ePrint(u"\" ");
  CHAR16 *Text = DevicePathText(Option.FilePathList);
  E2ePrint(Text ? Text : u"(no text)");
  PoolFree(Text);
  E2ePrint(u"\r\n");
}

}  // namespace

void CheckLegacyOptionsOnFirmwareDevices(E2eContext &C) {
  FoundDevice Disk, Usb, Nic;
  E2E_ASSERT_TRUE(C, FindDevice(C, gEfiDiskInfoProtocolGuid, TRUE, Disk));
  E2E_ASSERT_TRUE(C, FindDevice(C, gEfiUsbIoProtocolGuid, FALSE, Usb));
  E2E_ASSERT_TRUE(C, FindDevice(C, gEfiSimpleNetworkProtocolGuid, FALSE, Nic));
  const EFI_DEVICE_PATH_PROTOCOL *SataNode = nullptr;
  E2E_ASSERT_TRUE(C, FindSataNode(Disk.Path, &SataNode));
  const SATA_DEVICE_PATH *Sata = reinterpret_cast<const SATA_DEVICE_PATH *>(SataNode);

  // The strings live where a legacy BIOS keeps them: below 1 MiB.
  EFI_PHYSICAL_ADDRESS Low = REAL_MODE_MEMORY_LIMIT - 1;
  E2E_ASSERT_SUCCESS(C, C.BootServices->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Low));

  MemZero(&gLegacyBios, sizeof gLegacyBios);
  for (UINT16 Index = 0; Index < kTableEntries; ++Index) {
    gLegacyBios.Table[Index] = Entry(BBS_HARDDISK, PciPlace{0xFF, 0x1F, 7});
    gLegacyBios.Table[Index].BootPriority = BBS_IGNORE_ENTRY;
  }
  BBS_TABLE &DiskEntry = gLegacyBios.Table[kDiskIndex];
  DiskEntry = Entry(BBS_HARDDISK, Disk.Place);
  DiskEntry.Class = 1;
  DiskEntry.SubClass = 6;
  DiskEntry.IBV1 = BBS_IBV1_AHCI_DISK | ReadUnaligned16(&Sata->HBAPortNumber);
  DiskEntry.IBV2 = ReadUnaligned16(&Sata->PortMultiplierPortNumber);
  PutString(Low, kMaker, &DiskEntry.MfgStringSegment, &DiskEntry.MfgStringOffset);
  PutString(Low + 0x40, kDiskString, &DiskEntry.DescStringSegment, &DiskEntry.DescStringOffset);
  BBS_TABLE &MissingEntry = gLegacyBios.Table[kMissingDiskIndex];
  MissingEntry = DiskEntry;
  MissingEntry.IBV1 = BBS_IBV1_AHCI_DISK | 5;  // QEMU's disk is on another port
  BBS_TABLE &UsbEntry = gLegacyBios.Table[kUsbIndex];
  UsbEntry = Entry(BBS_HARDDISK, Usb.Place);
  UsbEntry.IBV1 = BBS_IBV1_AHCI_DISK;  // past the disk range the AHCI bit no longer counts
  BBS_TABLE &NicEntry = gLegacyBios.Table[kNicIndex];
  NicEntry = Entry(BBS_EMBED_NETWORK, Nic.Place);
  PutString(Low + 0x80, kNicString, &NicEntry.DescStringSegment, &NicEntry.DescStringOffset);

  gLegacyBios.Protocol.CheckPciRom = E2eCheckPciRom;
  gLegacyBios.Protocol.GetBbsInfo = E2eGetBbsInfo;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = C.BootServices->InstallProtocolInterface(&Handle, &gEfiLegacyBiosProtocolGuid,
                                                               EFI_NATIVE_INTERFACE, &gLegacyBios.Protocol);
  if (EFI_ERROR(Status)) {
    C.BootServices->FreePages(Low, 1);
    E2E_ASSERT_SUCCESS(C, Status);
  }

  // As the driver reads it: the protocol found by GUID, the table through GetBbsInfo.
  Owned Options[kTableEntries];
  EFI_STATUS Built[kTableEntries];
  BOOLEAN Untouched[kTableEntries];
  CHAR16 Sentinel[] = u"untouched";
  UINT16 Count = 0;
  void *Interface = nullptr;
  Status = C.BootServices->LocateProtocol(&gEfiLegacyBiosProtocolGuid, nullptr, &Interface);
  if (!EFI_ERROR(Status)) {
    EFI_LEGACY_BIOS_PROTOCOL *LegacyBios = static_cast<EFI_LEGACY_BIOS_PROTOCOL *>(Interface);
    UINT16 HddCount = 0;
    HDD_INFO *HddInfo = nullptr;
    BBS_TABLE *Table = nullptr;
    Status = LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &Count, &Table);
    for (UINT16 Index = 0; !EFI_ERROR(Status) && Index < Count && Index < kTableEntries; ++Index) {
      Built[Index] = EFI_NOT_STARTED;
      Untouched[Index] = FALSE;
      if (Table[Index].BootPriority == BBS_IGNORE_ENTRY) continue;
      Options[Index].R.Description = Sentinel;
      Built[Index] = BuildLegacyBootOption(&Options[Index].R, &Table[Index], Index);
      if (EFI_ERROR(Built[Index])) {
        Untouched[Index] = Options[Index].R.Description == Sentinel && Options[Index].R.FilePathList == nullptr;
        Options[Index].R.Description = nullptr;
      }
    }
  }
  C.BootServices->UninstallProtocolInterface(Handle, &gEfiLegacyBiosProtocolGuid, &gLegacyBios.Protocol);
  C.BootServices->FreePages(Low, 1);
  E2E_ASSERT_SUCCESS(C, Status);
  E2E_ASSERT_EQ(C, Count, kTableEntries);
  E2E_ASSERT_EQ(C, gLegacyBios.GetBbsInfoCalls, 1);

  // The disk: "maker: description", the disk's own path behind the BBS node.
  E2E_ASSERT_SUCCESS(C, Built[kDiskIndex]);
  const LoadOptionRecord &DiskOption = Options[kDiskIndex].R;
  PrintOption("AHCI disk", DiskOption);
  E2E_ASSERT_TRUE(C, DescriptionIs(C, DiskOption, "E2E Maker: E2E-AHCI-DISK"));
  E2E_ASSERT_TRUE(C, PathIs(C, DiskOption, DiskEntry, "E2E Maker: E2E-AHCI-DISK", Disk.Path, 0, 0, 0));
  E2E_ASSERT_TRUE(C, RecordIs(C, DiskOption, kDiskIndex, DEVICE_CLASS_FIXED));

  // No disk on that port: no option, and the record was not written.
  E2E_ASSERT_STATUS(C, Built[kMissingDiskIndex], EFI_INVALID_PARAMETER);
  E2E_ASSERT_TRUE(C, Untouched[kMissingDiskIndex]);

  // The USB range: the controller's PCI path and a USB node; no strings, the type's name.
  E2E_ASSERT_SUCCESS(C, Built[kUsbIndex]);
  const LoadOptionRecord &UsbOption = Options[kUsbIndex].R;
  PrintOption("USB controller", UsbOption);
  E2E_ASSERT_TRUE(C, DescriptionIs(C, UsbOption, "Harddisk"));
  E2E_ASSERT_TRUE(C, PathIs(C, UsbOption, UsbEntry, "Harddisk", Usb.PciPath, MESSAGING_DEVICE_PATH, MSG_USB_DP,
                            sizeof(USB_DEVICE_PATH)));
  E2E_ASSERT_TRUE(C, RecordIs(C, UsbOption, kUsbIndex, DEVICE_CLASS_FIXED));

  // The network range: the NIC's PCI path and an IPv4 node; the description string alone.
  E2E_ASSERT_SUCCESS(C, Built[kNicIndex]);
  const LoadOptionRecord &NicOption = Options[kNicIndex].R;
  PrintOption("NIC", NicOption);
  E2E_ASSERT_TRUE(C, DescriptionIs(C, NicOption, ": E2E Boot Agent"));
  E2E_ASSERT_TRUE(C, PathIs(C, NicOption, NicEntry, ": E2E Boot Agent", Nic.PciPath, MESSAGING_DEVICE_PATH,
                            MSG_IPv4_DP, sizeof(IPv4_DEVICE_PATH)));
  E2E_ASSERT_TRUE(C, RecordIs(C, NicOption, kNicIndex, DEVICE_CLASS_FIXED));
}
