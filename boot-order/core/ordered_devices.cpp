/*
 * Turns boot options and device nodes into per-kind slot arrays. CollectExistingOptions loads the
 * options, flags those of disabled devices and hands out slots with their own copies.
 * BuildOrderedDeviceArray takes these slots as Existing, lets each database node claim a fitting
 * option, adds the entry-list nodes not yet covered, and sorts the result. Its slots only borrow
 * the nodes and their paths, so the lists must outlive the array. The remaining functions count
 * entries, rewrite the disabled flag and put a BBS node before a path.
 */
#include "boot-order/core/ordered_devices.h"

#include "boot-order/core/option_fit.h"
#include "boot-order/options/boot_order_options.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/options/refresh.h"
#include "support/device_path.h"
#include "support/list.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

BOOLEAN IsOfKind(const LoadOptionRecord *Option, UINT32 Kind) {
  return (IsBbsOption(Option) ? BOOT_KIND_LEGACY : BOOT_KIND_UEFI) == Kind;
}

// The cast holds only while the link is the first member of BootEntryNode. The list head has no
// node around it, so callers compare against it first.
const BootEntryNode *NodeOf(const ListEntry *Link) { return reinterpret_cast<const BootEntryNode *>(Link); }

// The existing option that the node claims for the device array: found among the existing
// slots, not claimed by an earlier slot, fitting the node's class, the node enabled.
BOOLEAN FindFittingOption(const BootEntryNode *Node, UINT32 Kind, const OrderedDeviceSlot *Array, UINTN Count,
                          const OrderedDeviceSlot *Existing, UINTN ExistingCount, const BbsTableView *Table,
                          UINT16 *Found) {
  const BOOLEAN Legacy = Kind == BOOT_KIND_LEGACY;
  for (UINTN From = 0; From < ExistingCount;) {
    UINT16 Number = 0;
    const BOOLEAN Any = Legacy ? FindLegacyOptionForNode(Node, Existing + From, ExistingCount - From, &Number, TRUE)
                               : FindUefiOptionForNode(Node, Existing + From, ExistingCount - From, &Number, TRUE);
    if (!Any) return FALSE;
    // The slot found; the next try starts after it (every slot before it failed the search).
    UINTN At = From;
    while (At < ExistingCount && Existing[At].Number != Number) ++At;
    // Moving past the slot just tried makes each round shorter, so the loop ends even when every
    // candidate is refused.
    From = At + 1;

    UINT16 InArray = 0;
    // This asks about the node, not about Number: a node that may already claim a slot of the
    // array under construction gets no second one.
    const BOOLEAN Listed = Legacy ? FindLegacyOptionForNode(Node, Array, Count, &InArray, FALSE)
                                  : FindUefiOptionForNode(Node, Array, Count, &InArray, FALSE);
    if (Listed) continue;
    // The fit narrows the mask, so each candidate must start again from 3.
    UINT32 Mask = FIT_MASK_EITHER;
    const BOOLEAN Fits = Legacy ? LegacyOptionFitsNode(Table, Number, Node, &Mask, TRUE)
                                : UefiOptionFitsNode(Number, Node, &Mask, TRUE);
    // The node must carry every class bit left in the mask. With mask 2, classes 2 and 3 pass and
    // 1 fails; with mask 3, only a node having both bits passes.
    if (!Fits || (Node->DeviceClass & Mask) != Mask || Node->Enabled == 0) continue;
    *Found = Number;
    return TRUE;
  }
  return FALSE;
}

// Walking from the head, a later node with the key of an earlier one is unlinked and freed;
// after each removal the walk starts again.
void RemoveDuplicateKeys(ListEntry *Head) {
  if (Head == nullptr) return;
  BOOLEAN Removed = TRUE;
  while (Removed) {
    Removed = FALSE;
    for (ListEntry *First = Head->Forward; First != Head && !Removed; First = First->Forward) {
      // Later is freed, so the inner loop must break before reading its link. First is still in
      // the list, so the outer step may follow its link before Removed ends that loop. Keys 5, 7,
      // 5 become 5, 7 and one more walk finds nothing.
      for (ListEntry *Later = First->Forward; Later != Head; Later = Later->Forward) {
        if (NodeOf(Later)->Key != NodeOf(First)->Key) continue;
        ListRemove(Later);
        PoolFree(Later);
        Removed = TRUE;
        break;
      }
    }
  }
}

}  // namespace

ListEntry *DatabaseListOf(const BootDeviceDatabaseProtocol *Database, UINT32 Kind) {
  if (Database == nullptr) return nullptr;
  return Kind == BOOT_KIND_LEGACY ? Database->LegacyList : Kind == BOOT_KIND_UEFI ? Database->UefiList : nullptr;
}

