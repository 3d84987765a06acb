/*
 * Answers feature and boot-mode questions from settings that can be changed between calls, logging
 * each question first. Both static members find their model through Live and fix their answer
 * before LeaveToDriver, so a setting changed during that call affects only later questions.
 */
#include "testbed/companions/queries.h"

#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS FeatureQuery::Install(Firmware &fw) { return InstallOnNewHandle(fw, &protocol_, "feature query"); }

BOOLEAN EFIAPI FeatureQuery::IsFeatureEnabled(UINT32 feature_id, void *argument1, void *argument2) {
  FeatureQuery &self = Live();
  self.questions_.push_back({feature_id, argument1, argument2});
  BOOLEAN answer = self.answer ? TRUE : FALSE;
  Firmware::Live().LeaveToDriver();
  return answer;
}

EFI_STATUS BootModeQuery::Install(Firmware &fw) { return InstallOnNewHandle(fw, &protocol_, "boot-mode query"); }

EFI_STATUS EFIAPI BootModeQuery::GetBootMode(UINT32 *state) {
  BootModeQuery &self = Live();
  // A null pointer is logged as 0, so the record alone cannot tell it from a preset of 0.
  self.presets_.push_back(state ? *state : 0);
  EFI_STATUS status = self.status;
  // Warning statuses also write the state, since only error statuses are held back.
  if (!EFI_ERROR(status) && state && self.state) *state = *self.state;
  Firmware::Live().LeaveToDriver();
  return status;
}

}  // namespace testbed
