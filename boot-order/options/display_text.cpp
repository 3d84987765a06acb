// Texts cut to the width of a display column.

#include "boot-order/options/display_text.h"

#include "support/strings.h"

void ShortenWithEllipsis(CHAR16 *String, UINTN Width) {
  if (String == nullptr || Width < 4) return;
  if (StrBoundedLength(String, Width + 1) <= Width) return;
  String[Width - 4] = u'.';
  String[Width - 3] = u'.';
  String[Width - 2] = u'.';
  String[Width - 1] = 0;
}
