// The variables around the options: the plain reader and the backup copy.
#include "boot-order/options/load_option_variables.h"

#include "boot-order/options/load_option.h"

#include "platform/companions.h"
#include "platform/system_table.h"
#include "support/format.h"
#include "support/pool.h"
#include "support/services.h"
#include "support/variables.h"

// The caller owns the returned buffer and must free it. Null stands for every failure, so a
// missing variable and a failed read look the same here.
void *ReadVariableBuffer(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size) {
  void *Buffer = nullptr;
  UINTN BufferSize = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, VendorGuid, &Buffer, &BufferSize)) || Buffer == nullptr) {
    PoolFree(Buffer);
    Buffer = nullptr;
    // Reset together with the buffer, so that null always comes with size 0.
    BufferSize = 0;
  }
  if (Size != nullptr) *Size = BufferSize;
  return Buffer;
}

EFI_STATUS BackupBootOption(UINT16 SourceNumber, UINT32 TargetNumber) {
  CHAR16 Source[LOAD_OPTION_NAME_CHARACTERS];
  BootOptionName(Source, SourceNumber);
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  // The bytes are copied unparsed, so a malformed option is backed up exactly as stored.
  EFI_STATUS Status = ReadVariableAlloc(Source, &gEfiGlobalVariableGuid, Bytes.Out(), &Size);
  if (EFI_ERROR(Status)) return Status;
  if (!Bytes) return EFI_NOT_FOUND;

  CHAR16 Target[BACKUP_OPTION_NAME_CHARACTERS];
  // Eight digits keep the names apart: number 0x12 is read from Boot0012 and written to
  // Boot00000012.
  BackupOptionName(Target, TargetNumber);
  return WriteVariable(Target, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Size,
                                                Bytes.Get());
}
