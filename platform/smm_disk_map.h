// The message that hands a boot order's disk map to the SMM side of the firmware: an SMM
// communicate header whose data tells the handler where the map text lies and lets it
// answer with a status.
#pragma once

#include "platform/protocols/smm_communication.h"
#include "platform/uefi_types.h"

#define DISK_MAP_KIND_UEFI 0u
#define DISK_MAP_KIND_LEGACY 1u

struct EFI_PACKED DiskMapSmmMessage {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;  // bytes after the header's first 24
  UINT32 Kind;           // DISK_MAP_KIND_...
  UINT32 Reserved;
  UINT64 Status;         // EFI_ACCESS_DENIED from the sender; the handler writes its result
  UINT64 TextSize;       // bytes of the map text, its NUL included
  UINT64 TextAddress;    // physical address of the text's copy in the communication region
};
static_assert(sizeof(DiskMapSmmMessage) == 56);
static_assert(offsetof(DiskMapSmmMessage, MessageLength) == 16);
static_assert(offsetof(DiskMapSmmMessage, MessageLength) == offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
static_assert(offsetof(DiskMapSmmMessage, Kind) == SMM_COMMUNICATE_HEADER_SIZE);
static_assert(offsetof(DiskMapSmmMessage, Reserved) == 28);
static_assert(offsetof(DiskMapSmmMessage, Status) == 32);
static_assert(offsetof(DiskMapSmmMessage, TextSize) == 40);
static_assert(offsetof(DiskMapSmmMessage, TextAddress) == 48);

#define DISK_MAP_MESSAGE_LENGTH (sizeof(DiskMapSmmMessage) - SMM_COMMUNICATE_HEADER_SIZE)
static_assert(DISK_MAP_MESSAGE_LENGTH == 32);

inline constexpr EFI_GUID gDiskMapSmmHandlerGuid =
    EFI_GUID_INIT(0xCA9F989D, 0xEF13, 0x41D6, 0xA5, 0xC4, 0x0F, 0x38, 0x0C, 0x35, 0xDA, 0xE0);
