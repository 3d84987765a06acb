// The test application's entry: runs every registered check inside the real firmware and
// reports over the console; or, when its command line names a boot of the steady-state series,
// that boot's checks instead. The run counts as complete only when the completion marker
// is printed, so a hang or a fault inside a check shows up as a failed run.
#include "e2e/app/e2e.h"

#include "support/services.h"

#define E2E_COMPLETION_MARKER u"E2E-RUN-COMPLETE"

namespace {

constinit E2eContext gContext = {};

// The steady-state checks' names begin with the series and the boot.
void PrintName(const E2eContext &Context, const CHAR16 *Name) {
  if (Context.SteadyStateBoot != 0) {
    E2ePrint(Context.SteadyStateNetwork ? u"steady-state/network-on/boot-" : u"steady-state/network-off/boot-");
    E2ePrintDecimal(Context.SteadyStateBoot);
    E2ePrint(u"/");
  }
  E2ePrint(Name);
}

// Runs one check; TRUE when it passed.
BOOLEAN RunOne(E2eContext &Context, const CHAR16 *Name, E2eCheckFunction Run) {
  Context.Failed = FALSE;
  Context.ReasonLength = 0;
  Context.Reason[0] = 0;
  Run(Context);
  if (Context.Failed) {
    E2ePrint(u"FAIL ");
    PrintName(Context, Name);
    E2ePrint(u": ");
    E2ePrint(Context.Reason[0] ? Context.Reason : u"(no reason given)");
  } else {
    E2ePrint(u"PASS ");
    PrintName(Context, Name);
  }
  E2ePrint(u"\r\n");
  return Context.Failed ? FALSE : TRUE;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI E2eAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ServicesStore(ImageHandle, SystemTable);
  // The firmware's watchdog would reset the machine after five minutes of a hung check;
  // the run's own time limit is shorter and reports better.
  SystemTable->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  E2eContext &Context = gContext;
  Context.ImageHandle = ImageHandle;
  Context.SystemTable = SystemTable;
  Context.BootServices = SystemTable->BootServices;
  Context.RuntimeServices = SystemTable->RuntimeServices;

  UINTN Passed = 0;
  UINTN Failed = 0;
  if (E2eSteadyStateMode(Context)) {
    UINTN Count = 0;
    for (UINTN Index = 0; Index < gE2eSteadyStateCheckCount; ++Index) {
      if (gE2eSteadyStateChecks[Index].FirstBoot <= Context.SteadyStateBoot) ++Count;
    }
    E2ePrint(u"\r\ne2e: running ");
    E2ePrintDecimal(Count);
    E2ePrint(u" checks of a steady-state boot\r\n");
    for (UINTN Index = 0; Index < gE2eSteadyStateCheckCount; ++Index) {
      const E2eSteadyStateCheck &Check = gE2eSteadyStateChecks[Index];
      if (Check.FirstBoot > Context.SteadyStateBoot) continue;
      ++(RunOne(Context, Check.Name, Check.Run) ? Passed : Failed);
    }
  } else {
    E2ePrint(u"\r\ne2e: running ");
    E2ePrintDecimal(gE2eCheckCount);
    E2ePrint(u" checks\r\n");
    for (UINTN Index = 0; Index < gE2eCheckCount; ++Index) {
      ++(RunOne(Context, gE2eChecks[Index].Name, gE2eChecks[Index].Run) ? Passed : Failed);
    }
  }
  E2ePrint(u"e2e: ");
  E2ePrintDecimal(Passed);
  E2ePrint(u" passed, ");
  E2ePrintDecimal(Failed);
  E2ePrint(u" failed\r\n");
  E2ePrint(E2E_COMPLETION_MARKER u"\r\n");
  return Failed ? EFI_ABORTED : EFI_SUCCESS;
}
