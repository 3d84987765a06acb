// The refresh of the UEFI boot options: the options BootOrder lists against the boot
// candidates of this boot, in named passes (see RefreshUefiBootOptions at the end).
#include "boot-order/options/refresh.h"

#include "boot-order/options/boot_order_options.h"
#include "boot-order/options/candidates.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/load_option_variables.h"
#include "boot-order/options/media_probe.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/options/option_order.h"
#include "boot-order/options/short_form_expansion.h"
#include "boot-order/options/stored_options.h"
#include "boot-order/shared/device_arrays.h"
#include "boot-order/shared/driver_state.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/system_table.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/strings.h"
#include "support/variables.h"

constinit UefiRefreshState gUefiRefresh = {};

void UefiRefreshReset() { gUefiRefresh = UefiRefreshState{}; }

namespace {

constexpr UINTN kOwnerTagSize = sizeof(EFI_GUID);
constexpr UINTN kSataMultiplierOffset = 6;  // port multiplier port number, after the HBA port

BOOLEAN IsShortForm(const LoadOptionRecord *Record) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Record->FilePathList;
  return Path != nullptr && Path->Type == MEDIA_DEVICE_PATH && Path->SubType == MEDIA_HARDDRIVE_DP ? TRUE : FALSE;
}

BOOLEAN IsAutoCreated(const LoadOptionRecord *Record) {
  return Record->OptionalDataSize == kOwnerTagSize && Record->OptionalData != nullptr &&
                 MemCompare(Record->OptionalData, &gBootOptionOwnerTag, kOwnerTagSize) == 0
             ? TRUE
             : FALSE;
}

// An option another boot manager made for a device: it carries the owner tag as its optional
// data, as the options this driver makes do, but not the trailer every option this driver
// writes ends with. Such an option is never deleted, rewritten, bound or taken out of
// BootOrder (that manager would only make it again), and a candidate whose exact path it
// holds gets no option of its own.
BOOLEAN IsForeign(const LoadOptionRecord *Record) { return IsAutoCreated(Record) && !Record->HasTrailer ? TRUE : FALSE; }

// The way a path boots over a network, as bits: a URI node (HTTP boot), an IPv4 node, an IPv6
// node anywhere before End Entire. 0 for a path of none of them (a disk, a file).
constexpr UINT32 kNetworkUri = 1, kNetworkIpv4 = 2, kNetworkIpv6 = 4;
UINT32 NetworkKind(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINT32 Kind = 0;
  if (Path == nullptr || DevicePathBytes(Path) == 0) return 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    if (Node->Type != MESSAGING_DEVICE_PATH) continue;
    if (Node->SubType == MSG_URI_DP) Kind |= kNetworkUri;
    if (Node->SubType == MSG_IPv4_DP) Kind |= kNetworkIpv4;
    if (Node->SubType == MSG_IPv6_DP) Kind |= kNetworkIpv6;
  }
  return Kind;
}

BOOLEAN IsDatabaseOwned(const LoadOptionRecord *Record) {
  return (Record->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0 ? TRUE : FALSE;
}

// The first Size bytes of Path are Prefix (Path holding at least that many).
BOOLEAN PathBegins(const EFI_DEVICE_PATH_PROTOCOL *Path, const void *Prefix, UINTN Size) {
  if (Path == nullptr || Prefix == nullptr || Size == 0) return FALSE;
  return DevicePathBytes(Path) >= Size && MemCompare(Path, Prefix, Size) == 0 ? TRUE : FALSE;
}

// Sized's whole path (its size) begins Option's path.
BOOLEAN SamePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Option, const EFI_DEVICE_PATH_PROTOCOL *Sized) {
  return PathBegins(Option, Sized, DevicePathBytes(Sized));
}

BOOLEAN SameDescription(const CHAR16 *A, const CHAR16 *B) {
  return A != nullptr && B != nullptr && StrCompare(A, B) == 0 ? TRUE : FALSE;
}

// A SATA node whose port multiplier port number is not 0 (0xFFFF, no multiplier, counts too).
BOOLEAN HasMultiplierSataNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (Path == nullptr || !FindSataNode(Path, &Node) || Node == nullptr) return FALSE;
  if (DevicePathNodeLength(Node) < kSataMultiplierOffset + sizeof(UINT16)) return FALSE;
  return ReadUnaligned16(reinterpret_cast<const UINT8 *>(Node) + kSataMultiplierOffset) != 0 ? TRUE : FALSE;
}

