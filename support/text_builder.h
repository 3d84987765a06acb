// A growing UCS-2 text built by formatted appends.
#pragma once

#include "platform/uefi_types.h"

// Starts empty: {nullptr, 0, 0}. The builder owns Text until the caller takes it.
struct TextBuilder {
  CHAR16 *Text;
  UINTN Length;    // characters, without the terminating zero
  UINTN Capacity;  // bytes
};

// Appends the formatted text (UCS-2 format, the directives of the formatting engine) and
// returns the builder's text. When the buffer must grow and cannot, returns null and leaves
// the builder as it was.
CHAR16 *TextBuilderAppend(TextBuilder *Builder, const CHAR16 *Format, ...);
