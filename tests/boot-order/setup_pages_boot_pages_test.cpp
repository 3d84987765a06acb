// The boot-order regions of the setup's boot form: what the build writes into the form, the
// texts the browser then shows (as a reader of the setup's package list finds them), and the
// refresh that follows the browser's uncommitted copy of the record.
#include <array>
#include <deque>
#include <string>

#include "boot-order/setup-pages/boot_pages.h"
#include "boot-order/setup-pages/setup_pages_state.h"
#include "boot-order/setup-pages/setup_strings.h"
#include "boot-order/shared/device_arrays.h"
#include "support/hii_packages.h"
#include "testbed/companions/setup_boot_form.h"
#include "testbed/csm/legacy_bios.h"
#include "tests/boot-order/setup_pages_browser_fixture.h"

namespace boot_order_test {
namespace {

using namespace options_test;
using testbed::BootRegion;

// Test device names go into a package list under their own id, apart from the driver's strings,
// which SetUp registers under gBootOrderHiiPackageListId.
constexpr EFI_GUID kDeviceNamesGuid =
    EFI_GUID_INIT(0x0DEB1CE5, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// Both flags sit together on option 0x13 below, the case where an entry of the existing array
// still gets no line in the list.
constexpr uint32_t kOwnedKeyed = DEVICE_FLAG_DATABASE_OWNED | DEVICE_FLAG_KEYED_PRESENCE;
const std::u16string kDisabled = u"  (Disabled)";

// The fixture owns all the storage that gBootEntries points into during a test: nodes,
// descriptions and slot arrays. Tests fill it through the Add helpers, store a record, run a build
// and then read the form back.
class BootPagesTest : public BrowserFixture {
 protected:
  // The form and the driver's strings must both be in place before a page is built. A failed
  // ASSERT here makes gtest skip the test body, though TearDown still runs.
  void SetUp() override {
    BrowserFixture::SetUp();
    ASSERT_EQ(Form.Install(), EFI_SUCCESS);
    gStartUp.SetupStringPackage =
        RegisterHiiPackages(&gBootOrderHiiPackageListId, nullptr, SetupStringPackages(), nullptr);
    ASSERT_NE(gStartUp.SetupStringPackage, nullptr);
  }
  void TearDown() override {
    // The tables live until the end of boot services: that end is here.
    PoolFreeAndClear(&gSetupPages.UefiStringIds);
    PoolFreeAndClear(&gSetupPages.LegacyStringIds);
    BrowserFixture::TearDown();
  }

  // Device names, each string id i + 1 of one en-US package.
  void RegisterNames(const std::vector<std::u16string> &Names) {
    // Call this before AddDevice, since each node copies the handle held in Names_ at that moment.
    // A later call changes the handle only for nodes added after it.
    Names_ = Register(hii_test::PackageList(kDeviceNamesGuid, {hii_test::StringPackage("en-US", Names)}));
  }
  // Name is a one-based string id, so 1 picks the first text given to RegisterNames. The slot
  // keeps the node's address, which stays valid because adding at the end of a deque does not move
  // its elements. DeviceCount is the next free index, and there is room for 25 devices of each
  // kind.
  void AddDevice(UINT32 Kind, UINT16 Number, EFI_STRING_ID Name) {
    BootEntryNode &Node = Nodes_.emplace_back();
    Node.Number = Number;
    Node.StringPackage = Names_;
    Node.StringId = Name;
    BootKindState &State = gBootEntries.Kind[Kind];
    Devices_[Kind][State.DeviceCount] = OrderedDeviceSlot{0, Number, {&Node}, nullptr};
    State.Devices = Devices_[Kind].data();
    ++State.DeviceCount;
  }
  // The slot points at the characters of the stored copy, not at the caller's string. A deque
  // matters here: a vector would move its strings when it grows, and a short string keeps its
  // characters inside the object, so earlier pointers would dangle. The limit is 25 entries of
  // each kind.
  void AddExisting(UINT32 Kind, UINT16 Number, const std::u16string &Description) {
    std::u16string &Copy = Descriptions_.emplace_back(Description);
    BootKindState &State = gBootEntries.Kind[Kind];
    OrderedDeviceSlot Slot{0, Number, {nullptr}, nullptr};
    Slot.Description = Copy.data();
    Existing_[Kind][State.ExistingCount] = Slot;
    State.Existing = Existing_[Kind].data();
    ++State.ExistingCount;
  }

  // Ids are looked up through the setup form's handle, so this finds texts in the setup's own
  // package list. The driver's strings need the handle in gStartUp.SetupStringPackage instead.
  std::u16string Text(uint16_t Id, const char *Language = "en-US") {
    return testbed::SetupBootForm::Text(Strings, Form.Handle(), Id, Language);
  }
  // The region's entries in the order the browser shows them for the record it holds (or,
  // before setup opened, the stored one).
  std::vector<std::u16string> Shown(BootRegion Region) {
    // The record supplies the order and the region supplies the string ids, so a reordered held
    // copy changes the result without a new build.
    const CHAR16 *Name = Region == BootRegion::Uefi ? gUefiBootOrderRecordName : gLegacyBootOrderRecordName;
    Bytes Record = HeldRecord(Name);
    if (Record.empty()) Record = StoredBytes(Fw.Variables(), Name);
    std::vector<std::u16string> Out;
    for (const auto &Option : testbed::SetupBootForm::ShownOrder(Form.RegionOf(Region), Record)) {
      Out.push_back(Text(Option.string));
    }
    return Out;
  }

  testbed::SetupBootForm Form{Fw, Database};

 private:
  EFI_HII_HANDLE Names_ = nullptr;
  std::deque<BootEntryNode> Nodes_;
  std::deque<std::u16string> Descriptions_;
  // The first index is the boot kind and the second the slot. BootKindState points straight at a
  // row, so these arrays must stay in place while the driver code runs.
  std::array<std::array<OrderedDeviceSlot, 25>, 2> Devices_{};
  std::array<std::array<OrderedDeviceSlot, 25>, 2> Existing_{};
};

TEST_F(BootPagesTest, TheDriversStringsHoldEveryLanguageInOrder) {
  const UINT8 *Array = SetupStringPackages();
  // The array opens with its total length as four bytes, and that total counts the length field
  // itself. The walk below therefore starts at 4 and must end at 5873.
  EXPECT_EQ(ReadUnaligned32(Array), 5873u);
  struct Expected {
    const char *Tag;
    std::u16string Name, Fallback, Suffix;
  };
  const Expected Languages[] = {
      {"en-US", u"English", u"Uefi - QXTODO to select proper string", u"  (Disabled)"},
      {"da-DA", u"Dansk", u"UEFI", u"  (Deaktiveret)"},
      {"de-DE", u"Deutsch", u"UEFI", u"  (Deaktiviert)"},
      {"es-ES", u"Español", u"UEFI", u"  (Desactivado)"},
      {"fi-FI", u"Suomi", u"UEFI", u"  (Poistettu käytöstä)"},
      {"fr-FR", u"Français", u"UEFI", u"  (Désactivé)"},
      {"it-IT", u"Italiano", u"UEFI", u"  (Disabilitato)"},
      {"ja-JA", u"にほんご", u"UEFI", u"  （無効）"},
      {"nl-BE", u"Nederlands", u"UEFI", u"  (Uitgeschakeld)"},
      {"no-NO", u"Norsk", u"UEFI", u"  (Deaktivert)"},
      {"pt-PT", u"Português", u"UEFI", u"  (Desativado)"},
      {"sv-SV", u"Svenska", u"UEFI", u"  (Inaktiverad)"},
      {"zh-CN", u"简体中文", u"UEFI", u"  （已禁用）"},
      {"zh-TW", u"繁体中文", u"UEFI", u"  (已停用)"},
      {"ru-RU", u"Русский", u"UEFI - QXTODO для выбора правильной строки", u"  (Отключено)"},
  };
  // Packages in this order: each header names its language right after the fixed part.
  size_t At = 4;
  // At always stands on the start of a package, so a wrong order or a wrong length shows up as a
  // tag mismatch in the next round.
  for (const Expected &L : Languages) {
    SCOPED_TRACE(L.Tag);
    // The fixed part is 46 bytes: 4 of package header, 4 of header size, 4 of string offset, 32 of
    // language window and 2 of language name id. A five-letter tag with its terminator adds 6,
    // which gives the 52 checked next.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Array + At + 46)), L.Tag);
    EXPECT_EQ(ReadUnaligned32(Array + At + 4), 52u);  // header size
    // A package length is 24 bits, low byte first. The fourth byte holds the package type and must
    // stay out of the sum. For example, bytes 80 01 00 in hex give 0x180, or 384.
    At += Array[At] | Array[At + 1] << 8 | Array[At + 2] << 16;
    EFI_HII_HANDLE Ours = gStartUp.SetupStringPackage;
    auto Get = [&](uint16_t Id) { return testbed::SetupBootForm::Text(Strings, Ours, Id, L.Tag); };
    EXPECT_EQ(Get(1), L.Name);
    // The tenth character is compared with itself, so this line tests only the nine leading
    // spaces. The next line then rules out a tenth space.
    EXPECT_EQ(Get(2).substr(0, 10), u"         " + Get(2).substr(9, 1));
    EXPECT_NE(Get(2)[9], u' ');
    EXPECT_EQ(Get(3), L.Fallback);
    EXPECT_EQ(Get(4), u"");
    EXPECT_EQ(Get(5), u"         ---------------------------");
    EXPECT_EQ(Get(6), L.Suffix);
  }
  // Ending exactly at the total length shows that nothing follows the fifteenth package.
  EXPECT_EQ(At, 5873u);
  EXPECT_EQ(testbed::SetupBootForm::Text(Strings, gStartUp.SetupStringPackage, 2, "en-US"),
            u"         Enable legacy boot, save settings & exit, then return to setup.");
}

TEST_F(BootPagesTest, ARecordWithoutItemsGivesTheFallbackTextInTheCurrentLanguage) {
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, MakeRecord({}));
  BuildUefiBootPage(nullptr, nullptr);
  testbed::BootRegionContent Region = Form.RegionOf(BootRegion::Uefi);
  ASSERT_TRUE(Region.found);
  EXPECT_FALSE(Region.ordered_list);
  // With no items to order, the region holds a single text opcode in place of the ordered list.
  EXPECT_EQ(Region.opcodes, 1u);
  EXPECT_EQ(Text(Region.prompt), u"         ---------------------------");
  EXPECT_EQ(Text(Region.help), u"");
  // Made from the driver's string in the current language, set alike in all of the setup's.
  EXPECT_EQ(Text(Region.text_two), u"Uefi - QXTODO to select proper string");
  EXPECT_EQ(Text(Region.text_two, "fr-FR"), u"Uefi - QXTODO to select proper string");

  Fw.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {'f', 'r', '-', 'F', 'R', 0});
  // The text is read back under en-US and is still the French package's fallback. PlatformLang
  // picks the source string, and the result is written to every language of the setup, not just
  // the current one.
  BuildUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Text(Form.RegionOf(BootRegion::Uefi).text_two), u"UEFI");
  // The legacy region was never touched.
  EXPECT_EQ(Form.RegionOf(BootRegion::Legacy).opcodes, 0u);
}

