// Legacy BIOS protocol of the Compatibility Support Module and the BIOS Boot
// Specification table it reports. The table and HDD_INFO are shared with 16-bit code,
// hence packed.
#pragma once

#include "platform/uefi_types.h"

// BootPriority values at the top of the range are not priorities.
#define BBS_DO_NOT_BOOT_FROM 0xFFFC
#define BBS_LOWEST_PRIORITY 0xFFFD
#define BBS_UNPRIORITIZED_ENTRY 0xFFFE
#define BBS_IGNORE_ENTRY 0xFFFF

// DeviceType values.
#define BBS_FLOPPY 0x01
#define BBS_HARDDISK 0x02
#define BBS_CDROM 0x03
#define BBS_PCMCIA 0x04
#define BBS_USB 0x05
#define BBS_EMBED_NETWORK 0x06
#define BBS_BEV_DEVICE 0x80
#define BBS_UNKNOWN 0xFF

// StatusFlags bits: old position 0-3, enabled 8, failed 9, media present 10-11.
#define BBS_STATUS_OLD_POSITION_MASK 0x000F
#define BBS_STATUS_ENABLED 0x0100
#define BBS_STATUS_FAILED 0x0200
#define BBS_STATUS_MEDIA_PRESENT_MASK 0x0C00

struct EFI_PACKED BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, Bus) == 2);
static_assert(offsetof(BBS_TABLE, Device) == 6);
static_assert(offsetof(BBS_TABLE, Function) == 10);
static_assert(offsetof(BBS_TABLE, Class) == 14);
static_assert(offsetof(BBS_TABLE, SubClass) == 15);
static_assert(offsetof(BBS_TABLE, MfgStringOffset) == 16);
static_assert(offsetof(BBS_TABLE, MfgStringSegment) == 18);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, StatusFlags) == 22);
static_assert(offsetof(BBS_TABLE, BootHandlerOffset) == 24);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, DescStringSegment) == 30);
static_assert(offsetof(BBS_TABLE, InitPerReserved) == 32);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);
static_assert(offsetof(BBS_TABLE, AdditionalIrq41Handler) == 53);
static_assert(offsetof(BBS_TABLE, IBV1) == 61);
static_assert(offsetof(BBS_TABLE, IBV2) == 65);

struct EFI_PACKED ATAPI_IDENTIFY {
  UINT16 Raw[256];
};
static_assert(sizeof(ATAPI_IDENTIFY) == 512);

// One IDE channel as the legacy BIOS sees it.
struct EFI_PACKED HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  ATAPI_IDENTIFY IdentifyDrive[2];
};
static_assert(sizeof(HDD_INFO) == 21 + 2 * 512);
static_assert(offsetof(HDD_INFO, HddIrq) == 20);
static_assert(offsetof(HDD_INFO, IdentifyDrive) == 21);

struct EFI_LEGACY_BIOS_PROTOCOL {
  void *Int86;
  void *FarCall86;
  // Flags: bit 0 a ROM was found, bit 1 it is a legacy ROM.
  EFI_STATUS(EFIAPI *CheckPciRom)(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, void **RomImage,
                                  UINTN *RomSize, UINTN *Flags);
  void *InstallPciRom;
  void *LegacyBoot;
  void *UpdateKeyboardLedStatus;
  // The tables belong to the legacy BIOS; the caller only reads them.
  EFI_STATUS(EFIAPI *GetBbsInfo)(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                 UINT16 *BbsCount, BBS_TABLE **BbsTable);
  void *ShadowAllLegacyOproms;
  void *PrepareToBootEfi;
  void *GetLegacyRegion;
  void *CopyLegacyRegion;
  void *BootUnconventionalDevice;
};
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 12 * 8);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, CheckPciRom) == 16);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, BootUnconventionalDevice) == 88);

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid =
    EFI_GUID_INIT(0xDB9A1E3D, 0x45CB, 0x4ABB, 0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D);
EFI_BIND_PROTOCOL_GUID(EFI_LEGACY_BIOS_PROTOCOL, gEfiLegacyBiosProtocolGuid);
