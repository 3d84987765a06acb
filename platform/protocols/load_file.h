// Load file protocol: network boot devices and other sources that produce a file by path.
#pragma once

#include "platform/device_path.h"
#include "platform/uefi_types.h"

struct EFI_LOAD_FILE_PROTOCOL {
  // A null Buffer (or too small a BufferSize) asks for the size: EFI_BUFFER_TOO_SMALL.
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                               BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid =
    EFI_GUID_INIT(0x56EC3091, 0x954C, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
EFI_BIND_PROTOCOL_GUID(EFI_LOAD_FILE_PROTOCOL, gEfiLoadFileProtocolGuid);
