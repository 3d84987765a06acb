// Formatting engine: directives, flags, line breaks, capacity, count-only mode and limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/format.h"
#include "test_bytes.h"

namespace {

// Fill byte for output buffers before a call. It is not zero, so a missing terminator shows up.
// Comparisons go through unsigned char because 0xA5 becomes negative where char is signed.
constexpr unsigned char kCanary = 0xA5;

struct Rendered {
  // Serves as the failure label in ExpectCases; Sized appends the buffer size so that equal
  // formats can be told apart.
  std::string Format;
  std::string Text;  // the characters produced, narrowed for UCS-2 output
  // Count the formatter returned, in characters and without the terminator, also for UCS-2 output.
  UINTN Result;
  bool Terminated;
};

// The formatting call runs while the list of cases is being built, so ExpectCases compares
// finished results.
struct Case {
  Rendered Actual;
  std::string Expected;
};

// ASCII format and output into a large buffer.
template <typename... A>
Rendered Ascii(const char *Format, A... Arguments) {
  char Buffer[512];
  std::memset(Buffer, kCanary, sizeof(Buffer));
  const UINTN Result = FormatAscii(Buffer, sizeof(Buffer), Format, Arguments...);
  // Clamps the index so that a count too large for the buffer fails the comparison instead of
  // reading past the end.
  const UINTN Shown = Result < sizeof(Buffer) ? Result : sizeof(Buffer) - 1;
  // A refused call also returns 0, but leaves the canary at index 0. Terminated therefore
  // separates a valid empty result from a call that wrote nothing.
  return {Format, std::string(Buffer, Shown), Result, Buffer[Shown] == 0};
}

// ASCII output into a buffer of Size bytes inside a larger one; the bytes past Size must
// stay as they were, or Terminated reports false.
template <typename... A>
Rendered Sized(size_t Size, const char *Format, A... Arguments) {
  // Size has to be 1 to 64: with 0 the expression Size - 1 below would wrap around, and above 64
  // the formatter could write past this array.
  char Buffer[64];
  std::memset(Buffer, kCanary, sizeof(Buffer));
  const UINTN Result = FormatAscii(Buffer, Size, Format, Arguments...);
  const UINTN Shown = Result < Size ? Result : Size - 1;
  bool Intact = Buffer[Shown] == 0;
  // For Size 4 this checks bytes 4 to 63, so even a single terminator written one place too far is
  // caught.
  for (size_t I = Size; I < sizeof(Buffer); ++I) {
    Intact = Intact && static_cast<unsigned char>(Buffer[I]) == kCanary;
  }
  return {Format + std::string(" size ") + std::to_string(Size), std::string(Buffer, Shown), Result, Intact};
}

using test_bytes::Escaped;

// UCS-2 format and output.
template <typename... A>
Rendered Ucs2(const char16_t *Format, A... Arguments) {
  char16_t Buffer[256];
  std::memset(Buffer, kCanary, sizeof(Buffer));
  // The size goes in as bytes (512) while the result comes back in characters, hence the limit of
  // 256 on the next line.
  const UINTN Result = FormatUcs2(Buffer, sizeof(Buffer), Format, Arguments...);
  const UINTN Shown = Result < 256 ? Result : 255;
  return {Escaped(Format), Escaped({Buffer, Shown}), Result, Buffer[Shown] == 0};
}

// Uses non-fatal checks, so one failing case does not hide those after it; the trace names the
// format at fault.
void ExpectCases(const std::vector<Case> &Cases) {
  for (const Case &C : Cases) {
    SCOPED_TRACE("format \"" + C.Actual.Format + "\"");
    EXPECT_EQ(C.Actual.Text, C.Expected);
    // Expected needs one char per output character. For truncated output the count is what fitted,
    // not the full length: "%10d" in 4 bytes returns 3.
    EXPECT_EQ(C.Actual.Result, C.Expected.size());
    EXPECT_TRUE(C.Actual.Terminated);
  }
}

// Without a size letter the argument is read as 32 bits, so -1 under "%u" gives 4294967295; "l" or
// "L" makes it 64 bits. Hex digits come out in upper case for both "x" and "X". The difference is
// the padding: "%8x" fills with spaces, "%8X" with zeros, and a width never cuts digits off.
TEST(FormatNumbers, TypesAndSizes) {
  // "%p" has at least 16 digits and ignores the sign flags. A larger width adds zeros on the left,
  // so "%20p" gives 20 digits, while "-" keeps the 16 digits and adds four spaces on the right.
  ExpectCases({
      {Ascii("%d", 42), "42"},
      {Ascii("%d", -42), "-42"},
      {Ascii("%d", 0), "0"},
      {Ascii("%d", INT32_MIN), "-2147483648"},
      {Ascii("%d", INT32_MAX), "2147483647"},
      {Ascii("%u", 4000000000u), "4000000000"},
      {Ascii("%u", -1), "4294967295"},
      {Ascii("%x", 255), "FF"},
      {Ascii("%x", 0xabcdef), "ABCDEF"},
      {Ascii("%x", -1), "FFFFFFFF"},
      {Ascii("%04x", 0x1A2B), "1A2B"},
      {Ascii("%08x", 0xab), "000000AB"},
      {Ascii("%8x", 0xab), "      AB"},
      {Ascii("%X", 0xab), "AB"},
      {Ascii("%8X", 0xab), "000000AB"},
      {Ascii("%2X", 0xabc), "ABC"},
      {Ascii("%ld", INT64_MIN), "-9223372036854775808"},
      {Ascii("%ld", INT64_MAX), "9223372036854775807"},
      {Ascii("%Ld", INT64{-5}), "-5"},
      {Ascii("%lu", UINT64_MAX), "18446744073709551615"},
      {Ascii("%lx", UINT64{0x123456789ABCDEF0}), "123456789ABCDEF0"},
      {Ascii("%LX", UINT64_MAX), "FFFFFFFFFFFFFFFF"},
      // The size letter is taken for the directive it sits in only.
      {Ascii("%lx %x", UINT64{0x100000000}, 7), "100000000 7"},
      {Ascii("%p", reinterpret_cast<void *>(0x1234)), "0000000000001234"},
      {Ascii("%p", nullptr), "0000000000000000"},
      {Ascii("%p", reinterpret_cast<void *>(UINTN{0xFEDCBA9876543210})), "FEDCBA9876543210"},
      {Ascii("%+ p", reinterpret_cast<void *>(0x1234)), "0000000000001234"},
      {Ascii("%20p", reinterpret_cast<void *>(0x1234)), "00000000000000001234"},
      {Ascii("%-20p|", reinterpret_cast<void *>(0x1234)), "0000000000001234    |"},
  });
}

// Where flags collide, "-" wins over "0" and "+" wins over the space. The sign counts towards the
// width and stands before the zeros: -42 under "%05d" is "-0042". Sign flags have no effect on "u"
// and "x".
TEST(FormatFlags, WidthPrecisionAndPadding) {
  // Precision sets the least number of digits, the width then pads the result: 7 under "%6.3d"
  // becomes "007", then "   007". Unlike standard printf, "0" still pads when a precision is
  // given, so "%08.3d" yields eight digits. A zero value with precision 0 has no digits, though
  // "+" still prints its sign.
  ExpectCases({
      {Ascii("%5d", 42), "   42"},
      {Ascii("%-5d|", 42), "42   |"},
      {Ascii("%1d", 12345), "12345"},
      {Ascii("%05d", 42), "00042"},
      {Ascii("%05d", -42), "-0042"},
      {Ascii("%-05d|", 42), "42   |"},
      {Ascii("%+d", 42), "+42"},
      {Ascii("%+d", -42), "-42"},
      {Ascii("%+d", 0), "+0"},
      {Ascii("% d", 42), " 42"},
      {Ascii("% d", -42), "-42"},
      {Ascii("%+ d", 5), "+5"},
      {Ascii("%+05d", 42), "+0042"},
      {Ascii("% 5d", 42), "   42"},
      {Ascii("%+u %+x % u % x", 5, 10, 5, 10), "5 A 5 A"},
      {Ascii("%.3d", 7), "007"},
      {Ascii("%.3d", -7), "-007"},
      {Ascii("%6.3d", 7), "   007"},
      {Ascii("%-6.3d|", 7), "007   |"},
      {Ascii("%.2d", 12345), "12345"},
      {Ascii("%.4x", 0xA), "000A"},
      {Ascii("%08.3d", 5), "00000005"},
      // A "0" after the "." is a precision digit, not zero padding.
      {Ascii("%8.05d", 42), "   00042"},
      {Ascii("%.0d", 0), ""},
      {Ascii("%.d", 0), ""},
      {Ascii("%3.0d|", 0), "   |"},
      {Ascii("%.0x", 0), ""},
      {Ascii("%+.0d", 0), "+"},
      {Ascii("%.0d", 5), "5"},
  });
}

// Stars take their values from the argument list in order: width, precision, then the value
// itself. A negative width means left alignment in the absolute width. A negative precision counts
// as none given, which is why 0 under "%.*d" with -1 prints "0" and not the empty text of
// precision 0.
TEST(FormatFlags, StarArguments) {
  ExpectCases({
      {Ascii("%*d", 5, 42), "   42"},
      {Ascii("%-*d|", 5, 42), "42   |"},
      {Ascii("%0*d", 5, 42), "00042"},
      {Ascii("%.*d", 4, 7), "0007"},
      {Ascii("%*.*d", 6, 4, 7), "  0007"},
      {Ascii("%*d|", -5, 42), "42   |"},
      {Ascii("%.*d", -1, 0), "0"},
      {Ascii("%.*a", 2, "abcdef"), "ab"},
      {Ascii("%*a|%d", 4, "ab", 9), "  ab|9"},
      {Ascii("%*ld", 4, INT64{-1}), "  -1"},
  });
}

// Commas count towards the width but not towards the precision. 1234567 takes 9 places with its
// commas, so "%,010d" adds one zero; 1234 takes 5, so "%,08d" adds three. "%,.6d" asks for six
// digits and gets "001,234", seven characters long.
TEST(FormatFlags, DigitGrouping) {
  ExpectCases({
      {Ascii("%,d", 123), "123"},
      {Ascii("%,d", 1000), "1,000"},
      {Ascii("%,d", 1234567), "1,234,567"},
      {Ascii("%,d", -1234567), "-1,234,567"},
      {Ascii("%,d", 0), "0"},
      {Ascii("%,u", 4294967295u), "4,294,967,295"},
      {Ascii("%,ld", INT64_MIN), "-9,223,372,036,854,775,808"},
      {Ascii("%,lu", UINT64_MAX), "18,446,744,073,709,551,615"},
      {Ascii("%,12d", 1234567), "   1,234,567"},
      {Ascii("%-,12d|", 1234567), "1,234,567   |"},
      {Ascii("%+,d", 1234), "+1,234"},
      // Zeros that pad the value are not grouped; the width counts the commas.
      {Ascii("%,010d", 1234567), "01,234,567"},
      {Ascii("%,08d", 1234), "0001,234"},
      {Ascii("%,.6d", 1234), "001,234"},
      // Grouping is decimal only.
      {Ascii("%,x", 0x123456), "123456"},
      {Ascii("%,lX", UINT64{0x1234567}), "1234567"},
  });
}

// "%s" and "%S" read UCS-2 arguments and "%a" reads ASCII. Precision cuts text and width pads it,
// with spaces even when "0" is set. A null pointer prints a 13-character placeholder that is
// padded like other text, so "%15a" puts two spaces before it.
TEST(FormatText, CharactersStringsAndOtherTypes) {
  // An unknown type letter must leave the argument list alone: in "%k%d" the 3 still reaches "%d".
  // A format that ends inside a directive drops that directive, so "ab%-05" prints "ab".
  ExpectCases({
      {Ascii("%c", 'A'), "A"},
      {Ascii("%3c", 'A'), "  A"},
      {Ascii("%-3c|", 'A'), "A  |"},
      {Ascii("%03c", 'A'), "  A"},
      {Ascii("%c%c", 'o', 'k'), "ok"},
      {Ascii("%s", u"hello"), "hello"},
      {Ascii("%S", u"hello"), "hello"},
      {Ascii("%.3s", u"hello"), "hel"},
      {Ascii("%.0s|", u"hello"), "|"},
      {Ascii("%.9s", u"hello"), "hello"},
      {Ascii("%8s", u"hello"), "   hello"},
      {Ascii("%-8s|", u"hello"), "hello   |"},
      {Ascii("%8.3s", u"hello"), "     hel"},
      {Ascii("%2s", u"hello"), "hello"},
      {Ascii("%05s", u"ab"), "   ab"},
      {Ascii("[%s]", u""), "[]"},
      {Ascii("%a", "abc"), "abc"},
      {Ascii("%.2a", "abc"), "ab"},
      {Ascii("%5a", "abc"), "  abc"},
      {Ascii("%s", static_cast<const CHAR16 *>(nullptr)), "<null string>"},
      {Ascii("%S", static_cast<const CHAR16 *>(nullptr)), "<null string>"},
      {Ascii("%a", static_cast<const CHAR8 *>(nullptr)), "<null string>"},
      {Ascii("%15a|", static_cast<const CHAR8 *>(nullptr)), "  <null string>|"},
      // Anything else prints the type character and takes no argument.
      {Ascii("100%%"), "100%"},
      {Ascii("%k%d", 3), "k3"},
      {Ascii("%5lk"), "k"},
      {Ascii("%"), ""},
      {Ascii("100%"), "100"},
      {Ascii("ab%-05"), "ab"},
      {Ascii("%d-%a-%s-%x", 1, "two", u"three", 4), "1-two-three-4"},
  });
}

TEST(FormatText, GuidAndTime) {
  const EFI_GUID Guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  // Small values in every field show that each group keeps its leading zeros. The last eight bytes
  // are printed as two, a dash, then six.
  const EFI_GUID Small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};
  EFI_TIME Time = {};
  Time.Year = 1999;
  Time.Month = 12;
  Time.Day = 31;
  Time.Hour = 23;
  Time.Minute = 59;
  // Set to a nonzero value although "%t" prints no seconds: the expected text stops at "23:59".
  Time.Second = 58;
  // One-digit fields check the zero padding: two digits for month, day, hour and minute, four for
  // the year.
  EFI_TIME Early = {};
  Early.Year = 5;
  Early.Month = 1;
  Early.Day = 2;
  Early.Hour = 3;
  Early.Minute = 4;
  // "%g" and "%t" take pointers. The last case puts both before "%d" to show that each uses up
  // exactly one argument. A GUID is 36 characters, so width 40 adds four spaces.
  ExpectCases({
      {Ascii("%g", &Guid), "12345678-9ABC-DEF0-0123-456789ABCDEF"},
      {Ascii("%g", &Small), "00000001-0002-0003-0001-020304050607"},
      {Ascii("%g", static_cast<const EFI_GUID *>(nullptr)), "<null guid>"},
      {Ascii("[%40g]", &Small), "[    00000001-0002-0003-0001-020304050607]"},
      {Ascii("%t", &Time), "12/31/1999  23:59"},
      {Ascii("%t", &Early), "01/02/0005  03:04"},
      {Ascii("%t", static_cast<const EFI_TIME *>(nullptr)), "<null time>"},
      {Ascii("%g %t %d", &Small, &Early, 7), "00000001-0002-0003-0001-020304050607 01/02/0005  03:04 7"},
  });
}

