/*
 * Tests the bounded string functions for wide (CHAR16) and narrow (CHAR8) text: measuring,
 * comparing, searching, copying, appending and converting. Capacities count characters including
 * the terminator, and a text that does not fit is refused with a status rather than cut short.
 * Many copy tests write into a Destination prefilled with markers, so a refused call can be seen
 * to have written nothing; the append tests check that the starting text survives a failure.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_bytes.h"

namespace {

using test_bytes::Text;

TEST(StringMeasure, LengthAndSize) {
  EXPECT_EQ(StrLength(u""), 0u);
  EXPECT_EQ(StrSize(u""), 2u);
  EXPECT_EQ(StrLength(u"abc"), 3u);
  // Sizes are in bytes and include the terminator: (3 + 1) * 2 is 8, against 4 for the narrow
  // text.
  EXPECT_EQ(StrSize(u"abc"), 8u);
  EXPECT_EQ(AsciiStrLength(""), 0u);
  EXPECT_EQ(AsciiStrSize(""), 1u);
  EXPECT_EQ(AsciiStrLength("abc"), 3u);
  EXPECT_EQ(AsciiStrSize("abc"), 4u);
  EXPECT_EQ(StrBoundedLength(u"abcdef", 3), 3u);
  EXPECT_EQ(StrBoundedLength(u"abcdef", 10), 6u);
  EXPECT_EQ(StrBoundedLength(u"abcdef", 0), 0u);
  EXPECT_EQ(AsciiStrBoundedLength("abcdef", 4), 4u);
  EXPECT_EQ(AsciiStrBoundedLength("ab", 4), 2u);
}

TEST(StringMeasure, LengthStopsAtTheMaximum) {
  // STRING_MAX_LENGTH + 1 characters and a terminator: an unlimited count would return one more
  // than the maximum.
  std::vector<CHAR16> Wide(STRING_MAX_LENGTH + 2, u'x');
  Wide.back() = 0;
  EXPECT_EQ(StrLength(Wide.data()), STRING_MAX_LENGTH);
  std::vector<CHAR8> Narrow(STRING_MAX_LENGTH + 2, 'x');
  Narrow.back() = 0;
  EXPECT_EQ(AsciiStrLength(Narrow.data()), STRING_MAX_LENGTH);
}

TEST(StringCompare, DifferenceOfFirstDifferingCharacters) {
  struct Case {
    const CHAR16 *A, *B;
    INTN Expected;
  } Cases[] = {
      {u"abc", u"abc", 0},           {u"abc", u"abd", -1},      {u"abd", u"abc", 1},
      {u"abc", u"ab", u'c'},         {u"", u"a", -(INTN)u'a'},  {u"\xFFFF", u"a", 0xFFFF - (INTN)u'a'},
  };
  // The result is the difference itself, not just its sign. abc against ab ends on c minus the
  // terminator, so 'c'; 0xFFFF counts as a positive 16-bit value.
  for (const Case &C : Cases) EXPECT_EQ(StrCompare(C.A, C.B), C.Expected);
}

TEST(StringCompare, AsciiComparesUnsignedAndBounded) {
  EXPECT_EQ(AsciiStrCompare("abc", "abc"), 0);
  EXPECT_EQ(AsciiStrCompare("ab", "abc"), -(INTN)'c');
  // As a signed char 0xE9 would be negative and sort before a.
  EXPECT_EQ(AsciiStrCompare("\xE9", "a"), 0xE9 - (INTN)'a');
  EXPECT_EQ(AsciiStrnCompare("abcX", "abcY", 3), 0);
  EXPECT_EQ(AsciiStrnCompare("abcX", "abcY", 4), (INTN)'X' - (INTN)'Y');
  EXPECT_EQ(AsciiStrnCompare("x", "y", 0), 0);
  // Equal strings shorter than the count stop at their terminator.
  EXPECT_EQ(AsciiStrnCompare("en", "en", 3), 0);
  // The terminator, 0, meets g at the third character, within the count of 3.
  EXPECT_EQ(AsciiStrnCompare("en", "eng", 3), -(INTN)'g');
}

TEST(StringFind, Substring) {
  const CHAR16 *Haystack = u"hello world";
  EXPECT_EQ(StrFind(Haystack, u"o w"), Haystack + 4);
  EXPECT_EQ(StrFind(Haystack, u"hello"), Haystack);
  EXPECT_EQ(StrFind(Haystack, u"world"), Haystack + 6);
  EXPECT_EQ(StrFind(Haystack, u""), Haystack);
  const CHAR16 *Empty = u"";
  EXPECT_EQ(StrFind(Empty, u""), Empty);
  EXPECT_EQ(StrFind(Haystack, u"worlds"), nullptr);
  EXPECT_EQ(StrFind(Haystack, u"x"), nullptr);
  EXPECT_EQ(StrFind(u"", u"a"), nullptr);
}

// A destination filled with a marker so that "nothing written" is visible.
struct Destination {
  CHAR16 Buffer[16];
  Destination() {
    for (CHAR16 &C : Buffer) C = u'#';
  }
  bool Untouched() const {
    for (CHAR16 C : Buffer)
      if (C != u'#') return false;
    return true;
  }
};

TEST(StringCopy, CapacityDecidesBetweenTooSmallAndSuccess) {
  Destination Three;
  // abc needs 4 characters with its terminator. The refused call leaves the buffer alone and does
  // not even store an empty string.
  EXPECT_EQ(StrCopySafe(Three.Buffer, 3, u"abc"), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(Three.Untouched());

  Destination Four;
  EXPECT_EQ(StrCopySafe(Four.Buffer, 4, u"abc"), EFI_SUCCESS);
  EXPECT_EQ(Text(Four.Buffer), u"abc");
  EXPECT_EQ(Four.Buffer[4], u'#');  // nothing beyond the terminator

  Destination Empty;
  EXPECT_EQ(StrCopySafe(Empty.Buffer, 1, u""), EFI_SUCCESS);
  EXPECT_EQ(Empty.Buffer[0], 0);
}

TEST(StringCopy, InvalidParameters) {
  Destination D;
  EXPECT_EQ(StrCopySafe(nullptr, 4, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopySafe(D.Buffer, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCopySafe(D.Buffer, 0, u"a"), EFI_INVALID_PARAMETER);
  // The limit applies to the stated capacity, so the call is refused although the one-letter text
  // would fit.
  EXPECT_EQ(StrCopySafe(D.Buffer, STRING_MAX_LENGTH + 1, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrnCopySafe(D.Buffer, 0, u"a", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrCatSafe(D.Buffer, STRING_MAX_LENGTH + 1, u"a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StrnCatSafe(nullptr, 4, u"a", 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrCopySafe(nullptr, 4, "a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiToUcs2Safe(nullptr, D.Buffer, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ucs2ToAsciiSafe(u"a", nullptr, 4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ucs2ToAsciiSafe(u"a", (CHAR8 *)D.Buffer, 0), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(D.Untouched());
  // The largest capacity itself is accepted.
  EXPECT_EQ(StrCopySafe(D.Buffer, STRING_MAX_LENGTH, u"a"), EFI_SUCCESS);
}

TEST(StringCopy, NeverReadsSourceBeyondTheRoom) {
  // Not terminated: the copy must stop looking after the destination's capacity.
  const CHAR16 Unterminated[3] = {u'a', u'b', u'c'};
  Destination D;
  // Three characters without a terminator already prove that the text does not fit in 3; a fourth
  // read would leave the array.
  EXPECT_EQ(StrCopySafe(D.Buffer, 3, Unterminated), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(StrnCopySafe(D.Buffer, 4, Unterminated, 3), EFI_SUCCESS);
  EXPECT_EQ(Text(D.Buffer), u"abc");
}

TEST(StringCopy, OverlapIsAccessDenied) {
  CHAR16 Buffer[16] = u"abcdef";
  // Source inside the destination's buffer, destination inside the source.
  EXPECT_EQ(StrCopySafe(Buffer, 16, Buffer + 2), EFI_ACCESS_DENIED);
  // The text and terminator cover Buffer[0] to Buffer[6], so a copy starting at Buffer[2] would
  // overwrite its own source.
  EXPECT_EQ(StrCopySafe(Buffer + 2, 8, Buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(StrCatSafe(Buffer, 16, Buffer), EFI_ACCESS_DENIED);
  EXPECT_EQ(Text(Buffer), u"abcdef");
  // Touching but not sharing a character is fine.
  CHAR16 Pair[8] = u"xy";
  // xy and its terminator fill Pair[0] to Pair[2]; the destination starts at Pair[3].
  EXPECT_EQ(StrCopySafe(Pair + 3, 5, Pair), EFI_SUCCESS);
  EXPECT_EQ(Text(Pair + 3), u"xy");

  CHAR8 Narrow[8] = "abc";
  EXPECT_EQ(AsciiStrCopySafe(Narrow + 1, 7, Narrow), EFI_ACCESS_DENIED);
  // The narrow text lies inside the wide destination's bytes.
  alignas(2) CHAR8 Mixed[16] = "";
  CHAR8 *Inside = Mixed + 8;
  std::strcpy(Inside, "hi");
  // The capacity of 8 wide characters is 16 bytes, which is all of Mixed, and hi starts at byte 8.
  // Overlap is judged in bytes, not in characters.
  EXPECT_EQ(AsciiToUcs2Safe(Inside, reinterpret_cast<CHAR16 *>(Mixed), 8), EFI_ACCESS_DENIED);
  CHAR16 Wide[8] = u"hi";
  EXPECT_EQ(Ucs2ToAsciiSafe(Wide, reinterpret_cast<CHAR8 *>(Wide) + 2, 4), EFI_ACCESS_DENIED);
}

TEST(StringCopy, BoundedCopy) {
  struct Case {
    const CHAR16 *Source;
    UINTN Count, Capacity;
    EFI_STATUS Status;
    const CHAR16 *Result;
  } Cases[] = {
      {u"abcdef", 3, 4, EFI_SUCCESS, u"abc"},
      {u"abcdef", 4, 4, EFI_BUFFER_TOO_SMALL, nullptr},
      {u"ab", 10, 3, EFI_SUCCESS, u"ab"},
      {u"ab", 0, 1, EFI_SUCCESS, u""},
  };
  for (const Case &C : Cases) {
    Destination D;
    // A count above the source's length is no error: ab with count 10 stops at its terminator and
    // fits in 3.
    EXPECT_EQ(StrnCopySafe(D.Buffer, C.Capacity, C.Source, C.Count), C.Status) << C.Count << "/" << C.Capacity;
    if (C.Result)
      EXPECT_EQ(Text(D.Buffer), C.Result);
    else
      EXPECT_TRUE(D.Untouched());
  }
}

TEST(StringAppend, Statuses) {
  struct Case {
    const CHAR16 *Start, *Source;
    UINTN Count, Capacity;
    EFI_STATUS Status;
    const CHAR16 *Result;
  } Cases[] = {
      {u"ab", u"cd", ~0ull, 5, EFI_SUCCESS, u"abcd"},
      {u"ab", u"cd", ~0ull, 4, EFI_BUFFER_TOO_SMALL, u"ab"},
      {u"", u"cd", ~0ull, 3, EFI_SUCCESS, u"cd"},
      {u"ab", u"", ~0ull, 3, EFI_SUCCESS, u"ab"},
      {u"ab", u"cdef", 2, 5, EFI_SUCCESS, u"abcd"},
      {u"ab", u"cdef", 3, 5, EFI_BUFFER_TOO_SMALL, u"ab"},
  };
  for (const Case &C : Cases) {
    CHAR16 Buffer[16] = {};
    std::u16string Start(C.Start);
    std::copy(Start.begin(), Start.end(), Buffer);
    // ~0ull in the table selects the append without a count. Capacity covers both texts and the
    // terminator: 2 + 2 + 1 is 5, so 4 is too small.
    EFI_STATUS Status =
        C.Count == ~0ull ? StrCatSafe(Buffer, C.Capacity, C.Source) : StrnCatSafe(Buffer, C.Capacity, C.Source, C.Count);
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Text(Buffer), C.Result);
  }
}

TEST(StringAppend, UnterminatedDestinationIsBadBufferSize) {
  CHAR16 Full[4] = {u'a', u'b', u'c', u'd'};
  // Without a terminator within the capacity there is no end to append at, which has its own
  // status, apart from too small.
  EXPECT_EQ(StrCatSafe(Full, 4, u"x"), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(StrnCatSafe(Full, 4, u"x", 1), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Full[3], u'd');
}

TEST(StringConvert, WidensAndKeepsLowBits) {
  CHAR16 Wide[8];
  // 0xE9 becomes 0x00E9, without sign extension.
  EXPECT_EQ(AsciiToUcs2Safe("A\xE9z", Wide, 4), EFI_SUCCESS);
  EXPECT_EQ(Text(Wide), std::u16string(u"A\u00E9z"));
  EXPECT_EQ(AsciiToUcs2Safe("abc", Wide, 3), EFI_BUFFER_TOO_SMALL);

  CHAR8 Narrow[8];
  // Only the low byte is kept: 0x0141 becomes 0x41, an A, and 0x00E9 becomes 0xE9.
  EXPECT_EQ(Ucs2ToAsciiSafe(u"A\u0141\u00E9", Narrow, 4), EFI_SUCCESS);
  EXPECT_EQ(std::string(Narrow), std::string("A\x41\xE9"));
  EXPECT_EQ(Ucs2ToAsciiSafe(u"abc", Narrow, 3), EFI_BUFFER_TOO_SMALL);

  CHAR8 Copy[4];
  EXPECT_EQ(AsciiStrCopySafe(Copy, 4, "abc"), EFI_SUCCESS);
  EXPECT_EQ(std::string(Copy), "abc");
  EXPECT_EQ(AsciiStrCopySafe(Copy, 3, "abc"), EFI_BUFFER_TOO_SMALL);
}

}  // namespace
