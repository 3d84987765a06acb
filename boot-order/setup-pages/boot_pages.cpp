/*
 * Builds and refreshes the two boot-order regions of the setup form, one for UEFI options and one
 * for legacy ones. A build callback reads the kind's stored record, composes a string for each
 * item to be shown and keeps the string ids in gSetupPages, indexed by record position. A refresh
 * callback reads the browser's copy of the same record, composes the texts again and writes them
 * over the kept ids, so a build has to come first. Both kinds share this code through a PageKind;
 * the composers take device names and descriptions from gBootEntries.
 */
#include "boot-order/setup-pages/boot_pages.h"

#include "boot-order/core/categories.h"
#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/device_path_match.h"
#include "boot-order/options/display_text.h"
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/setup-pages/browser_data.h"
#include "boot-order/setup-pages/question_handlers.h"
#include "boot-order/setup-pages/setup_pages_state.h"
#include "boot-order/setup-pages/setup_strings.h"
#include "boot-order/shared/boot_order_record.h"
#include "boot-order/shared/device_arrays.h"
#include "boot-order/shared/driver_state.h"
#include "platform/protocols/legacy_bios.h"
#include "support/events.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/strings.h"

namespace {

// The three buffers of one region's update, released together.
struct RegionBuffers {
  // Each allocation may fail on its own, so a caller checks Ready before using a buffer. The
  // destructor also runs on early returns, which is why the build callbacks have no cleanup code.
  OpcodeBuffer *Start = NewOpcodeBuffer();
  OpcodeBuffer *End = NewOpcodeBuffer();
  OpcodeBuffer *Options = NewOpcodeBuffer();
  ~RegionBuffers() {
    FreeOpcodeBuffer(&Start);
    FreeOpcodeBuffer(&End);
    FreeOpcodeBuffer(&Options);
  }
  bool Ready() const { return Start && End && Options; }
};

BOOLEAN PutLabel(OpcodeBuffer *Buffer, UINT16 Number) {
  EFI_IFR_GUID_LABEL *Label = AddLabel(Buffer);
  if (!Label) return FALSE;
  Label->ExtendOpCode = EFI_IFR_EXTEND_OP_LABEL;
  Label->Number = Number;
  return TRUE;
}

EFI_HII_HANDLE SetupHandleOf(const SetupBootFormProtocol *Form) { return Form->GetFormSetHandle(&gSetupFormSetId); }

// A new string of the setup's list holding Text (owned, may be null: then 0).
EFI_STRING_ID NewSetupString(EFI_HII_HANDLE Setup, CHAR16 *Text) {
  // Taking ownership first frees Text on return. Id 0 asks for a new string, whereas RefreshPage
  // passes an existing id to overwrite its text.
  PoolPtr<CHAR16> Owned(Text);
  return Owned ? SetStringInAllLanguages(Setup, 0, Owned.Get()) : 0;
}

const OrderedDeviceSlot *FindSlot(const OrderedDeviceSlot *Slots, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Slots && Index < Count; ++Index) {
    if (Slots[Index].Number == Number) return &Slots[Index];
  }
  return nullptr;
}

// Bytes 4 (removable) and 5 (USB) of the cached QX_BootOptions; 0 when it cannot be had.
UINT8 SettingsSwitch(UINTN Byte) {
  // Byte is a zero-based offset, so byte 5 needs a variable of at least 6 bytes; with a shorter
  // one the switch counts as off.
  if (!LoadBootOrderSettings() || !gBootOrderSettings.BootOptions || gBootOrderSettings.BootOptionsSize <= Byte) {
    return 0;
  }
  return gBootOrderSettings.BootOptions[Byte];
}

// The suffix of a keyed database option: a SATA device follows the removable switch, a
// network one is always allowed, any other follows the USB switch.
EFI_STRING_ID KeyedOptionSuffix(const LoadOptionRecord *Option, BOOLEAN Network) {
  const EFI_DEVICE_PATH_PROTOCOL *Sata = nullptr;
  // The SATA test comes first, so a path with a SATA node follows the removable switch even when
  // Network is TRUE. The node itself is not used.
  if (FindSataNode(Option->FilePathList, &Sata)) {
    return SettingsSwitch(BOOT_OPTIONS_REMOVABLE_SWITCH) ? SETUP_STRING_EMPTY : SETUP_STRING_DISABLED_SUFFIX;
  }
  if (Network) return SETUP_STRING_EMPTY;
  return SettingsSwitch(BOOT_OPTIONS_USB_SWITCH) ? SETUP_STRING_EMPTY : SETUP_STRING_DISABLED_SUFFIX;
}

