// The classification of boot options: legacy, network, USB, removable, and what the maker's
// settings allow or the user disabled.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/device_path.h"
#include "platform/uefi_types.h"

// ---- Option classification ----

#define BBS_TYPE_CDROM 3
#define BBS_TYPE_EMBEDDED_NETWORK 6
// BBS table indexes (the first 16 bits of a legacy option's optional data) of USB devices.
#define BBS_INDEX_USB_FIRST 18
#define BBS_INDEX_USB_LAST 20

// The option's path starts with a BBS node (5/1): a legacy option.
BOOLEAN IsBbsOption(const LoadOptionRecord *Record);
// A legacy option whose BBS node has DeviceType 6.
BOOLEAN IsBbsEmbeddedNetworkOption(const LoadOptionRecord *Record);
// Its path ends in IPv4 or IPv6.
BOOLEAN IsNetworkOption(const LoadOptionRecord *Record);
// Legacy: the BBS index of its optional data is 18, 19 or 20 (no index, no USB). Otherwise a
// USB or USB Class node in its path.
BOOLEAN IsUsbBootOption(const LoadOptionRecord *Record);
// DeviceClass exactly removable, and neither USB, embedded-network legacy nor network.
BOOLEAN IsRemovableClassOption(const LoadOptionRecord *Record);
// The maker's per-class switches of QX_BootOptions: byte 5 allows USB options (network ones
// always), byte 4 removable ones; without the settings neither is allowed.
BOOLEAN IsOptionKindEnabled(const LoadOptionRecord *Record);
// The user disabled the option's item in the maker's record of its kind (cached settings).
BOOLEAN IsDisabledInMakerOrder(const LoadOptionRecord *Record);
