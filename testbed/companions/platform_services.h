// Platform services: of its 51 slots only member 50 (fill the system UUID field) is
// modelled; it writes a configured UUID and records each call. The member can be left
// empty, as some platforms do.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/companions.h"
#include "testbed/companions/live_model.h"
#include "testbed/firmware.h"

namespace testbed {

class PlatformServices : public LiveModel<PlatformServices> {
 public:
  struct UuidRequest {
    std::vector<uint8_t> field_before;  // the caller's field when it asked
    UINTN size;
  };

  PlatformServices();

  EFI_STATUS Install(Firmware &fw);
  PlatformServicesProtocol *Interface() { return &protocol_; }

  // Member 50 becomes a null slot (or comes back).
  void SetUuidMemberPresent(bool present);

  std::array<uint8_t, 16> uuid{};    // written into the field on success
  EFI_STATUS status = EFI_SUCCESS;   // returned by member 50
  const std::vector<UuidRequest> &UuidRequests() const { return requests_; }

 private:
  static EFI_STATUS EFIAPI GetSystemUuid(void *field, UINTN size);

  PlatformServicesProtocol protocol_{};
  std::vector<UuidRequest> requests_;
};

}  // namespace testbed
