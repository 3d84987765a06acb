// The in-firmware test application's check framework. A check is a function that takes
// the run's context and returns at its first failed assertion; the runner prints
// "PASS <name>" or "FAIL <name>: <reason>" for each one, then the summary and the
// completion marker that e2e/run.sh waits for.
#pragma once

#include "platform/system_table.h"

struct E2eContext {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_BOOT_SERVICES *BootServices;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // A boot of the steady-state series (e2e/app/steady_state.cpp): its number from 1, 0 in the
  // ordinary run; and whether the series runs with network boot on.
  UINTN SteadyStateBoot;
  BOOLEAN SteadyStateNetwork;
  BOOLEAN Failed;
  UINTN ReasonLength;
  CHAR16 Reason[320];
};

typedef void (*E2eCheckFunction)(E2eContext &Context);

struct E2eCheck {
  const CHAR16 *Name;
  E2eCheckFunction Run;
};

extern "C" EFI_STATUS EFIAPI E2eAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The registered checks, in run order (e2e/app/check_list.inc).
extern const E2eCheck gE2eChecks[];
extern const UINTN gE2eCheckCount;

// The checks of one boot of the steady-state series, in run order; each runs from boot
// FirstBoot of the series on.
struct E2eSteadyStateCheck {
  const CHAR16 *Name;
  E2eCheckFunction Run;
  UINTN FirstBoot;
};
extern const E2eSteadyStateCheck gE2eSteadyStateChecks[];
extern const UINTN gE2eSteadyStateCheckCount;
// TRUE when the application's command line asks for a boot of the series
// ("steady-state <boot> network-on|network-off"); fills the context's two fields.
BOOLEAN E2eSteadyStateMode(E2eContext &Context);

// ---- console (ConOut, which the run's only console sends to serial) ----
void E2ePrint(const CHAR16 *Text);
void E2ePrintAscii(const CHAR8 *Text);
void E2ePrintDecimal(UINT64 Value);
void E2ePrintHex(UINT64 Value);

// ---- failure reasons ----
// Appends to the reason of the running check; text past the buffer is dropped.
void E2eReason(E2eContext &Context, const CHAR16 *Text);
void E2eReasonAscii(E2eContext &Context, const CHAR8 *Text);
void E2eReasonDecimal(E2eContext &Context, UINT64 Value);
void E2eReasonHex(E2eContext &Context, UINT64 Value);
void E2eReasonStatus(E2eContext &Context, EFI_STATUS Status);
// Marks the check failed with "<what>" as the start of its reason.
void E2eFail(E2eContext &Context, const CHAR8 *What);

// Each returns whether the expectation held; on failure the reason is written.
BOOLEAN E2eExpectTrue(E2eContext &Context, BOOLEAN Holds, const CHAR8 *What);
BOOLEAN E2eExpectEq(E2eContext &Context, UINT64 Actual, UINT64 Expected, const CHAR8 *ActualText,
                    const CHAR8 *ExpectedText);
BOOLEAN E2eExpectGe(E2eContext &Context, UINT64 Actual, UINT64 Minimum, const CHAR8 *ActualText,
                    const CHAR8 *MinimumText);
BOOLEAN E2eExpectStatus(E2eContext &Context, EFI_STATUS Actual, EFI_STATUS Expected, const CHAR8 *CallText);

// Assertions end the check at the first failure.
#define E2E_ASSERT_TRUE(Context, Condition) \
  do {                                      \
    if (!E2eExpectTrue(Context, (Condition) ? TRUE : FALSE, #Condition)) return; \
  } while (0)
#define E2E_ASSERT_EQ(Context, Actual, Expected) \
  do {                                           \
    if (!E2eExpectEq(Context, (UINT64)(Actual), (UINT64)(Expected), #Actual, #Expected)) return; \
  } while (0)
#define E2E_ASSERT_GE(Context, Actual, Minimum) \
  do {                                          \
    if (!E2eExpectGe(Context, (UINT64)(Actual), (UINT64)(Minimum), #Actual, #Minimum)) return; \
  } while (0)
#define E2E_ASSERT_STATUS(Context, Call, Expected) \
  do {                                             \
    if (!E2eExpectStatus(Context, (Call), (Expected), #Call)) return; \
  } while (0)
#define E2E_ASSERT_SUCCESS(Context, Call) E2E_ASSERT_STATUS(Context, Call, EFI_SUCCESS)

// A GUID that no firmware module uses: the application's own protocols, configuration
// table, event group and variables.
inline constexpr EFI_GUID gE2eTestGuid =
    EFI_GUID_INIT(0x6A1D57C2, 0x3B0E, 0x4F7A, 0x9C, 0x51, 0x2E, 0x84, 0xD0, 0x17, 0xB3, 0x6F);
inline constexpr EFI_GUID gE2eOtherGuid =
    EFI_GUID_INIT(0x6A1D57C3, 0x3B0E, 0x4F7A, 0x9C, 0x51, 0x2E, 0x84, 0xD0, 0x17, 0xB3, 0x6F);
