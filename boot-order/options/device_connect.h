// Connecting controllers: along one device path, level by level, and everything at once.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// Connects the controllers along Path, one level at a time, running the driver dispatcher
// (at TPL_APPLICATION only) when a level makes no progress. EFI_SUCCESS once a handle carries
// the whole path; EFI_INVALID_PARAMETER for a null path; otherwise the error of
// LocateDevicePath or of the dispatcher (EFI_NOT_FOUND above TPL_APPLICATION).
EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Connects every handle recursively, then runs the driver dispatcher; returns its status
// (EFI_NOT_FOUND without a DXE services table).
EFI_STATUS ConnectAllAndDispatch();
