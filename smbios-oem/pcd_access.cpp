/*
 * Reads and writes PCD values through one protocol pointer kept in gSmbiosOem, which each access
 * obtains from Pcd.
 */
#include "smbios-oem/pcd_access.h"

#include "platform/protocols/pcd.h"
#include "smbios-oem/smbios_oem_state.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

PCD_PROTOCOL *Pcd() {
  // A failed lookup is not remembered, so the next access tries again.
  if (!gSmbiosOem.Pcd) gSmbiosOem.Pcd = LocateProtocol<PCD_PROTOCOL>();
  return gSmbiosOem.Pcd;
}

}  // namespace

UINT16 PcdRead16(UINTN Token) {
  PCD_PROTOCOL *Protocol = Pcd();
  return Protocol ? Protocol->Get16(Token) : 0;
}

void PcdWrite16(UINTN Token, UINT16 Value) {
  if (PCD_PROTOCOL *Protocol = Pcd()) Protocol->Set16(Token, Value);
}

void PcdWrite32(UINTN Token, UINT32 Value) {
  if (PCD_PROTOCOL *Protocol = Pcd()) Protocol->Set32(Token, Value);
}

// SetPtr takes the size by address; Size is a by-value parameter, so the caller's variable stays
// unchanged.
void PcdWriteBuffer(UINTN Token, UINTN Size, void *Buffer) {
  if (PCD_PROTOCOL *Protocol = Pcd()) Protocol->SetPtr(Token, &Size, Buffer);
}
