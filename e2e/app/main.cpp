// The test application's entry: runs every registered check inside the real firmware and
// reports over the console. The run counts as complete only when the completion marker
// is printed, so a hang or a fault inside a check shows up as a failed run.
#include "e2e/app/e2e.h"

#include "support/services.h"

#define E2E_COMPLETION_MARKER u"E2E-RUN-COMPLETE"

namespace {

constinit E2eContext gContext = {};

void RunOne(E2eContext &Context, const E2eCheck &Check) {
  Context.Failed = FALSE;
  Context.ReasonLength = 0;
  Context.Reason[0] = 0;
  Check.Run(Context);
  if (Context.Failed) {
    E2ePrint(u"FAIL ");
    E2ePrint(Check.Name);
    E2ePrint(u": ");
    E2ePrint(Context.Reason[0] ? Context.Reason : u"(no reason given)");
  } else {
    E2ePrint(u"PASS ");
    E2ePrint(Check.Name);
  }
  E2ePrint(u"\r\n");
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

  E2ePrint(u"\r\ne2e: running ");
  E2ePrintDecimal(gE2eCheckCount);
  E2ePrint(u" checks\r\n");
  UINTN Passed = 0;
  UINTN Failed = 0;
  for (UINTN Index = 0; Index < gE2eCheckCount; ++Index) {
    RunOne(Context, gE2eChecks[Index]);
    if (Context.Failed) {
      ++Failed;
    } else {
      ++Passed;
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
