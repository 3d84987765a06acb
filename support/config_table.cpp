/*
 * Scans the system table's entries afresh on each call, so that a table installed since the last
 * lookup is found.
 */
#include "support/config_table.h"

#include "support/memory.h"
#include "support/services.h"

EFI_STATUS FindConfigTable(const EFI_GUID *Guid, void **Table) {
  *Table = nullptr;
  const EFI_SYSTEM_TABLE *System = gServices.SystemTable;
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; ++Index) {
    if (GuidEqual(&System->ConfigurationTable[Index].VendorGuid, Guid)) {
      *Table = System->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
