// BootOrder re-sorted by the maker's two boot-order records.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"

// Where the option stands in the maker's lists, read afresh: a legacy option (its path starts
// with a BBS node) at its place in QX_LegacyBootOrder after every QX_UefiBootOrder item, 99
// when it has no optional data, is not listed or the legacy record cannot be read; any other
// option at its place in QX_UefiBootOrder, 100 when it is not listed there.
UINTN BootOrderSortKey(const LoadOptionRecord *Record);

// Rewrites BootOrder in the stable order of BootOrderSortKey over the valid options it lists;
// with none left, BootOrder is deleted. Returns the status of releasing the records
// (EFI_NOT_FOUND when there were none). When LoadBootOrderOptions could not account for every
// entry, BootOrder is left as it is and that status is returned.
EFI_STATUS SortBootOrder();
