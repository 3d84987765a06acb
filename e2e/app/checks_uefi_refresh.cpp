// The UEFI boot option refresh of the resident boot-order driver inside real firmware: once the
// application installs the start gate, every whole block device has exactly one option the
// driver made (its description, the owner tag as optional data, the trailer with the record
// signature), and running the sequence again makes none. An operating system's loader option
// on the NVMe disk's partition then takes over the disk's option at the next load of the
// driver, and gives the number back once its file is gone.
#include "e2e/app/e2e.h"

#include "boot-order/options/load_option.h"
#include "boot-order/options/option_order.h"
#include "e2e/app/own_drive.h"
#include "e2e/app/path_nodes.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/simple_file_system.h"
#include "support/device_path.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

// The whole variable in a new pool buffer, or null.
template <typename T>
T *ReadWhole(const CHAR16 *Name, UINTN *Size) {
  void *Buffer = nullptr;
  *Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, &Buffer, Size))) {
    PoolFree(Buffer);
    *Size = 0;
    return nullptr;
  }
  return static_cast<T *>(Buffer);
}

struct Owned {
  LoadOptionRecord R = {};
  ~Owned() { FreeLoadOption(&R); }
};

// Options listed in BootOrder that carry the owner tag and whose path is Path: the driver's,
// with its trailer, and the firmware boot manager's, which tags its options the same way but
// writes no trailer (*Platform counts those). Bad counts driver options with an empty
// description; Last gets the number of the last driver option found.
UINTN CountTaggedOptions(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Bad, UINT32 *Last = nullptr,
                         UINTN *Platform = nullptr) {
  UINTN Size = 0;
  PoolPtr<UINT16> Order(ReadWhole<UINT16>(gBootOrderName, &Size));
  UINTN Found = 0;
  const UINTN PathSize = DevicePathBytes(Path);
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    const UINT16 Number = ReadUnaligned16(Order.Get() + Index);
    Owned Option;
    if (EFI_ERROR(ReadBootOption(Number, &Option.R))) continue;
    if (Option.R.OptionalDataSize != sizeof(EFI_GUID) ||
        MemCompare(Option.R.OptionalData, &gBootOptionOwnerTag, sizeof(EFI_GUID)) != 0) {
      continue;
    }
    if (DevicePathBytes(Option.R.FilePathList) != PathSize || MemCompare(Option.R.FilePathList, Path, PathSize) != 0) {
      continue;
    }
    ++Found;
    CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
    FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
    UINTN BytesSize = 0;
    PoolPtr<UINT8> Bytes(ReadWhole<UINT8>(Name, &BytesSize));
    const UINT8 Signature[4] = {0x49, 0x53, 0x58, 0x51};
    if (!Bytes || BytesSize < 4 || MemCompare(Bytes.Get() + BytesSize - 4, Signature, 4) != 0) {
      if (Platform) ++*Platform;
      continue;
    }
    if (Last) *Last = Number;
    if (Option.R.Description == nullptr || Option.R.Description[0] == 0) ++*Bad;
  }
  return Found;
}

// ---- the operating system's loader option on the NVMe disk ----

constexpr CHAR16 kLoaderFile[] = u"\\EFI\\E2E\\LOADER.EFI";  // put on the partition by e2e/run.sh
constexpr CHAR16 kLoaderDescription[] = u"E2E OS Loader";

struct NvmeDisk {
  const EFI_DEVICE_PATH_PROTOCOL *Disk = nullptr;       // the whole disk
  const EFI_DEVICE_PATH_PROTOCOL *Partition = nullptr;  // its first partition
  EFI_HANDLE PartitionHandle = nullptr;
};

BOOLEAN FindNvmeDisk(E2eContext &C, NvmeDisk &Found) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles)))
    return FALSE;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Interface = nullptr;
    if (EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &Interface))) continue;
    const EFI_BLOCK_IO_MEDIA *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media;
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    if (Media == nullptr || Path == nullptr || !HasNode(Path, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP)) continue;
    if (!Media->LogicalPartition) {
      Found.Disk = Path;
    } else if (HasNode(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) && Found.Partition == nullptr) {
      Found.Partition = Path;
      Found.PartitionHandle = Handles[Index];
    }
  }
  C.BootServices->FreePool(Handles);
  return Found.Disk != nullptr && Found.Partition != nullptr;
}

