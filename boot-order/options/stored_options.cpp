// The Boot#### variables of the store, found by walking every variable name.
#include "boot-order/options/stored_options.h"

#include "platform/system_table.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"

namespace {

// First name buffer, in characters; it grows to what the firmware asks for.
constexpr UINTN kFirstNameCharacters = 64;
// A store that keeps answering new names past this many is not walked further.
constexpr UINTN kMostVariables = 0x40000;

BOOLEAN IsUpperHexDigit(CHAR16 Character) {
  return (Character >= u'0' && Character <= u'9') || (Character >= u'A' && Character <= u'F') ? TRUE : FALSE;
}

// "Boot" and exactly four upper-case hexadecimal digits, within the buffer's Characters.
BOOLEAN IsBootOptionName(const CHAR16 *Name, UINTN Characters) {
  if (Characters < 9 || Name[8] != 0) return FALSE;
  if (Name[0] != u'B' || Name[1] != u'o' || Name[2] != u'o' || Name[3] != u't') return FALSE;
  for (UINTN Index = 4; Index < 8; ++Index) {
    if (!IsUpperHexDigit(Name[Index])) return FALSE;
  }
  return TRUE;
}

struct StoredList {
  LoadOptionRecord *Records = nullptr;
  UINTN Count = 0;
};

// Inserted in number order (the walk gives names in the store's order).
BOOLEAN Insert(StoredList &List, const LoadOptionRecord &Record) {
  const UINTN Size = List.Count * sizeof(LoadOptionRecord);
  LoadOptionRecord *Grown = (LoadOptionRecord *)PoolRealloc(Size, Size + sizeof(LoadOptionRecord), List.Records);
  if (Grown == nullptr) return FALSE;
  List.Records = Grown;
  UINTN At = List.Count;
  while (At > 0 && List.Records[At - 1].Number > Record.Number) {
    List.Records[At] = List.Records[At - 1];
    --At;
  }
  List.Records[At] = Record;
  ++List.Count;
  return TRUE;
}

}  // namespace

LoadOptionRecord *LoadStoredBootOptions(UINTN *Count, EFI_STATUS *Status) {
  *Count = 0;
  *Status = EFI_SUCCESS;
  UINTN Capacity = kFirstNameCharacters * sizeof(CHAR16);
  PoolPtr<CHAR16> Name((CHAR16 *)PoolAllocZero(Capacity));
  if (!Name) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  StoredList List;
  EFI_GUID Guid = {};
  for (UINTN Walked = 0;; ++Walked) {
    if (Walked == kMostVariables) {
      *Status = EFI_ABORTED;
      break;
    }
    UINTN Size = Capacity;
    EFI_STATUS Next = gServices.RuntimeServices->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Next == EFI_BUFFER_TOO_SMALL && Size > Capacity) {
      // The name so far must be given again: a larger buffer that starts with it.
      CHAR16 *Larger = (CHAR16 *)PoolRealloc(Capacity, Size, Name.Get());
      if (Larger == nullptr) {
        *Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      Name.Release();
      Name.Reset(Larger);
      Capacity = Size;
      --Walked;
      continue;
    }
    if (Next == EFI_NOT_FOUND) break;
    if (EFI_ERROR(Next)) {
      *Status = Next;
      break;
    }
    // Terminated inside the buffer, or no name of ours.
    Name.Get()[Capacity / sizeof(CHAR16) - 1] = 0;
    if (!GuidEqual(&Guid, &gEfiGlobalVariableGuid) || !IsBootOptionName(Name.Get(), Capacity / sizeof(CHAR16))) {
      continue;
    }
    LoadOptionRecord Record;
    MemZero(&Record, sizeof Record);
    const EFI_STATUS Read = ReadLoadOption(Name.Get(), &gEfiGlobalVariableGuid, &Record);
    if (Read == EFI_INVALID_PARAMETER || Read == EFI_NOT_FOUND) continue;
    if (EFI_ERROR(Read)) {
      *Status = Read;
      break;
    }
    if (!Insert(List, Record)) {
      FreeLoadOption(&Record);
      *Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  *Count = List.Count;
  return List.Records;
}
