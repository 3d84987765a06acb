// Calls through the boot services slots that the drivers use. A slot at the wrong offset or
// with the wrong signature in our declarations calls a different service or passes
// arguments in the wrong registers, which these checks see as wrong results.
#include "e2e/app/e2e.h"

#include "platform/device_path.h"
#include "support/memory.h"

namespace {

// The notify functions below reach their record through the event's Context pointer. Each check
// keeps a zeroed one on its stack, so the event has to be closed before the check returns. TplSeen
// is written by TplProbeNotify alone and stays 0 with CountingNotify.
struct NotifyRecord {
  UINTN Count;
  EFI_EVENT LastEvent;
  EFI_TPL TplSeen;
};

void EFIAPI CountingNotify(EFI_EVENT Event, void *Context) {
  NotifyRecord *Record = static_cast<NotifyRecord *>(Context);
  Record->Count++;
  Record->LastEvent = Event;
}

// Learns the TPL the notify runs at: raising to the highest level returns the current one.
EFI_BOOT_SERVICES *gNotifyBootServices;
// UEFI has no call that reads the current TPL, hence the detour through RaiseTPL.
// gNotifyBootServices must be set before an event with this notify is signalled, because the
// notify receives nothing but the event and its record.
void EFIAPI TplProbeNotify(EFI_EVENT Event, void *Context) {
  NotifyRecord *Record = static_cast<NotifyRecord *>(Context);
  Record->Count++;
  Record->LastEvent = Event;
  // No level lies above TPL_HIGH_LEVEL, so this raise is legal from whatever level the notify runs
  // at. The restore follows at once because a notify must return at the level it was entered with.
  EFI_TPL Old = gNotifyBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  gNotifyBootServices->RestoreTPL(Old);
  Record->TplSeen = Old;
}

// Protocol interfaces and a configuration table the checks install; only their addresses matter.
struct ProbeInterface {
  UINT64 Tag;
};
constinit ProbeInterface gSingleInterface = {0xE2E0};
constinit ProbeInterface gFirstInterface = {1};
constinit ProbeInterface gSecondInterface = {2};
constinit UINT64 gProbeTable[2] = {0xE2E0, 0xE2E1};

}  // namespace

// Nests two raises to the same level, which is allowed: the first returns the application's level,
// the second TPL_NOTIFY. The levels are restored in reverse order and before the asserts, so a
// failure is not reported at a raised TPL.
void CheckRaiseRestoreTpl(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  EFI_TPL Inner = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->RestoreTPL(Inner);
  Bs->RestoreTPL(Old);
  E2E_ASSERT_EQ(C, Old, TPL_APPLICATION);
  E2E_ASSERT_EQ(C, Inner, TPL_NOTIFY);
}

void CheckAllocateFreePool(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  void *Buffer = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->AllocatePool(EfiBootServicesData, 4096, &Buffer));
  E2E_ASSERT_TRUE(C, Buffer != nullptr);
  // UEFI pool memory is aligned to 8 bytes.
  E2E_ASSERT_EQ(C, (UINTN)Buffer % 8, 0);
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  // The cast keeps the low byte: index 37 gives 259, stored as 3. As 7 is odd, the pattern repeats
  // only after 256 bytes.
  for (UINTN Index = 0; Index < 4096; ++Index) Bytes[Index] = (UINT8)(Index * 7);
  // Mismatches are counted while the buffer is still allocated and judged after FreePool, so wrong
  // contents do not leak the buffer.
  UINTN Mismatches = 0;
  for (UINTN Index = 0; Index < 4096; ++Index) Mismatches += Bytes[Index] != (UINT8)(Index * 7);
  E2E_ASSERT_SUCCESS(C, Bs->FreePool(Buffer));
  E2E_ASSERT_EQ(C, Mismatches, 0);
  // A type in the range that no specification assigns is refused: the first argument really
  // is the memory type.
  Buffer = nullptr;
  E2E_ASSERT_STATUS(C, Bs->AllocatePool((EFI_MEMORY_TYPE)0x60000000u, 16, &Buffer), EFI_INVALID_PARAMETER);
}

