// A driver that crashes ends its boot like a reset does: the rest of the machine's boots go
// on, and what the driver stored before the crash is still there.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <functional>

#include "testbed/testbed.h"

using testbed::BootEndKind;
using testbed::BootPlan;
using testbed::BootReport;
using testbed::Machine;

namespace {

constexpr EFI_GUID kCrashGuid =
    EFI_GUID_INIT(0x0C5A11ED, 0x7E57, 0x4B0D, 0x9A, 0x11, 0x3C, 0x2B, 0x4D, 0x5E, 0x6F, 0x70);

struct CrashCase {
  const char *name;
  uint8_t how;  // what the driver's entry does (crash_driver/crash_driver.cpp)
  int signal;
};

BootReport BootCrashDriver(Machine &machine, uint8_t how) {
  machine.Variables().Put(u"CrashHow", kCrashGuid, EFI_VARIABLE_NV_BS_RT, {how});
  BootPlan plan;
  plan.drivers = {{CRASH_DXE_IMAGE, "CrashDriverEntry"}};
  return machine.Boot(plan);
}

// Runs `code` on a thread with a stack of a known size, so that the endless recursion ends in
// a fault where the process's own stack has no limit (ulimit -s unlimited).
void OnBoundedStack(const std::function<void()> &code) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  auto run = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&code)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class DriverCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(DriverCrash, EndsTheBootAndTheMachineBootsAgain) {
  const CrashCase &c = GetParam();
  Machine machine;
  BootReport crashed;
  OnBoundedStack([&] { crashed = BootCrashDriver(machine, c.how); });
  EXPECT_EQ(crashed.end.kind, BootEndKind::Crash);
  EXPECT_EQ(crashed.end.signal, c.signal);
  EXPECT_EQ(crashed.end.caller, "CrashDxe");
  // The faulting instruction is placed in the image, by offset.
  EXPECT_EQ(crashed.end.where.rfind("CrashDxe+0x", 0), 0u) << crashed.end.where;
  EXPECT_NE(testbed::DescribeCrash(crashed.end).find("(instruction CrashDxe+0x"), std::string::npos);
  ASSERT_EQ(crashed.images.size(), 1u);
  EXPECT_TRUE(crashed.images[0].started);
  EXPECT_FALSE(crashed.images[0].returned);
  // What was stored before the crash stays, as in flash.
  EXPECT_NE(machine.Variables().Find(u"BeforeCrash", kCrashGuid), nullptr);

  // The next boot runs the driver again from a fresh copy, this time to the end.
  const BootReport next = BootCrashDriver(machine, 0);
  EXPECT_EQ(next.end.kind, BootEndKind::None);
  ASSERT_EQ(next.images.size(), 1u);
  EXPECT_TRUE(next.images[0].returned);
  EXPECT_EQ(next.images[0].status, EFI_SUCCESS);
  EXPECT_EQ(next.boot_number, crashed.boot_number + 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, DriverCrash,
                         testing::Values(CrashCase{"NullWrite", 1, SIGSEGV}, CrashCase{"DivideByZero", 2, SIGFPE},
                                         CrashCase{"StackOverflow", 3, SIGSEGV},
                                         CrashCase{"IllegalInstruction", 4, SIGILL}),
                         [](const testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

TEST(DriverCrash, NullWriteNamesTheAddress) {
  Machine machine;
  const BootReport crashed = BootCrashDriver(machine, 1);
  EXPECT_EQ(crashed.end.fault_address, 0u);
  EXPECT_EQ(testbed::DescribeCrash(crashed.end).rfind("SIGSEGV at 0x0 ", 0), 0u);
}

// Outside a boot the process's own handlers are back: the testbed catches faults of driver
// code only.
void OwnHandler(int) {}

TEST(DriverCrash, HandlersAreTheProcessesOwnOutsideRun) {
  struct sigaction own {}, old {}, seen {};
  own.sa_handler = OwnHandler;
  sigemptyset(&own.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &own, &old), 0);
  Machine machine;
  bool inside_was_other = false;
  BootPlan plan;
  plan.platform = [&](testbed::Firmware &fw) {
    fw.Run([&] {
      struct sigaction now {};
      sigaction(SIGSEGV, nullptr, &now);
      inside_was_other = (now.sa_flags & SA_SIGINFO) != 0 && now.sa_handler != OwnHandler;
    });
  };
  machine.Boot(plan);
  sigaction(SIGSEGV, nullptr, &seen);
  sigaction(SIGSEGV, &old, nullptr);
  EXPECT_TRUE(inside_was_other);
  EXPECT_EQ(seen.sa_handler, OwnHandler);
}

}  // namespace
