// Ending a boot from inside driver code, and booting the real host driver images.
#include <gtest/gtest.h>

#include <cstring>

#include "testbed/testbed.h"
#include "tests/testbed/test_guids.h"

using testbed::BootEndKind;
using testbed::BootPlan;
using testbed::BootReport;
using testbed::CallKind;
using testbed::DriverImage;
using testbed::Firmware;
using testbed::Machine;

namespace {

// Driver-like code: records how far it got.
struct Progress {
  // Stays 0 until the driver code starts, is 1 just before the call that may end the boot and
  // becomes 2 when that call returns. A final value of 1 therefore shows that control left from
  // inside the call.
  int step = 0;
};

// Progress lives with the test and is passed by pointer, because the frame of this function is
// abandoned at the reset and nothing in it can be read afterwards.
void EFIAPI ResetHere(EFI_SYSTEM_TABLE *st, Progress *p) {
  p->step = 1;
  const char data[] = "why";
  // sizeof counts the terminator, so four bytes are handed over: 'w', 'h', 'y' and 0.
  st->RuntimeServices->ResetSystem(EfiResetWarm, EFI_ABORTED, sizeof data, data);
  p->step = 2;  // never reached
}

TEST(ResetSystem, EndsTheBootWithoutReturningToTheDriver) {
  Firmware fw;
  Progress p;
  // Run gives false when the boot ended inside the code it ran. The label passed as second
  // argument comes back below as the caller of the end.
  EXPECT_FALSE(fw.Run([&] { ResetHere(fw.SystemTable(), &p); }, "driver"));
  EXPECT_EQ(p.step, 1);
  const testbed::BootEnd &end = fw.End();
  EXPECT_EQ(end.kind, BootEndKind::Reset);
  EXPECT_EQ(end.reset_type, EfiResetWarm);
  EXPECT_EQ(end.reset_status, EFI_ABORTED);
  // The recorded data still has its terminator. Without the -1 the string would be four characters
  // long and differ from "why".
  EXPECT_EQ(std::string(end.reset_data.begin(), end.reset_data.end() - 1), "why");
  EXPECT_EQ(end.caller, "driver");
  // Once the machine is reset no more driver code runs in this boot.
  bool ran = false;
  // A refused Run also gives false, so the flag is needed to tell "not started" from "started and
  // left".
  EXPECT_FALSE(fw.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// A notify function that resets; the code that triggered it must not go on either.
void EFIAPI ResetNotify(EFI_EVENT, void *) {
  // The event is created with a null context, so the function finds its firmware through Live()
  // and not through its argument.
  Firmware::Live().RuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

// The install call signals the registered event, and the notify function resets before the call
// can return. Step 2 is reached only if nothing ends the boot in between.
void EFIAPI InstallThenContinue(EFI_BOOT_SERVICES *bs, Progress *p) {
  EFI_HANDLE h = nullptr;
  // Static because the handle database keeps this address after the reset has abandoned the frame.
  static int marker;
  p->step = 1;
  bs->InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &marker);
  p->step = 2;
}

// Arms the firmware so that the first install of kGuidA resets the machine. The tests differ only
// in who installs it: driver code inside Run, or host code outside it.
class ResetFromNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    EFI_EVENT e;
    void *reg;
    // The event must exist before it can be registered for the protocol. Both calls are made
    // outside Run, as neither of them ends the boot.
    ASSERT_EQ(fw.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ResetNotify, nullptr, &e), EFI_SUCCESS);
    ASSERT_EQ(fw.BootServices()->RegisterProtocolNotify(&kGuidA, e, &reg), EFI_SUCCESS);
  }
  Firmware fw;
};

TEST_F(ResetFromNotify, LeavesTheDriverThatTriggeredIt) {
  Progress p;
  // The reset has to leave two nested layers, the notify function and the install call, before Run
  // gives false.
  EXPECT_FALSE(fw.Run([&] { InstallThenContinue(fw.BootServices(), &p); }));
  EXPECT_EQ(p.step, 1);
  EXPECT_EQ(fw.End().kind, BootEndKind::Reset);
  EXPECT_EQ(fw.End().reset_type, EfiResetCold);
}

