// The setup pages' IFR and string routines inside real firmware, against the firmware's own
// HII database and HII string protocol: a package list with a form of the boot form set
// (two labels around an old region) and strings in en-US and fr-FR is registered; strings
// are created and changed in both languages, an ordered list built by the encoders replaces
// the region, and the exported list is checked byte for byte. Then the resident driver builds
// the boot-order regions of a boot form set this application registers with its binding, on
// the build signal, and its own strings are read back through the firmware's HII string.
#include "boot-order/core/start_up.h"
#include "boot-order/setup-pages/hii_forms.h"
#include "e2e/app/e2e.h"
#include "e2e/app/own_drive.h"
#include "platform/companions.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

// The application links the setup pages' routines but not start-up, so it keeps the two
// protocol pointers they read in start-up's place.
constinit BootOrderStartUpState gStartUp = {};

namespace {

constexpr EFI_GUID kListGuid =
    EFI_GUID_INIT(0x6A1D57C4, 0x3B0E, 0x4F7A, 0x9C, 0x51, 0x2E, 0x84, 0xD0, 0x17, 0xB3, 0x6F);
constexpr UINT16 kForm = 0x2A00;
constexpr UINT16 kStartLabel = 0x2A01;
constexpr UINT16 kEndLabel = 0x2A02;
constexpr UINT16 kVarStore = 0x0001;
constexpr EFI_STRING_ID kPrompt = 2;
constexpr EFI_STRING_ID kHelp = 3;

// Bytes appended to a fixed array; an overflow is remembered rather than written.
struct Writer {
  UINT8 Bytes[768];
  UINTN Used;
  BOOLEAN Overflow;

  void Put(const void *Data, UINTN Size) {
    if (Size > sizeof Bytes - Used) {
      Overflow = TRUE;
      return;
    }
    MemCopy(Bytes + Used, Data, Size);
    Used += Size;
  }
  void Put8(UINT8 Value) { Put(&Value, 1); }
  void Put16(UINT16 Value) { Put(&Value, 2); }
  void Put32(UINT32 Value) { Put(&Value, 4); }
  void PutUcs2(const CHAR16 *Text) { Put(Text, StrSize(Text)); }
  void Patch24(UINTN At, UINT32 Value) {
    Bytes[At] = (UINT8)Value;
    Bytes[At + 1] = (UINT8)(Value >> 8);
    Bytes[At + 2] = (UINT8)(Value >> 16);
  }
};

constexpr UINT8 kLabelGuidBytes[16] = {0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41,
                                       0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE};
constexpr UINT8 kClassGuidBytes[16] = {0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4B,
                                       0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E};

void PutLabel(Writer &W, UINT16 Number) {
  W.Put8(EFI_IFR_GUID_OP);
  W.Put8(21);
  W.Put(kLabelGuidBytes, 16);
  W.Put8(0);
  W.Put16(Number);
}

// The forms package of the boot form set around the given region bytes.
void PutFormsPackage(Writer &W, const UINT8 *Region, UINTN RegionSize) {
  const UINTN Start = W.Used;
  W.Put32(0);  // length and type, patched below
  W.Put8(EFI_IFR_FORM_SET_OP);
  W.Put8(0x80 | 39);
  W.Put(&gSetupFormSetId, 16);
  W.Put16(kPrompt);
  W.Put16(kHelp);
  W.Put8(1);
  W.Put(kClassGuidBytes, 16);
  W.Put8(EFI_IFR_FORM_OP);
  W.Put8(0x80 | 6);
  W.Put16(kForm);
  W.Put16(kPrompt);
  PutLabel(W, kStartLabel);
  W.Put(Region, RegionSize);
  PutLabel(W, kEndLabel);
  W.Put8(EFI_IFR_END_OP);
  W.Put8(2);
  W.Put8(EFI_IFR_END_OP);
  W.Put8(2);
  if (W.Overflow) return;
  W.Patch24(Start, (UINT32)(W.Used - Start));
  W.Bytes[Start + 3] = EFI_HII_PACKAGE_FORMS;
}

void PutStringPackage(Writer &W, const CHAR8 *Language, const CHAR16 *One, const CHAR16 *Two, const CHAR16 *Three) {
  const UINTN Start = W.Used;
  const UINT32 HeaderSize = (UINT32)(46 + AsciiStrSize(Language));
  W.Put32(0);
  W.Put32(HeaderSize);
  W.Put32(HeaderSize);
  for (int Index = 0; Index < 16; ++Index) W.Put16(0);
  W.Put16(1);  // the language name is string 1
  W.Put(Language, AsciiStrSize(Language));
  const CHAR16 *Texts[] = {One, Two, Three};
  for (const CHAR16 *Text : Texts) {
    W.Put8(EFI_HII_SIBT_STRING_UCS2);
    W.PutUcs2(Text);
  }
  W.Put8(EFI_HII_SIBT_END);
  if (W.Overflow) return;
  W.Patch24(Start, (UINT32)(W.Used - Start));
  W.Bytes[Start + 3] = EFI_HII_PACKAGE_STRINGS;
}

constexpr UINT8 kOldRegion[] = {EFI_IFR_TEXT_OP, 8, 2, 0, 3, 0, 2, 0};

void BuildList(Writer &W) {
  W.Put(&kListGuid, 16);
  W.Put32(0);
  PutFormsPackage(W, kOldRegion, sizeof kOldRegion);
  PutStringPackage(W, "en-US", u"English", u"Boot order", u"Help");
  PutStringPackage(W, "fr-FR", u"Fran\u00E7ais", u"Ordre de d\u00E9marrage", u"Aide");
  W.Put32(0xDF000004u);  // end package
  if (!W.Overflow) WriteUnaligned32(W.Bytes + 16, (UINT32)W.Used);
}

struct OpcodeBufferOwner {
  OpcodeBuffer *Buffer;
  ~OpcodeBufferOwner() { FreeOpcodeBuffer(&Buffer); }
};

// The list as the database exports it now, in a new pool buffer.
UINT8 *ExportList(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, UINTN *Size) {
  *Size = 0;
  if (Database->ExportPackageLists(Database, Handle, Size, nullptr) != EFI_BUFFER_TOO_SMALL) return nullptr;
  auto *List = static_cast<UINT8 *>(PoolAlloc(*Size));
  if (List && EFI_ERROR(Database->ExportPackageLists(Database, Handle, Size,
                                                     reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List)))) {
    PoolFreeAndClear(&List);
  }
  return List;
}

