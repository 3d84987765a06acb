/*
 * Installs an interface on a new handle, either directly or as the code of a named module, and
 * hands the handle out only on success.
 */
#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS InstallOnNewHandle(Firmware &fw, const EFI_GUID &guid, void *interface, const char *name,
                              EFI_HANDLE *handle) {
  EFI_HANDLE installed = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  auto install = [&] {
    status = fw.Protocols().InstallProtocolInterface(&installed, &guid, EFI_NATIVE_INTERFACE, interface);
  };
  if (name) {
    fw.Run(install, name);
  } else {
    install();
  }
  // Run may end before anything is installed, with status still at its initial success, so the
  // handle is tested too.
  if (!EFI_ERROR(status) && installed && handle) *handle = installed;
  return status;
}

}  // namespace testbed
