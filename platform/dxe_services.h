// The DXE services table of the PI specification, found in the configuration table.
// Only the dispatcher is called; the memory and I/O space services keep their slots.
#pragma once

#include "platform/uefi_types.h"

#define DXE_SERVICES_SIGNATURE 0x565245535F455844ULL

struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Global coherency domain services.
  void *AddMemorySpace;
  void *AllocateMemorySpace;
  void *FreeMemorySpace;
  void *RemoveMemorySpace;
  void *GetMemorySpaceDescriptor;
  void *SetMemorySpaceAttributes;
  void *GetMemorySpaceMap;
  void *AddIoSpace;
  void *AllocateIoSpace;
  void *FreeIoSpace;
  void *RemoveIoSpace;
  void *GetIoSpaceDescriptor;
  void *GetIoSpaceMap;

  // Dispatcher services.
  EFI_STATUS(EFIAPI *Dispatch)(void);
  EFI_STATUS(EFIAPI *Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
  EFI_STATUS(EFIAPI *Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);

  // Firmware volume and later additions.
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)(const void *FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE *FirmwareVolumeHandle);
  void *SetMemorySpaceCapabilities;
};
static_assert(sizeof(EFI_DXE_SERVICES) == 24 + 18 * 8);
static_assert(offsetof(EFI_DXE_SERVICES, GetIoSpaceMap) == 120);
static_assert(offsetof(EFI_DXE_SERVICES, Dispatch) == 128);
static_assert(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 152);

inline constexpr EFI_GUID gEfiDxeServicesTableGuid =
    EFI_GUID_INIT(0x05AD34BA, 0x6F02, 0x4214, 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9);
EFI_BIND_PROTOCOL_GUID(EFI_DXE_SERVICES, gEfiDxeServicesTableGuid);
