/*
 * Defines the driver's one shared state object and its reset.
 */
#include "smbios-oem/smbios_oem_state.h"

#include "smbios-oem/maker_name.h"

constinit SmbiosOemState gSmbiosOem = {};

void SmbiosOemStateReset() {
  gSmbiosOem = SmbiosOemState{};
  MakerNameReset();
}
