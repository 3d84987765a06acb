// One boot of the steady-state series: e2e/run.sh boots the machine several times on one variable
// store, every device with a boot index so that the firmware's own boot manager connects it and
// keeps its own options for it. In each boot the application plays the platform: it connects
// every controller, loads the boot-order driver and opens the start gate, with a spy in the
// runtime services table's SetVariable slot for the whole of the driver's start and sequence.
// At the end of the boot every boot target of the machine must have exactly one option in
// BootOrder, and from the third boot on the driver must not call SetVariable at all.
#include "e2e/app/e2e.h"

#include "e2e/app/own_drive.h"
#include "e2e/app/path_nodes.h"
#include "platform/companions.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/load_file.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/simple_file_system.h"
#include "support/device_path.h"
#include "support/variables.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

// ---- the application's command line: "... steady-state <boot> network-on|network-off" ----

constexpr CHAR16 kModeWord[] = u"steady-state";
constexpr CHAR16 kNetworkOn[] = u"network-on";
constexpr CHAR16 kNetworkOff[] = u"network-off";

// The next blank-separated word of Text[*At .. Length), or FALSE.
BOOLEAN NextWord(const CHAR16 *Text, UINTN Length, UINTN *At, UINTN *Start, UINTN *End) {
  while (*At < Length && (Text[*At] == u' ' || Text[*At] == u'\t')) ++*At;
  if (*At >= Length || Text[*At] == 0) return FALSE;
  *Start = *At;
  while (*At < Length && Text[*At] != 0 && Text[*At] != u' ' && Text[*At] != u'\t') ++*At;
  *End = *At;
  return TRUE;
}

BOOLEAN WordIs(const CHAR16 *Text, UINTN Start, UINTN End, const CHAR16 *Word) {
  const UINTN Length = StrLength(Word);
  if (End - Start != Length) return FALSE;
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Text[Start + Index] != Word[Index]) return FALSE;
  }
  return TRUE;
}

// ---- variables of the series ----

// The application's own record of the series, written at the end of every boot's first check:
// the boot number and whether network boot is on. The next boot finds its predecessor's, which
// shows that the store was carried over and that the boots came in order.
constexpr CHAR16 kSeriesVariable[] = u"E2eSteadyStateBoot";
// QX_BootOptions as the platform's setup would keep it: byte 0 turns network boot on; bytes 4
// and 5 let the setup pages toggle removable and USB items.
constexpr CHAR16 kBootOptionsName[] = u"QX_BootOptions";
// A number the first boot's BootOrder names without a Boot#### (none of the firmware's).
constexpr UINT16 kDanglingNumber = 0xE2E0;
constexpr UINTN kBootOptionsSize = 6;
constexpr CHAR16 kUefiRecordName[] = u"QX_UefiBootOrder";
constexpr CHAR16 kBootOrderName[] = u"BootOrder";
constexpr UINTN kFirstBootWithoutWrites = 3;

// The whole variable in a new pool buffer, or null.
UINT8 *ReadWhole(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size) {
  void *Buffer = nullptr;
  *Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, Guid, &Buffer, Size))) {
    PoolFree(Buffer);
    *Size = 0;
    return nullptr;
  }
  return static_cast<UINT8 *>(Buffer);
}

// ---- the SetVariable spy ----

enum SpyPhase : UINT8 { kPhaseSelfTest, kPhaseEntry, kPhaseSequence, kPhaseCount };
const CHAR16 *const kPhaseNames[kPhaseCount] = {u"spy self-test", u"driver entry", u"driver sequence"};

// What the store held under the name before the call.
enum SpyBefore : UINT8 {
  kBeforeAbsent,       // nothing stored: a new variable
  kBeforeSame,         // the same bytes and attributes: a write that changes nothing
  kBeforeDifferent,    // other bytes or attributes
  kBeforeUnknown,      // could not be read for the comparison
  kDeleteOfPresent,    // a delete of a stored variable
  kDeleteOfAbsent,     // a delete of a variable that was not there
};

struct SpyCall {
  CHAR16 Name[48];
  EFI_GUID Guid;
  UINT32 Attributes;
  UINT64 Size;
  EFI_STATUS Status;
  UINT8 Before;
  UINT8 Phase;
  UINT64 Caller;
};

constexpr UINTN kSpyCapacity = 96;
typedef EFI_STATUS(EFIAPI *SetVariableFunction)(const CHAR16 *, const EFI_GUID *, UINT32, UINTN, const void *);

struct Spy {
  EFI_RUNTIME_SERVICES *Table;
  SetVariableFunction Original;
  UINT32 OriginalCrc;
  UINT8 Phase;
  UINTN Calls[kPhaseCount];
  UINTN Recorded;
  SpyCall Call[kSpyCapacity];
};

constinit Spy gSpy = {};
// The stored value for the comparison; larger variables are not compared.
alignas(8) constinit UINT8 gStoredValue[16384] = {};

BOOLEAN IsDelete(UINT32 Attributes, UINTN Size) {
  return Size == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
}

