// BootOrderDxe's entry point: the steps in the order the rest of the driver relies on.
#include "boot-order/core/start_up.h"

DRIVER_ENTRY EFI_STATUS EFIAPI BootOrderDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeServices(ImageHandle, SystemTable);
  RegisterOrderQuestions();
  CheckBootOrderConsistency();
  // ApplyPendingUefiReorder runs only on the quick path.
  if (IsQuickPathBoot() && ApplyPendingUefiReorder()) {
    gServices.RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  StartBootOrderSequence();
  PublishBootOrderVariableList();
  InstallBootOrderService();
  return EFI_SUCCESS;
}
