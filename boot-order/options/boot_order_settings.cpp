// The maker's settings as the classification sees them: read once, kept for the driver's life.
#include "boot-order/options/boot_order_settings.h"

#include "boot-order/shared/boot_order_record.h"

#include "platform/companions.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/variables.h"

BootOrderSettingsCache gBootOrderSettings;

void BootOrderSettingsReset() { MemZero(&gBootOrderSettings, sizeof gBootOrderSettings); }

BOOLEAN LoadBootOrderSettings() {
  BootOrderSettingsCache &Cache = gBootOrderSettings;
  if (Cache.Loaded) return TRUE;

  // The records by the rule every reader of them follows; the first failure stops the reading.
  BOOLEAN Read = !EFI_ERROR(ReadBootOrderRecord(gLegacyBootOrderRecordName, &Cache.LegacyRecord)) &&
                 !EFI_ERROR(ReadBootOrderRecord(gUefiBootOrderRecordName, &Cache.UefiRecord)) &&
                 !EFI_ERROR(ReadVariableAlloc(gBootOptionsSettingsName, &gPlatformVariableGuid, &Cache.BootOptions,
                                              &Cache.BootOptionsSize));
  if (Read && Cache.LegacyRecord != nullptr && Cache.UefiRecord != nullptr && Cache.BootOptions != nullptr) {
    Cache.Loaded = TRUE;
    return TRUE;
  }
  PoolFreeAndClear(&Cache.LegacyRecord);
  PoolFreeAndClear(&Cache.UefiRecord);
  PoolFreeAndClear(&Cache.BootOptions);
  Cache.BootOptionsSize = 0;
  Cache.Loaded = FALSE;
  return FALSE;
}
