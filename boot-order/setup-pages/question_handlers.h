// Handlers of the boot form's ordered-list questions, registered by start-up with the
// setup question registry: 12550 the legacy order list, 12551 the UEFI order list.
#pragma once

#include "platform/companions.h"

#define LEGACY_ORDER_QUESTION_ID 12550
#define UEFI_ORDER_QUESTION_ID 12551

EFI_STATUS EFIAPI OnLegacyOrderQuestion(SetupQuestionEvent *Event);
EFI_STATUS EFIAPI OnUefiOrderQuestion(SetupQuestionEvent *Event);
