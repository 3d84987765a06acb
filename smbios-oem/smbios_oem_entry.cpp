#include "smbios-oem/smbios_oem_entry.h"

DRIVER_ENTRY EFI_STATUS EFIAPI SmbiosOemDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);
  return EFI_SUCCESS;
}
