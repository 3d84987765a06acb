/*
 * Turns a boot order record into a text of one line per option, then publishes that text and saves
 * it in a variable. A line takes the text of the database node whose slot carries the option's
 * number, or a category derived from the option itself. NumberCategories numbers the node texts in
 * place before the lines are built, while CountCategory numbers the derived ones from
 * gCategoryCounters. Both kinds of boot option share those counters, so the order in which the two
 * texts are built decides the derived numbers. When nothing is rebuilt, the saved texts are read,
 * checked for a terminator and published again.
 */
#include "boot-order/core/categories.h"

#include "boot-order/options/device_path_match.h"
#include "boot-order/options/media_probe.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/shared/driver_state.h"
#include "platform/protocols/block_io.h"
#include "platform/protocols/legacy_bios.h"
#include "support/device_path.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/strings.h"
#include "support/variables.h"

constinit CategoryCounterState gCategoryCounters = {};

// Without a reset the counters carry on, and a text built again would continue from the old
// numbers.
void CategoryCountersReset() { gCategoryCounters = CategoryCounterState{}; }

namespace {

// A row's position is also its index in the counter state. The comparison is with the whole text,
// so a category that is not listed here gets no number.
constexpr const CHAR16 *kCategoryRows[CATEGORY_ROW_COUNT] = {
    u"HDD:SATA",
    u"HDD:EMBEDDED",
    u"HDD:EXPANSION",
    u"HDD:USB",
    u"CDROM:SATA",
    u"CDROM:USB",
    u"NETWORK:EMBEDDED",
    u"NETWORK IPV4:EMBEDDED",
    u"NETWORK IPV6:EMBEDDED",
    u"NETWORK:EXPANSION",
    u"NETWORK IPV4:EXPANSION",
    u"NETWORK IPV6:EXPANSION",
};

// The counter is 8 bits wide: once at 255 it stays there (row counters only grow).
constexpr UINT8 kCounterLast = 255;

// USB peripheral types (bits 0-4 of the inquiry's first byte, qualifier 0) of optical drives.
constexpr UINT8 kUsbPeripheralCdDvd = 5;
constexpr UINT8 kUsbPeripheralOptical = 7;

// BBS indexes of the legacy categories.
constexpr UINT16 kBbsIndexCdrom = 0x12;
constexpr UINT16 kBbsIndexUsbFirst = 0x13;
constexpr UINT16 kBbsIndexUsbLast = 0x14;
constexpr UINT16 kBbsIndexHddFirst = 1;
constexpr UINT16 kBbsIndexHddLast = 8;
constexpr UINT16 kBbsIndexExpansionFirst = 0x15;
constexpr UINT16 kBbsIndexExpansionLast = 0x1C;
// An option without a BBS index (one made from a database node carries this one too).
constexpr UINT16 kBbsIndexNone = 0xFFFF;

// DeviceType of a path that begins with a whole BBS node; 0 (no BBS type) otherwise.
UINT16 BbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || Path->Type != BBS_DEVICE_PATH || Path->SubType != BBS_BBS_DP) return 0;
  // Four bytes of node header and two of DeviceType: a shorter node would be read past its end.
  if (DevicePathNodeLength(Path) < 6) return 0;
  return ReadUnaligned16((const UINT8 *)Path + 4);
}

// The index is the first two bytes of the optional data. Fewer than two bytes count as no index, a
// value outside all the ranges above.
UINT16 BbsIndexOf(const LoadOptionRecord *Option) {
  if (Option->OptionalData == nullptr || Option->OptionalDataSize < sizeof(UINT16)) return kBbsIndexNone;
  return ReadUnaligned16(Option->OptionalData);
}

BOOLEAN AppendNumber(TextBuilder *Builder, UINTN Value) {
  return TextBuilderAppend(Builder, u"%d", (int)Value) != nullptr;
}

// The category text of the first device slot bound to Number, or null.
const CHAR16 *SlotCategory(const OrderedDeviceSlot *Slots, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Slots[Index].Number != Number) continue;
    return Slots[Index].Entry != nullptr ? Slots[Index].Entry->CategoryText : nullptr;
  }
  return nullptr;
}

