#include "testbed/companions/queries.h"

namespace testbed {

namespace {

EFI_STATUS InstallOnNewHandle(Firmware &fw, const EFI_GUID &guid, void *interface, const char *name) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  fw.Run([&] { status = fw.Protocols().InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface); },
         name);
  return status;
}

}  // namespace

EFI_STATUS FeatureQuery::Install(Firmware &fw) {
  return InstallOnNewHandle(fw, gFeatureQueryProtocolGuid, &protocol_, "feature query");
}

BOOLEAN EFIAPI FeatureQuery::IsFeatureEnabled(UINT32 feature_id, void *argument1, void *argument2) {
  FeatureQuery &self = Live();
  self.questions_.push_back({feature_id, argument1, argument2});
  BOOLEAN answer = self.answer ? TRUE : FALSE;
  Firmware::Live().LeaveToDriver();
  return answer;
}

EFI_STATUS BootModeQuery::Install(Firmware &fw) {
  return InstallOnNewHandle(fw, gBootModeQueryProtocolGuid, &protocol_, "boot-mode query");
}

EFI_STATUS EFIAPI BootModeQuery::GetBootMode(UINT32 *state) {
  BootModeQuery &self = Live();
  self.presets_.push_back(state ? *state : 0);
  EFI_STATUS status = self.status;
  if (!EFI_ERROR(status) && state && self.state) *state = *self.state;
  Firmware::Live().LeaveToDriver();
  return status;
}

}  // namespace testbed
