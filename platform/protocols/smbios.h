// SMBIOS protocol of the PI specification, the structure header, and the 2.x and 3.x
// entry point structures with their configuration table GUIDs.
#pragma once

#include "platform/uefi_types.h"

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;

// Passed to Add so that the protocol assigns a free handle.
#define SMBIOS_HANDLE_PI_RESERVED ((EFI_SMBIOS_HANDLE)0xFFFE)

#define EFI_SMBIOS_TYPE_BIOS_INFORMATION 0
#define EFI_SMBIOS_TYPE_SYSTEM_INFORMATION 1
#define EFI_SMBIOS_TYPE_BASEBOARD_INFORMATION 2
#define EFI_SMBIOS_TYPE_SYSTEM_ENCLOSURE 3
#define EFI_SMBIOS_TYPE_OEM_STRINGS 11
#define EFI_SMBIOS_TYPE_BIOS_LANGUAGE_INFORMATION 13
#define EFI_SMBIOS_TYPE_END_OF_TABLE 127

// Every structure starts with this; the string set follows the formatted area (Length
// bytes) and ends with two zero bytes.
struct EFI_PACKED EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
};
static_assert(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4);
static_assert(offsetof(EFI_SMBIOS_TABLE_HEADER, Handle) == 2);

struct EFI_SMBIOS_PROTOCOL {
  // *SmbiosHandle SMBIOS_HANDLE_PI_RESERVED asks for a new handle, returned there.
  EFI_STATUS(EFIAPI *Add)(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                          EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS(EFIAPI *UpdateString)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   UINTN *StringNumber, CHAR8 *String);
  EFI_STATUS(EFIAPI *Remove)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  EFI_STATUS(EFIAPI *GetNext)(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                              EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                              EFI_HANDLE *ProducerHandle);
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
static_assert(sizeof(EFI_SMBIOS_PROTOCOL) == 40);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32);
static_assert(offsetof(EFI_SMBIOS_PROTOCOL, MinorVersion) == 33);

inline constexpr EFI_GUID gEfiSmbiosProtocolGuid =
    EFI_GUID_INIT(0x03583FF6, 0xCB36, 0x4940, 0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7);
EFI_BIND_PROTOCOL_GUID(EFI_SMBIOS_PROTOCOL, gEfiSmbiosProtocolGuid);

// "_SM_" entry point of SMBIOS 2.x, with its "_DMI_" intermediate part.
struct EFI_PACKED SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, MaxStructureSize) == 8);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, IntermediateAnchorString) == 16);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableLength) == 22);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, NumberOfSmbiosStructures) == 28);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, SmbiosBcdRevision) == 30);

// "_SM3_" entry point of SMBIOS 3.x.
struct EFI_PACKED SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableMaximumSize) == 12);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16);

// Configuration table entries pointing at the entry points above.
inline constexpr EFI_GUID gEfiSmbiosTableGuid =
    EFI_GUID_INIT(0xEB9D2D31, 0x2D88, 0x11D3, 0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D);
inline constexpr EFI_GUID gEfiSmbios3TableGuid =
    EFI_GUID_INIT(0xF2FD1544, 0x9794, 0x4A2C, 0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94);