TEST_F(ResetFromNotify, ReturnsToAHostCompanionThatTriggeredIt) {
  EFI_HANDLE h = nullptr;
  int marker;
  // No Run is active here, so there is no driver code to leave: the install finishes normally and
  // the reset is only recorded. Unlike a direct ResetSystem call outside Run, this is not counted
  // as misuse.
  EXPECT_EQ(fw.Protocols().InstallProtocolInterface(&h, &kGuidA, EFI_NATIVE_INTERFACE, &marker), EFI_SUCCESS);
  EXPECT_TRUE(fw.BootEnded());
  EXPECT_EQ(fw.Log().Count(CallKind::Misuse), 0u);
}

TEST(ResetSystem, OutsideRunIsRecordedAsMisuseAndReturns) {
  Firmware fw;
  // With no Run to leave, the call has to return to the test. The end is recorded all the same,
  // together with one misuse entry.
  fw.RuntimeServices()->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  EXPECT_EQ(fw.End().kind, BootEndKind::Reset);
  EXPECT_EQ(fw.Log().Count(CallKind::Misuse, "ResetSystem"), 1u);
}

// ---- the real host driver images ----

struct Image {
  const char *path;
  const char *entry;
};
const Image kBootOrder{BOOT_ORDER_DXE_IMAGE, "BootOrderDriverEntry"};
const Image kSmbios{SMBIOS_OEM_DXE_IMAGE, "SmbiosOemDriverEntry"};

TEST(DriverImages, BothStartInOneBootEachWithItsOwnState) {
  Machine machine;
  BootPlan plan;
  plan.drivers = {{kBootOrder.path, kBootOrder.entry}, {kSmbios.path, kSmbios.entry}};
  // An ASSERT inside the callback leaves only the callback, and a callback that is not called
  // checks nothing. The flag lets the test notice the second case.
  bool inspected = false;
  plan.inspect = [&](Firmware &fw, const BootReport &report) {
    inspected = true;
    // Guards the indexing that follows.
    ASSERT_EQ(fw.Drivers().size(), 2u);
    const auto &a = *fw.Drivers()[0];
    const auto &b = *fw.Drivers()[1];
    EXPECT_EQ(report.images[0].name, "BootOrderDxe");
    EXPECT_EQ(report.images[1].name, "SmbiosOemDxe");
    // Two images, two copies of the hardware link, both pointing at this machine.
    ASSERT_NE(a.image->HardwareSlot(), nullptr);
    ASSERT_NE(b.image->HardwareSlot(), nullptr);
    // The slots are separate variables, yet both hold the same operations pointer: the images
    // share the machine but not their globals.
    EXPECT_NE(a.image->HardwareSlot(), b.image->HardwareSlot());
    EXPECT_EQ(*a.image->HardwareSlot(), fw.Hardware().Ops());
    EXPECT_EQ(*b.image->HardwareSlot(), fw.Hardware().Ops());
    // The entry address of the first image lies inside its own mapping and outside that of the
    // second, so the two are told apart by address range.
    EXPECT_TRUE(a.image->Contains(reinterpret_cast<void *>(a.image->Entry(a.entry_name.c_str()))));
    EXPECT_FALSE(b.image->Contains(reinterpret_cast<void *>(a.image->Entry(a.entry_name.c_str()))));
    // Each image handle carries its loaded image protocol.
    auto *li = static_cast<testbed::LoadedImageProtocol *>(
        fw.Protocols().Interface(a.handle, testbed::kLoadedImageProtocolGuid));
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->ImageBase, a.image->Base());
    EXPECT_EQ(li->SystemTable, fw.SystemTable());
    EXPECT_EQ(li->ParentHandle, fw.CoreImageHandle());
  };
  BootReport report = machine.Boot(plan);
  ASSERT_TRUE(inspected);
  ASSERT_EQ(report.images.size(), 2u);
  // Loading, returning and succeeding are checked apart, since an image can load and start without
  // ever returning.
  for (const auto &run : report.images) {
    EXPECT_TRUE(run.loaded) << run.name << ": " << run.error;
    EXPECT_TRUE(run.returned) << run.name;
    EXPECT_EQ(run.status, EFI_SUCCESS) << run.name;
  }
  EXPECT_EQ(report.boot_number, 1u);
  // None means that the boot ran through its plan without a reset or a crash.
  EXPECT_EQ(report.end.kind, BootEndKind::None);
  EXPECT_EQ(report.unsupported_calls, 0u);
}

