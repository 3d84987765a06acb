// Tables and protocols the firmware itself publishes, declared here for the testbed's own
// use (namespace testbed, so they never collide with the drivers' declarations).
#pragma once

#include "platform/system_table.h"

namespace testbed {

// PI DXE services table; only Dispatch is provided, every other slot returns EFI_UNSUPPORTED.
struct DxeServicesTable {
  EFI_TABLE_HEADER Hdr;
  void *GcdServices[13];  // AddMemorySpace ... GetIoSpaceMap
  EFI_STATUS(EFIAPI *Dispatch)();
  void *Schedule;
  void *Trust;
  void *ProcessFirmwareVolume;
  void *SetMemorySpaceCapabilities;
};
static_assert(sizeof(DxeServicesTable) == 24 + 18 * 8);
static_assert(offsetof(DxeServicesTable, Dispatch) == 128);

inline constexpr EFI_GUID kDxeServicesTableGuid =
    EFI_GUID_INIT(0x05AD34BA, 0x6F02, 0x4214, 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9);
inline constexpr UINT64 kDxeServicesSignature = 0x565245535F455844ULL;  // "DXE_SERV"

// EFI_LOADED_IMAGE_PROTOCOL, installed on every image handle.
struct LoadedImageProtocol {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  void *Reserved;
  UINT32 LoadOptionsSize;
  void *LoadOptions;
  void *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(sizeof(LoadedImageProtocol) == 96);
static_assert(offsetof(LoadedImageProtocol, ImageBase) == 64);

inline constexpr EFI_GUID kLoadedImageProtocolGuid =
    EFI_GUID_INIT(0x5B1B31A1, 0x9562, 0x11D2, 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
inline constexpr UINT32 kLoadedImageRevision = 0x1000;

}  // namespace testbed
