/*
 * Thin wrappers over the hardware layer that reduce the interrupt state to TRUE or FALSE in both
 * directions.
 */
#include "support/processor.h"

#include "platform/hardware.h"

UINT64 ReadTimeStampCounter() { return HwReadTsc(); }

UINT64 ReadFlagsRegister() { return HwReadFlags(); }

BOOLEAN SaveAndDisableInterrupts() { return HwSaveAndDisableInterrupts() ? TRUE : FALSE; }

void RestoreInterrupts(BOOLEAN WereEnabled) { HwRestoreInterrupts(WereEnabled ? TRUE : FALSE); }

void SpinWaitHint() { HwSpinHint(); }
