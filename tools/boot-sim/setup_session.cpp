/*
 * Plays the user's steps in a setup session and draws both boot-order regions after each one.
 * Every public step ends in Screen, which has Region turn the form's content and the record into
 * entries and appends the result to the shared seen_. Enter has to come before Move, which works
 * on the record the browser holds; Toggle instead hands the entry's value to the registered
 * question handler. A step that cannot be done says so in the screen's caption, and the session
 * goes on.
 */
#include "tools/boot-sim/setup_session.h"

#include <algorithm>

#include "platform/companions.h"
#include "testbed/call_log.h"
#include "testbed/protocol_binding.h"

namespace bootsim {
namespace {

constexpr size_t kRecordSize = 104;
constexpr size_t kBootOptionsSize = 6;
constexpr size_t kPositionOffset = 2;
// One enable byte for each of the 25 entries: bytes 79 to 103, the last of the 104-byte record.
constexpr size_t kEnabledOffset = 79;
constexpr size_t kCapacity = 25;
constexpr uint16_t kLegacyQuestion = 12550;
constexpr uint16_t kUefiQuestion = 12551;

const char16_t *RecordName(bool legacy) { return legacy ? u"QX_LegacyBootOrder" : u"QX_UefiBootOrder"; }

// The low byte comes first, so 03 00 gives 3. The clamp to 25 keeps Move's slice of positions
// within bytes 2 to 26, whatever count the record claims.
size_t CountOf(const std::vector<uint8_t> &record) {
  return record.size() < 2 ? 0 : std::min<size_t>(record[0] | record[1] << 8, kCapacity);
}

}  // namespace

// A boot can end in the middle of a step, so this is checked here for all callers.
void SetupSession::Signal(const EFI_GUID &guid) {
  if (!fw_.BootEnded()) testbed::InstallOnNewHandle(fw_, guid, nullptr, "setup");
}

// The browser's copy while it holds one, else what the store holds.
std::vector<uint8_t> SetupSession::RecordShown(bool legacy) const {
  if (browser_)
    if (auto held = browser_->Held(gPlatformVariableGuid, RecordName(legacy))) return *held;
  const testbed::Variable *v = fw_.Variables().Find(RecordName(legacy), gPlatformVariableGuid);
  return v ? v->data : std::vector<uint8_t>{};
}

SetupRegionSeen SetupSession::Region(bool legacy) const {
  SetupRegionSeen out;
  if (!form_ || !strings_) return out;
  const testbed::BootRegionContent content =
      form_->RegionOf(legacy ? testbed::BootRegion::Legacy : testbed::BootRegion::Uefi);
  if (!content.found || content.opcodes == 0) return out;
  out.shown = true;
  const std::string language = form_->Layout().languages.front();
  auto text = [&](uint16_t id) {
    return testbed::SetupBootForm::Text(*strings_, form_->Handle(), id, language.c_str());
  };
  if (!content.ordered_list) {
    out.text = text(content.prompt);
    if (std::u16string two = text(content.text_two); !two.empty()) out.text += u" " + two;
    return out;
  }
  out.list = true;
  const std::vector<uint8_t> record = RecordShown(legacy);
  for (const auto &option : testbed::SetupBootForm::ShownOrder(content, record)) {
    SetupEntrySeen entry{text(option.string), option.value, false};
    // The enable byte goes by the option's value, not by its place on the screen: value 1 reads
    // byte 79, value 25 byte 103. With value 0, or a record too short to hold the byte, the entry
    // is shown as enabled.
    const size_t enabled = kEnabledOffset + option.value - 1u;
    entry.disabled = option.value >= 1 && enabled < record.size() && record[enabled] == 0;
    out.entries.push_back(std::move(entry));
  }
  return out;
}

void SetupSession::Screen(const std::string &after) {
  seen_.happened = true;
  seen_.screens.push_back({after, Region(false), Region(true)});
}

void SetupSession::Enter(const std::string &what) {
  if (browser_) {
    for (bool legacy : {false, true}) browser_->Open(gPlatformVariableGuid, RecordName(legacy), kRecordSize);
    browser_->Open(gPlatformVariableGuid, u"QX_BootOptions", kBootOptionsSize);
  }
  Screen(what + (browser_ ? "" : " (no form browser: nothing is held)"));
}

void SetupSession::OpenPage(const std::string &what) {
  Signal(gBootPagesBuildSignalGuid);
  Screen(what);
}

void SetupSession::Toggle(const std::string &what, bool legacy, size_t place) {
  const SetupRegionSeen shown = Region(legacy);
  std::string outcome;
  SetupQuestionHandler handler = questions_.HandlerFor(legacy ? kLegacyQuestion : kUefiQuestion);
  if (!shown.list || place == 0 || place > shown.entries.size()) {
    outcome = "no entry there";
  } else if (!handler) {
    outcome = "no handler registered";
  } else {
    UINT16 value = shown.entries[place - 1].value;
    SetupQuestionEvent event{};
    event.QuestionId = legacy ? kLegacyQuestion : kUefiQuestion;
    event.Value = &value;
    // Remains the outcome if Run comes back without the handler having returned.
    EFI_STATUS status = EFI_ABORTED;
    fw_.Run([&] { status = handler(&event); }, "setup");
    outcome = testbed::StatusName(status);
    Signal(gBootPagesRefreshSignalGuid);
  }
  Screen(what + ": " + outcome);
}

void SetupSession::Move(const std::string &what, bool legacy, size_t from, size_t to) {
  std::vector<uint8_t> record = browser_ ? RecordShown(legacy) : std::vector<uint8_t>{};
  const size_t count = CountOf(record);
  std::string outcome = "moved";
  if (!browser_ || !browser_->Held(gPlatformVariableGuid, RecordName(legacy))) {
    outcome = "the browser holds no record";
  } else if (from == 0 || to == 0 || from > count || to > count) {
    outcome = "no such place";
  } else {
    // Only position bytes move; the enable bytes go by value and stay put. With order 3,1,2, from
    // 3 and to 1, the erase leaves 3,1 and the insert gives 2,3,1. Here `to` is a place in the
    // finished list, so the last place inserts at the end.
    auto first = record.begin() + kPositionOffset;
    std::vector<uint8_t> order(first, first + long(count));
    const uint8_t moving = order[from - 1];
    order.erase(order.begin() + long(from - 1));
    order.insert(order.begin() + long(to - 1), moving);
    std::copy(order.begin(), order.end(), first);
    browser_->Hold(gPlatformVariableGuid, RecordName(legacy), record);
    Signal(gBootPagesRefreshSignalGuid);
  }
  Screen(what + ": " + outcome);
}

void SetupSession::Save(const std::string &what) {
  std::string outcome = browser_ ? testbed::StatusName(browser_->Save()) : "no form browser";
  Screen(what + ": " + outcome);
}

void SetupSession::Leave(const std::string &what) {
  if (browser_) browser_->Discard();
  Screen(what);
}

}  // namespace bootsim