TEST(FormatStatusNames, EveryNameByTheIndexRule) {
  // The order matters: success, five warnings, then errors from code 1 on. With too few names the
  // remaining entries would be null and fail the comparison; too many would not compile.
  const char *const Names[STATUS_NAME_COUNT] = {
      "Success", "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
      "Warning Buffer Too Small", "Warning Stale Data", "Load Error", "Invalid Parameter", "Unsupported",
      "Bad Buffer Size", "Buffer Too Small", "Not Ready", "Device Error", "Write Protected",
      "Out of Resources", "Volume Corrupt", "Volume Full", "No Media", "Media changed", "Not Found",
      "Access Denied", "No Response", "No mapping", "Time out", "Not started", "Already started",
      "Aborted", "ICMP Error", "TFTP Error", "Protocol Error", "Incompatible Version",
      "Security Violation", "CRC Error", "End of Media", "Reserved (29)", "Reserved (30)",
      "End of File", "Invalid Language", "Compromised Data",
  };
  for (size_t I = 0; I < STATUS_NAME_COUNT; ++I) {
    EXPECT_STREQ(StatusNameTable[I], Names[I]) << "entry " << I;
  }
  // Codes without the top bit index the table directly, so 0 to 5 cover success and the warnings.
  for (UINT64 Code = 0; Code <= 5; ++Code) {
    EXPECT_EQ(Ascii("%r", EFI_STATUS{Code}).Text, Names[Code]) << "warning " << Code;
  }
  // With the top bit set the index is the low part plus 5. Error 1 is entry 6, "Load Error", and
  // error 33 is entry 38, the last one.
  for (UINT64 Code = 1; Code <= 33; ++Code) {
    EXPECT_EQ(Ascii("%r", EFI_STATUS{EFI_MAX_BIT | Code}).Text, Names[Code + 5]) << "error " << Code;
  }
}

