// Host back end of the hardware access interface: every access goes to the machine model
// that the testbed attached to this image. Without one, the bus floats: port reads give
// all ones, the counter stands still and no physical memory is mapped.
#include "platform/hardware.h"

// The testbed finds the table by its unmangled name (HOST_HARDWARE_SYMBOL) in each image.
extern "C" {
__attribute__((visibility("default"))) const HostHardwareOps *gHostHardware = nullptr;
}

UINT8 HwIoRead8(UINT16 Port) { return gHostHardware ? gHostHardware->IoRead8(gHostHardware->Context, Port) : 0xFF; }

void HwIoWrite8(UINT16 Port, UINT8 Value) {
  if (gHostHardware) gHostHardware->IoWrite8(gHostHardware->Context, Port, Value);
}

UINT32 HwIoRead32(UINT16 Port) {
  return gHostHardware ? gHostHardware->IoRead32(gHostHardware->Context, Port) : 0xFFFFFFFFu;
}

UINT64 HwReadTsc() { return gHostHardware ? gHostHardware->ReadTsc(gHostHardware->Context) : 0; }

UINT64 HwReadFlags() {
  BOOLEAN Enabled = gHostHardware ? gHostHardware->GetInterruptsEnabled(gHostHardware->Context) : TRUE;
  return 0x2 | (Enabled ? 0x200 : 0);
}

BOOLEAN HwSaveAndDisableInterrupts() {
  if (!gHostHardware) return TRUE;
  BOOLEAN WereEnabled = gHostHardware->GetInterruptsEnabled(gHostHardware->Context);
  gHostHardware->SetInterruptsEnabled(gHostHardware->Context, FALSE);
  return WereEnabled;
}

void HwRestoreInterrupts(BOOLEAN WereEnabled) {
  if (gHostHardware) gHostHardware->SetInterruptsEnabled(gHostHardware->Context, WereEnabled);
}

void HwSpinHint() {
  if (gHostHardware) gHostHardware->SpinHint(gHostHardware->Context);
}

const void *HwPhysicalToPointer(EFI_PHYSICAL_ADDRESS Address, UINTN Length) {
  return gHostHardware ? gHostHardware->PhysicalToPointer(gHostHardware->Context, Address, Length) : nullptr;
}
