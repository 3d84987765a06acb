// A setup session inside a simulated boot, once the drivers have run: the browser opens the
// boot form set's varstores, the boot page is built, the user toggles and moves entries, and
// the browser saves or drops its copies. After each step the session draws both regions as the
// browser shows them.
#pragma once

#include <string>

#include "testbed/companions/setup_boot_form.h"
#include "testbed/companions/setup_question_registry.h"
#include "testbed/firmware.h"
#include "testbed/form_browser.h"
#include "testbed/hii_string.h"
#include "tools/boot-sim/simulator.h"

namespace bootsim {

class SetupSession {
 public:
  // The browser, the form binding or the strings may be absent (the machine leaves them out).
  SetupSession(testbed::Firmware &fw, testbed::FormBrowser *browser, testbed::SetupBootForm *form,
               testbed::HiiString *strings, testbed::SetupQuestionRegistry &questions, SetupSessionSeen &seen)
      : fw_(fw), browser_(browser), form_(form), strings_(strings), questions_(questions), seen_(seen) {}

  // Each runs one step and draws the screen after it under `what` (with what came of it).
  void Enter(const std::string &what);
  void OpenPage(const std::string &what);
  void Toggle(const std::string &what, bool legacy, size_t place);
  void Move(const std::string &what, bool legacy, size_t from, size_t to);
  void Save(const std::string &what);
  void Leave(const std::string &what);

 private:
  void Signal(const EFI_GUID &guid);
  std::vector<uint8_t> RecordShown(bool legacy) const;
  SetupRegionSeen Region(bool legacy) const;
  void Screen(const std::string &after);

  testbed::Firmware &fw_;
  testbed::FormBrowser *browser_;
  testbed::SetupBootForm *form_;
  testbed::HiiString *strings_;
  testbed::SetupQuestionRegistry &questions_;
  SetupSessionSeen &seen_;
};

}  // namespace bootsim
