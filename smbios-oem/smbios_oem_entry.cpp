#include "smbios-oem/smbios_oem_entry.h"

#include "platform/companions.h"
#include "smbios-oem/manufacturing_data.h"
#include "smbios-oem/oem_records.h"
#include "smbios-oem/smbios_oem_state.h"
#include "smbios-oem/smbios_strings_package.h"
#include "support/hii_packages.h"
#include "support/protocols.h"

DRIVER_ENTRY EFI_STATUS EFIAPI SmbiosOemDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);
  // Each step that needs a missing protocol skips its work.
  gSmbiosOem.HiiString = LocateProtocol<EFI_HII_STRING_PROTOCOL>();
  gSmbiosOem.HiiDatabase = LocateProtocol<EFI_HII_DATABASE_PROTOCOL>();
  gSmbiosOem.Smbios = LocateProtocol<EFI_SMBIOS_PROTOCOL>();
  gSmbiosOem.PlatformServices = LocateProtocol<PlatformServicesProtocol>();

  ReadManufacturingData();
  RegisterHiiPackages(&gSmbiosStringsPackageListId, nullptr, SmbiosStringPackages(), nullptr);
  BuildOemRecords();
  FreeManufacturingData();

  // Installed also when records could not be added: the marker says this driver is done.
  EFI_HANDLE Handle = nullptr;
  return gServices.BootServices->InstallMultipleProtocolInterfaces(&Handle, &gSmbiosOemReadyProtocolGuid, nullptr,
                                                                   nullptr);
}
