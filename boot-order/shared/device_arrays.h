// The per-kind lists that entry binding builds during a synchronisation and
// that the category numbering, the disk maps and the setup pages read
// afterwards: the driver's entry list (copies of the database's nodes), the
// existing-option array and the sorted device array. They persist for the rest
// of boot services.
#pragma once

#include "boot-order/shared/boot_order_record.h"
#include "platform/companions.h"
#include "platform/device_path.h"
#include "platform/list_entry.h"
#include "platform/uefi_types.h"

// Kind 0 is the legacy (BBS) half, kind 1 the UEFI half; the values are those
// callers pass.
#define BOOT_KIND_LEGACY 0u
#define BOOT_KIND_UEFI 1u
#define BOOT_KIND_COUNT 2u

// Capacity of each kind's device array at load.
#define DEVICE_SLOT_LIMIT_DEFAULT 25u

// One element of the device array (Entry: the database node it stands for,
// DevicePath: that node's path, both borrowed) or of the existing-option array
// (Description and DevicePath: owned pool copies of the option's).
struct EFI_PACKED OrderedDeviceSlot {
  UINT64 SortKey;
  UINT16 Number;
  union EFI_PACKED {
    BootEntryNode *Entry;
    CHAR16 *Description;
  };
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};
static_assert(sizeof(OrderedDeviceSlot) == 26);
static_assert(offsetof(OrderedDeviceSlot, Number) == 8);
static_assert(offsetof(OrderedDeviceSlot, Entry) == 10);
static_assert(offsetof(OrderedDeviceSlot, DevicePath) == 18);

struct BootKindState {
  ListEntry *EntryList;  // head allocated on first use; holds BootEntryNode
                         // copies owned here
  OrderedDeviceSlot *Existing;
  UINTN ExistingCount;
  OrderedDeviceSlot *Devices;
  UINTN DeviceCount;
  UINTN SlotLimit;
};

// One option number of BootOrder as a binding pass captured it at its start.
struct CapturedOption {
  UINT16 Number;
  BOOLEAN Kept;     // claimed by a node: the pass end leaves it alone
  BOOLEAN Dropped;  // out of the pass: deleted, taken over, or given up
};

// The binding pass of one BuildEntryList call: open from its first node to its end.
struct BindingPassState {
  BOOLEAN Started;      // the start was tried in this call (once per call, open or not)
  BOOLEAN Open;
  EFI_STATUS OpenStatus;  // why it did not open: every node of the call fails with it
  UINT32 Kind;
  CapturedOption *Captured;
  UINTN CapturedCount;
  UINT64 *TakenOverKeys;  // [0] holds the count, the keys follow
  UINTN TakenOverCapacity;  // keys, without the count entry
  BootOrderRecord Record;   // the kind's saved record, read at the start
};

struct BootEntryState {
  BootKindState Kind[BOOT_KIND_COUNT];  // indexed by BOOT_KIND_LEGACY / BOOT_KIND_UEFI
  // Set by whichever synchronisation first runs the one-time UEFI option
  // refresh; never cleared.
  BOOLEAN UefiOptionsRefreshed;
  BindingPassState Pass;
  // Set by the legacy synchronisation once GetBbsInfo has succeeded in this boot; the legacy
  // setup page offers its list only then.
  BOOLEAN BbsAvailable;
};

extern BootEntryState gBootEntries;

// Back to a freshly loaded image (host tests of a new load). Frees nothing: the
// memory of a previous "load" belongs to the pool it came from.
void BootEntryStateReset();