// A status without a name prints its low 32 bits as eight hex digits. That covers warning 6, error
// 0 and error 34, each just outside the named ranges. Bit 62 in 0x4000000000000001 must also keep
// the value from passing as warning 1. Names obey width and "-" like strings.
TEST(FormatStatusNames, OtherValuesAndFields) {
  ExpectCases({
      {Ascii("%r", EFI_STATUS{0x800000000000000E}), "Not Found"},
      {Ascii("%r", EFI_STATUS{0x8000000000000001}), "Load Error"},
      {Ascii("%r", EFI_STATUS{0x8000000000000021}), "Compromised Data"},
      {Ascii("%r", EFI_STATUS{0}), "Success"},
      {Ascii("%r", EFI_STATUS{6}), "00000006"},
      {Ascii("%r", EFI_STATUS{0x8000000000000000}), "00000000"},
      {Ascii("%r", EFI_STATUS{0x8000000000000022}), "00000022"},
      {Ascii("%r", EFI_STATUS{0x1234567890ABCDEF}), "90ABCDEF"},
      {Ascii("%r", EFI_STATUS{0x4000000000000001}), "00000001"},
      {Ascii("%12r|", EFI_STATUS{0x800000000000000E}), "   Not Found|"},
      {Ascii("%-12r|", EFI_STATUS{0}), "Success     |"},
  });
}