TEST_F(BootPagesTest, EntriesAreNamedByDeviceAndDescriptionAndItemsInNeitherArrayGetNone) {
  RegisterNames({u"NVMe Disk", u"Forty characters of a device name ......", u"SATA Disk"});
  const std::u16string Thirty = u"thirty characters of text ....";
  // 0x10 a device; 0x11 an option only; 0x12 in neither array; 0x13 a keyed database option
  // only; 0x14 device and option, disabled by the user; 0x15 an option whose Boot#### is gone.
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName,
            MakeRecord({0x10, 0x11, 0x12, 0x13, 0x14, 0x15}, {}, {1, 1, 1, 1, 0, 1}));
  // No Boot0010 variable is stored, so a device entry is enough to name an item.
  AddDevice(BOOT_KIND_UEFI, 0x10, 1);
  AddExisting(BOOT_KIND_UEFI, 0x11, u"UEFI Shell");
  PutOption(Fw.Variables(), 0x11, OptionBytes(LOAD_OPTION_ACTIVE, "UEFI Shell", kDiskPath));
  AddExisting(BOOT_KIND_UEFI, 0x13, u"Keyed");
  PutOption(Fw.Variables(), 0x13, OptionBytes(LOAD_OPTION_ACTIVE, "Keyed", kDiskPath, {}, kOwnedKeyed));
  AddDevice(BOOT_KIND_UEFI, 0x14, 2);
  AddExisting(BOOT_KIND_UEFI, 0x14, Thirty);
  PutOption(Fw.Variables(), 0x14, OptionBytes(LOAD_OPTION_ACTIVE, "x", kDiskPath));
  // No Boot0015 variable is stored either, yet the item keeps its line because its description
  // comes from the existing array.
  AddExisting(BOOT_KIND_UEFI, 0x15, u"Gone");

  BuildUefiBootPage(nullptr, nullptr);
  testbed::BootRegionContent Region = Form.RegionOf(BootRegion::Uefi);
  ASSERT_TRUE(Region.ordered_list);
  EXPECT_EQ(Region.question_id, UEFI_ORDER_QUESTION_ID);
  EXPECT_EQ(Region.varstore_id, Form.Layout().uefi_varstore_id);
  EXPECT_EQ(Text(Region.prompt), u"         ---------------------------");
  std::vector<uint8_t> Values;
  for (const auto &Option : Region.options) Values.push_back(Option.value);
  // A value is the item's one-based place in the record, not its place in the list. Items 0x12 and
  // 0x13 would be 3 and 4; they are left out and the later values do not close up.
  EXPECT_EQ(Values, (std::vector<uint8_t>{1, 2, 5, 6}));
  // 40 + 30 characters cut to 66 with "...", then the suffix: 78 in all.
  const std::u16string Cut = (u"Forty characters of a device name ......" + Thirty).substr(0, 63) + u"...";
  EXPECT_EQ(Shown(BootRegion::Uefi),
            (std::vector<std::u16string>{u"NVMe Disk", u"UEFI Shell", Cut + kDisabled, u"Gone"}));
  // The cut text is 63 characters plus three dots, so 66, and the suffix adds 12.
  EXPECT_EQ((Cut + kDisabled).size(), 78u);

  // The table has one slot for each record item, with 0 where an item got no text. Its index
  // therefore differs from the option index: item 0x14 is slot 4 here but option 2 in the region.
  ASSERT_EQ(gSetupPages.UefiCount, 6u);
  EXPECT_EQ(gSetupPages.UefiStringIds[0], Region.options[0].string);
  EXPECT_EQ(gSetupPages.UefiStringIds[2], 0);  // neither array
  EXPECT_EQ(gSetupPages.UefiStringIds[3], 0);  // keyed database option only
  EXPECT_EQ(gSetupPages.UefiStringIds[4], Region.options[2].string);
}