UINT8 StoredComparison(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const void *Data) {
  if (Name == nullptr || Guid == nullptr) return kBeforeUnknown;
  UINT32 StoredAttributes = 0;
  UINTN StoredSize = sizeof gStoredValue;
  const EFI_STATUS Status = gSpy.Table->GetVariable(Name, Guid, &StoredAttributes, &StoredSize, gStoredValue);
  const BOOLEAN Delete = IsDelete(Attributes, Size);
  if (Status == EFI_NOT_FOUND) return Delete ? kDeleteOfAbsent : kBeforeAbsent;
  if (Status == EFI_BUFFER_TOO_SMALL) return Delete ? kDeleteOfPresent : kBeforeUnknown;
  if (EFI_ERROR(Status)) return kBeforeUnknown;
  if (Delete) return kDeleteOfPresent;
  if (StoredSize == Size && StoredAttributes == Attributes && (Size == 0 || Data != nullptr) &&
      MemCompare(gStoredValue, Data, Size) == 0) {
    return kBeforeSame;
  }
  return kBeforeDifferent;
}

EFI_STATUS EFIAPI SpySetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                                 const void *Data) {
  const UINT64 Caller = (UINT64)(UINTN)__builtin_return_address(0);
  const UINT8 Before = StoredComparison(Name, Guid, Attributes, Size, Data);
  const EFI_STATUS Status = gSpy.Original(Name, Guid, Attributes, Size, Data);
  ++gSpy.Calls[gSpy.Phase];
  if (gSpy.Recorded < kSpyCapacity) {
    SpyCall &Call = gSpy.Call[gSpy.Recorded++];
    MemZero(&Call, sizeof Call);
    const UINTN Room = sizeof Call.Name / sizeof Call.Name[0] - 1;
    for (UINTN Index = 0; Name != nullptr && Index < Room && Name[Index] != 0; ++Index) Call.Name[Index] = Name[Index];
    if (Guid != nullptr) GuidCopy(&Call.Guid, Guid);
    Call.Attributes = Attributes;
    Call.Size = Size;
    Call.Status = Status;
    Call.Before = Before;
    Call.Phase = gSpy.Phase;
    Call.Caller = Caller;
  }
  return Status;
}

UINT32 TableCrc(E2eContext &C, EFI_RUNTIME_SERVICES *Table) {
  const UINT32 Kept = Table->Hdr.CRC32;
  Table->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  C.BootServices->CalculateCrc32(Table, Table->Hdr.HeaderSize, &Crc);
  Table->Hdr.CRC32 = Kept;
  return Crc;
}

// Puts the spy into the slot and gives the table a header CRC that matches again.
void SpyInstall(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Table = C.RuntimeServices;
  const EFI_TPL Old = C.BootServices->RaiseTPL(TPL_NOTIFY);
  gSpy.Table = Table;
  gSpy.Original = Table->SetVariable;
  gSpy.OriginalCrc = Table->Hdr.CRC32;
  Table->SetVariable = SpySetVariable;
  Table->Hdr.CRC32 = TableCrc(C, Table);
  C.BootServices->RestoreTPL(Old);
}

// Puts the firmware's function back; TRUE when the table is then as it was (CRC included).
BOOLEAN SpyRemove(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Table = gSpy.Table;
  const EFI_TPL Old = C.BootServices->RaiseTPL(TPL_NOTIFY);
  Table->SetVariable = gSpy.Original;
  Table->Hdr.CRC32 = TableCrc(C, Table);
  C.BootServices->RestoreTPL(Old);
  return Table->Hdr.CRC32 == gSpy.OriginalCrc ? TRUE : FALSE;
}

UINTN DriverCalls() { return gSpy.Calls[kPhaseEntry] + gSpy.Calls[kPhaseSequence]; }

// ---- what the boot did, shared by the checks that follow each other ----

struct BootState {
  EFI_STATUS LoadStatus;
  EFI_STATUS StartStatus;
  EFI_STATUS GateStatus;
  UINT64 DriverBase;
  UINT64 DriverSize;
  BOOLEAN RescanMarker;  // the driver's start-up asked for a full enumeration
  BOOLEAN SequenceRan;
};
constinit BootState gBoot = {EFI_NOT_STARTED, EFI_NOT_STARTED, EFI_NOT_STARTED, 0, 0, FALSE, FALSE};

void PrintMode(E2eContext &C) {
  E2ePrint(C.SteadyStateNetwork ? u"network on, boot " : u"network off, boot ");
  E2ePrintDecimal(C.SteadyStateBoot);
}

// ---- boot options, parsed on their own from the stored bytes ----

constexpr UINT8 kTrailerSignature[4] = {0x49, 0x53, 0x58, 0x51};

struct RawOption {
  UINT8 *Bytes;  // owned
  UINTN Size;
  UINT32 Attributes;
  const CHAR16 *Description;
  const EFI_DEVICE_PATH_PROTOCOL *Path;
  const UINT8 *Optional;
  UINTN OptionalSize;
  ~RawOption() { PoolFree(Bytes); }
};

