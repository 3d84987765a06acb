// The machine's hardware as a driver reaches it through HostHardwareOps.
#include <gtest/gtest.h>

#include "testbed/testbed.h"

using testbed::BootEndKind;
using testbed::Firmware;
using testbed::HardwareModel;
using testbed::Machine;

namespace {

// Drives the simulated machine's timers, ports, CMOS and memory through the ops table a driver
// would use, while the tests set up and inspect the model directly. Time is simulated: it moves
// with AdvanceNs and with port reads, and PowerOn sets it back to zero. The ops table comes from
// hw, so hw is declared first. The tests outside the fixture use a whole Firmware, to show what
// survives a second boot and how an endless wait is ended.
class HardwareTest : public ::testing::Test {
 protected:
  UINT32 In32(UINT16 port) { return ops->IoRead32(ops->Context, port); }
  UINT8 In8(UINT16 port) { return ops->IoRead8(ops->Context, port); }
  void Out8(UINT16 port, UINT8 v) { ops->IoWrite8(ops->Context, port, v); }

  HardwareModel hw;
  const HostHardwareOps *ops = hw.Ops();
};

TEST_F(HardwareTest, PmTimerCountsAt3579545HzAndEachReadTakesTime) {
  hw.SetIoLatencyNs(1000);
  EXPECT_EQ(In32(0x408), 0u);
  EXPECT_EQ(In32(0x408), 3u);  // 1 us later: floor(3.579545)
  // The two reads above took 1000 ns each, so this brings the clock to exactly one second.
  hw.AdvanceNs(1'000'000'000 - 2000);
  EXPECT_EQ(In32(0x408), 3579545u);
  // 24 bits: 2^24 + 5 ticks after power-on it reads 5.
  hw.PowerOn();
  // Adding 3579544 before dividing rounds up, so the clock reaches tick 16777221 (2^24 + 5)
  // instead of stopping just short of it.
  hw.AdvanceNs((16777221ULL * 1'000'000'000ULL + 3579544) / 3579545);
  EXPECT_EQ(In32(0x408), 5u);
}

TEST_F(HardwareTest, StuckTimerNeverMovesButTimeStillPasses) {
  hw.AdvanceNs(5000);
  hw.SetPmTimerStuck(true);
  UINT32 first = In32(0x408);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(In32(0x408), first);
  EXPECT_GE(hw.NowNs(), 5000u + 100 * 1000);
  hw.SetPmTimerStuck(false);
  EXPECT_NE(In32(0x408), first);
}

TEST_F(HardwareTest, PmTimerPortIsConfigurableAndUnmappedPortsFloat) {
  hw.SetPmTimerPort(0x1808);
  hw.AdvanceNs(1'000'000);
  // 1 ms is 3579.545 ticks, and the fraction is dropped.
  EXPECT_EQ(In32(0x1808), 3579u);
  EXPECT_EQ(In32(0x408), 0xFFFFFFFFu);
  EXPECT_EQ(In8(0x80), 0xFF);
  // The former timer port 0x408 and port 0x80 count as one unmapped access each.
  EXPECT_EQ(hw.UnmappedPortAccesses(), 2u);
}

TEST_F(HardwareTest, TscMeasuredAgainstThePmTimerGivesItsFrequency) {
  hw.SetTscFrequency(3'000'000'000ULL);
  // As a driver measures it: 357 PM timer ticks (100 us), spinning with the hint.
  UINT64 t0 = ops->ReadTsc(ops->Context);
  UINT32 start = In32(0x408);
  // Masking keeps the target within the 24-bit counter: a start of 0xFFFFF0 gives 0x155. The loop
  // tests bit 23 of the difference, which sets once the timer has passed the target, so it also
  // works across the wrap.
  UINT32 target = (start + 357) & 0xFFFFFF;
  while (((target - In32(0x408)) & 0x800000) == 0) ops->SpinHint(ops->Context);
  // Scales 100 us up to one second.
  UINT64 hz = (ops->ReadTsc(ops->Context) - t0) * 10000;
  // 357 ticks are 99.7 us and the loop overshoots by up to one iteration.
  EXPECT_NEAR(static_cast<double>(hz), 3e9, 3e9 * 0.02);
}

TEST_F(HardwareTest, InterruptFlagIsTrackedAndRestoredAtPowerOn) {
  EXPECT_TRUE(ops->GetInterruptsEnabled(ops->Context));
  ops->SetInterruptsEnabled(ops->Context, FALSE);
  EXPECT_FALSE(hw.InterruptsEnabled());
  EXPECT_EQ(hw.InterruptDisables(), 1u);
  hw.PowerOn();
  EXPECT_TRUE(hw.InterruptsEnabled());
  EXPECT_EQ(hw.NowNs(), 0u);
}

TEST_F(HardwareTest, CmosBanksAreSeparateAndIndexedByTheirPorts) {
  hw.SetCmos(1, 0xEB, 0x01);
  // Ports 0x72 and 0x73 select and access bank 1; 0x70 and 0x71 do the same for bank 0.
  Out8(0x72, 0xEB);
  EXPECT_EQ(In8(0x73), 0x01);
  Out8(0x70, 0xEB);
  EXPECT_EQ(In8(0x71), 0x00);  // bank 0 has its own byte 0xEB
  Out8(0x71, 0x5A);
  EXPECT_EQ(hw.Cmos(0, 0xEB), 0x5A);
  EXPECT_EQ(hw.Cmos(1, 0xEB), 0x01);
}

TEST(HardwareAcrossBoots, CmosPersistsAndTheClockRestarts) {
  Machine machine;
  {
    // The inner scope ends the first boot before a second Firmware starts on the same machine.
    Firmware fw(machine);
    const HostHardwareOps *ops = fw.Hardware().Ops();
    ops->IoWrite8(ops->Context, 0x72, 0xEB);
    ops->IoWrite8(ops->Context, 0x73, 0x01);
    fw.Hardware().AdvanceNs(123456);
  }
  Firmware fw(machine);
  EXPECT_EQ(fw.Hardware().Cmos(1, 0xEB), 0x01);
  EXPECT_EQ(fw.Hardware().NowNs(), 0u);
}

TEST_F(HardwareTest, PhysicalMemoryIsMappedOnlyWhereTheMachineSaysSo) {
  auto flash = hw.MapMemory(0xFFD0B000, 0x100);
  flash[0] = 0x42;
  const auto *p = static_cast<const UINT8 *>(ops->PhysicalToPointer(ops->Context, 0xFFD0B000, 0x100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0x42);
  // Offset 0x80 plus 0x80 bytes ends exactly at the region's 0x100, so it still fits; one byte
  // more does not.
  EXPECT_EQ(ops->PhysicalToPointer(ops->Context, 0xFFD0B080, 0x80), p + 0x80);
  EXPECT_EQ(ops->PhysicalToPointer(ops->Context, 0xFFD0B080, 0x81), nullptr);  // runs past the region
  EXPECT_EQ(ops->PhysicalToPointer(ops->Context, 0xFFD0AFFF, 2), nullptr);
  EXPECT_EQ(ops->PhysicalToPointer(ops->Context, 0xE0000, 16), nullptr);
}

TEST_F(HardwareTest, MappedPortDevicesOverrideTheBus) {
  UINT8 last = 0;
  // The handler returns 0x1234, but a byte read keeps only the low 0x34.
  hw.MapPort(0xB2, testbed::PortDevice{[](UINT16, unsigned) { return 0x1234u; }, [&](UINT16, UINT8 v) { last = v; }});
  EXPECT_EQ(In8(0xB2), 0x34);
  Out8(0xB2, 0x99);
  EXPECT_EQ(last, 0x99);
}

// Driver-like code that waits for a timer that never moves.
void EFIAPI WaitForever(const HostHardwareOps *ops) {
  UINT32 start = ops->IoRead32(ops->Context, 0x408);
  while (ops->IoRead32(ops->Context, 0x408) == start) ops->SpinHint(ops->Context);
}

TEST(HardwareHang, AStuckTimerLoopEndsTheBootAsAHang) {
  Firmware fw;
  fw.Hardware().SetPmTimerStuck(true);
  // 50 ms of simulated time, so the test itself ends quickly.
  fw.Hardware().SetHangLimitNs(50'000'000);
  // Run returns false because the function never finished. The name passed here is reported as the
  // caller.
  EXPECT_FALSE(fw.Run([&] { WaitForever(fw.Hardware().Ops()); }, "waiter"));
  EXPECT_EQ(fw.End().kind, BootEndKind::Hang);
  EXPECT_EQ(fw.End().caller, "waiter");
}

}  // namespace
