// The language index: member 0 answers the 0-based index of the current setup language.
#pragma once

#include <cstdint>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class LanguageIndex : public LiveModel<LanguageIndex> {
 public:
  explicit LanguageIndex(uint8_t index = 0) : index(index) {}

  EFI_STATUS Install(Firmware &fw);
  LanguageIndexProtocol *Interface() { return &protocol_; }
  size_t Calls() const { return calls_; }

  uint8_t index;                    // written on success
  EFI_STATUS status = EFI_SUCCESS;  // returned by every call

 private:
  static EFI_STATUS EFIAPI GetLanguageIndex(UINT8 *index);

  LanguageIndexProtocol protocol_{GetLanguageIndex};
  size_t calls_ = 0;
};

}  // namespace testbed
