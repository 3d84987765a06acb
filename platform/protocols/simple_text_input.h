// Console input, to the members the test application needs.
#pragma once

#include "platform/system_table.h"
#include "platform/uefi_types.h"

// Lets a program wait for and read keystrokes: WaitForKey is the event to wait on, and
// ReadKeyStroke then fills an EFI_INPUT_KEY without blocking, or returns EFI_NOT_READY if no key
// is pending. A key without a character has UnicodeChar 0 and is told by ScanCode.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16);

inline constexpr EFI_GUID gEfiSimpleTextInputProtocolGuid =
    EFI_GUID_INIT(0x387477C1, 0x69C7, 0x11D2, 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B);
EFI_BIND_PROTOCOL_GUID(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, gEfiSimpleTextInputProtocolGuid);
