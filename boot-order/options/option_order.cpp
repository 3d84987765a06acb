// The order variables: free numbers, insertion, removal, and adding an option with its number.
// Every operation is one pass over the list (plus a 25-item record), whatever the list holds.
#include "boot-order/options/option_order.h"

#include "boot-order/options/load_option.h"
#include "boot-order/shared/boot_order_record.h"

#include "platform/system_table.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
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
  UINTN Size = 0;
  return gServices.RuntimeServices->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) ==
                 EFI_NOT_FOUND
             ? FALSE
             : TRUE;
}

EFI_STATUS DeleteLoadOptionVariable(UINT32 Kind, UINT64 Number) {
  CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
  LoadOptionName(Name, Kind, Number);
  return gServices.RuntimeServices->SetVariable(Name, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, 0, nullptr);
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
  return gServices.RuntimeServices->SetVariable(OrderName, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                                Count * sizeof(UINT16), Count != 0 ? Numbers : nullptr);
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
  PoolPtr<UINT16> List;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrderList(OrderName, List.Out(), &Count);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (ReadUnaligned16(&List.Get()[Index]) == Number) return EFI_ALREADY_STARTED;
  }

  if (Position > Count) Position = Count;
  PoolPtr<UINT16> Longer((UINT16 *)PoolAlloc((Count + 1) * sizeof(UINT16)));
  if (!Longer) return EFI_OUT_OF_RESOURCES;
  if (Position != 0) MemCopy(Longer.Get(), List.Get(), Position * sizeof(UINT16));
  WriteUnaligned16(&Longer.Get()[Position], Number);
  if (Count > Position) MemCopy(&Longer.Get()[Position + 1], &List.Get()[Position], (Count - Position) * sizeof(UINT16));
  return WriteOrderList(OrderName, Longer.Get(), Count + 1);
}

EFI_STATUS RemoveFromOrder(const CHAR16 *OrderName, UINT16 Number) {
  if (OrderName == nullptr) return EFI_INVALID_PARAMETER;
  PoolPtr<UINT16> List;
  UINTN Count = 0;
  EFI_STATUS Status = ReadOrderList(OrderName, List.Out(), &Count);
  if (EFI_ERROR(Status)) return Status;
  UINTN Found = 0;
  while (Found < Count && ReadUnaligned16(&List.Get()[Found]) != Number) ++Found;
  if (Found == Count) return EFI_NOT_FOUND;

  MemCopy(&List.Get()[Found], &List.Get()[Found + 1], (Count - Found - 1) * sizeof(UINT16));
  Status = WriteOrderList(OrderName, List.Get(), Count - 1);

  // The maker's UEFI record drops the number too, whatever became of the order variable.
  PoolPtr<BootOrderRecord> Record;
  if (!EFI_ERROR(ReadBootOrderRecord(gUefiBootOrderRecordName, Record.Out()))) {
    for (UINTN Place = 0; Place < Record->Count; ++Place) {
      if (Record->Item[Place] != Number) continue;
      if (RemoveBootOrderRecordItem(Record.Get(), Place)) WriteBootOrderRecord(gUefiBootOrderRecordName, Record.Get());
      break;
    }
  }
  return Status;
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