// The same 70 characters are cut to 66 when the item is disabled, as the test above shows. Without
// the suffix they are not shortened.
TEST_F(BootPagesTest, TheSameSeventyCharactersEnabledAreKeptWhole) {
  RegisterNames({u"Forty characters of a device name ......"});
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, MakeRecord({0x14}));
  AddDevice(BOOT_KIND_UEFI, 0x14, 1);
  AddExisting(BOOT_KIND_UEFI, 0x14, u"thirty characters of text ....");
  PutOption(Fw.Variables(), 0x14, OptionBytes(LOAD_OPTION_ACTIVE, "x", kDiskPath));
  BuildUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Shown(BootRegion::Uefi),
            (std::vector<std::u16string>{u"Forty characters of a device name ......thirty characters of text ...."}));
}

TEST_F(BootPagesTest, ASecondBuildInOneBootBuildsTheListAgain) {
  RegisterNames({u"NVMe Disk"});
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, MakeRecord({0x10}));
  AddDevice(BOOT_KIND_UEFI, 0x10, 1);
  BuildUefiBootPage(nullptr, nullptr);
  BuildUefiBootPage(nullptr, nullptr);  // the user entered setup again
  testbed::BootRegionContent Region = Form.RegionOf(BootRegion::Uefi);
  EXPECT_TRUE(Region.ordered_list);
  EXPECT_EQ(Shown(BootRegion::Uefi), (std::vector<std::u16string>{u"NVMe Disk"}));
  // The refresh rewrites texts under the ids in this table, so after a rebuild it must hold the
  // ids the new list uses.
  EXPECT_EQ(gSetupPages.UefiStringIds[0], Region.options[0].string);
}

