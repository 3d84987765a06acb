// The ACPI power-management timer and the time-stamp frequency measured against it.
#pragma once

#include "platform/uefi_types.h"

// I/O port of the 24-bit power-management timer counter. Platforms differ (QEMU's q35
// machine has it at 0x608), so a build may set it with -DACPI_PM_TIMER_PORT=...
#ifndef ACPI_PM_TIMER_PORT
#define ACPI_PM_TIMER_PORT 0x408
#endif

#define ACPI_PM_TIMER_FREQUENCY 3579545u

// A counter that shows the same value for this many time-stamp ticks, or for this many
// reads in a row, is taken as absent (a floating bus reads all ones and never moves). Both
// are far beyond the counter's period of about 0.28 us.
#ifndef ACPI_PM_TIMER_STALL_TSC_BUDGET
#define ACPI_PM_TIMER_STALL_TSC_BUDGET 0x40000000ull
#endif
#ifndef ACPI_PM_TIMER_STALL_READS
#define ACPI_PM_TIMER_STALL_READS 0x100000u
#endif

// Timer ticks counted by the time-stamp measurement: 100 us at the timer's rate.
#define TSC_MEASURE_TIMER_TICKS (ACPI_PM_TIMER_FREQUENCY * 100u / 1000000u)
#define TSC_MEASURE_SCALE 10000u

// Configuration table holding the time-stamp counter's frequency in Hz (64-bit).
inline constexpr EFI_GUID gTscFrequencyTableGuid =
    EFI_GUID_INIT(0x6A878734, 0x9E11, 0x43D2, 0xB7, 0xFD, 0x83, 0x44, 0x34, 0xA1, 0x0C, 0xD3);

// Waits Ticks timer ticks: first the low 22 bits, then one wait of 0x400000 ticks per
// further unit of Ticks >> 22. EFI_TIMEOUT when the counter stops moving.
EFI_STATUS AcpiTimerWait(UINT32 Ticks);

// Fills *Frequency (ticks per second) when it is still 0: from the frequency table when one
// is installed, else by measuring with interrupts disabled and publishing the table, which
// then points at *Frequency (so it must outlive the image's use of the table). A stuck timer
// leaves *Frequency at 0, publishes nothing and returns EFI_TIMEOUT.
EFI_STATUS MeasureTscFrequency(UINT64 *Frequency);
