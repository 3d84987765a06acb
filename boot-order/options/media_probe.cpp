// Probes of what a medium holds: a file by its device path, and a USB storage device's
// peripheral type.
#include "boot-order/options/media_probe.h"

#include "platform/protocols/disk_info.h"
#include "platform/protocols/firmware_volume2.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/simple_file_system.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

using Node = EFI_DEVICE_PATH_PROTOCOL;

// What a method hands back. It is assigned in one go at the point of success, so a method that
// fails leaves it as it was, and the next one starts from the same zeroed value. Buffer then
// belongs to the receiver.
struct FileData {
  void *Buffer;
  UINTN Size;
  UINT32 AuthenticationStatus;
};

// ---- 1: a file of a firmware volume ----

BOOLEAN FromFirmwareVolume(Node *Path, FileData &Out) {
  Node *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = LocateDevicePath<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Path, &Remaining, &Handle);
  if (Volume == nullptr) return FALSE;
  // Remaining is what LocateDevicePath left of the path behind the volume. The length test comes
  // before the copy of the GUID, which would otherwise read past a node that is too short.
  if (Remaining->Type != MEDIA_DEVICE_PATH || Remaining->SubType != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(Remaining) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  EFI_GUID Name;
  // Copied bytewise because a node inside a packed path need not be aligned for a GUID.
  MemCopy(&Name, (const UINT8 *)Remaining + offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName), sizeof Name);

  PoolPtr<void> Buffer;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = PoolNoteFailure(
      Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, Buffer.Out(), &Size, &Authentication));
  if (EFI_ERROR(Status)) {
    // ReadFile takes Buffer and Size as inputs too: a null buffer makes the service allocate one,
    // so nothing of the failed section read may be left in them.
    Buffer.Reset();
    Authentication = 0;
    Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    Status = PoolNoteFailure(Volume->ReadFile(Volume, &Name, Buffer.Out(), &Size, &Type, &Attributes, &Authentication));
  }
  if (EFI_ERROR(Status) || !Buffer) return FALSE;
  Out = {Buffer.Release(), Size, Authentication};
  return TRUE;
}

// ---- 2: a file of a file system ----

enum class Outcome { Data, Nothing, TryNext };

// A File Path node's name as a terminated, aligned string of its own.
CHAR16 *NameOf(const Node *FileNode) {
  // The node length includes the 4-byte header: a node of 16 bytes holds 6 characters, and an odd
  // last byte is dropped. The extra zeroed character ends the name even when the node has no NUL.
  const UINTN Characters = (DevicePathNodeLength(FileNode) - sizeof(Node)) / sizeof(CHAR16);
  CHAR16 *Name = (CHAR16 *)PoolAllocZero((Characters + 1) * sizeof(CHAR16));
  if (Name != nullptr) MemCopy(Name, (const UINT8 *)FileNode + sizeof(Node), Characters * sizeof(CHAR16));
  return Name;
}

// Opens the File Path nodes of Path one below the other, from Root (which is closed here).
EFI_STATUS OpenAlong(EFI_FILE_PROTOCOL *Root, const Node *Path, EFI_FILE_PROTOCOL **File) {
  // One handle is open at a time, and Current holds it. A path without file nodes gives back Root
  // itself, which the caller then closes as File.
  EFI_FILE_PROTOCOL *Current = Root;
  for (const Node *At = Path; !IsDevicePathEnd(At); At = NextDevicePathNode(At)) {
    if (At->Type != MEDIA_DEVICE_PATH || At->SubType != MEDIA_FILEPATH_DP) {
      Current->Close(Current);
      return EFI_UNSUPPORTED;
    }
    PoolPtr<CHAR16> Name(NameOf(At));
    if (!Name) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_FILE_PROTOCOL *Next = nullptr;
    const EFI_STATUS Status = PoolNoteFailure(Current->Open(Current, &Next, Name.Get(), EFI_FILE_MODE_READ, 0));
    // The parent is closed before the status is looked at, so a failed open leaves no handle
    // behind. The child stays usable without it.
    Current->Close(Current);
    if (EFI_ERROR(Status)) return Status;
    Current = Next;
  }
  *File = Current;
  return EFI_SUCCESS;
}

