/*
 * Logs each handler registration with the status it was given, and finds the handler in force by
 * searching that log. Refusals come from the refuse map, which is consulted at every call and not
 * used up.
 */
#include "testbed/companions/setup_question_registry.h"

#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS SetupQuestionRegistry::Install(Firmware &fw) {
  return InstallOnNewHandle(fw, &protocol_, "setup question registry");
}

SetupQuestionHandler SetupQuestionRegistry::HandlerFor(UINT16 question_id) const {
  // Searches backwards so the newest accepted handler wins; a later refused registration does not
  // hide an earlier accepted one.
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
    if (it->question_id == question_id && !EFI_ERROR(it->status)) return it->handler;
  }
  return nullptr;
}

EFI_STATUS EFIAPI SetupQuestionRegistry::RegisterQuestion(UINT16 question_id, SetupQuestionHandler handler) {
  SetupQuestionRegistry &self = Live();
  auto refused = self.refuse.find(question_id);
  EFI_STATUS status = refused == self.refuse.end() ? EFI_SUCCESS : refused->second;
  // A configured error takes precedence over the null-handler error.
  if (!handler && !EFI_ERROR(status)) status = EFI_INVALID_PARAMETER;
  self.registrations_.push_back({question_id, handler, status});
  Firmware::Live().LeaveToDriver();
  return status;
}

}  // namespace testbed