// The first forms package of an exported list, within its bounds; null when there is none.
const UINT8 *FindFormsPackage(const UINT8 *List, UINTN Size, UINTN *Length) {
  const UINTN ListLength = ReadUnaligned32(List + 16);
  if (ListLength > Size) return nullptr;
  for (UINTN Offset = 20; Offset + 4 <= ListLength;) {
    const UINTN PackageLength = HiiPackageLength(*reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(List + Offset));
    if (PackageLength < 4 || PackageLength > ListLength - Offset) return nullptr;
    if (List[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
      *Length = PackageLength;
      return List + Offset;
    }
    Offset += PackageLength;
  }
  return nullptr;
}

BOOLEAN StringIs(CHAR16 *Text, const CHAR16 *Expected) {
  const BOOLEAN Same = Text && StrCompare(Text, Expected) == 0 ? TRUE : FALSE;
  PoolFree(Text);
  return Same;
}

void RunFormLabels(E2eContext &C, EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle) {
  PoolPtr<CHAR8> Languages(GetSupportedLanguages(Handle));
  E2E_ASSERT_TRUE(C, Languages.Get() != nullptr);
  E2E_ASSERT_EQ(C, AsciiStrCompare(Languages.Get(), "en-US;fr-FR"), 0);

  // Two new strings and a changed one, in both languages.
  const EFI_STRING_ID DiskA = SetStringInAllLanguages(Handle, 0, u"Disk A");
  const EFI_STRING_ID DiskB = SetStringInAllLanguages(Handle, 0, u"Disk B");
  E2E_ASSERT_TRUE(C, DiskA > kHelp);
  E2E_ASSERT_TRUE(C, DiskB > DiskA);
  E2E_ASSERT_EQ(C, SetStringInAllLanguages(Handle, kPrompt, u"         ---------------------------"), kPrompt);

  OpcodeBufferOwner Options = {NewOpcodeBuffer()};
  OpcodeBufferOwner Start = {NewOpcodeBuffer()};
  OpcodeBufferOwner End = {NewOpcodeBuffer()};
  E2E_ASSERT_TRUE(C, Options.Buffer && Start.Buffer && End.Buffer);
  E2E_ASSERT_TRUE(C, AddOneOfOption(Options.Buffer, DiskA, 1) != nullptr);
  E2E_ASSERT_TRUE(C, AddOneOfOption(Options.Buffer, DiskB, 2) != nullptr);
  EFI_IFR_GUID_LABEL *StartLabel = AddLabel(Start.Buffer);
  E2E_ASSERT_TRUE(C, StartLabel != nullptr);
  StartLabel->Number = kStartLabel;
  E2E_ASSERT_TRUE(C, AddOrderedList(Start.Buffer, 12551, kVarStore, kPrompt, kHelp, Options.Buffer) != nullptr);
  EFI_IFR_GUID_LABEL *EndLabel = AddLabel(End.Buffer);
  E2E_ASSERT_TRUE(C, EndLabel != nullptr);
  EndLabel->Number = kEndLabel;

  // Another form of the set holds no such labels: nothing changes.
  UINTN BeforeSize = 0;
  PoolPtr<UINT8> Before(ExportList(Database, Handle, &BeforeSize));
  E2E_ASSERT_TRUE(C, Before.Get() != nullptr);
  E2E_ASSERT_STATUS(C, UpdateFormLabels(Handle, kForm + 1, Start.Buffer, End.Buffer), EFI_NOT_FOUND);
  UINTN UnchangedSize = 0;
  PoolPtr<UINT8> Unchanged(ExportList(Database, Handle, &UnchangedSize));
  E2E_ASSERT_TRUE(C, Unchanged.Get() != nullptr);
  E2E_ASSERT_TRUE(C, MemEqualSized(Before.Get(), BeforeSize, Unchanged.Get(), UnchangedSize));

  E2E_ASSERT_SUCCESS(C, UpdateFormLabels(Handle, kForm, Start.Buffer, End.Buffer));

  // The region now holds the ordered list, written here from the IFR layouts.
  // clang-format off
  const UINT8 Region[] = {
      EFI_IFR_ORDERED_LIST_OP, 0x8F, kPrompt, 0, kHelp, 0, 0x07, 0x31, kVarStore, 0, 2, 0, 0, 25, 0,
      EFI_IFR_ONE_OF_OPTION_OP, 7, (UINT8)DiskA, (UINT8)(DiskA >> 8), 0x04, 0, 1,
      EFI_IFR_ONE_OF_OPTION_OP, 7, (UINT8)DiskB, (UINT8)(DiskB >> 8), 0x04, 0, 2,
      EFI_IFR_END_OP, 2};
  // clang-format on
  Writer Expected = {};
  PutFormsPackage(Expected, Region, sizeof Region);
  E2E_ASSERT_TRUE(C, !Expected.Overflow);
  UINTN AfterSize = 0;
  PoolPtr<UINT8> After(ExportList(Database, Handle, &AfterSize));
  E2E_ASSERT_TRUE(C, After.Get() != nullptr);
  UINTN FormsLength = 0;
  const UINT8 *Forms = FindFormsPackage(After.Get(), AfterSize, &FormsLength);
  E2E_ASSERT_TRUE(C, Forms != nullptr);
  E2E_ASSERT_EQ(C, FormsLength, Expected.Used);
  E2E_ASSERT_EQ(C, MemCompare(Forms, Expected.Bytes, FormsLength), 0);

  // The strings, after the list went through UpdatePackageList, in each language.
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, DiskA, "en-US"), u"Disk A"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, DiskA, "fr-FR"), u"Disk A"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, DiskB, "fr-FR"), u"Disk B"));
  E2E_ASSERT_TRUE(C,
                  StringIs(GetStringBestLanguage(Handle, kPrompt, "fr-FR"), u"         ---------------------------"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, kHelp, "en-US"), u"Help"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, kHelp, "fr-FR"), u"Aide"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Handle, 1, "fr-CA"), u"Fran\u00E7ais"));
}

}  // namespace

