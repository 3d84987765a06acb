/*
 * Answers device path lookups from a snapshot. Begin lists a protocol's handles once and keeps
 * them with their path pointers in a free slot of a fixed array, Locate compares the caller's path
 * with each stored one, and End frees the lists and empties the slots. The paths are borrowed from
 * the firmware, so the tables must end before any of those handles goes away.
 */
#include "support/device_path_table.h"

#include "platform/system_table.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"

namespace {

struct TableEntry {
  EFI_HANDLE Handle;
  const EFI_DEVICE_PATH_PROTOCOL *Path;  // the handle's own interface; null without one
};

struct Table {
  // Marks the slot as taken. A running table may have Count 0 and then answers EFI_NOT_FOUND.
  BOOLEAN Running;
  EFI_GUID Protocol;
  TableEntry *Entries;
  UINTN Count;
};

constinit Table gTables[DEVICE_PATH_TABLE_PROTOCOLS] = {};

Table *RunningTable(const EFI_GUID &Protocol) {
  for (Table &Each : gTables) {
    if (Each.Running && GuidEqual(&Each.Protocol, &Protocol)) return &Each;
  }
  return nullptr;
}

// Bytes of Prefix's nodes before its first End node when they begin Path node for node; -1
// when they do not, or when a node is shorter than its header.
INTN NodePrefixBytes(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Bytes = 0;
  while (!IsDevicePathEndType(Prefix)) {
    const UINTN Length = DevicePathNodeLength(Prefix);
    // The end and length tests come first, so that the compare covers one node that both paths
    // have in full.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || IsDevicePathEndType(Path) ||
        DevicePathNodeLength(Path) != Length || MemCompare(Prefix, Path, Length) != 0) {
      return -1;
    }
    Bytes += Length;
    Prefix = NextDevicePathNode(Prefix);
    Path = NextDevicePathNode(Path);
  }
  return (INTN)Bytes;
}

}  // namespace

BOOLEAN DevicePathTableBegin(const EFI_GUID &Protocol) {
  // A second call keeps the first snapshot and does not refresh it.
  if (RunningTable(Protocol) != nullptr) return TRUE;
  Table *Free = nullptr;
  for (Table &Each : gTables) {
    if (!Each.Running) {
      Free = &Each;
      break;
    }
  }
  if (Free == nullptr) return FALSE;
  EFI_BOOT_SERVICES *Services = gServices.BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  const EFI_STATUS Status = Services->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles);
  if (Status == EFI_NOT_FOUND) Count = 0;
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return FALSE;
  if (Status == EFI_SUCCESS && Handles == nullptr) Count = 0;
  // The extra byte keeps the request above zero when there are no handles.
  TableEntry *Entries = (TableEntry *)PoolAlloc(Count * sizeof(TableEntry) + 1);
  if (Entries == nullptr) {
    if (Handles != nullptr) Services->FreePool(Handles);
    return FALSE;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Path = nullptr;
    // A handle without a path keeps its entry, with a null that Locate skips.
    if (EFI_ERROR(Services->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path))) Path = nullptr;
    Entries[Index] = {Handles[Index], (const EFI_DEVICE_PATH_PROTOCOL *)Path};
  }
  if (Handles != nullptr) Services->FreePool(Handles);
  *Free = {TRUE, Protocol, Entries, Count};
  return TRUE;
}

void DevicePathTableEnd() {
  for (Table &Each : gTables) {
    if (Each.Running) PoolFree(Each.Entries);
    Each = Table{};
  }
}

BOOLEAN DevicePathTableLocate(const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Handle,
                              EFI_STATUS *Status) {
  const Table *Running = RunningTable(Protocol);
  if (Running == nullptr) return FALSE;
  // A mismatch also gives -1 and so cannot win, while a stored path of a lone End node matches
  // with 0 bytes.
  INTN Best = -1;
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Running->Count; ++Index) {
    const TableEntry &Entry = Running->Entries[Index];
    if (Entry.Path == nullptr) continue;
    const INTN Bytes = NodePrefixBytes(Entry.Path, *Path);
    if (Bytes > Best) {
      Best = Bytes;
      Found = Entry.Handle;
    }
  }
  if (Found == nullptr) {
    *Status = EFI_NOT_FOUND;
    return TRUE;
  }
  *Handle = Found;
  *Path = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)*Path + Best);
  *Status = EFI_SUCCESS;
  return TRUE;
}
