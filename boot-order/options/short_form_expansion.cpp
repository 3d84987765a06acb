// Short-form hard-disk paths expanded to the partition's full path, through the "HDDP" cache
// or a scan of every block device.
#include "boot-order/options/short_form_expansion.h"

#include "boot-order/options/device_connect.h"
#include "boot-order/options/path_instances.h"

#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/variables.h"

namespace {

using Node = EFI_DEVICE_PATH_PROTOCOL;

BOOLEAN IsHardDriveNode(const Node *Current) {
  return Current->Type == MEDIA_DEVICE_PATH && Current->SubType == MEDIA_HARDDRIVE_DP;
}

// The first Hard Drive node before End Entire, when it is long enough to hold the signature
// fields; null otherwise. A node shorter than its header ends the walk.
const HARDDRIVE_DEVICE_PATH *FirstHardDrive(const Node *Path) {
  for (const Node *Current = Path; !IsDevicePathEnd(Current); Current = NextDevicePathNode(Current)) {
    const UINTN Length = DevicePathNodeLength(Current);
    if (Length < sizeof(Node)) return nullptr;
    if (IsHardDriveNode(Current)) {
      return Length >= sizeof(HARDDRIVE_DEVICE_PATH) ? (const HARDDRIVE_DEVICE_PATH *)Current : nullptr;
    }
  }
  return nullptr;
}

// The whole cache is checked before any instance is looked at: a well-formed path within the
// variable's size, every End Instance node exactly 4 bytes (the instance walk steps over them
// by that much).
BOOLEAN CacheIsWellFormed(const void *Bytes, UINTN Size) {
  const Node *Path = (const Node *)Bytes;
  if (Bytes == nullptr || !DevicePathCheck(Path, Size)) return FALSE;
  for (const Node *Current = Path; !IsDevicePathEnd(Current); Current = NextDevicePathNode(Current)) {
    if (IsDevicePathEndInstance(Current) && DevicePathNodeLength(Current) != END_DEVICE_PATH_LENGTH) return FALSE;
  }
  return TRUE;
}

// The cache as read: absent, well-formed, malformed (deleted when DeleteMalformed; attributes 0
// delete whatever attributes it was stored with) or unreadable.
struct CacheRead {
  PoolPtr<Node> Cache;       // the well-formed cache, or empty
  BOOLEAN Writable = FALSE;  // FALSE when the cache could not be read: its instances must not be lost
};

void ReadCache(BOOLEAN DeleteMalformed, CacheRead &Read) {
  PoolPtr<Node> Bytes;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadVariableAlloc(gHddpVariableName, &gHddpVariableGuid, Bytes.Out(), &Size);
  Read.Writable = Status == EFI_NOT_FOUND || !EFI_ERROR(Status) ? TRUE : FALSE;
  if (EFI_ERROR(Status)) return;
  if (CacheIsWellFormed(Bytes.Get(), Size)) {
    Read.Cache.Reset(Bytes.Release());
    return;
  }
  if (DeleteMalformed) WriteVariable(gHddpVariableName, &gHddpVariableGuid, 0, 0, nullptr);
}

// The partition's path followed by the short path's nodes after its Hard Drive node.
Node *Expanded(const Node *Partition, const Node *ShortPath) {
  return DevicePathJoin(Partition, NextDevicePathNode(ShortPath));
}

// The first cached partition with the short path's signature (and, when Connect, whose
// controllers connect), expanded; null when none.
Node *SearchCache(const Node *Cache, const Node *ShortPath, BOOLEAN Connect) {
  Node *At = (Node *)Cache;
  while (At != nullptr) {
    PoolPtr<Node> Instance(DevicePathTakeInstance(&At, nullptr));
    if (!Instance) break;
    if (PartitionSignatureMatches(Instance.Get(), ShortPath) &&
        (!Connect || !EFI_ERROR(ConnectDevicePath(Instance.Get())))) {
      // A partition that was found but could not be joined (no memory) ends the search.
      return Expanded(Instance.Get(), ShortPath);
    }
  }
  return nullptr;
}

// Cuts the path after its HDDP_MAX_INSTANCES-th instance.
void LimitInstances(Node *Path) {
  UINTN Instances = 1;
  for (Node *Current = Path; !IsDevicePathEnd(Current); Current = NextDevicePathNode(Current)) {
    if (!IsDevicePathEndInstance(Current)) continue;
    if (Instances == HDDP_MAX_INSTANCES) {
      Current->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
      return;
    }
    ++Instances;
  }
}

// The found partition first, then the cached ones that are not it, at most
// HDDP_MAX_INSTANCES; written with attributes 7. Without memory the cache stays as it was.
void RememberPartition(const Node *Cache, const Node *Partition) {
  PoolPtr<Node> Others;
  if (Cache != nullptr && HasInstance(Cache, Partition)) {
    if (EFI_ERROR(RemoveInstancesInto(Cache, Partition, Others.Out()))) return;
  } else if (Cache != nullptr) {
    Others.Reset(DevicePathCopy(Cache));
    if (!Others) return;
  }
  PoolPtr<Node> Updated(Others ? DevicePathAddInstance(Partition, Others.Get()) : DevicePathCopy(Partition));
  if (!Updated) return;
  LimitInstances(Updated.Get());
  WriteVariable(gHddpVariableName, &gHddpVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                         DevicePathBytes(Updated.Get()), Updated.Get());
}

// Every controller connected, the first block device whose path has the signature; it
// becomes the cache's first instance.
Node *Scan(const CacheRead &Cache, const Node *ShortPath) {
  ConnectAllAndDispatch();
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<EFI_BLOCK_IO_PROTOCOL>())) return nullptr;
  for (EFI_HANDLE Handle : Handles) {
    const Node *Partition = DevicePathOfHandle(Handle);
    if (Partition == nullptr || !PartitionSignatureMatches(Partition, ShortPath)) continue;
    Node *Result = Expanded(Partition, ShortPath);
    if (Result != nullptr && Cache.Writable) RememberPartition(Cache.Cache.Get(), Partition);
    return Result;
  }
  return nullptr;
}

