#include "support/acpi_timer.h"

#include "support/processor.h"
#include "tests/support/firmware_fixture.h"

namespace support_test {
namespace {

class AcpiTimerTest : public FirmwareFixture {
 protected:
  testbed::HardwareModel &Hw() { return Fw.Hardware(); }
  // Timer ticks that simulated time covered since Start (nanoseconds).
  uint64_t TicksSince(uint64_t StartNs) {
    auto Ticks = [](uint64_t Ns) { return (uint64_t)((unsigned __int128)Ns * ACPI_PM_TIMER_FREQUENCY / 1000000000u); };
    return Ticks(Hw().NowNs()) - Ticks(StartNs);
  }
};

TEST_F(AcpiTimerTest, WaitsAtLeastTheTicksAndLittleMore) {
  // 0xC00000 is beyond what one comparison of a 24-bit counter can span: the wait must be
  // split into parts of 0x400000.
  const UINT32 Cases[] = {1, TSC_MEASURE_TIMER_TICKS, 0x400000 + 1, 0xC00000};
  for (UINT32 Ticks : Cases) {
    uint64_t Start = Hw().NowNs();
    ASSERT_EQ(AcpiTimerWait(Ticks), EFI_SUCCESS) << Ticks;
    uint64_t Waits = 1 + (Ticks >> 22);
    uint64_t Elapsed = TicksSince(Start);
    EXPECT_GE(Elapsed, Ticks);
    EXPECT_LE(Elapsed, Ticks + 8 * Waits) << Ticks;
  }
}

TEST_F(AcpiTimerTest, SurvivesTheCounterWrapping) {
  // Just below the 24-bit wrap.
  Hw().AdvanceNs((uint64_t)(0xFFFFFF - 40) * 1000000000u / ACPI_PM_TIMER_FREQUENCY);
  ASSERT_GT(Hw().PmTimerValue(), 0xFFFFFFu - 50);
  uint64_t Start = Hw().NowNs();
  ASSERT_EQ(AcpiTimerWait(100), EFI_SUCCESS);
  EXPECT_LT(Hw().PmTimerValue(), 100u);
  EXPECT_GE(TicksSince(Start), 100u);
  EXPECT_LE(TicksSince(Start), 108u);
}

TEST_F(AcpiTimerTest, StuckCounterEndsTheWaitWithTimeout) {
  Hw().SetPmTimerStuck(true);
  uint64_t Start = Hw().NowNs();
  EFI_STATUS Status = EFI_SUCCESS;
  // Run as driver code: a wait that never ended would hang the machine and end the boot.
  EXPECT_TRUE(Fw.Run([&] { Status = AcpiTimerWait(TSC_MEASURE_TIMER_TICKS); }));
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_LT(Hw().NowNs() - Start, 2'000'000'000u);  // well inside the machine's hang limit
}

TEST_F(AcpiTimerTest, MeasuresTheFrequencyAndPublishesIt) {
  UINT64 Frequency = 0;
  ASSERT_EQ(MeasureTscFrequency(&Frequency), EFI_SUCCESS);
  const double Expected = (double)Hw().TscFrequency();
  EXPECT_GT((double)Frequency, Expected * 0.98);
  EXPECT_LT((double)Frequency, Expected * 1.02);
  EXPECT_EQ(Frequency % TSC_MEASURE_SCALE, 0u);
  EXPECT_EQ(Fw.Config().Find(gTscFrequencyTableGuid), &Frequency);
  EXPECT_TRUE(Hw().InterruptsEnabled());
  EXPECT_EQ(Hw().InterruptDisables(), 1u);
}

TEST_F(AcpiTimerTest, MeasurementRestoresDisabledInterrupts) {
  Hw().SetInterruptsEnabled(false);
  UINT64 Frequency = 0;
  ASSERT_EQ(MeasureTscFrequency(&Frequency), EFI_SUCCESS);
  EXPECT_NE(Frequency, 0u);
  EXPECT_FALSE(Hw().InterruptsEnabled());
}

TEST_F(AcpiTimerTest, TimerOnAnotherPortLeavesTheFrequencyUnknown) {
  // The q35 layout: the counter lives at 0x608 and the default port floats (all ones).
  Hw().SetPmTimerPort(0x608);
  UINT64 Frequency = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_TRUE(Fw.Run([&] { Status = MeasureTscFrequency(&Frequency); }));
  EXPECT_EQ(Status, EFI_TIMEOUT);
  EXPECT_EQ(Frequency, 0u);
  EXPECT_EQ(Fw.Config().Find(gTscFrequencyTableGuid), nullptr);
  EXPECT_TRUE(Hw().InterruptsEnabled());
  EXPECT_EQ(Hw().InterruptDisables(), 1u);
  EXPECT_GT(Hw().UnmappedPortAccesses(), 0u);
}

TEST_F(AcpiTimerTest, KnownFrequencyIsTakenNotMeasured) {
  UINT64 Published = 3'000'000'000ull;
  ASSERT_EQ(Fw.Config().Install(&gTscFrequencyTableGuid, &Published), EFI_SUCCESS);
  UINT64 Frequency = 0;
  EXPECT_EQ(MeasureTscFrequency(&Frequency), EFI_SUCCESS);
  EXPECT_EQ(Frequency, Published);
  EXPECT_EQ(Fw.Config().Find(gTscFrequencyTableGuid), &Published);
  EXPECT_EQ(Hw().InterruptDisables(), 0u);

  // A value already held is kept without looking at anything.
  UINT64 Held = 42;
  uint64_t Now = Hw().NowNs();
  EXPECT_EQ(MeasureTscFrequency(&Held), EFI_SUCCESS);
  EXPECT_EQ(Held, 42u);
  EXPECT_EQ(Hw().NowNs(), Now);
}

TEST(Processor, InterruptStateAndFlags) {
  testbed::Firmware Fw;
  gHostHardware = Fw.Hardware().Ops();
  EXPECT_NE(ReadFlagsRegister() & PROCESSOR_FLAGS_INTERRUPT_ENABLE, 0u);
  EXPECT_TRUE(SaveAndDisableInterrupts());
  EXPECT_EQ(ReadFlagsRegister() & PROCESSOR_FLAGS_INTERRUPT_ENABLE, 0u);
  EXPECT_FALSE(SaveAndDisableInterrupts());
  RestoreInterrupts(TRUE);
  EXPECT_TRUE(Fw.Hardware().InterruptsEnabled());
  RestoreInterrupts(FALSE);
  EXPECT_FALSE(Fw.Hardware().InterruptsEnabled());
  UINT64 Before = ReadTimeStampCounter();
  SpinWaitHint();
  EXPECT_GT(ReadTimeStampCounter(), Before);
  gHostHardware = nullptr;
}

}  // namespace
}  // namespace support_test