// The one listed option the driver made for Path (owner tag), or LOAD_OPTION_NO_NUMBER.
UINT32 DriverOptionFor(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Bad = 0, Platform = 0;
  UINT32 Number = LOAD_OPTION_NO_NUMBER;
  return CountTaggedOptions(Path, &Bad, &Number, &Platform) == 1 && Platform == 0 ? Number : LOAD_OPTION_NO_NUMBER;
}

BOOLEAN Listed(UINT32 Number) {
  UINTN Size = 0;
  PoolPtr<UINT16> Order(ReadWhole<UINT16>(gBootOrderName, &Size));
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    if (ReadUnaligned16(Order.Get() + Index) == Number) return TRUE;
  }
  return FALSE;
}

void OptionName(CHAR16 (&Name)[LOAD_OPTION_NAME_CHARACTERS], UINT32 Number) {
  FormatUcs2(Name, sizeof Name, u"Boot%04x", Number);
}

// The whole Boot#### of Number, or null.
UINT8 *StoredOption(UINT32 Number, UINTN *Size) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  OptionName(Name, Number);
  return ReadWhole<UINT8>(Name, Size);
}

// The backup the driver keeps of the option a loader displaced from Number.
UINT8 *StoredBackup(UINT32 Number, UINTN *Size) {
  CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
  FormatUcs2(Name, sizeof Name, u"Boot%08x", Number);
  void *Buffer = nullptr;
  *Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, &gPlatformVariableGuid, &Buffer, Size))) {
    PoolFree(Buffer);
    *Size = 0;
    return nullptr;
  }
  return static_cast<UINT8 *>(Buffer);
}

// HD(partition)/File(loader), the short form an operating system's installer registers, written
// as the installer writes it: a plain load option, appended to BootOrder.
EFI_STATUS WriteLoaderOption(E2eContext &C, const NvmeDisk &Disk, UINT16 *Number) {
  const EFI_DEVICE_PATH_PROTOCOL *Partition = LastNode(Disk.Partition);
  const UINTN HdBytes = DevicePathNodeLength(Partition);
  const UINTN FileBytes = SIZE_OF_FILEPATH_DEVICE_PATH + sizeof kLoaderFile;
  const UINTN PathBytes = HdBytes + FileBytes + END_DEVICE_PATH_LENGTH;
  const UINTN Size = LOAD_OPTION_HEADER_SIZE + sizeof kLoaderDescription + PathBytes;
  PoolPtr<UINT8> Option(static_cast<UINT8 *>(PoolAllocZero(Size)));
  if (!Option) return EFI_OUT_OF_RESOURCES;
  UINT8 *At = Option.Get();
  WriteUnaligned32(At, LOAD_OPTION_ACTIVE);
  WriteUnaligned16(At + 4, static_cast<UINT16>(PathBytes));
  MemCopy(At + LOAD_OPTION_HEADER_SIZE, kLoaderDescription, sizeof kLoaderDescription);
  UINT8 *Path = At + LOAD_OPTION_HEADER_SIZE + sizeof kLoaderDescription;
  MemCopy(Path, Partition, HdBytes);
  EFI_DEVICE_PATH_PROTOCOL *File = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path + HdBytes);
  File->Type = MEDIA_DEVICE_PATH;
  File->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(File, FileBytes);
  MemCopy(Path + HdBytes + SIZE_OF_FILEPATH_DEVICE_PATH, kLoaderFile, sizeof kLoaderFile);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path + HdBytes + FileBytes));

  // The first number from 0x100 up that has no Boot####, as an installer would pick one.
  UINTN Unused = 0;
  for (*Number = 0x100; *Number < 0xFFFF; ++*Number) {
    PoolPtr<UINT8> Existing(StoredOption(*Number, &Unused));
    if (!Existing) break;
  }
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  OptionName(Name, *Number);
  EFI_STATUS Status =
      C.RuntimeServices->SetVariable(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Size, Option.Get());
  if (EFI_ERROR(Status)) return Status;
  UINTN OrderSize = 0;
  PoolPtr<UINT16> Order(ReadWhole<UINT16>(gBootOrderName, &OrderSize));
  PoolPtr<UINT16> Longer(static_cast<UINT16 *>(PoolAllocZero(OrderSize + sizeof(UINT16))));
  if (!Order || !Longer) return EFI_OUT_OF_RESOURCES;
  MemCopy(Longer.Get(), Order.Get(), OrderSize);
  WriteUnaligned16(reinterpret_cast<UINT8 *>(Longer.Get()) + OrderSize, *Number);
  return C.RuntimeServices->SetVariable(gBootOrderName, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                        OrderSize + sizeof(UINT16), Longer.Get());
}

