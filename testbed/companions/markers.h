// Companions known only by their presence: a GUID installed with a null interface on a new
// handle, at any moment of the boot (before the drivers, or later from a companion step).
#pragma once

#include <string>

#include "platform/companions.h"
#include "testbed/firmware.h"

namespace testbed {

class PresenceMarker {
 public:
  PresenceMarker(const EFI_GUID &guid, std::string name) : guid_(guid), name_(std::move(name)) {}

  // Installs the GUID on a new handle; the watchers of the GUID are notified at once.
  EFI_STATUS Install(Firmware &fw);
  // Uninstalls what Install put in place (EFI_NOT_FOUND when nothing is installed).
  EFI_STATUS Uninstall(Firmware &fw);
  bool Installed() const { return handle_ != nullptr; }
  EFI_HANDLE Handle() const { return handle_; }
  const EFI_GUID &Guid() const { return guid_; }

 private:
  EFI_GUID guid_;
  std::string name_;
  EFI_HANDLE handle_ = nullptr;
};

// The start gate: present at the boot-order driver's start, its work runs at once; installed
// later, the work runs then (and again at every further installation).
inline PresenceMarker StartGate() { return PresenceMarker(gBootOrderStartGateProtocolGuid, "start gate"); }
// Gates the publication of the legacy boot-order text.
inline PresenceMarker LegacyBootSupport() {
  return PresenceMarker(gLegacyBootSupportProtocolGuid, "legacy boot support");
}
// The point after which the protected-variable list may no longer be published.
PresenceMarker DxeSmmReadyToLock();

}  // namespace testbed
