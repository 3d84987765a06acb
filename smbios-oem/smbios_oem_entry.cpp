#include "smbios-oem/smbios_oem_entry.h"

#include "platform/companions.h"
#include "smbios-oem/manufacturing_data.h"
#include "smbios-oem/oem_records.h"
#include "smbios-oem/smbios_oem_state.h"
#include "smbios-oem/smbios_strings_package.h"
#include "support/hii_packages.h"

namespace {

// Null when the protocol is absent; each step that needs one skips its work then.
template <typename Interface>
Interface *Locate() {
  void *Found = nullptr;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&ProtocolGuidOf<Interface>::Value, nullptr, &Found)))
    return nullptr;
  return static_cast<Interface *>(Found);
}

}  // namespace

DRIVER_ENTRY EFI_STATUS EFIAPI SmbiosOemDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);
  gSmbiosOem.HiiString = Locate<EFI_HII_STRING_PROTOCOL>();
  gSmbiosOem.HiiDatabase = Locate<EFI_HII_DATABASE_PROTOCOL>();
  gSmbiosOem.Smbios = Locate<EFI_SMBIOS_PROTOCOL>();
  gSmbiosOem.PlatformServices = Locate<PlatformServicesProtocol>();

  ReadManufacturingData();
  RegisterHiiPackages(&gSmbiosStringsPackageListId, nullptr, SmbiosStringPackages(), nullptr);
  BuildOemRecords();
  FreeManufacturingData();

  // Installed also when records could not be added: the marker says this driver is done.
  EFI_HANDLE Handle = nullptr;
  return gServices.BootServices->InstallMultipleProtocolInterfaces(&Handle, &gSmbiosOemReadyProtocolGuid, nullptr,
                                                                   nullptr);
}
