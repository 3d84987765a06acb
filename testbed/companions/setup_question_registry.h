// The setup question registry: records every handler registration, and refuses the
// question ids it is told to.
#pragma once

#include <map>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class SetupQuestionRegistry : public LiveModel<SetupQuestionRegistry> {
 public:
  struct Registration {
    UINT16 question_id;
    SetupQuestionHandler handler;
    EFI_STATUS status;  // what the registry answered
  };

  EFI_STATUS Install(Firmware &fw);
  SetupQuestionCallbackProtocol *Interface() { return &protocol_; }

  // Every registration in call order, refused ones included.
  const std::vector<Registration> &Registrations() const { return registrations_; }
  // The handler registered last, successfully, for a question; null when none.
  SetupQuestionHandler HandlerFor(UINT16 question_id) const;

  // Status answered for a question id; ids not listed are accepted.
  std::map<UINT16, EFI_STATUS> refuse;

 private:
  static EFI_STATUS EFIAPI RegisterQuestion(UINT16 question_id, SetupQuestionHandler handler);

  SetupQuestionCallbackProtocol protocol_{RegisterQuestion};
  std::vector<Registration> registrations_;
};

}  // namespace testbed
