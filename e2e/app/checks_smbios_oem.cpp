// SmbiosOemDxe inside real firmware, loaded by the application behind a shield: the
// platform's PCD protocol gives its token numbers meanings of its own, so before the load
// its interface is replaced (on its own handle) by a recording model of the driver's slots,
// and put back afterwards; the driver never writes the platform's database. The application
// also plays the driver's companions and sources, checks what the driver wrote and added,
// and writes the SMBIOS table (with an entry point that points at offset 0x20) to
// \e2e\smbios.bin on its drive, for dmidecode on the host (e2e/check_smbios_dump.py).
#include "e2e/app/e2e.h"

#include "e2e/app/own_drive.h"
#include "platform/companions.h"
#include "platform/device_path.h"
#include "platform/hardware.h"
#include "platform/protocols/loaded_image.h"
#include "platform/protocols/pcd.h"
#include "platform/protocols/simple_file_system.h"
#include "platform/protocols/smbios.h"
#include "support/config_table.h"
#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/device_path.h"

namespace {

// ---- the recording PCD model ----

constexpr UINTN kSlotGet16 = 2;
// Slot numbers are zero-based positions in gRecordingPcd's initializer, the same numbering the
// Unmodelled entries carry as their first template argument: RecordSet16 stands after
// Unmodelled<15>, so it is 16. Moving an entry there means changing its constant here.
constexpr UINTN kSlotSet16 = 16;
constexpr UINTN kSlotSet32 = 17;
constexpr UINTN kSlotSetPtr = 19;
constexpr UINT16 kBaseboardProduct = 0x1A2B;  // the model's answer for token 409

// Buffer is filled by RecordSetPtr and stays zero for the other slots. It keeps at most the first
// 16 bytes, while Value still holds the full size the caller gave.
struct PcdCall {
  UINTN Slot;
  UINTN Token;
  UINT64 Value;  // a number written or returned; SetPtr: the size
  UINT8 Buffer[16];
};

// Calls are kept in the order they arrive. A 25th call sets Overflow and is dropped, leaving Count
// at 24, so a full record can be told from one that lost entries.
struct PcdRecord {
  UINTN Count;
  BOOLEAN Overflow;
  PcdCall Calls[24];
};

// File scope is needed because the recording functions get no context argument through which to
// reach a record. Nothing here clears it, so the exact count checked at the end assumes a single
// run of the check.
constinit PcdRecord gPcdRecord = {};

// Returns the stored entry so that RecordSetPtr can add the data bytes, or null when the record is
// full. The other recorders ignore the result.
PcdCall *Note(UINTN Slot, UINTN Token, UINT64 Value) {
  if (gPcdRecord.Count == sizeof(gPcdRecord.Calls) / sizeof(gPcdRecord.Calls[0])) {
    gPcdRecord.Overflow = TRUE;
    return nullptr;
  }
  PcdCall *Call = &gPcdRecord.Calls[gPcdRecord.Count++];
  Call->Slot = Slot;
  Call->Token = Token;
  Call->Value = Value;
  return Call;
}

// Lets Unmodelled serve slots of every return type: the void specialization makes it skip the
// return statement, which slot 0 uses.
template <typename Result>
constexpr bool kAnswers = true;
template <>
constexpr bool kAnswers<void> = false;

// Every slot the driver has no business with: recorded, answering zero.
template <UINTN Slot, typename Result, typename... Arguments>
Result EFIAPI Unmodelled(Arguments...) {
  // The arguments are unnamed and differ by slot, so token and value are noted as zero and the
  // slot number alone identifies the call. A zero answer reads as EFI_SUCCESS, FALSE or a null
  // pointer. The call still takes a place in the record, so it breaks the exact sequence checked
  // later.
  Note(Slot, 0, 0);
  if constexpr (kAnswers<Result>) return Result();
}

// Answers from a fixed rule, not from earlier RecordSet16 calls: token 409 gives the product
// number, any other token 0. The value returned is what gets recorded.
UINT16 EFIAPI RecordGet16(UINTN Token) {
  const UINT16 Value = Token == 409 ? kBaseboardProduct : 0;
  Note(kSlotGet16, Token, Value);
  return Value;
}

EFI_STATUS EFIAPI RecordSet16(UINTN Token, UINT16 Value) {
  Note(kSlotSet16, Token, Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordSet32(UINTN Token, UINT32 Value) {
  Note(kSlotSet32, Token, Value);
  return EFI_SUCCESS;
}

// A null Size is recorded as all ones, which no real size would match. The copy is capped at the
// 16-byte buffer; the two values checked later, 6 and 10 bytes, fit whole.
EFI_STATUS EFIAPI RecordSetPtr(UINTN Token, UINTN *Size, void *Buffer) {
  PcdCall *Call = Note(kSlotSetPtr, Token, Size ? *Size : ~0ull);
  if (Call && Size && Buffer) MemCopy(Call->Buffer, Buffer, *Size < sizeof(Call->Buffer) ? *Size : sizeof(Call->Buffer));
  return EFI_SUCCESS;
}

// The driver calls through the members of PCD_PROTOCOL, so an entry's position decides which call
// reaches it. Template numbers must equal positions, or a recorded slot would point at the wrong
// member.
constinit PCD_PROTOCOL gRecordingPcd = {
    Unmodelled<0, void, UINTN>,
    Unmodelled<1, UINT8, UINTN>,
    RecordGet16,
    Unmodelled<3, UINT32, UINTN>,
    Unmodelled<4, UINT64, UINTN>,
    Unmodelled<5, void *, UINTN>,
    Unmodelled<6, BOOLEAN, UINTN>,
    Unmodelled<7, UINTN, UINTN>,
    Unmodelled<8, UINT8, const EFI_GUID *, UINTN>,
    Unmodelled<9, UINT16, const EFI_GUID *, UINTN>,
    Unmodelled<10, UINT32, const EFI_GUID *, UINTN>,
    Unmodelled<11, UINT64, const EFI_GUID *, UINTN>,
    Unmodelled<12, void *, const EFI_GUID *, UINTN>,
    Unmodelled<13, BOOLEAN, const EFI_GUID *, UINTN>,
    Unmodelled<14, UINTN, const EFI_GUID *, UINTN>,
    Unmodelled<15, EFI_STATUS, UINTN, UINT8>,
    RecordSet16,
    RecordSet32,
    Unmodelled<18, EFI_STATUS, UINTN, UINT64>,
    RecordSetPtr,
    Unmodelled<20, EFI_STATUS, UINTN, BOOLEAN>,
    Unmodelled<21, EFI_STATUS, const EFI_GUID *, UINTN, UINT8>,
    Unmodelled<22, EFI_STATUS, const EFI_GUID *, UINTN, UINT16>,
    Unmodelled<23, EFI_STATUS, const EFI_GUID *, UINTN, UINT32>,
    Unmodelled<24, EFI_STATUS, const EFI_GUID *, UINTN, UINT64>,
    Unmodelled<25, EFI_STATUS, const EFI_GUID *, UINTN, UINTN *, void *>,
    Unmodelled<26, EFI_STATUS, const EFI_GUID *, UINTN, BOOLEAN>,
    Unmodelled<27, EFI_STATUS, const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK>,
    Unmodelled<28, EFI_STATUS, const EFI_GUID *, UINTN, PCD_PROTOCOL_CALLBACK>,
    Unmodelled<29, EFI_STATUS, const EFI_GUID *, UINTN *>,
    Unmodelled<30, EFI_STATUS, const EFI_GUID **>,
};

// ---- the companions the application plays ----

constexpr UINT8 kAssignedUuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// Counted before the arguments are validated, so a refused request shows up too; the check expects
// exactly one.
constinit UINTN gUuidRequests = 0;
// Writes into the caller's field only when it is exactly 16 bytes long. The fixed pattern is what
// later identifies the UUID in QX_MUD and in the type 1 record.
EFI_STATUS EFIAPI AssignUuid(void *Field, UINTN Size) {
  ++gUuidRequests;
  if (!Field || Size != sizeof(kAssignedUuid)) return EFI_INVALID_PARAMETER;
  MemCopy(Field, kAssignedUuid, sizeof(kAssignedUuid));
  return EFI_SUCCESS;
}
constinit PlatformServicesProtocol gPlatformServices = {{}, AssignUuid};

// The index is zero-based: answering 4 is what makes the check expect 5 in the type 13 record,
// where the current language is a one-based string number.
EFI_STATUS EFIAPI AnswerLanguageIndex(UINT8 *Index) {
  *Index = 4;  // frFR
  return EFI_SUCCESS;
}
constinit LanguageIndexProtocol gLanguageIndex = {AnswerLanguageIndex};

struct BuildNumberRecord {
  UINTN Calls;
  UINT32 Id;
  CHAR16 Text[8];
};
constinit BuildNumberRecord gBuildNumber = {};
EFI_STATUS EFIAPI RecordStringById(UINT32 Id, const CHAR16 *Text) {
  ++gBuildNumber.Calls;
  gBuildNumber.Id = Id;
  UINTN Length = 0;
  // A null Text leaves an empty string. At most seven characters are copied, so the terminator
  // written after the loop fits in Text[8]; "0042" stops at Length 4.
  while (Text && Text[Length] && Length + 1 < sizeof(gBuildNumber.Text) / sizeof(CHAR16)) {
    gBuildNumber.Text[Length] = Text[Length];
    ++Length;
  }
  gBuildNumber.Text[Length] = 0;
  return EFI_SUCCESS;
}
constinit StringByIdProtocol gStringById = {RecordStringById};

// ---- the sources ----

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Offset is in bytes and each character takes two, so "E2E-SN-1" at 0 fills bytes 0 to 15. No
// terminator is written: the caller must pass a zeroed buffer with room for the text.
void PutField(UINT8 *Data, UINTN Offset, const CHAR16 *Text) {
  for (UINTN Index = 0; Text[Index]; ++Index) WriteUnaligned16(Data + Offset + Index * 2, Text[Index]);
}

struct Variable {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
};
// PutSources picks entries by index, so their order matters there, while RemoveSources walks the
// whole array. A source added here is also cleaned up.
constexpr Variable kSources[] = {
    {u"QX_MUD", &gManufacturingVariableGuid},
    {u"FactoryConfig", &gManufacturingVariableGuid},
    {u"BuildId", &gManufacturingVariableGuid},
    {u"QX_TAGS", &gPlatformVariableGuid},
};

// Stops at the first failure and leaves the variables already written in place; the caller runs
// RemoveSources whatever the result. The text sizes include the terminator, so u"E2E" is stored as
// 8 bytes.
EFI_STATUS PutSources(E2eContext &C) {
  // The last field is the UUID: 374 + 16 = 390. Zero filling supplies the terminators that
  // PutField leaves out.
  UINT8 Mud[390] = {};
  PutField(Mud, 0, u"E2E-SN-1");
  PutField(Mud, 66, u"E2E-SKU");
  PutField(Mud, 164, u"E2E-Family");
  PutField(Mud, 262, u"E2E-BB");
  PutField(Mud, 292, u"E2E-Product");
  MemFill(Mud + 374, 16, 0xFF);  // not yet assigned: platform services assign it
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  EFI_STATUS Status = Rt->SetVariable(kSources[0].Name, kSources[0].Guid, kNvBsRt, sizeof(Mud), Mud);
  if (EFI_ERROR(Status)) return Status;
  Status = Rt->SetVariable(kSources[1].Name, kSources[1].Guid, kNvBsRt, sizeof(u"E2E"), u"E2E");
  if (EFI_ERROR(Status)) return Status;
  Status = Rt->SetVariable(kSources[2].Name, kSources[2].Guid, kNvBsRt, sizeof(u"42"), u"42");
  if (EFI_ERROR(Status)) return Status;
  return Rt->SetVariable(kSources[3].Name, kSources[3].Guid, kNvBsRt, sizeof(u"E2E-TAG"), u"E2E-TAG");
}

void RemoveSources(E2eContext &C) {
  // Size 0 deletes a variable. The status is ignored because a variable may never have been
  // written if PutSources stopped early.
  for (const Variable &V : kSources) C.RuntimeServices->SetVariable(V.Name, V.Guid, 0, 0, nullptr);
}

// ---- loading the driver from the application's drive ----

EFI_LOADED_IMAGE_PROTOCOL *OwnImage(E2eContext &C) {
  void *Interface = nullptr;
  if (EFI_ERROR(C.BootServices->HandleProtocol(C.ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface))) return nullptr;
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// ---- the table, written for dmidecode ----

UINT8 Checksum(const UINT8 *Bytes, UINTN Count) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Count; ++Index) Sum = (UINT8)(Sum + Bytes[Index]);
  // Returns the byte that brings the sum to zero modulo 256: a sum of 0x30 gives 0xD0. The
  // checksum field itself must be zero while its range is summed.
  return (UINT8)(0 - Sum);
}

// Entry point at 0 (its table address rewritten to 0x20), the table from 0x20; caller frees.
UINT8 *TableDump(UINTN *Size) {
  // Both entry point formats fit below 0x20, being 0x18 and 0x1F bytes long, so the table copy
  // never overlaps them.
  constexpr UINTN kTableOffset = 0x20;
  void *Table = nullptr;
  // The 64-bit entry point is preferred; the 32-bit one below is tried when this one is absent or
  // null, but not when the allocation fails.
  if (!EFI_ERROR(FindConfigTable(&gEfiSmbios3TableGuid, &Table)) && Table) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry;
    // Works on a copy, because the address and checksum are changed for the dump and the
    // firmware's live entry point must stay as it is.
    MemCopy(&Entry, Table, sizeof(Entry));
    // This format gives a maximum size, not an exact length, so the dump can carry bytes beyond
    // the last structure.
    const UINTN Length = Entry.TableMaximumSize;
    UINT8 *Dump = static_cast<UINT8 *>(PoolAllocZero(kTableOffset + Length));
    if (!Dump) return nullptr;
    MemCopy(Dump + kTableOffset, (const void *)(UINTN)Entry.TableAddress, Length);
    Entry.TableAddress = kTableOffset;
    Entry.EntryPointStructureChecksum = 0;
    Entry.EntryPointStructureChecksum = Checksum(reinterpret_cast<UINT8 *>(&Entry), sizeof(Entry));
    MemCopy(Dump, &Entry, sizeof(Entry));
    *Size = kTableOffset + Length;
    return Dump;
  }
  if (EFI_ERROR(FindConfigTable(&gEfiSmbiosTableGuid, &Table)) || !Table) return nullptr;
  SMBIOS_TABLE_ENTRY_POINT Entry;
  MemCopy(&Entry, Table, sizeof(Entry));
  const UINTN Length = Entry.TableLength;
  UINT8 *Dump = static_cast<UINT8 *>(PoolAllocZero(kTableOffset + Length));
  if (!Dump) return nullptr;
  MemCopy(Dump + kTableOffset, (const void *)(UINTN)Entry.TableAddress, Length);
  Entry.TableAddress = kTableOffset;
  UINT8 *Raw = reinterpret_cast<UINT8 *>(&Entry);
  // The intermediate checksum covers the 15 bytes from 0x10 to 0x1E, including the table address
  // just changed. It lies inside the range of the outer checksum, so it has to be final before
  // that one is computed.
  Entry.IntermediateChecksum = 0;
  Entry.IntermediateChecksum = Checksum(Raw + 0x10, 0x0F);
  Entry.EntryPointStructureChecksum = 0;
  Entry.EntryPointStructureChecksum = Checksum(Raw, Entry.EntryPointLength);
  MemCopy(Dump, &Entry, sizeof(Entry));
  *Size = kTableOffset + Length;
  return Dump;
}

EFI_STATUS WriteDriveFile(E2eContext &C, const CHAR16 *Name, void *Data, UINTN Size) {
  EFI_LOADED_IMAGE_PROTOCOL *Own = OwnImage(C);
  if (!Own) return EFI_NOT_FOUND;
  void *Interface = nullptr;
  EFI_STATUS Status = C.BootServices->HandleProtocol(Own->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface)->OpenVolume(
      static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), &Root);
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_PROTOCOL *File = nullptr;
  // A file of an earlier run goes first, so that no old bytes remain past the new end.
  if (!EFI_ERROR(Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) File->Delete(File);
  // Delete also closes the handle it is called on, so File can be reused here without a separate
  // Close.
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(Status)) {
    UINTN Written = Size;
    // Write updates Written to the number of bytes stored; a short count without an error is
    // turned into EFI_DEVICE_ERROR. The result of Close counts only if the write succeeded, so the
    // first error is the one returned.
    Status = File->Write(File, &Written, Data);
    if (!EFI_ERROR(Status) && Written != Size) Status = EFI_DEVICE_ERROR;
    EFI_STATUS Closed = File->Close(File);
    if (!EFI_ERROR(Status)) Status = Closed;
  }
  Root->Close(Root);
  return Status;
}

