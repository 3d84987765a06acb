// Communication buffers in the SMM communication region and the message call to SMM.
// A region entry (a memory descriptor after the table's first, which is never used) is
// claimed by setting its type to 0 and its attribute to (size << 32) | 1.
#pragma once

#include "platform/protocols/smm_communication.h"
#include "platform/uefi_types.h"

#define SMM_REGION_IN_USE 1u

// What the routines keep between calls: the communication protocol once it was found.
struct SmmRegionState {
  const EFI_SMM_COMMUNICATION_PROTOCOL *Communication;
};
extern SmmRegionState gSmmRegionState;
// Forgets the protocol (a freshly loaded image).
void SmmRegionStateReset();

// Claims the first free conventional entry of at least Size bytes, zeroes Size bytes of it
// and returns its start. EFI_INVALID_PARAMETER for size 0, EFI_OUT_OF_RESOURCES when there
// is no region table or no entry fits.
EFI_STATUS SmmRegionAlloc(UINTN Size, void **Buffer);
// Claims a buffer of Size bytes and copies Data into it.
EFI_STATUS SmmRegionAllocCopy(const void *Data, UINTN Size, void **Buffer);

// Hands Message (*Size bytes) to SMM; the handler's own status is not looked at. Returns
// the status of finding the protocol (EFI_NOT_FOUND), or EFI_INVALID_PARAMETER for a null
// Size. Claimed entries become conventional again; their marks stay for SmmRegionRelease.
EFI_STATUS SmmCommunicate(void *Message, UINTN *Size);

// Zeroes and frees every claimed entry.
void SmmRegionRelease();