TEST_F(BootPagesTest, WithoutLegacySupportTheLegacyRegionAsksToEnableIt) {
  testbed::csm::LegacyBios Csm(Fw.Hardware());
  ASSERT_EQ(Csm.Install(Fw), EFI_SUCCESS);
  // The record has an item with both a description and a stored option, so the message cannot come
  // from an empty list. What differs from the next test is that BbsAvailable is not set.
  PutRecord(Fw.Variables(), gLegacyBootOrderRecordName, MakeRecord({0x20}));
  AddExisting(BOOT_KIND_LEGACY, 0x20, u"Disk");
  PutOption(Fw.Variables(), 0x20, OptionBytes(LOAD_OPTION_ACTIVE, "Disk", DevicePath({Bbs(BBS_HARDDISK)}), Le16(1)));

  BuildLegacyBootPage(nullptr, nullptr);  // the legacy synchronisation has not seen a BBS table
  testbed::BootRegionContent Region = Form.RegionOf(BootRegion::Legacy);
  ASSERT_TRUE(Region.found);
  EXPECT_FALSE(Region.ordered_list);
  const std::u16string Message = u"         Enable legacy boot, save settings & exit, then return to setup.";
  EXPECT_EQ(Text(Region.prompt), Message);
  EXPECT_EQ(Text(Region.text_two), u"");
  EXPECT_EQ(gSetupPages.LegacyMessageId, Region.prompt);

  // The refresh only refreshes the message, in the language now current.
  Fw.Variables().Put(u"PlatformLang", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT, {'f', 'r', '-', 'F', 'R', 0});
  // Region was read before the refresh, so finding the French text under its old prompt id shows
  // that the string was replaced in place and the form's opcodes needed no rebuild.
  RefreshLegacyBootPage(nullptr, nullptr);
  EXPECT_EQ(Text(Region.prompt), std::u16string(u"         Activez le démarrage propriétaire, enregistrez les "
                                                u"paramètres et quitter, puis retournez à l'étape de configuration."));
}

