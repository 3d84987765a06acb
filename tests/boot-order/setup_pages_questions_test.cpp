// The order questions' handlers: a selection toggles one Enabled byte of the browser's copy
// of the record and nothing else, unless a category switch forbids it; the browser data
// operations under them.
#include <string>

#include "tests/boot-order/setup_pages_browser_fixture.h"

namespace boot_order_test {
namespace {

using namespace options_test;

constexpr uint32_t kOwned = DEVICE_FLAG_DATABASE_OWNED;
// The keyed flag is paired with the owned bit because the legacy cases below are checked against
// the switches only when that bit is set; without it even two zero switches let the toggle
// through.
constexpr uint32_t kOwnedKeyed = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE;
// The device class is a field inside the flags word, so the class number has to be shifted into
// place before it can be or-ed with the flag bits.
constexpr uint32_t kRemovableClass = DEVICE_CLASS_REMOVABLE << DEVICE_FLAG_CLASS_SHIFT;

const Bytes kUsbPath = DevicePath({PciRoot(), Pci(0x14, 0), Usb(3)});
const Bytes kNvmePath = DevicePath({PciRoot(), Pci(0x1D, 0), Nvme(1)});
// Legacy paths open with a BBS node and may carry the hardware path after it. With the keyed flag
// that tail decides which switch counts: SATA answers to the removable switch, NVMe to the USB
// switch.
const Bytes kLegacySataPath = DevicePath({Bbs(2), PciRoot(), Pci(0x1F, 2), Sata(0)});
const Bytes kLegacyNvmePath = DevicePath({Bbs(2), PciRoot(), Pci(0x1D, 0), Nvme(1)});
const Bytes kLegacyUsbPath = DevicePath({Bbs(5)});
// Optional data of the legacy USB option: the BBS index as two little-endian bytes, 19 becoming 13
// 00 in hex.
const Bytes kBbsIndex19 = Le16(19);

// The user moved the third item to the front and has not saved: the handler must keep that.
const BootOrderRecord kUnsavedReorder = MakeRecord({0x10, 0x11, 0x12}, {3, 1, 2}, {1, 0, 1});
// The Enabled flags are consecutive bytes and item 2 has its flag at byte 80, so item 3,
// Enabled[2], is at 81.
constexpr size_t kThirdEnabledByte = 81;

// One option and switch state, with the status the handler must return. Legacy chooses both the
// handler and the record it works on.
struct ToggleCase {
  const char *What;
  bool Legacy;
  Bytes Path;
  Bytes Optional;
  uint32_t Flags;
  int Removable;  // switch bytes 4 and 5; -1: the browser holds no QX_BootOptions
  int Usb;
  EFI_STATUS Expected;
};

class QuestionHandlerTest : public BrowserFixture {};

// Value 3 means the third item as stored, Boot0012, not the third one displayed: the order {3, 1,
// 2} shows that item first. A handler that indexed by display position would touch another byte
// and look up another option.
TEST_F(QuestionHandlerTest, ValueThreeTogglesByte81UnlessASwitchForbidsIt) {
  const ToggleCase Cases[] = {
      {"uefi usb, usb switch off", false, kUsbPath, {}, 0, 1, 0, EFI_UNSUPPORTED},
      {"uefi usb, usb switch on", false, kUsbPath, {}, 0, 0, 1, EFI_SUCCESS},
      {"uefi usb, no switches in the browser", false, kUsbPath, {}, 0, -1, -1, EFI_SUCCESS},
      {"uefi removable class, removable switch off", false, kNvmePath, {}, kRemovableClass, 0, 1, EFI_UNSUPPORTED},
      {"uefi fixed disk, both switches off", false, kDiskPath, {}, 0, 0, 0, EFI_SUCCESS},
      {"legacy bbs 19 not database owned, usb switch off", true, kLegacyUsbPath, kBbsIndex19, 0, 0, 0, EFI_SUCCESS},
      {"legacy bbs 19 database owned, usb switch off", true, kLegacyUsbPath, kBbsIndex19, kOwned, 1, 0,
       EFI_UNSUPPORTED},
      {"legacy keyed sata, removable switch off", true, kLegacySataPath, {}, kOwnedKeyed, 0, 1, EFI_UNSUPPORTED},
      {"legacy keyed sata, usb switch off", true, kLegacySataPath, {}, kOwnedKeyed, 1, 0, EFI_SUCCESS},
      {"legacy keyed nvme, usb switch off", true, kLegacyNvmePath, {}, kOwnedKeyed, 1, 0, EFI_UNSUPPORTED},
      {"legacy keyed nvme, removable switch off", true, kLegacyNvmePath, {}, kOwnedKeyed, 0, 1, EFI_SUCCESS},
      {"legacy owned removable class, removable switch off",
       true,
       kLegacyNvmePath,
       {},
       kOwned | kRemovableClass,
       0,
       1,
       EFI_UNSUPPORTED},
  };
  for (const ToggleCase &C : Cases) {
    SCOPED_TRACE(C.What);
    const CHAR16 *Name = C.Legacy ? gLegacyBootOrderRecordName : gUefiBootOrderRecordName;
    // Drops the record and switches of the previous case; otherwise the case with -1 would still
    // find switches in the browser.
    Browser.Discard();
    HoldRecord(Name, kUnsavedReorder);
    if (C.Removable >= 0) HoldSwitches(uint8_t(C.Removable), uint8_t(C.Usb));
    // Boot0012 is written anew for each case, since the handler judges the category by the
    // option's path, optional data and flags.
    PutOption(Fw.Variables(), 0x12, OptionBytes(LOAD_OPTION_ACTIVE, "Third", C.Path, C.Optional, C.Flags));

    EXPECT_EQ(C.Legacy ? SelectLegacy(3) : SelectUefi(3), C.Expected);
    Bytes Want = RecordBytes(kUnsavedReorder);
    // The flag starts at 1, so a permitted toggle leaves 0. Comparing the whole record also proves
    // that the unsaved order survived and that a refusal changed nothing.
    if (C.Expected == EFI_SUCCESS) Want[kThirdEnabledByte] = 0;
    EXPECT_EQ(HeldRecord(Name), Want);
  }
  // Nothing reached the variable store: the browser saves, not the handler.
  EXPECT_EQ(Fw.Variables().Find(gUefiBootOrderRecordName, gPlatformVariableGuid), nullptr);
  EXPECT_EQ(Fw.Variables().Find(gLegacyBootOrderRecordName, gPlatformVariableGuid), nullptr);
}

TEST_F(QuestionHandlerTest, TogglingTwiceRestoresTheFlagAndEveryWriteAsksForTheWholeRecord) {
  HoldRecord(gUefiBootOrderRecordName, kUnsavedReorder);
  PutOption(Fw.Variables(), 0x11, OptionBytes(LOAD_OPTION_ACTIVE, "Second", kDiskPath));

  ASSERT_EQ(SelectUefi(2), EFI_SUCCESS);
  EXPECT_EQ(HeldRecord(gUefiBootOrderRecordName)[80], 1);  // was 0
  ASSERT_EQ(SelectUefi(2), EFI_SUCCESS);
  EXPECT_EQ(HeldRecord(gUefiBootOrderRecordName), RecordBytes(kUnsavedReorder));

  // The width is hexadecimal: 0x68 is 104 bytes, the whole record from offset 0, although a toggle
  // changes a single byte.
  const std::u16string Request = std::u16string(gDummyConfigHeader) + u"&OFFSET=0&WIDTH=0000000000000068";
  EXPECT_EQ(Routing.LastRequest(), Request);
  ASSERT_EQ(Browser.Written().size(), 2u);
  // rfind with position 0 is a starts-with test; the value digits after the prefix are left
  // unchecked here.
  EXPECT_EQ(Browser.Written()[0].rfind(u"OFFSET=0&WIDTH=0000000000000068&VALUE=", 0), 0u);
}

// The write takes no length, so its caller must supply 104 bytes. In a 200-byte variable the first
// 104 change and the last 96 stay zero.
TEST_F(QuestionHandlerTest, WriteBlockAsksForWidth68WhateverTheVariable) {
  Browser.Hold(gPlatformVariableGuid, u"Wide", Bytes(200, 0));
  const Bytes Block(104, 0xA5);
  ASSERT_TRUE(BrowserWriteBlock(u"Wide", Block.data()));
  EXPECT_EQ(Routing.LastRequest(), std::u16string(gDummyConfigHeader) + u"&OFFSET=0&WIDTH=0000000000000068");
  Bytes Want(200, 0);
  std::fill(Want.begin(), Want.begin() + 104, 0xA5);
  EXPECT_EQ(Browser.Held(gPlatformVariableGuid, u"Wide"), Want);
}

TEST_F(QuestionHandlerTest, SelectionsThatNameNoItemLeaveTheRecordAlone) {
  HoldRecord(gUefiBootOrderRecordName, kUnsavedReorder);
  HoldRecord(gLegacyBootOrderRecordName, kUnsavedReorder);
  // Boot0010 exists, so the refusals below come from the value or question id, and the last check
  // fails for want of the record rather than the option.
  PutOption(Fw.Variables(), 0x10, OptionBytes(LOAD_OPTION_ACTIVE, "First", kDiskPath));

  // Values count from 1, so with three items 0 and 4 are the nearest values outside the range.
  EXPECT_EQ(SelectUefi(0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SelectUefi(4), EFI_INVALID_PARAMETER);  // Count is 3
  EXPECT_EQ(SelectLegacy(0xFFFF), EFI_INVALID_PARAMETER);
  // Each handler accepts its own question id alone, even when the value would name a valid item.
  EXPECT_EQ(Select(OnUefiOrderQuestion, LEGACY_ORDER_QUESTION_ID, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Select(OnLegacyOrderQuestion, UEFI_ORDER_QUESTION_ID, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OnUefiOrderQuestion(nullptr), EFI_INVALID_PARAMETER);
  SetupQuestionEvent NoAnswer{};
  NoAnswer.QuestionId = UEFI_ORDER_QUESTION_ID;
  EXPECT_EQ(OnUefiOrderQuestion(&NoAnswer), EFI_INVALID_PARAMETER);
  // Item 0x11 has no Boot####: its read status, nothing changes.
  EXPECT_EQ(SelectUefi(2), EFI_NOT_FOUND);

  // An empty write list says more than equal records: writing back identical bytes would show up
  // here too.
  EXPECT_TRUE(Browser.Written().empty());
  EXPECT_EQ(HeldRecord(gUefiBootOrderRecordName), RecordBytes(kUnsavedReorder));
  EXPECT_EQ(HeldRecord(gLegacyBootOrderRecordName), RecordBytes(kUnsavedReorder));

  // A record the browser does not hold.
  Browser.Discard();
  EXPECT_EQ(SelectUefi(1), EFI_NOT_FOUND);
}

TEST_F(QuestionHandlerTest, BrowserReadsNeedTheBrowserTheRoutingAndRoom) {
  HoldSwitches(7, 9);
  UINT8 Six[6] = {};
  ASSERT_TRUE(BrowserReadBlock(gBootOptionsSettingsName, sizeof Six, Six));
  EXPECT_EQ(Bytes(Six, Six + 6), (Bytes{1, 1, 1, 1, 7, 9}));
  // Four bytes cannot take the six held, and the read fails instead of returning a shortened copy.
  UINT8 Four[4] = {};
  EXPECT_FALSE(BrowserReadBlock(gBootOptionsSettingsName, sizeof Four, Four));  // does not fit
  EXPECT_FALSE(BrowserReadBlock(u"NotHeld", sizeof Six, Six));

  // Reads and writes both go through the routing protocol, so losing it makes both return false
  // while the browser still holds the switches.
  gStartUp.HiiConfigRouting = nullptr;
  EXPECT_FALSE(BrowserReadBlock(gBootOptionsSettingsName, sizeof Six, Six));
  EXPECT_FALSE(BrowserWriteBlock(gBootOptionsSettingsName, Bytes(104, 0).data()));
}

TEST_F(QuestionHandlerTest, WithoutAFormBrowserThereIsNoData) {
  Fw.Protocols().UninstallProtocolInterface(Fw.Protocols().HandlesWith(gEfiFormBrowser2ProtocolGuid)[0],
                                            &gEfiFormBrowser2ProtocolGuid, Browser.Protocol());
  // This fills the test browser object directly, so the data exists but cannot be reached without
  // the protocol; the handler reports it as a record not found.
  HoldRecord(gUefiBootOrderRecordName, kUnsavedReorder);
  EXPECT_EQ(BrowserResults(gUefiBootOrderRecordName, nullptr), nullptr);
  EXPECT_EQ(SelectUefi(1), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace boot_order_test
