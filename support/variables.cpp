#include "support/variables.h"

#include "support/pool.h"
#include "support/services.h"

EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *VendorGuid, void **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  if (Size) *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, nullptr);
  if (Size) *Size = DataSize;
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  void *Data = PoolAlloc(DataSize);
  if (!Data) return EFI_OUT_OF_RESOURCES;
  Status = gServices.RuntimeServices->GetVariable(Name, VendorGuid, nullptr, &DataSize, Data);
  if (Size) *Size = DataSize;
  if (EFI_ERROR(Status)) {
    PoolFree(Data);
    return Status;
  }
  *Buffer = Data;
  return Status;
}