EFI_FILE_INFO *InfoOf(EFI_FILE_PROTOCOL *File) {
  UINTN Size = 0;
  // A query with size 0 must fail with EFI_BUFFER_TOO_SMALL, which sets Size to the bytes needed;
  // any other answer counts as no information.
  if (File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  if (Size < SIZE_OF_EFI_FILE_INFO) return nullptr;
  PoolPtr<EFI_FILE_INFO> Info((EFI_FILE_INFO *)PoolAllocZero(Size));
  if (!Info) return nullptr;
  // Size is tested again because the second call rewrites it.
  if (EFI_ERROR(PoolNoteFailure(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.Get()))) || Size < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  return Info.Release();
}

// Leaves File open for the caller to close. A directory ends the whole search, while a failure
// lets the load-file device be tried.
Outcome ReadOpenFile(EFI_FILE_PROTOCOL *File, FileData &Out) {
  PoolPtr<EFI_FILE_INFO> Info(InfoOf(File));
  if (!Info) return Outcome::TryNext;
  if (Info->Attribute & EFI_FILE_DIRECTORY) return Outcome::Nothing;
  const UINT64 FileSize = Info->FileSize;
  // Matters where UINTN has 32 bits: a file of 4 GiB or more would be cut to a wrong size by the
  // casts below.
  if (FileSize > (UINT64) ~(UINTN)0) return Outcome::TryNext;
  // An empty file yields data too, of size 0 (in a buffer of one byte); there is nothing to read.
  PoolPtr<void> Buffer(PoolAlloc(FileSize != 0 ? (UINTN)FileSize : 1));
  if (!Buffer) return Outcome::TryNext;
  UINTN Size = (UINTN)FileSize;
  // Read sets Size to the bytes it delivered, so a short read reports that smaller count.
  if (Size != 0 && EFI_ERROR(PoolNoteFailure(File->Read(File, &Size, Buffer.Get())))) return Outcome::TryNext;
  Out = {Buffer.Release(), Size, 0};
  return Outcome::Data;
}

Outcome FromFileSystem(Node *Path, FileData &Out) {
  Node *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = LocateDevicePath<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Path, &Remaining, &Handle);
  if (Volume == nullptr) return Outcome::TryNext;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (EFI_ERROR(PoolNoteFailure(Volume->OpenVolume(Volume, &Root))) || Root == nullptr) return Outcome::TryNext;
  // The file nodes are walked in a copy of their own.
  PoolPtr<Node> FilePath(DevicePathCopy(Remaining));
  if (!FilePath) {
    // Root is closed here only because OpenAlong has not taken it over yet; from that call on, it
    // closes Root on success and failure alike.
    Root->Close(Root);
    return Outcome::TryNext;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(OpenAlong(Root, FilePath.Get(), &File))) return Outcome::TryNext;
  const Outcome Result = ReadOpenFile(File, Out);
  File->Close(File);
  return Result;
}

// ---- 3: a load-file device ----

BOOLEAN FromLoadFile(Node *Path, FileData &Out) {
  Node *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_LOAD_FILE_PROTOCOL *LoadFile = LocateDevicePath<EFI_LOAD_FILE_PROTOCOL>(Path, &Remaining, &Handle);
  if (LoadFile == nullptr) return FALSE;
  UINTN Size = 0;
  // The first call only asks for the size; TRUE is the boot policy, and both calls must pass the
  // same value and path.
  if (LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Size, nullptr) != EFI_BUFFER_TOO_SMALL || Size == 0) return FALSE;
  PoolPtr<void> Buffer(PoolAlloc(Size));
  if (!Buffer) return FALSE;
  if (EFI_ERROR(PoolNoteFailure(LoadFile->LoadFile(LoadFile, Remaining, TRUE, &Size, Buffer.Get())))) return FALSE;
  Out = {Buffer.Release(), Size, 0};
  return TRUE;
}

}  // namespace

void *LoadFileByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size, UINT32 *AuthenticationStatus) {
  if (Size != nullptr) *Size = 0;
  // Both outputs are cleared first, so every early return already reports size 0 and status 0.
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = 0;
  // LocateDevicePath moves its cursor through the path: each method starts on the copy's start.
  PoolPtr<Node> Copy(DevicePathCopy(Path));
  if (!Copy) return nullptr;

  FileData Found = {nullptr, 0, 0};
  BOOLEAN Have = FromFirmwareVolume(Copy.Get(), Found);
  if (!Have) {
    const Outcome FileSystem = FromFileSystem(Copy.Get(), Found);
    Have = FileSystem == Outcome::Data;
    // Outcome::Nothing skips this call, so a path that names a directory returns null.
    if (FileSystem == Outcome::TryNext) Have = FromLoadFile(Copy.Get(), Found);
  }
  if (!Have) return nullptr;
  if (Size != nullptr) *Size = Found.Size;
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = Found.AuthenticationStatus;
  return Found.Buffer;
}

UINT8 UsbPeripheralType(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL *DiskInfo = HandleProtocol<EFI_DISK_INFO_PROTOCOL>(Handle);
  // The interface GUID tells how the inquiry data is laid out, so other kinds are refused before a
  // byte is interpreted. The 0 returned here is also the type of an ordinary disk: callers can't
  // tell the two apart.
  if (DiskInfo == nullptr || !GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoUsbInterfaceGuid)) return 0;
  UINT8 Inquiry[USB_INQUIRY_PROBE_BYTES];
  // Zeroed so that an inquiry which succeeds but delivers no bytes gives 0.
  MemZero(Inquiry, sizeof Inquiry);
  UINT32 InquirySize = sizeof Inquiry;
  if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &InquirySize))) return 0;
  return Inquiry[0];
}
