// BootOrderDxe's entry point.
#include "boot-order/core/start_up.h"

DRIVER_ENTRY EFI_STATUS EFIAPI BootOrderDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeServices(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