// Kind 1: of two slots whose options name the same device path, the one with the higher
// number comes first, so that it is the one numbered first.
void OrderSlotsOfEqualPaths(OrderedDeviceSlot *Slots, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    OwnedLoadOption First;
    if (EFI_ERROR(ReadBootOption(Slots[I].Number, First.Get()))) continue;
    for (UINTN J = I + 1; J < Count; ++J) {
      OwnedLoadOption Second;
      if (EFI_ERROR(ReadBootOption(Slots[J].Number, Second.Get()))) continue;
      if (!DevicePathsEqual(First->FilePathList, Second->FilePathList) || Slots[I].Number >= Slots[J].Number) continue;
      OrderedDeviceSlot Held;
      MemCopy(&Held, &Slots[I], sizeof Held);
      MemCopy(&Slots[I], &Slots[J], sizeof Held);
      // Slot I now stands for the other option, whose path is the same: First still serves
      // for the comparisons that follow.
      MemCopy(&Slots[J], &Held, sizeof Held);
    }
  }
}

struct MarshalKind {
  UINTN Kind;
  UINT32 StringId;
  const CHAR16 *VariableName;
};

const CHAR16 *BaseCategoryOf(UINTN Kind, const LoadOptionRecord *Option) {
  if (Kind == BOOT_KIND_UEFI) return UefiBaseCategory(Option);
  return LegacyBaseCategory(Option, BbsIndexOf(Option), Option->FilePathList);
}

// One line's category: the numbered text of the item's device, else the derived text
// (base ":" "EXPANSION") counted in the row table.
BOOLEAN AppendLineCategory(TextBuilder *Out, UINTN Kind, const LoadOptionRecord *Option, BOOLEAN Numbered) {
  const BootKindState &State = gBootEntries.Kind[Kind];
  // When the numbering failed, the node texts are passed over, since they would appear without
  // their numbers.
  const CHAR16 *Category = Numbered && State.Devices != nullptr
                               ? SlotCategory(State.Devices, State.DeviceCount, (UINT16)Option->Number)
                               : nullptr;
  if (Category != nullptr) return AppendText(Out, Category);

  OwnedTextBuilder Derived;
  const CHAR16 *Base = BaseCategoryOf(Kind, Option);
  // A legacy option without a base yields ":EXPANSION". No row matches that, nor
  // "UNKNOWN:EXPANSION" or "CDROM:EXPANSION", so such lines stay unnumbered.
  if (Base != nullptr && !AppendText(Derived.Builder(), Base)) return FALSE;
  if (!AppendText(Derived.Builder(), u":") || !AppendText(Derived.Builder(), u"EXPANSION")) return FALSE;
  // The text must be complete by now, as it is compared whole: the first "HDD:EXPANSION" becomes
  // "HDD:EXPANSION:1", the next one ends in 2.
  if (!CountCategory(Derived.Builder())) return FALSE;
  return AppendText(Out, Derived.Text());
}

void BuildStringMarshal(const MarshalKind &Kind, const BootOrderRecord *Record) {
  if (Record == nullptr) return;
  BootKindState &State = gBootEntries.Kind[Kind.Kind];
  // Must come before the loop, whose lines read the texts this call replaces.
  const BOOLEAN Numbered = NumberCategories(Kind.Kind, State.Devices, State.Devices != nullptr ? State.DeviceCount : 0);

  OwnedTextBuilder Out;
  // Clamped so that a record with too large a count cannot lead the loop past the item array.
  const UINTN Count = Record->Count < BOOT_ORDER_RECORD_CAPACITY ? Record->Count : BOOT_ORDER_RECORD_CAPACITY;
  for (UINTN Place = 0; Place < Count; ++Place) {
    OwnedLoadOption Option;
    // An option that cannot be read gets no line; the rest follow without a gap.
    if (EFI_ERROR(ReadBootOption(Record->Item[Place], Option.Get()))) continue;
    BOOLEAN Appended = AppendLineCategory(Out.Builder(), Kind.Kind, Option.Get(), Numbered);
    // The mark follows the number directly, as in "HDD:SATA:1(Disabled)".
    if (Appended && IsDisabledInMakerOrder(Option.Get())) Appended = AppendText(Out.Builder(), u"(Disabled)");
    if (Appended) Appended = AppendText(Out.Builder(), u"\n");
    // A text with a piece missing would name the wrong devices: nothing is handed on.
    if (!Appended) return;
  }
  if (Out.Text() == nullptr) return;
  PublishStringById(Kind.StringId, Out.Text());
  WriteVariable(Kind.VariableName, &gPlatformVariableGuid, EFI_VARIABLE_NV_BS_RT, Out.Size(), Out.Text());
}

