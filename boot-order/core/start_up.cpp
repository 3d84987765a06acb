#include "boot-order/core/start_up.h"

void InitializeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);
}
