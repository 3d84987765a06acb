// The boot candidates of one enumeration: block devices, file systems without a block device
// and, when network boot is on, load-file devices, each with its description.
#include "boot-order/options/candidates.h"

#include "boot-order/shared/boot_order_record.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/pci_io.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/usb_io.h"
#include "support/device_path.h"
#include "support/device_path_table.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/services.h"
#include "support/variables.h"

namespace {

struct CandidateList {
  LoadOptionRecord *Records;
  UINTN Count;
  UINTN Capacity;  // records the array has room for
  EFI_STATUS Status;
};

struct CandidateFilter {
  BootOptionFilterProtocol *Protocol;  // null: every handle is admitted
  BOOLEAN Admit;                       // the one flag the filter is given in this enumeration
};

// The filter keeps a handle out only by succeeding with the flag FALSE. The flag is preset to
// TRUE for every handle: a filter that only ever writes FALSE would otherwise keep out every
// handle after the first one it refused.
BOOLEAN Admitted(CandidateFilter &Filter, EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Filter.Protocol == nullptr || Filter.Protocol->FilterDevice == nullptr) return TRUE;
  Filter.Admit = TRUE;
  const EFI_STATUS Status = Filter.Protocol->FilterDevice(Path, &Filter.Admit);
  return Status != EFI_SUCCESS || Filter.Admit;
}

// Room for one more record: the array doubles, or, when memory is short for that, grows by one.
BOOLEAN MakeRoom(CandidateList &List) {
  if (List.Count < List.Capacity) return TRUE;
  const UINTN Size = List.Count * sizeof(LoadOptionRecord);
  UINTN Capacity = List.Capacity < 8 ? 8 : List.Capacity * 2;
  LoadOptionRecord *Grown = (LoadOptionRecord *)PoolRealloc(Size, Capacity * sizeof(LoadOptionRecord), List.Records);
  if (Grown == nullptr) {
    Capacity = List.Count + 1;
    Grown = (LoadOptionRecord *)PoolRealloc(Size, Capacity * sizeof(LoadOptionRecord), List.Records);
  }
  if (Grown == nullptr) return FALSE;
  List.Records = Grown;
  List.Capacity = Capacity;
  return TRUE;
}

// Adds one record. A candidate that cannot be filled or for which the array cannot grow is
// left out; the array keeps what it holds and the list is marked incomplete.
void Append(CandidateList &List, const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *Description, UINT32 Flags) {
  LoadOptionRecord Record;
  MemZero(&Record, sizeof Record);
  if (Description == nullptr || EFI_ERROR(FillLoadOption(&Record, LOAD_OPTION_NO_NUMBER, LOAD_OPTION_KIND_BOOT,
                                                         LOAD_OPTION_ACTIVE, Description, Path, nullptr, 0, nullptr))) {
    List.Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  Record.DeviceFlags = Flags;
  if (!MakeRoom(List)) {
    FreeLoadOption(&Record);
    List.Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  List.Records[List.Count++] = Record;
}

// A group that cannot be listed leaves the list incomplete; no handle with the protocol is
// just an empty group.
template <typename Interface>
void LocateGroup(CandidateList &List, HandleBuffer &Handles) {
  const EFI_STATUS Status = Handles.LocateByProtocol<Interface>();
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) List.Status = Status;
}

// QX_BootOptions' first byte is 1; a read that fails for want of memory leaves the list
// incomplete.
BOOLEAN NetworkBootSetting(CandidateList &List) {
  UINT8 *Settings = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ReadVariableAlloc(gBootOptionsSettingsName, &gPlatformVariableGuid, &Settings, &Size);
  if (Status == EFI_OUT_OF_RESOURCES) List.Status = EFI_OUT_OF_RESOURCES;
  const BOOLEAN Enabled = !EFI_ERROR(Status) && Settings != nullptr && Size >= 1 && Settings[0] == 1;
  PoolFree(Settings);
  return Enabled;
}

// One pass over the block devices: the removable ones or the others; partitions never.
void AddBlockDevices(CandidateList &List, CandidateFilter &Filter, const HandleBuffer &Handles, BOOLEAN Removable) {
  for (EFI_HANDLE Handle : Handles) {
    const EFI_BLOCK_IO_PROTOCOL *BlockIo = HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
    if (BlockIo == nullptr) continue;
    const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
    if (Media == nullptr || Media->LogicalPartition || (Media->RemovableMedia ? TRUE : FALSE) != Removable) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handle);
    if (Path == nullptr) continue;
    CHAR16 *Description = DescribeCandidate(Handle);
    if (Admitted(Filter, Path)) {
      Append(List, Path, Description, Removable ? CANDIDATE_FLAGS_REMOVABLE : CANDIDATE_FLAGS_FIXED);
    }
    PoolFree(Description);
  }
}

