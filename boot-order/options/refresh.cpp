#include "boot-order/options/refresh.h"

#include "boot-order/core/start_up.h"
#include "boot-order/options/candidates.h"
#include "boot-order/options/expansion.h"
#include "boot-order/options/matching.h"
#include "boot-order/options/media_probe.h"
#include "boot-order/options/order_list.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/system_table.h"
#include "support/device_path.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/strings.h"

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

// The first Size bytes of Path are Prefix (Path holding at least that many).
BOOLEAN PathBegins(const EFI_DEVICE_PATH_PROTOCOL *Path, const void *Prefix, UINTN Size) {
  if (Path == nullptr || Prefix == nullptr || Size == 0) return FALSE;
  return DevicePathBytes(Path) >= Size && MemCompare(Path, Prefix, Size) == 0 ? TRUE : FALSE;
}

// Candidate's whole path (its size) begins Option's path.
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

void BootName(CHAR16 (&Name)[LOAD_OPTION_NAME_CHARACTERS], UINT64 Number) {
  FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)(Number & 0xFFFF));
}
void BackupName(CHAR16 (&Name)[BACKUP_OPTION_NAME_CHARACTERS], UINT64 Number) {
  FormatUcs2(Name, sizeof Name, u"Boot%08x", (UINT32)Number);
}

EFI_STATUS DeleteBootVariable(UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootName(Name, Number);
  return gServices.RuntimeServices->SetVariable(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, 0, nullptr);
}
EFI_STATUS DeleteBackup(UINT64 Number) {
  CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
  BackupName(Name, Number);
  return gServices.RuntimeServices->SetVariable(Name, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, 0, nullptr);
}

BOOLEAN BootVariableExists(UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  BootName(Name, Number);
  UINTN Size = 0;
  UINT8 Probe = 0;
  return gServices.RuntimeServices->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, &Probe) ==
                 EFI_BUFFER_TOO_SMALL
             ? TRUE
             : FALSE;
}

void RemoveNumber(UINT64 Number) {
  if (Number < LOAD_OPTION_NO_NUMBER) RemoveFromOrder(gBootOrderName, (UINT16)Number);
}

void DropCandidate(LoadOptionRecord *Candidates, UINTN *CandidateCount, UINTN Index) {
  if (!EFI_ERROR(RemoveLoadOptionAt(Candidates, *CandidateCount, Index))) --*CandidateCount;
}

// Bytes of a handle's path before its End node; 0 without a path.
UINTN HandlePathNodesBytes(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL **Path) {
  *Path = DevicePathOfHandle(Handle);
  const UINTN Size = DevicePathBytes(*Path);
  return Size >= END_DEVICE_PATH_LENGTH ? Size - END_DEVICE_PATH_LENGTH : 0;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  void *Interface = nullptr;
  return EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &Protocol, &Interface)) || Interface == nullptr
             ? FALSE
             : TRUE;
}

enum class TargetTest { BlockIo, FileSystemWithoutBlockIo, LoadFile };

// Some handle with Protocol passes Test and has a path that begins Path.
BOOLEAN SomeHandleLeadsTo(const EFI_GUID &Protocol, TargetTest Test, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gServices.BootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *HandlePath = nullptr;
    const UINTN Size = HandlePathNodesBytes(Handles[Index], &HandlePath);
    if (Size == 0 || !PathBegins(Path, HandlePath, Size)) continue;
    switch (Test) {
      case TargetTest::BlockIo:
        Found = HasProtocol(Handles[Index], gEfiBlockIoProtocolGuid);
        break;
      case TargetTest::FileSystemWithoutBlockIo:
        Found = HasProtocol(Handles[Index], gEfiBlockIoProtocolGuid) ? FALSE : TRUE;
        break;
      case TargetTest::LoadFile:
        Found = TRUE;
        break;
    }
  }
  PoolFree(Handles);
  return Found;
}

