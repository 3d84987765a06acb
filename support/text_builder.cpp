#include "support/text_builder.h"

#include "support/format.h"
#include "support/memory.h"
#include "support/pool.h"

CHAR16 *TextBuilderAppend(TextBuilder *Builder, const CHAR16 *Format, ...) {
  const UINT32 Options = FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2;
  VA_LIST Arguments;

  VA_START(Arguments, Format);
  VA_LIST Measure;
  VA_COPY(Measure, Arguments);
  const UINTN NewLength = FormatToBuffer(nullptr, 0, Options | FORMAT_COUNT_ONLY, Format, Measure);
  VA_END(Measure);

  const UINTN Needed = (Builder->Length + NewLength) * sizeof(CHAR16) + sizeof(CHAR16);
  if (Needed > Builder->Capacity) {
    // Grows by more than asked so that a run of small appends reallocates rarely.
    const UINTN NewCapacity = 2 * (Builder->Length + 2 * NewLength + 2);
    CHAR16 *Grown = (CHAR16 *)PoolAllocZero(NewCapacity);
    if (Grown == nullptr) {
      VA_END(Arguments);
      return nullptr;
    }
    if (Builder->Text != nullptr) {
      MemCopy(Grown, Builder->Text, Builder->Length * sizeof(CHAR16));
      PoolFree(Builder->Text);
    }
    Builder->Text = Grown;
    Builder->Capacity = NewCapacity;
  }

  // Exactly the room the text needs: the engine refuses capacities beyond its limit, and the
  // free space of a long text could exceed it.
  FormatToBuffer(Builder->Text + Builder->Length, NewLength + 1, Options, Format, Arguments);
  VA_END(Arguments);
  Builder->Length += NewLength;
  return Builder->Text;
}

OwnedTextBuilder::~OwnedTextBuilder() { PoolFree(Builder_.Text); }
