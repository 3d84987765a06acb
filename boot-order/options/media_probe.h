// What is on a medium: the file a device path names, and the SCSI peripheral type that a USB
// storage device reports. Both answer "nothing" (null or 0) on any firmware error.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// The contents of the file Path names, in a new buffer the caller frees; null with *Size 0
// when nothing could be read. Tried in order, the first that yields data wins:
//  1. a firmware volume file (FvFile node after the volume): its PE32 section, else the raw file;
//  2. a file system: File Path nodes after the volume, opened one below the other; a directory
//     yields nothing and ends the search;
//  3. a load-file device, asked with the boot policy.
// *AuthenticationStatus is the volume's for method 1 and 0 otherwise. Size and
// AuthenticationStatus may be null. Memory that ran out on the way (here or in a service) shows
// in PoolFailureCount.
void *LoadFileByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN *Size, UINT32 *AuthenticationStatus);

// First byte of the INQUIRY data (qualifier in bits 5-7, device type in bits 0-4) of a USB
// storage device; 0 without disk information, for a disk information interface that is not
// USB, or when the inquiry fails.
#define USB_INQUIRY_PROBE_BYTES 36
UINT8 UsbPeripheralType(EFI_HANDLE Handle);
