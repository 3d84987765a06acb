// The boot-order driver's boot candidates, short-form expansion and media probes, run on the
// firmware's own devices: the AHCI disk, NVMe disk, USB stick and NIC that e2e/run.sh gives
// QEMU (model, serial numbers and the AHCI disk's MBR as set there), and the test drive.
#include "boot-order/core/start_up.h"
#include "boot-order/options/candidates.h"
#include "boot-order/options/device_connect.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/media_probe.h"
#include "boot-order/options/option_order.h"
#include "boot-order/options/short_form_expansion.h"
#include "boot-order/shared/boot_order_record.h"
#include "e2e/app/e2e.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/loaded_image.h"
#include "support/config_table.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

// What e2e/run.sh gives QEMU.
constexpr const CHAR16 *kAhciModel = u"E2E-AHCI-DISK";
constexpr const CHAR16 *kNvmeSerial = u"E2ENVME0001";
constexpr const CHAR16 *kUsbSerial = u"E2EUSB0001";
constexpr UINT32 kAhciMbrSignature = 0xE2E0A1C1;
// Start and size are the 0x800 and 0x3000 of kAhciPartition's text, and the signature appears
// there too, so the numbers and the text have to change together.
constexpr UINT64 kAhciPartitionStart = 2048;
constexpr UINT64 kAhciPartitionSize = 12288;
constexpr const CHAR16 *kAhciDisk = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
constexpr const CHAR16 *kAhciPartition =
    u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xE2E0A1C1,0x800,0x3000)";

// ---- small helpers on UCS-2 texts ----

BOOLEAN Equal(const CHAR16 *A, const CHAR16 *B) { return A != nullptr && B != nullptr && StrCompare(A, B) == 0; }
BOOLEAN Contains(const CHAR16 *Text, const CHAR16 *Part) { return Text != nullptr && StrFind(Text, Part) != nullptr; }
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Start) {
  if (Text == nullptr) return FALSE;
  for (; *Start != 0; ++Text, ++Start) {
    if (*Text != *Start) return FALSE;
  }
  return TRUE;
}
BOOLEAN EndsWith(const CHAR16 *Text, const CHAR16 *End) {
  if (Text == nullptr) return FALSE;
  const UINTN Length = StrLength(Text);
  const UINTN EndLength = StrLength(End);
  // The length test has to come first: with a Text shorter than End, the pointer would land before
  // the start of Text.
  return Length >= EndLength && StrCompare(Text + Length - EndLength, End) == 0;
}

// One candidate as the checks look at it: its description, flags and path text.
struct Seen {
  const CHAR16 *Description;
  UINT32 Flags;
  CHAR16 *Path;  // owned
};

// Owns the path texts only. The descriptions belong to the records of the same enumeration and
// must not be read once those are freed.
struct SeenList {
  Seen Items[32];
  UINTN Count;
  // Resetting Count makes a second call harmless and lets the same list take another enumeration.
  void Release() {
    for (UINTN Index = 0; Index < Count; ++Index) PoolFree(Items[Index].Path);
    Count = 0;
  }
};

// Enumerates, prints every candidate and keeps what the checks compare in List. The caller
// frees the records (which the descriptions in List point into) and List's paths.
LoadOptionRecord *Enumerate(E2eContext &C, BOOLEAN Network, SeenList &List, UINTN *Count, EFI_STATUS *Status) {
  const UINT8 On = 1;
  // The setting exists only while the enumeration runs: it is written without the non-volatile
  // attribute and deleted straight afterwards, so a later run without Network does not find it.
  if (Network) {
    C.RuntimeServices->SetVariable(gBootOptionsSettingsName, &gPlatformVariableGuid,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof On,
                                   (void *)&On);
  }
  LoadOptionRecord *Records = EnumerateBootCandidates(Count, Status);
  if (Network) C.RuntimeServices->SetVariable(gBootOptionsSettingsName, &gPlatformVariableGuid, 0, 0, nullptr);
  // Only forgets earlier entries without freeing their paths, so a list used before must have been
  // released.
  List.Count = 0;
  for (UINTN Index = 0; Index < *Count; ++Index) {
    const LoadOptionRecord &R = Records[Index];
    CHAR16 *Path = DevicePathText(R.FilePathList);
    E2ePrint(u"  candidate \"");
    E2ePrint(R.Description);
    E2ePrint(u"\" flags ");
    E2ePrintDecimal(R.DeviceFlags);
    E2ePrint(u" ");
    E2ePrint(Path != nullptr ? Path : u"<no text>");
    E2ePrint(u"\r\n");
    // The list holds 32 candidates. Later ones are still printed, but their path text is freed at
    // once because no entry takes ownership of it.
    if (List.Count < sizeof List.Items / sizeof List.Items[0]) {
      List.Items[List.Count++] = {R.Description, R.DeviceFlags, Path};
    } else {
      PoolFree(Path);
    }
  }
  return Records;
}