BOOLEAN DeviceNotDisabled(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, const LoadOptionRecord *Option) {
  const ListEntry *Head = DatabaseListOf(Database, Kind);
  if (Head == nullptr || Option == nullptr) return TRUE;
  const BOOLEAN Owned = (Option->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0 ? TRUE : FALSE;
  for (const ListEntry *Link = Head->Forward; Link != nullptr && Link != Head; Link = Link->Forward) {
    const BootEntryNode *Node = NodeOf(Link);
    // Both sides are reduced to truth values, so a node with Present set is compared only with
    // database-owned options, and one without it only with the others.
    if ((Node->Present != 0) != (Owned != 0)) continue;
    if ((UINT32)(Node->DeviceClass & FIT_MASK_EITHER) != DeviceClassOf(Option->DeviceFlags)) continue;
    if (!PciChainMatches(Node->DevicePath, Option->FilePathList, FALSE)) continue;
    // An enabled match does not end the walk: a later disabled node of the same device still
    // decides the answer.
    if (Node->Enabled == 0) return FALSE;
  }
  return TRUE;
}

// Only for arrays from CollectExistingOptions. A slot of the ordered array borrows its node's
// path, which this would free under the node.
void FreeExistingOptions(OrderedDeviceSlot *Array, UINTN Count) {
  if (Array == nullptr) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    PoolFree(Array[Index].Description);
    PoolFree(Array[Index].DevicePath);
  }
  PoolFree(Array);
}

void CollectExistingOptions(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, OrderedDeviceSlot **Array,
                            UINTN *Count) {
  *Array = nullptr;
  *Count = 0;
  LoadOptionArray Options;
  {
    UINTN Loaded = 0;
    LoadOptionRecord *Records = LoadBootOrderOptions(&Loaded);
    Options.Reset(Records, Loaded);
  }
  if (Options.Count() == 0) return;
  // Room for every loaded option, though Used may end lower. The zero fill also leaves Entry null,
  // as these slots have no node.
  auto *Slots = static_cast<OrderedDeviceSlot *>(PoolAllocZero(Options.Count() * sizeof(OrderedDeviceSlot)));
  if (Slots == nullptr) return;
  UINTN Used = 0;
  for (LoadOptionRecord &Option : Options) {
    const UINT32 Flags = Option.DeviceFlags;
    const UINT32 Keyed = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE;
    // An inactive option stays only with both flags set; one of the two is not enough.
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0 && (Flags & Keyed) != Keyed) continue;
    if (!IsOfKind(&Option, Kind)) continue;
    const BOOLEAN Enabled = IsExcludedDescription(&Option) ? TRUE : DeviceNotDisabled(Database, Kind, &Option);
    if (!Enabled) {
      // This changes the stored option while collecting, and comes before the check for
      // LOAD_OPTION_KIND_BOOT, so options of other kinds are marked too. A failed write is
      // ignored, and the option gets no slot either way.
      SetDeviceDisabled((UINT16)Option.Number, TRUE);
      continue;
    }
    if (Option.Kind != LOAD_OPTION_KIND_BOOT) continue;
    // The slots leave this function while Options is local to it, hence the copies. If either copy
    // fails, only this option is dropped.
    CHAR16 *Description = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Option.Description), Option.Description));
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathCopy(Option.FilePathList);
    if (Description == nullptr || Path == nullptr) {
      PoolFree(Description);
      PoolFree(Path);
      continue;
    }
    OrderedDeviceSlot &Slot = Slots[Used++];
    Slot.SortKey = 0;
    Slot.Number = (UINT16)Option.Number;
    Slot.Description = Description;
    Slot.DevicePath = Path;
  }
  if (Used == 0) {
    PoolFree(Slots);
    return;
  }
  *Array = Slots;
  *Count = Used;
}

void SortDeviceSlots(OrderedDeviceSlot *Array, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    for (UINTN J = I + 1; J < Count; ++J) {
      // Equal keys are not exchanged with each other, yet a third can reorder them: keys 3a, 3b, 1
      // become 1, 3b, 3a when the first and last change places.
      if (ReadUnaligned64(&Array[J].SortKey) >= ReadUnaligned64(&Array[I].SortKey)) continue;
      OrderedDeviceSlot Swap;
      MemCopy(&Swap, &Array[I], sizeof Swap);
      MemCopy(&Array[I], &Array[J], sizeof Swap);
      MemCopy(&Array[J], &Swap, sizeof Swap);
    }
  }
}

