// Finding the physical device behind a BBS entry from its PCI location and vendor words.

#include "boot-order/legacy/legacy_options.h"
#include "boot-order/options/matching.h"
#include "platform/protocols/disk_info.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/services.h"

namespace {

struct HandleList {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  HandleList() = default;
  HandleList(const HandleList &) = delete;
  HandleList &operator=(const HandleList &) = delete;
  ~HandleList() {
    if (Handles) gServices.BootServices->FreePool(Handles);
  }
  BOOLEAN Locate(const EFI_GUID &Protocol) {
    return EFI_ERROR(gServices.BootServices->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))
               ? FALSE
               : TRUE;
  }
};

template <typename Protocol>
Protocol *InterfaceOf(EFI_HANDLE Handle) {
  void *Interface = nullptr;
  if (EFI_ERROR(gServices.BootServices->HandleProtocol(Handle, &ProtocolGuidOf<Protocol>::Value, &Interface)))
    return nullptr;
  return (Protocol *)Interface;
}

struct PciLocation {
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

BOOLEAN GetPciLocation(EFI_PCI_IO_PROTOCOL *PciIo, PciLocation *Location) {
  if (!PciIo || !PciIo->GetLocation) return FALSE;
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
  BOOLEAN (*NodeMatches)(const EFI_DEVICE_PATH_PROTOCOL *Path, const DiskWanted &Wanted);
  UINT32 First;   // SATA port, or NVMe namespace identifier
  UINT32 Second;  // SATA port-multiplier port
};

BOOLEAN SataNodeMatches(const EFI_DEVICE_PATH_PROTOCOL *Path, const DiskWanted &Wanted) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  if (!FindSataNode(Path, &Node)) return FALSE;
  const SATA_DEVICE_PATH *Sata = (const SATA_DEVICE_PATH *)Node;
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
  HandleList Disks;
  HandleList PciDevices;
  if (!Disks.Locate(gEfiDiskInfoProtocolGuid) || !PciDevices.Locate(gEfiPciIoProtocolGuid)) return nullptr;
  for (UINTN P = 0; P < PciDevices.Count; ++P) {
    EFI_PCI_IO_PROTOCOL *PciIo = InterfaceOf<EFI_PCI_IO_PROTOCOL>(PciDevices.Handles[P]);
    if (!IsAt(PciIo, Bus, Device, Function)) continue;
    for (UINTN D = 0; D < Disks.Count; ++D) {
      const EFI_DISK_INFO_PROTOCOL *DiskInfo = InterfaceOf<EFI_DISK_INFO_PROTOCOL>(Disks.Handles[D]);
      if (!DiskInfo || !GuidEqual(&DiskInfo->Interface, Wanted.Interface)) continue;
      EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Disks.Handles[D]);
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
  const DiskWanted Wanted = {&gEfiDiskInfoNvmeInterfaceGuid, NvmeNodeMatches, NamespaceId, 0};
  return FindDiskPath(Bus, Device, Function, Wanted);
}

EFI_DEVICE_PATH_PROTOCOL *FindPciDevicePath(UINT32 Bus, UINT32 Device, UINT32 Function) {
  HandleList PciDevices;
  if (!PciDevices.Locate(gEfiPciIoProtocolGuid)) return nullptr;
  for (UINTN P = 0; P < PciDevices.Count; ++P) {
    if (IsAt(InterfaceOf<EFI_PCI_IO_PROTOCOL>(PciDevices.Handles[P]), Bus, Device, Function))
      return DevicePathOfHandle(PciDevices.Handles[P]);
  }
  return nullptr;
}

BOOLEAN IsSamePciLocation(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_PCI_IO_PROTOCOL *PciIo) {
  if (!Path || !PciIo) return FALSE;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Owner = nullptr;
  if (EFI_ERROR(gServices.BootServices->LocateDevicePath(&gEfiPciIoProtocolGuid, &Remaining, &Owner))) return FALSE;
  PciLocation Mine;
  PciLocation Given;
  if (!GetPciLocation(InterfaceOf<EFI_PCI_IO_PROTOCOL>(Owner), &Mine) || !GetPciLocation(PciIo, &Given)) return FALSE;
  return Mine.Bus == Given.Bus && Mine.Device == Given.Device && Mine.Function == Given.Function;
}
