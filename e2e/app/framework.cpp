// Console output and failure reasons, written without the formatting library so that a
// fault there cannot hide the results of the run.
#include "e2e/app/e2e.h"

#include "support/services.h"

namespace {

// Digits of Value in Base, most significant first, zero-terminated.
void Digits(UINT64 Value, UINT32 Base, CHAR16 (&Out)[24]) {
  // A 64-bit value has at most 20 decimal digits, or 16 hex digits after the 0x prefix, so 24
  // units also hold the terminator.
  CHAR16 Reverse[24];
  UINTN Count = 0;
  // The remainder yields the lowest digit first, so digits collect in Reverse and are copied out
  // backwards. Testing after the body gives zero one digit: 0 in base 16 becomes 0x0.
  do {
    UINT32 Digit = (UINT32)(Value % Base);
    Reverse[Count++] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
    Value /= Base;
  } while (Value != 0);
  UINTN Index = 0;
  if (Base == 16) {
    Out[Index++] = u'0';
    Out[Index++] = u'x';
  }
  while (Count) Out[Index++] = Reverse[--Count];
  Out[Index] = 0;
}

// Returns null for a status without a case here, which makes E2eReasonStatus write the number in
// hex.
const CHAR8 *StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_LOAD_ERROR: return "EFI_LOAD_ERROR";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BAD_BUFFER_SIZE: return "EFI_BAD_BUFFER_SIZE";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_WRITE_PROTECTED: return "EFI_WRITE_PROTECTED";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_ACCESS_DENIED: return "EFI_ACCESS_DENIED";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_NOT_STARTED: return "EFI_NOT_STARTED";
    case EFI_ALREADY_STARTED: return "EFI_ALREADY_STARTED";
    case EFI_ABORTED: return "EFI_ABORTED";
    case EFI_SECURITY_VIOLATION: return "EFI_SECURITY_VIOLATION";
    default: return nullptr;
  }
}

void PrintChars(const CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gServices.SystemTable->ConOut;
  // Text is dropped when the system table has no console output.
  if (Out) Out->OutputString(Out, Text);
}

}  // namespace

void E2ePrint(const CHAR16 *Text) { PrintChars(Text); }

void E2ePrintAscii(const CHAR8 *Text) {
  // Room for 64 characters and the terminator OutputString needs; 130 characters go out as 64, 64
  // and 2.
  CHAR16 Chunk[65];
  UINTN Count = 0;
  for (; *Text; ++Text) {
    // Going through UINT8 prevents sign extension where CHAR8 is signed: byte 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    Chunk[Count++] = (CHAR16)(UINT8)*Text;
    if (Count == 64) {
      Chunk[Count] = 0;
      PrintChars(Chunk);
      Count = 0;
    }
  }
  Chunk[Count] = 0;
  // Count is zero for empty text and after an exact multiple of 64, when nothing is left to print.
  if (Count) PrintChars(Chunk);
}

void E2ePrintDecimal(UINT64 Value) {
  CHAR16 Text[24];
  Digits(Value, 10, Text);
  PrintChars(Text);
}

void E2ePrintHex(UINT64 Value) {
  CHAR16 Text[24];
  Digits(Value, 16, Text);
  PrintChars(Text);
}

// Appends at ReasonLength, so successive calls build one message. One element stays reserved for
// the terminator, and text beyond the capacity is cut off silently.
void E2eReason(E2eContext &Context, const CHAR16 *Text) {
  const UINTN Capacity = sizeof(Context.Reason) / sizeof(Context.Reason[0]) - 1;
  for (; *Text && Context.ReasonLength < Capacity; ++Text) Context.Reason[Context.ReasonLength++] = *Text;
  Context.Reason[Context.ReasonLength] = 0;
}

void E2eReasonAscii(E2eContext &Context, const CHAR8 *Text) {
  // One[1] stays zero, so each character reaches E2eReason as a terminated string and meets the
  // same capacity limit.
  CHAR16 One[2] = {0, 0};
  for (; *Text; ++Text) {
    One[0] = (CHAR16)(UINT8)*Text;
    E2eReason(Context, One);
  }
}

void E2eReasonDecimal(E2eContext &Context, UINT64 Value) {
  CHAR16 Text[24];
  Digits(Value, 10, Text);
  E2eReason(Context, Text);
}

void E2eReasonHex(E2eContext &Context, UINT64 Value) {
  CHAR16 Text[24];
  Digits(Value, 16, Text);
  E2eReason(Context, Text);
}

void E2eReasonStatus(E2eContext &Context, EFI_STATUS Status) {
  const CHAR8 *Name = StatusName(Status);
  if (Name) {
    E2eReasonAscii(Context, Name);
  } else {
    E2eReasonHex(Context, Status);
  }
}

void E2eFail(E2eContext &Context, const CHAR8 *What) {
  // Failed is tested before it is set, so only a second or later failure in the same check gets
  // the separator.
  if (Context.Failed) E2eReason(Context, u"; ");
  Context.Failed = TRUE;
  E2eReasonAscii(Context, What);
}

BOOLEAN E2eExpectTrue(E2eContext &Context, BOOLEAN Holds, const CHAR8 *What) {
  if (Holds) return TRUE;
  E2eFail(Context, What);
  E2eReason(Context, u" is false");
  return FALSE;
}

// Both values are reported in hex after the expression texts: 18 against 16 ends in "got 0x12,
// want 0x10".
BOOLEAN E2eExpectEq(E2eContext &Context, UINT64 Actual, UINT64 Expected, const CHAR8 *ActualText,
                    const CHAR8 *ExpectedText) {
  if (Actual == Expected) return TRUE;
  E2eFail(Context, ActualText);
  E2eReason(Context, u" == ");
  E2eReasonAscii(Context, ExpectedText);
  E2eReason(Context, u": got ");
  E2eReasonHex(Context, Actual);
  E2eReason(Context, u", want ");
  E2eReasonHex(Context, Expected);
  return FALSE;
}

// The comparison is unsigned and equality passes; the values are reported in decimal, unlike in
// E2eExpectEq.
BOOLEAN E2eExpectGe(E2eContext &Context, UINT64 Actual, UINT64 Minimum, const CHAR8 *ActualText,
                    const CHAR8 *MinimumText) {
  if (Actual >= Minimum) return TRUE;
  E2eFail(Context, ActualText);
  E2eReason(Context, u" >= ");
  E2eReasonAscii(Context, MinimumText);
  E2eReason(Context, u": got ");
  E2eReasonDecimal(Context, Actual);
  E2eReason(Context, u", want at least ");
  E2eReasonDecimal(Context, Minimum);
  return FALSE;
}

// Only the exact status passes, so an expected error can be checked as well as success.
BOOLEAN E2eExpectStatus(E2eContext &Context, EFI_STATUS Actual, EFI_STATUS Expected, const CHAR8 *CallText) {
  if (Actual == Expected) return TRUE;
  E2eFail(Context, CallText);
  E2eReason(Context, u" returned ");
  E2eReasonStatus(Context, Actual);
  E2eReason(Context, u", want ");
  E2eReasonStatus(Context, Expected);
  return FALSE;
}
