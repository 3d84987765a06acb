// The test drive's \EFI\BOOT\BOOTX64.EFI, booted first (bootindex 0): starts the firmware's
// built-in shell at once, which runs the drive's startup.nsh without waiting for a key first.
// Without it the boot manager would first try every other boot option, and the network ones of
// a NIC take minutes.
// When no built-in shell is found the machine is powered off, so that the run fails at once.
#include "platform/protocols/loaded_image.h"
#include "platform/system_table.h"
#include "support/memory.h"

namespace {

// The firmware's description of its built-in shell's boot option.
constexpr CHAR16 kShellDescription[] = u"EFI Internal Shell";
constexpr UINTN kShellDescriptionLength = sizeof kShellDescription / sizeof(CHAR16) - 1;
constexpr UINTN kOptionCapacity = 4096;
constexpr CHAR16 kHexDigits[] = u"0123456789ABCDEF";
// The shell's command line: the first word stands for its own name; no delay before the
// startup script (it would wait 5 s for a key that never comes).
constinit CHAR16 gShellOptions[] = u"Shell.efi -delay 0";

constinit EFI_SYSTEM_TABLE *gSystem = nullptr;
constinit UINT8 gShellPath[kOptionCapacity] = {};

void Print(const CHAR16 *Text) { gSystem->ConOut->OutputString(gSystem->ConOut, Text); }

// The option's description, terminated within Size, is the shell's.
BOOLEAN IsShellOption(const UINT8 *Option, UINTN Size, UINTN *DescriptionBytes) {
  UINTN Length = 0;
  for (;; ++Length) {
    if (6 + 2 * Length + 2 > Size) return FALSE;
    if (ReadUnaligned16(Option + 6 + 2 * Length) == 0) break;
  }
  *DescriptionBytes = 2 * Length + 2;
  if (Length != kShellDescriptionLength) return FALSE;
  for (UINTN I = 0; I < Length; ++I) {
    if ((CHAR16)ReadUnaligned16(Option + 6 + 2 * I) != kShellDescription[I]) return FALSE;
  }
  return TRUE;
}

// Copies the file path of the Boot#### whose description is the shell's into gShellPath.
BOOLEAN FindShell() {
  EFI_RUNTIME_SERVICES *Rt = gSystem->RuntimeServices;
  UINT16 Order[128];
  UINTN OrderSize = sizeof Order;
  if (EFI_ERROR(Rt->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, nullptr, &OrderSize, Order))) return FALSE;
  for (UINTN Index = 0; Index < OrderSize / 2; ++Index) {
    CHAR16 Name[] = u"Boot0000";
    for (UINTN Digit = 0; Digit < 4; ++Digit) Name[4 + Digit] = kHexDigits[(Order[Index] >> (12 - 4 * Digit)) & 0xF];
    UINT8 Option[kOptionCapacity];
    UINTN Size = sizeof Option;
    if (EFI_ERROR(Rt->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Option))) continue;
    UINTN DescriptionBytes = 0;
    if (Size < 6 || !IsShellOption(Option, Size, &DescriptionBytes)) continue;
    const UINTN PathLength = ReadUnaligned16(Option + 4);
    if (6 + DescriptionBytes + PathLength > Size || PathLength > sizeof gShellPath) continue;
    MemCopy(gShellPath, Option + 6 + DescriptionBytes, PathLength);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI E2eLauncherEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gSystem = SystemTable;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_HANDLE Shell = nullptr;
  if (!FindShell() ||
      EFI_ERROR(Bs->LoadImage(FALSE, ImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)gShellPath, nullptr, 0, &Shell))) {
    Print(u"e2e-launcher: the built-in shell was not found; powering off\r\n");
    SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_NOT_FOUND, 0, nullptr);
    return EFI_NOT_FOUND;
  }
  void *Interface = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(Shell, &gEfiLoadedImageProtocolGuid, &Interface))) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    Image->LoadOptions = gShellOptions;
    Image->LoadOptionsSize = sizeof gShellOptions;
  }
  Print(u"e2e-launcher: starting the built-in shell\r\n");
  return Bs->StartImage(Shell, nullptr, nullptr);
}
