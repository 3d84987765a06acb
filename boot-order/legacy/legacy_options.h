// Legacy boot options: one boot option per BBS table entry of the legacy BIOS, its
// description, its device path (a BBS node in front of the physical device's path) and the
// comparison of two such options.
//
// The BBS table and the real-mode strings it points to come from another component: they are
// read only through the platform layer's physical memory access, never outside the first MiB
// and never where the platform maps nothing.
#pragma once

#include "boot-order/options/load_option.h"
#include "platform/device_path.h"
#include "platform/protocols/legacy_bios.h"
#include "platform/protocols/pci_io.h"
#include "platform/uefi_types.h"

// BBS indexes the builder relies on.
#define BBS_INDEX_DISK_LOOKUP_LAST 16  // AHCI disks and NVMe namespaces are looked up up to here
#define BBS_INDEX_USB_NODE_FIRST 17    // a USB node follows the PCI path
#define BBS_INDEX_USB_NODE_LAST 20
#define BBS_INDEX_IPV4_NODE_FIRST 21   // with DeviceType 6 an IPv4 node follows the PCI path
#define BBS_INDEX_IPV4_NODE_LAST 28

// IBV1 bit 4: the entry is a disk behind an AHCI controller; the other bits are its port.
#define BBS_IBV1_AHCI_DISK 0x10u

// A real-mode string is read for at most this many bytes.
#define BBS_STRING_BYTES 60
// The buffer the builder describes an entry into: 60 characters and the terminator.
#define BBS_DESCRIPTION_BUFFER_SIZE 122
// Real-mode addresses end here.
#define REAL_MODE_MEMORY_LIMIT 0x100000u

// Writes the entry's description into Buffer (BufferSize bytes, truncated to it): the
// manufacturer string, ": " and the description string; the manufacturer string alone when
// there is no description string or both addresses are the same; ": " and the description
// string when there is only a description string; the name of the DeviceType when the entry
// has neither. A string address at or past 1 MiB counts as no string; a string is read up to
// its NUL, its 60th byte or the first byte the platform does not map, whichever comes first.
// Nothing is written for a null entry or buffer.
void DescribeBbsEntry(const BBS_TABLE *Entry, UINTN BufferSize, CHAR16 *Buffer);

// Fills Record (owned by the caller) as the legacy boot option of the entry at BbsIndex: no
// number, active, the entry's description, the BBS node followed by the path of the device
// behind the entry, the index as 2 bytes of optional data, removable class for a CD-ROM and
// fixed class otherwise. EFI_INVALID_PARAMETER for a null record or entry, or when the device
// is not found; EFI_OUT_OF_RESOURCES when memory runs out. On any failure the record is left
// as it was.
EFI_STATUS BuildLegacyBootOption(LoadOptionRecord *Record, const BBS_TABLE *Entry, UINT16 BbsIndex);

// The device path of the disk behind the AHCI controller at Bus/Device/Function whose first
// SATA node has the port and the port-multiplier port given, or null. Borrowed from the handle.
EFI_DEVICE_PATH_PROTOCOL *FindAhciDiskPath(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Port,
                                           UINT32 MultiplierPort);
// The device path of the namespace NamespaceId of the NVMe controller at Bus/Device/Function,
// or null. Borrowed from the handle.
EFI_DEVICE_PATH_PROTOCOL *FindNvmeNamespacePath(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 NamespaceId);
// The device path of the first PCI device at Bus/Device/Function, or null. Borrowed.
EFI_DEVICE_PATH_PROTOCOL *FindPciDevicePath(UINT32 Bus, UINT32 Device, UINT32 Function);

// The PCI device that owns Path is at the bus, device and function of PciIo (segments are not
// compared). FALSE for a null argument or when any lookup fails.
BOOLEAN IsSamePciLocation(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_PCI_IO_PROTOCOL *PciIo);

enum class LegacyMatchMode : UINT32 {
  Identical,  // same description, path and optional data
  Reindexed,  // same description and path, optional data of the same size but other bytes
};
// Compares two legacy boot options. A record without a description or a well-formed path, or
// whose optional data disagrees with its size, matches nothing.
BOOLEAN MatchLegacyOption(const LoadOptionRecord *A, const LoadOptionRecord *B, LegacyMatchMode Mode);
