// Device path tests and comparisons that decide whether options name the same device.
//
// Two kinds of walk: the node predicates walk to the End Entire node (End Instance nodes are
// walked over like other nodes); the node counting of ContainsNodeRun and the chain walk of
// PciChainMatches stop at the first End node of either subtype.
#pragma once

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
// Some node is ATAPI (3/1).
BOOLEAN HasAtapiNode(const EFI_DEVICE_PATH_PROTOCOL *Path);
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
