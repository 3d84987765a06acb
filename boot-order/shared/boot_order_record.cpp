/*
 * Turns stored boot-order records into something that can be indexed, and edits them in memory.
 * The read replaces a Position that is no permutation by the identity, so a record fresh from it
 * passes the check that guards reordering and removal. Those two and the append change only the
 * caller's buffer; nothing reaches the variable until the record is written back.
 */
#include "boot-order/shared/boot_order_record.h"

#include "platform/companions.h"
#include "platform/system_table.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/variables.h"

BOOLEAN BootOrderPositionsValid(const BootOrderRecord *Record) {
  if (!Record || Record->Count > BOOT_ORDER_RECORD_CAPACITY) return FALSE;
  // Position values are 1-based, so Seen needs an index 25; slot 0 stays unused.
  BOOLEAN Seen[BOOT_ORDER_RECORD_CAPACITY + 1] = {};
  for (UINTN Place = 0; Place < Record->Count; ++Place) {
    UINT8 Source = Record->Position[Place];
    // Count values within 1..Count and none twice must be a permutation: for Count 3, {2,3,1}
    // passes and {2,2,1} fails at the second 2.
    if (Source == 0 || Source > Record->Count || Seen[Source]) return FALSE;
    Seen[Source] = TRUE;
  }
  return TRUE;
}

EFI_STATUS ReadBootOrderRecord(const CHAR16 *Name, BootOrderRecord **Record) {
  *Record = nullptr;
  PoolPtr<BootOrderRecord> Buffer(static_cast<BootOrderRecord *>(PoolAllocZero(sizeof(BootOrderRecord))));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  UINTN Size = sizeof(BootOrderRecord);
  EFI_STATUS Status =
      gServices.RuntimeServices->GetVariable(Name, &gPlatformVariableGuid, nullptr, &Size, Buffer.Get());
  if (EFI_ERROR(Status)) return Status;

  // Has to precede the repair, whose loop trusts Count as the bound for its writes to Position.
  if (Buffer->Count > BOOT_ORDER_RECORD_CAPACITY) return EFI_COMPROMISED_DATA;
  if (!BootOrderPositionsValid(Buffer.Get())) {
    for (UINTN Place = 0; Place < Buffer->Count; ++Place) Buffer->Position[Place] = (UINT8)(Place + 1);
  }
  *Record = Buffer.Release();
  return EFI_SUCCESS;
}

EFI_STATUS WriteBootOrderRecord(const CHAR16 *Name, const BootOrderRecord *Record) {
  return WriteVariable(Name, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                                sizeof(BootOrderRecord), Record);
}

BOOLEAN ApplyPendingPermutation(BootOrderRecord *Record) {
  if (!BootOrderPositionsValid(Record)) return FALSE;
  PoolPtr<BootOrderRecord> Copy(static_cast<BootOrderRecord *>(PoolAllocCopy(sizeof(BootOrderRecord), Record)));
  if (!Copy) return FALSE;

  UINTN Count = Record->Count;
  for (UINTN Place = 0; Place < Count; ++Place) {
    // Items {A,B,C} with Position {3,1,2} become {C,A,B}. Place 1 needs the old Item[0], which
    // place 0 has already overwritten, hence the copy.
    UINTN Source = Copy->Position[Place] - 1u;
    Record->Item[Place] = Copy->Item[Source];
    Record->Enabled[Place] = Copy->Enabled[Source];
    Record->Position[Place] = (UINT8)(Place + 1);
  }
  return Count > 0 && MemCompare(Record->Item, Copy->Item, Count * sizeof(UINT16)) != 0 ? TRUE : FALSE;
}

BOOLEAN RemoveBootOrderRecordItem(BootOrderRecord *Record, UINTN Place) {
  if (!BootOrderPositionsValid(Record) || Place >= Record->Count) return FALSE;
  UINTN Count = Record->Count;
  for (UINTN Index = Place; Index + 1 < Count; ++Index) {
    Record->Item[Index] = Record->Item[Index + 1];
    Record->Enabled[Index] = Record->Enabled[Index + 1];
  }

  // The removed item's own Position byte goes; the later ones close the gap.
  UINT8 Removed = (UINT8)(Place + 1);
  UINTN At = 0;
  while (Record->Position[At] != Removed) ++At;  // present: Position is a permutation
  for (; At + 1 < Count; ++At) Record->Position[At] = Record->Position[At + 1];
  Record->Position[Count - 1] = 0;
  Record->Count = (UINT16)(Count - 1);
  // Items behind the removed one moved down, so their numbers drop by one: removing Place 1 from
  // Position {3,1,2} first gives {3,1}, then {2,1}.
  for (UINTN Index = 0; Index + 1 < Count; ++Index) {
    if (Record->Position[Index] > Removed) --Record->Position[Index];
  }
  return TRUE;
}

BOOLEAN AppendBootOrderRecordItem(BootOrderRecord *Record, UINT16 Number) {
  if (!Record || Record->Count >= BOOT_ORDER_RECORD_CAPACITY) return FALSE;
  UINTN Count = Record->Count;
  Record->Item[Count] = Number;
  Record->Enabled[Count] = 1;
  Record->Position[Count] = (UINT8)(Count + 1);
  Record->Count = (UINT16)(Count + 1);
  return TRUE;
}
