// Cleaning of the texts devices give: spaces squeezed, trailing spaces trimmed.
#include "boot-order/options/candidates.h"

#include "support/strings.h"

void SqueezeSpaces(CHAR16 *String) {
  if (String == nullptr) return;
  UINTN Write = 0;
  for (UINTN Read = 0; Read < STRING_MAX_LENGTH && String[Read] != 0; ++Read) {
    const CHAR16 Character = String[Read];
    // A space is kept only after a character that is not one: no leading space, no runs.
    if (Character == u' ' && (Write == 0 || String[Write - 1] == u' ')) continue;
    String[Write++] = Character;
  }
  String[Write] = 0;
}

void TrimTrailingSpaces(CHAR16 *String, UINTN Capacity) {
  if (String == nullptr || Capacity == 0) return;
  UINTN Length = StrBoundedLength(String, Capacity);
  while (Length > 0 && String[Length - 1] == u' ') String[--Length] = 0;
}