// A "\n" becomes "\r\n" and swallows one "\r" right after it; a "\r\n" pair passes through
// unchanged. In "\n\r\n" the first "\n" takes the "\r", so the second needs a new one and two full
// breaks result. In "\r\n\r" the pair is already complete, so the last "\r" stays.
TEST(FormatLineBreaks, NewlineAndCarriageReturnRules) {
  ExpectCases({
      {Ascii("a\nb"), "a\r\nb"},
      {Ascii("a\n\rb"), "a\r\nb"},
      {Ascii("a\r\nb"), "a\r\nb"},
      {Ascii("a\rb"), "a\rb"},
      {Ascii("\n\n"), "\r\n\r\n"},
      {Ascii("\n\r\r"), "\r\n\r"},
      {Ascii("\r\r\n"), "\r\r\n"},
      {Ascii("\r\n\r"), "\r\n\r"},
      {Ascii("\n\r\n"), "\r\n\r\n"},
      {Ascii("%d\n", 5), "5\r\n"},
      // Arguments are copied as they are.
      {Ascii("%a", "x\ny\r"), "x\ny\r"},
  });
}

// Repeats a sample of the directives through the UCS-2 entry point, since format and output
// characters are both 16 bits wide here.
TEST(FormatUcs2, UcsFormatAndOutput) {
  const EFI_GUID Guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  ExpectCases({
      {Ucs2(u"Boot%04X", 0x1a), "Boot001A"},
      {Ucs2(u"%-6d|%+,d", -12, 12345), "-12   |+12,345"},
      {Ucs2(u"%s/%a", u"wide", "narrow"), "wide/narrow"},
      {Ucs2(u"%.2s%5a", u"wide", "n"), "wi    n"},
      {Ucs2(u"%g", &Guid), "12345678-9ABC-DEF0-0123-456789ABCDEF"},
      {Ucs2(u"%r", EFI_STATUS{0x800000000000000E}), "Not Found"},
      {Ucs2(u"%a", static_cast<const CHAR8 *>(nullptr)), "<null string>"},
      {Ucs2(u"a\nb\r\nc"), "a\r\nb\r\nc"},
      {Ucs2(u"%lp", reinterpret_cast<void *>(0xABC)), "0000000000000ABC"},
  });
}

