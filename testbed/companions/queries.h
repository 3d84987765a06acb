// The feature query and the boot-mode query: configurable answers, and a record of how
// they were asked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class FeatureQuery : public LiveModel<FeatureQuery> {
 public:
  struct Question {
    UINT32 feature_id;
    void *argument1;
    void *argument2;
  };

  explicit FeatureQuery(bool answer = true) : answer(answer) {}

  EFI_STATUS Install(Firmware &fw);
  FeatureQueryProtocol *Interface() { return &protocol_; }
  const std::vector<Question> &Questions() const { return questions_; }

  bool answer;  // the answer to every question

 private:
  static BOOLEAN EFIAPI IsFeatureEnabled(UINT32 feature_id, void *argument1, void *argument2);

  FeatureQueryProtocol protocol_{IsFeatureEnabled};
  std::vector<Question> questions_;
};

class BootModeQuery : public LiveModel<BootModeQuery> {
 public:
  EFI_STATUS Install(Firmware &fw);
  BootModeQueryProtocol *Interface() { return &protocol_; }
  // The value found in the caller's variable at each call (the caller's preset).
  const std::vector<UINT32> &PresetsSeen() const { return presets_; }

  EFI_STATUS status = EFI_SUCCESS;  // returned by every call
  // Written to the caller's variable on success; empty leaves the preset in place.
  std::optional<UINT32> state;

 private:
  static EFI_STATUS EFIAPI GetBootMode(UINT32 *state);

  BootModeQueryProtocol protocol_{GetBootMode};
  std::vector<UINT32> presets_;
};

}  // namespace testbed