EFI_STATUS DeleteBackup(UINT64 Number) {
  CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
  BackupOptionName(Name, Number);
  return DeleteVariable(Name, &gPlatformVariableGuid);
}

BOOLEAN BootVariableExists(UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootOptionName(Name, Number);
  return ProbeVariable(Name, &gEfiGlobalVariableGuid) == EFI_BUFFER_TOO_SMALL ? TRUE : FALSE;
}

// The first element equal to Probe (attributes not compared) that is not another boot
// manager's: such an option is never bound, backed up or deleted.
UINTN FindOwnEqualOption(const LoadOptionRecord *Probe, const LoadOptionRecord *Array, UINTN Count) {
  for (UINTN Start = 0; Start < Count;) {
    const UINTN Found = FindEqualLoadOption(Probe, Array + Start, Count - Start, FALSE);
    if (Found == LOAD_OPTION_INDEX_NONE) return LOAD_OPTION_INDEX_NONE;
    if (!IsForeign(&Array[Start + Found])) return Start + Found;
    Start += Found + 1;
  }
  return LOAD_OPTION_INDEX_NONE;
}

// ---- The presence test ----

enum class TargetTest { BlockIo, FileSystemWithoutBlockIo, LoadFile };

// Some handle with Interface passes Test and has a path that, without its End node, begins Path;
// that handle, or null.
template <typename Interface>
EFI_HANDLE SomeHandleLeadsTo(TargetTest Test, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateByProtocol<Interface>())) return nullptr;
  for (EFI_HANDLE Handle : Handles) {
    const UINTN Size = DevicePathBytes(DevicePathOfHandle(Handle));
    if (Size <= END_DEVICE_PATH_LENGTH || !PathBegins(Path, DevicePathOfHandle(Handle), Size - END_DEVICE_PATH_LENGTH)) {
      continue;
    }
    const BOOLEAN HasBlockIo = HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle) != nullptr ? TRUE : FALSE;
    switch (Test) {
      case TargetTest::BlockIo:
        if (HasBlockIo) return Handle;
        break;
      case TargetTest::FileSystemWithoutBlockIo:
        if (!HasBlockIo) return Handle;
        break;
      case TargetTest::LoadFile:
        return Handle;
    }
  }
  return nullptr;
}

// ---- ReconcileAutoOption's branches ----

// The loader option takes the number of the database's whole-disk option, which becomes that
// number's backup. Backup, then the takeover, then the loader's old number goes: a power cut or
// a failed write at any point leaves both options recoverable.
void TakeOverDatabaseNumber(const LoadOptionRecord *Loader, const LoadOptionRecord *Whole, LoadOptionRecord *Stored,
                            RefreshChanges &Changes) {
  Stored->DeviceFlags = Whole->DeviceFlags | DEVICE_FLAG_REPLACED_DEVICE;
  Stored->Signature = Whole->Signature;
  Stored->Number = Whole->Number;
  if (EFI_ERROR(BackupBootOption((UINT16)Whole->Number, (UINT32)Whole->Number))) return;
  if (EFI_ERROR(WriteLoadOption(Stored))) return;
  Changes.RemoveNumber(Loader->Number);
  Changes.DeleteOptionLater(Loader->Number);
}

// The loader option keeps its own number with ReplacedDevice; the whole-disk option becomes
// that number's backup and leaves. Same order of writes as above.
void TakeOverOwnNumber(const LoadOptionRecord *Loader, const LoadOptionRecord *Whole, LoadOptionRecord *Stored,
                       RefreshChanges &Changes) {
  Stored->DeviceFlags |= DEVICE_FLAG_REPLACED_DEVICE;
  Stored->Number = Loader->Number;
  if (EFI_ERROR(BackupBootOption((UINT16)Whole->Number, (UINT32)Loader->Number))) return;
  if (EFI_ERROR(WriteLoadOption(Stored))) return;
  Changes.RemoveNumber(Whole->Number);
  Changes.DeleteOptionLater(Whole->Number);
}

void DeleteOption(UINT64 Number, RefreshChanges &Changes) {
  Changes.RemoveNumber(Number);
  Changes.DeleteOptionLater(Number);
  Changes.DeleteBackupLater(Number);
}

