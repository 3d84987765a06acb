// Which Boot#### option belongs to which boot device of the database: the UEFI rules compare
// paths and the media behind them, the legacy rules also consult the legacy BIOS's BBS table.
//
// Mode is the network shortcut of PciChainMatches: TRUE when building the device array, FALSE
// while reconciling a binding pass. A mask is the device class the option's device stands for
// (1 removable, 2 fixed, 3 either).
#pragma once

#include "boot-order/shared/device_arrays.h"
#include "platform/companions.h"
#include "platform/protocols/legacy_bios.h"
#include "platform/uefi_types.h"

// The BBS table as the legacy BIOS handed it out, with its entry count: a legacy option's BBS
// index comes from a variable the operating system can write, so it is checked against Count.
struct BbsTableView {
  const BBS_TABLE *Entries;
  UINTN Count;
};

#define FIT_MASK_EITHER 3u

// BBS indexes of the table's disk entries, and of the entries that stand for a PCI device.
#define BBS_INDEX_DISK_FIRST 1u
#define BBS_INDEX_DISK_LAST 7u
#define BBS_INDEX_PCI_FIRST 0x12u
#define BBS_INDEX_PCI_LAST 0x1Cu

// The 16 low bits of a node's key, as an option's DatabaseKey holds them.
inline UINT16 NodeKey16(const BootEntryNode *Node) { return (UINT16)(Node->Key & 0xFFFF); }

BOOLEAN UefiOptionFitsNode(UINT16 Number, const BootEntryNode *Node, UINT32 *Mask, BOOLEAN Mode);
// The first of Count slots whose option the node may claim; its number in *Number.
BOOLEAN FindUefiOptionForNode(const BootEntryNode *Node, const OrderedDeviceSlot *Slots, UINTN Count, UINT16 *Number,
                              BOOLEAN Mode);

// Entry Index of the table stands for the node; *Mask narrowed by the entry's device type.
BOOLEAN BbsEntryFitsNode(const BbsTableView *Table, UINTN Index, const BootEntryNode *Node, UINT32 *Mask);
BOOLEAN LegacyOptionFitsNode(const BbsTableView *Table, UINT16 Number, const BootEntryNode *Node, UINT32 *Mask,
                             BOOLEAN Mode);
BOOLEAN FindLegacyOptionForNode(const BootEntryNode *Node, const OrderedDeviceSlot *Slots, UINTN Count,
                                UINT16 *Number, BOOLEAN Mode);
