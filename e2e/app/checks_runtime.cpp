// Runtime services slots, called during boot services as the drivers call them: variables
// (the drivers' main way to meet), time and the variable store's limits.
#include "e2e/app/e2e.h"

#include "support/variables.h"
#include "support/memory.h"

namespace {

// Without the non-volatile bit, a variable written with these attributes does not survive a reset.
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Used under two GUIDs: the round trip writes and deletes it under gE2eTestGuid, while the checks
// for a missing variable look under gE2eOtherGuid, where it must not exist.
constexpr const CHAR16 *kProbeName = u"E2eProbe";

}  // namespace

// The boot manager publishes the languages it supports at every boot, volatile.
void CheckGetStandardVariable(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  E2E_ASSERT_STATUS(C, Rt->GetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  // The shortest language code has two letters, so with its terminator the value takes at least 3
  // bytes.
  E2E_ASSERT_GE(C, Size, 3);
  CHAR8 Codes[256];
  E2E_ASSERT_TRUE(C, Size <= sizeof(Codes));
  // A separate variable, so that the size from the probe can be compared with the size of the
  // actual read.
  UINTN ReadSize = sizeof(Codes);
  E2E_ASSERT_SUCCESS(C, Rt->GetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, &Attributes, &ReadSize, Codes));
  E2E_ASSERT_EQ(C, ReadSize, Size);
  E2E_ASSERT_EQ(C, Attributes, kBsRt);
  E2E_ASSERT_EQ(C, Codes[Size - 1], 0);
  // An RFC 4646 list: letters, digits, '-' and ';'.
  UINTN Odd = 0;
  // Stops one short of Size, since the last byte is the terminator checked above.
  for (UINTN Index = 0; Index + 1 < Size; ++Index) {
    CHAR8 Ch = Codes[Index];
    BOOLEAN Fine = (Ch >= 'a' && Ch <= 'z') || (Ch >= 'A' && Ch <= 'Z') || (Ch >= '0' && Ch <= '9') || Ch == '-' ||
                   Ch == ';';
    if (!Fine) ++Odd;
  }
  E2E_ASSERT_EQ(C, Odd, 0);
}

// BootOrder is non-volatile and lists the options the boot manager made for this machine.
void CheckGetBootOrder(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  UINT32 Attributes = 0;
  UINT16 Order[64];
  UINTN Size = sizeof(Order);
  E2E_ASSERT_SUCCESS(C, Rt->GetVariable(u"BootOrder", &gEfiGlobalVariableGuid, &Attributes, &Size, Order));
  E2E_ASSERT_EQ(C, Attributes, EFI_VARIABLE_NV_BS_RT);
  E2E_ASSERT_GE(C, Size, 2);
  // The value is an array of 16-bit option numbers, so an odd size would mean a broken entry.
  E2E_ASSERT_EQ(C, Size % 2, 0);
  // The first option it names exists.
  CHAR16 Name[9] = u"Boot0000";
  static const CHAR16 Hex[] = u"0123456789ABCDEF";
  // Writes the option number as four uppercase hex digits, highest first. For 0x001A the shifts
  // 12, 8, 4 and 0 pick 0, 0, 1 and A, which gives Boot001A.
  for (UINTN Digit = 0; Digit < 4; ++Digit) Name[4 + Digit] = Hex[(Order[0] >> (12 - 4 * Digit)) & 0xF];
  UINTN OptionSize = 0;
  E2E_ASSERT_STATUS(C, Rt->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &OptionSize, nullptr),
                    EFI_BUFFER_TOO_SMALL);
  // A load option starts with 4 bytes of attributes and a 2-byte path list length.
  E2E_ASSERT_GE(C, OptionSize, 6);
}

void CheckMissingVariable(E2eContext &C) {
  UINTN Size = 0;
  E2E_ASSERT_STATUS(C, C.RuntimeServices->GetVariable(kProbeName, &gE2eOtherGuid, nullptr, &Size, nullptr),
                    EFI_NOT_FOUND);
}

// Write, read back and delete a volatile variable of our own: the SetVariable slot and the
// size-0 delete the drivers rely on.
void CheckSetVariableRoundTrip(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  // The zero in the middle would expose a copy that stops at the first zero byte.
  const UINT8 Data[5] = {0xE2, 0xE0, 0x00, 0x7F, 0x01};
  E2E_ASSERT_SUCCESS(C, Rt->SetVariable(kProbeName, &gE2eTestGuid, kBsRt, sizeof(Data), Data));
  UINT8 Read[16] = {};
  UINTN Size = sizeof(Read);
  UINT32 Attributes = 0;
  EFI_STATUS Get = Rt->GetVariable(kProbeName, &gE2eTestGuid, &Attributes, &Size, Read);
  // Deleted before any assert on the read, so a failed comparison does not leave the variable
  // behind.
  EFI_STATUS Delete = Rt->SetVariable(kProbeName, &gE2eTestGuid, kBsRt, 0, nullptr);
  UINTN AfterSize = 0;
  EFI_STATUS After = Rt->GetVariable(kProbeName, &gE2eTestGuid, nullptr, &AfterSize, nullptr);
  E2E_ASSERT_SUCCESS(C, Get);
  E2E_ASSERT_EQ(C, Size, sizeof(Data));
  E2E_ASSERT_EQ(C, Attributes, kBsRt);
  E2E_ASSERT_EQ(C, MemCompare(Read, Data, sizeof(Data)), 0);
  E2E_ASSERT_SUCCESS(C, Delete);
  E2E_ASSERT_STATUS(C, After, EFI_NOT_FOUND);
}