BOOLEAN IsKeyedDatabaseOption(const LoadOptionRecord *Option) {
  const UINT32 Both = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE;
  return (Option->DeviceFlags & Both) == Both ? TRUE : FALSE;
}

// Prefix, then at most 80 - length(prefix) characters of the middle, cut with "..." so the
// suffix fits in 79 characters, then the suffix; created in the setup's list.
EFI_STRING_ID CreateEntryText(const SetupBootFormProtocol *Form, const CHAR16 *Prefix, const CHAR16 *Middle,
                              const CHAR16 *Suffix) {
  CHAR16 Text[ENTRY_TEXT_CAPACITY];
  MemZero(Text, sizeof Text);
  // Room leaves one of the 81 characters for the NUL. With a prefix of 10 characters, up to 70 of
  // the middle are added; a suffix of 12 then has the text cut to 79 - 12 = 67, so the whole comes
  // to 79.
  const UINTN Room = ENTRY_TEXT_CAPACITY - 1;
  const UINTN PrefixLength = Prefix ? StrBoundedLength(Prefix, Room) : 0;
  if (PrefixLength) StrnCopySafe(Text, ENTRY_TEXT_CAPACITY, Prefix, PrefixLength);
  if (Middle) StrnCatSafe(Text, ENTRY_TEXT_CAPACITY, Middle, Room - PrefixLength);
  const UINTN SuffixLength = StrLength(Suffix);
  // The subtraction is unsigned and would wrap for a suffix longer than 79 characters, so the cut
  // is skipped there and the last append is bounded by what is left of Room.
  if (SuffixLength < ENTRY_TEXT_WIDTH) ShortenWithEllipsis(Text, ENTRY_TEXT_WIDTH - SuffixLength);
  const UINTN Used = StrLength(Text);
  StrnCatSafe(Text, ENTRY_TEXT_CAPACITY, Suffix, Room - Used);
  return SetStringInAllLanguages(SetupHandleOf(Form), 0, Text);
}

// What one kind's region needs: its record, its arrays, its table and count, its composer.
typedef BOOLEAN (*ComposeEntryText)(const SetupBootFormProtocol *Form, UINT16 Number, BOOLEAN Disabled,
                                    EFI_STRING_ID *Id);

// Table and Count point into gSetupPages, so the shared build fills and the shared refresh reads
// the same state for a given kind.
struct PageKind {
  const CHAR16 *RecordName;
  EFI_STRING_ID **Table;
  UINTN *Count;
  ComposeEntryText Compose;
};

const PageKind kUefiPage = {gUefiBootOrderRecordName, &gSetupPages.UefiStringIds, &gSetupPages.UefiCount,
                            ComposeUefiEntryText};
const PageKind kLegacyPage = {gLegacyBootOrderRecordName, &gSetupPages.LegacyStringIds, &gSetupPages.LegacyCount,
                              ComposeLegacyEntryText};

BOOLEAN AddPageOptions(const PageKind &Page, const SetupBootFormProtocol *Form, OpcodeBuffer *Options) {
  PoolPtr<BootOrderRecord> Record;
  if (EFI_ERROR(ReadBootOrderRecord(Page.RecordName, Record.Out()))) return FALSE;
  if (EFI_ERROR(PoolAllocInto(reinterpret_cast<void **>(Page.Table), Record->Count * sizeof(EFI_STRING_ID)))) {
    return FALSE;
  }
  *Page.Count = Record->Count;
  BOOLEAN Added = FALSE;
  for (UINTN Index = 0; Index < Record->Count; ++Index) {
    EFI_STRING_ID Id = 0;
    // The table is indexed by record position, not by options added: when item 1 of 3 is skipped,
    // item 2 still goes to Table[2], where RefreshPage looks for it.
    if (!Page.Compose(Form, ReadUnaligned16(&Record->Item[Index]), Record->Enabled[Index] == 0, &Id)) continue;
    (*Page.Table)[Index] = Id;
    if (AddOneOfOption(Options, Id, Record->Position[Index])) Added = TRUE;
  }
  return Added;
}

