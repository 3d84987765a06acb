// SmbiosOemDxe's entry point.
#pragma once

#include "support/services.h"

DRIVER_ENTRY EFI_STATUS EFIAPI SmbiosOemDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
