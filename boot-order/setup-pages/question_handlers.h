// Handlers of the boot form's ordered-list questions, registered by start-up with the
// setup question registry: 12550 the legacy order list, 12551 the UEFI order list.
//
// A selection toggles the Enabled byte of the item that the selected value names (value v:
// item v - 1) in the browser's uncommitted copy of the kind's record; every other byte stays
// as the browser held it. Nothing is written to the variable store: the browser saves.
//   EFI_SUCCESS            toggled
//   EFI_INVALID_PARAMETER  no event or answer, another question, or a value of 0 or above
//                          the record's Count (no item; the record is untouched)
//   EFI_NOT_FOUND          the browser holds no record of the kind
//   EFI_UNSUPPORTED        the maker's category switch (QX_BootOptions byte 4 removable,
//                          byte 5 USB) forbids the change; without readable switches there
//                          is no guard
//   other                  the item's Boot#### could not be read; nothing changes
#pragma once

#include "platform/companions.h"

#define LEGACY_ORDER_QUESTION_ID 12550
#define UEFI_ORDER_QUESTION_ID 12551

EFI_STATUS EFIAPI OnLegacyOrderQuestion(SetupQuestionEvent *Event);
EFI_STATUS EFIAPI OnUefiOrderQuestion(SetupQuestionEvent *Event);
