// Processor access for driver code: the time-stamp counter, the flags register, the
// interrupt flag and the spin-wait hint.
#pragma once

#include "platform/uefi_types.h"

#define PROCESSOR_FLAGS_INTERRUPT_ENABLE 0x200u

UINT64 ReadTimeStampCounter();
UINT64 ReadFlagsRegister();
// Returns whether interrupts were enabled before they were disabled.
BOOLEAN SaveAndDisableInterrupts();
// Enables interrupts when WereEnabled is TRUE, disables them otherwise.
void RestoreInterrupts(BOOLEAN WereEnabled);
void SpinWaitHint();
