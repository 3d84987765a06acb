#include "support/smm_region.h"

#include "support/config_table.h"
#include "support/memory.h"
#include "support/protocols.h"
#include "support/services.h"

constinit SmmRegionState gSmmRegionState = {};

void SmmRegionStateReset() { gSmmRegionState = SmmRegionState{}; }

namespace {

constexpr UINT64 kPageSize = 4096;
constexpr UINT64 kMarkMask = 0xFFFFFFFFull;

SMM_COMMUNICATION_REGION_TABLE *FindRegionTable() {
  void *Table = nullptr;
  if (EFI_ERROR(FindConfigTable(&gSmmCommunicationRegionTableGuid, &Table))) return nullptr;
  return static_cast<SMM_COMMUNICATION_REGION_TABLE *>(Table);
}

// Descriptors follow the 16-byte header, 40 bytes each.
EFI_MEMORY_DESCRIPTOR *Descriptor(SMM_COMMUNICATION_REGION_TABLE *Table, UINT32 Index) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(Table) +
                                                   sizeof(SMM_COMMUNICATION_REGION_TABLE)) +
         Index;
}

// A claim always records a size of at least 1, so a plain firmware attribute of 1
// (uncacheable) is not mistaken for one.
bool Claimed(const EFI_MEMORY_DESCRIPTOR *Entry) {
  return (Entry->Attribute & kMarkMask) == SMM_REGION_IN_USE && (Entry->Attribute >> 32) != 0;
}

bool Fits(const EFI_MEMORY_DESCRIPTOR *Entry, UINTN Size) {
  // Compared in pages so that a huge page count cannot overflow.
  UINT64 PagesNeeded = Size / kPageSize + (Size % kPageSize != 0);
  return Entry->NumberOfPages >= PagesNeeded;
}

void *Start(const EFI_MEMORY_DESCRIPTOR *Entry) { return (void *)(UINTN)Entry->PhysicalStart; }

}  // namespace

EFI_STATUS SmmRegionAlloc(UINTN Size, void **Buffer) {
  *Buffer = nullptr;
  if (Size == 0) return EFI_INVALID_PARAMETER;
  SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (!Table) return EFI_OUT_OF_RESOURCES;
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; ++Index) {
    EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Table, Index);
    if (Entry->Type != EfiConventionalMemory || !Fits(Entry, Size)) continue;
    Entry->Type = EfiReservedMemoryType;
    Entry->Attribute = ((UINT64)Size << 32) | SMM_REGION_IN_USE;
    MemZero(Start(Entry), Size);
    *Buffer = Start(Entry);
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS SmmRegionAllocCopy(const void *Data, UINTN Size, void **Buffer) {
  EFI_STATUS Status = SmmRegionAlloc(Size, Buffer);
  if (!EFI_ERROR(Status)) MemCopy(*Buffer, Data, Size);
  return Status;
}

EFI_STATUS SmmCommunicate(void *Message, UINTN *Size) {
  if (!Size) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!gSmmRegionState.Communication) {
    gSmmRegionState.Communication = LocateProtocol<EFI_SMM_COMMUNICATION_PROTOCOL>();
    if (!gSmmRegionState.Communication) Status = EFI_NOT_FOUND;
  }
  if (gSmmRegionState.Communication) gSmmRegionState.Communication->Communicate(gSmmRegionState.Communication, Message, Size);

  // Only entries this image claimed go back to conventional: an entry of another type
  // (reserved by the firmware, held by another user) must never become claimable.
  if (SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable()) {
    for (UINT32 Index = 1; Index < Table->NumberOfEntries; ++Index) {
      EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Table, Index);
      if (Claimed(Entry)) Entry->Type = EfiConventionalMemory;
    }
  }
  return Status;
}

void SmmRegionRelease() {
  SMM_COMMUNICATION_REGION_TABLE *Table = FindRegionTable();
  if (!Table) return;
  for (UINT32 Index = 1; Index < Table->NumberOfEntries; ++Index) {
    EFI_MEMORY_DESCRIPTOR *Entry = Descriptor(Table, Index);
    if (!Claimed(Entry)) continue;
    UINT64 Size = Entry->Attribute >> 32;
    UINT64 Room = Entry->NumberOfPages * kPageSize;
    if (Entry->NumberOfPages > ~0ull / kPageSize) Room = ~0ull;
    MemZero(Start(Entry), (UINTN)(Size < Room ? Size : Room));
    Entry->Attribute = 0;
    // Also when no message was sent (a later claim failed): the entry is free again.
    Entry->Type = EfiConventionalMemory;
  }
}
