/*
 * Gives each database node of one kind a boot option number, in a pass whose state lives in
 * gBootEntries.Pass. The first node opens the pass, which captures BootOrder and the saved record;
 * BindNodeOption then looks for a number in the captured options, the record and the entry list,
 * and creates an option only when all three fail. After each binding, ReconcileCapturedOptions
 * compares the remaining captured options with the node. Kept and Dropped marks collected on the
 * way decide what EndPass deletes, so a pass must be ended with a null node before another kind
 * can be bound.
 */
#include "boot-order/core/entry_binding.h"

#include "boot-order/core/option_fit.h"
#include "boot-order/core/ordered_devices.h"
#include "boot-order/options/boot_order_options.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/load_option_variables.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/options/option_order.h"
#include "boot-order/options/refresh.h"
#include "boot-order/setup-pages/hii_forms.h"
#include "boot-order/shared/boot_order_record.h"
#include "platform/system_table.h"
#include "support/device_path.h"
#include "support/list.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/variables.h"

namespace {

// Tested as a pair: a masked value equal to DEVICE_FLAG_DATABASE_OWNED alone means owned but not
// keyed, while equality with the whole constant means both.
constexpr UINT32 kOwnedKeyed = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE;
// The node's part of an option's flags.
constexpr UINT32 kNodeFlags = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_CLASS_MASK | DEVICE_FLAG_KEY_MASK;
// Read back as a 16-bit index this is 65535, which BbsEntryFitsNode rejects for any table with no
// more than 65535 entries.
constexpr UINT8 kLegacyNoBbsIndex[2] = {0xFF, 0xFF};

BindingPassState &Pass() { return gBootEntries.Pass; }

BOOLEAN IsOfKind(const LoadOptionRecord *Option, UINT32 Kind) {
  return (IsBbsOption(Option) ? BOOT_KIND_LEGACY : BOOT_KIND_UEFI) == Kind;
}
BOOLEAN Owned(const LoadOptionRecord *Option) { return (Option->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0; }

// The class is masked after the shift, so a class value too wide for its field cannot spill into
// neighbouring bits. Keyed presence is left out on purpose of the result: FillNodeOption adds it,
// the takeover paths do not.
UINT32 NodeFlags(const BootEntryNode *Node) {
  return DEVICE_FLAG_DATABASE_OWNED | (((UINT32)Node->DeviceClass << DEVICE_FLAG_CLASS_SHIFT) & DEVICE_FLAG_CLASS_MASK) |
         ((UINT32)NodeKey16(Node) << DEVICE_FLAG_KEY_SHIFT);
}

const CHAR16 *RecordNameOf(UINT32 Kind) {
  return Kind == BOOT_KIND_UEFI ? gUefiBootOrderRecordName : gLegacyBootOrderRecordName;
}

// Resetting the whole state also clears Started, which lets the next node passed with First set
// open a new pass, possibly for the other kind.
void EndPassState() {
  BindingPassState &State = Pass();
  PoolFree(State.Captured);
  PoolFree(State.TakenOverKeys);
  State = BindingPassState{};
}

// The option a node stands for, as a new option is made: inactive, owned and keyed, the
// node's description and path (behind an empty BBS node for kind 0), the owner tag or the
// "no BBS index" bytes as optional data.
EFI_STATUS FillNodeOption(LoadOptionRecord *Record, const BootEntryNode *Node, UINT32 Kind, UINT64 Number) {
  PoolPtr<CHAR16> Description(GetStringOrEnglish(Node->StringPackage, Node->StringId));
  if (!Description) return EFI_NOT_FOUND;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(Kind == BOOT_KIND_LEGACY ? MakeLegacyDevicePath(Node->DevicePath)
                                                                   : DevicePathCopy(Node->DevicePath));
  // A missing path has two causes, told apart here: the node had none to give, or building the new
  // path failed.
  if (!Path) return Node->DevicePath == nullptr ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  const OptionTrailer Trailer = {NodeFlags(Node) | DEVICE_FLAG_KEYED_PRESENCE, LOAD_OPTION_SIGNATURE};
  const void *Optional = Kind == BOOT_KIND_UEFI ? (const void *)&gBootOptionOwnerTag : (const void *)kLegacyNoBbsIndex;
  const UINT32 OptionalSize = Kind == BOOT_KIND_UEFI ? (UINT32)sizeof gBootOptionOwnerTag : (UINT32)sizeof kLegacyNoBbsIndex;
  return FillLoadOption(Record, Number, LOAD_OPTION_KIND_BOOT, 0, Description.Get(), Path.Get(), Optional, OptionalSize,
                        &Trailer);
}

// Dropped entries are passed over because their number no longer takes part in the pass. The
// pointer leads into the pass's own array and is valid only until EndPassState.
CapturedOption *FindCaptured(UINT16 Number) {
  BindingPassState &State = Pass();
  for (UINTN Index = 0; Index < State.CapturedCount; ++Index) {
    if (!State.Captured[Index].Dropped && State.Captured[Index].Number == Number) return &State.Captured[Index];
  }
  return nullptr;
}

// Slot 0 of TakenOverKeys holds the number of keys and the keys start at slot 1. After takeovers
// for keys 5 and 9 the array begins 2, 5, 9.
BOOLEAN KeyTakenOver(UINT64 Key) {
  const BindingPassState &State = Pass();
  for (UINT64 Index = 0; Index < State.TakenOverKeys[0]; ++Index) {
    if (State.TakenOverKeys[1 + Index] == Key) return TRUE;
  }
  return FALSE;
}

// A key is stored once, and a full array ignores further keys. With a capacity of 3 the array has
// 4 slots, so the last key lands in slot 3, the final one.
void RecordTakenOver(UINT64 Key) {
  BindingPassState &State = Pass();
  if (KeyTakenOver(Key) || State.TakenOverKeys[0] >= State.TakenOverCapacity) return;
  State.TakenOverKeys[1 + State.TakenOverKeys[0]++] = Key;
}

// Pass start: capture BootOrder, delete the kind-1 options of devices that are gone for good,
// read the kind's record. The pass opens only when all of it worked.
void StartPass(UINT32 Kind) {
  BindingPassState &State = Pass();
  // Set before anything can fail, so a pass that does not open is not tried again for each node;
  // later nodes get OpenStatus instead.
  State.Started = TRUE;
  State.Kind = Kind;
  LoadOptionArray Options;
  {
    UINTN Count = 0;
    LoadOptionRecord *Records = LoadBootOrderOptions(&Count);
    Options.Reset(Records, Count);
  }
  // The extra element keeps the allocation from being empty when BootOrder has no options; in the
  // key array it is also the slot for the count.
  State.Captured = static_cast<CapturedOption *>(PoolAllocZero((Options.Count() + 1) * sizeof(CapturedOption)));
  State.TakenOverKeys = static_cast<UINT64 *>(PoolAllocZero((Options.Count() + 1) * sizeof(UINT64)));
  if (State.Captured == nullptr || State.TakenOverKeys == nullptr) {
    PoolFreeAndClear(&State.Captured);
    PoolFreeAndClear(&State.TakenOverKeys);
    State.OpenStatus = EFI_OUT_OF_RESOURCES;
    return;
  }
  State.TakenOverCapacity = Options.Count();
  // Captured is filled in the order of Options, and the deletion loop below relies on this when it
  // uses one Index for both arrays.
  for (const LoadOptionRecord &Option : Options) {
    State.Captured[State.CapturedCount++] = CapturedOption{(UINT16)Option.Number, FALSE, FALSE};
  }

  if (Kind == BOOT_KIND_UEFI) {
    // The numbers leave BootOrder in one write before any of the options is deleted.
    RefreshChanges Changes;
    BOOLEAN Any = FALSE;
    if (Changes.Begin()) {
      for (UINTN Index = 0; Index < Options.Count(); ++Index) {
        LoadOptionRecord &Option = Options[Index];
        // Only owned options without keyed presence that are also inactive go on to the presence
        // test. BBS options, users' options, keyed options and active ones stay.
        if (IsBbsOption(&Option) || (Option.DeviceFlags & kOwnedKeyed) != DEVICE_FLAG_DATABASE_OWNED ||
            (Option.Attributes & LOAD_OPTION_ACTIVE) != 0) {
          continue;
        }
        BOOLEAN Present = TRUE;
        // A presence test that fails counts as present, so an option is deleted only on a definite
        // answer that its target is gone.
        if (EFI_ERROR(OptionTargetPresent(&Option, &Present)) || Present) continue;
        Changes.RemoveNumber(Option.Number);
        Changes.DeleteOptionLater(Option.Number);
        State.Captured[Index].Dropped = TRUE;
        Any = TRUE;
      }
      if (Any) Changes.Finish();
    }
  }

  BootOrderRecord *Record = nullptr;
  const EFI_STATUS Status = ReadBootOrderRecord(RecordNameOf(Kind), &Record);
  // Without the record the pass stays closed and the captured list is emptied. Deletions made
  // above are not undone.
  if (EFI_ERROR(Status)) {
    PoolFreeAndClear(&State.Captured);
    PoolFreeAndClear(&State.TakenOverKeys);
    State.CapturedCount = 0;
    State.OpenStatus = Status;
    return;
  }
  MemCopy(&State.Record, Record, sizeof State.Record);
  PoolFree(Record);
  State.Open = TRUE;
}

// Pass end: the owned options of the kind that no node claimed leave BootOrder, then the
// store; the entry-list nodes of taken-over keys go.
void EndPass() {
  BindingPassState &State = Pass();
  // A pass that never opened has bound no node, so unclaimed options say nothing about missing
  // devices and none are deleted.
  if (State.Open) {
    RefreshChanges Changes;
    if (Changes.Begin()) {
      BOOLEAN Any = FALSE;
      for (UINTN Index = 0; Index < State.CapturedCount; ++Index) {
        const CapturedOption &Captured = State.Captured[Index];
        if (Captured.Kept || Captured.Dropped) continue;
        OwnedLoadOption Option;
        if (EFI_ERROR(ReadBootOption(Captured.Number, Option.Get()))) continue;
        // The option is read again because its flags may have changed during the pass: a user's
        // option marked as owned by the reconciling step is judged by its present owner. Users'
        // options and those of the other kind stay.
        if (!Owned(Option.Get()) || !IsOfKind(Option.Get(), State.Kind)) continue;
        Changes.RemoveNumber(Captured.Number);
        Changes.DeleteOptionLater(Captured.Number);
        Any = TRUE;
      }
      if (Any) Changes.Finish();
    }
    ListEntry *Head = gBootEntries.Kind[State.Kind].EntryList;
    for (UINT64 Index = 0; Head != nullptr && Index < State.TakenOverKeys[0]; ++Index) {
      const UINT64 Key = State.TakenOverKeys[1 + Index];
      for (ListEntry *Link = Head->Forward; Link != Head;) {
        // Next is taken before the removal, since the link is the start of the node and is freed
        // with it.
        ListEntry *Next = Link->Forward;
        if (reinterpret_cast<BootEntryNode *>(Link)->Key == Key) {
          ListRemove(Link);
          PoolFree(Link);
        }
        Link = Next;
      }
    }
  }
  EndPassState();
}

// The first item of the saved record whose option is the database's with the node's key.
BOOLEAN FindNodeOptionInRecord(const BootEntryNode *Node, UINT16 *Number) {
  const BootOrderRecord &Record = Pass().Record;
  for (UINTN Place = 0; Place < Record.Count && Place < BOOT_ORDER_RECORD_CAPACITY; ++Place) {
    // Items are tried in record order, and an unreadable one is passed over rather than ending the
    // search. Number is written only on a match.
    const UINT16 Item = ReadUnaligned16(&Record.Item[Place]);
    OwnedLoadOption Option;
    if (EFI_ERROR(ReadBootOption(Item, Option.Get()))) continue;
    if (Owned(Option.Get()) && DatabaseKeyOf(Option->DeviceFlags) == NodeKey16(Node)) {
      *Number = Item;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN RecordListsNumber(const CHAR16 *Name, UINT16 Number) {
  BootOrderRecord *Record = nullptr;
  // A record that cannot be read counts as not naming the number.
  if (EFI_ERROR(ReadBootOrderRecord(Name, &Record))) return FALSE;
  BOOLEAN Found = FALSE;
  for (UINTN Place = 0; Place < Record->Count && !Found; ++Place) Found = ReadUnaligned16(&Record->Item[Place]) == Number;
  PoolFree(Record);
  return Found;
}

// Takes Number out of BootOrder (and the UEFI record), then deletes its option. A BootOrder
// that could not be written keeps the option.
void RemoveAndDelete(UINT16 Number) {
  const EFI_STATUS Status = RemoveFromOrder(gBootOrderName, Number);
  // EFI_NOT_FOUND means the number was not in the order to begin with, so the option can still be
  // deleted without leaving a dangling entry.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return;
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootOptionName(Name, Number);
  DeleteVariable(Name, &gEfiGlobalVariableGuid);
}

}  // namespace

void BuildEntryList(ListEntry *DatabaseList, ListEntry **EntryList, UINT32 Kind, const void *Context) {
  if (EntryList == nullptr || Kind >= BOOT_KIND_COUNT) return;
  // The head is made and handed to the caller even if no node is added later. If it cannot be
  // allocated, no pass has been started and none needs ending.
  if (*EntryList == nullptr) {
    auto *Head = static_cast<ListEntry *>(PoolAlloc(sizeof(ListEntry)));
    if (Head == nullptr) return;
    ListInit(Head);
    *EntryList = Head;
  }
  ListEntry *Entries = *EntryList;
  if (DatabaseList != nullptr) {
    for (const ListEntry *Link = DatabaseList->Forward; Link != nullptr && Link != DatabaseList; Link = Link->Forward) {
      const BootEntryNode *Node = reinterpret_cast<const BootEntryNode *>(Link);
      if (Node->Present == 0 || Node->Enabled == 0) continue;
      BOOLEAN Held = FALSE;
      for (const ListEntry *At = Entries->Forward; At != Entries && !Held; At = At->Forward) {
        const BootEntryNode *Copy = reinterpret_cast<const BootEntryNode *>(At);
        // The key alone is not enough: a node with the same key but another path or class gets its
        // own entry.
        Held = Copy->Key == Node->Key && DevicePathsEqual(Copy->DevicePath, Node->DevicePath) &&
               Copy->DeviceClass == Node->DeviceClass;
      }
      if (Held) continue;
      // The copy is shallow. Its DevicePath still points at the database node's path, so that path
      // has to outlive the entry, and freeing the copy must not free it.
      auto *Copy = static_cast<BootEntryNode *>(PoolAllocCopy(sizeof(BootEntryNode), Node));
      if (Copy == nullptr) continue;
      UINT16 Number = 0xFFFF;
      // First is TRUE for every node, yet only the first one opens the pass, because Started is
      // set from then on. The copy joins the list only after it has a number, so the entry-list
      // search never meets the node being bound.
      if (EFI_ERROR(BindNodeOption(Copy, &Number, Kind, Context, TRUE))) {
        PoolFree(Copy);
        continue;
      }
      Copy->Number = Number;
      ListAppend(Entries, &Copy->Link);
    }
  }
  // Ends the pass even if no node was bound; the returned EFI_INVALID_PARAMETER is the normal
  // answer to a null node and is ignored.
  BindNodeOption(nullptr, nullptr, Kind, nullptr, FALSE);
}

EFI_STATUS BindNodeOption(const BootEntryNode *Node, UINT16 *Number, UINT32 Kind, const void *Context,
                          BOOLEAN First, UINT32 *Outcome) {
  if (Kind >= BOOT_KIND_COUNT) return EFI_INVALID_PARAMETER;
  BindingPassState &State = Pass();
  if (Node == nullptr) {
    if (!First) EndPass();
    return EFI_INVALID_PARAMETER;
  }
  if (Number == nullptr) return EFI_INVALID_PARAMETER;
  if (First && !State.Started) StartPass(Kind);
  if (!State.Started) return EFI_NOT_STARTED;
  if (!State.Open) return State.OpenStatus;
  // Captured marks and the loaded record belong to one kind, so a node of the other kind is
  // refused while the pass is open.
  if (Kind != State.Kind) return EFI_INVALID_PARAMETER;

  UINT32 Result = BINDING_OUTCOME_CREATED;
  BOOLEAN Bound = FALSE;
  // The driver's own option of BootOrder for this device.
  for (UINTN Index = 0; Index < State.CapturedCount && !Bound; ++Index) {
    CapturedOption &Captured = State.Captured[Index];
    if (Captured.Dropped) continue;
    OwnedLoadOption Option;
    if (EFI_ERROR(ReadBootOption(Captured.Number, Option.Get()))) continue;
    if (!IsOfKind(Option.Get(), Kind) || !Owned(Option.Get()) || DatabaseKeyOf(Option->DeviceFlags) != NodeKey16(Node)) {
      continue;
    }
    // Without this mark EndPass would take the option for one that no device claimed and delete
    // it.
    Captured.Kept = TRUE;
    *Number = Captured.Number;
    Result = BINDING_OUTCOME_CAPTURED;
    Bound = TRUE;
  }
  if (!Bound && FindNodeOptionInRecord(Node, Number)) {
    // The record can name an option that BootOrder does not, so there may be no captured entry to
    // mark.
    if (CapturedOption *Captured = FindCaptured(*Number)) Captured->Kept = TRUE;
    Result = BINDING_OUTCOME_RECORD;
    Bound = TRUE;
  }
  if (!Bound && gBootEntries.Kind[Kind].EntryList != nullptr) {
    const ListEntry *Head = gBootEntries.Kind[Kind].EntryList;
    for (const ListEntry *Link = Head->Forward; Link != Head && !Bound; Link = Link->Forward) {
      const BootEntryNode *Held = reinterpret_cast<const BootEntryNode *>(Link);
      // List nodes hold the whole Key, so it is compared directly and not through NodeKey16 as
      // option flags are.
      if (Held->Key != Node->Key) continue;
      *Number = Held->Number;
      Result = BINDING_OUTCOME_ENTRY_LIST;
      Bound = TRUE;
    }
  }
  if (!Bound) {
    OwnedLoadOption Option;
    // The option starts without a number, and the one to report is read from it after
    // AddLoadOption succeeds. It is not among the captured options, so EndPass does not consider
    // it for deletion.
    EFI_STATUS Status = FillNodeOption(Option.Get(), Node, Kind, LOAD_OPTION_NO_NUMBER);
    if (!EFI_ERROR(Status)) Status = AddLoadOption(Option.Get(), (UINTN)-1);
    if (EFI_ERROR(Status)) return Status;
    *Number = (UINT16)Option->Number;
  }
  if (Outcome != nullptr) *Outcome = Result;
  ReconcileCapturedOptions(*Number, Node, Kind, Context);
  return EFI_SUCCESS;
}

void ReconcileCapturedOptions(UINT16 Number, const BootEntryNode *Node, UINT32 Kind, const void *Context) {
  BindingPassState &State = Pass();
  if (!State.Open || Node == nullptr) return;
  const auto *Table = static_cast<const BbsTableView *>(Kind == BOOT_KIND_LEGACY ? Context : nullptr);
  for (UINTN Index = 0; Index < State.CapturedCount; ++Index) {
    CapturedOption &Captured = State.Captured[Index];
    if (Captured.Dropped) continue;
    OwnedLoadOption Option;
    if (EFI_ERROR(ReadBootOption(Captured.Number, Option.Get()))) continue;
    const UINT32 Flags = Option->DeviceFlags;
    // Keyed options are left out because they are bound by key in BindNodeOption. What remains are
    // users' options and owned ones without keyed presence.
    if (IsExcludedDescription(Option.Get()) || (Flags & DEVICE_FLAG_REPLACED_DEVICE) != 0 ||
        Option->Kind != LOAD_OPTION_KIND_BOOT || (Flags & DEVICE_FLAG_KEYED_PRESENCE) != 0) {
      continue;
    }
    const BOOLEAN Legacy = IsBbsOption(Option.Get());
    UINT32 Mask = FIT_MASK_EITHER;
    BOOLEAN Fit = FALSE;
    if (Kind == BOOT_KIND_UEFI && !Legacy) Fit = UefiOptionFitsNode(Captured.Number, Node, &Mask, FALSE);
    if (Kind == BOOT_KIND_LEGACY && Legacy) Fit = LegacyOptionFitsNode(Table, Captured.Number, Node, &Mask, FALSE);

    if (!Fit) {
      // An option that does not fit but shares the node's PCI chain, key and class is a stale one
      // of the same device. An option of the other kind also arrives here with Fit still FALSE and
      // is left untouched.
      if (IsOfKind(Option.Get(), Kind) && PciChainMatches(Node->DevicePath, Option->FilePathList, FALSE) &&
          DatabaseKeyOf(Flags) == NodeKey16(Node) && DeviceClassOf(Flags) == Node->DeviceClass) {
        if (RefreshDatabaseOption(Node, Captured.Number, Kind) == RefreshedOption::Kept) {
          Captured.Kept = TRUE;
        } else {
          // Dropped also covers an option that is not the database's: it stays in the store, but
          // the rest of the pass ignores it.
          Captured.Dropped = TRUE;
        }
      }
      continue;
    }
    // All bits of Mask must be in the node's class. A fixed-disk target sets Mask to 2, so a node
    // of class 1 gives 1 & 2 = 0 and is passed over. The legacy test has made this check itself.
    if (Kind == BOOT_KIND_UEFI && (Node->DeviceClass & Mask) != Mask) continue;

    const BOOLEAN Disabled = Node->Enabled == 0 ? TRUE : FALSE;
    // Both numbers are marked before any takeover, because TakeOverOption reads E afresh and so
    // starts from the marked option.
    SetDeviceDisabled(Captured.Number, Disabled);
    SetDeviceDisabled(Number, Disabled);
    // Only one option per device takes over the number. A further fitting option keeps its own
    // number; if it is a user's, it is made inactive and given the node's flags.
    if (KeyTakenOver(Node->Key)) {
      if (!Owned(Option.Get())) {
        // Re-read: the disabled mark above may have rewritten it.
        OwnedLoadOption Current;
        if (!EFI_ERROR(ReadBootOption(Captured.Number, Current.Get()))) {
          Current->Attributes &= ~LOAD_OPTION_ACTIVE;
          Current->DeviceFlags = (Current->DeviceFlags & ~(kNodeFlags | DEVICE_FLAG_DEVICE_DISABLED)) | NodeFlags(Node);
          if (Current->Number < LOAD_OPTION_NO_NUMBER) WriteLoadOption(Current.Get());
        }
      }
      // The option may just have become owned, so it needs the mark to survive EndPass.
      Captured.Kept = TRUE;
      continue;
    }
    if (Captured.Number != Number && !EFI_ERROR(TakeOverOption(Number, Captured.Number, Node))) {
      Captured.Dropped = TRUE;
    }
    // Recorded even if the option already had the node's number or the takeover failed, so a later
    // fitting option does not try for the same number in this pass.
    RecordTakenOver(Node->Key);
  }
}

EFI_STATUS TakeOverOption(UINT16 A, UINT16 E, const BootEntryNode *Node) {
  if (Node == nullptr) return EFI_INVALID_PARAMETER;
  OwnedLoadOption User;
  EFI_STATUS Status = ReadBootOption(E, User.Get());
  if (EFI_ERROR(Status)) return Status;
  {
    OwnedLoadOption Former;
    // The backup must come before the write below, which replaces A's content. Other content under
    // A is not backed up.
    if (!EFI_ERROR(ReadBootOption(A, Former.Get())) && (Former->DeviceFlags & kOwnedKeyed) == kOwnedKeyed) {
      Status = BackupBootOption(A, A);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  // E's content under A first: until E's own variable goes, both numbers find it.
  User->Attributes |= LOAD_OPTION_ACTIVE;
  // Keyed presence is not part of kNodeFlags, so the user's option keeps its own setting of that
  // bit. With A = 3 and E = 7, the content of option 7 is written as option 3, then 7 leaves
  // BootOrder and is deleted.
  User->DeviceFlags = (User->DeviceFlags & ~kNodeFlags) | NodeFlags(Node);
  User->Number = A;
  Status = WriteLoadOption(User.Get());
  if (EFI_ERROR(Status)) return Status;
  RemoveAndDelete(E);
  return Status;
}

RefreshedOption RefreshDatabaseOption(const BootEntryNode *Node, UINT16 E, UINT32 Kind) {
  OwnedLoadOption Option;
  if (Node == nullptr || EFI_ERROR(ReadBootOption(E, Option.Get())) || !Owned(Option.Get())) {
    return RefreshedOption::Dropped;
  }
  // Both kinds' records are searched whatever Kind is, since deleting a number that either still
  // names would leave that record pointing at nothing.
  BOOLEAN Stays = RecordListsNumber(gUefiBootOrderRecordName, E) || RecordListsNumber(gLegacyBootOrderRecordName, E);
  const ListEntry *Head = Kind < BOOT_KIND_COUNT ? gBootEntries.Kind[Kind].EntryList : nullptr;
  for (const ListEntry *Link = Head ? Head->Forward : nullptr; Link != nullptr && Link != Head && !Stays;
       Link = Link->Forward) {
    const BootEntryNode *Held = reinterpret_cast<const BootEntryNode *>(Link);
    Stays = Held->Key == Node->Key && Held->Number == E;
  }
  if (!Stays) {
    RemoveAndDelete(E);
    return RefreshedOption::Deleted;
  }
  // Written over in one step: an option that cannot be made afresh stays as it was.
  OwnedLoadOption Fresh;
  // Reusing number E keeps the records and the list valid. The fresh option has keyed presence, so
  // ReconcileCapturedOptions passes it over for later nodes.
  if (!EFI_ERROR(FillNodeOption(Fresh.Get(), Node, Kind, E))) WriteLoadOption(Fresh.Get());
  return RefreshedOption::Kept;
}
