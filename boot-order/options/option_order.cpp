// The order variables: free numbers, insertion, removal, and adding an option with its number.
// Every operation is one pass over the list (plus a 25-item record), whatever the list holds.
#include "boot-order/options/option_order.h"

#include "boot-order/options/load_option.h"
#include "boot-order/shared/boot_order_record.h"

#include "platform/system_table.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"
#include "support/variables.h"

namespace {

const CHAR16 *OrderNameOf(UINT32 Kind) { return Kind == LOAD_OPTION_KIND_BOOT ? gBootOrderName : gDriverOrderName; }

// BootNext as a number; absent (also when it is too short to hold one) gives FALSE. A read
// that fails otherwise is returned, as the number it hides might be chosen.
EFI_STATUS ReadBootNext(BOOLEAN *Present, UINT16 *Number) {
  *Present = FALSE;
  EFI_STATUS Status = ReadScalarVariable(gBootNextName, &gEfiGlobalVariableGuid, Number);
  if (Status == EFI_NOT_FOUND || Status == EFI_BAD_BUFFER_SIZE) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  *Present = TRUE;
  return EFI_SUCCESS;
}

BOOLEAN Lists(const UINT16 *List, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (ReadUnaligned16(&List[Index]) == Number) return TRUE;
  }
  return FALSE;
}

// A variable that cannot be probed (a device error) counts as there: its number is not free.
BOOLEAN LoadOptionVariableExists(UINT32 Kind, UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  LoadOptionName(Name, Kind, Number);
  return ProbeVariable(Name, &gEfiGlobalVariableGuid) == EFI_NOT_FOUND ? FALSE : TRUE;
}

EFI_STATUS DeleteLoadOptionVariable(UINT32 Kind, UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  LoadOptionName(Name, Kind, Number);
  return WriteVariable(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, 0, nullptr);
}

