// Everything SmbiosOemDxe keeps between the steps of its start-up: the protocols it found,
// the manufacturing data while the records are built, and the writable records with their
// text slots. Zero, as in a freshly loaded image, until the entry point runs.
#pragma once

#include "platform/companions.h"
#include "platform/protocols/hii_database.h"
#include "platform/protocols/hii_string.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/smbios.h"
#include "platform/uefi_types.h"
#include "smbios-oem/oem_record_layouts.h"

// Text slots of one record: one per string number, the list closed by a null slot.
inline constexpr UINTN kOemRecordMaxStrings = 15;
typedef const CHAR8 *OemTextSlots[kOemRecordMaxStrings + 1];

// Writable copies of the record templates, made when the records are filled.
struct OemRecordCopies {
  SmbiosBiosInformation Bios;
  SmbiosSystemInformation System;
  SmbiosBaseboardInformation Baseboard;
  SmbiosSystemEnclosure Enclosure;
  SmbiosOemStrings OemStrings;
  SmbiosBiosLanguageInformation Language;
};

struct OemRecordTexts {
  OemTextSlots Bios;
  OemTextSlots System;
  OemTextSlots Baseboard;
  OemTextSlots Enclosure;
  OemTextSlots OemStrings;
  OemTextSlots Language;
};

struct SmbiosOemState {
  EFI_HII_STRING_PROTOCOL *HiiString;
  EFI_HII_DATABASE_PROTOCOL *HiiDatabase;
  EFI_SMBIOS_PROTOCOL *Smbios;
  PlatformServicesProtocol *PlatformServices;
  PCD_PROTOCOL *Pcd;  // located on first use
  UINT8 *ManufacturingData;  // the QX_MUD buffer, or null when there is none
  OemRecordCopies Records;
  OemRecordTexts Texts;
};

extern SmbiosOemState gSmbiosOem;

// Back to the freshly loaded state (host tests simulate a new load). Frees nothing: the
// pool of the previous boot is gone with it.
void SmbiosOemStateReset();
