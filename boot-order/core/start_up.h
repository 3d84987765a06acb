// Start-up of the boot-order driver: what the entry point does and the state it keeps.
#pragma once

#include "support/services.h"

DRIVER_ENTRY EFI_STATUS EFIAPI BootOrderDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Caches the image handle and the firmware tables for the rest of the driver.
void InitializeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