void CheckSetupPagesFormLabels(E2eContext &C) {
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface));
  gStartUp.HiiDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface));
  gStartUp.HiiString = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  EFI_HII_DATABASE_PROTOCOL *Database = gStartUp.HiiDatabase;

  Writer List = {};
  BuildList(List);
  E2E_ASSERT_TRUE(C, !List.Overflow);
  EFI_HII_HANDLE Handle = nullptr;
  E2E_ASSERT_SUCCESS(
      C, Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.Bytes), nullptr,
                                  &Handle));
  RunFormLabels(C, Database, Handle);
  const EFI_STATUS Removed = Database->RemovePackageList(Database, Handle);
  if (!C.Failed) E2E_ASSERT_SUCCESS(C, Removed);
}

// ---- the boot-order regions built by the resident driver ----

namespace {

constexpr EFI_GUID kBootFormListGuid =
    EFI_GUID_INIT(0x3C5B9E20, 0x7A41, 0x4D6E, 0x8F, 0x12, 0x6B, 0x90, 0xA4, 0x3E, 0x51, 0xC7);
constexpr UINT16 kBootForm = 0x2B00;
constexpr UINT16 kEndLabelNumber = 0x2B01;
constexpr UINT16 kLegacyStartLabel = 0x2B02;
constexpr UINT16 kUefiStartLabel = 0x2B03;
constexpr UINT16 kLegacyVarStore = 0x0011;
constexpr UINT16 kUefiVarStore = 0x0012;

EFI_HII_HANDLE gBootFormHandle = nullptr;

EFI_HII_HANDLE EFIAPI BootFormSetHandle(const EFI_GUID *FormSet) {
  return FormSet && GuidEqual(FormSet, &gSetupFormSetId) ? gBootFormHandle : nullptr;
}

// One form of the boot form set: the UEFI region, then the legacy one, both closed by the
// shared end label.
void BuildBootFormList(Writer &W) {
  W.Put(&kBootFormListGuid, 16);
  W.Put32(0);
  const UINTN Start = W.Used;
  W.Put32(0);
  W.Put8(EFI_IFR_FORM_SET_OP);
  W.Put8(0x80 | 39);
  W.Put(&gSetupFormSetId, 16);
  W.Put16(kPrompt);
  W.Put16(kHelp);
  W.Put8(1);
  W.Put(kClassGuidBytes, 16);
  W.Put8(EFI_IFR_FORM_OP);
  W.Put8(0x80 | 6);
  W.Put16(kBootForm);
  W.Put16(kPrompt);
  const UINT16 Labels[] = {kUefiStartLabel, kEndLabelNumber, kLegacyStartLabel, kEndLabelNumber};
  for (UINT16 Label : Labels) PutLabel(W, Label);
  W.Put8(EFI_IFR_END_OP);
  W.Put8(2);
  W.Put8(EFI_IFR_END_OP);
  W.Put8(2);
  if (W.Overflow) return;
  W.Patch24(Start, (UINT32)(W.Used - Start));
  W.Bytes[Start + 3] = EFI_HII_PACKAGE_FORMS;
  PutStringPackage(W, "en-US", u"English", u"Boot", u"Help");
  W.Put32(0xDF000004u);
  if (!W.Overflow) WriteUnaligned32(W.Bytes + 16, (UINT32)W.Used);
}

// The first opcode after label Number in a forms package; null when there is none.
const UINT8 *OpcodeAfterLabel(const UINT8 *Forms, UINTN Length, UINT16 Number) {
  for (UINTN At = 4; At + 2 <= Length;) {
    const UINT8 *Op = Forms + At;
    const UINTN OpLength = Op[1] & EFI_IFR_LENGTH_MASK;
    if (OpLength < 2 || OpLength > Length - At) return nullptr;
    At += OpLength;
    if (Op[0] == EFI_IFR_GUID_OP && OpLength == 21 && MemCompare(Op + 2, kLabelGuidBytes, 16) == 0 && Op[18] == 0 &&
        ReadUnaligned16(Op + 19) == Number) {
      return At + 2 <= Length ? Forms + At : nullptr;
    }
  }
  return nullptr;
}

// Whether one of the list's first strings reads Text in en-US.
BOOLEAN HasString(EFI_HII_HANDLE Handle, const CHAR16 *Text) {
  for (EFI_STRING_ID Id = 1; Id <= 64; ++Id) {
    if (StringIs(GetStringBestLanguage(Handle, Id, "en-US"), Text)) return TRUE;
  }
  return FALSE;
}

void SignalBuild(E2eContext &C) {
  EFI_HANDLE Signal = nullptr;
  if (!EFI_ERROR(C.BootServices->InstallProtocolInterface(&Signal, &gBootPagesBuildSignalGuid, EFI_NATIVE_INTERFACE,
                                                          nullptr))) {
    C.BootServices->UninstallProtocolInterface(Signal, &gBootPagesBuildSignalGuid, nullptr);
  }
}

void RunBootPages(E2eContext &C, EFI_HII_DATABASE_PROTOCOL *Database) {
  // The sequence runs once the gate opens: it registers the driver's strings and the watches.
  E2E_ASSERT_SUCCESS(C, OpenStartGate(C));
  SignalBuild(C);

  UINTN Size = 0;
  PoolPtr<UINT8> List(ExportList(Database, gBootFormHandle, &Size));
  E2E_ASSERT_TRUE(C, List.Get() != nullptr);
  UINTN FormsLength = 0;
  const UINT8 *Forms = FindFormsPackage(List.Get(), Size, &FormsLength);
  E2E_ASSERT_TRUE(C, Forms != nullptr);

  // Every resident instance of the driver answers the signal, in load order, and the last one's
  // region stays. The run has a second instance (boot-order/second-load) whose own string list
  // the database refused (a list of that GUID is already registered): its texts are id 0, as
  // strings that cannot be read are. So the regions' opcodes are checked here, and the texts
  // the first instance created are looked for among the setup list's strings. No legacy BIOS
  // here: the legacy region asks for legacy boot to be enabled.
  const UINT8 *Legacy = OpcodeAfterLabel(Forms, FormsLength, kLegacyStartLabel);
  E2E_ASSERT_TRUE(C, Legacy != nullptr);
  E2E_ASSERT_EQ(C, Legacy[0], EFI_IFR_TEXT_OP);
  const UINT8 *Uefi = OpcodeAfterLabel(Forms, FormsLength, kUefiStartLabel);
  E2E_ASSERT_TRUE(C, Uefi != nullptr);
  E2E_ASSERT_TRUE(C, Uefi[0] == EFI_IFR_TEXT_OP || Uefi[0] == EFI_IFR_ORDERED_LIST_OP);
  if (Uefi[0] == EFI_IFR_ORDERED_LIST_OP) {
    E2E_ASSERT_EQ(C, ReadUnaligned16(Uefi + 6), 12551);
    E2E_ASSERT_EQ(C, ReadUnaligned16(Uefi + 8), kUefiVarStore);
  }
  E2E_ASSERT_TRUE(
      C, HasString(gBootFormHandle, u"         Enable legacy boot, save settings & exit, then return to setup."));
  E2E_ASSERT_TRUE(C, HasString(gBootFormHandle, u"         ---------------------------"));

  // The driver's own strings, as the firmware's HII string hands them out in three languages.
  UINTN HandlesSize = 0;
  E2E_ASSERT_STATUS(C, Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &HandlesSize, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  PoolPtr<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(PoolAlloc(HandlesSize)));
  E2E_ASSERT_TRUE(C, Handles.Get() != nullptr);
  E2E_ASSERT_SUCCESS(
      C, Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &HandlesSize, Handles.Get()));
  EFI_HII_HANDLE Ours = nullptr;
  for (UINTN Index = 0; Index < HandlesSize / sizeof(EFI_HII_HANDLE) && !Ours; ++Index) {
    UINTN ListSize = 0;
    PoolPtr<UINT8> Exported(ExportList(Database, Handles.Get()[Index], &ListSize));
    if (Exported && ListSize >= 20 &&
        GuidEqual(reinterpret_cast<const EFI_GUID *>(Exported.Get()), &gBootOrderHiiPackageListId)) {
      Ours = Handles.Get()[Index];
      E2E_ASSERT_EQ(C, ListSize, 20 + 5869 + 4);
    }
  }
  E2E_ASSERT_TRUE(C, Ours != nullptr);
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Ours, 3, "en-US"), u"Uefi - QXTODO to select proper string"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Ours, 3, "fr-FR"), u"UEFI"));
  E2E_ASSERT_TRUE(C, StringIs(GetStringBestLanguage(Ours, 6, "de-DE"), u"  (Deaktiviert)"));
}

}  // namespace

