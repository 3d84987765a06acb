// Which boot options the maker's settings allow, and which the user disabled.
#include "boot-order/options/option_classification.h"

#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/load_option.h"
#include "boot-order/shared/boot_order_record.h"

#include "support/device_path.h"
#include "support/memory.h"

namespace {

// A QX_BootOptions byte that lies outside what was read counts as 0: the switch is off.
BOOLEAN BootOptionsSwitchOn(UINTN Byte) {
  return gBootOrderSettings.BootOptions != nullptr && Byte < gBootOrderSettings.BootOptionsSize &&
         gBootOrderSettings.BootOptions[Byte] != 0;
}

}  // namespace

BOOLEAN IsBbsOption(const LoadOptionRecord *Record) {
  if (Record == nullptr || Record->FilePathList == nullptr) return FALSE;
  return Record->FilePathList->Type == BBS_DEVICE_PATH && Record->FilePathList->SubType == BBS_BBS_DP;
}

BOOLEAN IsBbsEmbeddedNetworkOption(const LoadOptionRecord *Record) {
  // DeviceType is bytes 4-5 of the node; a node too short to hold it has none.
  if (!IsBbsOption(Record) || DevicePathNodeLength(Record->FilePathList) < 6) return FALSE;
  return ReadUnaligned16((const UINT8 *)Record->FilePathList + 4) == BBS_TYPE_EMBEDDED_NETWORK;
}

BOOLEAN IsNetworkOption(const LoadOptionRecord *Record) {
  if (Record == nullptr) return FALSE;
  return EndsWithIpv4(Record->FilePathList) || EndsWithIpv6(Record->FilePathList);
}

BOOLEAN IsUsbBootOption(const LoadOptionRecord *Record) {
  if (Record == nullptr) return FALSE;
  if (IsBbsOption(Record)) {
    // The option's BBS table index; optional data too short to hold one names no USB device.
    if (Record->OptionalData == nullptr || Record->OptionalDataSize < sizeof(UINT16)) return FALSE;
    const UINT16 Index = ReadUnaligned16(Record->OptionalData);
    return Index >= BBS_INDEX_USB_FIRST && Index <= BBS_INDEX_USB_LAST;
  }
  return HasUsbNode(Record->FilePathList) || HasUsbClassNode(Record->FilePathList);
}

BOOLEAN IsRemovableClassOption(const LoadOptionRecord *Record) {
  if (Record == nullptr) return FALSE;
  if ((Record->DeviceFlags & DEVICE_FLAG_CLASS_MASK) != (DEVICE_CLASS_REMOVABLE << DEVICE_FLAG_CLASS_SHIFT)) {
    return FALSE;
  }
  return !IsUsbBootOption(Record) && !IsBbsEmbeddedNetworkOption(Record) && !IsNetworkOption(Record);
}

BOOLEAN IsOptionKindEnabled(const LoadOptionRecord *Record) {
  if (IsUsbBootOption(Record)) {
    if (LoadBootOrderSettings() && BootOptionsSwitchOn(BOOT_OPTIONS_USB_SWITCH)) return TRUE;
    return IsNetworkOption(Record) || IsBbsEmbeddedNetworkOption(Record);
  }
  if (!IsRemovableClassOption(Record)) return TRUE;
  return LoadBootOrderSettings() && BootOptionsSwitchOn(BOOT_OPTIONS_REMOVABLE_SWITCH);
}

BOOLEAN IsDisabledInMakerOrder(const LoadOptionRecord *Record) {
  if (Record == nullptr || !LoadBootOrderSettings()) return FALSE;
  const BootOrderRecord *Order = IsBbsOption(Record) ? gBootOrderSettings.LegacyRecord : gBootOrderSettings.UefiRecord;
  for (UINTN Place = 0; Place < Order->Count; ++Place) {
    if (Order->Item[Place] == Record->Number) return Order->Enabled[Place] == 0;
  }
  return FALSE;
}
