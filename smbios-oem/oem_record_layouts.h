// Formatted areas of the six SMBIOS structures the driver adds. String fields hold string
// numbers (1-based within the structure's string set; 0 means no string).
#pragma once

#include "platform/protocols/smbios.h"
#include "platform/uefi_types.h"

// Type 0.
struct EFI_PACKED SmbiosBiosInformation {
  // The header's Length counts the formatted area alone, without the strings that follow it. The
  // templates set it from sizeof, so each structure's size is also the number of bytes copied.
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 Vendor;
  UINT8 BiosVersion;
  UINT16 StartingAddressSegment;
  UINT8 ReleaseDate;
  UINT8 RomSize;  // 64 KiB units, minus one; 0xFF sends the reader to ExtendedRomSize
  // Eight bytes at offset 0x0A: without packing the compiler would align this field and shift
  // everything after it.
  UINT64 Characteristics;
  UINT8 CharacteristicsExtension1;
  UINT8 CharacteristicsExtension2;
  // The template's 0xFF stays here and in the minor release unless the firmware block can be read.
  UINT8 SystemBiosMajorRelease;
  UINT8 SystemBiosMinorRelease;
  UINT8 EmbeddedControllerMajorRelease;
  UINT8 EmbeddedControllerMinorRelease;
  // 16 megabytes is stored as 0x0010, with both unit bits clear.
  UINT16 ExtendedRomSize;  // bits 15-14 the unit (00 megabytes), bits 13-0 the size
};
static_assert(sizeof(SmbiosBiosInformation) == 26);
static_assert(offsetof(SmbiosBiosInformation, StartingAddressSegment) == 0x06);
static_assert(offsetof(SmbiosBiosInformation, RomSize) == 0x09);
static_assert(offsetof(SmbiosBiosInformation, Characteristics) == 0x0A);
static_assert(offsetof(SmbiosBiosInformation, SystemBiosMajorRelease) == 0x14);
static_assert(offsetof(SmbiosBiosInformation, ExtendedRomSize) == 0x18);

// Type 1.
struct EFI_PACKED SmbiosSystemInformation {
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 Manufacturer;
  UINT8 ProductName;
  UINT8 Version;
  UINT8 SerialNumber;
  // Raw bytes and not a string number; ResolveSystemUuid writes them in place.
  UINT8 Uuid[16];
  UINT8 WakeUpType;
  UINT8 SkuNumber;
  UINT8 Family;
};
static_assert(sizeof(SmbiosSystemInformation) == 27);
static_assert(offsetof(SmbiosSystemInformation, Uuid) == 0x08);
static_assert(offsetof(SmbiosSystemInformation, WakeUpType) == 0x18);
static_assert(offsetof(SmbiosSystemInformation, Family) == 0x1A);

// Type 2.
struct EFI_PACKED SmbiosBaseboardInformation {
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 Manufacturer;
  UINT8 Product;
  UINT8 Version;
  UINT8 SerialNumber;
  UINT8 AssetTag;
  UINT8 FeatureFlags;
  // A string number again, although the byte before it holds flags.
  UINT8 LocationInChassis;
  // A handle at the odd offset 0x0B, which only a packed layout allows.
  UINT16 ChassisHandle;
  UINT8 BoardType;
  UINT8 ContainedObjectHandleCount;
  // These two bytes count towards Length: 15 bytes up to here and 2 more give 17.
  UINT8 Trailing[2];
};
static_assert(sizeof(SmbiosBaseboardInformation) == 17);
static_assert(offsetof(SmbiosBaseboardInformation, ChassisHandle) == 0x0B);
static_assert(offsetof(SmbiosBaseboardInformation, BoardType) == 0x0D);
static_assert(offsetof(SmbiosBaseboardInformation, ContainedObjectHandleCount) == 0x0E);

// Type 3.
struct EFI_PACKED SmbiosSystemEnclosure {
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 Manufacturer;
  UINT8 EnclosureType;
  UINT8 Version;
  UINT8 SerialNumber;
  UINT8 AssetTag;
  UINT8 BootUpState;
  UINT8 PowerSupplyState;
  UINT8 ThermalState;
  UINT8 SecurityStatus;
  UINT32 OemDefined;
  UINT8 Height;
  UINT8 NumberOfPowerCords;
  UINT8 ContainedElementCount;
  // In SMBIOS the contained elements sit between this byte and SkuNumber. The fixed offset 0x15
  // holds only while their count or record length is 0.
  UINT8 ContainedElementRecordLength;
  UINT8 SkuNumber;
  UINT8 Trailing[2];
};
static_assert(sizeof(SmbiosSystemEnclosure) == 24);
static_assert(offsetof(SmbiosSystemEnclosure, OemDefined) == 0x0D);
static_assert(offsetof(SmbiosSystemEnclosure, Height) == 0x11);
static_assert(offsetof(SmbiosSystemEnclosure, SkuNumber) == 0x15);

// Type 11.
struct EFI_PACKED SmbiosOemStrings {
  EFI_SMBIOS_TABLE_HEADER Header;
  // The strings have no fields of their own, so this count alone tells a reader how many belong to
  // the structure.
  UINT8 StringCount;
};
static_assert(sizeof(SmbiosOemStrings) == 5);

// Type 13.
struct EFI_PACKED SmbiosBiosLanguageInformation {
  EFI_SMBIOS_TABLE_HEADER Header;
  UINT8 InstallableLanguages;
  UINT8 Flags;  // bit 0: abbreviated language names
  UINT8 Reserved[15];
  // Counts from 1, so language index 0 is stored as 1.
  UINT8 CurrentLanguage;  // string number
};
// 4 header bytes, 2 single bytes, 15 reserved and this string number make 22.
static_assert(sizeof(SmbiosBiosLanguageInformation) == 22);
static_assert(offsetof(SmbiosBiosLanguageInformation, CurrentLanguage) == 0x15);
