// A host driver image that stores a non-volatile variable and then crashes in the way its
// entry point is told by the variable "CrashHow" (1 null write, 2 divide by zero, 3 endless
// recursion, 4 illegal instruction), so that the testbed's handling of a crashing driver is
// seen on a real image.
#include "platform/system_table.h"

namespace {

constexpr EFI_GUID kCrashGuid =
    EFI_GUID_INIT(0x0C5A11ED, 0x7E57, 0x4B0D, 0x9A, 0x11, 0x3C, 0x2B, 0x4D, 0x5E, 0x6F, 0x70);

volatile UINT32 gDivisor = 0;

__attribute__((noinline)) UINTN Recurse(volatile UINT8 *Previous) {
  volatile UINT8 Frame[256];
  Frame[0] = Previous ? Previous[0] + 1 : 0;
  return Recurse(Frame) + Frame[1];
}

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI CrashDriverEntry(EFI_HANDLE,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  UINT8 How = 0;
  UINTN Size = sizeof How;
  Rt->GetVariable(u"CrashHow", &kCrashGuid, nullptr, &Size, &How);
  const UINT8 Before = 1;
  Rt->SetVariable(u"BeforeCrash", &kCrashGuid, EFI_VARIABLE_NV_BS_RT, sizeof Before, (void *)&Before);
  switch (How) {
    case 1: *(volatile UINT32 *)nullptr = 1; break;
    case 2: return (EFI_STATUS)(100 / gDivisor);
    case 3: return Recurse(nullptr);
    case 4: __builtin_trap();
    default: break;
  }
  return EFI_SUCCESS;
}

// The same entry under the boot-order driver's name, so that the boot simulator can run this
// image in that driver's place (tests/tools).
extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI BootOrderDriverEntry(EFI_HANDLE ImageHandle,
                                                                                        EFI_SYSTEM_TABLE *SystemTable) {
  return CrashDriverEntry(ImageHandle, SystemTable);
}
