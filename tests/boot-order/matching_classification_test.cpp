// Option classes, the maker's switches and disabled items, the settings cache, display text.
#include "boot-order/options/load_option.h"
#include "boot-order/options/option_classification.h"
#include "boot-order/options/boot_order_settings.h"
#include "boot-order/options/display_text.h"
#include "tests/boot-order/options_fixture.h"

namespace options_test {
namespace {

using boot_order_test::MakeRecord;
using boot_order_test::PutPlatformVariable;
using boot_order_test::PutRecord;

// The class is a small number kept above the low three flag bits: removable is 1 and gives 8,
// fixed is 2 and gives 16. Both together make class 3, which is neither.
constexpr uint32_t kRemovable = DEVICE_CLASS_REMOVABLE << DEVICE_FLAG_CLASS_SHIFT;
constexpr uint32_t kFixed = DEVICE_CLASS_FIXED << DEVICE_FLAG_CLASS_SHIFT;

const Bytes kUsbDisk = DevicePath({PciRoot(), Pci(0x14, 0), Usb(2), HardDrive(1)});
// The USB node stands before the MAC node, so this option counts as USB and as network at once.
const Bytes kUsbNic = DevicePath({PciRoot(), Pci(0x14, 0), Usb(3), Mac(1), Ipv4()});
const Bytes kUsbClassPath = DevicePath({UsbClass()});
const Bytes kNic = DevicePath({PciRoot(), Pci(3, 0), Mac(1), Ipv6()});

class ClassificationTest : public OptionsFixture {
 protected:
  // The three variables of the maker's settings; QX_BootOptions given byte by byte.
  void Settings(const Bytes &BootOptions) {
    // The third list holds one enable flag per item. Legacy 0x20 and UEFI 2 are therefore
    // disabled, while 0x20 is enabled in the UEFI record, which lets a test tell which record was
    // consulted.
    PutRecord(Store(), gLegacyBootOrderRecordName, MakeRecord({0x20, 0x21}, {}, {0, 1}));
    PutRecord(Store(), gUefiBootOrderRecordName, MakeRecord({1, 2, 0x20}, {}, {1, 0, 1}));
    // Byte 4 is the switch for removable options and byte 5 the one for USB.
    PutPlatformVariable(Store(), gBootOptionsSettingsName, BootOptions);
  }
  // The cache keeps the three buffers for the rest of the driver's life.
  void ExpectCacheKept() { KeptAllocations = 3; }
};

struct OptionCase {
  const char *Name;
  Bytes FilePath;
  Bytes Optional;
  uint32_t Flags;
};

TEST_F(ClassificationTest, OptionClasses) {
  // USB and network options never count as removable here, even with the removable class set. A
  // legacy option is judged by its BBS index instead of its nodes: 18 and 20 are USB, 17 and 21
  // are not, and a USB node behind the BBS node changes nothing. One byte of optional data is too
  // short for an index, so the 18 in it is ignored. A legacy embedded network entry is neither
  // network nor removable.
  struct Case {
    OptionCase Option;
    bool Network, Usb, Removable;
  } Cases[] = {
      {{"removable disk", kDiskPath, {}, kRemovable}, false, false, true},
      {{"removable class with other flag bits", kDiskPath, {}, kRemovable | 0xF8000007u}, false, false, true},
      {{"class 3 is not removable", kDiskPath, {}, kRemovable | kFixed}, false, false, false},
      {{"fixed disk", kDiskPath, {}, kFixed}, false, false, false},
      {{"USB disk", kUsbDisk, {}, kRemovable}, false, true, false},
      {{"USB class node", kUsbClassPath, {}, kRemovable}, false, true, false},
      {{"network", kNic, {}, kRemovable}, true, false, false},
      {{"USB network", kUsbNic, {}, 0}, true, true, false},
      {{"legacy, BBS index 18", DevicePath({Bbs(2)}), Le16(18), kRemovable}, false, true, false},
      {{"legacy, BBS index 20", DevicePath({Bbs(2)}), Le16(20), 0}, false, true, false},
      {{"legacy, BBS index 21", DevicePath({Bbs(2)}), Le16(21), kRemovable}, false, false, true},
      {{"legacy, BBS index 17", DevicePath({Bbs(2)}), Le16(17), 0}, false, false, false},
      {{"legacy, optional data too short for an index", DevicePath({Bbs(2)}), {18}, kRemovable}, false, false, true},
      {{"legacy embedded network", DevicePath({Bbs(BBS_TYPE_EMBEDDED_NETWORK)}), Le16(3), kRemovable}, false, false,
       false},
      {{"legacy with a USB node after the BBS node", Cat({Bbs(2), Usb(1), kEnd}), Le16(3), 0}, false, false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Option.Name);
    OwnedRecord R;
    ASSERT_EQ(Fill(R, 1, 0, u"X", C.Option.FilePath, C.Option.Optional, C.Option.Flags), EFI_SUCCESS);
    EXPECT_EQ(IsNetworkOption(R.get()), C.Network);
    EXPECT_EQ(IsUsbBootOption(R.get()), C.Usb);
    EXPECT_EQ(IsRemovableClassOption(R.get()), C.Removable);
  }
  // A null record belongs to no class, so callers may pass one.
  EXPECT_FALSE(IsNetworkOption(nullptr));
  EXPECT_FALSE(IsUsbBootOption(nullptr));
  EXPECT_FALSE(IsRemovableClassOption(nullptr));
}

TEST_F(ClassificationTest, MakersSwitchesAllowOptionKinds) {
  const OptionCase Removable = {"removable", kDiskPath, {}, kRemovable};
  const OptionCase Fixed = {"fixed", kDiskPath, {}, kFixed};
  const OptionCase UsbDisk = {"USB disk", kUsbDisk, {}, kRemovable};
  const OptionCase UsbNic = {"USB network", kUsbNic, {}, 0};
  const OptionCase LegacyUsbNic = {"legacy USB embedded network", DevicePath({Bbs(BBS_TYPE_EMBEDDED_NETWORK)}),
                                   Le16(19), 0};
  // Only two kinds depend on a switch: removable disks on byte 4 and USB disks on byte 5. The
  // removable switch does not let a USB disk through although its class is removable. Fixed disks
  // and USB network options stay allowed in every row. The first four bytes have no effect, and a
  // switch beyond the end of the variable counts as off.
  struct Case {
    const char *Name;
    Bytes BootOptions;  // empty: QX_BootOptions missing
    bool Removable, Fixed, UsbDisk, UsbNic, LegacyUsbNic;
  } Cases[] = {
      {"no QX_BootOptions", {}, false, true, false, true, true},
      {"both switches off", {1, 1, 1, 1, 0, 0}, false, true, false, true, true},
      {"removable on", {0, 0, 0, 0, 1, 0}, true, true, false, true, true},
      {"USB on", {0, 0, 0, 0, 0, 1}, false, true, true, true, true},
      {"five bytes: the USB switch is not there", {0, 0, 0, 0, 1}, true, true, false, true, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Store().Clear();
    // Without this the cache would answer with the switches of the previous case, as it is never
    // refreshed from the store.
    BootOrderSettingsReset();
    const size_t Live = Fw.Memory().Stats().live_allocations;
    // The first case stores none of the three variables, so the settings can't be loaded and both
    // switches count as off.
    if (!C.BootOptions.empty()) Settings(C.BootOptions);
    const std::pair<const OptionCase *, bool> Expected[] = {
        {&Removable, C.Removable}, {&Fixed, C.Fixed}, {&UsbDisk, C.UsbDisk}, {&UsbNic, C.UsbNic},
        {&LegacyUsbNic, C.LegacyUsbNic}};
    for (const auto &[Option, Allowed] : Expected) {
      SCOPED_TRACE(Option->Name);
      OwnedRecord R;
      ASSERT_EQ(Fill(R, 1, 0, u"X", Option->FilePath, Option->Optional, Option->Flags), EFI_SUCCESS);
      EXPECT_EQ(IsOptionKindEnabled(R.get()), Allowed);
    }
    // Released here so that each case is a freshly loaded image.
    PoolFreeAndClear(&gBootOrderSettings.LegacyRecord);
    PoolFreeAndClear(&gBootOrderSettings.UefiRecord);
    PoolFreeAndClear(&gBootOrderSettings.BootOptions);
    EXPECT_EQ(Fw.Memory().Stats().live_allocations, Live);
  }
}

TEST_F(ClassificationTest, DisabledItemsOfTheRecordOfTheOptionsKind) {
  Settings({0, 0, 0, 0, 0, 0});
  ExpectCacheKept();
  // The path decides which record is asked: with a BBS node it is the legacy one, otherwise the
  // UEFI one. Number 0x20 is disabled only in the legacy record, so it comes out differently for
  // the two paths. A number that the record doesn't list is not disabled.
  struct Case {
    const char *Name;
    uint64_t Number;
    Bytes FilePath;
    bool Disabled;
  } Cases[] = {
      {"UEFI item disabled", 2, kDiskPath, true},
      {"UEFI item enabled", 1, kDiskPath, false},
      {"not in the UEFI record", 3, kDiskPath, false},
      {"legacy item disabled", 0x20, DevicePath({Bbs(2)}), true},
      {"legacy item enabled", 0x21, DevicePath({Bbs(2)}), false},
      {"a legacy number enabled in the UEFI record, for a UEFI option", 0x20, kDiskPath, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    OwnedRecord R;
    ASSERT_EQ(Fill(R, C.Number, 0, u"X", C.FilePath), EFI_SUCCESS);
    EXPECT_EQ(IsDisabledInMakerOrder(R.get()), C.Disabled);
  }
}

TEST_F(ClassificationTest, NothingIsDisabledWithoutAllThreeSettings) {
  OwnedRecord R;
  ASSERT_EQ(Fill(R, 2, 0, u"X", kDiskPath), EFI_SUCCESS);
  // Settings() writes all three variables again on each turn, so exactly one is absent at a time.
  // Option 2 is disabled in the UEFI record, yet the answer must be false even when only another
  // variable is gone.
  for (const CHAR16 *Missing : {gLegacyBootOrderRecordName, gUefiBootOrderRecordName, gBootOptionsSettingsName}) {
    Settings({0, 0, 0, 0, 0, 0});
    Store().Remove(Missing, gPlatformVariableGuid);
    EXPECT_FALSE(IsDisabledInMakerOrder(R.get()));
    EXPECT_FALSE(gBootOrderSettings.Loaded);
  }
  // An unusable record (more than 25 items) is no record.
  Settings({0, 0, 0, 0, 0, 0});
  // The record does list option 2 as disabled, so a false result can only mean that it was
  // rejected for its count of 26.
  BootOrderRecord Broken = MakeRecord({2}, {}, {0});
  Broken.Count = 26;
  PutRecord(Store(), gUefiBootOrderRecordName, Broken);
  EXPECT_FALSE(IsDisabledInMakerOrder(R.get()));
  // Each failed reading is retried by the next call.
  Settings({0, 0, 0, 0, 0, 0});
  // The cache is not reset in between: a failed load leaves Loaded false, which makes this call
  // read the variables anew.
  EXPECT_TRUE(IsDisabledInMakerOrder(R.get()));
  ExpectCacheKept();
}

TEST_F(ClassificationTest, SettingsAreReadOnceAndNeverRefreshed) {
  Settings({0, 0, 0, 0, 1, 0});
  ExpectCacheKept();
  OwnedRecord Disabled, Removable;
  ASSERT_EQ(Fill(Disabled, 2, 0, u"X", kDiskPath), EFI_SUCCESS);
  ASSERT_EQ(Fill(Removable, 5, 0, u"X", kDiskPath, {}, kRemovable), EFI_SUCCESS);
  ASSERT_TRUE(LoadBootOrderSettings());
  // Taken after the first load, so any later read of the store would raise the count.
  const size_t Reads = Store().Counters().reads;

  // Every setting changes: the cached ones still answer.
  PutRecord(Store(), gUefiBootOrderRecordName, MakeRecord({2}, {}, {1}));
  PutPlatformVariable(Store(), gBootOptionsSettingsName, {0, 0, 0, 0, 0, 0});
  Store().Remove(gLegacyBootOrderRecordName, gPlatformVariableGuid);
  EXPECT_TRUE(IsDisabledInMakerOrder(Disabled.get()));
  EXPECT_TRUE(IsOptionKindEnabled(Removable.get()));
  EXPECT_TRUE(LoadBootOrderSettings());
  EXPECT_EQ(Store().Counters().reads, Reads);
}

TEST_F(ClassificationTest, AFailedReadingFreesWhatWasRead) {
  Settings({0, 0, 0, 0, 1, 1});
  // The three buffers are allocated in this order. Failing the second or third therefore also
  // checks that the earlier ones are freed and their pointers cleared.
  for (size_t Nth = 1; Nth <= 3; ++Nth) {  // the legacy record, the UEFI record, QX_BootOptions
    SCOPED_TRACE(Nth);
    Fw.Memory().FailNthAllocation(Nth);
    EXPECT_FALSE(LoadBootOrderSettings());
    EXPECT_EQ(gBootOrderSettings.LegacyRecord, nullptr);
    EXPECT_EQ(gBootOrderSettings.UefiRecord, nullptr);
    EXPECT_EQ(gBootOrderSettings.BootOptions, nullptr);
  }
  Fw.Memory().FailNthAllocation(0);
}

TEST_F(ClassificationTest, ShortenWithEllipsis) {
  // A text longer than the width keeps width - 4 characters and gets three dots: for 10 that is 6
  // + 3 = 9 characters, which with the NUL fill 10. Exactly 10 characters stay as they are. Width
  // 4 leaves only the dots, and below 4 the text is not touched.
  struct Case {
    std::u16string Text;
    UINTN Width;
    std::u16string Expected;
  } Cases[] = {
      {u"ABCDEFGHIJKLMN", 10, u"ABCDEF..."},
      {u"ABCDEFGHIJK", 10, u"ABCDEF..."},
      {u"ABCDEFGHIJ", 10, u"ABCDEFGHIJ"},
      {u"ABCDE", 4, u"..."},
      {u"ABCDE", 3, u"ABCDE"},
      {u"ABCDE", 0, u"ABCDE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Width);
    // A copy, because the text is shortened in place.
    std::u16string Buffer = C.Text;
    ShortenWithEllipsis((CHAR16 *)Buffer.data(), C.Width);
    // The string object keeps its old length after the call, so the result is read again from the
    // pointer up to the first NUL.
    EXPECT_EQ(std::u16string((const char16_t *)Buffer.c_str()), C.Expected);
  }
  ShortenWithEllipsis(nullptr, 10);
}

}  // namespace
}  // namespace options_test