void CheckAllocateFreePages(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  EFI_PHYSICAL_ADDRESS Address = 0;
  E2E_ASSERT_SUCCESS(C, Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Address));
  E2E_ASSERT_EQ(C, Address % 4096, 0);
  E2E_ASSERT_TRUE(C, Address != 0);
  // Two pages are 8192 bytes, and boot services take the size before the fill value. Reading
  // offset 8191, in the second page, shows that the page count was understood; the read has to
  // come before FreePages.
  Bs->SetMem((void *)Address, 8192, 0x5A);
  UINT8 Last = ((UINT8 *)Address)[8191];
  E2E_ASSERT_SUCCESS(C, Bs->FreePages(Address, 2));
  E2E_ASSERT_EQ(C, Last, 0x5A);
}

void CheckMemoryMap(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // A zero size makes the firmware refuse, but it still reports the size needed, the descriptor
  // size and the version.
  E2E_ASSERT_STATUS(C, Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  // The firmware's descriptors may be larger than our structure, so the walk below steps by
  // DescriptorSize and not by sizeof.
  E2E_ASSERT_GE(C, DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  E2E_ASSERT_EQ(C, Version, 1);
  Size += 4 * DescriptorSize;  // room for the pool allocation's own entries
  void *Map = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->AllocatePool(EfiBootServicesData, Size, &Map));
  EFI_STATUS Status = Bs->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                       &Version);
  // Conventional counts 4 KiB pages, so the minimum of 16384 asserted at the end stands for 64
  // MiB.
  UINTN Conventional = 0, Bad = 0;
  EFI_MEMORY_DESCRIPTOR FirstBad = {};
  if (!EFI_ERROR(Status)) {
    // The second GetMemoryMap call set Size to the bytes really written. The condition admits
    // whole descriptors only, and the unused spare room is not read.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const EFI_MEMORY_DESCRIPTOR *D = (const EFI_MEMORY_DESCRIPTOR *)((UINT8 *)Map + Offset);
      if (D->Type == EfiConventionalMemory) Conventional += D->NumberOfPages;
      // Types past the ones we declare are allowed (later specifications add some, and the
      // ranges from 0x70000000 belong to platforms and loaders); the start must be a page.
      if (D->PhysicalStart % 4096 || D->NumberOfPages == 0 || D->NumberOfPages > (1ull << 36)) {
        // The first malformed descriptor is copied by value because Map is freed before the report
        // is written.
        if (Bad++ == 0) FirstBad = *D;
      }
    }
  }
  Bs->FreePool(Map);
  E2E_ASSERT_SUCCESS(C, Status);
  if (Bad) {
    E2eFail(C, "malformed descriptor");
    E2eReason(C, u": type ");
    E2eReasonDecimal(C, FirstBad.Type);
    E2eReason(C, u" start ");
    E2eReasonHex(C, FirstBad.PhysicalStart);
    E2eReason(C, u" pages ");
    E2eReasonDecimal(C, FirstBad.NumberOfPages);
    return;
  }
  // The machine has 256 MiB; well over half of it is free while the shell runs.
  E2E_ASSERT_GE(C, Conventional, 16384);
}

void CheckSignalEvent(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  gNotifyBootServices = Bs;
  NotifyRecord Record = {};
  EFI_EVENT Event = nullptr;
  // The check runs at TPL_APPLICATION, below TPL_CALLBACK, so the notify has run by the time
  // SignalEvent returns. That is why Count can be expected to be exactly 1 without any wait.
  E2E_ASSERT_SUCCESS(C, Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TplProbeNotify, &Record, &Event));
  E2E_ASSERT_TRUE(C, Event != nullptr);
  EFI_STATUS Signal = Bs->SignalEvent(Event);
  EFI_STATUS Close = Bs->CloseEvent(Event);
  E2E_ASSERT_SUCCESS(C, Signal);
  E2E_ASSERT_SUCCESS(C, Close);
  E2E_ASSERT_EQ(C, Record.Count, 1);
  E2E_ASSERT_TRUE(C, Record.LastEvent == Event);
  E2E_ASSERT_EQ(C, Record.TplSeen, TPL_CALLBACK);
}