// Reads Boot#### of Number and splits it as the load option layout says; FALSE when it is
// missing or malformed.
BOOLEAN ReadRawOption(UINT16 Number, RawOption &Option) {
  CHAR16 Name[16];
  FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
  Option.Bytes = ReadWhole(Name, &gEfiGlobalVariableGuid, &Option.Size);
  if (Option.Bytes == nullptr || Option.Size < 8) return FALSE;
  Option.Attributes = ReadUnaligned32(Option.Bytes);
  const UINTN PathBytes = ReadUnaligned16(Option.Bytes + 4);
  UINTN At = 6;
  while (At + 2 <= Option.Size && ReadUnaligned16(Option.Bytes + At) != 0) At += 2;
  if (At + 2 > Option.Size) return FALSE;
  At += 2;
  if (PathBytes < END_DEVICE_PATH_LENGTH || At + PathBytes > Option.Size) return FALSE;
  const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Option.Bytes + At);
  if (!DevicePathCheck(Path, PathBytes)) return FALSE;
  Option.Description = reinterpret_cast<const CHAR16 *>(Option.Bytes + 6);
  Option.Path = Path;
  Option.Optional = Option.Bytes + At + PathBytes;
  Option.OptionalSize = Option.Size - At - PathBytes;
  return TRUE;
}

BOOLEAN HasOwnerTag(const RawOption &Option) {
  return Option.OptionalSize >= sizeof(EFI_GUID) &&
         MemCompare(Option.Optional, &gBootOptionOwnerTag, sizeof(EFI_GUID)) == 0;
}

BOOLEAN HasTrailer(const RawOption &Option) {
  return Option.OptionalSize >= 8 &&
         MemCompare(Option.Optional + Option.OptionalSize - 4, kTrailerSignature, 4) == 0;
}

void PrintOptionalData(const RawOption &Option) {
  if (Option.OptionalSize == 0) {
    E2ePrint(u"no optional data");
  } else if (Option.OptionalSize == sizeof(EFI_GUID) && HasOwnerTag(Option)) {
    E2ePrint(u"owner tag");
  } else if (Option.OptionalSize == sizeof(EFI_GUID) + 8 && HasOwnerTag(Option) && HasTrailer(Option)) {
    E2ePrint(u"owner tag + trailer, flags ");
    E2ePrintHex(ReadUnaligned32(Option.Optional + Option.OptionalSize - 8));
  } else {
    E2ePrintDecimal(Option.OptionalSize);
    E2ePrint(HasTrailer(Option) ? u" bytes of optional data with a trailer" : u" bytes of optional data");
  }
}

void PrintNumber(UINT16 Number) {
  CHAR16 Name[16];
  FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
  E2ePrint(Name);
}

void PrintPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  CHAR16 *Text = DevicePathText(Path);
  E2ePrint(Text != nullptr ? Text : u"<no text>");
  PoolFree(Text);
}

// BootOrder with every option it lists, one line each.
void PrintBootOrder(const CHAR16 *When) {
  UINTN Size = 0;
  PoolPtr<UINT8> Order(ReadWhole(kBootOrderName, &gEfiGlobalVariableGuid, &Size));
  E2ePrint(u"  BootOrder ");
  E2ePrint(When);
  E2ePrint(u":");
  if (!Order) E2ePrint(u" (absent)");
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    CHAR16 Number[8];
    FormatUcs2(Number, sizeof Number, u" %04x", (UINT32)ReadUnaligned16(Order.Get() + 2 * Index));
    E2ePrint(Number);
  }
  E2ePrint(u"\r\n");
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    const UINT16 Number = ReadUnaligned16(Order.Get() + 2 * Index);
    RawOption Option = {};
    E2ePrint(u"    ");
    PrintNumber(Number);
    if (!ReadRawOption(Number, Option)) {
      E2ePrint(Option.Bytes ? u" malformed\r\n" : u" missing\r\n");
      continue;
    }
    E2ePrint(u" \"");
    E2ePrint(Option.Description);
    E2ePrint(u"\" ");
    PrintPath(Option.Path);
    E2ePrint(u", attributes ");
    E2ePrintHex(Option.Attributes);
    E2ePrint(u", ");
    PrintOptionalData(Option);
    E2ePrint(u"\r\n");
  }
}

// ---- the machine's boot targets ----

// The QEMU devices of run.sh's machine, as the targets' paths show them.
enum MachineDevice : UINT8 { kTestDrive, kAhciDisk, kNvmeDisk, kUsbStick, kNic, kOtherDevice, kDeviceKinds };
const CHAR16 *const kDeviceNames[kDeviceKinds] = {u"test drive (virtio)", u"AHCI disk", u"NVMe disk",
                                                  u"USB stick", u"NIC", u"other device"};

UINT8 DeviceOf(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN Block) {
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) return kNic;
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_SATA_DP)) return kAhciDisk;
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP)) return kNvmeDisk;
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_USB_DP)) return kUsbStick;
  const EFI_DEVICE_PATH_PROTOCOL *Last = LastNode(Path);
  if (Block && DevicePathType(Last) == HARDWARE_DEVICE_PATH && DevicePathSubType(Last) == HW_PCI_DP) return kTestDrive;
  return kOtherDevice;
}

// What the NIC's load-file handle boots.
const CHAR16 *NetworkKind(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const BOOLEAN Http = HasNode(Path, MESSAGING_DEVICE_PATH, MSG_URI_DP);
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_IPv6_DP)) return Http ? u"HTTP over IPv6" : u"PXE over IPv6";
  if (HasNode(Path, MESSAGING_DEVICE_PATH, MSG_IPv4_DP)) return Http ? u"HTTP over IPv4" : u"PXE over IPv4";
  return u"load file";
}

