// The system configuration table.
#pragma once

#include "platform/system_table.h"

// First entry of the system configuration table with this GUID; EFI_NOT_FOUND and null
// when there is none.
EFI_STATUS FindConfigTable(const EFI_GUID *Guid, void **Table);