// The loader option no longer leads anywhere: the option it displaced comes back from the
// backup, or it goes.
BOOLEAN ReconcileFromBackup(LoadOptionRecord *Loader, LoadOptionRecord *Candidates, UINTN *CandidateCount,
                            RefreshChanges &Changes) {
  CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
  BackupOptionName(Name, Loader->Number);
  OwnedLoadOption Backup;
  const EFI_STATUS Status = ReadLoadOption(Name, &gPlatformVariableGuid, Backup.Get());
  if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
    DeleteOption(Loader->Number, Changes);
    return TRUE;
  }
  // Unreadable for another reason (memory, device): the options are left as they are.
  if (EFI_ERROR(Status)) return TRUE;

  if (!IsDatabaseOwned(Backup.Get())) {
    UINTN Match = LOAD_OPTION_INDEX_NONE;
    for (UINTN Index = 0; Index < *CandidateCount && Match == LOAD_OPTION_INDEX_NONE; ++Index) {
      if (SameDescription(Candidates[Index].Description, Backup->Description) &&
          SamePathBytes(Backup->FilePathList, Candidates[Index].FilePathList)) {
        Match = Index;
      }
    }
    if (Match == LOAD_OPTION_INDEX_NONE) {
      DeleteOption(Loader->Number, Changes);
      return TRUE;
    }
    if (!EFI_ERROR(RemoveLoadOptionAt(Candidates, *CandidateCount, Match))) --*CandidateCount;
  }

  Backup->Number = Loader->Number;
  if (EFI_ERROR(WriteLoadOption(Backup.Get()))) return TRUE;
  DeleteBackup(Loader->Number);
  const UINT64 Number = Loader->Number;
  FreeLoadOption(Loader);
  if (EFI_ERROR(ReadBootOption(Number, Loader))) Loader->Number = Number;
  return TRUE;
}

// ---- The passes of RefreshUefiBootOptions ----

// Every candidate gets the owner tag as its optional data, so that it equals exactly the
// options once made for its device. FALSE when memory ran out: the candidates cannot then be
// compared, and nothing may be judged from them.
BOOLEAN TagCandidates(LoadOptionArray &Candidates) {
  for (LoadOptionRecord &Candidate : Candidates) {
    void *Tag = PoolAllocCopy(kOwnerTagSize, &gBootOptionOwnerTag);
    if (Tag == nullptr) return FALSE;
    PoolFree(Candidate.OptionalData);
    Candidate.OptionalData = static_cast<UINT8 *>(Tag);
    Candidate.OptionalDataSize = kOwnerTagSize;
  }
  return TRUE;
}

// Options whose device is gone leave BootOrder (their variables stay); operating-system
// loader options are bound to their disks or restored from their backups. BootOrder is
// written once, at the end; the options this pass deletes go after that write.
void ReconcileListedOptions(LoadOptionArray &Existing, LoadOptionArray &Candidates) {
  RefreshChanges Changes;
  if (!Changes.Begin()) return;
  for (UINTN Index = 0; Index < Existing.Count(); ++Index) {
    LoadOptionRecord *Option = &Existing[Index];
    if (Option->FilePathList == nullptr || IsExcludedDescription(Option)) continue;
    if (IsForeign(Option)) continue;
    const BOOLEAN Owned = IsDatabaseOwned(Option);
    if (HasUsbNode(Option->FilePathList) && !Owned) {
      if (FindEqualLoadOption(Option, Candidates.Get(), Candidates.Count(), FALSE) == LOAD_OPTION_INDEX_NONE) {
        Changes.RemoveNumber(Option->Number);
      }
      continue;
    }
    if (IsBbsOption(Option)) continue;
    if (!IsShortForm(Option) && !IsAutoCreated(Option)) continue;
    if (ReconcileAutoOption(Existing.Get(), Existing.Count(), Index, Candidates.Get(), Candidates.CountPointer(),
                            Changes)) {
      continue;
    }
    if (!Owned && FindEqualLoadOption(Option, Candidates.Get(), Candidates.Count(), TRUE) == LOAD_OPTION_INDEX_NONE) {
      Changes.RemoveNumber(Option->Number);
    }
  }
  Changes.Finish();
}

// In memory only: database options count as active for the comparisons that follow.
void ActivateDatabaseOptions(LoadOptionArray &Existing) {
  for (LoadOptionRecord &Option : Existing) {
    if (IsDatabaseOwned(&Option)) Option.Attributes = LOAD_OPTION_ACTIVE;
  }
}

