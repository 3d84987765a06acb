// Instances of a multi-instance path: taking out those that agree with a path, and the
// test for one that equals it.

#include "boot-order/options/path_instances.h"

#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"

namespace {

// Bytes before the first End node of either subtype of a well-formed path.
UINTN FirstInstanceNodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Path;
  while (!IsDevicePathEndType(Node)) Node = NextDevicePathNode(Node);
  // Stops at an End Instance node as well as End Entire, so only the first instance counts when
  // Path is itself a multi-instance path.
  return (UINTN)((const UINT8 *)Node - (const UINT8 *)Path);
}

// The support library reads instances through a cursor that it never writes through.
EFI_DEVICE_PATH_PROTOCOL *Cursor(const EFI_DEVICE_PATH_PROTOCOL *Path) { return (EFI_DEVICE_PATH_PROTOCOL *)Path; }

}  // namespace

EFI_STATUS RemoveInstancesInto(const EFI_DEVICE_PATH_PROTOCOL *MultiPath, const EFI_DEVICE_PATH_PROTOCOL *Path,
                               EFI_DEVICE_PATH_PROTOCOL **Result) {
  if (Result == nullptr) return EFI_INVALID_PARAMETER;
  *Result = nullptr;
  if (MultiPath == nullptr || !DevicePathCheck(MultiPath, 0)) return EFI_INVALID_PARAMETER;
  // Tested only after MultiPath has passed its check, so a malformed MultiPath is refused even
  // when there is nothing to take out.
  if (Path == nullptr) {
    *Result = DevicePathCopy(MultiPath);
    return *Result != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (!DevicePathCheck(Path, 0)) return EFI_INVALID_PARAMETER;
  const UINTN PathNodes = FirstInstanceNodeBytes(Path);

  EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *At = Cursor(MultiPath);
  while (At != nullptr) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&At, &Size);
    if (Instance == nullptr) {
      PoolFree(Kept);
      return EFI_OUT_OF_RESOURCES;
    }
    // Size counts the End node that closes the instance; it is taken off so that both lengths
    // cover nodes only.
    const UINTN InstanceNodes = Size - END_DEVICE_PATH_LENGTH;
    const UINTN Shorter = InstanceNodes < PathNodes ? InstanceNodes : PathNodes;
    // With 30 bytes of nodes in Path and 18 in the instance, 18 bytes are compared, and equality
    // drops the instance. An instance of no nodes compares 0 bytes, which counts as equal, so it
    // is dropped too.
    if (MemCompare(Instance, Path, Shorter) != 0) {
      EFI_DEVICE_PATH_PROTOCOL *Grown = DevicePathAddInstance(Kept, Instance);
      if (Grown == nullptr) {
        PoolFree(Instance);
        PoolFree(Kept);
        return EFI_OUT_OF_RESOURCES;
      }
      // Grown is a separate buffer holding the old list plus this instance, so the previous list
      // is released only once the append has succeeded.
      PoolFree(Kept);
      Kept = Grown;
    }
    PoolFree(Instance);
  }
  *Result = Kept;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *RemoveInstances(const EFI_DEVICE_PATH_PROTOCOL *MultiPath,
                                          const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  // The status can be dropped because Result stays null on every failure.
  RemoveInstancesInto(MultiPath, Path, &Result);
  return Result;
}

BOOLEAN HasInstance(const EFI_DEVICE_PATH_PROTOCOL *MultiPath, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (MultiPath == nullptr || Path == nullptr) return FALSE;
  // This size includes the End node, unlike the lengths compared in RemoveInstancesInto, so a mere
  // prefix of Path does not match.
  const UINTN PathSize = DevicePathBytes(Path);
  if (PathSize == 0) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *At = Cursor(MultiPath);
  BOOLEAN Found = FALSE;
  while (At != nullptr && !Found) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathTakeInstance(&At, &Size);
    // Running out of memory here gives FALSE, which the caller cannot tell from no match.
    if (Instance == nullptr) break;
    // Never compared beyond the end of Path.
    Found = Size <= PathSize && MemCompare(Instance, Path, Size) == 0;
    PoolFree(Instance);
  }
  return Found;
}