// A new option appended to BootOrder. Its variable is written before its number is listed,
// so a power cut in between leaves an unlisted variable, never a listed number without one.
// Numbers whose Boot#### exists are passed over: an option that left BootOrder keeps its
// variable.
void AppendNewOption(LoadOptionRecord *Candidate) {
  UINT16 *Listed = nullptr;
  UINTN ListedCount = 0;
  EFI_STATUS Status = ReadOrderList(gBootOrderName, &Listed, &ListedCount);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return;
  UINTN BootNextSize = 0;
  UINT8 *BootNext = static_cast<UINT8 *>(ReadVariableBuffer(gBootNextName, &gEfiGlobalVariableGuid, &BootNextSize));
  const BOOLEAN HasBootNext = BootNext != nullptr && BootNextSize >= sizeof(UINT16);
  const UINT16 BootNextNumber = HasBootNext ? ReadUnaligned16(BootNext) : 0;
  PoolFree(BootNext);

  UINT32 Number = LOAD_OPTION_NO_NUMBER;
  for (UINT32 Try = 0; Try < LOAD_OPTION_NO_NUMBER && Number == LOAD_OPTION_NO_NUMBER; ++Try) {
    BOOLEAN Taken = HasBootNext && Try == BootNextNumber;
    for (UINTN Index = 0; Index < ListedCount && !Taken; ++Index) Taken = ReadUnaligned16(Listed + Index) == Try;
    if (!Taken && !BootVariableExists(Try)) Number = Try;
  }
  PoolFree(Listed);
  if (Number == LOAD_OPTION_NO_NUMBER) return;

  Candidate->Number = Number;
  if (EFI_ERROR(WriteLoadOption(Candidate))) return;
  if (EFI_ERROR(InsertIntoOrder(gBootOrderName, (UINT16)Number, (UINTN)-1))) DeleteBootVariable(Number);
}

// ---- ReconcileAutoOption's branches ----

// The loader option R takes the number of the database's whole-disk option, which becomes
// that number's backup. Backup, then the takeover, then the loader's old number goes: a power
// cut or a failed write at any point leaves both options recoverable.
void TakeOverDatabaseNumber(const LoadOptionRecord *Loader, const LoadOptionRecord *Whole, LoadOptionRecord *R) {
  R->DeviceFlags = Whole->DeviceFlags | DEVICE_FLAG_REPLACED_DEVICE;
  R->Signature = Whole->Signature;
  R->Number = Whole->Number;
  if (EFI_ERROR(BackupBootOption((UINT16)Whole->Number, (UINT32)Whole->Number))) return;
  if (EFI_ERROR(WriteLoadOption(R))) return;
  RemoveNumber(Loader->Number);
  DeleteBootVariable(Loader->Number);
}

// The loader option keeps its own number with ReplacedDevice; the whole-disk option becomes
// that number's backup and leaves. Same order of writes as above.
void TakeOverOwnNumber(const LoadOptionRecord *Loader, const LoadOptionRecord *Whole, LoadOptionRecord *R) {
  R->DeviceFlags |= DEVICE_FLAG_REPLACED_DEVICE;
  R->Number = Loader->Number;
  if (EFI_ERROR(BackupBootOption((UINT16)Whole->Number, (UINT32)Loader->Number))) return;
  if (EFI_ERROR(WriteLoadOption(R))) return;
  RemoveNumber(Whole->Number);
  DeleteBootVariable(Whole->Number);
}

void DeleteOption(UINT64 Number) {
  RemoveNumber(Number);
  DeleteBootVariable(Number);
  DeleteBackup(Number);
}