// The first unkeyed database option of the same kind, class, path, optional data and
// attributes as Candidate but another description; null when none.
LoadOptionRecord *StaleDescriptionOption(LoadOptionArray &Existing, const LoadOptionRecord &Candidate) {
  for (LoadOptionRecord &Option : Existing) {
    const UINT32 Flags = Option.DeviceFlags;
    if (Option.FilePathList == nullptr || Option.Description == nullptr || Candidate.Description == nullptr) continue;
    if (IsExcludedDescription(&Option)) continue;
    if ((Flags & DEVICE_FLAG_DATABASE_OWNED) == 0 || (Flags & DEVICE_FLAG_KEYED_PRESENCE) != 0) continue;
    if ((Flags & DEVICE_FLAG_CLASS_MASK) != (Candidate.DeviceFlags & DEVICE_FLAG_CLASS_MASK)) continue;
    if (Option.Kind != Candidate.Kind || StrCompare(Option.Description, Candidate.Description) == 0) continue;
    if (!SamePathBytes(Option.FilePathList, Candidate.FilePathList)) continue;
    if (!MemEqualSized(Option.OptionalData, Option.OptionalDataSize, Candidate.OptionalData,
                       Candidate.OptionalDataSize)) {
      continue;
    }
    if (Option.Attributes != Candidate.Attributes) continue;
    return &Option;
  }
  return nullptr;
}

// A database option whose device now reports another description takes it.
void RefreshDescriptions(LoadOptionArray &Existing, const LoadOptionArray &Candidates) {
  for (const LoadOptionRecord &Candidate : Candidates) {
    LoadOptionRecord *Option = StaleDescriptionOption(Existing, Candidate);
    if (Option == nullptr) continue;
    CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Candidate.Description), Candidate.Description));
    if (Copy == nullptr) continue;
    PoolFree(Option->Description);
    Option->Description = Copy;
    if (Option->Number < LOAD_OPTION_NO_NUMBER) WriteLoadOption(Option);
  }
}

// The candidate lies inside the path of a loader option that replaced its disk's whole-device
// option (and still has its variable): the disk is covered by that option. A short-form path
// is expanded from the cache for the test; a full path is its own expansion, or its candidate
// would come back at every boot after the binding.
BOOLEAN CoveredByReplacingOption(const LoadOptionArray &Existing, const LoadOptionRecord &Candidate) {
  for (const LoadOptionRecord &Option : Existing) {
    if ((Option.DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) == 0 || Option.Number >= LOAD_OPTION_NO_NUMBER) continue;
    if (Option.FilePathList == nullptr || !BootVariableExists(Option.Number)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(DevicePathCopy(Option.FilePathList));
    if (IsShortForm(&Option)) ExpandFromCache(Expanded.Out());
    if (Expanded && !HasMultiplierSataNode(Expanded.Get()) &&
        NetworkKind(Expanded.Get()) == NetworkKind(Candidate.FilePathList) &&
        ContainsNodeRun(Candidate.FilePathList, Expanded.Get(), FALSE)) {
      return TRUE;
    }
  }
  return FALSE;
}

// What the store already holds for a candidate's exact path and optional data.
enum class StoredMatch { None, Covered, Reuse };

StoredMatch FindStoredOption(const LoadOptionArray &Stored, const LoadOptionRecord &Candidate, UINT64 *Number) {
  StoredMatch Match = StoredMatch::None;
  for (const LoadOptionRecord &Option : Stored) {
    if (Option.Kind != Candidate.Kind || !DevicePathsEqual(Option.FilePathList, Candidate.FilePathList)) continue;
    if (!MemEqualSized(Option.OptionalData, Option.OptionalDataSize, Candidate.OptionalData,
                       Candidate.OptionalDataSize)) {
      continue;
    }
    // Another boot manager's option, or one the database decides on: the device has its
    // option, and it is not this refresh's to change.
    if (IsForeign(&Option) || IsDatabaseOwned(&Option)) return StoredMatch::Covered;
    if (Match == StoredMatch::None) {
      Match = StoredMatch::Reuse;
      *Number = Option.Number;
    }
  }
  return Match;
}

// Every candidate that no option covers or equals gets an option: the one the store already
// holds for its path and optional data (listed again, with the candidate's description), or
// a new one. Without the whole list of stored options nothing is added at this boot: a new
// option could be a second one for its device.
void AddNewOptions(const LoadOptionArray &Existing, LoadOptionArray &Candidates) {
  LoadOptionArray Stored;
  BOOLEAN StoredRead = FALSE;
  // The candidates that get an option, all added at the end with one write of BootOrder.
  PoolPtr<LoadOptionRecord *> Added((LoadOptionRecord **)PoolAlloc(Candidates.Count() * sizeof(LoadOptionRecord *) + 1));
  if (!Added) return;
  UINTN AddedCount = 0;
  for (LoadOptionRecord &Candidate : Candidates) {
    if (CoveredByReplacingOption(Existing, Candidate)) continue;
    if (FindEqualLoadOption(&Candidate, Existing.Get(), Existing.Count(), TRUE) != LOAD_OPTION_INDEX_NONE) continue;
    // Read once, when the first candidate needs it.
    if (!StoredRead) {
      EFI_STATUS Status = EFI_SUCCESS;
      UINTN Count = 0;
      LoadOptionRecord *Records = LoadStoredBootOptions(&Count, &Status);
      Stored.Reset(Records, Count);
      if (EFI_ERROR(Status)) return;
      StoredRead = TRUE;
    }
    UINT64 Number = LOAD_OPTION_NO_NUMBER;
    if (FindStoredOption(Stored, Candidate, &Number) == StoredMatch::Covered) continue;
    Candidate.Number = Number;
    Added.Get()[AddedCount++] = &Candidate;
  }
  AppendLoadOptions(Added.Get(), AddedCount, LOAD_OPTION_KIND_BOOT);
}

}  // namespace