void BuildOrderedDeviceArray(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, OrderedDeviceSlot *Array,
                             UINTN *Count, UINTN Limit, const OrderedDeviceSlot *Existing, UINTN ExistingCount,
                             const void *Context) {
  *Count = 0;
  if (Array == nullptr || Kind >= BOOT_KIND_COUNT) return;
  // Context is read as a BBS table for the legacy kind only; for UEFI it is ignored.
  const auto *Table = static_cast<const BbsTableView *>(Kind == BOOT_KIND_LEGACY ? Context : nullptr);
  UINTN Used = 0;
  const ListEntry *Head = DatabaseListOf(Database, Kind);
  if (Head != nullptr && Existing != nullptr) {
    // Database nodes come first, so they take the slots when Limit is too small for both sources.
    for (const ListEntry *Link = Head->Forward; Link != nullptr && Link != Head && Used < Limit; Link = Link->Forward) {
      BootEntryNode *Node = const_cast<BootEntryNode *>(NodeOf(Link));
      UINT16 Number = 0;
      if (!FindFittingOption(Node, Kind, Array, Used, Existing, ExistingCount, Table, &Number)) continue;
      OrderedDeviceSlot &Slot = Array[Used++];
      Slot.SortKey = Node->SortKey;
      Slot.Number = Number;
      Slot.Entry = Node;
      Slot.DevicePath = Node->DevicePath;
    }
  }

  ListEntry *Entries = gBootEntries.Kind[Kind].EntryList;
  // This must precede the loop below, which stores pointers to these nodes in slots. Pointers to
  // entry nodes kept from before the call may be stale afterwards.
  RemoveDuplicateKeys(Entries);
  if (Entries != nullptr) {
    for (ListEntry *Link = Entries->Forward; Link != Entries && Used < Limit; Link = Link->Forward) {
      BootEntryNode *Node = reinterpret_cast<BootEntryNode *>(Link);
      BOOLEAN Known = FALSE;
      for (UINTN Index = 0; Index < Used && !Known; ++Index) {
        const BootEntryNode *Other = Array[Index].Entry;
        // Keys in the entry list are unique by now, so only a slot from the database loop can
        // match. The same key with another device class still gets its own slot.
        Known = Other != nullptr && Other->Key == Node->Key && Other->DeviceClass == Node->DeviceClass;
      }
      if (Known) continue;
      OrderedDeviceSlot &Slot = Array[Used++];
      Slot.SortKey = Node->SortKey;
      Slot.Number = Node->Number;
      Slot.Entry = Node;
      Slot.DevicePath = Node->DevicePath;
    }
  }
  SortDeviceSlots(Array, Used);
  *Count = Used;
}

UINTN CountKindEntries(const BootDeviceDatabaseProtocol *Database, UINT32 Kind) {
  if (Database == nullptr || Kind >= BOOT_KIND_COUNT) return 0;
  // A plain sum without matching: 3 existing options and 2 nodes give 5, even if both nodes share
  // a key and one would later be removed.
  UINTN Count = gBootEntries.Kind[Kind].ExistingCount;
  const ListEntry *Head = gBootEntries.Kind[Kind].EntryList;
  if (Head != nullptr) {
    for (const ListEntry *Link = Head->Forward; Link != Head; Link = Link->Forward) ++Count;
  }
  return Count;
}

EFI_STATUS SetDeviceDisabled(UINT16 Number, BOOLEAN Disabled) {
  OwnedLoadOption Option;
  EFI_STATUS Status = ReadBootOption(Number, Option.Get());
  if (EFI_ERROR(Status)) return Status;
  const UINT32 Flags = Disabled ? (Option->DeviceFlags | DEVICE_FLAG_DEVICE_DISABLED)
                                : (Option->DeviceFlags & ~DEVICE_FLAG_DEVICE_DISABLED);
  if (Flags == Option->DeviceFlags) return EFI_SUCCESS;
  Option->DeviceFlags = Flags;
  // An option without a real number has no variable to write, so the changed flag is dropped and
  // success returned.
  if (Option->Number >= LOAD_OPTION_NO_NUMBER) return EFI_SUCCESS;
  return WriteLoadOption(Option.Get());
}

EFI_DEVICE_PATH_PROTOCOL *MakeLegacyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN PathSize = DevicePathBytes(Path);
  if (PathSize == 0) return nullptr;
  constexpr UINTN kNodeSize = sizeof(BBS_BBS_DEVICE_PATH) + 1;  // with the empty description
  auto *Bytes = static_cast<UINT8 *>(PoolAlloc(kNodeSize + PathSize));
  if (Bytes == nullptr) return nullptr;
  auto *Node = reinterpret_cast<BBS_BBS_DEVICE_PATH *>(Bytes);
  Node->Header.Type = BBS_DEVICE_PATH;
  Node->Header.SubType = BBS_BBS_DP;
  // The length covers the added terminator byte, so the next node starts exactly where Path is
  // copied. No end node is written here; the result ends as Path does.
  SetDevicePathNodeLength(&Node->Header, kNodeSize);
  Node->DeviceType = 0xFFFF;
  Node->StatusFlag = 0;
  Bytes[sizeof(BBS_BBS_DEVICE_PATH)] = 0;
  MemCopy(Bytes + kNodeSize, Path, PathSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
}
