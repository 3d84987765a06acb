// The maker's two boot-order records (QX_UefiBootOrder, QX_LegacyBootOrder), the two
// settings variables read beside them, and the record operations every boot-order folder shares.
#pragma once

#include "platform/uefi_types.h"

#define BOOT_ORDER_RECORD_CAPACITY 25

// Packed, little-endian, 104 bytes, stored whole.
struct EFI_PACKED BootOrderRecord {
  UINT16 Count;  // valid items, 0..25
  // Pending order: Position[i] is the 1-based index of the item to stand at place i.
  UINT8 Position[BOOT_ORDER_RECORD_CAPACITY];
  UINT16 Item[BOOT_ORDER_RECORD_CAPACITY];  // Boot#### numbers in boot order
  UINT8 ListFlag;     // owned by other components; kept, never set here
  UINT8 UserOrdered;  // 1 once a pending reorder was applied by a synchronisation
  UINT8 Enabled[BOOT_ORDER_RECORD_CAPACITY];  // travels with its item
};
static_assert(sizeof(BootOrderRecord) == 104);
static_assert(offsetof(BootOrderRecord, Count) == 0);
static_assert(offsetof(BootOrderRecord, Position) == 2);
static_assert(offsetof(BootOrderRecord, Item) == 27);
static_assert(offsetof(BootOrderRecord, ListFlag) == 77);
static_assert(offsetof(BootOrderRecord, UserOrdered) == 78);
static_assert(offsetof(BootOrderRecord, Enabled) == 79);

// All four under gPlatformVariableGuid; the records are written with EFI_VARIABLE_NV_BS_RT.
inline constexpr const CHAR16 *gUefiBootOrderRecordName = u"QX_UefiBootOrder";
inline constexpr const CHAR16 *gLegacyBootOrderRecordName = u"QX_LegacyBootOrder";
inline constexpr const CHAR16 *gBootOptionsSettingsName = u"QX_BootOptions";
inline constexpr const CHAR16 *gSecuritySettingsName = u"QX_SecurityOptions";

#define BOOT_OPTIONS_SETTINGS_SIZE 6
// QX_SecurityOptions: the one byte this driver reads, and so its smallest readable size.
#define SECURITY_SETTINGS_RESCAN_BYTE 7
#define SECURITY_SETTINGS_MIN_SIZE 8

// The records have runtime access, so the operating system can store anything in them.
// TRUE when the first Count Position bytes are a permutation of 1..Count, Count being at
// most 25: only then can Position be used as indices.
BOOLEAN BootOrderPositionsValid(const BootOrderRecord *Record);

// Reads a record the way every reader does: a zeroed 104-byte pool buffer and a data size
// of 104, so a longer variable fails (EFI_BUFFER_TOO_SMALL) and a shorter one reads
// zero-extended. Then the rule for stored records:
//  - Count above 25: the record is unusable; EFI_COMPROMISED_DATA, as if absent.
//  - Position not a permutation of 1..Count: the pending reorder is dropped (Position
//    becomes the identity); the items and their Enabled bytes are kept.
// On success *Record is a new pool buffer the caller frees; on failure it is null.
EFI_STATUS ReadBootOrderRecord(const CHAR16 *Name, BootOrderRecord **Record);

// Writes the whole record under gPlatformVariableGuid with attributes 7.
EFI_STATUS WriteBootOrderRecord(const CHAR16 *Name, const BootOrderRecord *Record);

// Applies Position to Item and Enabled and resets Position to the identity. TRUE when
// Item[0..Count) changed. FALSE, record untouched, for a null record, a record whose
// Position cannot be used as indices, or when the scratch copy cannot be allocated.
BOOLEAN ApplyPendingPermutation(BootOrderRecord *Record);

// Removes the item at Place (< Count) with its Enabled byte and its Position byte, keeping
// the pending order of the others. FALSE, record untouched, when Place is not a valid item
// or Position cannot be used as indices.
BOOLEAN RemoveBootOrderRecordItem(BootOrderRecord *Record, UINTN Place);

// Appends Number, enabled, at the end of the pending order. FALSE (skipped, not an error)
// when the record already holds 25 items.
BOOLEAN AppendBootOrderRecordItem(BootOrderRecord *Record, UINT16 Number);
