/*
 * Answers UUID requests from the configured uuid and status, after recording what the caller's
 * field held. The static member reaches its model through Live, so the model must exist for as
 * long as drivers can call it.
 */
#include "testbed/companions/platform_services.h"

#include <algorithm>
#include <cstring>

#include "testbed/protocol_binding.h"

namespace testbed {

PlatformServices::PlatformServices() { protocol_.GetSystemUuid = GetSystemUuid; }

EFI_STATUS PlatformServices::Install(Firmware &fw) { return InstallOnNewHandle(fw, &protocol_); }

// Changes the slot inside protocol_ itself, so a holder of Interface() sees the change without a
// new Install.
void PlatformServices::SetUuidMemberPresent(bool present) { protocol_.GetSystemUuid = present ? GetSystemUuid : nullptr; }

EFI_STATUS EFIAPI PlatformServices::GetSystemUuid(void *field, UINTN size) {
  PlatformServices &self = Live();
  const uint8_t *bytes = static_cast<const uint8_t *>(field);
  // The snapshot must precede the memcpy below, or it would show the new UUID; it reads size
  // bytes, so a non-null field must be readable for that length.
  self.requests_.push_back({field ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{}, size});
  if (!field) return Firmware::Live().Result("PlatformServices.GetSystemUuid", EFI_INVALID_PARAMETER);
  // Copies at most 16 bytes: a size of 8 gets the first half of the UUID, and a size of 20 leaves
  // the last 4 bytes untouched.
  if (self.status == EFI_SUCCESS) std::memcpy(field, self.uuid.data(), std::min<size_t>(size, self.uuid.size()));
  Firmware::Live().LeaveToDriver();
  return self.status;
}

}  // namespace testbed
