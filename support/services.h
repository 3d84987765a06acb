// The firmware tables that every routine of the support library reaches through.
// One instance per driver image, zero until the entry point stores them.
#pragma once

#include "platform/system_table.h"

struct SupportServices {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  UINTN PoolFailures;  // pool allocations refused since the image started (see PoolFailureCount)
};

extern SupportServices gServices;

// Stores the image handle, the system table and its boot and runtime services tables.
void ServicesStore(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Returns the image to its freshly loaded state (host tests simulate a new load).
void ServicesReset();

// Marks the functions that a driver image exports as its entry point.
#if defined(UEFI_TARGET)
#define DRIVER_ENTRY extern "C"
#else
#define DRIVER_ENTRY extern "C" __attribute__((visibility("default")))
#endif
