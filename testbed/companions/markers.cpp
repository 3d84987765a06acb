#include "testbed/companions/markers.h"

#include "platform/protocols/dxe_smm_ready_to_lock.h"
#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS PresenceMarker::Install(Firmware &fw) {
  // Watchers run as driver code and may end the boot; that leaves them, not this call.
  return InstallOnNewHandle(fw, guid_, nullptr, name_.c_str(), &handle_);
}

EFI_STATUS PresenceMarker::Uninstall(Firmware &fw) {
  if (!handle_) return EFI_NOT_FOUND;
  EFI_STATUS status = fw.Protocols().UninstallProtocolInterface(handle_, &guid_, nullptr);
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

PresenceMarker DxeSmmReadyToLock() { return PresenceMarker(gEfiDxeSmmReadyToLockProtocolGuid, "DXE SMM ready to lock"); }

}  // namespace testbed
