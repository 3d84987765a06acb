// The refresh of the UEFI boot options at a boot that asks for one: options whose device is
// gone leave BootOrder, descriptions follow their devices, operating-system loader options
// take over the number of their disk's whole-device option (kept as a backup), and new
// devices get options.
#pragma once

#include "boot-order/options/load_option.h"
#include "boot-order/options/option_order.h"
#include "platform/companions.h"
#include "platform/uefi_types.h"
#include "support/pool.h"

// What the refresh keeps for the driver's life; zero at load.
struct UefiRefreshState {
  // The database found for the exclusion list; looked up again only while not found.
  BootDeviceDatabaseProtocol *ExclusionDatabase;
};
extern UefiRefreshState gUefiRefresh;
void UefiRefreshReset();

// Runs RefreshUefiBootOptions once per load: the first call sets the one-time flag that both
// synchronisations share (gBootEntries) and refreshes, the others do nothing.
void RefreshUefiBootOptionsOnce();

// Does nothing unless BootRefreshRequiredProtocol is installed. Ends by calling the
// enumeration-finished hook when one is set.
void RefreshUefiBootOptions();

// What a pass over the listed options changes: BootOrder, written once at the end of the pass,
// and the variables to delete once their numbers have left it (a number leaves BootOrder
// before its option is deleted, so a power cut in between loses nothing).
class RefreshChanges {
 public:
  RefreshChanges() = default;
  RefreshChanges(const RefreshChanges &) = delete;
  RefreshChanges &operator=(const RefreshChanges &) = delete;

  // FALSE when BootOrder could not be read: nothing may then be changed in its place.
  BOOLEAN Begin();
  OrderEdit &Order() { return Order_; }
  // Takes Number out of BootOrder (numbers of 0x10000 and more are no option's).
  void RemoveNumber(UINT64 Number);
  // Boot#### of Number, respectively its backup, is deleted once BootOrder is written. Without
  // memory to remember it, the variable stays: nothing is lost.
  void DeleteOptionLater(UINT64 Number) { DeleteLater(Number, FALSE); }
  void DeleteBackupLater(UINT64 Number) { DeleteLater(Number, TRUE); }
  // Boot#### of Number is to be deleted by this pass.
  BOOLEAN OptionDeleted(UINT64 Number) const;
  // Writes BootOrder, then (when that write did not fail) deletes what waits for it.
  void Finish();

 private:
  void DeleteLater(UINT64 Number, BOOLEAN Backup);
  OrderEdit Order_;
  PoolPtr<UINT32> Deletes_;  // number, with kBackupBit for a backup
  UINTN DeleteCount_ = 0;
};

// Database-owned options against the candidates and the database: keyed ones stay while the
// database holds their key; others stay while a candidate has their kind, description and
// path; an inactive unmatched one leaves BootOrder; an active one is restored from its backup
// while the database holds its key, else leaves BootOrder with its backup deleted.
// Nothing happens without candidates or without BootOrder.
void PruneBootOrder(const LoadOptionRecord *Candidates, UINTN Count);

// An auto-created or short-form option Existing[Index] against the candidates: TRUE when it
// was handled (bound to its disk, restored from its backup or deleted). Candidates it settles
// are taken out of the array and *CandidateCount decreases. Numbers leaving BootOrder and
// variables to delete go through Changes. A candidate of another network kind (IPv4, IPv6,
// URI) never settles an option: they are different ways to boot.
BOOLEAN ReconcileAutoOption(LoadOptionRecord *Existing, UINTN ExistingCount, UINTN Index,
                            LoadOptionRecord *Candidates, UINTN *CandidateCount, RefreshChanges &Changes);

// When BootOrder is lost (absent) or garbled (it lists numbers without a valid Boot####), it
// is written once: the valid numbers it lists, in its order, then every other valid Boot####
// of the store in number order, so that no stored option (an operating system's loader above
// all) drops out of the boot order with it. FALSE when that could not be judged (no memory,
// an option or BootOrder that could not be read): the refresh must then wait for a later boot,
// or dropping the unlisted numbers would lose them for good.
BOOLEAN RelistStoredOptions();

// The database's UEFI list holds a present entry whose key is Key.
BOOLEAN DatabaseHasKey(UINT16 Key);

// A non-legacy option whose description is on the database's exclusion list.
BOOLEAN IsExcludedDescription(const LoadOptionRecord *Record);

// *Present: a block device (whose block I/O opens), else a file system without block I/O,
// else a load-file device, has a path that (without its End node) begins the option's path,
// expanded first when it is short-form. The record is left as it was.
EFI_STATUS OptionTargetPresent(LoadOptionRecord *Record, BOOLEAN *Present);
// The device OptionTargetPresent looks for, by the test that found it: a block device (with the
// removable-media bit of its media), a file system or load-file device, or none.
enum class OptionTarget : UINT32 { None, FixedBlockDevice, RemovableBlockDevice, OtherDevice };
OptionTarget FindOptionTarget(LoadOptionRecord *Record);