// The short path's first node as a Hard Drive node, in a well-formed path; else null.
const HARDDRIVE_DEVICE_PATH *ShortFormNode(const Node *Path) {
  if (Path == nullptr || !DevicePathCheck(Path, 0) || !IsHardDriveNode(Path)) return nullptr;
  return DevicePathNodeLength(Path) >= sizeof(HARDDRIVE_DEVICE_PATH) ? (const HARDDRIVE_DEVICE_PATH *)Path : nullptr;
}

}  // namespace

BOOLEAN PartitionSignatureMatches(const EFI_DEVICE_PATH_PROTOCOL *Candidate,
                                  const EFI_DEVICE_PATH_PROTOCOL *ShortPath) {
  if (Candidate == nullptr || ShortPath == nullptr) return FALSE;
  const HARDDRIVE_DEVICE_PATH *Found = FirstHardDrive(Candidate);
  if (Found == nullptr || !IsHardDriveNode(ShortPath) ||
      DevicePathNodeLength(ShortPath) < sizeof(HARDDRIVE_DEVICE_PATH)) {
    return FALSE;
  }
  const HARDDRIVE_DEVICE_PATH *Wanted = (const HARDDRIVE_DEVICE_PATH *)ShortPath;
  if (Found->MBRType != Wanted->MBRType || Found->SignatureType != Wanted->SignatureType) return FALSE;
  switch (Found->SignatureType) {
    case SIGNATURE_TYPE_MBR:
      return ReadUnaligned32(Found->Signature) == ReadUnaligned32(Wanted->Signature);
    case SIGNATURE_TYPE_GUID:
      return MemCompare(Found->Signature, Wanted->Signature, sizeof Found->Signature) == 0;
    default:
      return FALSE;
  }
}

void ExpandShortFormPath(EFI_DEVICE_PATH_PROTOCOL **Path) {
  if (Path == nullptr || *Path == nullptr) return;
  Node *Result = nullptr;
  if (ShortFormNode(*Path) != nullptr) {
    CacheRead Cache;
    ReadCache(TRUE, Cache);
    if (Cache.Cache) Result = SearchCache(Cache.Cache.Get(), *Path, TRUE);
    if (Result == nullptr) Result = Scan(Cache, *Path);
  }
  PoolFree(*Path);
  *Path = Result;
}

void ExpandFromCache(EFI_DEVICE_PATH_PROTOCOL **Path) {
  if (Path == nullptr || *Path == nullptr) return;
  Node *Result = nullptr;
  if (ShortFormNode(*Path) != nullptr) {
    CacheRead Cache;
    ReadCache(FALSE, Cache);
    if (Cache.Cache) Result = SearchCache(Cache.Cache.Get(), *Path, FALSE);
  }
  PoolFree(*Path);
  *Path = Result;
}

EFI_DEVICE_PATH_PROTOCOL *ExpandIfShortForm(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || DevicePathBytes(Path) == 0 || !IsHardDriveNode(Path)) return nullptr;
  Node *Copy = DevicePathCopy(Path);
  ExpandShortFormPath(&Copy);
  return Copy;
}

void TruncateAtPartition(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return;
  for (Node *Current = Path; !IsDevicePathEnd(Current); Current = NextDevicePathNode(Current)) {
    const UINTN Length = DevicePathNodeLength(Current);
    if (Length < sizeof(Node)) return;
    if (IsHardDriveNode(Current)) {
      SetDevicePathEndNode(Current);
      return;
    }
  }
}
