// The setup pages against a setup browser: the HII database and strings of the setup pages
// fixture, plus the configuration routing and a form browser that holds the uncommitted
// copies of the records and switches.
#pragma once

#include "boot-order/setup-pages/browser_data.h"
#include "boot-order/setup-pages/question_handlers.h"
#include "testbed/form_browser.h"
#include "testbed/hii_config_routing.h"
#include "tests/boot-order/options_fixture.h"
#include "tests/boot-order/setup_pages_fixture.h"

namespace boot_order_test {

class BrowserFixture : public SetupPagesFixture {
 protected:
  void SetUp() override {
    SetupPagesFixture::SetUp();
    ASSERT_EQ(Routing.Install(), EFI_SUCCESS);
    ASSERT_EQ(Browser.Install(), EFI_SUCCESS);
    gStartUp.HiiConfigRouting = Routing.Protocol();
  }

  void HoldRecord(const CHAR16 *Name, const BootOrderRecord &Record) {
    Browser.Hold(gPlatformVariableGuid, Name, RecordBytes(Record));
  }
  Bytes HeldRecord(const CHAR16 *Name) { return Browser.Held(gPlatformVariableGuid, Name).value_or(Bytes{}); }
  void HoldSwitches(uint8_t Removable, uint8_t Usb) {
    Browser.Hold(gPlatformVariableGuid, gBootOptionsSettingsName, {1, 1, 1, 1, Removable, Usb});
  }

  // What the setup browser hands a handler when the user selects the option of this value.
  static EFI_STATUS Select(SetupQuestionHandler Handler, UINT16 QuestionId, UINT16 Value) {
    SetupQuestionEvent Event{};
    Event.QuestionId = QuestionId;
    UINT16 Answer[4] = {Value, 0xEEEE, 0xEEEE, 0xEEEE};
    Event.Value = Answer;
    return Handler(&Event);
  }
  static EFI_STATUS SelectUefi(UINT16 Value) { return Select(OnUefiOrderQuestion, UEFI_ORDER_QUESTION_ID, Value); }
  static EFI_STATUS SelectLegacy(UINT16 Value) {
    return Select(OnLegacyOrderQuestion, LEGACY_ORDER_QUESTION_ID, Value);
  }

  testbed::HiiConfigRouting Routing{Fw};
  testbed::FormBrowser Browser{Fw};
};

}  // namespace boot_order_test
