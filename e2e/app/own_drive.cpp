/*
 * Builds a device path to a named file on the drive this image was loaded from, and pulses a
 * protocol that acts as a start signal. The path combines the device path of the loaded image's
 * device handle with a file node made here.
 */
#include "e2e/app/own_drive.h"

#include "platform/companions.h"
#include "platform/protocols/loaded_image.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

EFI_DEVICE_PATH_PROTOCOL *FileOnOwnDrive(E2eContext &C, const CHAR16 *Name) {
  void *Interface = nullptr;
  if (Name == nullptr ||
      EFI_ERROR(C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return nullptr;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Own = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  const UINTN NameSize = StrSize(Name);
  const UINTN NodeSize = SIZE_OF_FILEPATH_DEVICE_PATH + NameSize;
  // A device path node stores its length in 16 bits, low byte first: 300 is stored as 0x2C, 0x01.
  if (NodeSize > 0xFFFF) return nullptr;
  // The file node and an End node after it.
  PoolPtr<UINT8> File((UINT8 *)PoolAllocZero(NodeSize + END_DEVICE_PATH_LENGTH));
  if (!File) return nullptr;
  auto *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(File.Get());
  *Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {(UINT8)NodeSize, (UINT8)(NodeSize >> 8)}};
  MemCopy(File.Get() + SIZE_OF_FILEPATH_DEVICE_PATH, Name, NameSize);
  SetDevicePathEndNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(File.Get() + NodeSize));
  return DevicePathJoin(DevicePathOfHandle(Own->DeviceHandle), Node);
}

EFI_STATUS OpenStartGate(E2eContext &C) {
  EFI_HANDLE Gate = nullptr;
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  // The null handle makes the firmware create a new one, and installing signals events registered
  // for this protocol, so no interface data is needed.
  EFI_STATUS Status = Bs->InstallProtocolInterface(&Gate, &gBootOrderStartGateProtocolGuid, EFI_NATIVE_INTERFACE, nullptr);
  if (!EFI_ERROR(Status)) Status = Bs->UninstallProtocolInterface(Gate, &gBootOrderStartGateProtocolGuid, nullptr);
  return Status;
}