// The first candidate whose path text satisfies Test, or null.
template <typename Test>
const Seen *Find(const SeenList &List, Test Matches) {
  // A match points into List itself, and its Path is gone after List.Release.
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    if (Matches(List.Items[Index])) return &List.Items[Index];
  }
  return nullptr;
}

// Ranks a candidate for the order check: 0 removable, 1 fixed, 2 any other without a MAC node, 3
// any other with one. The flags are compared as a whole, so one extra bit moves a disk out of
// groups 0 and 1.
UINTN GroupOf(const Seen &S) {
  if (S.Flags == CANDIDATE_FLAGS_REMOVABLE) return 0;
  if (S.Flags == CANDIDATE_FLAGS_FIXED) return 1;
  return Contains(S.Path, u"MAC(") ? 3 : 2;
}

CHAR16 *HandlePathText(EFI_HANDLE Handle) { return DevicePathText(DevicePathOfHandle(Handle)); }

// Renders the path of each block device as text and compares it in full, so a disk's path does not
// match its partitions. Returns null when the lookup fails or nothing matches. The handle found
// stays usable after the buffer that listed it is freed.
EFI_HANDLE BlockHandleWithPath(E2eContext &C, const CHAR16 *Wanted) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; ++Index) {
    CHAR16 *Text = HandlePathText(Handles[Index]);
    if (Equal(Text, Wanted)) Found = Handles[Index];
    PoolFree(Text);
  }
  PoolFree(Handles);
  return Found;
}

// Sets the one start-up field these checks fill themselves, so it has to run before the driver
// code that connects devices and dispatches.
void UseFirmwareDispatcher() {
  void *Dxe = nullptr;
  FindConfigTable(&gEfiDxeServicesTableGuid, &Dxe);
  gStartUp.DxeServices = static_cast<EFI_DXE_SERVICES *>(Dxe);
}

