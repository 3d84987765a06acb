#include "boot-order/setup-pages/question_handlers.h"

// Toggling an entry's Enabled byte in the browser's record joins here with the setup page
// callbacks. Until then every selection is refused, which leaves the browser's data as it
// was (the answer a forbidden toggle gives).
EFI_STATUS EFIAPI OnLegacyOrderQuestion(SetupQuestionEvent *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI OnUefiOrderQuestion(SetupQuestionEvent *) { return EFI_UNSUPPORTED; }
