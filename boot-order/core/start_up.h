// Start-up of the boot-order driver: what the entry point does, in the order the rest of
// the driver relies on. The state it keeps is in boot-order/shared/driver_state.h.
#pragma once

#include "boot-order/shared/driver_state.h"
#include "support/services.h"

// CMOS byte 0xEB, bit 0, read through the extended bank's index and data ports.
#define QUICK_PATH_CMOS_INDEX_PORT 0x72
#define QUICK_PATH_CMOS_DATA_PORT 0x73
#define QUICK_PATH_CMOS_BYTE 0xEB
#define QUICK_PATH_CMOS_BIT 0x01
// The boot-mode query's value is preset to this; only an answer of 1 allows the quick path.
#define BOOT_MODE_QUERY_PRESET 5u
#define BOOT_MODE_QUICK 1u
// The feature query's question: is the protected-variable list published.
#define PROTECTED_VARIABLE_FEATURE_ID 2u
// Context of the feature query's installation watch.
#define FEATURE_QUERY_WATCH_CONTEXT "QxCoreBootOrder"

// Every piece of driver state back to a freshly loaded image (host tests of a new load).
void ResetBootOrderDriverState();

DRIVER_ENTRY EFI_STATUS EFIAPI BootOrderDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Entry step 1: the tables, the HII protocols, the feature query (or a watch for it), the
// time-stamp frequency, the DXE services table and the enumeration-finished hook.
void InitializeServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Entry step 2: registers the two order questions and, when both registrations succeed,
// lets the boot device database fill its lists.
void RegisterOrderQuestions();

// Entry step 3: installs BootRefreshRequiredProtocol when the saved order cannot be trusted
// to match the boot options.
void CheckBootOrderConsistency();

// TRUE when no full enumeration is asked for, CMOS byte 0xEB bit 0 is set, and the boot-mode
// query is absent, fails or answers 1.
BOOLEAN IsQuickPathBoot();

// Applies a pending reorder to the stored UEFI record; TRUE when it changed the record's
// items (the entry then resets the machine, also when the write failed).
BOOLEAN ApplyPendingUefiReorder();

// The boot-time sequence: a notify function of the start gate's installation, also called
// directly with both arguments null. Both arguments are ignored.
void EFIAPI RunBootOrderSequence(EFI_EVENT Event, void *Context);

// Entry step 5: runs the sequence now when the start gate is installed, else watches for it.
void StartBootOrderSequence();

// Publishes ProtectedVariableListProtocol when the feature query allows it. EFI_ACCESS_DENIED
// once the DXE SMM ready-to-lock point has passed.
EFI_STATUS PublishBootOrderVariableList();

// Entry step 7.
EFI_STATUS InstallBootOrderService();
