// Finding the physical device behind a BBS entry from its PCI location and vendor words.

#include "boot-order/legacy/legacy_options.h"
#include "boot-order/options/device_path_match.h"
#include "platform/protocols/disk_info.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

// Holds a location without its PCI segment. The fields are UINTN because GetLocation writes
// through UINTN pointers; the UINT32 values callers search for are widened when compared.
struct PciLocation {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

// Accepts a null PciIo, so callers can pass a failed protocol lookup straight in. Location may be
// read only after TRUE, since the callers leave it uninitialised.
BOOLEAN GetPciLocation(EFI_PCI_IO_PROTOCOL *PciIo, PciLocation *Location) {
  if (!PciIo || !PciIo->GetLocation) return FALSE;
  // GetLocation has to be given somewhere to put the segment, but the value is dropped, so devices
  // in different segments with equal bus, device and function count as the same.
  UINTN Segment = 0;
  return EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Location->Bus, &Location->Device, &Location->Function))
             ? FALSE
             : TRUE;
}

BOOLEAN IsAt(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Bus, UINT32 Device, UINT32 Function) {
  PciLocation Location;
  return GetPciLocation(PciIo, &Location) && Location.Bus == Bus && Location.Device == Device &&
         Location.Function == Function;
}

// Which disk a candidate path must lead to, besides the controller's location.
struct DiskWanted {
  const EFI_GUID *Interface;
  // Receives the whole DiskWanted, so one search loop serves both disk kinds and each test reads
  // just the numbers it needs.
  BOOLEAN (*NodeMatches)(const EFI_DEVICE_PATH_PROTOCOL *Path, const DiskWanted &Wanted);
  UINT32 First;   // SATA port, or NVMe namespace identifier
  UINT32 Second;  // SATA port-multiplier port
};

BOOLEAN SataNodeMatches(const EFI_DEVICE_PATH_PROTOCOL *Path, const DiskWanted &Wanted) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (!FindSataNode(Path, &Node)) return FALSE;
  const SATA_DEVICE_PATH *Sata = (const SATA_DEVICE_PATH *)Node;
  // Both node fields are 16 bits and are widened before comparing, so a wanted value above 0xFFFF
  // matches no disk. An entry with IBV1 0x13 arrives here as port 3, its AHCI bit already masked
  // off by the caller.
  return (UINT32)ReadUnaligned16(&Sata->HBAPortNumber) == Wanted.First &&
         (UINT32)ReadUnaligned16(&Sata->PortMultiplierPortNumber) == Wanted.Second;
}

BOOLEAN NvmeNodeMatches(const EFI_DEVICE_PATH_PROTOCOL *Path, const DiskWanted &Wanted) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (!FindNvmeNode(Path, &Node)) return FALSE;
  return ReadUnaligned32(&((const NVME_NAMESPACE_DEVICE_PATH *)Node)->NamespaceId) == Wanted.First;
}

// The first pair of a PCI I/O handle at the location and a disk-information handle of the
// interface kind below it whose path passes the node test, in the firmware's handle orders.
EFI_DEVICE_PATH_PROTOCOL *FindDiskPath(UINT32 Bus, UINT32 Device, UINT32 Function, const DiskWanted &Wanted) {
  HandleBuffer Disks;
  HandleBuffer PciDevices;
  // Having no handle of either kind ends the search here too, with the same null as a disk that
  // isn't found.
  if (EFI_ERROR(Disks.LocateByProtocol<EFI_DISK_INFO_PROTOCOL>()) ||
      EFI_ERROR(PciDevices.LocateByProtocol<EFI_PCI_IO_PROTOCOL>())) {
    return nullptr;
  }
  for (EFI_HANDLE PciHandle : PciDevices) {
    EFI_PCI_IO_PROTOCOL *PciIo = HandleProtocol<EFI_PCI_IO_PROTOCOL>(PciHandle);
    // A match does not end the outer loop: if no disk fits below this handle, later handles at the
    // same location are still tried.
    if (!IsAt(PciIo, Bus, Device, Function)) continue;
    for (EFI_HANDLE Disk : Disks) {
      const EFI_DISK_INFO_PROTOCOL *DiskInfo = HandleProtocol<EFI_DISK_INFO_PROTOCOL>(Disk);
      if (!DiskInfo || !GuidEqual(&DiskInfo->Interface, Wanted.Interface)) continue;
      EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Disk);
      // Port and namespace numbers repeat across controllers, so the disk's own path must lead
      // back to this one before its node is tested.
      if (!Path || !IsSamePciLocation(Path, PciIo)) continue;
      if (Wanted.NodeMatches(Path, Wanted)) return Path;
    }
  }
  return nullptr;
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *FindAhciDiskPath(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Port,
                                           UINT32 MultiplierPort) {
  const DiskWanted Wanted = {&gEfiDiskInfoAhciInterfaceGuid, SataNodeMatches, Port, MultiplierPort};
  return FindDiskPath(Bus, Device, Function, Wanted);
}

EFI_DEVICE_PATH_PROTOCOL *FindNvmeNamespacePath(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 NamespaceId) {
  // The 0 only fills Second, which NvmeNodeMatches does not read.
  const DiskWanted Wanted = {&gEfiDiskInfoNvmeInterfaceGuid, NvmeNodeMatches, NamespaceId, 0};
  return FindDiskPath(Bus, Device, Function, Wanted);
}

EFI_DEVICE_PATH_PROTOCOL *FindPciDevicePath(UINT32 Bus, UINT32 Device, UINT32 Function) {
  HandleBuffer PciDevices;
  if (EFI_ERROR(PciDevices.LocateByProtocol<EFI_PCI_IO_PROTOCOL>())) return nullptr;
  for (EFI_HANDLE PciHandle : PciDevices) {
    // The first handle at the location decides: if it has no device path, the result is null and
    // no later handle is tried.
    if (IsAt(HandleProtocol<EFI_PCI_IO_PROTOCOL>(PciHandle), Bus, Device, Function)) return DevicePathOfHandle(PciHandle);
  }
  return nullptr;
}

BOOLEAN IsSamePciLocation(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_PCI_IO_PROTOCOL *PciIo) {
  if (!Path || !PciIo) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Owner = nullptr;
  // Finds the nearest handle along Path that carries PCI I/O, which for a disk path is its
  // controller. Remaining and Owner are outputs the call needs and are not used afterwards.
  EFI_PCI_IO_PROTOCOL *OwnerPciIo =
      LocateDevicePath<EFI_PCI_IO_PROTOCOL>((EFI_DEVICE_PATH_PROTOCOL *)Path, &Remaining, &Owner);
  PciLocation Mine;
  PciLocation Given;
  if (!GetPciLocation(OwnerPciIo, &Mine) || !GetPciLocation(PciIo, &Given)) return FALSE;
  return Mine.Bus == Given.Bus && Mine.Device == Given.Device && Mine.Function == Given.Function;
}
