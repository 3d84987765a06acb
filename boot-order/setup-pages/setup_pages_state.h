// What the setup pages keep for the rest of the boot: the form browser once located, and per
// region the string ids of the entries the build created (0 where an item got no entry),
// the item count the build saw, and the legacy region's message string once it was shown.
#pragma once

#include "platform/protocols/form_browser2.h"
#include "platform/uefi_types.h"

struct SetupPagesState {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  EFI_STRING_ID *UefiStringIds;  // one per record item, from the build
  UINTN UefiCount;
  EFI_STRING_ID *LegacyStringIds;
  UINTN LegacyCount;
  EFI_STRING_ID LegacyMessageId;  // 0 until the legacy build shows the message
};
extern SetupPagesState gSetupPages;

// Back to a freshly loaded image (host tests). Frees nothing: the tables belong to the boot
// that built them.
void SetupPagesReset();
