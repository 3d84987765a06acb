/*
 * Waits by polling the ACPI counter, and derives the time-stamp frequency from one such wait
 * unless a configuration table already gives it.
 */
#include "support/acpi_timer.h"

#include "platform/hardware.h"
#include "support/config_table.h"
#include "support/memory.h"
#include "support/processor.h"
#include "support/services.h"

namespace {

constexpr UINT32 kCounterSignBit = 0x800000u;  // bit 23 of a 24-bit difference
// Half the sign bit's value, so that a wait starts with bit 23 clear and a late read past the
// target still finds it set.
constexpr UINT32 kLongWait = 0x400000u;

UINT32 ReadTimer() { return HwIoRead32(ACPI_PM_TIMER_PORT); }

// Spins until the counter passes start + Count. Only bit 23 of target - current is looked
// at, so the comparison is modulo 2^24 and survives one wrap of the counter.
EFI_STATUS WaitOnce(UINT32 Count) {
  UINT32 Current = ReadTimer();
  UINT32 Target = Current + Count;
  UINT32 Seen = Current;
  UINT64 SeenAt = ReadTimeStampCounter();
  UINT32 SameReads = 0;
  while (((Target - Current) & kCounterSignBit) == 0) {
    SpinWaitHint();
    Current = ReadTimer();
    if (Current != Seen) {
      Seen = Current;
      SeenAt = ReadTimeStampCounter();
      SameReads = 0;
      continue;
    }
    if (++SameReads >= ACPI_PM_TIMER_STALL_READS) return EFI_TIMEOUT;
    if (ReadTimeStampCounter() - SeenAt >= ACPI_PM_TIMER_STALL_TSC_BUDGET) return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AcpiTimerWait(UINT32 Ticks) {
  // Each wait stays at or below 0x400000: Ticks 0x800005 waits 5 ticks, then two rounds of
  // 0x400000.
  EFI_STATUS Status = WaitOnce(Ticks & (kLongWait - 1));
  for (UINT32 Round = 0; Round < (Ticks >> 22) && !EFI_ERROR(Status); ++Round) Status = WaitOnce(kLongWait);
  return Status;
}

EFI_STATUS MeasureTscFrequency(UINT64 *Frequency) {
  if (*Frequency != 0) return EFI_SUCCESS;

  void *Table = nullptr;
  if (!EFI_ERROR(FindConfigTable(&gTscFrequencyTableGuid, &Table)) && Table) {
    *Frequency = ReadUnaligned64(Table);
    return EFI_SUCCESS;
  }

  // An interrupt served between the two counter reads would lengthen the measured span.
  BOOLEAN WereEnabled = SaveAndDisableInterrupts();
  UINT64 Start = ReadTimeStampCounter();
  // The wait is 357 ticks, about 100 us, and the scale of 10000 makes it a second: 250000 counted
  // ticks become 2500000000 Hz.
  EFI_STATUS Status = AcpiTimerWait(TSC_MEASURE_TIMER_TICKS);
  UINT64 End = ReadTimeStampCounter();
  RestoreInterrupts(WereEnabled);
  if (EFI_ERROR(Status)) return Status;

  *Frequency = (End - Start) * TSC_MEASURE_SCALE;
  return gServices.BootServices->InstallConfigurationTable(&gTscFrequencyTableGuid, Frequency);
}