constexpr UINTN kTargetCapacity = 24;
constexpr UINTN kNumbersPerTarget = 8;

struct Target {
  const EFI_DEVICE_PATH_PROTOCOL *Path;  // the handle's own, borrowed
  UINTN Bytes;                           // without the End node
  UINT8 Device;
  BOOLEAN Block;
  UINTN Options;
  UINT16 Number[kNumbersPerTarget];
};

struct Targets {
  Target Item[kTargetCapacity];
  UINTN Count;
  UINTN Dropped;
};

void AddTargets(E2eContext &C, const EFI_GUID *Protocol, BOOLEAN WholeBlockOnly, BOOLEAN SkipBlock, Targets &List) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Interface = nullptr;
    const BOOLEAN Block =
        EFI_ERROR(C.BootServices->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, &Interface)) ? FALSE : TRUE;
    if (WholeBlockOnly) {
      const EFI_BLOCK_IO_MEDIA *Media = Block ? static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface)->Media : nullptr;
      if (Media == nullptr || Media->LogicalPartition) continue;
    }
    if (SkipBlock && Block) continue;
    const EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathOfHandle(Handles[Index]);
    const UINTN Bytes = DevicePathBytes(Path);
    if (Bytes < END_DEVICE_PATH_LENGTH) continue;
    if (List.Count == kTargetCapacity) {
      ++List.Dropped;
      continue;
    }
    Target &T = List.Item[List.Count++];
    MemZero(&T, sizeof T);
    T.Path = Path;
    T.Bytes = Bytes - END_DEVICE_PATH_LENGTH;
    T.Block = Block;
    T.Device = DeviceOf(Path, Block);
  }
  C.BootServices->FreePool(Handles);
}

// Every handle the boot manager can boot from: whole block devices, file systems without a
// block device, load-file handles (one per network boot kind of a NIC).
void CollectTargets(E2eContext &C, Targets &List) {
  List.Count = 0;
  List.Dropped = 0;
  AddTargets(C, &gEfiBlockIoProtocolGuid, TRUE, FALSE, List);
  AddTargets(C, &gEfiSimpleFileSystemProtocolGuid, FALSE, TRUE, List);
  AddTargets(C, &gEfiLoadFileProtocolGuid, FALSE, FALSE, List);
}

// A short-form option (it begins with a partition's Hard Drive node) put in front of its
// partition's whole path, as the boot manager expands it; null when no partition carries the
// node. Other paths are returned as a copy.
EFI_DEVICE_PATH_PROTOCOL *ExpandedPath(E2eContext &C, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (DevicePathType(Path) != MEDIA_DEVICE_PATH || DevicePathSubType(Path) != MEDIA_HARDDRIVE_DP) {
    return DevicePathCopy(Path);
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles)))
    return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Expanded = nullptr;
  const UINTN NodeBytes = DevicePathNodeLength(Path);
  for (UINTN Index = 0; Index < Count && Expanded == nullptr; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL *Partition = DevicePathOfHandle(Handles[Index]);
    if (Partition == nullptr || DevicePathBytes(Partition) == 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL *Last = LastNode(Partition);
    if (DevicePathNodeLength(Last) == NodeBytes && MemCompare(Last, Path, NodeBytes) == 0) {
      Expanded = DevicePathJoin(Partition, NextDevicePathNode(Path));
    }
  }
  C.BootServices->FreePool(Handles);
  return Expanded;
}

// The target whose path is the longest that the option's (expanded) path begins with, node for
// node; the option is for that target. kTargetCapacity when it leads to none.
UINTN TargetOf(const Targets &List, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Bytes = DevicePathBytes(Path);
  if (Bytes < END_DEVICE_PATH_LENGTH) return kTargetCapacity;
  UINTN Best = kTargetCapacity;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    const Target &T = List.Item[Index];
    if (T.Bytes == 0 || T.Bytes > Bytes - END_DEVICE_PATH_LENGTH) continue;
    if (MemCompare(Path, T.Path, T.Bytes) != 0) continue;
    if (Best == kTargetCapacity || T.Bytes > List.Item[Best].Bytes) Best = Index;
  }
  return Best;
}

void PrintTarget(const Target &T) {
  E2ePrint(kDeviceNames[T.Device]);
  if (T.Device == kNic) {
    E2ePrint(u" ");
    E2ePrint(NetworkKind(T.Path));
  }
}

void ReasonNumber(E2eContext &C, UINT16 Number) {
  CHAR16 Name[16];
  FormatUcs2(Name, sizeof Name, u"Boot%04x", (UINT32)Number);
  E2eReason(C, Name);
}

BOOLEAN SameVariable(const SpyCall &A, const SpyCall &B) {
  return StrCompare(A.Name, B.Name) == 0 && GuidEqual(&A.Guid, &B.Guid);
}

