// SmbiosOemDxe's entry point: reads the data sources, adds the maker's SMBIOS records
// and installs SmbiosOemReadyProtocol.
#pragma once

#include "support/services.h"

// Returns the status of installing SmbiosOemReadyProtocol.
DRIVER_ENTRY EFI_STATUS EFIAPI SmbiosOemDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
