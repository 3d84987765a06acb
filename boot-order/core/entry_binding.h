// The binding of the database's boot devices to Boot#### options for one kind: the entry list
// of the driver (copies of the present, enabled nodes), each node bound to the option that
// already belongs to it or to a new one, a user's option that fits a device taking over the
// device's number, and the driver's own options that no device claimed deleted at the end.
//
// Every sequence of writes here leaves each option findable after a power cut at any write,
// and BootOrder never names a number whose option is gone: a taken-over option is written
// under its new number before its old one goes, and numbers leave BootOrder before their
// options are deleted.
#pragma once

#include "boot-order/shared/device_arrays.h"
#include "platform/companions.h"
#include "platform/list_entry.h"
#include "platform/uefi_types.h"

// How a node got its number.
#define BINDING_OUTCOME_RECORD 0u      // from the saved record of the kind
#define BINDING_OUTCOME_ENTRY_LIST 1u  // from a node of the entry list with its key
#define BINDING_OUTCOME_CAPTURED 2u    // the driver's option of BootOrder with its key
#define BINDING_OUTCOME_CREATED 3u     // a new option

// Copies the present, enabled nodes of DatabaseList (not yet held) into *EntryList (the kind's
// list in gBootEntries; its head is allocated on first use) and binds each in one pass.
// Context: the BbsTableView for kind 0, null for kind 1.
void BuildEntryList(ListEntry *DatabaseList, ListEntry **EntryList, UINT32 Kind, const void *Context);

// Binds Node (the pass opens at the first node) and gives its number in *Number; with a null
// Node and First FALSE, ends the pass. EFI_SUCCESS when the node got a number; the status that
// kept the pass from opening (no saved record of the kind, no memory) for every node of a pass
// that could not open; EFI_INVALID_PARAMETER for kind 2 or more. *Outcome (optional) receives
// one of the BINDING_OUTCOME_ values.
EFI_STATUS BindNodeOption(const BootEntryNode *Node, UINT16 *Number, UINT32 Kind, const void *Context,
                          BOOLEAN First, UINT32 *Outcome = nullptr);

// The captured options against the node that got Number: fitting user options take over the
// number or become the device's, stale options of the device are refreshed or deleted.
void ReconcileCapturedOptions(UINT16 Number, const BootEntryNode *Node, UINT32 Kind, const void *Context);

// The user's option E takes the node's number A (active, owned by the database, E's number
// gone from BootOrder and the store). A's former content survives as the backup of A when it
// was the database's keyed option. The status of E's write under A; nothing changes when E
// cannot be read or the backup fails.
EFI_STATUS TakeOverOption(UINT16 A, UINT16 E, const BootEntryNode *Node);

enum class RefreshedOption : UINT32 { Kept, Deleted, Dropped };
// An owned option E of the node's device that no longer fits: written afresh from the node when
// a record or the entry list still names it (Kept), else deleted (Deleted). An option that is
// not the database's is left alone (Dropped).
RefreshedOption RefreshDatabaseOption(const BootEntryNode *Node, UINT16 E, UINT32 Kind);
