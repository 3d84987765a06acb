// The options BootOrder lists, read in its order; missing and malformed ones leave the order.
#include "boot-order/options/boot_order_options.h"

#include "boot-order/options/load_option.h"
#include "boot-order/options/option_order.h"

#include "platform/system_table.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"

LoadOptionRecord *LoadBootOrderOptions(UINTN *Count, EFI_STATUS *Status) {
  EFI_STATUS Ignored;
  if (Status == nullptr) Status = &Ignored;
  if (Count != nullptr) *Count = 0;
  if (Count == nullptr) {
    *Status = EFI_INVALID_PARAMETER;
    return nullptr;
  }

  PoolPtr<UINT16> Order;
  UINTN Listed = 0;
  *Status = ReadOrderList(gBootOrderName, Order.Out(), &Listed);
  if (EFI_ERROR(*Status) || Listed == 0) return nullptr;

  // Without the array nothing is read, so nothing is judged missing or malformed: BootOrder
  // keeps every number and the caller learns that it has no records for them.
  LoadOptionRecord *Records = (LoadOptionRecord *)PoolAllocZero(Listed * sizeof(LoadOptionRecord));
  if (Records == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }

  UINTN Kept = 0;
  // Entries whose option is missing or malformed, marked once the first is found; they leave
  // BootOrder in one write.
  PoolPtr<UINT8> Drop;
  UINTN Dropped = 0;
  for (UINTN Index = 0; Index < Listed; ++Index) {
    const UINT16 Number = ReadUnaligned16(&Order.Get()[Index]);
    CHAR16 Name[LOAD_OPTION_NAME_CHARACTERS];
    BootOptionName(Name, Number);
    const EFI_STATUS Read = ReadLoadOption(Name, &gEfiGlobalVariableGuid, &Records[Kept]);
    if (!EFI_ERROR(Read)) {
      ++Kept;
    } else if (Read == EFI_NOT_FOUND || Read == EFI_INVALID_PARAMETER) {
      // Without the marks it cannot leave: it stays listed, and the caller learns it has no
      // record for it.
      if (!Drop) Drop.Reset((UINT8 *)PoolAllocZero(Listed));
      if (Drop) {
        Drop.Get()[Index] = 1;
        ++Dropped;
      } else {
        *Status = EFI_OUT_OF_RESOURCES;
      }
    } else {
      // Not judged (no memory, a device error): the number stays listed without a record.
      *Status = Read;
    }
  }
  if (Dropped != 0) {
    OrderEdit Edit;
    if (!EFI_ERROR(Edit.Load(gBootOrderName)) && Edit.Count() == Listed) {
      Edit.RemoveWhere([&](UINTN Index, UINT16) { return Drop.Get()[Index] != 0 ? TRUE : FALSE; });
      Edit.Write();
    }
  }

  if (Kept == 0) {
    PoolFree(Records);
    return nullptr;
  }
  if (Kept < Listed) {
    // When the smaller array cannot be had, the larger one serves as well.
    LoadOptionRecord *Smaller =
        (LoadOptionRecord *)PoolRealloc(Listed * sizeof(LoadOptionRecord), Kept * sizeof(LoadOptionRecord), Records);
    if (Smaller != nullptr) Records = Smaller;
  }
  *Count = Kept;
  return Records;
}