TEST(FormatConversions, AsciiAndUcs2Crossings) {
  // ASCII format, UCS-2 output: format characters and ASCII arguments are widened without sign.
  char16_t Wide[32];
  std::memset(Wide, kCanary, sizeof(Wide));
  // FormatWithOptions takes its capacity in characters, so 32 stands for the whole array, not 32
  // bytes. Sign extension would turn 0xE9 into 0xFFE9.
  UINTN Result = FormatWithOptions(Wide, 32, FORMAT_OUTPUT_UCS2, "\xE9%a%s%c", "\xE8z", u"\u0141", 0x263A);
  EXPECT_EQ(Result, 5u);
  EXPECT_EQ(std::u16string(Wide, Result), std::u16string(u"\u00E9\u00E8z\u0141\u263A"));
  EXPECT_EQ(Wide[Result], 0);

  // UCS-2 format, ASCII output: every UCS-2 character keeps its low byte.
  char Narrowed[32];
  std::memset(Narrowed, kCanary, sizeof(Narrowed));
  // The low bytes are 0x42 from U+0142, 0x41 from U+0141, 0xE9, 0xE8, and 0x3A from U+263A.
  Result = FormatWithOptions(Narrowed, 32, FORMAT_FORMAT_UCS2, u"\u0142%s%a%c", u"\u0141\u00E9", "\xE8", 0x263A);
  EXPECT_EQ(Result, 5u);
  EXPECT_EQ(std::string(Narrowed, Result), std::string("\x42\x41\xE9\xE8\x3A"));
  EXPECT_EQ(Narrowed[Result], 0);

  // UCS-2 format and output keep characters beyond ASCII whole.
  std::memset(Wide, kCanary, sizeof(Wide));
  Result = FormatWithOptions(Wide, 32, FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2, u"\u00DF%s%c", u"\u4E2D", 0x20AC);
  EXPECT_EQ(std::u16string(Wide, Result), std::u16string(u"\u00DF\u4E2D\u20AC"));
  EXPECT_EQ(Wide[Result], 0);

  // ASCII format and output.
  std::memset(Narrowed, kCanary, sizeof(Narrowed));
  Result = FormatWithOptions(Narrowed, 32, 0, "%s|%a", u"ab", "cd");
  // Result + 1 takes in the terminator, matched by the literal's own null as the sixth character.
  EXPECT_EQ(std::string(Narrowed, Result + 1), std::string("ab|cd", 6));
}