// A new instance of the driver, loaded from the file the shell loaded the first one from, runs
// its start-up (the options are not in its records, so it asks for a refresh) and then its
// sequence once the gate opens: what the next boot of the machine would do.
EFI_STATUS BootAgain(E2eContext &C) {
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileOnOwnDrive(C, u"\\e2e\\BootOrderDxe.efi"));
  if (!Path) return EFI_NOT_FOUND;
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = C.BootServices->LoadImage(FALSE, C.ImageHandle, Path.Get(), nullptr, 0, &Image);
  if (!EFI_ERROR(Status)) Status = C.BootServices->StartImage(Image, nullptr, nullptr);
  if (!EFI_ERROR(Status)) Status = OpenStartGate(C);
  return Status;
}

EFI_STATUS DeleteLoaderFile(E2eContext &C, const NvmeDisk &Disk) {
  void *Interface = nullptr;
  EFI_STATUS Status = C.BootServices->HandleProtocol(Disk.PartitionHandle, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, kLoaderFile, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) Status = File->Delete(File);  // closes the file too
  Root->Close(Root);
  return Status;
}

}  // namespace

void CheckUefiRefreshCreatesOptions(E2eContext &C) {
  EFI_HANDLE Gate = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->InstallProtocolInterface(&Gate, &gBootOrderStartGateProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, nullptr));
  UINTN OrderSize = 0;
  PoolPtr<UINT8> OrderAfterFirst(ReadWhole<UINT8>(gBootOrderName, &OrderSize));
  E2E_ASSERT_TRUE(C, OrderAfterFirst.Get() != nullptr);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count,
                                                           &Handles));
  // Every whole block device has exactly one tagged option: the driver's, or the firmware boot
  // manager's (then the driver makes none of its own for that path).
  UINTN Devices = 0, Bad = 0, Wrong = 0, Platform = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Interface = nullptr;
    if (EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &Interface))) continue;
    const EFI_BLOCK_IO_MEDIA *Media = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media;
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    if (Media == nullptr || Media->LogicalPartition || Path == nullptr) continue;
    ++Devices;
    if (CountTaggedOptions(Path, &Bad, nullptr, &Platform) != 1) ++Wrong;
  }
  C.BootServices->FreePool(Handles);
  E2ePrint(u"uefi-refresh: whole block devices ");
  E2ePrintDecimal(Devices);
  E2ePrint(u", of them with the firmware boot manager's option ");
  E2ePrintDecimal(Platform);
  E2ePrint(u"\r\n");
  E2E_ASSERT_GE(C, Devices, 1);
  E2E_ASSERT_EQ(C, Wrong, 0);
  E2E_ASSERT_EQ(C, Bad, 0);

  // The sequence runs again at a second installation; the refresh does not.
  E2E_ASSERT_SUCCESS(C, C.BootServices->UninstallProtocolInterface(Gate, &gBootOrderStartGateProtocolGuid, nullptr));
  Gate = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->InstallProtocolInterface(&Gate, &gBootOrderStartGateProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, nullptr));
  UINTN SecondSize = 0;
  PoolPtr<UINT8> OrderAfterSecond(ReadWhole<UINT8>(gBootOrderName, &SecondSize));
  E2E_ASSERT_EQ(C, SecondSize, OrderSize);
  E2E_ASSERT_TRUE(C, OrderAfterSecond.Get() != nullptr &&
                         MemCompare(OrderAfterSecond.Get(), OrderAfterFirst.Get(), OrderSize) == 0);
  C.BootServices->UninstallProtocolInterface(Gate, &gBootOrderStartGateProtocolGuid, nullptr);
}

