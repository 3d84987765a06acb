// The string registry by id: captures every text handed to it, by id, in call order.
#pragma once

#include <string>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class StringRegistryById : public LiveModel<StringRegistryById> {
 public:
  struct Handed {
    UINT32 id;
    std::u16string text;
    bool null_text;  // the caller passed no text at all
  };

  EFI_STATUS Install(Firmware &fw);
  StringByIdProtocol *Interface() { return &protocol_; }

  const std::vector<Handed> &Calls() const { return calls_; }
  // The texts handed under one id, oldest first.
  std::vector<std::u16string> Texts(UINT32 id) const;

  EFI_STATUS status = EFI_SUCCESS;  // returned by every call

 private:
  static EFI_STATUS EFIAPI SetStringById(UINT32 id, const CHAR16 *text);

  StringByIdProtocol protocol_{SetStringById};
  std::vector<Handed> calls_;
};

}  // namespace testbed