TEST_F(BootPagesTest, ALegacyOptionOutsideTheDeviceArrayIsNamedByItsCategory) {
  testbed::csm::LegacyBios Csm(Fw.Hardware());
  ASSERT_EQ(Csm.Install(Fw), EFI_SUCCESS);
  // This flag makes the build produce the list instead of the message asking to enable legacy
  // boot.
  gBootEntries.BbsAvailable = TRUE;
  RegisterNames({u"Onboard LAN"});
  PutRecord(Fw.Variables(), gLegacyBootOrderRecordName, MakeRecord({0x20, 0x21, 0x22}));
  AddExisting(BOOT_KIND_LEGACY, 0x20, u"WDC WD10EZEX");
  PutOption(Fw.Variables(), 0x20,
            OptionBytes(LOAD_OPTION_ACTIVE, "WDC WD10EZEX", DevicePath({Bbs(BBS_HARDDISK)}), Le16(1)));
  AddDevice(BOOT_KIND_LEGACY, 0x21, 1);
  PutOption(Fw.Variables(), 0x21, OptionBytes(LOAD_OPTION_ACTIVE, "LAN", DevicePath({Bbs(6)}), Le16(0x15)));
  // 0x22: no Boot####, so no text at all.

  BuildLegacyBootPage(nullptr, nullptr);
  testbed::BootRegionContent Region = Form.RegionOf(BootRegion::Legacy);
  ASSERT_TRUE(Region.ordered_list);
  EXPECT_EQ(Region.question_id, LEGACY_ORDER_QUESTION_ID);
  EXPECT_EQ(Region.varstore_id, Form.Layout().legacy_varstore_id);
  // Item 0x20 is only in the existing array, so its hard disk path adds the "HDD:  " prefix to the
  // description. Item 0x21 has a device, and the device name wins over its option's "LAN" with no
  // prefix.
  EXPECT_EQ(Shown(BootRegion::Legacy), (std::vector<std::u16string>{u"HDD:  WDC WD10EZEX", u"Onboard LAN"}));
  EXPECT_EQ(gSetupPages.LegacyMessageId, 0);
  EXPECT_EQ(gSetupPages.LegacyStringIds[2], 0);
}

