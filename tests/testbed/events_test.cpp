// Notifications and task priority levels, driven through the boot services table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/testbed.h"
#include "tests/testbed/test_guids.h"

using testbed::CallKind;
using testbed::Firmware;

namespace {

// What the notify functions of one test saw, in order.
struct Trace {
  std::vector<std::string> steps;
};

// State of one protocol watch. Its address is the event's context, so it must stay in place for as
// long as the event can fire. Several watchers may share one Trace, which then shows the order in
// which they ran.
struct Watcher {
  Trace *trace;
  const char *name;
  EFI_GUID protocol;
  // Filled in by RegisterProtocolNotify. LocateProtocol takes it as a search key and returns
  // interfaces that this registration has not handed out yet.
  void *registration = nullptr;
  EFI_EVENT event = nullptr;
  std::vector<void *> located;  // interfaces LocateProtocol(Registration) returned
  std::vector<EFI_TPL> tpls;    // TPL at which the notify function ran
};

// Records the level and the watcher's name, then drains the registration. The loop is needed
// because one signal can stand for several installs: each LocateProtocol call yields one new
// interface until none is left.
void EFIAPI WatcherNotify(EFI_EVENT, void *context) {
  auto *w = static_cast<Watcher *>(context);
  EFI_BOOT_SERVICES *bs = Firmware::Live().BootServices();
  w->tpls.push_back(Firmware::Live().Events().CurrentTpl());
  w->trace->steps.push_back(w->name);
  void *interface = nullptr;
  while (bs->LocateProtocol(&w->protocol, w->registration, &interface) == EFI_SUCCESS) w->located.push_back(interface);
}

// Watch arms a watcher, Install publishes a protocol, and the tests compare the recorded steps,
// levels and interfaces with what the priority rules demand.
class EventsTest : public ::testing::Test {
 protected:
  EFI_BOOT_SERVICES *bs = fw.BootServices();

  void Watch(Watcher &w, EFI_TPL tpl = TPL_CALLBACK) {
    // The event must exist before the registration, which is bound to it. A failed ASSERT here
    // leaves only this helper, not the calling test.
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, WatcherNotify, &w, &w.event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&w.protocol, w.event, &w.registration), EFI_SUCCESS);
  }
  EFI_HANDLE Install(const EFI_GUID &guid, void *interface) {
    // A null handle asks for a new one, so every call puts the interface on a handle of its own.
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return h;
  }

  Firmware fw;
  Trace trace;
};