// The driver's calls by name, each name once in the order first written, with its count and
// how many of its calls wrote the bytes already stored or deleted it: "BootOrder x8, ...".
void WriteNames(CHAR16 *Text, UINTN Size) {
  Text[0] = 0;
  UINTN Used = 0;
  for (UINTN Index = 0; Index < gSpy.Recorded; ++Index) {
    const SpyCall &Call = gSpy.Call[Index];
    if (Call.Phase == kPhaseSelfTest) continue;
    BOOLEAN Seen = FALSE;
    for (UINTN Earlier = 0; Earlier < Index && !Seen; ++Earlier) {
      Seen = gSpy.Call[Earlier].Phase != kPhaseSelfTest && SameVariable(gSpy.Call[Earlier], Call);
    }
    if (Seen) continue;
    UINTN Times = 0, Same = 0, Deletes = 0;
    for (UINTN Later = Index; Later < gSpy.Recorded; ++Later) {
      const SpyCall &Other = gSpy.Call[Later];
      if (Other.Phase == kPhaseSelfTest || !SameVariable(Other, Call)) continue;
      ++Times;
      if (Other.Before == kBeforeSame) ++Same;
      if (Other.Before == kDeleteOfPresent || Other.Before == kDeleteOfAbsent) ++Deletes;
    }
    CHAR16 Part[96];
    UINTN Length = FormatUcs2(Part, sizeof Part, u"%s%s x%u", Used ? u", " : u"", Call.Name, (UINT32)Times);
    if (Same && Deletes) {
      Length += FormatUcs2(Part + Length, sizeof Part - 2 * Length, u" (%u the same bytes, %u deletes)", (UINT32)Same,
                           (UINT32)Deletes);
    } else if (Same) {
      Length += FormatUcs2(Part + Length, sizeof Part - 2 * Length, u" (%u the same bytes)", (UINT32)Same);
    } else if (Deletes) {
      Length += FormatUcs2(Part + Length, sizeof Part - 2 * Length, u" (%u deletes)", (UINT32)Deletes);
    }
    if (2 * (Used + Length + 1) > Size) break;
    MemCopy(Text + Used, Part, 2 * (Length + 1));
    Used += Length;
  }
  if (gSpy.Recorded == kSpyCapacity) StrCatSafe(Text, Size / 2, u"; more calls than the spy records");
}

// The one line per boot that run.sh collects: how many calls, and the names written.
void PrintWriteSummary(E2eContext &C) {
  E2ePrint(u"steady-state writes: ");
  PrintMode(C);
  E2ePrint(u": ");
  E2ePrintDecimal(DriverCalls());
  E2ePrint(u" SetVariable calls by the driver (entry ");
  E2ePrintDecimal(gSpy.Calls[kPhaseEntry]);
  E2ePrint(u", sequence ");
  E2ePrintDecimal(gSpy.Calls[kPhaseSequence]);
  E2ePrint(u")");
  CHAR16 Names[1024];
  WriteNames(Names, sizeof Names);
  if (Names[0]) {
    E2ePrint(u": ");
    E2ePrint(Names);
  }
  E2ePrint(u"\r\n");
}

void PrintCalls() {
  for (UINTN Index = 0; Index < gSpy.Recorded; ++Index) {
    const SpyCall &Call = gSpy.Call[Index];
    CHAR16 Line[256];
    FormatUcs2(Line, sizeof Line, u"  SetVariable in the %s: %s %g attributes 0x%x, %lu bytes, ",
               kPhaseNames[Call.Phase], Call.Name, &Call.Guid, Call.Attributes, Call.Size);
    E2ePrint(Line);
    switch (Call.Before) {
      case kBeforeAbsent: E2ePrint(u"new"); break;
      case kBeforeSame: E2ePrint(u"the same bytes as stored"); break;
      case kBeforeDifferent: E2ePrint(u"changed"); break;
      case kDeleteOfPresent: E2ePrint(u"delete"); break;
      case kDeleteOfAbsent: E2ePrint(u"delete of an absent variable"); break;
      default: E2ePrint(u"not compared"); break;
    }
    E2ePrint(u" -> ");
    E2ePrintHex(Call.Status);
    if (Call.Phase != kPhaseSelfTest) {
      const UINT64 End = gBoot.DriverBase + gBoot.DriverSize;
      if (gBoot.DriverSize != 0 && Call.Caller >= gBoot.DriverBase && Call.Caller < End) {
        E2ePrint(u", from BootOrderDxe+");
        E2ePrintHex(Call.Caller - gBoot.DriverBase);
      } else {
        E2ePrint(u", from outside the driver's image at ");
        E2ePrintHex(Call.Caller);
      }
    }
    E2ePrint(u"\r\n");
  }
}

// The boot manager connects every controller before it lets the sequence run.
void ConnectEverything(E2eContext &C) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(C.BootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    C.BootServices->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  C.BootServices->FreePool(Handles);
}

