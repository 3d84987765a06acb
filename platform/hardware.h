// Hardware access used by the drivers: I/O ports, the time-stamp counter, the interrupt
// flag, the spin-wait hint and physical memory. The uefi back end executes the real
// instructions; the host back end forwards to the testbed's machine model.
#pragma once

#include "platform/uefi_types.h"

UINT8 HwIoRead8(UINT16 Port);
void HwIoWrite8(UINT16 Port, UINT8 Value);
UINT32 HwIoRead32(UINT16 Port);
UINT64 HwReadTsc();
UINT64 HwReadFlags();
// Returns whether interrupts were enabled before.
BOOLEAN HwSaveAndDisableInterrupts();
void HwRestoreInterrupts(BOOLEAN WereEnabled);
void HwSpinHint();
// A pointer through which Length bytes at a physical address can be read, or null
// when that range is not mapped (the host model maps only what its machine has).
const void *HwPhysicalToPointer(EFI_PHYSICAL_ADDRESS Address, UINTN Length);

// The host back end's link to the machine model: a table the testbed places in each
// loaded driver image before its entry runs. Calls are made with the host ABI.
struct HostHardwareOps {
  void *Context;
  UINT8 (*IoRead8)(void *Context, UINT16 Port);
  void (*IoWrite8)(void *Context, UINT16 Port, UINT8 Value);
  UINT32 (*IoRead32)(void *Context, UINT16 Port);
  UINT64 (*ReadTsc)(void *Context);
  BOOLEAN (*GetInterruptsEnabled)(void *Context);
  void (*SetInterruptsEnabled)(void *Context, BOOLEAN Enabled);
  void (*SpinHint)(void *Context);
  const void *(*PhysicalToPointer)(void *Context, EFI_PHYSICAL_ADDRESS Address, UINTN Length);
};

#define HOST_HARDWARE_SYMBOL "gHostHardware"