void RefreshPage(const PageKind &Page, const SetupBootFormProtocol *Form) {
  BootOrderRecord Record;
  MemZero(&Record, sizeof Record);
  if (!BrowserReadBlock(Page.RecordName, sizeof Record, &Record)) return;
  // Table entries are matched to record items by index alone, so a differing count ends the
  // refresh before an entry is used.
  if (Record.Count != *Page.Count || Record.Count == 0 || !*Page.Table) return;
  EFI_HII_HANDLE Setup = SetupHandleOf(Form);
  for (UINTN Index = 0; Index < Record.Count; ++Index) {
    EFI_STRING_ID Id = 0;
    if (!Page.Compose(Form, ReadUnaligned16(&Record.Item[Index]), Record.Enabled[Index] == 0, &Id)) continue;
    // Compose creates a separate string under a new id. Its text is read back and copied onto the
    // id that the form already refers to, so the form's opcodes need no change.
    PoolPtr<CHAR16> Text(GetStringOrEnglish(Setup, Id));
    if (Text) SetStringInAllLanguages(Setup, (*Page.Table)[Index], Text.Get());
  }
}

BOOLEAN LegacyBbsInfoAvailable() {
  auto *LegacyBios = LocateProtocol<EFI_LEGACY_BIOS_PROTOCOL>();
  if (!LegacyBios) return FALSE;
  UINT16 HddCount = 0, BbsCount = 0;
  HDD_INFO *HddInfo = nullptr;
  BBS_TABLE *BbsTable = nullptr;
  return EFI_ERROR(LegacyBios->GetBbsInfo(LegacyBios, &HddCount, &HddInfo, &BbsCount, &BbsTable)) ? FALSE : TRUE;
}

UINT16 BbsIndexOfOption(const LoadOptionRecord *Option) {
  // An index takes two bytes, so shorter optional data gives 0xFFFF instead. The data has no
  // alignment guarantee, hence the unaligned read.
  if (!Option->OptionalData || Option->OptionalDataSize < sizeof(UINT16)) return 0xFFFF;
  return ReadUnaligned16(Option->OptionalData);
}

}  // namespace

// Looks the number up twice: the device array supplies the prefix, the existing options the
// description. Either can be enough to show the item; a number found in neither returns FALSE with
// *Id 0.
BOOLEAN ComposeUefiEntryText(const SetupBootFormProtocol *Form, UINT16 Number, BOOLEAN Disabled, EFI_STRING_ID *Id) {
  *Id = 0;
  EFI_HII_HANDLE Ours = gStartUp.SetupStringPackage;
  PoolPtr<CHAR16> Prefix(GetStringBestLanguage(Ours, SETUP_STRING_EMPTY, nullptr));
  const CHAR16 *Middle = u"";
  EFI_STRING_ID SuffixId = SETUP_STRING_EMPTY;
  BOOLEAN Shown = FALSE;

  const BootKindState &Kind = gBootEntries.Kind[BOOT_KIND_UEFI];
  const OrderedDeviceSlot *Device = FindSlot(Kind.Devices, Kind.DeviceCount, Number);
  if (Device && Device->Entry) {
    Shown = TRUE;
    Prefix.Reset(GetStringBestLanguage(Device->Entry->StringPackage, Device->Entry->StringId, nullptr));
  }
  const OrderedDeviceSlot *Existing = FindSlot(Kind.Existing, Kind.ExistingCount, Number);
  if (Existing) {
    OwnedLoadOption Option;
    EFI_STATUS Status = ReadBootOption(Number, Option.Get());
    // A keyed database option does not set Shown itself: it appears when its device was found
    // above, and then with the device name and no description.
    if (!EFI_ERROR(Status) && IsKeyedDatabaseOption(Option.Get())) {
      SuffixId = KeyedOptionSuffix(Option.Get(), IsNetworkOption(Option.Get()));
    } else {
      // An option that cannot be read has no path to classify: it gets no suffix of its own.
      if (!EFI_ERROR(Status))
        SuffixId = IsOptionKindEnabled(Option.Get()) ? SETUP_STRING_EMPTY : SETUP_STRING_DISABLED_SUFFIX;
      Shown = TRUE;
      Middle = Existing->Description ? Existing->Description : u"";
    }
  }
  // Applied last so that the record's own switch wins over the suffix chosen above; an enabled
  // item keeps that suffix.
  if (Disabled) SuffixId = SETUP_STRING_DISABLED_SUFFIX;

  PoolPtr<CHAR16> Suffix(GetStringBestLanguage(Ours, SuffixId, nullptr));
  if (Shown && Suffix) *Id = CreateEntryText(Form, Prefix.Get(), Middle, Suffix.Get());
  return Shown;
}