TEST(FormatCapacity, TruncatesWithTerminatorAndTouchesNothingBeyond) {
  // A 10-byte UCS-2 buffer holds four characters and the terminator.
  char16_t Wide[8];
  std::memset(Wide, kCanary, sizeof(Wide));
  // Five digits are cut to four, and the return value reports the four that were stored.
  EXPECT_EQ(FormatUcs2(Wide, 10, u"%04d", 12345), 4u);
  EXPECT_EQ(std::u16string(Wide, 5), std::u16string(u"1234\0", 5));
  // A byte view of the same array, so it remains valid for the odd-size check after the refill.
  const unsigned char *Bytes = reinterpret_cast<const unsigned char *>(Wide);
  for (size_t I = 10; I < sizeof(Wide); ++I) {
    EXPECT_EQ(Bytes[I], kCanary) << "byte " << I;
  }

  // An odd byte size rounds down to whole characters.
  std::memset(Wide, kCanary, sizeof(Wide));
  // 7 bytes hold three whole characters: two letters and the terminator. Byte 6 lies within the
  // given size but is only half a character, so it must keep the canary.
  EXPECT_EQ(FormatUcs2(Wide, 7, u"abcdef"), 2u);
  EXPECT_EQ(std::u16string(Wide, 3), std::u16string(u"ab\0", 3));
  EXPECT_EQ(Bytes[6], kCanary);

  const EFI_GUID Guid = {};
  // The cut can fall anywhere, even inside a "\r\n" pair, after a comma or within padding. Size 1
  // leaves room for the terminator alone.
  ExpectCases({
      {Sized(1, "abc"), ""},
      {Sized(2, "abc"), "a"},
      {Sized(3, "abc"), "ab"},
      {Sized(4, "abc"), "abc"},
      {Sized(4, "%10d", 42), "   "},
      {Sized(4, "%-10a", "xy"), "xy "},
      {Sized(3, "%,d", 1234567), "1,"},
      {Sized(2, "\n"), "\r"},
      {Sized(3, "a\n"), "a\r"},
      {Sized(6, "%g", &Guid), "00000"},
      {Sized(5, "%r", EFI_STATUS{0x800000000000000E}), "Not "},
  });
}

