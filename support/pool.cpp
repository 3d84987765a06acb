/*
 * Wraps the boot-services pool and keeps a count of failures in gServices. The allocating routines
 * all go through PoolAlloc, which counts each refusal, so gServices.BootServices must be set
 * before the first call.
 */
#include "support/pool.h"

#include "support/memory.h"
#include "support/services.h"

void *PoolAlloc(UINTN Size) {
  void *Buffer = nullptr;
  if (EFI_ERROR(gServices.BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    ++gServices.PoolFailures;
    return nullptr;
  }
  return Buffer;
}

UINTN PoolFailureCount() { return gServices.PoolFailures; }

EFI_STATUS PoolNoteFailure(EFI_STATUS Status) {
  // Other errors pass through uncounted, unlike in PoolAlloc, where an error of any kind counts.
  if (Status == EFI_OUT_OF_RESOURCES) ++gServices.PoolFailures;
  return Status;
}

void *PoolAllocZero(UINTN Size) {
  void *Buffer = PoolAlloc(Size);
  if (Buffer) MemZero(Buffer, Size);
  return Buffer;
}

void *PoolAllocCopy(UINTN Size, const void *Source) {
  void *Buffer = PoolAlloc(Size);
  if (Buffer) MemCopy(Buffer, Source, Size);
  return Buffer;
}

void *PoolRealloc(UINTN OldSize, UINTN NewSize, void *OldBuffer) {
  void *Buffer = PoolAllocZero(NewSize);
  if (!Buffer) return nullptr;
  if (OldBuffer) {
    MemCopy(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    PoolFree(OldBuffer);
  }
  return Buffer;
}

EFI_STATUS PoolAllocInto(void **Pointer, UINTN Size) {
  // The caller must set *Pointer to null beforehand; refusing a non-null value keeps a buffer
  // already held there from being overwritten and lost.
  if (!Pointer || *Pointer || Size == 0) return EFI_INVALID_PARAMETER;
  *Pointer = PoolAllocZero(Size);
  return *Pointer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Freeing nothing is a no-op, so owners can free unconditionally.
void PoolFree(void *Buffer) {
  if (Buffer) gServices.BootServices->FreePool(Buffer);
}

void PoolFreeAndClear(void **Pointer) {
  if (!Pointer) return;
  PoolFree(*Pointer);
  *Pointer = nullptr;
}
