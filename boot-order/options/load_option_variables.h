// The variables around the options: the plain reader and the backup copy of a boot option.
#pragma once

#include "platform/uefi_types.h"

// ReadVariableAlloc's whole value. Null with *Size 0 when the variable is missing or the read
// fails.
void *ReadVariableBuffer(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINTN *Size);

// Copies the bytes of "Boot%04x" of SourceNumber (EFI_GLOBAL_VARIABLE) to "Boot%08x" of
// TargetNumber under gPlatformVariableGuid, attributes 7. The read's status when it fails,
// else the write's.
EFI_STATUS BackupBootOption(UINT16 SourceNumber, UINT32 TargetNumber);