void CheckTimerEvent(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  EFI_EVENT Timer = nullptr;
  // With no notify flag in the type, the notify level and function are not used, and the event may
  // be passed to CheckEvent and WaitForEvent.
  E2E_ASSERT_SUCCESS(C, Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer));
  EFI_STATUS Before = Bs->CheckEvent(Timer);
  EFI_STATUS Set = Bs->SetTimer(Timer, TimerRelative, 10000);  // 1 ms in 100 ns units
  // 99 is no possible index for a list of one event, so a 0 afterwards was written by
  // WaitForEvent.
  UINTN Index = 99;
  EFI_STATUS Wait = EFI_SUCCESS;
  // Waiting is skipped when the timer could not be set, since the event would then never be
  // signalled and the wait would not end.
  if (!EFI_ERROR(Set)) Wait = Bs->WaitForEvent(1, &Timer, &Index);
  EFI_STATUS After = Bs->CheckEvent(Timer);
  Bs->CloseEvent(Timer);
  E2E_ASSERT_STATUS(C, Before, EFI_NOT_READY);
  E2E_ASSERT_SUCCESS(C, Set);
  E2E_ASSERT_SUCCESS(C, Wait);
  E2E_ASSERT_EQ(C, Index, 0);
  // WaitForEvent consumed the signal.
  E2E_ASSERT_STATUS(C, After, EFI_NOT_READY);
}

// Both events join one group through the GUID, so signalling A must also run B's notify, and each
// notify is handed its own event.
void CheckEventGroup(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  NotifyRecord First = {}, Second = {};
  EFI_EVENT A = nullptr, B = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingNotify, &First, &gE2eTestGuid, &A));
  // Not asserted here, because A is already open and must be closed first. A failure is carried
  // into Signal and skips both the signal and the close of B.
  EFI_STATUS Created = Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingNotify, &Second, &gE2eTestGuid, &B);
  EFI_STATUS Signal = EFI_ERROR(Created) ? Created : Bs->SignalEvent(A);
  Bs->CloseEvent(A);
  if (!EFI_ERROR(Created)) Bs->CloseEvent(B);
  E2E_ASSERT_SUCCESS(C, Created);
  E2E_ASSERT_SUCCESS(C, Signal);
  E2E_ASSERT_EQ(C, First.Count, 1);
  E2E_ASSERT_EQ(C, Second.Count, 1);
  E2E_ASSERT_TRUE(C, Second.LastEvent == B);
}

void CheckMonotonicCountAndStall(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  UINT64 First = 0, Second = 0;
  E2E_ASSERT_SUCCESS(C, Bs->GetNextMonotonicCount(&First));
  E2E_ASSERT_SUCCESS(C, Bs->Stall(100));
  E2E_ASSERT_SUCCESS(C, Bs->GetNextMonotonicCount(&Second));
  // An exact step of one requires that nothing else asks for a count during the 100 microsecond
  // stall.
  E2E_ASSERT_EQ(C, Second, First + 1);
}

