// Tables and protocols the firmware itself publishes, under the names the testbed uses.
#pragma once

#include "platform/dxe_services.h"
#include "platform/protocols/loaded_image.h"
#include "platform/system_table.h"

namespace testbed {

// PI DXE services table; Dispatch goes to Firmware::dispatch, every other slot records the
// call and returns EFI_UNSUPPORTED.
using DxeServicesTable = EFI_DXE_SERVICES;
inline constexpr const EFI_GUID &kDxeServicesTableGuid = gEfiDxeServicesTableGuid;
inline constexpr UINT64 kDxeServicesSignature = DXE_SERVICES_SIGNATURE;

// EFI_LOADED_IMAGE_PROTOCOL, installed on every image handle.
using LoadedImageProtocol = EFI_LOADED_IMAGE_PROTOCOL;
inline constexpr const EFI_GUID &kLoadedImageProtocolGuid = gEfiLoadedImageProtocolGuid;
inline constexpr UINT32 kLoadedImageRevision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;

}  // namespace testbed
