// The boot option filter companion: asked about each boot device by its device path with a
// caller's flag preset to TRUE; answers with a configurable status and, on success, may set
// the flag to FALSE to keep the device out. Records every call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/devices/path_nodes.h"
#include "testbed/firmware.h"

namespace testbed::devices {

class BootOptionFilter : public LiveModel<BootOptionFilter> {
 public:
  struct Answer {
    EFI_STATUS status = EFI_SUCCESS;
    std::optional<bool> admit;  // written to the caller's flag; empty leaves the flag as found
  };
  struct Call {
    Bytes device_path;       // whole path with its end node; empty for null or malformed
    bool path_valid = false;  // a well-formed path was passed
    BOOLEAN *admit = nullptr;  // the caller's flag (the same one for a whole enumeration)
    BOOLEAN admit_on_entry = 0;
    EFI_STATUS status = EFI_SUCCESS;
  };

  EFI_STATUS Install(Firmware &fw);
  EFI_STATUS Uninstall(Firmware &fw);
  BootOptionFilterProtocol *Interface() { return &protocol_; }

  // The answer for one path (its bytes with the end node); paths without one get `fallback`.
  void SetAnswer(const Bytes &device_path, Answer answer) { answers_[device_path] = answer; }
  Answer fallback;
  // When set, decides every call (after the call is recorded), before SetAnswer's table.
  std::function<std::optional<Answer>(const Call &call, size_t index)> decide;

  const std::vector<Call> &Calls() const { return calls_; }

 private:
  static EFI_STATUS EFIAPI FilterDevice(EFI_DEVICE_PATH_PROTOCOL *device_path, BOOLEAN *admit);
  EFI_STATUS Filter(EFI_DEVICE_PATH_PROTOCOL *device_path, BOOLEAN *admit);

  BootOptionFilterProtocol protocol_{FilterDevice};
  EFI_HANDLE handle_ = nullptr;
  std::map<Bytes, Answer> answers_;
  std::vector<Call> calls_;
};

}  // namespace testbed::devices
