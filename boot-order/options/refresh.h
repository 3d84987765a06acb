// The refresh of the UEFI boot options at a boot that asks for one: options whose device is
// gone leave BootOrder, descriptions follow their devices, operating-system loader options
// take over the number of their disk's whole-device option (kept as a backup), and new
// devices get options.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/companions.h"
#include "platform/uefi_types.h"

// What the refresh keeps for the driver's life; zero at load.
struct UefiRefreshState {
  // The database found for the exclusion list; looked up again only while not found.
  BootDeviceDatabaseProtocol *ExclusionDatabase;
  // Set by the first of the two synchronisations that runs the refresh in this load.
  BOOLEAN OptionsRefreshed;
};
extern UefiRefreshState gUefiRefresh;
void UefiRefreshReset();

// Runs RefreshUefiBootOptions once per load: the first call sets the flag and refreshes, the
// others do nothing.
void RefreshUefiBootOptionsOnce();

// Does nothing unless BootRefreshRequiredProtocol is installed. Ends by calling the
// enumeration-finished hook when one is set.
void RefreshUefiBootOptions();

// Database-owned options against the candidates and the database: keyed ones stay while the
// database holds their key; others stay while a candidate has their kind, description and
// path; an inactive unmatched one leaves BootOrder; an active one is restored from its backup
// while the database holds its key, else leaves BootOrder with its backup deleted.
// Nothing happens without candidates or without BootOrder.
void PruneBootOrder(const LoadOptionRecord *Candidates, UINTN Count);

// An auto-created or short-form option Existing[Index] against the candidates: TRUE when it
// was handled (bound to its disk, restored from its backup or deleted). Candidates it settles
// are taken out of the array and *CandidateCount decreases.
BOOLEAN ReconcileAutoOption(LoadOptionRecord *Existing, UINTN ExistingCount, UINTN Index,
                            LoadOptionRecord *Candidates, UINTN *CandidateCount);

// The database's UEFI list holds a present entry whose key is Key.
BOOLEAN DatabaseHasKey(UINT16 Key);

// A non-legacy option whose description is on the database's exclusion list.
BOOLEAN IsExcludedDescription(const LoadOptionRecord *Record);

// *Present: a block device (whose block I/O opens), else a file system without block I/O,
// else a load-file device, has a path that (without its End node) begins the option's path,
// expanded first when it is short-form. The record is left as it was.
EFI_STATUS OptionTargetPresent(LoadOptionRecord *Record, BOOLEAN *Present);
