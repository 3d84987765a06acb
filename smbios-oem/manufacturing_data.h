// QX_MUD, the manufacturing data: UCS-2 fields of fixed length and the system UUID. The
// buffer is held from the start-up's read until the records are added.
#pragma once

#include "platform/uefi_types.h"

inline constexpr UINTN kManufacturingDataSize = 390;

// Byte offsets and lengths in characters of the text fields.
struct ManufacturingField {
  UINTN Offset;
  UINTN Length;
};
inline constexpr ManufacturingField kMudSystemSerialNumber = {0, 33};
inline constexpr ManufacturingField kMudSkuNumber = {66, 49};
inline constexpr ManufacturingField kMudFamily = {164, 49};
inline constexpr ManufacturingField kMudBaseboardSerialNumber = {262, 15};
inline constexpr ManufacturingField kMudProductName = {292, 41};
inline constexpr UINTN kMudSystemUuidOffset = 374;  // 16 bytes; all 0xFF: not yet assigned

// Reads QX_MUD into a zeroed buffer of its full size; any failure leaves no data.
void ReadManufacturingData();
void FreeManufacturingData();

// The field's text for an SMBIOS string (" " without manufacturing data), or null.
CHAR8 *ManufacturingFieldText(const ManufacturingField &Field);

// With manufacturing data: assigns the UUID when it is not yet assigned (and writes QX_MUD
// back), then copies the UUID, or the "E83D2AA9" override, to Uuid (16 bytes).
void ResolveSystemUuid(UINT8 *Uuid);