// ---- RefreshChanges ----

namespace {
constexpr UINT32 kBackupBit = 0x10000;
}  // namespace

BOOLEAN RefreshChanges::Begin() { return EFI_ERROR(Order_.Load(gBootOrderName)) ? FALSE : TRUE; }

void RefreshChanges::RemoveNumber(UINT64 Number) {
  if (Number < LOAD_OPTION_NO_NUMBER) Order_.Remove((UINT16)Number);
}

void RefreshChanges::DeleteLater(UINT64 Number, BOOLEAN Backup) {
  if (Number >= LOAD_OPTION_NO_NUMBER) return;
  UINT32 *Grown = (UINT32 *)PoolRealloc(DeleteCount_ * sizeof(UINT32), (DeleteCount_ + 1) * sizeof(UINT32),
                                        Deletes_.Get());
  if (Grown == nullptr) return;
  Deletes_.Release();
  Deletes_.Reset(Grown);
  Grown[DeleteCount_++] = (UINT32)Number | (Backup ? kBackupBit : 0);
}

BOOLEAN RefreshChanges::OptionDeleted(UINT64 Number) const {
  for (UINTN Index = 0; Index < DeleteCount_; ++Index) {
    if (Deletes_.Get()[Index] == (UINT32)Number) return TRUE;
  }
  return FALSE;
}

void RefreshChanges::Finish() {
  // A number still listed keeps its option: nothing is deleted when BootOrder was not written.
  if (EFI_ERROR(Order_.Write())) return;
  for (UINTN Index = 0; Index < DeleteCount_; ++Index) {
    const UINT32 Entry = Deletes_.Get()[Index];
    if ((Entry & kBackupBit) != 0) {
      DeleteBackup(Entry & 0xFFFF);
    } else {
      CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
      BootOptionName(Name, Entry);
      DeleteVariable(Name, &gEfiGlobalVariableGuid);
    }
  }
  Deletes_.Reset();
  DeleteCount_ = 0;
}

BOOLEAN RelistStoredOptions() {
  OrderEdit Order;
  if (EFI_ERROR(Order.Load(gBootOrderName))) return FALSE;
  // Numbers without a valid option leave. One that cannot be read now (no memory) leaves the
  // whole step for a later boot.
  BOOLEAN Unreadable = FALSE;
  const UINTN Dropped = Order.RemoveWhere([&](UINTN, UINT16 Number) {
    if (Unreadable) return FALSE;
    StoredLoadOption Option;
    const EFI_STATUS Status = Option.ReadBoot(Number);
    if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) return TRUE;
    if (EFI_ERROR(Status)) Unreadable = TRUE;
    return FALSE;
  });
  if (Unreadable) return FALSE;
  if (Order.Exists() && Dropped == 0) return TRUE;

  EFI_STATUS Status = EFI_SUCCESS;
  LoadOptionArray Stored;
  {
    UINTN Count = 0;
    LoadOptionRecord *Records = LoadStoredBootOptions(&Count, &Status);
    Stored.Reset(Records, Count);
  }
  if (EFI_ERROR(Status)) return FALSE;
  for (const LoadOptionRecord &Option : Stored) {
    if (Order.Contains((UINT16)Option.Number)) continue;
    if (EFI_ERROR(Order.Insert((UINT16)Option.Number, (UINTN)-1))) return FALSE;
  }
  // A failed write leaves BootOrder as the firmware has it; the next boot tries again.
  return EFI_ERROR(Order.Write()) ? FALSE : TRUE;
}