void CheckProtocolInstallAndNotify(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  NotifyRecord Record = {};
  EFI_EVENT Event = nullptr;
  void *Registration = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountingNotify, &Record, &Event));
  EFI_STATUS Registered = Bs->RegisterProtocolNotify(&gE2eTestGuid, Event, &Registration);
  // The assert on the next line leaves the check on failure, before the CloseEvent further down.
  if (EFI_ERROR(Registered)) Bs->CloseEvent(Event);
  E2E_ASSERT_SUCCESS(C, Registered);

  ProbeInterface &Interface = gSingleInterface;
  // A null handle asks the firmware to create a new one, which the install call writes back.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Installed = Bs->InstallProtocolInterface(&Handle, &gE2eTestGuid, EFI_NATIVE_INTERFACE, &Interface);
  // The count is taken right after the install, so later calls cannot blur what the install itself
  // caused.
  UINTN NotifiesAfterInstall = Record.Count;

  EFI_HANDLE Found = nullptr;
  UINTN FoundSize = sizeof(Found);
  // For this search type the key is the registration, not a GUID. It yields a handle that gained
  // the protocol since registering, so room for one handle is enough.
  EFI_STATUS ByNotify = Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &FoundSize, &Found);
  void *ByHandle = nullptr;
  EFI_STATUS HandleStatus = Bs->HandleProtocol(Handle, &gE2eTestGuid, &ByHandle);
  void *Opened = nullptr;
  EFI_STATUS OpenStatus =
      Bs->OpenProtocol(Handle, &gE2eTestGuid, &Opened, C.ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  void *Located = nullptr;
  EFI_STATUS LocateStatus = Bs->LocateProtocol(&gE2eTestGuid, nullptr, &Located);
  EFI_GUID **Guids = nullptr;
  UINTN GuidCount = 0;
  EFI_STATUS PerHandle = Bs->ProtocolsPerHandle(Handle, &Guids, &GuidCount);
  BOOLEAN Listed = FALSE;
  // If ProtocolsPerHandle failed, GuidCount is still 0 and the loop does not run.
  for (UINTN Index = 0; Index < GuidCount; ++Index) Listed |= GuidEqual(Guids[Index], &gE2eTestGuid);
  if (!EFI_ERROR(PerHandle)) Bs->FreePool(Guids);
  // Removing the handle's only protocol also destroys the handle. Later lines therefore only
  // compare its value.
  EFI_STATUS Uninstalled = Installed == EFI_SUCCESS
                               ? Bs->UninstallProtocolInterface(Handle, &gE2eTestGuid, &Interface)
                               : Installed;
  void *Gone = nullptr;
  EFI_STATUS AfterUninstall = Bs->LocateProtocol(&gE2eTestGuid, nullptr, &Gone);
  Bs->CloseEvent(Event);

  E2E_ASSERT_SUCCESS(C, Installed);
  E2E_ASSERT_TRUE(C, Handle != nullptr);
  E2E_ASSERT_EQ(C, NotifiesAfterInstall, 1);
  E2E_ASSERT_TRUE(C, Record.LastEvent == Event);
  E2E_ASSERT_SUCCESS(C, ByNotify);
  E2E_ASSERT_TRUE(C, Found == Handle);
  E2E_ASSERT_SUCCESS(C, HandleStatus);
  E2E_ASSERT_TRUE(C, ByHandle == &Interface);
  E2E_ASSERT_SUCCESS(C, OpenStatus);
  E2E_ASSERT_TRUE(C, Opened == &Interface);
  E2E_ASSERT_SUCCESS(C, LocateStatus);
  E2E_ASSERT_TRUE(C, Located == &Interface);
  E2E_ASSERT_SUCCESS(C, PerHandle);
  E2E_ASSERT_TRUE(C, Listed);
  E2E_ASSERT_SUCCESS(C, Uninstalled);
  E2E_ASSERT_STATUS(C, AfterUninstall, EFI_NOT_FOUND);
}

// The variadic pair is how the drivers give their signals: the argument list must be read
// with the firmware's calling convention for variadic calls.
void CheckMultipleProtocolInterfaces(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  ProbeInterface &First = gFirstInterface, &Second = gSecondInterface;
  EFI_HANDLE Handle = nullptr;
  // The list is pairs of GUID and interface, closed by a null pointer. Two different interfaces
  // show whether each GUID got its own partner.
  E2E_ASSERT_SUCCESS(C, Bs->InstallMultipleProtocolInterfaces(&Handle, &gE2eTestGuid, &First, &gE2eOtherGuid,
                                                              &Second, nullptr));
  void *A = nullptr, *B = nullptr;
  EFI_STATUS StatusA = Bs->HandleProtocol(Handle, &gE2eTestGuid, &A);
  EFI_STATUS StatusB = Bs->HandleProtocol(Handle, &gE2eOtherGuid, &B);
  EFI_STATUS Uninstalled =
      Bs->UninstallMultipleProtocolInterfaces(Handle, &gE2eTestGuid, &First, &gE2eOtherGuid, &Second, nullptr);
  E2E_ASSERT_SUCCESS(C, StatusA);
  E2E_ASSERT_SUCCESS(C, StatusB);
  E2E_ASSERT_TRUE(C, A == &First);
  E2E_ASSERT_TRUE(C, B == &Second);
  E2E_ASSERT_SUCCESS(C, Uninstalled);
}

