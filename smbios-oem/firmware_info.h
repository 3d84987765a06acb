// FirmwareInfoBlock, the fixed block of the memory-mapped flash image that holds the
// firmware's name, release date and version numbers.
#pragma once

#include "platform/uefi_types.h"

inline constexpr EFI_PHYSICAL_ADDRESS kFirmwareInfoBlockAddress = 0xFFD0B000;

// Only these fields are read; the name ends at its first zero or where the year begins.
struct EFI_PACKED FirmwareInfoBlock {
  UINT8 Other[0x240];
  CHAR8 FirmwareName[16];
  UINT32 ReleaseYear;
  UINT16 ReleaseMonth;
  UINT16 ReleaseDay;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 BuildNumber;
  UINT16 LeadingVersion;  // the first of the three numbers of the version text
};
static_assert(sizeof(FirmwareInfoBlock) == 0x260);
static_assert(offsetof(FirmwareInfoBlock, FirmwareName) == 0x240);
static_assert(offsetof(FirmwareInfoBlock, ReleaseYear) == 0x250);
static_assert(offsetof(FirmwareInfoBlock, ReleaseMonth) == 0x254);
static_assert(offsetof(FirmwareInfoBlock, ReleaseDay) == 0x256);
static_assert(offsetof(FirmwareInfoBlock, MajorVersion) == 0x258);
static_assert(offsetof(FirmwareInfoBlock, MinorVersion) == 0x25A);
static_assert(offsetof(FirmwareInfoBlock, BuildNumber) == 0x25C);
static_assert(offsetof(FirmwareInfoBlock, LeadingVersion) == 0x25E);

// The values read from the block, the name terminated.
struct FirmwareInfo {
  CHAR8 FirmwareName[sizeof(FirmwareInfoBlock::FirmwareName) + 1];
  UINT32 ReleaseYear;
  UINT16 ReleaseMonth;
  UINT16 ReleaseDay;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT16 BuildNumber;
  UINT16 LeadingVersion;
};

// False when the block is not mapped.
BOOLEAN ReadFirmwareInfo(FirmwareInfo *Info);

// "<name> Ver. LL.MM.mm" and "MM/DD/YYYY", new pool texts or null.
CHAR8 *FirmwareVersionText(const FirmwareInfo &Info);
CHAR8 *FirmwareReleaseDateText(const FirmwareInfo &Info);

// Publishes the leading and major versions, then the packed version value, as PCD entries.
void PublishFirmwareVersion(const FirmwareInfo &Info);

// Hands the build number as four-digit UCS-2 text to the string registry (id 127) and to
// its PCD entry; both skipped without the registry.
void PublishBuildNumber(const FirmwareInfo &Info);
