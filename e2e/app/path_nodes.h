// Node tests the checks share on paths the firmware hands out.
#pragma once

#include "platform/device_path.h"
#include "support/device_path.h"

// Some node before End Entire has this type and subtype.
inline BOOLEAN HasNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  for (; !IsDevicePathEnd(Path); Path = NextDevicePathNode(Path)) {
    if (DevicePathType(Path) == Type && DevicePathSubType(Path) == SubType) return TRUE;
  }
  return FALSE;
}

// The last node before the End node (the path itself when it has none).
inline const EFI_DEVICE_PATH_PROTOCOL *LastNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const EFI_DEVICE_PATH_PROTOCOL *Last = Path;
  for (; !IsDevicePathEnd(Path); Path = NextDevicePathNode(Path)) Last = Path;
  return Last;
}
