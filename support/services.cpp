/*
 * Keeps the global firmware pointers: storing overwrites the handle and tables but not
 * PoolFailures, while resetting zeroes that count too.
 */
#include "support/services.h"

constinit SupportServices gServices = {};

void ServicesStore(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gServices.ImageHandle = ImageHandle;
  gServices.SystemTable = SystemTable;
  // A null SystemTable gives null service pointers instead of being dereferenced.
  gServices.BootServices = SystemTable ? SystemTable->BootServices : nullptr;
  gServices.RuntimeServices = SystemTable ? SystemTable->RuntimeServices : nullptr;
}

void ServicesReset() { gServices = SupportServices{}; }