// The loader option no longer leads anywhere: the option it displaced comes back from the
// backup, or it goes.
BOOLEAN ReconcileFromBackup(LoadOptionRecord *E, LoadOptionRecord *Candidates, UINTN *CandidateCount) {
  CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
  BackupName(Name, E->Number);
  LoadOptionRecord R = {};
  const EFI_STATUS Status = ReadLoadOption(Name, &gPlatformVariableGuid, &R);
  if (Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) {
    DeleteOption(E->Number);
    return TRUE;
  }
  // Unreadable for another reason (memory, device): the options are left as they are.
  if (EFI_ERROR(Status)) return TRUE;

  if ((R.DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) == 0) {
    UINTN Match = LOAD_OPTION_INDEX_NONE;
    for (UINTN Index = 0; Index < *CandidateCount && Match == LOAD_OPTION_INDEX_NONE; ++Index) {
      if (SameDescription(Candidates[Index].Description, R.Description) &&
          SamePathBytes(R.FilePathList, Candidates[Index].FilePathList)) {
        Match = Index;
      }
    }
    if (Match == LOAD_OPTION_INDEX_NONE) {
      FreeLoadOption(&R);
      DeleteOption(E->Number);
      return TRUE;
    }
    DropCandidate(Candidates, CandidateCount, Match);
  }

  R.Number = E->Number;
  const EFI_STATUS Written = WriteLoadOption(&R);
  FreeLoadOption(&R);
  if (EFI_ERROR(Written)) return TRUE;
  DeleteBackup(E->Number);
  const UINT64 Number = E->Number;
  FreeLoadOption(E);
  if (EFI_ERROR(ReadBootOption(Number, E))) E->Number = Number;
  return TRUE;
}

}  // namespace

BOOLEAN DatabaseHasKey(UINT16 Key) {
  void *Interface = nullptr;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&gBootDeviceDatabaseProtocolGuid, nullptr, &Interface)) ||
      Interface == nullptr) {
    return FALSE;
  }
  const ListEntry *Head = static_cast<BootDeviceDatabaseProtocol *>(Interface)->UefiList;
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
    void *Interface = nullptr;
    if (EFI_ERROR(gServices.BootServices->LocateProtocol(&gBootDeviceDatabaseProtocolGuid, nullptr, &Interface))) {
      return FALSE;
    }
    gUefiRefresh.ExclusionDatabase = static_cast<BootDeviceDatabaseProtocol *>(Interface);
    if (gUefiRefresh.ExclusionDatabase == nullptr) return FALSE;
  }
  const BootDescriptionTable *Table = gUefiRefresh.ExclusionDatabase->ExcludedDescriptions;
  if (Table == nullptr || Table->Descriptions == nullptr) return FALSE;
  for (UINTN Index = 0; Index < Table->Count; ++Index) {
    if (SameDescription(Table->Descriptions[Index], Record->Description)) return TRUE;
  }
  return FALSE;
}

