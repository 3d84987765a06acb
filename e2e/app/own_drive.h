// The application's own drive, as a platform's boot manager would use it for the drivers it
// starts, and the start gate it opens for the boot-order driver's sequence.
#pragma once

#include "e2e/app/e2e.h"
#include "platform/device_path.h"

// Name (a path such as \e2e\BootOrderDxe.efi) on the drive the application was loaded from, as
// a whole device path; null when that cannot be built. The caller frees it.
EFI_DEVICE_PATH_PROTOCOL *FileOnOwnDrive(E2eContext &C, const CHAR16 *Name);

// Installs the start gate and takes it away again, as a boot does once: the first failure.
EFI_STATUS OpenStartGate(E2eContext &C);