// Walks the whole variable store by name; it must contain BootOrder.
void CheckGetNextVariableName(E2eContext &C) {
  EFI_RUNTIME_SERVICES *Rt = C.RuntimeServices;
  CHAR16 Name[256] = {};
  // The walk starts from an empty name. Each call then uses the previous name and GUID to find the
  // next variable, so both must be left unchanged between calls.
  EFI_GUID Guid = {};
  UINTN Seen = 0;
  BOOLEAN SawBootOrder = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  // The limit ends a walk that never finishes. Status is then still a success, and the assert for
  // EFI_NOT_FOUND fails.
  while (Seen < 10000) {
    // Set again on each pass because the call overwrites it with the size of the name returned.
    UINTN Size = sizeof(Name);
    Status = Rt->GetNextVariableName(&Size, Name, &Guid);
    if (Status != EFI_SUCCESS) break;
    ++Seen;
    // The compared size includes the terminator, 20 bytes for 10 characters, so a longer name that
    // merely starts with BootOrder does not match.
    if (GuidEqual(&Guid, &gEfiGlobalVariableGuid) && MemCompare(Name, u"BootOrder", sizeof(u"BootOrder")) == 0) {
      SawBootOrder = TRUE;
    }
  }
  E2E_ASSERT_STATUS(C, Status, EFI_NOT_FOUND);
  E2E_ASSERT_GE(C, Seen, 2);
  E2E_ASSERT_TRUE(C, SawBootOrder);
}

// Asks about the non-volatile store. The limits are loose lower bounds, since the real sizes
// depend on the firmware.
void CheckQueryVariableInfo(E2eContext &C) {
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  E2E_ASSERT_SUCCESS(C, C.RuntimeServices->QueryVariableInfo(EFI_VARIABLE_NV_BS_RT, &Maximum, &Remaining, &Largest));
  E2E_ASSERT_GE(C, Maximum, Remaining);
  E2E_ASSERT_GE(C, Maximum, 4096);
  E2E_ASSERT_GE(C, Largest, 1024);
}

// Checks that the fields lie in their calendar ranges, which a wrong structure layout would be
// likely to break. The clock is not compared with a reference.
void CheckGetTime(E2eContext &C) {
  EFI_TIME Time = {};
  EFI_TIME_CAPABILITIES Capabilities = {};
  E2E_ASSERT_SUCCESS(C, C.RuntimeServices->GetTime(&Time, &Capabilities));
  E2E_ASSERT_GE(C, Time.Year, 2000);
  E2E_ASSERT_TRUE(C, Time.Month >= 1 && Time.Month <= 12);
  E2E_ASSERT_TRUE(C, Time.Day >= 1 && Time.Day <= 31);
  E2E_ASSERT_TRUE(C, Time.Hour < 24 && Time.Minute < 60 && Time.Second < 60);
  E2E_ASSERT_GE(C, Capabilities.Resolution, 1);
}

// The support library's whole-variable read against the direct call.
void CheckSupportReadVariableAlloc(E2eContext &C) {
  CHAR8 Direct[256];
  UINTN DirectSize = sizeof(Direct);
  E2E_ASSERT_SUCCESS(C, C.RuntimeServices->GetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, nullptr,
                                                       &DirectSize, Direct));
  void *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(u"PlatformLangCodes", &gEfiGlobalVariableGuid, &Buffer, &Size);
  // The contents are compared only if there is a buffer and the sizes agree; otherwise 1 stands
  // for a difference. The result is kept so that the buffer can be freed before the asserts.
  INTN Difference = Buffer && Size == DirectSize ? MemCompare(Buffer, Direct, Size) : 1;
  if (Buffer) C.BootServices->FreePool(Buffer);
  E2E_ASSERT_SUCCESS(C, Status);
  E2E_ASSERT_EQ(C, Size, DirectSize);
  E2E_ASSERT_EQ(C, Difference, 0);
  void *Missing = nullptr;
  E2E_ASSERT_STATUS(C, ReadVariableAlloc(kProbeName, &gE2eOtherGuid, &Missing, &Size), EFI_NOT_FOUND);
  // A failed read must leave the caller's pointer null, so that there is nothing to free.
  E2E_ASSERT_TRUE(C, Missing == nullptr);
}
