// The per-kind arrays that the synchronisations leave for the category numbering, the disk
// maps and the setup pages: the existing options of a kind, and the sorted array of the
// database's devices that have options.
#pragma once

#include "boot-order/options/load_option.h"
#include "boot-order/shared/device_arrays.h"
#include "platform/companions.h"
#include "platform/device_path.h"
#include "platform/uefi_types.h"

// The database list of the kind (member 43 legacy, member 44 UEFI), or null.
ListEntry *DatabaseListOf(const BootDeviceDatabaseProtocol *Database, UINT32 Kind);

// The active options of BootOrder (and the database's keyed ones) of the kind, as slots with
// owned copies of description and path. Options of disabled devices get DeviceDisabled and
// no slot. *Array is null with *Count 0 when there are none or memory runs out.
void CollectExistingOptions(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, OrderedDeviceSlot **Array,
                            UINTN *Count);
// Frees the copies the slots own, then the array.
void FreeExistingOptions(OrderedDeviceSlot *Array, UINTN Count);

// FALSE only when the kind's database list holds a disabled node of the option's device.
BOOLEAN DeviceNotDisabled(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, const LoadOptionRecord *Option);

// Fills Array (Limit slots) with the devices of the kind that have options, sorted by sort key,
// and takes duplicate keys out of the kind's entry list. Context: the BbsTableView for kind 0.
void BuildOrderedDeviceArray(const BootDeviceDatabaseProtocol *Database, UINT32 Kind, OrderedDeviceSlot *Array,
                             UINTN *Count, UINTN Limit, const OrderedDeviceSlot *Existing, UINTN ExistingCount,
                             const void *Context);

// The exchange sort of the device array by ascending sort key. Not stable: equal keys may
// change places, as the order the setup pages show depends on it.
void SortDeviceSlots(OrderedDeviceSlot *Array, UINTN Count);

// Existing-option count of the kind plus its entry-list nodes; 0 without the database.
UINTN CountKindEntries(const BootDeviceDatabaseProtocol *Database, UINT32 Kind);

// Sets or clears DeviceDisabled of Boot#### Number; a value that is already right is not written.
EFI_STATUS SetDeviceDisabled(UINT16 Number, BOOLEAN Disabled);

// A new path: an empty BBS node of device type 0xFFFF, then Path. Null for a null or malformed
// path or when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *MakeLegacyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