void CheckUefiRefreshBindsLoaderOption(E2eContext &C) {
  NvmeDisk Disk;
  E2E_ASSERT_TRUE(C, FindNvmeDisk(C, Disk));
  const UINT32 Whole = DriverOptionFor(Disk.Disk);
  E2E_ASSERT_TRUE(C, Whole != LOAD_OPTION_NO_NUMBER);
  UINTN WholeSize = 0;
  PoolPtr<UINT8> WholeBytes(StoredOption(Whole, &WholeSize));
  E2E_ASSERT_TRUE(C, WholeBytes.Get() != nullptr);

  UINT16 Loader = 0;
  E2E_ASSERT_SUCCESS(C, WriteLoaderOption(C, Disk, &Loader));
  E2ePrint(u"uefi-refresh: whole-disk option Boot");
  E2ePrintHex(Whole);
  E2ePrint(u", loader option Boot");
  E2ePrintHex(Loader);
  E2ePrint(u"\r\n");

  // The next boot binds the loader to its disk: the loader keeps its number, marked as having
  // replaced the device; the disk's option is kept as that number's backup and leaves.
  E2E_ASSERT_SUCCESS(C, BootAgain(C));
  {
    Owned Bound;
    E2E_ASSERT_SUCCESS(C, ReadBootOption(Loader, &Bound.R));
    E2E_ASSERT_TRUE(C, (Bound.R.DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) != 0);
    E2E_ASSERT_TRUE(C, Bound.R.Description != nullptr && StrCompare(Bound.R.Description, kLoaderDescription) == 0);
    E2E_ASSERT_TRUE(C, DevicePathType(Bound.R.FilePathList) == MEDIA_DEVICE_PATH &&
                           DevicePathSubType(Bound.R.FilePathList) == MEDIA_HARDDRIVE_DP);
  }
  E2E_ASSERT_TRUE(C, Listed(Loader));
  E2E_ASSERT_TRUE(C, !Listed(Whole));
  UINTN Size = 0;
  PoolPtr<UINT8> Gone(StoredOption(Whole, &Size));
  E2E_ASSERT_TRUE(C, Gone.Get() == nullptr);
  PoolPtr<UINT8> Backup(StoredBackup(Loader, &Size));
  E2E_ASSERT_TRUE(C, Backup.Get() != nullptr);
  E2E_ASSERT_EQ(C, Size, WholeSize);
  E2E_ASSERT_TRUE(C, MemCompare(Backup.Get(), WholeBytes.Get(), WholeSize) == 0);
  // No new option for the disk the loader now stands for.
  E2E_ASSERT_EQ(C, DriverOptionFor(Disk.Disk), LOAD_OPTION_NO_NUMBER);

  // The operating system goes: the disk's option comes back from the backup, under the number.
  E2E_ASSERT_SUCCESS(C, DeleteLoaderFile(C, Disk));
  E2E_ASSERT_SUCCESS(C, BootAgain(C));
  E2E_ASSERT_EQ(C, DriverOptionFor(Disk.Disk), Loader);
  PoolPtr<UINT8> Restored(StoredOption(Loader, &Size));
  E2E_ASSERT_TRUE(C, Restored.Get() != nullptr);
  E2E_ASSERT_EQ(C, Size, WholeSize);
  E2E_ASSERT_TRUE(C, MemCompare(Restored.Get(), WholeBytes.Get(), WholeSize) == 0);
  PoolPtr<UINT8> NoBackup(StoredBackup(Loader, &Size));
  E2E_ASSERT_TRUE(C, NoBackup.Get() == nullptr);
}