void CheckSetupPagesBuiltByDriver(E2eContext &C) {
  void *Interface = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface));
  gStartUp.HiiDatabase = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
  E2E_ASSERT_SUCCESS(C, C.BootServices->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface));
  gStartUp.HiiString = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  EFI_HII_DATABASE_PROTOCOL *Database = gStartUp.HiiDatabase;

  Writer List = {};
  BuildBootFormList(List);
  E2E_ASSERT_TRUE(C, !List.Overflow);
  E2E_ASSERT_SUCCESS(
      C, Database->NewPackageList(Database, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.Bytes), nullptr,
                                  &gBootFormHandle));
  static SetupBootFormProtocol Binding = {BootFormSetHandle, kEndLabelNumber, kBootForm,    kLegacyStartLabel,
                                          kLegacyVarStore,   kUefiStartLabel, kUefiVarStore};
  EFI_HANDLE BindingHandle = nullptr;
  E2E_ASSERT_SUCCESS(C, C.BootServices->InstallProtocolInterface(&BindingHandle, &gSetupBootFormProtocolGuid,
                                                                 EFI_NATIVE_INTERFACE, &Binding));
  RunBootPages(C, Database);
  C.BootServices->UninstallProtocolInterface(BindingHandle, &gSetupBootFormProtocolGuid, &Binding);
  const EFI_STATUS Removed = Database->RemovePackageList(Database, gBootFormHandle);
  gBootFormHandle = nullptr;
  if (!C.Failed) E2E_ASSERT_SUCCESS(C, Removed);
}