// Counts the options BootOrder lists for each boot target and prints the table; returns how
// many targets have not exactly one. An option is for the target whose path is the longest that
// the option's path begins with, node for node (a short form expanded first), whatever its
// description and optional data: the firmware's option and the driver's for the same path are
// the same device listed twice. Every entry of BootOrder counts, a number listed twice too.
UINTN CountOptionsPerTarget(E2eContext &C, Targets &List) {
  CollectTargets(C, List);
  UINTN Size = 0;
  PoolPtr<UINT8> Order(ReadWhole(kBootOrderName, &gEfiGlobalVariableGuid, &Size));
  UINTN Elsewhere = 0;
  UINT16 ElsewhereNumber[kNumbersPerTarget] = {};
  for (UINTN Index = 0; Order && Index < Size / 2; ++Index) {
    const UINT16 Number = ReadUnaligned16(Order.Get() + 2 * Index);
    RawOption Option = {};
    if (!ReadRawOption(Number, Option)) continue;
    PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Expanded(ExpandedPath(C, Option.Path));
    const UINTN At = Expanded ? TargetOf(List, Expanded.Get()) : kTargetCapacity;
    if (At == kTargetCapacity) {
      if (Elsewhere < kNumbersPerTarget) ElsewhereNumber[Elsewhere] = Number;
      ++Elsewhere;
      continue;
    }
    Target &T = List.Item[At];
    if (T.Options < kNumbersPerTarget) T.Number[T.Options] = Number;
    ++T.Options;
  }

  UINTN Wrong = 0;
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    const Target &T = List.Item[Index];
    if (T.Options != 1) ++Wrong;
    E2ePrint(u"    boot target ");
    PrintTarget(T);
    E2ePrint(u" ");
    PrintPath(T.Path);
    E2ePrint(u": ");
    E2ePrintDecimal(T.Options);
    E2ePrint(T.Options == 1 ? u" option" : u" options");
    for (UINTN N = 0; N < T.Options && N < kNumbersPerTarget; ++N) {
      E2ePrint(N ? u", " : u" ");
      PrintNumber(T.Number[N]);
    }
    E2ePrint(T.Options == 1 ? u"\r\n" : u"  <-- not exactly one\r\n");
  }
  E2ePrint(u"    listed options for no boot target of the machine: ");
  E2ePrintDecimal(Elsewhere);
  for (UINTN N = 0; N < Elsewhere && N < kNumbersPerTarget; ++N) {
    E2ePrint(N ? u", " : u" (");
    PrintNumber(ElsewhereNumber[N]);
    if (N + 1 == Elsewhere || N + 1 == kNumbersPerTarget) E2ePrint(u")");
  }
  E2ePrint(u"\r\n");
  return Wrong;
}

}  // namespace

BOOLEAN E2eSteadyStateMode(E2eContext &C) {
  C.SteadyStateBoot = 0;
  C.SteadyStateNetwork = FALSE;
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) return FALSE;
  const EFI_LOADED_IMAGE_PROTOCOL *Own = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  const CHAR16 *Text = static_cast<const CHAR16 *>(Own->LoadOptions);
  if (Text == nullptr) return FALSE;
  const UINTN Length = Own->LoadOptionsSize / sizeof(CHAR16);
  UINTN At = 0, Start = 0, End = 0;
  while (NextWord(Text, Length, &At, &Start, &End)) {
    if (!WordIs(Text, Start, End, kModeWord)) continue;
    if (!NextWord(Text, Length, &At, &Start, &End)) return FALSE;
    UINTN Boot = 0;
    for (UINTN Index = Start; Index < End; ++Index) {
      if (Text[Index] < u'0' || Text[Index] > u'9' || Boot > 1000) return FALSE;
      Boot = Boot * 10 + (Text[Index] - u'0');
    }
    if (Boot == 0 || !NextWord(Text, Length, &At, &Start, &End)) return FALSE;
    if (WordIs(Text, Start, End, kNetworkOn)) {
      C.SteadyStateNetwork = TRUE;
    } else if (!WordIs(Text, Start, End, kNetworkOff)) {
      return FALSE;
    }
    C.SteadyStateBoot = Boot;
    return TRUE;
  }
  return FALSE;
}