void CheckConfigurationTable(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  UINT64 *Table = gProbeTable;
  // Looks the array up afresh on each call, because the firmware may move it when a table is
  // added.
  auto Find = [&C]() -> void * {
    EFI_SYSTEM_TABLE *St = C.SystemTable;
    for (UINTN Index = 0; Index < St->NumberOfTableEntries; ++Index) {
      if (GuidEqual(&St->ConfigurationTable[Index].VendorGuid, &gE2eTestGuid)) {
        return St->ConfigurationTable[Index].VendorTable;
      }
    }
    return nullptr;
  };
  UINTN CountBefore = C.SystemTable->NumberOfTableEntries;
  E2E_ASSERT_TRUE(C, Find() == nullptr);
  E2E_ASSERT_SUCCESS(C, Bs->InstallConfigurationTable(&gE2eTestGuid, Table));
  void *Added = Find();
  UINTN CountAdded = C.SystemTable->NumberOfTableEntries;
  // A null table pointer deletes the entry. This comes before the asserts on Added, so a wrong
  // result does not leave our address in the system table.
  E2E_ASSERT_SUCCESS(C, Bs->InstallConfigurationTable(&gE2eTestGuid, nullptr));
  E2E_ASSERT_TRUE(C, Added == Table);
  E2E_ASSERT_EQ(C, CountAdded, CountBefore + 1);
  E2E_ASSERT_TRUE(C, Find() == nullptr);
  E2E_ASSERT_EQ(C, C.SystemTable->NumberOfTableEntries, CountBefore);
  // Deleting an entry that is already gone must be refused.
  E2E_ASSERT_STATUS(C, Bs->InstallConfigurationTable(&gE2eTestGuid, nullptr), EFI_NOT_FOUND);
}

void CheckLocateHandleBuffer(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Handles));
  UINTN Without = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    void *Path = nullptr;
    if (EFI_ERROR(Bs->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid, &Path)) || !Path) ++Without;
  }
  Bs->FreePool(Handles);
  E2E_ASSERT_GE(C, Count, 2);
  E2E_ASSERT_EQ(C, Without, 0);

  // The older form: a size probe reports one pointer per handle.
  UINTN Size = 0;
  E2E_ASSERT_STATUS(C, Bs->LocateHandle(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Size, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  // Holds as long as no device path handle appears or goes between the two searches.
  E2E_ASSERT_EQ(C, Size, Count * sizeof(EFI_HANDLE));
}

void CheckLocateProtocol(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->LocateProtocol(&gEfiDevicePathProtocolGuid, nullptr, &Interface));
  E2E_ASSERT_TRUE(C, Interface != nullptr);
  // Whatever handle came first, its path is a chain of well-formed nodes ending in an end node.
  const UINT8 *Node = static_cast<const UINT8 *>(Interface);
  UINTN Walked = 0;
  for (;;) {
    UINT16 Length = ReadUnaligned16(Node + 2);
    // The length includes the 4-byte header. Requiring at least that much also guarantees
    // progress, since a zero length would keep the walk on one node.
    E2E_ASSERT_GE(C, Length, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    Walked += Length;
    Node += Length;
    // Bounds the walk if no end node turns up. End-instance nodes are stepped over like any other.
    E2E_ASSERT_TRUE(C, Walked < 4096);
  }
  void *Missing = nullptr;
  E2E_ASSERT_STATUS(C, Bs->LocateProtocol(&gE2eOtherGuid, nullptr, &Missing), EFI_NOT_FOUND);
}

void CheckCrcCopySet(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;
  static const char Vector[] = "123456789";
  UINT32 Crc = 0;
  E2E_ASSERT_SUCCESS(C, Bs->CalculateCrc32(Vector, 9, &Crc));
  // The published check value of CRC-32 for these nine digits; the length of 9 leaves out the
  // terminating zero.
  E2E_ASSERT_EQ(C, Crc, 0xCBF43926u);
  UINT8 Source[32], Target[32];
  for (UINTN Index = 0; Index < 32; ++Index) Source[Index] = (UINT8)(0xA0 + Index);
  Bs->SetMem(Target, sizeof(Target), 0x11);
  // With size and value swapped, only 0x11 = 17 bytes would be filled with 0x20, and the last byte
  // would not be reached.
  E2E_ASSERT_EQ(C, Target[31], 0x11);
  // Fills Target[1] to Target[30] and leaves one guard byte at each end. Target[30] receives
  // Source[29], which is 0xBD.
  Bs->CopyMem(Target + 1, Source, 30);
  E2E_ASSERT_EQ(C, Target[0], 0x11);
  E2E_ASSERT_EQ(C, Target[1], 0xA0);
  E2E_ASSERT_EQ(C, Target[30], 0xA0 + 29);
  E2E_ASSERT_EQ(C, Target[31], 0x11);
}