TEST(FormatLimits, EarlyExitsWriteNothing) {
  char Buffer[8];
  // Checked once after all the calls, which share one fill: a write by any of them would remain
  // visible.
  auto Untouched = [&] {
    for (char B : Buffer) {
      if (static_cast<unsigned char>(B) != kCanary) {
        return false;
      }
    }
    return true;
  };
  std::memset(Buffer, kCanary, sizeof(Buffer));
  EXPECT_EQ(FormatAscii(Buffer, sizeof(Buffer), nullptr), 0u);
  EXPECT_EQ(FormatAscii(nullptr, sizeof(Buffer), "abc"), 0u);
  EXPECT_EQ(FormatAscii(Buffer, 0, "abc"), 0u);
  // One byte cannot hold even a UCS-2 terminator, so the capacity rounds down to zero.
  EXPECT_EQ(FormatUcs2(reinterpret_cast<CHAR16 *>(Buffer), 1, u"abc"), 0u);
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, nullptr), 0u);
  // The capacity is checked, not the room actually present: nothing is written.
  EXPECT_EQ(FormatWithOptions(Buffer, FORMAT_MAX_CHARACTERS + 1, 0, "abc"), 0u);
  // The upper limit on capacity holds in count-only mode too, although nothing would be stored.
  EXPECT_EQ(FormatWithOptions(Buffer, FORMAT_MAX_CHARACTERS + 1, FORMAT_COUNT_ONLY, "abc"), 0u);
  EXPECT_EQ(FormatUcs2(reinterpret_cast<CHAR16 *>(Buffer), 2 * (FORMAT_MAX_CHARACTERS + 1), u"abc"), 0u);
  EXPECT_TRUE(Untouched());
}

