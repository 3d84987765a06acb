// DXE SMM ready-to-lock: installed (null interface) when SMM is about to be locked.
// Only its presence is tested.
#pragma once

#include "platform/uefi_types.h"

inline constexpr EFI_GUID gEfiDxeSmmReadyToLockProtocolGuid =
    EFI_GUID_INIT(0x60FF8964, 0xE906, 0x41D0, 0xAF, 0xED, 0xF2, 0x41, 0xE9, 0x74, 0xE0, 0x8E);
