#include "smbios-oem/smbios_oem_state.h"

constinit SmbiosOemState gSmbiosOem = {};

void SmbiosOemStateReset() { gSmbiosOem = SmbiosOemState{}; }
