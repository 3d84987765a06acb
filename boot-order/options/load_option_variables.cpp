// The variables around the options: the plain reader, the order list and the backup copy.
#include "boot-order/options/load_options.h"
#include "boot-order/options/order_list.h"

#include "platform/companions.h"
#include "platform/system_table.h"
#include "support/variables.h"
#include "support/format.h"
#include "support/pool.h"
#include "support/services.h"

void *ReadVariableBuffer(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size) {
  void *Buffer = nullptr;
  UINTN BufferSize = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, VendorGuid, &Buffer, &BufferSize)) || Buffer == nullptr) {
    PoolFree(Buffer);
    Buffer = nullptr;
    BufferSize = 0;
  }
  if (Size != nullptr) *Size = BufferSize;
  return Buffer;
}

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

EFI_STATUS BackupBootOption(UINT16 SourceNumber, UINT32 TargetNumber) {
  CHAR16 Source[LOAD_OPTION_NAME_CHARACTERS];
  FormatUcs2(Source, sizeof Source, u"Boot%04x", (UINT32)SourceNumber);
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(Source, &gEfiGlobalVariableGuid, Bytes.Out(), &Size);
  if (EFI_ERROR(Status)) return Status;
  if (!Bytes) return EFI_NOT_FOUND;

  CHAR16 Target[BACKUP_OPTION_NAME_CHARACTERS];
  FormatUcs2(Target, sizeof Target, u"Boot%08x", TargetNumber);
  return gServices.RuntimeServices->SetVariable(Target, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Size,
                                                Bytes.Get());
}