// Enumerates once with network boot on, then picks out each expected device by its path text and
// checks description and flags. It returns nothing: failures are left in the context, and every
// exit goes through Done, which frees both the paths and the records.
void RunEnumeration(E2eContext &C, SeenList &List) {
  UINTN Count = 0;
  // Starts as an error so that an enumeration that never sets the status cannot pass for a
  // success.
  EFI_STATUS Status = EFI_ABORTED;
  LoadOptionRecord *Records = Enumerate(C, TRUE, List, &Count, &Status);
  // Descriptions stay valid until the records are freed at the end.
  auto Done = [&] {
    List.Release();
    FreeLoadOptionArray(Records, Count);
  };
  if (!E2eExpectStatus(C, Status, EFI_SUCCESS, "EnumerateBootCandidates")) return Done();

  // The AHCI disk: the ATA model QEMU was given, squeezed, its padding leaving one space.
  const Seen *Ahci = Find(List, [](const Seen &S) { return Equal(S.Path, kAhciDisk); });
  CHAR16 Model[48];
  StrCopySafe(Model, 48, kAhciModel);
  // The expected text is "E2E-AHCI-DISK " with the space at its end, so a fully trimmed
  // description fails.
  StrCatSafe(Model, 48, u" ");
  if (!E2eExpectTrue(C, Ahci != nullptr, "a candidate for the AHCI disk")) return Done();
  if (!E2eExpectTrue(C, Equal(Ahci->Description, Model), "the AHCI disk is described by its ATA model")) return Done();
  if (!E2eExpectEq(C, Ahci->Flags, CANDIDATE_FLAGS_FIXED, "AHCI flags", "fixed")) return Done();

  // The NVMe disk: the NVMe driver's controller name rearranged, the serial number last.
  const Seen *Nvme = Find(List, [](const Seen &S) { return Contains(S.Path, u"/NVMe(0x1,"); });
  CHAR16 DashSerial[24];
  StrCopySafe(DashSerial, 24, u"-");
  StrCatSafe(DashSerial, 24, kNvmeSerial);
  if (!E2eExpectTrue(C, Nvme != nullptr, "a candidate for the NVMe namespace")) return Done();
  // The end must be "-E2ENVME0001". A description that starts with the dash would have no model in
  // front of it, so that is refused as well.
  if (!E2eExpectTrue(C, EndsWith(Nvme->Description, DashSerial) && !StartsWith(Nvme->Description, u"-"),
                     "the NVMe disk is described as model-serial")) {
    return Done();
  }
  if (!E2eExpectEq(C, Nvme->Flags, CANDIDATE_FLAGS_FIXED, "NVMe flags", "fixed")) return Done();

  // The USB stick: manufacturer, product and the serial number QEMU was given; removable.
  const Seen *Usb = Find(List, [](const Seen &S) { return Contains(S.Path, u"/USB("); });
  CHAR16 SpaceSerial[24];
  StrCopySafe(SpaceSerial, 24, u" ");
  // The space in front makes the serial number a word of its own; the manufacturer and product
  // texts before it are not compared.
  StrCatSafe(SpaceSerial, 24, kUsbSerial);
  if (!E2eExpectTrue(C, Usb != nullptr, "a candidate for the USB stick")) return Done();
  if (!E2eExpectTrue(C, EndsWith(Usb->Description, SpaceSerial), "the USB stick's strings end in its serial")) {
    return Done();
  }
  if (!E2eExpectEq(C, Usb->Flags, CANDIDATE_FLAGS_REMOVABLE, "USB flags", "removable")) return Done();

  // The test drive (virtio, no identification of its own): the generic name of its path.
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  // The loaded image protocol names the device this application was started from, which is the
  // test drive.
  if (!E2eExpectStatus(C, C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, (void **)&Image),
                       EFI_SUCCESS, "HandleProtocol(loaded image)")) {
    return Done();
  }
  CHAR16 *DriveText = HandlePathText(Image->DeviceHandle);
  const Seen *Drive = Find(List, [&](const Seen &S) { return Equal(S.Path, DriveText); });
  // Can be freed here because Drive points into List, not into this text. Had the text been null,
  // Equal would have matched nothing and the next check would fail.
  PoolFree(DriveText);
  if (!E2eExpectTrue(C, Drive != nullptr && Equal(Drive->Description, u"Misc Device"),
                     "the test drive is a Misc Device")) {
    return Done();
  }

  // The NIC's boot children: PXE over IPv4 and IPv6, HTTP, each by its last node.
  const Seen *Pxe4 = Find(
      List, [](const Seen &S) { return Contains(S.Path, u"MAC(") && EndsWith(S.Path, u"0.0.0.0)") && S.Flags == 0; });
  const Seen *Http = Find(List, [](const Seen &S) { return Contains(S.Path, u"MAC(") && EndsWith(S.Path, u"/Uri()"); });
  // An HTTP child over IPv6 has an IPv6 node too; leaving out paths that end in /Uri() keeps it
  // from being taken for the PXE one.
  const Seen *Pxe6 = Find(List, [](const Seen &S) {
    return Contains(S.Path, u"MAC(") && Contains(S.Path, u"/IPv6(") && !EndsWith(S.Path, u"/Uri()");
  });
  if (!E2eExpectTrue(C, Pxe4 != nullptr && StartsWith(Pxe4->Description, u"IPV4 Network"),
                     "an IPv4 network candidate") ||
      !E2eExpectTrue(C, Pxe6 != nullptr && StartsWith(Pxe6->Description, u"IPV6 Network"),
                     "an IPv6 network candidate") ||
      !E2eExpectTrue(C, Http != nullptr && StartsWith(Http->Description, u"Http"), "an HTTP candidate")) {
    return Done();
  }

  // The AHCI disk's partition has a handle, and no partition is a candidate.
  if (!E2eExpectTrue(C, BlockHandleWithPath(C, kAhciPartition) != nullptr, "the AHCI partition's block device")) {
    return Done();
  }
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    if (!E2eExpectTrue(C, !Contains(List.Items[Index].Path, u"/HD("), "no partition among the candidates"))
      return Done();
    // Comparing neighbours is enough to prove the whole order: groups 0,1,1,3 pass, while 0,2,1
    // fails at the last pair. The first candidate has no neighbour before it.
    if (Index > 0 && !E2eExpectTrue(C, GroupOf(List.Items[Index - 1]) <= GroupOf(List.Items[Index]),
                                    "removable, fixed, file systems, network, in that order")) {
      return Done();
    }
  }
  Done();
}

}  // namespace

