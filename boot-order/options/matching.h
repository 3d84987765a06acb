// Device path tests and comparisons, the classification of boot options by the maker's
// settings, and the shortened display text.
//
// Two kinds of walk: the node predicates walk to the End Entire node (End Instance nodes are
// walked over like other nodes); the node counting of ContainsNodeRun and the chain walk of
// PciChainMatches stop at the first End node of either subtype.
#pragma once

#include "boot-order/options/load_options.h"
#include "platform/device_path.h"
#include "platform/uefi_types.h"

// ---- Node predicates (FALSE for a null path) ----

// Both non-null and well-formed, of the same size (End included) and the same bytes.
BOOLEAN DevicePathsEqual(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B);
// The node just before End Entire is IPv4 (3/12), respectively IPv6 (3/13).
BOOLEAN EndsWithIpv4(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN EndsWithIpv6(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Some node before End Entire is Wi-Fi (3/28), USB (3/5), USB Class (3/15).
BOOLEAN HasWifiNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN HasUsbNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
BOOLEAN HasUsbClassNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Some node is SATA (3/18), respectively NVMe namespace (3/23); the first one is stored in
// *Node when Node is non-null.
BOOLEAN FindSataNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL **Node);
BOOLEAN FindNvmeNode(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL **Node);
// From *Cursor on, a PCI node (1/1) lies before End Entire: *Cursor is left on it, or on the
// End Entire node when there is none.
BOOLEAN NextPciNode(const EFI_DEVICE_PATH_PROTOCOL **Cursor);

// ---- Path comparisons ----

// A's nodes (its first instance) occur in B's first instance as a run of consecutive,
// byte-identical nodes. With NetworkShortcut, also when both end in IPv4, both end in IPv6 or
// both contain a Wi-Fi node.
BOOLEAN ContainsNodeRun(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                        BOOLEAN NetworkShortcut);
// A's PCI nodes, in order, have the Device and Function of B's PCI nodes at the same places of
// B's PCI sequence, and then ContainsNodeRun (A, B, NetworkShortcut).
BOOLEAN PciChainMatches(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B,
                        BOOLEAN NetworkShortcut);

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

// ---- The maker's settings, read once for the driver's life ----

// Bytes of QX_BootOptions read by the classification.
#define BOOT_OPTIONS_REMOVABLE_SWITCH 4
#define BOOT_OPTIONS_USB_SWITCH 5

struct BootOrderRecord;
// QX_LegacyBootOrder, QX_UefiBootOrder (each read by the rule for stored records) and the
// whole of QX_BootOptions, with the flag that all three are there. Zero at load.
struct BootOrderSettingsCache {
  BootOrderRecord *LegacyRecord;
  BootOrderRecord *UefiRecord;
  UINT8 *BootOptions;
  UINTN BootOptionsSize;
  BOOLEAN Loaded;
};
extern BootOrderSettingsCache gBootOrderSettings;
// A freshly loaded image's cache (host tests). Frees nothing: the buffers belong to the boot
// that read them.
void BootOrderSettingsReset();

// TRUE once all three variables have been read; from then on they are never read again. A
// failure frees what was read and the next call tries again.
BOOLEAN LoadBootOrderSettings();

// ---- Display text ----

// A string longer than Width characters keeps Width - 4 of them, then "...", then its NUL at
// Width - 1. Nothing happens for a null string or a Width below 4.
void ShortenWithEllipsis(CHAR16 *String, UINTN Width);