// As FindFreeOptionNumber over the List already read, also passing over numbers whose
// variable is stored: an option that left the order keeps its variable, and a new option must
// not overwrite it.
EFI_STATUS FindUnusedOptionNumber(const UINT16 *List, UINTN Count, UINT32 Kind, UINT16 *Number) {
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  if (Kind == LOAD_OPTION_KIND_BOOT) {
    EFI_STATUS Status = ReadBootNext(&HasNext, &Next);
    if (EFI_ERROR(Status)) return Status;
  }
  for (UINT32 Candidate = 0; Candidate < LOAD_OPTION_NO_NUMBER; ++Candidate) {
    if ((HasNext && Candidate == Next) || Lists(List, Count, (UINT16)Candidate)) continue;
    if (LoadOptionVariableExists(Kind, Candidate)) continue;
    *Number = (UINT16)Candidate;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS ReadOrderList(const CHAR16 *OrderName, UINT16 **Numbers, UINTN *Count) {
  *Numbers = nullptr;
  *Count = 0;
  void *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(OrderName, &gEfiGlobalVariableGuid, &Buffer, &Size);
  if (EFI_ERROR(Status)) return Status;
  if (Buffer == nullptr) return EFI_NOT_FOUND;
  *Numbers = (UINT16 *)Buffer;
  *Count = Size / sizeof(UINT16);
  return EFI_SUCCESS;
}

EFI_STATUS WriteOrderList(const CHAR16 *OrderName, const UINT16 *Numbers, UINTN Count) {
  return WriteVariable(OrderName, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, Count * sizeof(UINT16),
                       Count != 0 ? Numbers : nullptr);
}

EFI_STATUS OrderEdit::Load(const CHAR16 *OrderName) {
  Name_ = OrderName;
  List_.Reset();
  Removed_.Reset();
  Count_ = Capacity_ = RemovedCount_ = RemovedCapacity_ = 0;
  Loaded_ = Exists_ = Changed_ = FALSE;
  const EFI_STATUS Status = ReadOrderList(OrderName, List_.Out(), &Count_);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  Exists_ = Status == EFI_NOT_FOUND ? FALSE : TRUE;
  Capacity_ = Count_;
  Loaded_ = TRUE;
  return EFI_SUCCESS;
}

UINT16 OrderEdit::At(UINTN Index) const { return Index < Count_ ? ReadUnaligned16(&List_.Get()[Index]) : 0; }

BOOLEAN OrderEdit::Contains(UINT16 Number) const { return Lists(List_.Get(), Count_, Number); }

EFI_STATUS OrderEdit::Insert(UINT16 Number, UINTN Position) {
  if (!Loaded_) return EFI_NOT_READY;
  if (Contains(Number)) return EFI_ALREADY_STARTED;
  if (Count_ == Capacity_) {
    const UINTN Grown = Capacity_ * 2 + 8;
    UINT16 *Larger = (UINT16 *)PoolRealloc(Count_ * sizeof(UINT16), Grown * sizeof(UINT16), List_.Get());
    if (Larger == nullptr) return EFI_OUT_OF_RESOURCES;
    List_.Release();
    List_.Reset(Larger);
    Capacity_ = Grown;
  }
  if (Position > Count_) Position = Count_;
  UINT16 *List = List_.Get();
  for (UINTN Index = Count_; Index > Position; --Index) WriteUnaligned16(&List[Index], ReadUnaligned16(&List[Index - 1]));
  WriteUnaligned16(&List[Position], Number);
  ++Count_;
  Changed_ = TRUE;
  return EFI_SUCCESS;
}

BOOLEAN OrderEdit::Remove(UINT16 Number) {
  if (!Loaded_) return FALSE;
  UINT16 *List = List_.Get();
  UINTN Found = 0;
  while (Found < Count_ && ReadUnaligned16(&List[Found]) != Number) ++Found;
  if (Found == Count_) return FALSE;
  for (UINTN Index = Found; Index + 1 < Count_; ++Index) WriteUnaligned16(&List[Index], ReadUnaligned16(&List[Index + 1]));
  --Count_;
  Changed_ = TRUE;
  RememberRemoved(Number);
  return TRUE;
}

// Remembered for the record. Without memory the record keeps that item: a number the record
// lists without an option is dropped by the record's own synchronisation, nothing is lost.
void OrderEdit::RememberRemoved(UINT16 Number) {
  if (RemovedCount_ == RemovedCapacity_) {
    const UINTN Grown = RemovedCapacity_ * 2 + 8;
    UINT16 *Larger = (UINT16 *)PoolRealloc(RemovedCount_ * sizeof(UINT16), Grown * sizeof(UINT16), Removed_.Get());
    if (Larger == nullptr) return;
    Removed_.Release();
    Removed_.Reset(Larger);
    RemovedCapacity_ = Grown;
  }
  Removed_.Get()[RemovedCount_++] = Number;
}

EFI_STATUS OrderEdit::Write() {
  if (!Loaded_) return EFI_NOT_READY;
  if (!Changed_) return EFI_SUCCESS;
  const EFI_STATUS Status = WriteOrderList(Name_, List_.Get(), Count_);
  Changed_ = FALSE;
  if (RemovedCount_ != 0 && StrCompare(Name_, gBootOrderName) == 0) {
    PoolPtr<BootOrderRecord> Record;
    if (!EFI_ERROR(ReadBootOrderRecord(gUefiBootOrderRecordName, Record.Out()))) {
      BOOLEAN RecordChanged = FALSE;
      for (UINTN Removed = 0; Removed < RemovedCount_; ++Removed) {
        for (UINTN Place = 0; Place < Record->Count; ++Place) {
          if (Record->Item[Place] != Removed_.Get()[Removed]) continue;
          if (RemoveBootOrderRecordItem(Record.Get(), Place)) RecordChanged = TRUE;
          break;
        }
      }
      if (RecordChanged) WriteBootOrderRecord(gUefiBootOrderRecordName, Record.Get());
    }
  }
  Removed_.Reset();
  RemovedCount_ = RemovedCapacity_ = 0;
  return Status;
}

EFI_STATUS FindFreeOptionNumber(const CHAR16 *OrderName, UINT16 *Number) {
  if (OrderName == nullptr || Number == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT16> List;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrderList(OrderName, List.Out(), &Count);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  if (OrderName[0] == u'B') {
    Status = ReadBootNext(&HasNext, &Next);
    if (EFI_ERROR(Status)) return Status;
  }

  // With Taken numbers taken, one of 0..Taken is free: only those candidates need a mark.
  const UINTN Taken = Count + (HasNext ? 1 : 0);
  const UINTN Candidates = Taken < 0xFFFF ? Taken + 1 : 0x10000;
  const UINTN Words = (Candidates + 63) / 64;
  PoolPtr<UINT64> Marks((UINT64 *)PoolAllocZero(Words * sizeof(UINT64)));
  if (!Marks) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINTN Listed = ReadUnaligned16(&List.Get()[Index]);
    if (Listed < Candidates) Marks.Get()[Listed / 64] |= 1ull << (Listed % 64);
  }
  if (HasNext && Next < Candidates) Marks.Get()[Next / 64] |= 1ull << (Next % 64);

  for (UINTN Candidate = 0; Candidate < Candidates; ++Candidate) {
    if ((Marks.Get()[Candidate / 64] & (1ull << (Candidate % 64))) == 0) {
      *Number = (UINT16)Candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS InsertIntoOrder(const CHAR16 *OrderName, UINT16 Number, UINTN Position) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  OrderEdit Edit;
  EFI_STATUS Status = Edit.Load(OrderName);
  if (EFI_ERROR(Status)) return Status;
  Status = Edit.Insert(Number, Position);
  if (EFI_ERROR(Status)) return Status;
  return Edit.Write();
}

EFI_STATUS RemoveFromOrder(const CHAR16 *OrderName, UINT16 Number) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  OrderEdit Edit;
  EFI_STATUS Status = Edit.Load(OrderName);
  if (EFI_ERROR(Status)) return Status;
  if (!Edit.Exists() || !Edit.Remove(Number)) return EFI_NOT_FOUND;
  return Edit.Write();
}

EFI_STATUS RemoveOptionNumber(UINT64 Number, UINT32 Kind) {
  if (Number >= LOAD_OPTION_NO_NUMBER) return EFI_INVALID_PARAMETER;
  return RemoveFromOrder(OrderNameOf(Kind), (UINT16)Number);
}

EFI_STATUS AddLoadOption(LoadOptionRecord *Record, UINTN Position) {
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // Refused before anything is touched: its number would be listed in DriverOrder with no
  // Driver#### ever written, and never taken out again.
  if (Record->Kind > LOAD_OPTION_KIND_DRIVER) return EFI_INVALID_PARAMETER;
  if (Record->Number != LOAD_OPTION_NO_NUMBER && Record->Number > 0xFFFF) return EFI_INVALID_PARAMETER;
  const CHAR16 *OrderName = OrderNameOf(Record->Kind);
  PoolPtr<UINT16> List;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrderList(OrderName, List.Out(), &Count);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;

  BOOLEAN Existed = FALSE;
  if (Record->Number == LOAD_OPTION_NO_NUMBER) {
    UINT16 Free = 0;
    Status = FindUnusedOptionNumber(List.Get(), Count, Record->Kind, &Free);
    if (EFI_ERROR(Status)) return Status;
    Record->Number = Free;
  } else {
    if (Lists(List.Get(), Count, (UINT16)Record->Number)) return EFI_ALREADY_STARTED;
    Existed = LoadOptionVariableExists(Record->Kind, Record->Number);
  }

  // The variable first: a power cut before the number is listed leaves an option nobody
  // lists, never a listed number without its option.
  Status = WriteLoadOption(Record);
  if (EFI_ERROR(Status)) return Status;
  Status = InsertIntoOrder(OrderName, (UINT16)Record->Number, Position);
  if (EFI_ERROR(Status) && !Existed) DeleteLoadOptionVariable(Record->Kind, Record->Number);
  return Status;
}

EFI_STATUS AppendLoadOptions(LoadOptionRecord *const *Records, UINTN Count, UINT32 Kind) {
  if (Records == nullptr && Count != 0) return EFI_INVALID_PARAMETER;
  if (Kind > LOAD_OPTION_KIND_DRIVER) return EFI_INVALID_PARAMETER;
  if (Count == 0) return EFI_SUCCESS;
  OrderEdit Order;
  EFI_STATUS Status = Order.Load(OrderNameOf(Kind));
  if (EFI_ERROR(Status)) return Status;
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  if (Kind == LOAD_OPTION_KIND_BOOT) {
    Status = ReadBootNext(&HasNext, &Next);
    if (EFI_ERROR(Status)) return Status;
  }
  PoolPtr<UINT16> Created((UINT16 *)PoolAlloc(Count * sizeof(UINT16)));
  if (!Created) return EFI_OUT_OF_RESOURCES;
  UINTN CreatedCount = 0;
  EFI_STATUS First = EFI_SUCCESS;
  // Nothing leaves the order or the store during the call, so the search for the smallest
  // free number goes on where the last one stopped.
  UINT32 Searched = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    LoadOptionRecord *Record = Records[Index];
    if (Record == nullptr || Record->Kind != Kind ||
        (Record->Number != LOAD_OPTION_NO_NUMBER && Record->Number > 0xFFFF)) {
      if (First == EFI_SUCCESS) First = EFI_INVALID_PARAMETER;
      continue;
    }
    BOOLEAN Existed = FALSE;
    if (Record->Number == LOAD_OPTION_NO_NUMBER) {
      while (Searched < LOAD_OPTION_NO_NUMBER &&
             ((HasNext && Searched == Next) || Order.Contains((UINT16)Searched) ||
              LoadOptionVariableExists(Kind, Searched))) {
        ++Searched;
      }
      if (Searched == LOAD_OPTION_NO_NUMBER) {
        if (First == EFI_SUCCESS) First = EFI_OUT_OF_RESOURCES;
        break;
      }
      Record->Number = Searched++;
    } else {
      if (Order.Contains((UINT16)Record->Number)) {
        if (First == EFI_SUCCESS) First = EFI_ALREADY_STARTED;
        continue;
      }
      Existed = LoadOptionVariableExists(Kind, Record->Number);
    }
    Status = WriteLoadOption(Record);
    if (!EFI_ERROR(Status)) Status = Order.Insert((UINT16)Record->Number, (UINTN)-1);
    if (EFI_ERROR(Status)) {
      if (First == EFI_SUCCESS) First = Status;
      if (!Existed) DeleteLoadOptionVariable(Kind, Record->Number);
      continue;
    }
    if (!Existed) Created.Get()[CreatedCount++] = (UINT16)Record->Number;
  }
  // The order last, once: a power cut before this write leaves options nobody lists, never a
  // listed number without its option.
  Status = Order.Write();
  if (EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < CreatedCount; ++Index) DeleteLoadOptionVariable(Kind, Created.Get()[Index]);
    return Status;
  }
  return First;
}