void CheckBootCandidatesOfTheMachine(E2eContext &C) {
  UseFirmwareDispatcher();
  ConnectAllAndDispatch();
  SeenList List = {};
  RunEnumeration(C, List);
  // The context is the only sign of a failure in RunEnumeration. The list has been released by
  // then, so it can be filled again below.
  if (C.Failed) return;

  // Network boot off (no QX_BootOptions): the same list without the load-file devices.
  UINTN Count = 0;
  EFI_STATUS Status = EFI_ABORTED;
  E2ePrint(u"  (network boot off)\r\n");
  LoadOptionRecord *Records = Enumerate(C, FALSE, List, &Count, &Status);
  UINTN Network = 0;
  for (UINTN Index = 0; Index < List.Count; ++Index) Network += Contains(List.Items[Index].Path, u"MAC(") ? 1 : 0;
  // Everything is counted and freed before the asserts, so a check that ends at one of them leaves
  // nothing allocated.
  List.Release();
  FreeLoadOptionArray(Records, Count);
  E2E_ASSERT_SUCCESS(C, Status);
  E2E_ASSERT_EQ(C, Network, 0);
}

void CheckShortFormExpansionOnTheAhciDisk(E2eContext &C) {
  UseFirmwareDispatcher();
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  // With a cache left from earlier, the first round could be a hit and the scan would go untested.
  Rt->SetVariable(gHddpVariableName, &gHddpVariableGuid, 0, 0, nullptr);

  // HD(1,MBR,signature,start,size)/\EFI\BOOT\BOOTX64.EFI, as a loader would register it.
  struct EFI_PACKED ShortForm {
    HARDDRIVE_DEVICE_PATH Partition;
    EFI_DEVICE_PATH_PROTOCOL FileHeader;
    CHAR16 Name[22];
    EFI_DEVICE_PATH_PROTOCOL End;
  } Short;
  // An MBR signature fills only the first 4 of the 16 signature bytes; the zeroing takes care of
  // the other 12.
  MemZero(&Short, sizeof Short);
  Short.Partition.Header = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(HARDDRIVE_DEVICE_PATH), 0}};
  Short.Partition.PartitionNumber = 1;
  Short.Partition.PartitionStart = kAhciPartitionStart;
  Short.Partition.PartitionSize = kAhciPartitionSize;
  WriteUnaligned32(Short.Partition.Signature, kAhciMbrSignature);
  Short.Partition.MBRType = MBR_TYPE_PCAT;
  Short.Partition.SignatureType = SIGNATURE_TYPE_MBR;
  // A node's length includes its 4-byte header: 21 characters and the terminator take 44 bytes,
  // which gives 48 and leaves the high length byte 0.
  Short.FileHeader = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {(UINT8)(4 + sizeof Short.Name), 0}};
  MemCopy(Short.Name, u"\\EFI\\BOOT\\BOOTX64.EFI", sizeof Short.Name);
  SetDevicePathEndNode(&Short.End);

  CHAR16 Expected[160];
  StrCopySafe(Expected, 160, kAhciPartition);
  // The slash separates the nodes in the text, and the backslash after it is the first character
  // of the file name.
  StrCatSafe(Expected, 160, u"/\\EFI\\BOOT\\BOOTX64.EFI");
  for (UINTN Round = 0; Round < 2; ++Round) {
    // The first round scans (no cache); the second is a hit in the cache the first wrote.
    EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandIfShortForm(&Short.Partition.Header);
    CHAR16 *Text = DevicePathText(Expanded);
    E2ePrint(Round == 0 ? u"  by scan: " : u"  from the cache: ");
    E2ePrint(Text != nullptr ? Text : u"<null>");
    E2ePrint(u"\r\n");
    const BOOLEAN Right = Equal(Text, Expected);
    PoolFree(Text);
    // The cut changes Expanded in place, so it waits until the full path has been compared; what
    // remains must be the disk alone.
    if (Right && Round == 1) {
      TruncateAtPartition(Expanded);
      Text = DevicePathText(Expanded);
      const BOOLEAN Disk = Equal(Text, kAhciDisk);
      PoolFree(Text);
      E2E_ASSERT_TRUE(C, Disk);
    }
    PoolFree(Expanded);
    E2E_ASSERT_TRUE(C, Right);

    void *Cache = nullptr;
    UINTN Size = 0;
    UINT32 Attributes = 0;
    E2E_ASSERT_SUCCESS(C, ReadVariableAlloc(gHddpVariableName, &gHddpVariableGuid, &Cache, &Size));
    // A second read just for the attributes, which the allocating read does not hand out; Size
    // still holds the buffer's length.
    Rt->GetVariable(gHddpVariableName, &gHddpVariableGuid, &Attributes, &Size, Cache);
    Text = DevicePathText((EFI_DEVICE_PATH_PROTOCOL *)Cache);
    // Besides the text, the path's length must equal the variable's, so no bytes follow the cached
    // path.
    const BOOLEAN Cached = Equal(Text, kAhciPartition) && DevicePathBytes((EFI_DEVICE_PATH_PROTOCOL *)Cache) == Size;
    PoolFree(Text);
    PoolFree(Cache);
    E2E_ASSERT_TRUE(C, Cached);
    E2E_ASSERT_EQ(C, Attributes, EFI_VARIABLE_NV_BS_RT);
  }

  // Another disk signature matches nothing, even after everything was connected.
  WriteUnaligned32(Short.Partition.Signature, kAhciMbrSignature + 1);
  EFI_DEVICE_PATH_PROTOCOL *None = ExpandIfShortForm(&Short.Partition.Header);
  // The result is noted first so that the path and the cache variable are gone before the assert
  // can end the check.
  const BOOLEAN Nothing = None == nullptr;
  PoolFree(None);
  Rt->SetVariable(gHddpVariableName, &gHddpVariableGuid, 0, 0, nullptr);
  E2E_ASSERT_TRUE(C, Nothing);
}

