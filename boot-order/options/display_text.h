// Texts cut to the width of a display column.
#pragma once

#include "platform/uefi_types.h"

// A string longer than Width characters keeps Width - 4 of them, then "...", then its NUL at
// Width - 1. Nothing happens for a null string or a Width below 4.
void ShortenWithEllipsis(CHAR16 *String, UINTN Width);