EFI_STATUS OptionTargetPresent(LoadOptionRecord *Record, BOOLEAN *Present) {
  if (Present != nullptr) *Present = FALSE;
  if (Record == nullptr || Present == nullptr || Record->FilePathList == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL *Own = Record->FilePathList;
  EFI_DEVICE_PATH_PROTOCOL *Expanded = ExpandIfShortForm(Own);
  const EFI_DEVICE_PATH_PROTOCOL *Path = Expanded != nullptr ? Expanded : Own;
  *Present = SomeHandleLeadsTo(gEfiBlockIoProtocolGuid, TargetTest::BlockIo, Path) ||
                     SomeHandleLeadsTo(gEfiSimpleFileSystemProtocolGuid, TargetTest::FileSystemWithoutBlockIo, Path) ||
                     SomeHandleLeadsTo(gEfiLoadFileProtocolGuid, TargetTest::LoadFile, Path)
                 ? TRUE
                 : FALSE;
  Record->FilePathList = Own;
  PoolFree(Expanded);
  return EFI_SUCCESS;
}

void PruneBootOrder(const LoadOptionRecord *Candidates, UINTN Count) {
  if (Candidates == nullptr) return;
  UINT16 *Numbers = nullptr;
  UINTN NumberCount = 0;
  if (EFI_ERROR(ReadOrderList(gBootOrderName, &Numbers, &NumberCount))) return;
  for (UINTN Place = 0; Place < NumberCount; ++Place) {
    const UINT16 Number = ReadUnaligned16(Numbers + Place);
    LoadOptionRecord Option = {};
    if (EFI_ERROR(ReadBootOption(Number, &Option))) continue;
    const UINT32 Flags = Option.DeviceFlags;
    const UINT16 Key = DatabaseKeyOf(Flags);
    BOOLEAN Matched = FALSE;
    const BOOLEAN Considered = !IsBbsOption(&Option) && (Flags & DEVICE_FLAG_DATABASE_OWNED) != 0;
    if (Considered && (Flags & DEVICE_FLAG_KEYED_PRESENCE) == 0) {
      for (UINTN Index = 0; Index < Count && !Matched; ++Index) {
        Matched = Candidates[Index].Kind == Option.Kind &&
                  SameDescription(Candidates[Index].Description, Option.Description) &&
                  PathBegins(Candidates[Index].FilePathList, Option.FilePathList, DevicePathBytes(Option.FilePathList));
      }
    }
    const UINT32 Attributes = Option.Attributes;
    // A loader option that took over a database option's number is never matched by a
    // candidate; while it loads, its backup must not come back over it (that would lose the
    // loader option). ReconcileAutoOption restores the backup once the loader is gone.
    const BOOLEAN TookOver = (Flags & DEVICE_FLAG_REPLACED_DEVICE) != 0 && IsShortForm(&Option);
    FreeLoadOption(&Option);
    if (!Considered || Matched) continue;

    if ((Flags & DEVICE_FLAG_KEYED_PRESENCE) != 0) {
      if (!DatabaseHasKey(Key)) RemoveFromOrder(gBootOrderName, Number);
      continue;
    }
    if ((Attributes & LOAD_OPTION_ACTIVE) == 0) {
      RemoveFromOrder(gBootOrderName, Number);
      continue;
    }
    if (TookOver) continue;
    CHAR16 Name[BACKUP_OPTION_NAME_CHARACTERS];
    BackupName(Name, Number);
    UINTN Size = 0;
    UINT8 *Backup = static_cast<UINT8 *>(ReadVariableBuffer(Name, &gPlatformVariableGuid, &Size));
    // A backup that is no option has nothing to restore.
    if (Backup == nullptr || !ValidateLoadOptionData(Backup, Size)) {
      PoolFree(Backup);
      continue;
    }
    if (DatabaseHasKey(Key)) {
      CHAR16 Target[LOAD_OPTION_NAME_CHARACTERS];
      BootName(Target, Number);
      if (!EFI_ERROR(gServices.RuntimeServices->SetVariable(Target, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                                            Size, Backup))) {
        DeleteBackup(Number);
      }
    } else {
      RemoveFromOrder(gBootOrderName, Number);
      DeleteBackup(Number);
    }
    PoolFree(Backup);
  }
  PoolFree(Numbers);
}

BOOLEAN ReconcileAutoOption(LoadOptionRecord *Existing, UINTN ExistingCount, UINTN Index,
                            LoadOptionRecord *Candidates, UINTN *CandidateCount) {
  if (Existing == nullptr || ExistingCount == 0 || Index >= ExistingCount || Candidates == nullptr ||
      CandidateCount == nullptr) {
    return FALSE;
  }
  LoadOptionRecord *E = &Existing[Index];
  if (E->Number >= LOAD_OPTION_NO_NUMBER || E->FilePathList == nullptr) return FALSE;
  {
    LoadOptionRecord Stored = {};
    const EFI_STATUS Status = ReadBootOption(E->Number, &Stored);
    FreeLoadOption(&Stored);
    if (EFI_ERROR(Status)) return FALSE;
  }

  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathCopy(E->FilePathList);
  // Without memory nothing can be judged; the option stays as it is.
  if (Path == nullptr) return TRUE;
  if (IsShortForm(E)) {
    ExpandShortFormPath(&Path);
    if (Path == nullptr) return ReconcileFromBackup(E, Candidates, CandidateCount);
    UINTN Size = 0;
    void *Data = LoadFileByDevicePath(Path, &Size, nullptr);
    if (Data == nullptr) {
      PoolFree(Path);
      return ReconcileFromBackup(E, Candidates, CandidateCount);
    }
    PoolFree(Data);
  }

  const UINTN Count = *CandidateCount;
  UINTN Found = LOAD_OPTION_INDEX_NONE;
  for (UINTN C = 0; C < Count; ++C) {
    const EFI_DEVICE_PATH_PROTOCOL *CandidatePath = Candidates[C].FilePathList;
    if (DevicePathsEqual(CandidatePath, Path) || !ContainsNodeRun(CandidatePath, Path, FALSE)) continue;
    EFI_DEVICE_PATH_PROTOCOL *Own = E->FilePathList;
    E->FilePathList = Path;
    BOOLEAN Present = FALSE;
    OptionTargetPresent(E, &Present);
    E->FilePathList = Own;
    // The test does not depend on the candidate.
    if (Present) Found = C;
    break;
  }
  if (Found == LOAD_OPTION_INDEX_NONE) {
    PoolFree(Path);
    return FALSE;
  }

  const UINTN G = FindEqualLoadOption(&Candidates[Found], Existing, ExistingCount, FALSE);
  LoadOptionRecord R = {};
  const EFI_STATUS M = ReadBootOption(E->Number, &R);
  if (G == LOAD_OPTION_INDEX_NONE) {
    if (!EFI_ERROR(M) && (R.DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) != 0 && HasMultiplierSataNode(Path)) {
      DropCandidate(Candidates, CandidateCount, Found);
    }
  } else {
    const LoadOptionRecord *Whole = &Existing[G];
    if (!EFI_ERROR(M) && G != Index && Whole->Number < LOAD_OPTION_NO_NUMBER) {
      if ((Whole->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0) {
        TakeOverDatabaseNumber(E, Whole, &R);
      } else {
        TakeOverOwnNumber(E, Whole, &R);
      }
    }
    DropCandidate(Candidates, CandidateCount, Found);
  }
  FreeLoadOption(&R);
  PoolFree(Path);
  return TRUE;
}

void RefreshUefiBootOptions() {
  void *Marker = nullptr;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&gBootRefreshRequiredProtocolGuid, nullptr, &Marker))) return;

  UINTN CandidateCount = 0;
  EFI_STATUS EnumerationStatus = EFI_SUCCESS;
  LoadOptionRecord *Candidates = EnumerateBootCandidates(&CandidateCount, &EnumerationStatus);
  UINTN ExistingCount = 0;
  LoadOptionRecord *Existing = nullptr;

  // A list that misses devices would delete the options of devices that are there.
  if (!EFI_ERROR(EnumerationStatus)) {
    PruneBootOrder(Candidates, CandidateCount);
    EFI_STATUS LoadStatus = EFI_SUCCESS;
    Existing = LoadBootOrderOptions(&ExistingCount, &LoadStatus);
    BOOLEAN Usable = !EFI_ERROR(LoadStatus) || LoadStatus == EFI_NOT_FOUND ? TRUE : FALSE;

    for (UINTN Index = 0; Index < CandidateCount && Usable; ++Index) {
      LoadOptionRecord &C = Candidates[Index];
      void *Tag = PoolAllocCopy(kOwnerTagSize, &gBootOptionOwnerTag);
      if (Tag == nullptr) {
        Usable = FALSE;
        break;
      }
      PoolFree(C.OptionalData);
      C.OptionalData = static_cast<UINT8 *>(Tag);
      C.OptionalDataSize = kOwnerTagSize;
    }

    for (UINTN J = 0; J < ExistingCount && Usable; ++J) {
      LoadOptionRecord *E = &Existing[J];
      if (E->FilePathList == nullptr || IsExcludedDescription(E)) continue;
      const BOOLEAN Owned = (E->DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0 ? TRUE : FALSE;
      if (HasUsbNode(E->FilePathList) && !Owned) {
        if (FindEqualLoadOption(E, Candidates, CandidateCount, FALSE) == LOAD_OPTION_INDEX_NONE) RemoveNumber(E->Number);
        continue;
      }
      if (IsBbsOption(E)) continue;
      if (!IsShortForm(E) && !IsAutoCreated(E)) continue;
      if (ReconcileAutoOption(Existing, ExistingCount, J, Candidates, &CandidateCount)) continue;
      if (!Owned && FindEqualLoadOption(E, Candidates, CandidateCount, TRUE) == LOAD_OPTION_INDEX_NONE) {
        RemoveNumber(E->Number);
      }
    }

    for (UINTN J = 0; J < ExistingCount && Usable; ++J) {
      if ((Existing[J].DeviceFlags & DEVICE_FLAG_DATABASE_OWNED) != 0) Existing[J].Attributes = LOAD_OPTION_ACTIVE;
    }

    for (UINTN Index = 0; Index < CandidateCount && Usable; ++Index) {
      const LoadOptionRecord &C = Candidates[Index];
      for (UINTN J = 0; J < ExistingCount; ++J) {
        LoadOptionRecord *E = &Existing[J];
        const UINT32 Flags = E->DeviceFlags;
        if (E->FilePathList == nullptr || E->Description == nullptr || C.Description == nullptr) continue;
        if (IsExcludedDescription(E)) continue;
        if ((Flags & DEVICE_FLAG_DATABASE_OWNED) == 0 || (Flags & DEVICE_FLAG_KEYED_PRESENCE) != 0) continue;
        if ((Flags & DEVICE_FLAG_CLASS_MASK) != (C.DeviceFlags & DEVICE_FLAG_CLASS_MASK)) continue;
        if (E->Kind != C.Kind || StrCompare(E->Description, C.Description) == 0) continue;
        if (!SamePathBytes(E->FilePathList, C.FilePathList)) continue;
        if (!MemEqualSized(E->OptionalData, E->OptionalDataSize, C.OptionalData, C.OptionalDataSize)) continue;
        if (E->Attributes != C.Attributes) continue;
        CHAR16 *Copy = static_cast<CHAR16 *>(PoolAllocCopy(StrSize(C.Description), C.Description));
        if (Copy != nullptr) {
          PoolFree(E->Description);
          E->Description = Copy;
          if (E->Number < LOAD_OPTION_NO_NUMBER) WriteLoadOption(E);
        }
        break;
      }
    }

    for (UINTN Index = 0; Index < CandidateCount && Usable; ++Index) {
      LoadOptionRecord *C = &Candidates[Index];
      BOOLEAN Covered = FALSE;
      for (UINTN J = 0; J < ExistingCount && !Covered; ++J) {
        const LoadOptionRecord *E = &Existing[J];
        if ((E->DeviceFlags & DEVICE_FLAG_REPLACED_DEVICE) == 0 || E->Number >= LOAD_OPTION_NO_NUMBER) continue;
        if (E->FilePathList == nullptr || !BootVariableExists(E->Number)) continue;
        EFI_DEVICE_PATH_PROTOCOL *Expanded = DevicePathCopy(E->FilePathList);
        ExpandFromCache(&Expanded);
        Covered = Expanded != nullptr && !HasMultiplierSataNode(Expanded) &&
                          ContainsNodeRun(C->FilePathList, Expanded, FALSE)
                      ? TRUE
                      : FALSE;
        PoolFree(Expanded);
      }
      if (Covered) continue;
      if (FindEqualLoadOption(C, Existing, ExistingCount, TRUE) != LOAD_OPTION_INDEX_NONE) continue;
      AppendNewOption(C);
    }
  }

  if (Candidates != nullptr) FreeLoadOptionArray(Candidates, CandidateCount);
  if (Existing != nullptr) FreeLoadOptionArray(Existing, ExistingCount);
  if (gStartUp.EnumerationFinished != nullptr) gStartUp.EnumerationFinished();
}

void RefreshUefiBootOptionsOnce() {
  if (gUefiRefresh.OptionsRefreshed) return;
  gUefiRefresh.OptionsRefreshed = TRUE;
  RefreshUefiBootOptions();
}