TEST_F(EventsTest, InstallAtApplicationLevelRunsTheNotifyBeforeReturning) {
  Watcher w{&trace, "A", kGuidA};
  Watch(w);
  // Only the addresses matter: they identify which interface was located.
  int first = 1, second = 2;
  // The caller is at TPL_APPLICATION, below the event's TPL_CALLBACK, so the notify runs inside
  // the install call.
  Install(kGuidA, &first);
  ASSERT_EQ(w.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(w.located, std::vector<void *>{&first});
  Install(kGuidA, &second);
  // Each notification hands out only what was installed since the last one.
  EXPECT_EQ(w.located, (std::vector<void *>{&first, &second}));
  EXPECT_EQ(fw.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(EventsTest, InstallAtRaisedLevelDefersTheNotifyUntilRestore) {
  Watcher w{&trace, "A", kGuidA};
  Watch(w);
  int one = 1, two = 2;
  // An event runs only when its level is above the current one. At TPL_CALLBACK the watcher's own
  // level is no longer higher, so its notify stays pending.
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(old, static_cast<EFI_TPL>(TPL_APPLICATION));
  Install(kGuidA, &one);
  Install(kGuidA, &two);
  EXPECT_TRUE(w.tpls.empty());
  bs->RestoreTPL(old);
  // One signal for both installs; the registration still yields both interfaces.
  EXPECT_EQ(w.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(w.located, (std::vector<void *>{&one, &two}));
}

// A notify function that installs another watched protocol and marks when it ends.
struct Chain {
  Trace *trace;
  const char *name;
  const EFI_GUID *installs;
};

// The two steps bracket the install, so a nested notify shows up between them and a deferred one
// after them.
void EFIAPI ChainNotify(EFI_EVENT, void *context) {
  auto *c = static_cast<Chain *>(context);
  c->trace->steps.push_back(std::string(c->name) + " begins");
  EFI_HANDLE h = nullptr;
  // Static because the protocol database still holds this address after the function has returned.
  static int marker;
  Firmware::Live().BootServices()->InstallProtocolInterface(&h, c->installs, EFI_NATIVE_INTERFACE, &marker);
  c->trace->steps.push_back(std::string(c->name) + " ends");
}

TEST_F(EventsTest, InstallInsideANotifyIsDeliveredAfterItReturnsUnlessTheWatcherIsHigher) {
  struct Case {
    EFI_TPL watcher_tpl;
    std::vector<std::string> expected;
  };
  // A runs at TPL_CALLBACK (8). A watcher at the same level has to wait until A returns, giving
  // begins, ends, B. A watcher at TPL_NOTIFY (16) interrupts A during the install, giving begins,
  // B, ends.
  const Case cases[] = {
      {TPL_CALLBACK, {"A begins", "A ends", "B"}},
      {TPL_NOTIFY, {"A begins", "B", "A ends"}},
  };
  for (const Case &c : cases) {
    Trace local;
    Chain chain{&local, "A", &kGuidB};
    EFI_EVENT a = nullptr;
    void *reg = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ChainNotify, &chain, &a), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, a, &reg), EFI_SUCCESS);
    Watcher b{&local, "B", kGuidB};
    Watch(b, c.watcher_tpl);
    int x;
    Install(kGuidA, &x);
    EXPECT_EQ(local.steps, c.expected) << "watcher TPL " << c.watcher_tpl;
    EXPECT_EQ(b.tpls, std::vector<EFI_TPL>{c.watcher_tpl});
    // Both events refer to locals of this iteration, so they are closed before those go away and
    // before the next case installs the same protocols.
    bs->CloseEvent(a);
    bs->CloseEvent(b.event);
  }
}

TEST_F(EventsTest, ReinstallSignalsAndUninstalledHandlesAreSkipped) {
  Watcher w{&trace, "A", kGuidA};
  Watch(w);
  int old_if = 1, new_if = 2, gone = 3;
  // Holding the level up lets both installs and the uninstall finish before the notify looks, so
  // it finds old_if but not the interface already removed.
  EFI_TPL tpl = bs->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE h = Install(kGuidA, &old_if);
  EFI_HANDLE g = Install(kGuidA, &gone);
  ASSERT_EQ(bs->UninstallProtocolInterface(g, &kGuidA, &gone), EFI_SUCCESS);
  bs->RestoreTPL(tpl);
  EXPECT_EQ(w.located, std::vector<void *>{&old_if});
  // Back at application level, a reinstall signals at once and counts as new. The watcher has then
  // run twice: once for the deferred installs and once for this.
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kGuidA, &old_if, &new_if), EFI_SUCCESS);
  EXPECT_EQ(w.located, (std::vector<void *>{&old_if, &new_if}));
  EXPECT_EQ(w.tpls.size(), 2u);
}

TEST_F(EventsTest, ClosedEventsAreNotNotifiedAndMayCloseThemselves) {
  Watcher w{&trace, "A", kGuidA};
  Watch(w);
  ASSERT_EQ(bs->CloseEvent(w.event), EFI_SUCCESS);
  int x;
  Install(kGuidA, &x);
  EXPECT_TRUE(w.tpls.empty());
  // The stale handle is recognised as closed and refused by both services.
  EXPECT_EQ(bs->CloseEvent(w.event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(w.event), EFI_INVALID_PARAMETER);

  struct SelfCloser {
    static void EFIAPI Notify(EFI_EVENT e, void *ctx) {
      ++*static_cast<int *>(ctx);
      // Closes the event from inside its own notify, so the dispatcher must not rely on the event
      // once the function returns.
      Firmware::Live().BootServices()->CloseEvent(e);
    }
  };
  int runs = 0;
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SelfCloser::Notify, &runs, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fw.Events().IsEvent(e));
}

// Counts runs through its context. It also serves as a valid notify function where a test needs
// some other argument to be wrong.
void EFIAPI CountNotify(EFI_EVENT, void *ctx) { ++*static_cast<int *>(ctx); }