// Unlike the UEFI composer, this one needs the option's BBS index and path for the category, so it
// reads the option before any lookup and does not show an unreadable one.
BOOLEAN ComposeLegacyEntryText(const SetupBootFormProtocol *Form, UINT16 Number, BOOLEAN Disabled, EFI_STRING_ID *Id) {
  *Id = 0;
  OwnedLoadOption Option;
  if (EFI_ERROR(ReadBootOption(Number, Option.Get()))) return FALSE;

  EFI_HII_HANDLE Ours = gStartUp.SetupStringPackage;
  PoolPtr<CHAR16> Prefix(GetStringBestLanguage(Ours, SETUP_STRING_EMPTY, nullptr));
  const CHAR16 *Middle = u"";
  EFI_STRING_ID SuffixId = SETUP_STRING_EMPTY;
  BOOLEAN Shown = FALSE;

  const BootKindState &Kind = gBootEntries.Kind[BOOT_KIND_LEGACY];
  const OrderedDeviceSlot *Device = FindSlot(Kind.Devices, Kind.DeviceCount, Number);
  if (Device && Device->Entry) {
    Shown = TRUE;
    Prefix.Reset(GetStringOrEnglish(Device->Entry->StringPackage, Device->Entry->StringId));
  } else if (const CHAR16 *Base =
                 LegacyBaseCategory(Option.Get(), BbsIndexOfOption(Option.Get()), Option->FilePathList)) {
    // The category, a colon and two spaces.
    CHAR16 Category[16];
    // The 16 characters hold a base of up to 12, the three of the separator and the NUL. If either
    // step fails, the prefix stays empty and only the existing options below can still show the
    // item.
    if (!EFI_ERROR(StrCopySafe(Category, 16, Base)) && !EFI_ERROR(StrCatSafe(Category, 16, u":  "))) {
      Prefix.Reset(static_cast<CHAR16 *>(PoolAllocCopy(StrSize(Category), Category)));
      Shown = TRUE;
    }
  }
  const OrderedDeviceSlot *Existing = FindSlot(Kind.Existing, Kind.ExistingCount, Number);
  if (Existing) {
    // As for UEFI, a keyed option changes the suffix but not the visibility, which then rests on
    // the device or category found above.
    if (IsKeyedDatabaseOption(Option.Get())) {
      SuffixId = KeyedOptionSuffix(Option.Get(), IsBbsEmbeddedNetworkOption(Option.Get()));
    } else {
      SuffixId = IsOptionKindEnabled(Option.Get()) ? SETUP_STRING_EMPTY : SETUP_STRING_DISABLED_SUFFIX;
      Shown = TRUE;
      Middle = Existing->Description ? Existing->Description : u"";
    }
  }
  if (Disabled) SuffixId = SETUP_STRING_DISABLED_SUFFIX;

  PoolPtr<CHAR16> Suffix(GetStringBestLanguage(Ours, SuffixId, nullptr));
  if (Shown && Suffix) *Id = CreateEntryText(Form, Prefix.Get(), Middle, Suffix.Get());
  return Shown;
}

BOOLEAN AddUefiPageOptions(const SetupBootFormProtocol *Form, OpcodeBuffer *Options) {
  return AddPageOptions(kUefiPage, Form, Options);
}

BOOLEAN AddLegacyPageOptions(const SetupBootFormProtocol *Form, OpcodeBuffer *Options) {
  if (!LegacyBbsInfoAvailable()) return FALSE;
  return AddPageOptions(kLegacyPage, Form, Options);
}

void EFIAPI BuildUefiBootPage(EFI_EVENT, void *) {
  auto *Form = LocateProtocol<SetupBootFormProtocol>();
  RegionBuffers Buffers;
  // The returns here and on the next line come before gSetupPages is touched, so the table of an
  // earlier build stays usable for a refresh.
  if (!Form || !Buffers.Ready()) return;
  if (!PutLabel(Buffers.Start, Form->UefiStartLabel) || !PutLabel(Buffers.End, Form->EndLabel)) return;

  EFI_HII_HANDLE Ours = gStartUp.SetupStringPackage;
  EFI_HII_HANDLE Setup = SetupHandleOf(Form);
  EFI_STRING_ID Prompt = NewSetupString(Setup, GetStringBestLanguage(Ours, SETUP_STRING_PROMPT, nullptr));
  EFI_STRING_ID Help = NewSetupString(Setup, GetStringBestLanguage(Ours, SETUP_STRING_EMPTY, nullptr));

  // An earlier build of this boot (setup entered again) leaves its table: the list is built anew.
  PoolFreeAndClear(&gSetupPages.UefiStringIds);
  gSetupPages.UefiCount = 0;
  if (AddUefiPageOptions(Form, Buffers.Options)) {
    AddOrderedList(Buffers.Start, UEFI_ORDER_QUESTION_ID, Form->UefiVarStoreId, Prompt, Help, Buffers.Options);
  } else {
    EFI_STRING_ID Text = NewSetupString(Setup, GetStringBestLanguage(Ours, SETUP_STRING_UEFI_FALLBACK, nullptr));
    AddText(Buffers.Start, Prompt, Help, Text);
  }
  UpdateFormLabels(Setup, Form->FormId, Buffers.Start, Buffers.End);
}

