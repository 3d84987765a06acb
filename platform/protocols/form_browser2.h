// Form browser 2 protocol; the drivers use BrowserCallback to read and write the
// browser's uncommitted copy of a variable.
#pragma once

#include "platform/protocols/hii.h"
#include "platform/uefi_types.h"

typedef UINTN EFI_BROWSER_ACTION_REQUEST;

#define EFI_BROWSER_ACTION_REQUEST_NONE 0
#define EFI_BROWSER_ACTION_REQUEST_RESET 1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT 2
#define EFI_BROWSER_ACTION_REQUEST_EXIT 3

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_STATUS(EFIAPI *SendForm)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                               const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                               const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);
  // Retrieve TRUE: the browser's data of the variable as a configuration body into
  // ResultsData (ResultsDataSize in bytes; EFI_BUFFER_TOO_SMALL reports the size).
  // Retrieve FALSE: ResultsData is a body the browser takes as its new data.
  EFI_STATUS(EFIAPI *BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                      CHAR16 *ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                      const CHAR16 *VariableName);
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
static_assert(offsetof(EFI_FORM_BROWSER2_PROTOCOL, BrowserCallback) == 8);

inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid =
    EFI_GUID_INIT(0xB9D4C360, 0xBCFB, 0x4F9B, 0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58);
EFI_BIND_PROTOCOL_GUID(EFI_FORM_BROWSER2_PROTOCOL, gEfiFormBrowser2ProtocolGuid);