TEST(DriverImages, EveryLoadStartsFromFreshState) {
  // The first copy is loaded and linked to a machine; a second load of the same file,
  // also while the first is still mapped, gets its own globals, zero as after a load.
  Machine machine;
  Firmware fw(machine);
  testbed::LoadedDriver *first = fw.LoadDriver(kBootOrder.path, kBootOrder.entry);
  ASSERT_NE(first, nullptr);
  // After this the slot of the first copy points at the machine. If the second load shared its
  // globals, the slot would show that pointer instead of null.
  ASSERT_EQ(fw.StartDriver(*first), EFI_SUCCESS);
  std::string error;
  // Loaded directly and not through the firmware, so nothing links this copy to a machine and its
  // slot stays as loaded.
  auto second = DriverImage::Load(kBootOrder.path, &error);
  ASSERT_NE(second, nullptr) << error;
  ASSERT_NE(second->HardwareSlot(), nullptr);
  EXPECT_NE(second->HardwareSlot(), first->image->HardwareSlot());
  EXPECT_EQ(*second->HardwareSlot(), nullptr);
  EXPECT_EQ(*first->image->HardwareSlot(), fw.Hardware().Ops());
}

TEST(DriverImages, TheSameImageBootsAgainInTheNextBoot) {
  Machine machine;
  BootPlan plan;
  plan.drivers = {{kSmbios.path, kSmbios.entry}};
  const HostHardwareOps **slots[2] = {};
  // Boot numbers start at 1, so boot 1 fills slots[0] and boot 2 slots[1]. The addresses are later
  // compared with null only, not with each other and not read through.
  plan.inspect = [&](Firmware &fw, const BootReport &r) { slots[r.boot_number - 1] = fw.Drivers()[0]->image->HardwareSlot(); };
  EXPECT_EQ(machine.Boot(plan).images[0].status, EFI_SUCCESS);
  BootReport second = machine.Boot(plan);
  EXPECT_EQ(second.boot_number, 2u);
  EXPECT_EQ(second.images[0].status, EFI_SUCCESS);
  EXPECT_NE(slots[0], nullptr);
  EXPECT_NE(slots[1], nullptr);
}

TEST(DriverImages, LoadFailuresAreReportedNotFatal) {
  Firmware fw;
  std::string error;
  EXPECT_EQ(fw.LoadDriver("/nonexistent/Nothing.so", "Entry", &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Here the file itself is good and only the entry name is missing. That fails the load as well,
  // and the error names the entry.
  EXPECT_EQ(fw.LoadDriver(kSmbios.path, "NoSuchEntry", &error), nullptr);
  EXPECT_NE(error.find("NoSuchEntry"), std::string::npos);
  BootReport r = fw.Report();
  // A failed load still gets its place in the report, so both attempts are listed and both are
  // logged as failed.
  ASSERT_EQ(r.images.size(), 2u);
  EXPECT_FALSE(r.images[0].loaded);
  EXPECT_EQ(fw.Log().Count(CallKind::Failed, "LoadImage"), 2u);
}

TEST(BootRunner, CompanionsStopOnceTheBootEndsAndTheReportShowsWhatWasLeft) {
  Machine machine;
  BootPlan plan;
  int companions_run = 0;
  plan.companions.push_back([&](Firmware &fw) {
    ++companions_run;
    void *leak = nullptr;
    fw.BootServices()->AllocatePool(EfiBootServicesData, 24, &leak);
    Progress p;
    // The pool block is still allocated when the reset comes, which is what the report has to
    // show: one allocation of 24 bytes.
    fw.Run([&] { ResetHere(fw.SystemTable(), &p); });
  });
  plan.companions.push_back([&](Firmware &) { ++companions_run; });
  BootReport r = machine.Boot(plan);
  // The second companion would have raised this to 2.
  EXPECT_EQ(companions_run, 1);
  EXPECT_EQ(r.end.kind, BootEndKind::Reset);
  EXPECT_EQ(r.pool.live_allocations, 1u);
  EXPECT_EQ(r.pool.live_bytes, 24u);
  // The reset ended one boot, not the machine: an empty plan boots next and gets number 2.
  EXPECT_EQ(machine.Boot(BootPlan{}).boot_number, 2u);
}

}  // namespace
