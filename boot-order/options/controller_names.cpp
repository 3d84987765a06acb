// Controller names that the drivers of NVMe and network devices give through their
// component name protocols, found through the open records of the handles.
#include "boot-order/options/candidates.h"

#include "platform/protocols/component_name.h"
#include "platform/protocols/disk_info.h"
#include "platform/protocols/pci_io.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"

namespace {

// Longest language tag asked for.
constexpr UINTN kLanguageCharacters = 64;

// The handle of the PCI device that Path passes through, or null.
EFI_HANDLE PciHandleOnPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  EFI_HANDLE Handle = nullptr;
  LocateDevicePath<EFI_PCI_IO_PROTOCOL>((EFI_DEVICE_PATH_PROTOCOL *)Path, &Remaining, &Handle);
  return Handle;
}

// The first language of a supported-languages string: up to the first ";" of an RFC 4646 list,
// the first three letters of an ISO 639-2 one. A list is not a language, and a driver with
// several would refuse it.
BOOLEAN FirstLanguage(const CHAR8 *Supported, BOOLEAN Rfc4646, CHAR8 (&Language)[kLanguageCharacters + 1]) {
  if (Supported == nullptr) return FALSE;
  UINTN Length = 0;
  const UINTN Most = Rfc4646 ? kLanguageCharacters : 3;
  while (Length < Most && Supported[Length] != 0 && !(Rfc4646 && Supported[Length] == ';')) {
    Language[Length] = Supported[Length];
    ++Length;
  }
  if (Length == 0 || (Rfc4646 && Length == Most && Supported[Length] != 0 && Supported[Length] != ';')) return FALSE;
  Language[Length] = 0;
  return TRUE;
}

template <typename Protocol>
CHAR16 *ControllerNameBy(Protocol *Names, BOOLEAN Rfc4646, EFI_HANDLE Controller, EFI_HANDLE Child) {
  CHAR8 Language[kLanguageCharacters + 1];
  if (Names->GetControllerName == nullptr || !FirstLanguage(Names->SupportedLanguages, Rfc4646, Language)) {
    return nullptr;
  }
  CHAR16 *Name = nullptr;
  if (EFI_ERROR(PoolNoteFailure(Names->GetControllerName(Names, Controller, Child, Language, &Name)))) return nullptr;
  return Name;
}

// The driver's component name 2, or else its component name, asked for the child's name.
CHAR16 *DriverControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  if (auto *Names2 = HandleProtocol<EFI_COMPONENT_NAME2_PROTOCOL>(Driver)) {
    return ControllerNameBy(Names2, TRUE, Controller, Child);
  }
  if (auto *Names = HandleProtocol<EFI_COMPONENT_NAME_PROTOCOL>(Driver)) {
    return ControllerNameBy(Names, FALSE, Controller, Child);
  }
  return nullptr;
}

// Calls Visit(protocol's open record) for every record of every protocol on Handle until it
// returns TRUE; TRUE when it did.
template <typename Visitor>
BOOLEAN ForEachOpenRecord(EFI_HANDLE Handle, Visitor Visit) {
  EFI_BOOT_SERVICES *Bs = gServices.BootServices;
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(PoolNoteFailure(Bs->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount)))) return FALSE;
  BOOLEAN Stopped = FALSE;
  for (UINTN P = 0; P < ProtocolCount && !Stopped; ++P) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    if (EFI_ERROR(PoolNoteFailure(Bs->OpenProtocolInformation(Handle, Protocols[P], &Entries, &EntryCount)))) continue;
    for (UINTN E = 0; E < EntryCount && !Stopped; ++E) Stopped = Visit(Entries[E]);
    PoolFree(Entries);
  }
  PoolFree(Protocols);
  return Stopped;
}

}  // namespace

EFI_STATUS IsNvmeDiskInfo(EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (Handle == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DISK_INFO_PROTOCOL *DiskInfo = nullptr;
  EFI_STATUS Status = HandleProtocol(Handle, &DiskInfo);
  if (EFI_ERROR(Status)) return Status;
  if (!GuidEqual(&DiskInfo->Interface, &gEfiDiskInfoNvmeInterfaceGuid)) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  Status = HandleProtocol(Handle, &Path);
  if (EFI_ERROR(Status)) return Status;
  *DevicePath = Path;
  return EFI_SUCCESS;
}

CHAR16 *NvmeControllerName(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(IsNvmeDiskInfo(Handle, &Path))) return nullptr;
  EFI_HANDLE Pci = PciHandleOnPath(Path);
  if (Pci == nullptr) return nullptr;

  // The driver that manages the controller: the first agent holding a protocol of it by driver.
  EFI_HANDLE Driver = nullptr;
  ForEachOpenRecord(Pci, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
    if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0 || Entry.ControllerHandle != Pci) return FALSE;
    Driver = Entry.AgentHandle;
    return TRUE;
  });
  if (Driver == nullptr) return nullptr;
  return DriverControllerName(Driver, Pci, Handle);
}

CHAR16 *LoadFileControllerName(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handle);
  if (Path == nullptr) return nullptr;
  EFI_HANDLE Pci = PciHandleOnPath(Path);
  if (Pci == nullptr) return nullptr;

  HandleBuffer Handles;
  if (EFI_ERROR(Handles.LocateAll())) return nullptr;
  // The parent: the handle the load-file handle opened a protocol of as its child. The
  // controller and its driver: the agent that holds a protocol of the PCI device by driver.
  // The whole system is scanned; later records replace earlier ones.
  EFI_HANDLE Parent = nullptr;
  EFI_HANDLE Driver = nullptr;
  for (const EFI_HANDLE Holder : Handles) {
    ForEachOpenRecord(Holder, [&](const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry) {
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && Entry.ControllerHandle == Handle) {
        Parent = Holder;
      }
      if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && Entry.ControllerHandle == Pci) {
        Driver = Entry.AgentHandle;
      }
      return FALSE;
    });
  }
  if (Parent == nullptr || Driver == nullptr) return nullptr;
  return DriverControllerName(Driver, Pci, Parent);
}
