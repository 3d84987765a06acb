// Device path utilities protocol of the firmware, for cross-checks in real firmware.
// Returned paths are pool memory the caller frees.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

// Declares the firmware's table of helpers that measure, copy, join and split device paths and
// create single nodes. The append calls build a new path and leave their inputs as they were, so a
// caller extending a path step by step still holds each intermediate result.
struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  // The size is in bytes and includes the end node; a null path gives 0.
  UINTN(EFIAPI *GetDevicePathSize)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *DuplicateDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Src2);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDeviceNode)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *AppendDevicePathInstance)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
  // Returns a copy of the current instance and moves the caller's pointer to the next one, or sets
  // it to null after the last, so keep the original pointer elsewhere if it must be freed.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *GetNextDevicePathInstance)(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                                UINTN *DevicePathInstanceSize);
  BOOLEAN(EFIAPI *IsDevicePathMultiInstance)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  // NodeLength counts the 4-byte node header too, so a node with 8 bytes of data needs 12.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *CreateDeviceNode)(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength);
};
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64);
static_assert(offsetof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL, AppendDevicePath) == 16);
static_assert(offsetof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL, CreateDeviceNode) == 56);

inline constexpr EFI_GUID gEfiDevicePathUtilitiesProtocolGuid =
    EFI_GUID_INIT(0x0379BE4E, 0xD706, 0x437D, 0xB0, 0x37, 0xED, 0xB8, 0x2F, 0xB7, 0x72, 0xA4);
EFI_BIND_PROTOCOL_GUID(EFI_DEVICE_PATH_UTILITIES_PROTOCOL, gEfiDevicePathUtilitiesProtocolGuid);
