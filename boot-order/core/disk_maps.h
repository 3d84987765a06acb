// Disk maps: the device-path texts of a record's items in boot order, saved in a variable and
// handed to the SMM side of the firmware as a DiskMapSmmMessage. The quick path sends the
// saved maps again without rebuilding them.
#pragma once

#include "boot-order/shared/boot_order_record.h"
#include "platform/companions.h"
#include "platform/uefi_types.h"

// Under gPlatformVariableGuid, attributes 7: the map text with its NUL.
inline constexpr const CHAR16 *gUefiDiskMapName = u"QX_Disk0MapForUefiBootOrder";
inline constexpr const CHAR16 *gLegacyDiskMapName = u"QX_Disk0MapForLegacyBootOrder";

// Between two items' texts.
inline constexpr const CHAR16 *gDiskMapSeparator = u"\r\n\t";

// The map of the record's items (the in-memory record), saved and sent as kind 0. A short-form
// hard-disk path is shown expanded when it can be. An item whose option cannot be read or
// whose path has no text contributes nothing; no text at all writes and sends nothing.
void BuildUefiDiskMap(const BootOrderRecord *Record);
// As above, kind 1; every item shows its own (BBS) path.
void BuildLegacyDiskMap(const BootOrderRecord *Record);

// Copies Text (Size bytes, its NUL included) and the message into the SMM communication
// region, hands the message to SMM and releases both buffers. Returns the handler's status
// (EFI_ACCESS_DENIED when no handler answered), EFI_NOT_FOUND without the communication
// protocol, EFI_INVALID_PARAMETER without a text, or the status of a failed region claim.
EFI_STATUS SendDiskMap(const CHAR16 *Text, UINTN Size, UINT32 Kind);

// The quick path: the saved legacy map as kind 1, then the saved UEFI map as kind 0. A saved
// value that holds no terminated text is not sent.
void ResendSavedDiskMaps();
