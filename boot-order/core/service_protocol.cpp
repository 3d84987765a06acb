/*
 * Keeps a growing array of string copies behind a two-function protocol: RegisterString appends a
 * copy without looking for duplicates, and IsStringRegistered searches the first Count pointers,
 * so both depend on Count covering finished copies only.
 */
#include "boot-order/core/service_protocol.h"

#include "support/pool.h"
#include "support/strings.h"

constinit BootOrderServiceRegistry gServiceRegistry = {};

constinit BootOrderServiceProtocol gBootOrderService = {RegisterString, IsStringRegistered};

void ServiceRegistryReset() { gServiceRegistry = BootOrderServiceRegistry{}; }

EFI_STATUS EFIAPI RegisterString(const CHAR16 *Text, UINTN Capacity) {
  if (!Text) return EFI_INVALID_PARAMETER;
  BootOrderServiceRegistry &Registry = gServiceRegistry;

  void *Grown = PoolRealloc(Registry.Count * sizeof(CHAR16 *), (Registry.Count + 1) * sizeof(CHAR16 *),
                            Registry.Strings);
  if (!Grown) return EFI_OUT_OF_RESOURCES;
  // Stored before the copy is attempted, because the old array may be gone; if a later step fails,
  // the extra place stays outside Count.
  Registry.Strings = static_cast<CHAR16 **>(Grown);

  CHAR16 **Slot = &Registry.Strings[Registry.Count];
  EFI_STATUS Status = PoolAllocInto(reinterpret_cast<void **>(Slot), Capacity * sizeof(CHAR16));
  if (EFI_ERROR(Status)) return Status;
  Status = StrCopySafe(*Slot, Capacity, Text);
  if (EFI_ERROR(Status)) {
    // The slot lies beyond Count, so the next growth would not carry it over: free it now.
    PoolFreeAndClear(Slot);
    return Status;
  }
  // Counted only once the copy is complete, so a search cannot meet an unfilled slot.
  ++Registry.Count;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsStringRegistered(const CHAR16 *Text) {
  const BootOrderServiceRegistry &Registry = gServiceRegistry;
  if (!Text || Registry.Count == 0) return FALSE;
  for (UINTN Index = 0; Index < Registry.Count; ++Index) {
    if (StrCompare(Registry.Strings[Index], Text) == 0) return TRUE;
  }
  return FALSE;
}
