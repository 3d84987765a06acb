// Device categories and the string marshal: one line per record item naming its device by a
// numbered category (HDD:SATA:1, NETWORK IPV4:EXPANSION:2 ...), handed to the string registry
// by id and saved for the quick path, which hands the saved text over again.
#pragma once

#include "boot-order/options/load_option.h"
#include "boot-order/shared/boot_order_record.h"
#include "boot-order/shared/device_arrays.h"
#include "platform/uefi_types.h"
#include "support/text_builder.h"

// Under gPlatformVariableGuid, attributes 7: the text with its NUL.
inline constexpr const CHAR16 *gUefiStringMarshalName = u"UEFI_STRING_MARSHAL";
inline constexpr const CHAR16 *gLegacyStringMarshalName = u"LEGACY_STRING_MARSHAL";
#define UEFI_MARSHAL_STRING_ID 125u
#define LEGACY_MARSHAL_STRING_ID 124u

// Instances numbered per category: 1..255.
#define CATEGORY_INSTANCE_LAST 255u

#define CATEGORY_ROW_COUNT 12u
// The row counters, shared by the UEFI and the legacy text for the whole boot: a category of
// the same row continues its count from one text into the other. Zero at load.
struct CategoryCounterState {
  UINT8 Counter[CATEGORY_ROW_COUNT];
};
extern CategoryCounterState gCategoryCounters;
void CategoryCountersReset();

// The marshal of the record's items (the in-memory record after it was written), published
// under id 125 (legacy: 124) and saved in UEFI_STRING_MARSHAL (legacy: LEGACY_STRING_MARSHAL).
// A record without a single line publishes nothing and leaves the variable as it is.
void BuildUefiStringMarshal(const BootOrderRecord *Record);
void BuildLegacyStringMarshal(const BootOrderRecord *Record);

// Numbers the category texts of the nodes of a device array in place: each node of a category
// gets base ":" n, n counting 1, 2 ... in ascending order of the nodes' instances (1..255, ties
// in array order). A node with instance 0 or above 255 keeps its plain text; a node without a
// text keeps none and is not numbered. The replaced text is not freed (the database may own
// it). For kind 1 first: of two slots whose options have the same path, the higher number
// goes first. FALSE only when the scratch memory could not be had.
BOOLEAN NumberCategories(UINTN Kind, OrderedDeviceSlot *Slots, UINTN Count);

// When the builder's text equals a row of the counter table, the row's counter grows and
// ":" and its value are appended. FALSE only when an append failed.
BOOLEAN CountCategory(TextBuilder *Text);

// "HDD", "CDROM", "NETWORK IPV4", "NETWORK IPV6" or "UNKNOWN", from the block device the
// option's path leads to, or the path's last node when there is none.
const CHAR16 *UefiBaseCategory(const LoadOptionRecord *Option);
// From the option's BBS index and its path: "CDROM", "USB", "HDD", "NETWORK" or null.
const CHAR16 *LegacyBaseCategory(const LoadOptionRecord *Option, UINT16 BbsIndex, const EFI_DEVICE_PATH_PROTOCOL *Path);

// Hands the text to the string registry by id (located once, then cached). Nothing for a
// null text or without the registry; its answer is ignored.
void PublishStringById(UINT32 Id, const CHAR16 *Text);

// Appends Piece to the builder's text. FALSE, the text unchanged, when memory runs out.
BOOLEAN AppendText(TextBuilder *Builder, const CHAR16 *Piece);

// The quick path: the saved UEFI text under id 125 and, when the platform supports legacy
// boot, the saved legacy text under id 124. A saved value that holds no terminated text is
// not handed over.
void RepublishSavedMarshals();

// Reads a saved UCS-2 text variable: its buffer (freed by the caller) and the size of the text
// up to and including its first NUL. EFI_NOT_FOUND when it is missing; EFI_COMPROMISED_DATA
// when it holds no NUL within its characters.
EFI_STATUS ReadSavedText(const CHAR16 *Name, CHAR16 **Text, UINTN *Size);