// The store is the one the previous boot of the series left (the application's own record of
// it, and the network boot setting written in the first boot); the first boot begins on a
// fresh store, before the driver ever ran on it.
void CheckSteadyStateStore(E2eContext &C) {
  E2ePrint(u"steady-state: ");
  PrintMode(C);
  E2ePrint(u"\r\n");
  PrintBootOrder(u"as the firmware's boot manager left it");
  {
    // For the reader only: what the firmware's boot manager made of the previous boot's end.
    Targets Start = {};
    CountOptionsPerTarget(C, Start);
  }
  const UINT8 Record[2] = {(UINT8)C.SteadyStateBoot, (UINT8)(C.SteadyStateNetwork ? 1 : 0)};
  const UINT8 Settings[kBootOptionsSize] = {(UINT8)(C.SteadyStateNetwork ? 1 : 0), 0, 0, 0, 1, 1};
  UINTN Size = 0;
  PoolPtr<UINT8> Previous(ReadWhole(kSeriesVariable, &gE2eTestGuid, &Size));
  const UINTN PreviousSize = Size;
  PoolPtr<UINT8> BootOptions(ReadWhole(kBootOptionsName, &gPlatformVariableGuid, &Size));
  const UINTN BootOptionsSize = Size;
  PoolPtr<UINT8> UefiRecord(ReadWhole(kUefiRecordName, &gPlatformVariableGuid, &Size));
  E2ePrint(u"  QX_UefiBootOrder: ");
  if (UefiRecord) {
    E2ePrintDecimal(Size);
    E2ePrint(u" bytes\r\n");
  } else {
    E2ePrint(u"absent\r\n");
  }
  // Written whatever follows, so that the next boot sees this one.
  const EFI_STATUS RecordStatus =
      C.RuntimeServices->SetVariable(kSeriesVariable, &gE2eTestGuid, EFI_VARIABLE_NV_BS_RT, sizeof Record, Record);
  E2E_ASSERT_SUCCESS(C, RecordStatus);
  if (C.SteadyStateBoot == 1) {
    E2E_ASSERT_TRUE(C, !Previous);
    E2E_ASSERT_TRUE(C, !BootOptions);
    E2E_ASSERT_TRUE(C, !UefiRecord);
    E2E_ASSERT_SUCCESS(C, C.RuntimeServices->SetVariable(kBootOptionsName, &gPlatformVariableGuid,
                                                         EFI_VARIABLE_NV_BS_RT, sizeof Settings, Settings));
    // As an operating system that garbled it: BootOrder names a number without an option. The
    // driver must take it out (so the first boot shows that the spy sees the driver's calls)
    // and must lose none of the firmware's options doing so.
    UINTN OrderSize = 0;
    PoolPtr<UINT8> Order(ReadWhole(kBootOrderName, &gEfiGlobalVariableGuid, &OrderSize));
    E2E_ASSERT_TRUE(C, Order.Get() != nullptr);
    PoolPtr<UINT8> Garbled((UINT8 *)PoolAlloc(OrderSize + 2));
    E2E_ASSERT_TRUE(C, Garbled.Get() != nullptr);
    MemCopy(Garbled.Get(), Order.Get(), OrderSize);
    WriteUnaligned16(Garbled.Get() + OrderSize, kDanglingNumber);
    E2E_ASSERT_SUCCESS(C, C.RuntimeServices->SetVariable(kBootOrderName, &gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                                         OrderSize + 2, Garbled.Get()));
    return;
  }
  E2E_ASSERT_TRUE(C, Previous.Get() != nullptr);
  E2E_ASSERT_EQ(C, PreviousSize, sizeof Record);
  E2E_ASSERT_EQ(C, Previous.Get()[0], C.SteadyStateBoot - 1);
  E2E_ASSERT_EQ(C, Previous.Get()[1], Record[1]);
  E2E_ASSERT_TRUE(C, BootOptions.Get() != nullptr);
  E2E_ASSERT_EQ(C, BootOptionsSize, sizeof Settings);
  E2E_ASSERT_TRUE(C, MemCompare(BootOptions.Get(), Settings, sizeof Settings) == 0);
}

// The platform's part of a boot, with the spy in the SetVariable slot from before the driver's
// load until after the start gate: every controller connected, the driver loaded and started,
// the gate opened. The spy's own probe shows that it sees calls made through the table.
void CheckSteadyStateDriverSequence(E2eContext &C) {
  ConnectEverything(C);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> Path(FileOnOwnDrive(C, u"\\e2e\\BootOrderDxe.efi"));
  E2E_ASSERT_TRUE(C, Path.Get() != nullptr);

  MemZero(&gSpy, sizeof gSpy);
  SpyInstall(C);
  gSpy.Phase = kPhaseSelfTest;
  const UINT8 Probe = 1;
  const EFI_STATUS ProbeWrite = C.RuntimeServices->SetVariable(
      u"E2eSpyProbe", &gE2eTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1, &Probe);
  const EFI_STATUS ProbeDelete = C.RuntimeServices->SetVariable(u"E2eSpyProbe", &gE2eTestGuid, 0, 0, nullptr);

  EFI_HANDLE Image = nullptr;
  gSpy.Phase = kPhaseEntry;
  gBoot.LoadStatus = C.BootServices->LoadImage(FALSE, C.ImageHandle, Path.Get(), nullptr, 0, &Image);
  if (!EFI_ERROR(gBoot.LoadStatus)) {
    void *Interface = nullptr;
    if (!EFI_ERROR(C.BootServices->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface))) {
      const EFI_LOADED_IMAGE_PROTOCOL *Driver = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
      gBoot.DriverBase = (UINT64)(UINTN)Driver->ImageBase;
      gBoot.DriverSize = Driver->ImageSize;
    }
    gBoot.StartStatus = C.BootServices->StartImage(Image, nullptr, nullptr);
    void *Marker = nullptr;
    gBoot.RescanMarker =
        EFI_ERROR(C.BootServices->LocateProtocol(&gBootRefreshRequiredProtocolGuid, nullptr, &Marker)) ? FALSE : TRUE;
  }
  if (!EFI_ERROR(gBoot.StartStatus)) {
    gSpy.Phase = kPhaseSequence;
    gBoot.GateStatus = OpenStartGate(C);
    gBoot.SequenceRan = !EFI_ERROR(gBoot.GateStatus);
  }
  const BOOLEAN Restored = SpyRemove(C);

  E2ePrint(gBoot.RescanMarker ? u"  the driver's start-up installed the rescan marker (a full refresh)\r\n"
                              : u"  the driver's start-up installed no rescan marker\r\n");
  PrintCalls();
  PrintWriteSummary(C);
  E2E_ASSERT_TRUE(C, Restored);
  E2E_ASSERT_TRUE(C, C.RuntimeServices->SetVariable == gSpy.Original);
  E2E_ASSERT_SUCCESS(C, ProbeWrite);
  E2E_ASSERT_SUCCESS(C, ProbeDelete);
  E2E_ASSERT_EQ(C, gSpy.Calls[kPhaseSelfTest], 2);
  E2E_ASSERT_SUCCESS(C, gBoot.LoadStatus);
  E2E_ASSERT_SUCCESS(C, gBoot.StartStatus);
  E2E_ASSERT_SUCCESS(C, gBoot.GateStatus);
  if (C.SteadyStateBoot == 1) {
    // The first boot's BootOrder named a number without an option: the driver wrote BootOrder
    // without it, and the spy saw that. A spy that saw nothing would see nothing later either.
    E2E_ASSERT_GE(C, DriverCalls(), 1);
    UINTN OrderSize = 0;
    PoolPtr<UINT8> Order(ReadWhole(kBootOrderName, &gEfiGlobalVariableGuid, &OrderSize));
    E2E_ASSERT_TRUE(C, Order.Get() != nullptr);
    for (UINTN Index = 0; Index + 1 < OrderSize; Index += 2) {
      E2E_ASSERT_TRUE(C, ReadUnaligned16(Order.Get() + Index) != kDanglingNumber);
    }
  }
}

