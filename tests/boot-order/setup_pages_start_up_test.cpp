// The real host image in a boot with the setup around it: the driver's own strings registered
// by the boot-time sequence, and the pages built and refreshed on the setup's signals.
#include <optional>

#include "boot-order/setup-pages/question_handlers.h"
#include "testbed/companions/setup_boot_form.h"
#include "testbed/form_browser.h"
#include "testbed/hii_config_routing.h"
#include "testbed/hii_database.h"
#include "testbed/hii_string.h"
#include "tests/boot-order/options_fixture.h"
#include "tests/boot-order/start_up_boot.h"

namespace boot_order_test {
namespace {

TEST(StartUpStrings, TheNormalBranchRegistersTheDriversStringPackages) {
  for (bool Quick : {false, true}) {
    SCOPED_TRACE(Quick ? "quick branch" : "normal branch");
    testbed::Machine M;
    PutConsistentStore(M.Variables());
    SetQuickPathBit(M, Quick);
    Companions K;
    std::optional<testbed::HiiDatabase> Database;
    std::vector<testbed::HiiPackageListRecord> Lists;
    BootStartUp(
        M,
        [&](testbed::Firmware &Fw) {
          Database.emplace(Fw);
          ASSERT_EQ(Database->Install(), EFI_SUCCESS);
          K.Gate.Install(Fw);
        },
        {}, [&](testbed::Firmware &) { Lists.assign(Database->Lists().begin(), Database->Lists().end()); });
    Database.reset();
    if (Quick) {
      EXPECT_TRUE(Lists.empty());
      continue;
    }
    ASSERT_EQ(Lists.size(), 1u);
    EXPECT_EQ(std::memcmp(&Lists[0].guid, &gBootOrderHiiPackageListId, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Lists[0].driver_handle, nullptr);
    // The list header, the 5873-byte array without its length word, the end package.
    EXPECT_EQ(Lists[0].bytes.size(), 20u + 5869u + 4u);
    size_t Strings = 0;
    for (const testbed::HiiPackageSpan &Span : testbed::PackagesOf(Lists[0].bytes)) {
      Strings += Span.type == EFI_HII_PACKAGE_STRINGS;
    }
    EXPECT_EQ(Strings, 15u);
  }
}

}  // namespace
}  // namespace boot_order_test

namespace boot_order_test {
namespace {

// What the setup module does around the driver: the browser opens the records, the build
// signal fills the pages, the user selects an entry, the refresh signal rewrites the texts.
struct SetupWorld {
  std::optional<testbed::HiiDatabase> Database;
  std::optional<testbed::HiiString> Strings;
  std::optional<testbed::HiiConfigRouting> Routing;
  std::optional<testbed::FormBrowser> Browser;
  std::optional<testbed::SetupBootForm> Form;

  void Install(testbed::Firmware &Fw) {
    Database.emplace(Fw);
    Strings.emplace(Fw, *Database);
    Routing.emplace(Fw);
    Browser.emplace(Fw);
    Form.emplace(Fw, *Database);
    ASSERT_EQ(Database->Install(), EFI_SUCCESS);
    ASSERT_EQ(Strings->Install(), EFI_SUCCESS);
    ASSERT_EQ(Routing->Install(), EFI_SUCCESS);
    ASSERT_EQ(Browser->Install(), EFI_SUCCESS);
    ASSERT_EQ(Form->Install(), EFI_SUCCESS);
  }
  std::u16string Text(uint16_t Id) { return testbed::SetupBootForm::Text(*Strings, Form->Handle(), Id, "en-US"); }
};

// The gate opens after the entry, maybe more than once (each opening runs the sequence again);
// the driver's strings registered at the first stay in use, and the pages still get their texts.
TEST(StartUpSetupPages, TheBuildSignalFillsBothRegionsAndTheQuestionsToggleTheBrowsersCopy) {
  for (int Openings : {1, 2}) {
    SCOPED_TRACE(Openings == 1 ? "gate opened once" : "gate opened twice");
    testbed::Machine M;
    Companions K;
    SetupWorld W;
    const std::u16string Message = u"         Enable legacy boot, save settings & exit, then return to setup.";
    const BootOrderRecord Held = MakeRecord({7, 8}, {2, 1});
    EFI_STATUS Toggle = EFI_NOT_STARTED;
    std::u16string UefiPrompt, LegacyMessage, MessageAfterRefresh;
    testbed::BootRegionContent Uefi, Legacy;
    BootStartUp(M,
                [&](testbed::Firmware &Fw) {
                  W.Install(Fw);
                  K.Questions.Install(Fw);
                },
                {[&](testbed::Firmware &Fw) {
                  for (int Opening = 0; Opening < Openings; ++Opening) {
                    K.Gate.Uninstall(Fw);
                    K.Gate.Install(Fw);
                  }
                  ASSERT_EQ(testbed::InstallOnNewHandle(Fw, gBootPagesBuildSignalGuid, nullptr, "setup"), EFI_SUCCESS);
                  Uefi = W.Form->RegionOf(testbed::BootRegion::Uefi);
                  Legacy = W.Form->RegionOf(testbed::BootRegion::Legacy);
                  UefiPrompt = W.Text(Uefi.prompt);
                  LegacyMessage = W.Text(Legacy.prompt);

                  // The user reordered and selects the second entry (value 2) of the UEFI list.
                  W.Browser->Hold(gPlatformVariableGuid, gUefiBootOrderRecordName, RecordBytes(Held));
                  Fw.Variables().Put(u"Boot0008", gEfiGlobalVariableGuid, EFI_VARIABLE_NV_BS_RT,
                                     options_test::OptionBytes(LOAD_OPTION_ACTIVE, "Eight", options_test::kDiskPath));
                  SetupQuestionHandler Handler = K.Questions.HandlerFor(UEFI_ORDER_QUESTION_ID);
                  ASSERT_NE(Handler, nullptr);
                  UINT16 Value = 2;
                  SetupQuestionEvent Event{};
                  Event.QuestionId = UEFI_ORDER_QUESTION_ID;
                  Event.Value = &Value;
                  Fw.Run([&] { Toggle = Handler(&Event); }, "setup");

                  ASSERT_EQ(testbed::InstallOnNewHandle(Fw, gBootPagesRefreshSignalGuid, nullptr, "setup"),
                            EFI_SUCCESS);
                  MessageAfterRefresh = W.Text(Legacy.prompt);
                }});

    EXPECT_TRUE(Uefi.found);
    EXPECT_GE(Uefi.opcodes, 1u);
    EXPECT_EQ(UefiPrompt, u"         ---------------------------");
    // No legacy BIOS in this machine: the message, whatever the legacy record holds.
    ASSERT_TRUE(Legacy.found);
    EXPECT_FALSE(Legacy.ordered_list);
    EXPECT_EQ(LegacyMessage, Message);
    EXPECT_EQ(MessageAfterRefresh, Message);

    EXPECT_EQ(Toggle, EFI_SUCCESS);
    BootOrderRecord Want = Held;
    Want.Enabled[1] = 0;
    EXPECT_EQ(W.Browser->Held(gPlatformVariableGuid, gUefiBootOrderRecordName), RecordBytes(Want));
  }
}

}  // namespace
}  // namespace boot_order_test
