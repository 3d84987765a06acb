// Boot candidates: every device that could be booted from, as a load option record in memory
// with a readable description taken from the device.
//
// Strings that devices and their drivers hand out (USB string descriptors, identify and
// inquiry data, controller names) carry no guaranteed terminator: every read of them stops at
// the size the device returned or at the limit below.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/uefi_types.h"

// ---- enumeration ----

// DeviceFlags of the block device candidates: DeviceClass removable or fixed.
#define CANDIDATE_FLAGS_REMOVABLE (DEVICE_CLASS_REMOVABLE << DEVICE_FLAG_CLASS_SHIFT)
#define CANDIDATE_FLAGS_FIXED (DEVICE_CLASS_FIXED << DEVICE_FLAG_CLASS_SHIFT)
// Descriptions of file-system and load-file candidates are formatted into this many characters.
#define CANDIDATE_DESCRIPTION_CHARACTERS 100

// One candidate per bootable handle, in this order: removable block devices, fixed block
// devices (partitions never), file systems without block I/O, and, when NetworkBootEnabled,
// load-file devices; within a group in the firmware's handle order. Each record: no number,
// Kind boot, Attributes active, its description, a copy of the handle's path, no optional
// data. The filter companion, when present, is asked about every handle with a flag preset
// to TRUE; only success with the flag FALSE keeps the handle out. The caller frees the array
// with FreeLoadOptionArray; null with *Count 0 when there is none.
// *Status (optional): EFI_SUCCESS when every bootable handle was looked at and has its
// candidate; otherwise an error, EFI_OUT_OF_RESOURCES when memory ran out, and the array
// (never written through null) holds only the candidates that could be built: the list does
// not then show every device present.
LoadOptionRecord *EnumerateBootCandidates(UINTN *Count, EFI_STATUS *Status = nullptr);

// QX_BootOptions can be read and its first byte is 1.
BOOLEAN NetworkBootEnabled();

// ---- descriptions ----

// A getter answers with a new string (the caller frees it) or null to let the next one try.
typedef CHAR16 *(*DescriptionGetter)(EFI_HANDLE Handle);
#define DESCRIPTION_GETTER_COUNT 5
// UsbDescription, DiskInfoDescription, NvmeDescription, PublishedDescription,
// GenericDescription: the first answer that is neither null nor empty wins (an empty text,
// such as an ATA model of blanks, would leave the device nameless).
extern const DescriptionGetter DescriptionGetters[DESCRIPTION_GETTER_COUNT];
// The first answer of the getters that is neither null nor empty (a new string), else null;
// null also when memory ran out on the way (PoolFailureCount), as the answer may then be another.
CHAR16 *DescribeCandidate(EFI_HANDLE Handle);

// Manufacturer, product and serial number strings (language 0x0409) of the USB device the
// handle's path passes through, joined by single spaces and squeezed; a missing or unreadable
// string counts as empty. Null when all three are empty or the device cannot be read.
CHAR16 *UsbDescription(EFI_HANDLE Handle);
// The ATA model number (AHCI or IDE identify data), or the SCSI vendor and product
// identification, squeezed. Null for other interfaces or when the data cannot be read.
CHAR16 *DiskInfoDescription(EFI_HANDLE Handle);
// The NVMe controller name rearranged: the part after its first "-" (39 characters at most),
// "-", its first 19 characters, both without trailing spaces. Null without a name or a "-".
CHAR16 *NvmeDescription(EFI_HANDLE Handle);
// A copy of the string published on the handle as DeviceDescriptionProtocol, else null.
CHAR16 *PublishedDescription(EFI_HANDLE Handle);
// A fixed name chosen by the nodes of the handle's path; never null while memory lasts.
CHAR16 *GenericDescription(EFI_HANDLE Handle);

// The name that the driver of the network device's PCI controller gives the load-file
// handle's parent; owned by that driver (never freed here), or null.
CHAR16 *LoadFileControllerName(EFI_HANDLE Handle);
// The name that the NVMe driver gives the namespace on its PCI controller; owned by that
// driver, or null.
CHAR16 *NvmeControllerName(EFI_HANDLE Handle);
// EFI_SUCCESS, with the handle's device path (borrowed), when the handle's disk information
// reports the NVMe interface; EFI_NOT_FOUND for another interface; the HandleProtocol error
// without disk information or device path; EFI_INVALID_PARAMETER for a null argument.
EFI_STATUS IsNvmeDiskInfo(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath);

// Controller names are read no further than this many characters.
#define CONTROLLER_NAME_MAX_CHARACTERS 256
// USB string descriptors hold at most (255 - 2) / 2 characters.
#define USB_STRING_MAX_CHARACTERS 126

// ---- string cleaning, in place ----

// Removes leading spaces and reduces each run of spaces to one; a text that ended in spaces
// keeps one.
void SqueezeSpaces(CHAR16 *String);
// Replaces trailing spaces by NULs, looking for the end within Capacity characters (when there
// is no NUL within them, the text is taken to end there). Nothing happens for Capacity 0.
void TrimTrailingSpaces(CHAR16 *String, UINTN Capacity);