BOOLEAN SameBytes(const void *A, const void *B, UINTN Size) { return MemCompare(A, B, Size) == 0 ? TRUE : FALSE; }

}  // namespace

void CheckSmbiosOemShieldedLoad(E2eContext &C) {
  EFI_BOOT_SERVICES *Bs = C.BootServices;

  // The shield: the platform's PCD interface is replaced on its own handle.
  EFI_HANDLE PcdHandle = nullptr;
  // Also remembers which way the shield went up: null means the platform had no PCD interface, so
  // restoring uninstalls the model instead of reinstalling the original.
  void *PlatformPcd = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gPcdProtocolGuid, nullptr, &Count, &Handles))) {
    PcdHandle = Handles[0];
    Bs->FreePool(Handles);
    E2E_ASSERT_SUCCESS(C, Bs->HandleProtocol(PcdHandle, &gPcdProtocolGuid, &PlatformPcd));
    E2E_ASSERT_SUCCESS(C, Bs->ReinstallProtocolInterface(PcdHandle, &gPcdProtocolGuid, PlatformPcd, &gRecordingPcd));
  } else {
    E2E_ASSERT_SUCCESS(C, Bs->InstallProtocolInterface(&PcdHandle, &gPcdProtocolGuid, EFI_NATIVE_INTERFACE,
                                                       &gRecordingPcd));
  }
  void *Located = nullptr;
  // Confirms that an ordinary lookup yields the model. If another instance were found instead, the
  // driver is not loaded, since its writes would go there.
  BOOLEAN Shielded = !EFI_ERROR(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, &Located)) && Located == &gRecordingPcd;

  EFI_HANDLE Companions = nullptr;
  // The call installs all three protocols or none, so a failure needs no undoing and the later
  // uninstall runs only after success.
  EFI_STATUS CompanionStatus = Bs->InstallMultipleProtocolInterfaces(
      &Companions, &gPlatformServicesProtocolGuid, &gPlatformServices, &gLanguageIndexProtocolGuid, &gLanguageIndex,
      &gStringByIdProtocolGuid, &gStringById, nullptr);
  EFI_STATUS SourceStatus = PutSources(C);

  EFI_HANDLE Image = nullptr;
  // Stays an error if the load is skipped, so the assertions below cannot pass for a driver that
  // never ran.
  EFI_STATUS LoadStatus = EFI_NOT_STARTED;
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  EFI_DEVICE_PATH_PROTOCOL *Path = FileOnOwnDrive(C, u"\\e2e\\SmbiosOemDxe.efi");
  if (Shielded && Path && !EFI_ERROR(CompanionStatus) && !EFI_ERROR(SourceStatus)) {
    LoadStatus = Bs->LoadImage(FALSE, C.ImageHandle, Path, nullptr, 0, &Image);
    if (!EFI_ERROR(LoadStatus)) StartStatus = Bs->StartImage(Image, nullptr, nullptr);
  }
  PoolFree(Path);

  // Put everything back before judging.
  EFI_STATUS RestoreStatus =
      PlatformPcd ? Bs->ReinstallProtocolInterface(PcdHandle, &gPcdProtocolGuid, &gRecordingPcd, PlatformPcd)
                  : Bs->UninstallProtocolInterface(PcdHandle, &gPcdProtocolGuid, &gRecordingPcd);
  if (!EFI_ERROR(CompanionStatus))
    Bs->UninstallMultipleProtocolInterfaces(Companions, &gPlatformServicesProtocolGuid, &gPlatformServices,
                                            &gLanguageIndexProtocolGuid, &gLanguageIndex, &gStringByIdProtocolGuid,
                                            &gStringById, nullptr);
  // Read back before RemoveSources deletes the variable; the contents are judged later.
  UINT8 MudAfter[390] = {};
  UINTN MudSize = sizeof(MudAfter);
  EFI_STATUS MudStatus =
      C.RuntimeServices->GetVariable(u"QX_MUD", &gManufacturingVariableGuid, nullptr, &MudSize, MudAfter);
  RemoveSources(C);

  E2E_ASSERT_SUCCESS(C, RestoreStatus);
  E2E_ASSERT_TRUE(C, Shielded);
  E2E_ASSERT_SUCCESS(C, CompanionStatus);
  E2E_ASSERT_SUCCESS(C, SourceStatus);
  E2E_ASSERT_SUCCESS(C, LoadStatus);
  E2E_ASSERT_SUCCESS(C, StartStatus);

  // What the driver published, from the same flash bytes it read.
  const auto *Block = static_cast<const UINT8 *>(HwPhysicalToPointer(0xFFD0B000, 0x260));
  // Four 16-bit numbers sit side by side from 0x258, and the mapped 0x260 bytes end right after
  // this last one. Expected values come from flash, so the check is not tied to one build.
  const UINT16 Leading = ReadUnaligned16(Block + 0x25E);
  const UINT16 Major = ReadUnaligned16(Block + 0x258);
  const UINT16 Minor = ReadUnaligned16(Block + 0x25A);
  const UINT16 Build = ReadUnaligned16(Block + 0x25C);
  // Room for four digits and the terminator, 10 bytes in all: build 42 becomes "0042". That is the
  // size expected of the token 478 write.
  CHAR16 BuildText[5] = {};
  FormatUcs2(BuildText, sizeof(BuildText), u"%04d", (int)Build);
  E2E_ASSERT_TRUE(C, !gPcdRecord.Overflow);
  // The count and order are both exact: a missing, extra or reordered PCD call fails here or in
  // the entries below.
  E2E_ASSERT_EQ(C, gPcdRecord.Count, 6);
  const PcdCall *Calls = gPcdRecord.Calls;
  E2E_ASSERT_EQ(C, Calls[0].Slot, kSlotSetPtr);
  E2E_ASSERT_EQ(C, Calls[0].Token, 479);
  E2E_ASSERT_EQ(C, Calls[0].Value, sizeof(u"QX"));
  E2E_ASSERT_TRUE(C, SameBytes(Calls[0].Buffer, u"QX", sizeof(u"QX")));
  E2E_ASSERT_EQ(C, Calls[1].Slot, kSlotSet16);
  E2E_ASSERT_EQ(C, Calls[1].Token, 498);
  E2E_ASSERT_EQ(C, Calls[1].Value, Leading);
  E2E_ASSERT_EQ(C, Calls[2].Slot, kSlotSet16);
  E2E_ASSERT_EQ(C, Calls[2].Token, 499);
  E2E_ASSERT_EQ(C, Calls[2].Value, Major);
  E2E_ASSERT_EQ(C, Calls[3].Slot, kSlotSet32);
  E2E_ASSERT_EQ(C, Calls[3].Token, 740);
  // Packs the numbers a byte apart: leading 1, major 2 and minor 3 give 0x010203.
  E2E_ASSERT_EQ(C, Calls[3].Value, (((UINT32)Leading << 8 | Major) << 8) | Minor);
  E2E_ASSERT_EQ(C, Calls[4].Slot, kSlotSetPtr);
  E2E_ASSERT_EQ(C, Calls[4].Token, 478);
  E2E_ASSERT_EQ(C, Calls[4].Value, 10);
  E2E_ASSERT_TRUE(C, SameBytes(Calls[4].Buffer, BuildText, sizeof(BuildText)));
  E2E_ASSERT_EQ(C, Calls[5].Slot, kSlotGet16);
  E2E_ASSERT_EQ(C, Calls[5].Token, 409);
  E2E_ASSERT_EQ(C, gBuildNumber.Calls, 1);
  E2E_ASSERT_EQ(C, gBuildNumber.Id, 127);
  E2E_ASSERT_TRUE(C, SameBytes(gBuildNumber.Text, BuildText, sizeof(BuildText)));

  // The UUID was assigned and QX_MUD written back with it.
  E2E_ASSERT_EQ(C, gUuidRequests, 1);
  E2E_ASSERT_SUCCESS(C, MudStatus);
  E2E_ASSERT_EQ(C, MudSize, 390);
  E2E_ASSERT_TRUE(C, SameBytes(MudAfter + 374, kAssignedUuid, 16));

  // The six records, added with the image as producer; the firmware's own BIOS and system
  // information are gone, so the table holds one of each, the driver's.
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, &Interface));
  auto *Smbios = static_cast<EFI_SMBIOS_PROTOCOL *>(Interface);
  const UINT8 Expected[] = {0, 1, 2, 3, 11, 13};
  UINTN Found = 0;
  UINTN BiosInformation = 0, SystemInformation = 0;
  // This reserved handle starts the walk at the first record; GetNext then advances it. The null
  // type filter lets every record type through.
  EFI_SMBIOS_HANDLE Walk = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  EFI_HANDLE Producer = nullptr;
  while (Smbios->GetNext(Smbios, &Walk, nullptr, &Record, &Producer) == EFI_SUCCESS) {
    if (Record->Type == EFI_SMBIOS_TYPE_BIOS_INFORMATION) ++BiosInformation;
    if (Record->Type == EFI_SMBIOS_TYPE_SYSTEM_INFORMATION) ++SystemInformation;
    // Types 0 and 1 must come from the driver, so a leftover firmware record fails here before the
    // next line skips other producers' records.
    if (Record->Type <= EFI_SMBIOS_TYPE_SYSTEM_INFORMATION) E2E_ASSERT_TRUE(C, Producer == Image);
    if (Producer != Image) continue;
    // Guards the index into Expected on the next line: a seventh record from the driver fails here
    // instead of reading past the array.
    E2E_ASSERT_TRUE(C, Found < sizeof(Expected));
    E2E_ASSERT_EQ(C, Record->Type, Expected[Found]);
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Record);
    if (Record->Type == 1) E2E_ASSERT_TRUE(C, SameBytes(Bytes + 8, kAssignedUuid, 16));
    // Offset 0x15 holds the current language's string number: index 4 from AnswerLanguageIndex,
    // plus one.
    if (Record->Type == 13) E2E_ASSERT_EQ(C, Bytes[0x15], 5);
    ++Found;
  }
  E2E_ASSERT_EQ(C, Found, sizeof(Expected));
  E2E_ASSERT_EQ(C, BiosInformation, 1);
  E2E_ASSERT_EQ(C, SystemInformation, 1);
  void *Marker = nullptr;
  E2E_ASSERT_SUCCESS(C, Bs->LocateProtocol(&gSmbiosOemReadyProtocolGuid, nullptr, &Marker));

  UINTN DumpSize = 0;
  UINT8 *Dump = TableDump(&DumpSize);
  E2E_ASSERT_TRUE(C, Dump != nullptr);
  // The status is kept until the dump has been freed, so a failed write does not leak the buffer.
  EFI_STATUS Written = WriteDriveFile(C, u"\\e2e\\smbios.bin", Dump, DumpSize);
  PoolFree(Dump);
  E2E_ASSERT_SUCCESS(C, Written);
}