BOOLEAN DatabaseHasKey(UINT16 Key) {
  const BootDeviceDatabaseProtocol *Database = LocateProtocol<BootDeviceDatabaseProtocol>();
  if (Database == nullptr) return FALSE;
  const ListEntry *Head = Database->UefiList;
  if (Head == nullptr) return FALSE;
  for (const ListEntry *Link = Head->Forward; Link != nullptr && Link != Head; Link = Link->Forward) {
    const BootEntryNode *Node = reinterpret_cast<const BootEntryNode *>(Link);
    if (Node->Present != 0 && Node->Key == (UINT64)Key) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsExcludedDescription(const LoadOptionRecord *Record) {
  if (Record == nullptr || Record->Description == nullptr || IsBbsOption(Record)) return FALSE;
  if (gUefiRefresh.ExclusionDatabase == nullptr) {
    gUefiRefresh.ExclusionDatabase = LocateProtocol<BootDeviceDatabaseProtocol>();
    if (gUefiRefresh.ExclusionDatabase == nullptr) return FALSE;
  }
  const BootDescriptionTable *Table = gUefiRefresh.ExclusionDatabase->ExcludedDescriptions;
  if (Table == nullptr || Table->Descriptions == nullptr) return FALSE;
  for (UINTN Index = 0; Index < Table->Count; ++Index) {
    if (SameDescription(Table->Descriptions[Index], Record->Description)) return TRUE;
  }
  return FALSE;
}

OptionTarget FindOptionTarget(LoadOptionRecord *Record) {
  if (Record == nullptr || Record->FilePathList == nullptr) return OptionTarget::None;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(ExpandIfShortForm(Record->FilePathList));
  const EFI_DEVICE_PATH_PROTOCOL *Path = Expanded ? Expanded.Get() : Record->FilePathList;
  if (EFI_HANDLE Block = SomeHandleLeadsTo<EFI_BLOCK_IO_PROTOCOL>(TargetTest::BlockIo, Path)) {
    const EFI_BLOCK_IO_PROTOCOL *BlockIo = HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Block);
    const BOOLEAN Removable = BlockIo != nullptr && BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia;
    return Removable ? OptionTarget::RemovableBlockDevice : OptionTarget::FixedBlockDevice;
  }
  if (SomeHandleLeadsTo<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(TargetTest::FileSystemWithoutBlockIo, Path) ||
      SomeHandleLeadsTo<EFI_LOAD_FILE_PROTOCOL>(TargetTest::LoadFile, Path)) {
    return OptionTarget::OtherDevice;
  }
  return OptionTarget::None;
}

EFI_STATUS OptionTargetPresent(LoadOptionRecord *Record, BOOLEAN *Present) {
  if (Present != nullptr) *Present = FALSE;
  if (Record == nullptr || Present == nullptr || Record->FilePathList == nullptr) return EFI_INVALID_PARAMETER;
  *Present = FindOptionTarget(Record) != OptionTarget::None ? TRUE : FALSE;
  return EFI_SUCCESS;
}

void PruneBootOrder(const LoadOptionRecord *Candidates, UINTN Count) {
  if (Candidates == nullptr) return;
  RefreshChanges Changes;
  if (!Changes.Begin() || !Changes.Order().Exists()) return;
  // The numbers as read at the start; the removals of this pass are written once, at its end.
  const UINTN NumberCount = Changes.Order().Count();
  PoolPtr<UINT16> Numbers((UINT16 *)PoolAlloc(NumberCount * sizeof(UINT16) + 1));
  if (!Numbers) return;
  for (UINTN Place = 0; Place < NumberCount; ++Place) Numbers.Get()[Place] = Changes.Order().At(Place);
  for (UINTN Place = 0; Place < NumberCount; ++Place) {
    const UINT16 Number = Numbers.Get()[Place];
    // Only looked at; the one write below (the backup's return) comes after the last look.
    StoredLoadOption Option;
    if (EFI_ERROR(Option.ReadBoot(Number))) continue;
    const UINT32 Flags = Option->DeviceFlags;
    if (IsBbsOption(Option.Get()) || (Flags & DEVICE_FLAG_DATABASE_OWNED) == 0) continue;

    if ((Flags & DEVICE_FLAG_KEYED_PRESENCE) != 0) {
      if (!DatabaseHasKey(DatabaseKeyOf(Flags))) Changes.RemoveNumber(Number);
      continue;
    }
    BOOLEAN Matched = FALSE;
    for (UINTN Index = 0; Index < Count && !Matched; ++Index) {
      Matched = Candidates[Index].Kind == Option->Kind &&
                SameDescription(Candidates[Index].Description, Option->Description) &&
                PathBegins(Candidates[Index].FilePathList, Option->FilePathList, DevicePathBytes(Option->FilePathList));
    }
    if (Matched) continue;
    if ((Option->Attributes & LOAD_OPTION_ACTIVE) == 0) {
      Changes.RemoveNumber(Number);
      continue;
    }
    // A loader option that took over a database option's number is never matched by a
    // candidate; while it loads, its backup must not come back over it (that would lose the
    // loader option). ReconcileAutoOption restores the backup once the loader is gone.
    if ((Flags & DEVICE_FLAG_REPLACED_DEVICE) != 0 && IsShortForm(Option.Get())) continue;

    CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
    BackupOptionName(Name, Number);
    UINTN Size = 0;
    PoolPtr<UINT8> Backup(static_cast<UINT8 *>(ReadVariableBuffer(Name, &gPlatformVariableGuid, &Size)));
    // A backup that is no option has nothing to restore.
    if (!Backup || !ValidateLoadOptionData(Backup.Get(), Size)) continue;
    if (DatabaseHasKey(DatabaseKeyOf(Flags))) {
      CHAR16 Target[LOAD_OPTION_NAME_CHARACTERS];
      BootOptionName(Target, Number);
      if (!EFI_ERROR(WriteVariable(Target, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Size, Backup.Get()))) {
        DeleteBackup(Number);
      }
    } else {
      Changes.RemoveNumber(Number);
      Changes.DeleteBackupLater(Number);
    }
  }
  Changes.Finish();
}

BOOLEAN ReconcileAutoOption(LoadOptionRecord *Existing, UINTN ExistingCount, UINTN Index,
                            LoadOptionRecord *Candidates, UINTN *CandidateCount, RefreshChanges &Changes) {
  if (Existing == nullptr || ExistingCount == 0 || Index >= ExistingCount || Candidates == nullptr ||
      CandidateCount == nullptr) {
    return FALSE;
  }
  LoadOptionRecord *Option = &Existing[Index];
  if (Option->Number >= LOAD_OPTION_NO_NUMBER || Option->FilePathList == nullptr) return FALSE;
  if (Changes.OptionDeleted(Option->Number)) return FALSE;
  {
    StoredLoadOption Stored;
    if (EFI_ERROR(Stored.ReadBoot(Option->Number))) return FALSE;
  }

  // The path the option leads to: its own, or for a short form the partition's full path.
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(DevicePathCopy(Option->FilePathList));
  // Without memory nothing can be judged; the option stays as it is.
  if (!Path) return TRUE;
  if (IsShortForm(Option)) {
    ExpandShortFormPath(Path.Out());
    if (!Path) return ReconcileFromBackup(Option, Candidates, CandidateCount, Changes);
    UINTN Size = 0;
    PoolPtr<void> Loaded(LoadFileByDevicePath(Path.Get(), &Size, nullptr));
    if (!Loaded) return ReconcileFromBackup(Option, Candidates, CandidateCount, Changes);
  }

  // The candidate whose device the option's path runs through. The tests have no effects:
  // the run, which few candidates pass, comes first, and the path's kind is taken once.
  UINTN Found = LOAD_OPTION_INDEX_NONE;
  const UINT32 PathKind = NetworkKind(Path.Get());
  for (UINTN CandidateIndex = 0; CandidateIndex < *CandidateCount; ++CandidateIndex) {
    const EFI_DEVICE_PATH_PROTOCOL *CandidatePath = Candidates[CandidateIndex].FilePathList;
    if (!ContainsNodeRun(CandidatePath, Path.Get(), FALSE) || NetworkKind(CandidatePath) != PathKind ||
        DevicePathsEqual(CandidatePath, Path.Get())) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Own = Option->FilePathList;
    Option->FilePathList = Path.Get();
    BOOLEAN Present = FALSE;
    OptionTargetPresent(Option, &Present);
    Option->FilePathList = Own;
    // The test does not depend on the candidate.
    if (Present) Found = CandidateIndex;
    break;
  }
  if (Found == LOAD_OPTION_INDEX_NONE) return FALSE;

  // The disk's whole-device option, if it has one, and the option as stored now.
  const UINTN WholeIndex = FindOwnEqualOption(&Candidates[Found], Existing, ExistingCount);
  OwnedLoadOption Stored;
  const EFI_STATUS StoredStatus = ReadBootOption(Option->Number, Stored.Get());
  if (WholeIndex == LOAD_OPTION_INDEX_NONE) {
    if (!EFI_ERROR(StoredStatus) && (Stored->DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) != 0 &&
        HasMultiplierSataNode(Path.Get())) {
      if (!EFI_ERROR(RemoveLoadOptionAt(Candidates, *CandidateCount, Found))) --*CandidateCount;
    }
    return TRUE;
  }
  const LoadOptionRecord *Whole = &Existing[WholeIndex];
  if (!EFI_ERROR(StoredStatus) && WholeIndex != Index && Whole->Number < LOAD_OPTION_NO_NUMBER) {
    if (IsDatabaseOwned(Whole)) {
      TakeOverDatabaseNumber(Option, Whole, Stored.Get(), Changes);
    } else {
      TakeOverOwnNumber(Option, Whole, Stored.Get(), Changes);
    }
  }
  if (!EFI_ERROR(RemoveLoadOptionAt(Candidates, *CandidateCount, Found))) --*CandidateCount;
  return TRUE;
}

namespace {

// BootOrder, the boot options and their backups: nobody but the refresh writes them while it
// runs, so each is read once and every pass sees the refresh's own writes.
BOOLEAN RefreshViewKeeps(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  if (Name[0] != u'B' || Name[1] != u'o' || Name[2] != u'o' || Name[3] != u't') return FALSE;
  const BOOLEAN Global = GuidEqual(VendorGuid, &gEfiGlobalVariableGuid);
  if (Global && StrCompare(Name, gBootOrderName) == 0) return TRUE;
  // "Boot####" under the global GUID, "Boot########" (a backup) under the platform's.
  const UINTN Digits = Global ? 4 : GuidEqual(VendorGuid, &gPlatformVariableGuid) ? 8 : 0;
  if (Digits == 0) return FALSE;
  for (UINTN Index = 4; Index < 4 + Digits; ++Index) {
    const CHAR16 C = Name[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f'))) return FALSE;
  }
  return Name[4 + Digits] == 0 ? TRUE : FALSE;
}

}  // namespace

void RefreshUefiBootOptions() {
  if (!ProtocolPresent(gBootRefreshRequiredProtocolGuid)) return;
  VariableViewBegin(RefreshViewKeeps);

  EFI_STATUS EnumerationStatus = EFI_SUCCESS;
  LoadOptionArray Candidates;
  {
    UINTN Count = 0;
    LoadOptionRecord *Records = EnumerateBootCandidates(&Count, &EnumerationStatus);
    Candidates.Reset(Records, Count);
  }

  // A list that misses devices would delete the options of devices that are there; a BootOrder
  // that was lost must get its stored options back before anything is judged from it.
  if (!EFI_ERROR(EnumerationStatus) && RelistStoredOptions()) {
    PruneBootOrder(Candidates.Get(), Candidates.Count());
    EFI_STATUS LoadStatus = EFI_SUCCESS;
    LoadOptionArray Existing;
    {
      UINTN Count = 0;
      LoadOptionRecord *Records = LoadBootOrderOptions(&Count, &LoadStatus);
      Existing.Reset(Records, Count);
    }
    // Options that could not be read are not in the array: judging the rest is still sound,
    // but not when BootOrder itself could not be read.
    const BOOLEAN Usable = !EFI_ERROR(LoadStatus) || LoadStatus == EFI_NOT_FOUND ? TRUE : FALSE;
    if (Usable && TagCandidates(Candidates)) {
      ReconcileListedOptions(Existing, Candidates);
      ActivateDatabaseOptions(Existing);
      if (Candidates.Count() != 0) {
        RefreshDescriptions(Existing, Candidates);
        AddNewOptions(Existing, Candidates);
      }
    }
  }

  Candidates.Reset();
  VariableViewEnd();
  if (gStartUp.EnumerationFinished != nullptr) gStartUp.EnumerationFinished();
}

void RefreshUefiBootOptionsOnce() {
  if (gBootEntries.UefiOptionsRefreshed) return;
  gBootEntries.UefiOptionsRefreshed = TRUE;
  RefreshUefiBootOptions();
}
