// The maker's settings as the option classification sees them: read once, kept for the
// driver's life.
#pragma once

#include "boot-order/shared/boot_order_record.h"
#include "platform/uefi_types.h"

// Bytes of QX_BootOptions read by the classification.
#define BOOT_OPTIONS_REMOVABLE_SWITCH 4
#define BOOT_OPTIONS_USB_SWITCH 5

// QX_LegacyBootOrder, QX_UefiBootOrder (each read by the rule for stored records) and the
// whole of QX_BootOptions, with the flag that all three are there. Zero at load.
struct BootOrderSettingsCache {
  BootOrderRecord *LegacyRecord;
  BootOrderRecord *UefiRecord;
  UINT8 *BootOptions;
  UINTN BootOptionsSize;
  BOOLEAN Loaded;
};
extern BootOrderSettingsCache gBootOrderSettings;
// A freshly loaded image's cache (host tests). Frees nothing: the buffers belong to the boot
// that read them.
void BootOrderSettingsReset();

// TRUE once all three variables have been read; from then on they are never read again. A
// failure frees what was read and the next call tries again.
BOOLEAN LoadBootOrderSettings();