void CheckMediaProbesOnTheFirmwareDevices(E2eContext &C) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, (void **)&Image));
  EFI_DEVICE_PATH_PROTOCOL *Drive = DevicePathOfHandle(Image->DeviceHandle);
  E2E_ASSERT_TRUE(C, Drive != nullptr);

  // The application's own file from the test drive's file system.
  EFI_DEVICE_PATH_PROTOCOL *Own = DevicePathJoin(Drive, Image->FilePath);
  UINTN Size = 0;
  // Starts at 7 so that the later test for 0 shows that the load really wrote it.
  UINT32 Authentication = 7;
  UINT8 *Data = (UINT8 *)LoadFileByDevicePath(Own, &Size, &Authentication);
  PoolFree(Own);
  // Looks for the "MZ" that starts a PE file's DOS header. Size is tested before the bytes, and a
  // null Data before both.
  const BOOLEAN Pe = Data != nullptr && Size > 0x40 && Data[0] == 'M' && Data[1] == 'Z';
  PoolFree(Data);
  E2E_ASSERT_TRUE(C, Pe);
  E2E_ASSERT_EQ(C, Authentication, 0);

  // A directory gives nothing.
  struct EFI_PACKED DirectoryPath {
    EFI_DEVICE_PATH_PROTOCOL Header;
    CHAR16 Name[5];
    EFI_DEVICE_PATH_PROTOCOL End;
  } Directory = {{MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {4 + 10, 0}}, {u'\\', u'e', u'2', u'e', 0}, {}};
  // The name node before it is 14 bytes long: the 4-byte header and five characters of 2 bytes,
  // the terminator included.
  SetDevicePathEndNode(&Directory.End);
  EFI_DEVICE_PATH_PROTOCOL *ToDirectory = DevicePathJoin(Drive, &Directory.Header);
  Data = (UINT8 *)LoadFileByDevicePath(ToDirectory, &Size, nullptr);
  PoolFree(ToDirectory);
  // Size still held the length of the application's file before this load, so a 0 shows that the
  // loader cleared it.
  const BOOLEAN NoData = Data == nullptr && Size == 0;
  PoolFree(Data);
  E2E_ASSERT_TRUE(C, NoData);

  // The built-in shell from the firmware volume: its PE32 section.
  UINTN OrderSize = 0;
  UINT16 *Order = nullptr;
  ReadVariableAlloc(gBootOrderName, &gEfiGlobalVariableGuid, &Order, &OrderSize);
  BOOLEAN ShellRead = FALSE;
  // BootOrder is an array of 16-bit option numbers, hence the division by 2. If nothing was read
  // the loop does not run, and ShellRead fails the check at the end.
  for (UINTN Index = 0; Index < OrderSize / 2 && !ShellRead; ++Index) {
    LoadOptionRecord Option;
    // A number in BootOrder whose option cannot be read is passed over, as the shell may still
    // follow.
    if (EFI_ERROR(ReadBootOption(ReadUnaligned16(Order + Index), &Option))) continue;
    if (Equal(Option.Description, u"EFI Internal Shell")) {
      Data = (UINT8 *)LoadFileByDevicePath(Option.FilePathList, &Size, &Authentication);
      ShellRead = Data != nullptr && Size > 0x40 && Data[0] == 'M' && Data[1] == 'Z';
      E2ePrint(u"  shell image from the firmware volume: ");
      E2ePrintDecimal(Size);
      E2ePrint(u" bytes\r\n");
      PoolFree(Data);
    }
    FreeLoadOption(&Option);
  }
  PoolFree(Order);
  E2E_ASSERT_TRUE(C, ShellRead);

  // The USB stick is a direct-access disk; the AHCI disk's disk information is not USB.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(
      C, C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles));
  EFI_HANDLE Usb = nullptr;
  for (UINTN Index = 0; Index < Count && Usb == nullptr; ++Index) {
    CHAR16 *Text = HandlePathText(Handles[Index]);
    // The path of a partition on the stick contains the USB node as well, so any path with an HD
    // node is skipped to get the whole disk.
    if (Contains(Text, u"/USB(") && !Contains(Text, u"/HD(")) Usb = Handles[Index];
    PoolFree(Text);
  }
  PoolFree(Handles);
  E2E_ASSERT_TRUE(C, Usb != nullptr);
  // The probe against the device's own answer: USB disk information, INQUIRY byte 0.
  EFI_DISK_INFO_PROTOCOL *DiskInfo = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->HandleProtocol(Usb, &gEfiDiskInfoProtocolGuid, (void **)&DiskInfo));
  // The interface GUID tells which kind of device the information comes from, so it is settled
  // before the INQUIRY data is compared.
  E2E_ASSERT_TRUE(C, GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoUsbInterfaceGuid));
  UINT8 Inquiry[USB_INQUIRY_PROBE_BYTES] = {};
  // Carries the buffer's size into the call and the size of the data out of it.
  UINT32 InquirySize = sizeof Inquiry;
  E2E_ASSERT_SUCCESS(C, DiskInfo->Inquiry(DiskInfo, Inquiry, &InquirySize));
  E2E_ASSERT_EQ(C, UsbPeripheralType(Usb), Inquiry[0]);
  // The low five bits of INQUIRY byte 0 are the device type and the upper three a qualifier, so
  // only the type is tested here, while the probe was compared with the whole byte.
  E2E_ASSERT_EQ(C, Inquiry[0] & 0x1F, 0x00);  // a direct-access disk
  EFI_HANDLE Ahci = BlockHandleWithPath(C, kAhciDisk);
  E2E_ASSERT_TRUE(C, Ahci != nullptr);
  // 0 is also the type of a direct-access disk, so this value alone does not tell a disk without
  // USB information from a USB one.
  E2E_ASSERT_EQ(C, UsbPeripheralType(Ahci), 0x00);
}