void RepublishSaved(const CHAR16 *Name, UINT32 Id) {
  PoolPtr<CHAR16> Text;
  UINTN Size = 0;
  if (EFI_ERROR(ReadSavedText(Name, Text.Out(), &Size))) return;
  PublishStringById(Id, Text.Get());
}

}  // namespace

BOOLEAN AppendText(TextBuilder *Builder, const CHAR16 *Piece) {
  if (Piece == nullptr) return TRUE;
  // The piece goes through "%s", so a percent sign within it is not taken as a format. A null
  // piece counts as appended.
  return TextBuilderAppend(Builder, u"%s", Piece) != nullptr;
}

BOOLEAN CountCategory(TextBuilder *Text) {
  if (Text->Text == nullptr) return TRUE;
  for (UINTN Row = 0; Row < CATEGORY_ROW_COUNT; ++Row) {
    if (StrCompare(Text->Text, kCategoryRows[Row]) != 0) continue;
    UINT8 &Counter = gCategoryCounters.Counter[Row];
    // At 255 the counter stays put, so later devices of the row all show ":255" rather than
    // wrapping to 0.
    if (Counter < kCounterLast) ++Counter;
    return AppendText(Text, u":") && AppendNumber(Text, Counter);
  }
  return TRUE;
}

// To be run once per array: a text already numbered would be taken as a base again, "HDD:SATA:1"
// becoming "HDD:SATA:1:1".
BOOLEAN NumberCategories(UINTN Kind, OrderedDeviceSlot *Slots, UINTN Count) {
  if (Slots == nullptr || Count == 0) return TRUE;
  // Has to precede the numbering, because equal instances are numbered in array order.
  if (Kind == BOOT_KIND_UEFI) OrderSlotsOfEqualPaths(Slots, Count);

  // Marks the slots already numbered, so that their new texts are not taken for fresh categories
  // when the outer loop reaches them.
  PoolPtr<BOOLEAN> Done(static_cast<BOOLEAN *>(PoolAllocZero(Count * sizeof(BOOLEAN))));
  if (!Done) return FALSE;
  // Each slot not yet done sets a base, and the inner loops number all its nodes by rising
  // instance. Three "HDD:SATA" nodes with instances 2, 1 and 0 become "HDD:SATA:2", "HDD:SATA:1"
  // and plain "HDD:SATA".
  for (UINTN I = 0; I < Count; ++I) {
    if (Done.Get()[I] || Slots[I].Entry == nullptr) continue;
    // Kept aside: the slot's own text is replaced as soon as it is numbered.
    const CHAR16 *Base = Slots[I].Entry->CategoryText;
    if (Base == nullptr) continue;
    UINTN Counter = 1;
    for (UINTN Instance = 1; Instance <= CATEGORY_INSTANCE_LAST; ++Instance) {
      for (UINTN J = I; J < Count; ++J) {
        BootEntryNode *Node = Slots[J].Entry;
        if (Done.Get()[J] || Node == nullptr || Node->CategoryText == nullptr || Node->Instance != Instance) continue;
        if (StrCompare(Node->CategoryText, Base) != 0) continue;
        OwnedTextBuilder Numbered;
        if (AppendText(Numbered.Builder(), Base) && AppendText(Numbered.Builder(), u":") &&
            AppendNumber(Numbered.Builder(), Counter)) {
          Node->CategoryText = Numbered.Release();
        }
        // Grows even when the text could not be built: that node keeps its plain text, and the
        // others get the numbers they would have had.
        ++Counter;
        Done.Get()[J] = TRUE;
      }
    }
  }
  return TRUE;
}

