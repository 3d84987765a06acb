#include "support/device_path.h"

#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

const UINT8 *Bytes(const EFI_DEVICE_PATH_PROTOCOL *Path) { return (const UINT8 *)Path; }

// The end-entire node of a path that passed DevicePathCheck.
const EFI_DEVICE_PATH_PROTOCOL *EndOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  while (!IsDevicePathEnd(Path)) Path = NextDevicePathNode(Path);
  return Path;
}

}  // namespace

BOOLEAN DevicePathCheck(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit) {
  if (Path == nullptr) return FALSE;
  if (Limit != 0 && Limit < END_DEVICE_PATH_LENGTH) return FALSE;
  // Each node header is read only once it is known to lie within the limit.
  const UINTN MostBeforeEnd = (Limit == 0 ? ~(UINTN)0 : Limit) - END_DEVICE_PATH_LENGTH;
  UINTN Total = 0;
  for (;;) {
    if (Total > MostBeforeEnd) return FALSE;
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Bytes(Path) + Total);
    const UINTN Length = DevicePathNodeLength(Node);
    if (IsDevicePathEnd(Node)) return Length == END_DEVICE_PATH_LENGTH;
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return FALSE;
    if (Total + Length < Total) return FALSE;
    Total += Length;
  }
}

UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (!DevicePathCheck(Path, 0)) return 0;
  return (UINTN)(Bytes(EndOf(Path)) - Bytes(Path)) + END_DEVICE_PATH_LENGTH;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathCopy(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = DevicePathBytes(Path);
  if (Size == 0) return nullptr;
  return (EFI_DEVICE_PATH_PROTOCOL *)PoolAllocCopy(Size, Path);
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathJoin(const EFI_DEVICE_PATH_PROTOCOL *First,
                                         const EFI_DEVICE_PATH_PROTOCOL *Second) {
  if (First == nullptr) return DevicePathCopy(Second != nullptr ? Second : &gEmptyDevicePath);
  if (Second == nullptr) return DevicePathCopy(First);
  const UINTN FirstSize = DevicePathBytes(First);
  const UINTN SecondSize = DevicePathBytes(Second);
  if (FirstSize == 0 || SecondSize == 0) return nullptr;

  const UINTN FirstNodes = FirstSize - END_DEVICE_PATH_LENGTH;
  UINT8 *Joined = (UINT8 *)PoolAlloc(FirstNodes + SecondSize);
  if (Joined == nullptr) return nullptr;
  MemCopy(Joined, First, FirstNodes);
  MemCopy(Joined + FirstNodes, Second, SecondSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Joined;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathAddInstance(const EFI_DEVICE_PATH_PROTOCOL *Path,
                                                const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  if (Path == nullptr) return DevicePathCopy(Instance);
  if (Instance == nullptr) return nullptr;
  const UINTN PathSize = DevicePathBytes(Path);
  const UINTN InstanceSize = DevicePathBytes(Instance);
  if (PathSize == 0 || InstanceSize == 0) return nullptr;

  UINT8 *Combined = (UINT8 *)PoolAlloc(PathSize + InstanceSize);
  if (Combined == nullptr) return nullptr;
  MemCopy(Combined, Path, PathSize);
  ((EFI_DEVICE_PATH_PROTOCOL *)(Combined + PathSize - END_DEVICE_PATH_LENGTH))->SubType =
      END_INSTANCE_DEVICE_PATH_SUBTYPE;
  MemCopy(Combined + PathSize, Instance, InstanceSize);
  return (EFI_DEVICE_PATH_PROTOCOL *)Combined;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathTakeInstance(EFI_DEVICE_PATH_PROTOCOL **Cursor, UINTN *Size) {
  if (Cursor == nullptr || *Cursor == nullptr) {
    if (Size != nullptr) *Size = 0;
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = *Cursor;
  if (!DevicePathCheck(Path, 0)) return nullptr;

  EFI_DEVICE_PATH_PROTOCOL *End = Path;
  while (!IsDevicePathEndType(End)) End = NextDevicePathNode(End);
  const UINTN Offset = (UINTN)(Bytes(End) - Bytes(Path));
  if (Size != nullptr) *Size = Offset + END_DEVICE_PATH_LENGTH;

  // The copy gets its own end-entire node, so the caller's path is never written (it may be
  // a firmware interface). A whole 7F FF 04 00 node: an end-instance node longer than
  // 4 bytes must not leave its length in a node that is cut to 4 bytes.
  UINT8 *Copy = (UINT8 *)PoolAlloc(Offset + END_DEVICE_PATH_LENGTH);
  if (Copy != nullptr) {
    MemCopy(Copy, Path, Offset);
    SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL *)(Copy + Offset));
  }
  // The cursor moves on even when the copy failed, so that a caller's loop ends.
  *Cursor = IsDevicePathEnd(End) ? nullptr : NextDevicePathNode(End);
  return (EFI_DEVICE_PATH_PROTOCOL *)Copy;
}

EFI_DEVICE_PATH_PROTOCOL *DevicePathOfHandle(EFI_HANDLE Handle) {
  if (gServices.BootServices == nullptr) return nullptr;
  return HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle);
}