// Every boot target of the machine has exactly one option in BootOrder once the driver's
// sequence is over (CountOptionsPerTarget says which option is for which target).
void CheckSteadyStateOneOptionPerDevice(E2eContext &C) {
  PrintBootOrder(u"after the driver's sequence");
  Targets List = {};
  const UINTN Wrong = CountOptionsPerTarget(C, List);
  UINTN PerDevice[kDeviceKinds] = {};
  for (UINTN Index = 0; Index < List.Count; ++Index) ++PerDevice[List.Item[Index].Device];

  E2E_ASSERT_EQ(C, List.Dropped, 0);
  // The machine's devices are all there, so the count cannot pass on an empty machine.
  for (UINTN Device = kTestDrive; Device <= kUsbStick; ++Device) {
    if (PerDevice[Device] != 1) {
      E2eFail(C, "the machine's ");
      E2eReason(C, kDeviceNames[Device]);
      E2eReason(C, u" should be one boot target, found ");
      E2eReasonDecimal(C, PerDevice[Device]);
      return;
    }
  }
  E2E_ASSERT_GE(C, PerDevice[kNic], 2);  // PXE over IPv4 and IPv6 at least
  if (Wrong == 0) return;
  E2eFail(C, "");
  E2eReasonDecimal(C, Wrong);
  E2eReason(C, u" of ");
  E2eReasonDecimal(C, List.Count);
  E2eReason(C, u" boot targets have not exactly one option in BootOrder:");
  for (UINTN Index = 0; Index < List.Count; ++Index) {
    const Target &T = List.Item[Index];
    if (T.Options == 1) continue;
    E2eReason(C, u" ");
    E2eReason(C, kDeviceNames[T.Device]);
    if (T.Device == kNic) {
      E2eReason(C, u" ");
      E2eReason(C, NetworkKind(T.Path));
    }
    if (T.Options == 0) {
      E2eReason(C, u": none;");
      continue;
    }
    E2eReason(C, u": ");
    E2eReasonDecimal(C, T.Options);
    E2eReason(C, u" (");
    for (UINTN N = 0; N < T.Options && N < kNumbersPerTarget; ++N) {
      if (N) E2eReason(C, u", ");
      ReasonNumber(C, T.Number[N]);
    }
    E2eReason(C, u");");
  }
}

// From the third boot on, the store is what the driver itself left, as the firmware's boot
// manager then rebuilt it: the driver has nothing left to change and calls SetVariable not once.
void CheckSteadyStateNoWrites(E2eContext &C) {
  E2E_ASSERT_TRUE(C, gBoot.SequenceRan);
  const UINTN Calls = DriverCalls();
  if (Calls == 0) return;
  E2eFail(C, "the driver called SetVariable ");
  E2eReasonDecimal(C, Calls);
  E2eReason(C, u" times (entry ");
  E2eReasonDecimal(C, gSpy.Calls[kPhaseEntry]);
  E2eReason(C, u", sequence ");
  E2eReasonDecimal(C, gSpy.Calls[kPhaseSequence]);
  E2eReason(C, u"): ");
  CHAR16 Names[1024];
  WriteNames(Names, sizeof Names);
  E2eReason(C, Names);
}

#define E2E_STEADY_CHECK(Function, Name, FirstBoot) {u"" Name, Function, FirstBoot},
const E2eSteadyStateCheck gE2eSteadyStateChecks[] = {
    E2E_STEADY_CHECK(CheckSteadyStateStore, "store-carried-over", 1)
    E2E_STEADY_CHECK(CheckSteadyStateDriverSequence, "driver-sequence", 1)
    E2E_STEADY_CHECK(CheckSteadyStateOneOptionPerDevice, "one-option-per-device", 1)
    E2E_STEADY_CHECK(CheckSteadyStateNoWrites, "no-set-variable", kFirstBootWithoutWrites)
};
#undef E2E_STEADY_CHECK
const UINTN gE2eSteadyStateCheckCount = sizeof(gE2eSteadyStateChecks) / sizeof(gE2eSteadyStateChecks[0]);
