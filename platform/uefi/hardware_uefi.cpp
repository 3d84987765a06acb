// Real-hardware back end of the hardware access interface (x86-64).
#include "platform/hardware.h"

// Carries out port I/O, time stamp reads, interrupt control and physical memory access with single
// x86-64 instructions or a plain cast. Interrupt control works as a pair: the caller keeps the
// result of HwSaveAndDisableInterrupts and passes it to HwRestoreInterrupts, so nested use leaves
// interrupts off until the outermost restore.
UINT8 HwIoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void HwIoWrite8(UINT16 Port, UINT8 Value) { __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

UINT32 HwIoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT64 HwReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

UINT64 HwReadFlags() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq; popq %0" : "=r"(Flags));
  return Flags;
}

BOOLEAN HwSaveAndDisableInterrupts() {
  // 0x200 is bit 9 of RFLAGS, the interrupt flag. It must be read before cli clears it.
  BOOLEAN WereEnabled = (HwReadFlags() & 0x200) != 0;
  // The memory clobber stops the compiler from moving memory accesses across this point.
  __asm__ __volatile__("cli" ::: "memory");
  return WereEnabled;
}

void HwRestoreInterrupts(BOOLEAN WereEnabled) {
  if (WereEnabled) {
    __asm__ __volatile__("sti" ::: "memory");
  } else {
    __asm__ __volatile__("cli" ::: "memory");
  }
}

void HwSpinHint() { __asm__ __volatile__("pause"); }

const void *HwPhysicalToPointer(EFI_PHYSICAL_ADDRESS Address, UINTN Length) {
  (void)Length;
  // Boot services run identity-mapped.
  return (const void *)(UINTN)Address;
}
