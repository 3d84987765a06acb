// Internal: the trampolines that fill the firmware's service tables.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dxe_services.h"
#include "platform/system_table.h"

namespace testbed {

void FillBootServices(EFI_BOOT_SERVICES &table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &table);
void FillDxeServices(EFI_DXE_SERVICES &table);
EFI_STATUS EFIAPI DxeDispatch();

uint32_t Crc32(const void *data, size_t size);
// Sets a table header's CRC32 over HeaderSize bytes, as the UEFI specification defines it.
void SealTableHeader(EFI_TABLE_HEADER &header);
// A printable form of a UCS-2 name for the call log (non-ASCII as '?').
std::string NarrowName(const CHAR16 *name);

}  // namespace testbed
