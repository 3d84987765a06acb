// GUIDs that stand for protocols in the testbed's own tests.
#pragma once

#include "platform/uefi_types.h"

inline constexpr EFI_GUID kGuidA = EFI_GUID_INIT(0xA0A0A0A0, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x01);
inline constexpr EFI_GUID kGuidB = EFI_GUID_INIT(0xB0B0B0B0, 0x0002, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x02);
inline constexpr EFI_GUID kGuidC = EFI_GUID_INIT(0xC0C0C0C0, 0x0003, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x03);