void AddNonBlockFileSystems(CandidateList &List, CandidateFilter &Filter) {
  HandleBuffer Handles;
  LocateGroup<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(List, Handles);
  for (EFI_HANDLE Handle : Handles) {
    if (HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle) != nullptr) continue;
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handle);
    if (Path == nullptr || !Admitted(Filter, Path)) continue;
    CHAR16 Description[CANDIDATE_DESCRIPTION_CHARACTERS];
    FormatUcs2(Description, sizeof Description, u"%s", u"UEFI Non-Block Boot Device");
    Append(List, Path, Description, 0);
  }
}

void AddLoadFileDevices(CandidateList &List, CandidateFilter &Filter) {
  HandleBuffer Handles;
  LocateGroup<EFI_LOAD_FILE_PROTOCOL>(List, Handles);
  for (EFI_HANDLE Handle : Handles) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handle);
    if (Path == nullptr || !Admitted(Filter, Path)) continue;
    const CHAR16 *Name = LoadFileControllerName(Handle);
    CHAR16 *Generic = GenericDescription(Handle);
    if (Generic == nullptr) {
      List.Status = EFI_OUT_OF_RESOURCES;
      continue;
    }
    CHAR16 Description[CANDIDATE_DESCRIPTION_CHARACTERS];
    // The driver's name is read no further than the text can hold.
    if (Name != nullptr) {
      FormatUcs2(Description, sizeof Description, u"%s - %.*s", Generic, (int)CANDIDATE_DESCRIPTION_CHARACTERS, Name);
    } else {
      FormatUcs2(Description, sizeof Description, u"%s", Generic);
    }
    PoolFree(Generic);
    Append(List, Path, Description, 0);
  }
}

}  // namespace

BOOLEAN NetworkBootEnabled() {
  CandidateList Unused = {nullptr, 0, 0, EFI_SUCCESS};
  return NetworkBootSetting(Unused);
}

LoadOptionRecord *EnumerateBootCandidates(UINTN *Count, EFI_STATUS *Status) {
  CandidateList List = {nullptr, 0, 0, EFI_SUCCESS};
  // The descriptions look up the USB device and the PCI controller of each candidate.
  DevicePathTableScope Lookups(ProtocolGuidOf<EFI_USB_IO_PROTOCOL>::Value, ProtocolGuidOf<EFI_PCI_IO_PROTOCOL>::Value);
  CandidateFilter Filter = {LocateProtocol<BootOptionFilterProtocol>(), TRUE};

  {
    HandleBuffer BlockHandles;
    LocateGroup<EFI_BLOCK_IO_PROTOCOL>(List, BlockHandles);
    AddBlockDevices(List, Filter, BlockHandles, TRUE);
    AddBlockDevices(List, Filter, BlockHandles, FALSE);
  }
  AddNonBlockFileSystems(List, Filter);
  if (NetworkBootSetting(List)) AddLoadFileDevices(List, Filter);

  if (Count != nullptr) *Count = List.Count;
  if (Status != nullptr) *Status = List.Status;
  return List.Records;
}