const CHAR16 *UefiBaseCategory(const LoadOptionRecord *Option) {
  // LocateDevicePath moves the pointer it is given along the path, so it works on a copy and the
  // option's own pointer stays at the start.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Option->FilePathList;
  EFI_HANDLE Handle = nullptr;
  if (Cursor != nullptr && !EFI_ERROR(LocateDevicePath<EFI_BLOCK_IO_PROTOCOL>(&Cursor, &Handle))) {
    auto *BlockIo = HandleProtocol<EFI_BLOCK_IO_PROTOCOL>(Handle);
    EFI_DEVICE_PATH_PROTOCOL *HandlePath = DevicePathOfHandle(Handle);
    if (BlockIo == nullptr || HandlePath == nullptr) return u"UNKNOWN";
    // Off USB, removable media means an optical drive. On USB that flag would not do, since sticks
    // can be removable too, so the peripheral type decides.
    if (!HasUsbNode(HandlePath) && !HasUsbClassNode(HandlePath)) {
      return BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia ? u"CDROM" : u"HDD";
    }
    UINT8 Peripheral = UsbPeripheralType(Handle);
    return Peripheral == kUsbPeripheralCdDvd || Peripheral == kUsbPeripheralOptical ? u"CDROM" : u"HDD";
  }
  // Reached only when the path leads to no block device.
  if (EndsWithIpv4(Option->FilePathList)) return u"NETWORK IPV4";
  if (EndsWithIpv6(Option->FilePathList)) return u"NETWORK IPV6";
  return u"UNKNOWN";
}

// The tests run in order, and the first hit wins. Index 3 gives "HDD" only with a hard disk path,
// otherwise null; 0x16 gives "NETWORK" with an embedded network path, otherwise "HDD". A CD-ROM
// path is enough by itself, whatever the index.
const CHAR16 *LegacyBaseCategory(const LoadOptionRecord *, UINT16 BbsIndex, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT16 DeviceType = BbsDeviceType(Path);
  if (BbsIndex == kBbsIndexCdrom || DeviceType == BBS_CDROM) return u"CDROM";
  if (BbsIndex >= kBbsIndexUsbFirst && BbsIndex <= kBbsIndexUsbLast) return u"USB";
  if (BbsIndex >= kBbsIndexHddFirst && BbsIndex <= kBbsIndexHddLast && DeviceType == BBS_HARDDISK) return u"HDD";
  if (BbsIndex >= kBbsIndexExpansionFirst && BbsIndex <= kBbsIndexExpansionLast) {
    return DeviceType == BBS_EMBED_NETWORK ? u"NETWORK" : u"HDD";
  }
  return nullptr;
}

void PublishStringById(UINT32 Id, const CHAR16 *Text) {
  if (Text == nullptr) return;
  // A failed search leaves the pointer null, so the next call looks again.
  if (gStartUp.StringById == nullptr) gStartUp.StringById = LocateProtocol<StringByIdProtocol>();
  if (gStartUp.StringById == nullptr) return;
  gStartUp.StringById->SetStringById(Id, Text);
}

void BuildUefiStringMarshal(const BootOrderRecord *Record) {
  BuildStringMarshal({BOOT_KIND_UEFI, UEFI_MARSHAL_STRING_ID, gUefiStringMarshalName}, Record);
}

void BuildLegacyStringMarshal(const BootOrderRecord *Record) {
  BuildStringMarshal({BOOT_KIND_LEGACY, LEGACY_MARSHAL_STRING_ID, gLegacyStringMarshalName}, Record);
}

EFI_STATUS ReadSavedText(const CHAR16 *Name, CHAR16 **Text, UINTN *Size) {
  *Text = nullptr;
  *Size = 0;
  PoolPtr<CHAR16> Buffer;
  UINTN Bytes = 0;
  EFI_STATUS Status = ReadVariableAlloc(Name, &gPlatformVariableGuid, Buffer.Out(), &Bytes);
  if (EFI_ERROR(Status)) return Status;
  if (!Buffer) return EFI_NOT_FOUND;
  // The operating system can store anything here: only a terminated text is one.
  const UINTN Characters = StrBoundedLength(Buffer.Get(), Bytes / sizeof(CHAR16));
  // A length equal to the limit means no NUL was found. Ten bytes hold five characters: a NUL in
  // the fifth gives a size of 10, five other characters are refused. An empty value is refused
  // too, as 0 equals 0.
  if (Characters == Bytes / sizeof(CHAR16)) return EFI_COMPROMISED_DATA;
  *Size = (Characters + 1) * sizeof(CHAR16);
  *Text = Buffer.Release();
  return EFI_SUCCESS;
}

void RepublishSavedMarshals() {
  RepublishSaved(gUefiStringMarshalName, UEFI_MARSHAL_STRING_ID);
  if (ProtocolPresent(gLegacyBootSupportProtocolGuid))
    RepublishSaved(gLegacyStringMarshalName, LEGACY_MARSHAL_STRING_ID);
}