void EFIAPI BuildLegacyBootPage(EFI_EVENT, void *) {
  auto *Form = LocateProtocol<SetupBootFormProtocol>();
  RegionBuffers Buffers;
  if (!Form || !Buffers.Ready()) return;
  if (!PutLabel(Buffers.Start, Form->LegacyStartLabel) || !PutLabel(Buffers.End, Form->EndLabel)) return;

  EFI_HII_HANDLE Ours = gStartUp.SetupStringPackage;
  EFI_HII_HANDLE Setup = SetupHandleOf(Form);
  EFI_STRING_ID Help = NewSetupString(Setup, GetStringOrEnglish(Ours, SETUP_STRING_EMPTY));

  PoolFreeAndClear(&gSetupPages.LegacyStringIds);
  gSetupPages.LegacyCount = 0;
  // Zero sends a later refresh to the list; the message branch below stores an id again when it
  // applies.
  gSetupPages.LegacyMessageId = 0;
  if (gBootEntries.BbsAvailable && AddLegacyPageOptions(Form, Buffers.Options)) {
    EFI_STRING_ID Prompt = NewSetupString(Setup, GetStringOrEnglish(Ours, SETUP_STRING_PROMPT));
    AddOrderedList(Buffers.Start, LEGACY_ORDER_QUESTION_ID, Form->LegacyVarStoreId, Prompt, Help, Buffers.Options);
  } else {
    EFI_STRING_ID Prompt = NewSetupString(Setup, GetStringOrEnglish(Ours, SETUP_STRING_LEGACY_MESSAGE));
    // The message is shown as the prompt of the text line, so the prompt's id is the one a refresh
    // must rewrite.
    gSetupPages.LegacyMessageId = Prompt;
    EFI_STRING_ID Text = NewSetupString(Setup, GetStringOrEnglish(Ours, SETUP_STRING_EMPTY));
    AddText(Buffers.Start, Prompt, Help, Text);
  }
  UpdateFormLabels(Setup, Form->FormId, Buffers.Start, Buffers.End);
}

void EFIAPI RefreshUefiBootPage(EFI_EVENT, void *) {
  auto *Form = LocateProtocol<SetupBootFormProtocol>();
  if (!Form) return;
  RefreshPage(kUefiPage, Form);
}

void EFIAPI RefreshLegacyBootPage(EFI_EVENT, void *) {
  auto *Form = LocateProtocol<SetupBootFormProtocol>();
  if (!Form) return;
  // A nonzero id means the last build wrote the message and no list, so the record is not read.
  if (gSetupPages.LegacyMessageId != 0) {
    PoolPtr<CHAR16> Message(GetStringOrEnglish(gStartUp.SetupStringPackage, SETUP_STRING_LEGACY_MESSAGE));
    if (Message) SetStringInAllLanguages(SetupHandleOf(Form), gSetupPages.LegacyMessageId, Message.Get());
    return;
  }
  if (!LegacyBbsInfoAvailable()) return;
  RefreshPage(kLegacyPage, Form);
}

// A refresh needs the table of a build; if its signal comes first, RefreshPage finds no table and
// returns.
void RegisterUefiBootPageWatches() {
  ProtocolWatch(&gBootPagesBuildSignalGuid, BuildUefiBootPage, nullptr, nullptr);
  ProtocolWatch(&gBootPagesRefreshSignalGuid, RefreshUefiBootPage, nullptr, nullptr);
}

void RegisterLegacyBootPageWatches() {
  ProtocolWatch(&gBootPagesBuildSignalGuid, BuildLegacyBootPage, nullptr, nullptr);
  ProtocolWatch(&gBootPagesRefreshSignalGuid, RefreshLegacyBootPage, nullptr, nullptr);
}
