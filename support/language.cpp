#include "support/format.h"
#include "support/hii_packages.h"
#include "support/memory.h"
#include "support/pool.h"
#include "support/strings.h"

namespace {

CHAR8 *CopyTag(const CHAR8 *Tag, UINTN Length) {
  CHAR8 *Copy = static_cast<CHAR8 *>(PoolAlloc(Length + 1));
  if (!Copy) return nullptr;
  MemCopy(Copy, Tag, Length);
  Copy[Length] = 0;
  return Copy;
}

UINTN TagLength(const CHAR8 *Tag) {
  UINTN Length = 0;
  while (Tag[Length] != 0 && Tag[Length] != ';') ++Length;
  return Length;
}

// The first supported tag whose first Length characters are the candidate's and that ends
// there or goes on with a subtag ("en" is a prefix of "en-US", not of "eng"); Length 0
// matches nothing.
const CHAR8 *FindRfc4646(const CHAR8 *Supported, const CHAR8 *Candidate, UINTN Length, UINTN *FoundLength) {
  for (const CHAR8 *Tag = Supported; *Tag != 0;) {
    UINTN Size = TagLength(Tag);
    if (Size >= Length && AsciiStrnCompare(Tag, Candidate, Length) == 0 && (Size == Length || Tag[Length] == '-')) {
      *FoundLength = Size;
      return Tag;
    }
    Tag += Size;
    if (*Tag == ';') ++Tag;
  }
  return nullptr;
}

CHAR8 *MatchRfc4646(const CHAR8 *Supported, const CHAR8 *Candidate) {
  UINTN Length = TagLength(Candidate);
  while (Length > 0) {
    UINTN FoundLength = 0;
    const CHAR8 *Tag = FindRfc4646(Supported, Candidate, Length, &FoundLength);
    if (Tag) return CopyTag(Tag, FoundLength);
    // Drop the last subtag: "fr-CA" is retried as "fr".
    do {
      --Length;
    } while (Length > 0 && Candidate[Length] != '-');
  }
  return nullptr;
}

CHAR8 *MatchIso639(const CHAR8 *Supported, const CHAR8 *Candidate) {
  for (const CHAR8 *Code = Supported; *Code != 0;) {
    UINTN Size = AsciiStrBoundedLength(Code, 3);
    if (AsciiStrnCompare(Code, Candidate, 3) == 0) return CopyTag(Code, Size);
    Code += Size;
  }
  return nullptr;
}

}  // namespace

CHAR8 *PickBestLanguage(const CHAR8 *Supported, UINTN Mode, ...) {
  if (!Supported) return nullptr;
  VA_LIST Arguments;
  VA_START(Arguments, Mode);
  CHAR8 *Best = nullptr;
  for (;;) {
    const CHAR8 *Candidate = VA_ARG(Arguments, const CHAR8 *);
    if (!Candidate) break;
    if (Candidate[0] == 0) continue;
    Best = Mode == LANGUAGE_ISO639_2 ? MatchIso639(Supported, Candidate) : MatchRfc4646(Supported, Candidate);
    if (Best) break;
  }
  VA_END(Arguments);
  return Best;
}
