/*
 * Answers a driver's question whether to admit a boot device, and logs each question. The static
 * entry point finds the live model and hands over to Filter, which rejects bad arguments,
 * otherwise asks decide, then the per-path answers, then fallback, and records the call in every
 * case.
 */
#include "testbed/devices/boot_option_filter.h"

#include "testbed/protocol_binding.h"

namespace testbed::devices {

EFI_STATUS BootOptionFilter::Install(Firmware &fw) {
  if (handle_) return EFI_ALREADY_STARTED;
  return InstallOnNewHandle(fw, &protocol_, "boot option filter", &handle_);
}

EFI_STATUS BootOptionFilter::Uninstall(Firmware &fw) {
  if (!handle_) return EFI_NOT_FOUND;
  EFI_STATUS status = fw.Protocols().UninstallProtocolInterface(handle_, &gBootOptionFilterProtocolGuid, &protocol_);
  // Kept on failure, so that Uninstall can be tried again and Install still refuses a second
  // handle.
  if (!EFI_ERROR(status)) handle_ = nullptr;
  return status;
}

EFI_STATUS EFIAPI BootOptionFilter::FilterDevice(EFI_DEVICE_PATH_PROTOCOL *device_path, BOOLEAN *admit) {
  // The work holds objects with destructors; they are gone before returning to the driver.
  EFI_STATUS status = Live().Filter(device_path, admit);
  Firmware::Live().LeaveToDriver();
  return status;
}

EFI_STATUS BootOptionFilter::Filter(EFI_DEVICE_PATH_PROTOCOL *device_path, BOOLEAN *admit) {
  BootOptionFilter &self = *this;
  Call call;
  call.device_path = PathBytes(device_path);
  call.path_valid = !call.device_path.empty();
  call.admit = admit;
  call.admit_on_entry = admit ? *admit : 0;
  EFI_STATUS status;
  if (!admit || !call.path_valid) {
    status = Firmware::Live().Result("BootOptionFilter.FilterDevice", EFI_INVALID_PARAMETER,
                                     admit ? "malformed device path" : "Admit is null");
  } else {
    std::optional<Answer> answer;
    // The index is the position this call will take in Calls(): 0 for the first. An empty result
    // falls through to the table.
    if (self.decide) answer = self.decide(call, self.calls_.size());
    if (!answer) {
      auto it = self.answers_.find(call.device_path);
      answer = it != self.answers_.end() ? it->second : self.fallback;
    }
    status = answer->status;
    if (answer->admit) *admit = *answer->admit ? TRUE : FALSE;
  }
  call.status = status;
  self.calls_.push_back(std::move(call));
  return status;
}

}  // namespace testbed::devices