TEST(FormatLimits, FormatAndCapacityAtTheLimit) {
  // Two extra places leave room for a format one character over the limit plus its terminator.
  std::vector<char> Format(FORMAT_MAX_CHARACTERS + 2, 'a');
  Format[FORMAT_MAX_CHARACTERS] = 0;
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, Format.data()), FORMAT_MAX_CHARACTERS);
  Format[FORMAT_MAX_CHARACTERS] = 'a';
  Format[FORMAT_MAX_CHARACTERS + 1] = 0;
  // One character over the limit refuses the whole format with 0 instead of counting a shortened
  // one.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, Format.data()), 0u);
  char Small[4];
  std::memset(Small, kCanary, sizeof(Small));
  EXPECT_EQ(FormatAscii(Small, sizeof(Small), Format.data()), 0u);
  EXPECT_EQ(static_cast<unsigned char>(Small[0]), kCanary);

  std::vector<char16_t> WideFormat(FORMAT_MAX_CHARACTERS + 1, u'b');
  WideFormat[FORMAT_MAX_CHARACTERS] = 0;
  // The extra last element is a guard: it must still be 0xFFFF after the call.
  std::vector<char16_t> Out(FORMAT_MAX_CHARACTERS + 1, 0xFFFF);
  // The largest capacity is accepted and its last place holds the terminator.
  EXPECT_EQ(FormatUcs2(Out.data(), 2 * FORMAT_MAX_CHARACTERS, WideFormat.data()), FORMAT_MAX_CHARACTERS - 1);
  EXPECT_EQ(Out[FORMAT_MAX_CHARACTERS - 2], u'b');
  EXPECT_EQ(Out[FORMAT_MAX_CHARACTERS - 1], 0);
  EXPECT_EQ(Out[FORMAT_MAX_CHARACTERS], 0xFFFF);
}

TEST(FormatCountOnly, CountsWithoutWriting) {
  // "-12345" is 6 characters, ":" 1, "abc" 3 and the expanded line break 2, which makes 12.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%d:%a\n", -12345, "abc"), 12u);
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY | FORMAT_FORMAT_UCS2 | FORMAT_OUTPUT_UCS2,
                              u"%g", static_cast<const EFI_GUID *>(nullptr)),
            11u);

  // A buffer given in count-only mode stays untouched, terminator included.
  char Buffer[8];
  std::memset(Buffer, kCanary, sizeof(Buffer));
  // Capacity 0 counts without a bound. With capacity 8 the next call reports what would fit, 7
  // characters, leaving one for the terminator.
  EXPECT_EQ(FormatWithOptions(Buffer, 0, FORMAT_COUNT_ONLY, "abcdefghijkl"), 12u);
  EXPECT_EQ(FormatWithOptions(Buffer, sizeof(Buffer), FORMAT_COUNT_ONLY, "abcdefghijkl"), 7u);
  for (char B : Buffer) {
    EXPECT_EQ(static_cast<unsigned char>(B), kCanary);
  }

  // Long texts are counted whole: widths and precisions far beyond any buffer, long arguments.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%*d", 2000000000, 1), 2000000000u);
  // Two fields of 1500000000 characters plus two bars. The sum exceeds the signed 32-bit range, so
  // the count has to be kept in a wider type.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%.*d|%-*a|", 1500000000, 7, 1500000000, "a"),
            3000000002u);
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%4000000000d", 1), 4000000000u);
  std::vector<char16_t> Long(FORMAT_MAX_CHARACTERS + 1, u'x');
  Long[FORMAT_MAX_CHARACTERS] = 0;
  // The limit applies to each string argument, not to the total: two strings of the longest length
  // add up.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%s%s", Long.data(), Long.data()),
            2 * FORMAT_MAX_CHARACTERS);
}

TEST(FormatCountOnly, StringArgumentsAreScannedNoFurtherThanTheLongestString) {
  std::vector<char> Long(FORMAT_MAX_CHARACTERS + 100, 'x');
  Long.back() = 0;
  // The string has 99 characters more than the limit. Unlike an overlong format it is not refused;
  // its count stops at the limit.
  EXPECT_EQ(FormatWithOptions(nullptr, 0, FORMAT_COUNT_ONLY, "%a", Long.data()), FORMAT_MAX_CHARACTERS);
}

}  // namespace
