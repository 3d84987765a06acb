#include "testbed/companions/markers.h"

#include "platform/protocols/dxe_smm_ready_to_lock.h"

namespace testbed {

EFI_STATUS PresenceMarker::Install(Firmware &fw) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  // Watchers run as driver code and may end the boot; that leaves them, not this call.
  fw.Run([&] { status = fw.Protocols().InstallProtocolInterface(&handle, &guid_, EFI_NATIVE_INTERFACE, nullptr); },
         name_);
  if (!EFI_ERROR(status) && handle) handle_ = handle;
  return status;
}

EFI_STATUS PresenceMarker::Uninstall(Firmware &fw) {
  if (!handle_) return EFI_NOT_FOUND;
  EFI_STATUS status = fw.Protocols().UninstallProtocolInterface(handle_, &guid_, nullptr);
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

PresenceMarker DxeSmmReadyToLock() { return PresenceMarker(gEfiDxeSmmReadyToLockProtocolGuid, "DXE SMM ready to lock"); }

}  // namespace testbed
