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

// A builder that frees its text on scope exit unless the text was taken with Release().
class OwnedTextBuilder {
 public:
  OwnedTextBuilder() : Builder_{nullptr, 0, 0} {}
  OwnedTextBuilder(const OwnedTextBuilder &) = delete;
  OwnedTextBuilder &operator=(const OwnedTextBuilder &) = delete;
  ~OwnedTextBuilder();

  TextBuilder *Builder() { return &Builder_; }
  const CHAR16 *Text() const { return Builder_.Text; }
  // Bytes of the text with its NUL.
  UINTN Size() const { return (Builder_.Length + 1) * sizeof(CHAR16); }
  // The text, now the caller's; the builder starts empty again.
  CHAR16 *Release() {
    CHAR16 *Text = Builder_.Text;
    Builder_ = TextBuilder{nullptr, 0, 0};
    return Text;
  }

 private:
  TextBuilder Builder_;
};