TEST_F(EventsTest, SignallingAGroupMemberSignalsTheGroupAndConfigTablesSignalTheirGroup) {
  int first = 0, second = 0, other = 0;
  EFI_EVENT a, b, c;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &first, &kGuidA, &a), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &second, &kGuidA, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &other, &kGuidB, &c), EFI_SUCCESS);
  // Signalling b runs a as well because both carry kGuidA. The event in group kGuidB stays quiet
  // until a configuration table with that GUID is installed.
  ASSERT_EQ(bs->SignalEvent(b), EFI_SUCCESS);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other, 0);
  static int table;
  ASSERT_EQ(bs->InstallConfigurationTable(&kGuidB, &table), EFI_SUCCESS);
  EXPECT_EQ(other, 1);
}

TEST_F(EventsTest, CheckEventFollowsTheEventType) {
  EFI_EVENT plain = nullptr, signal = nullptr;
  int runs = 0;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &plain), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &runs, &signal), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);
  EXPECT_EQ(bs->SignalEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(plain), EFI_NOT_READY);  // checking clears the signal
  EXPECT_EQ(bs->CheckEvent(signal), EFI_INVALID_PARAMETER);

  // A wait event's notify function runs when it is checked unsignalled; here it signals.
  struct Waiter {
    static void EFIAPI Notify(EFI_EVENT e, void *ctx) {
      // Signals on the second run only. The first CheckEvent raises the count to 1 and reports not
      // ready; the second raises it to 2, signals, and succeeds within the same call.
      if (++*static_cast<int *>(ctx) == 2) Firmware::Live().BootServices()->SignalEvent(e);
    }
  };
  int checks = 0;
  EFI_EVENT wait = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, Waiter::Notify, &checks, &wait), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(wait), EFI_NOT_READY);
  EXPECT_EQ(bs->CheckEvent(wait), EFI_SUCCESS);
  EXPECT_EQ(checks, 2);
}

TEST_F(EventsTest, CreateEventRejectsBadArguments) {
  struct Case {
    const char *what;
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    bool null_out;
  };
  // Each row breaks one rule and keeps the other arguments valid, so a wrong status points to that
  // rule.
  const Case cases[] = {
      {"null event out", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, true},
      {"no notify function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, false},
      {"notify at application level", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, CountNotify, false},
      {"notify at high level", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, CountNotify, false},
      {"wait and signal", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, CountNotify, false},
      {"unknown type bits", 0x00000004, TPL_CALLBACK, CountNotify, false},
  };
  for (const Case &c : cases) {
    EFI_EVENT e = nullptr;
    int ctx = 0;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.notify, &ctx, c.null_out ? nullptr : &e), EFI_INVALID_PARAMETER)
        << c.what;
    EXPECT_EQ(e, nullptr) << c.what;
  }
  // A rejected call must not leave a half-made event behind.
  EXPECT_EQ(fw.Events().LiveEvents(), 0u);
}

TEST_F(EventsTest, TplMisuseIsRecordedAndHighLevelMasksInterrupts) {
  // TPL_HIGH_LEVEL turns the CPU's interrupt flag off, and restoring a lower level turns it on
  // again. Both misuses below leave the level unchanged and add one log entry each.
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_FALSE(fw.Hardware().InterruptsEnabled());
  bs->RaiseTPL(TPL_CALLBACK);  // lowering through RaiseTPL is a programming error
  EXPECT_EQ(fw.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_HIGH_LEVEL));
  bs->RestoreTPL(old);
  EXPECT_TRUE(fw.Hardware().InterruptsEnabled());
  bs->RestoreTPL(TPL_NOTIFY);  // restoring upwards, likewise
  EXPECT_EQ(fw.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(fw.Log().Count(CallKind::Misuse, "RaiseTPL"), 1u);
  EXPECT_EQ(fw.Log().Count(CallKind::Misuse, "RestoreTPL"), 1u);
}

TEST_F(EventsTest, ServicesCalledAboveTheirTplLimitAreRecorded) {
  // Variable services may be called at TPL_CALLBACK at most, so TPL_NOTIFY is one step too high.
  // The call's status is ignored because the log entry is what counts.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  UINTN size = 0;
  fw.RuntimeServices()->GetVariable(u"X", &kGuidA, nullptr, &size, nullptr);
  bs->RestoreTPL(old);
  ASSERT_EQ(fw.Log().Count(CallKind::Misuse, "GetVariable"), 1u);
}

}  // namespace
