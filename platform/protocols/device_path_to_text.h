// Device path to text protocol of the firmware; the real-firmware tests compare the
// drivers' own rendering with it. Returned strings are pool memory the caller frees.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                             BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                             BOOLEAN AllowShortcuts);
};
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16);

inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid =
    EFI_GUID_INIT(0x8B843E20, 0x8132, 0x4852, 0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C);
EFI_BIND_PROTOCOL_GUID(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, gEfiDevicePathToTextProtocolGuid);
