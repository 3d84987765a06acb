/*
 * Hands drivers the configured language index through a protocol member that gets no interface
 * pointer, so the call finds its settings and counter through Live.
 */
#include "testbed/companions/language_index.h"

#include "testbed/protocol_binding.h"

namespace testbed {

EFI_STATUS LanguageIndex::Install(Firmware &fw) { return InstallOnNewHandle(fw, &protocol_); }

EFI_STATUS EFIAPI LanguageIndex::GetLanguageIndex(UINT8 *index) {
  LanguageIndex &self = Live();
  ++self.calls_;
  // A null pointer is still counted, but it gets this fixed error whatever status is configured.
  if (!index) return Firmware::Live().Result("LanguageIndex.GetLanguageIndex", EFI_INVALID_PARAMETER);
  if (self.status == EFI_SUCCESS) *index = self.index;
  Firmware::Live().LeaveToDriver();
  return self.status;
}

}  // namespace testbed