TEST_F(BootPagesTest, ASetupSessionShowsTheToggleBeforeSavingAndTheNextBootAppliesTheOrder) {
  RegisterNames({u"NVMe Disk", u"SATA Disk", u"USB Stick"});
  const BootOrderRecord Stored = MakeRecord({0x10, 0x11, 0x12});
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, Stored);
  for (UINT16 Number : {0x10, 0x11, 0x12}) {
    // String ids start at 1, so 0x10 maps to id 1, 0x11 to 2 and 0x12 to 3.
    AddDevice(BOOT_KIND_UEFI, Number, EFI_STRING_ID(Number - 0x10 + 1));
    PutOption(Fw.Variables(), Number, OptionBytes(LOAD_OPTION_ACTIVE, "x", kDiskPath));
  }
  PutPlatformVariable(Fw.Variables(), gBootOptionsSettingsName, {1, 1, 1, 1, 1, 1});
  PutBootOrder(Fw.Variables(), {0x10, 0x11, 0x12});

  // Enter setup: the browser opens the form set's varstores, the build signal fills the page.
  Browser.Open(gPlatformVariableGuid, gUefiBootOrderRecordName, sizeof(BootOrderRecord));
  Browser.Open(gPlatformVariableGuid, gBootOptionsSettingsName, BOOT_OPTIONS_SETTINGS_SIZE);
  BuildUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Shown(BootRegion::Uefi), (std::vector<std::u16string>{u"NVMe Disk", u"SATA Disk", u"USB Stick"}));

  // Move the USB stick to the top, disable the SATA disk, refresh: shown before any save.
  Bytes Moved = HeldRecord(gUefiBootOrderRecordName);
  // The order values start at byte 2 of the record, one byte each, and name items by one-based
  // place. So 3, 1, 2 means 0x12, 0x10, 0x11.
  Moved[2] = 3, Moved[3] = 1, Moved[4] = 2;
  Browser.Hold(gPlatformVariableGuid, gUefiBootOrderRecordName, Moved);
  ASSERT_EQ(SelectUefi(2), EFI_SUCCESS);
  RefreshUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Shown(BootRegion::Uefi),
            (std::vector<std::u16string>{u"USB Stick", u"NVMe Disk", u"SATA Disk" + kDisabled}));
  // The move and the toggle exist only in the browser's held copy until Save, so the stored record
  // must still be the one from the start.
  EXPECT_EQ(StoredBytes(Fw.Variables(), gUefiBootOrderRecordName), RecordBytes(Stored));

  // Save: the browser writes the record; the next start-up applies the pending order.
  ASSERT_EQ(Browser.Save(), EFI_SUCCESS);
  // Saving leaves the items where they were and stores only the new order values and flags. The
  // flags follow the items, so the middle 0 belongs to 0x11.
  EXPECT_EQ(StoredBytes(Fw.Variables(), gUefiBootOrderRecordName),
            RecordBytes(MakeRecord({0x10, 0x11, 0x12}, {3, 1, 2}, {1, 0, 1})));
  EXPECT_TRUE(ApplyPendingUefiReorder());
  // Applying the order moves the items themselves and resets the order values to 1, 2, 3. Each
  // flag travels with its item, so the 0 of 0x11 goes from second to last place.
  EXPECT_EQ(StoredBytes(Fw.Variables(), gUefiBootOrderRecordName),
            RecordBytes(MakeRecord({0x12, 0x10, 0x11}, {1, 2, 3}, {1, 1, 0})));
}

TEST_F(BootPagesTest, ARefreshWhoseCountDiffersFromTheBuildsChangesNothing) {
  RegisterNames({u"NVMe Disk", u"SATA Disk"});
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, MakeRecord({0x10, 0x11}));
  AddDevice(BOOT_KIND_UEFI, 0x10, 1);
  AddDevice(BOOT_KIND_UEFI, 0x11, 2);
  BuildUefiBootPage(nullptr, nullptr);
  // The build saw two items and this held record has one. Its first item is disabled, so a refresh
  // that ignored the count would add the suffix to the first text.
  HoldRecord(gUefiBootOrderRecordName, MakeRecord({0x10}, {}, {0}));
  RefreshUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Text(gSetupPages.UefiStringIds[0]), u"NVMe Disk");
  // The count matches again and the first item is still disabled, so now the suffix must appear.
  // This shows that the earlier refresh was stopped by the count.
  HoldRecord(gUefiBootOrderRecordName, MakeRecord({0x10, 0x11}, {}, {0, 1}));
  RefreshUefiBootPage(nullptr, nullptr);
  EXPECT_EQ(Text(gSetupPages.UefiStringIds[0]), u"NVMe Disk" + kDisabled);
}

TEST_F(BootPagesTest, WithoutTheBindingNothingIsBuilt) {
  Fw.Protocols().UninstallProtocolInterface(Fw.Protocols().HandlesWith(gSetupBootFormProtocolGuid)[0],
                                            &gSetupBootFormProtocolGuid, Form.Interface());
  // A record without items would normally put one text opcode in the region, so the zero below
  // comes from the missing protocol and not from a lack of content.
  PutRecord(Fw.Variables(), gUefiBootOrderRecordName, MakeRecord({}));
  BuildUefiBootPage(nullptr, nullptr);
  BuildLegacyBootPage(nullptr, nullptr);
  EXPECT_EQ(Form.RegionOf(BootRegion::Uefi).opcodes, 0u);
  EXPECT_EQ(Form.RegionOf(BootRegion::Legacy).opcodes, 0u);
  EXPECT_EQ(Form.Lookups(), 0u);
}

}  // namespace
}  // namespace boot_order_test
