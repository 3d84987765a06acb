// OemRecordTable: the six SMBIOS structures the driver adds, each a constant template
// whose writable copy is filled from the data sources, then added, then released.
#pragma once

#include "platform/uefi_types.h"

struct OemRecordEntry {
  const void *Template;  // formatted area; null ends the table
  void *Record;          // the writable copy in the driver's state
  const CHAR8 **Texts;   // one slot per string number, then a null slot
  UINT8 StringCount;
  void (*Fill)(void *Record, const CHAR8 **Texts);
  void (*Release)(const CHAR8 **Texts, UINTN Count);  // null: constant texts
  BOOLEAN Sole;  // the table may hold only one structure of this type
};

extern const OemRecordEntry OemRecordTable[];

// Copies and fills every template, then adds every record (a sole one in place of the
// others of its type), then releases every text.
void BuildOemRecords();
