// SMM communication protocol of the PI specification, its message header, and the
// table of memory regions that SMM accepts communication buffers from.
#pragma once

#include "platform/uefi_types.h"

// A message: the handler's GUID, the length of Data in bytes, then Data.
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};
#define SMM_COMMUNICATE_HEADER_SIZE 24u
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16);
static_assert(offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == SMM_COMMUNICATE_HEADER_SIZE);
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 32);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  // CommBuffer must lie in a region of the table below; CommSize covers header and data.
  EFI_STATUS(EFIAPI *Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, void *CommBuffer, UINTN *CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8);

inline constexpr EFI_GUID gEfiSmmCommunicationProtocolGuid =
    EFI_GUID_INIT(0xC68ED8E2, 0x9DC6, 0x4CBD, 0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32);
EFI_BIND_PROTOCOL_GUID(EFI_SMM_COMMUNICATION_PROTOCOL, gEfiSmmCommunicationProtocolGuid);

// Configuration table: this header, then NumberOfEntries memory descriptors of
// DescriptorSize bytes each (EFI_MEMORY_DESCRIPTOR, 40 bytes).
struct SMM_COMMUNICATION_REGION_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  UINT32 Reserved;
};
static_assert(sizeof(SMM_COMMUNICATION_REGION_TABLE) == 16);
static_assert(offsetof(SMM_COMMUNICATION_REGION_TABLE, NumberOfEntries) == 4);
static_assert(offsetof(SMM_COMMUNICATION_REGION_TABLE, DescriptorSize) == 8);

#define SMM_COMMUNICATION_REGION_TABLE_VERSION 1u

inline constexpr EFI_GUID gSmmCommunicationRegionTableGuid =
    EFI_GUID_INIT(0x4E28CA50, 0xD582, 0x44AC, 0xA1, 0x1F, 0xE3, 0xD5, 0x65, 0x26, 0xDB, 0x34);
EFI_BIND_PROTOCOL_GUID(SMM_COMMUNICATION_REGION_TABLE, gSmmCommunicationRegionTableGuid);
