// Connecting controllers: along one device path, level by level, and everything at once.
#include "boot-order/options/device_connect.h"

#include "boot-order/shared/driver_state.h"

#include "support/device_path.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

EFI_STATUS RunDispatcher() {
  EFI_DXE_SERVICES *Dxe = gStartUp.DxeServices;
  if (Dxe == nullptr || Dxe->Dispatch == nullptr) return EFI_NOT_FOUND;
  return Dxe->Dispatch();
}

}  // namespace

EFI_STATUS ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES *Bs = gServices.BootServices;

  // The dispatcher may only run at TPL_APPLICATION; raising and restoring at once tells the
  // current level.
  const EFI_TPL Current = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->RestoreTPL(Current);

  EFI_HANDLE Previous = nullptr;
  for (;;) {
    // Always from the whole path: a connect may have made a deeper handle appear.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status = LocateDevicePath<EFI_DEVICE_PATH_PROTOCOL>(&Remaining, &Handle);
    if (EFI_ERROR(Status)) return Status;

    if (Previous != nullptr && Handle == Previous) {
      // No progress since the last connect: drivers that were not yet dispatched may help.
      Status = Current == TPL_APPLICATION ? RunDispatcher() : EFI_NOT_FOUND;
      if (EFI_ERROR(Status)) return Status;
    }

    const BOOLEAN Whole = IsDevicePathEnd(Remaining);
    Bs->ConnectController(Handle, nullptr, Whole ? nullptr : Remaining, FALSE);
    if (Whole) return Status;
    Previous = Handle;
  }
}

EFI_STATUS ConnectAllAndDispatch() {
  HandleBuffer Handles;
  if (!EFI_ERROR(Handles.LocateAll())) {
    for (EFI_HANDLE Handle : Handles) gServices.BootServices->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  return RunDispatcher();
}
