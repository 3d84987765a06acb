/*
 * Formats printf-like text into an ASCII or UCS-2 buffer, or only counts the characters. The
 * variadic wrappers hand their arguments to FormatToBuffer, which copies plain text and passes
 * each "%" to PutDirective. That parses the modifiers into a Directive, takes the argument and
 * calls the Put helper for its type. Characters end up in one Output, which enforces the limit, so
 * the helpers need no capacity checks of their own. GUIDs, times and unnamed status codes are
 * first rendered by a nested FormatWithOptions call into a local buffer, then placed like text.
 */
#include "support/format.h"

namespace {

constexpr UINTN kMaxCharacters = FORMAT_MAX_CHARACTERS;
// Limit for counting with capacity 0, where there is no buffer to overrun.
constexpr UINTN kUnbounded = ~static_cast<UINTN>(0);
// Width and precision digits saturate here: far beyond any capacity, and no overflow.
constexpr UINTN kMaxFieldSize = 0xFFFFFFFFu;
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

// A text in either character width, read only below its known length.
struct Text {
  const void *Characters;
  bool Ucs2;
  UINTN Length;

  // Returns 0 past the end, so the parser can look one character ahead without its own check.
  // Bytes are read as UINT8 so that values above 0x7F are not sign-extended.
  UINT16 At(UINTN Index) const {
    if (Index >= Length) {
      return 0;
    }
    return Ucs2 ? static_cast<const CHAR16 *>(Characters)[Index]
                : static_cast<const UINT8 *>(Characters)[Index];
  }
};

// Length of a zero-terminated text, reading at most Limit characters.
UINTN BoundedLength(const void *Characters, bool Ucs2, UINTN Limit) {
  UINTN Length = 0;
  if (Ucs2) {
    const CHAR16 *P = static_cast<const CHAR16 *>(Characters);
    // The limit is tested before the character is read, so a text cut by a precision needs no
    // terminator: "%.3a" reads at most three bytes.
    while (Length < Limit && P[Length] != 0) {
      ++Length;
    }
  } else {
    const UINT8 *P = static_cast<const UINT8 *>(Characters);
    while (Length < Limit && P[Length] != 0) {
      ++Length;
    }
  }
  return Length;
}

Text AsciiText(const CHAR8 *Characters) {
  return Text{Characters, false, BoundedLength(Characters, false, kMaxCharacters)};
}

// Where produced characters go: the buffer up to its limit, or only the count.
struct Output {
  void *Buffer;  // null in count-only mode
  bool Ucs2;
  UINTN Limit;   // characters that may still be produced in total
  UINTN Count;

  // Count never passes Limit, because Put stops there and Repeat clamps to the room left. The
  // subtraction in Repeat and the index in Terminate rely on this.
  bool Full() const { return Count >= Limit; }

  void Put(UINT16 Character) {
    if (Count >= Limit) {
      return;
    }
    if (Buffer != nullptr) {
      if (Ucs2) {
        static_cast<CHAR16 *>(Buffer)[Count] = static_cast<CHAR16>(Character);
      } else {
        // A UCS-2 character keeps its low byte.
        static_cast<CHAR8 *>(Buffer)[Count] = static_cast<CHAR8>(Character & 0xFF);
      }
    }
    ++Count;
  }

  void Repeat(UINT16 Character, UINTN Times) {
    const UINTN Room = Limit - Count;
    if (Times > Room) {
      Times = Room;
    }
    if (Buffer == nullptr) {
      // Counting a huge width or precision must not take time proportional to it.
      Count += Times;
      return;
    }
    while (Times-- > 0) {
      Put(Character);
    }
  }

  void PutText(const Text &Source, UINTN Length) {
    for (UINTN Index = 0; Index < Length && !Full(); ++Index) {
      Put(Source.At(Index));
    }
  }

  // For a real buffer Limit is the capacity minus one, so even a full output leaves Count on the
  // last element, free for the zero.
  void Terminate() {
    if (Buffer == nullptr) {
      return;
    }
    if (Ucs2) {
      static_cast<CHAR16 *>(Buffer)[Count] = 0;
    } else {
      static_cast<CHAR8 *>(Buffer)[Count] = 0;
    }
  }
};

struct Directive {
  bool LeftJustify = false;
  bool Sign = false;
  bool Blank = false;
  bool ZeroPad = false;
  bool Group = false;
  bool Long = false;
  bool HasPrecision = false;
  UINTN Width = 0;
  UINTN Precision = 0;
};

// Owns the argument list so that every helper advances the same one, whatever va_list is
// on the target (an array on one ABI, a plain pointer on the other).
struct ArgumentList {
  VA_LIST List;
};

// A text argument placed in its field: spaces to the width, then the first characters.
void PutField(Output &Out, const Directive &Spec, const Text &Source) {
  // Precision cuts the text before the padding is worked out: "%6.3a" with "abcdef" gives three
  // spaces and "abc". The "0" flag has no effect here; text is padded with spaces.
  UINTN Length = Source.Length;
  if (Spec.HasPrecision && Spec.Precision < Length) {
    Length = Spec.Precision;
  }
  const UINTN Padding = Spec.Width > Length ? Spec.Width - Length : 0;
  if (!Spec.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
  Out.PutText(Source, Length);
  if (Spec.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

// A string argument, scanned no further than the precision or the longest string allowed.
void PutStringArgument(Output &Out, const Directive &Spec, const void *Characters, bool Ucs2) {
  // The placeholder goes through the same field rules as a real string, so a precision of 5 leaves
  // "<null".
  if (Characters == nullptr) {
    PutField(Out, Spec, AsciiText("<null string>"));
    return;
  }
  UINTN Limit = kMaxCharacters;
  if (Spec.HasPrecision && Spec.Precision < Limit) {
    Limit = Spec.Precision;
  }
  PutField(Out, Spec, Text{Characters, Ucs2, BoundedLength(Characters, Ucs2, Limit)});
}

// Sign or blank only for signed decimal; the value's own digits grouped by ","; zeros from
// the precision or from "0" padding come before the digits and are not grouped.
void PutNumber(Output &Out, const Directive &Spec, UINT64 Magnitude, bool Negative, bool Signed,
               UINT32 Radix, UINTN MinimumDigits) {
  CHAR8 Reversed[32];  // 20 digits and 6 commas at most
  // Length counts characters including commas, Digits only the digits. Precision is compared with
  // Digits, the field width with Length.
  UINTN Length = 0;
  UINTN Digits = 0;
  const bool Group = Spec.Group && Radix == 10;
  // Zero with an explicit precision of 0 yields no digits at all; otherwise the do-while gives
  // zero its single "0".
  if (!(Magnitude == 0 && Spec.HasPrecision && Spec.Precision == 0)) {
    do {
      // Digits come out lowest first, so a comma goes in before every third one: 1234567 is stored
      // as "765,432,1" and printed backwards as "1,234,567".
      if (Group && Digits > 0 && Digits % 3 == 0) {
        Reversed[Length++] = ',';
      }
      Reversed[Length++] = kHexDigits[Magnitude % Radix];
      Magnitude /= Radix;
      ++Digits;
    } while (Magnitude != 0);
  }

  CHAR8 Prefix = 0;
  if (Negative) {
    Prefix = '-';
  } else if (Signed && Spec.Sign) {
    Prefix = '+';
  } else if (Signed && Spec.Blank) {
    Prefix = ' ';
  }

  // "%,.6d" with 1234 has four digits, so two zeros are added and the result is "001,234".
  UINTN Zeros = MinimumDigits > Digits ? MinimumDigits - Digits : 0;
  UINTN FieldLength = (Prefix != 0 ? 1 : 0) + Zeros + Length;
  // Zero padding becomes extra leading zeros, so it lands after the sign: "%06d" with -42 has a
  // field length of 3, gains three zeros and gives "-00042". Left justification turns this off; a
  // precision does not.
  if (Spec.ZeroPad && !Spec.LeftJustify && Spec.Width > FieldLength) {
    Zeros += Spec.Width - FieldLength;
    FieldLength = Spec.Width;
  }
  const UINTN Padding = Spec.Width > FieldLength ? Spec.Width - FieldLength : 0;

  if (!Spec.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
  if (Prefix != 0) {
    Out.Put(static_cast<UINT8>(Prefix));
  }
  Out.Repeat('0', Zeros);
  while (Length > 0 && !Out.Full()) {
    Out.Put(static_cast<UINT8>(Reversed[--Length]));
  }
  if (Spec.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

void PutGuid(Output &Out, const Directive &Spec, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    PutField(Out, Spec, AsciiText("<null guid>"));
    return;
  }
  // The rendered GUID takes 36 characters plus the terminator.
  CHAR8 Rendered[40];
  const UINTN Length = FormatWithOptions(
      Rendered, sizeof(Rendered), 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid->Data1,
      Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2], Guid->Data4[3],
      Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]);
  PutField(Out, Spec, Text{Rendered, false, Length});
}

void PutTime(Output &Out, const Directive &Spec, const EFI_TIME *Time) {
  if (Time == nullptr) {
    PutField(Out, Spec, AsciiText("<null time>"));
    return;
  }
  // Normally 17 characters. Even out-of-range field values need at most 22, so the text is not
  // cut.
  CHAR8 Rendered[32];
  const UINTN Length = FormatWithOptions(Rendered, sizeof(Rendered), 0, "%02d/%02d/%04d  %02d:%02d",
                                         Time->Month, Time->Day, Time->Year, Time->Hour, Time->Minute);
  PutField(Out, Spec, Text{Rendered, false, Length});
}

void PutStatus(Output &Out, const Directive &Spec, EFI_STATUS Status) {
  // The top bit marks an error; the rest is the code that selects the name.
  const UINT64 Code = Status & ~EFI_MAX_BIT;
  const CHAR8 *Name = nullptr;
  if ((Status & EFI_MAX_BIT) == 0) {
    if (Code <= 5) {
      Name = StatusNameTable[Code];
    }
  } else if (Code >= 1 && Code <= 33) {
    // Error names follow the six non-error names (codes 0 to 5) in the table, so error 1 is entry
    // 6 and error 14 is entry 19.
    Name = StatusNameTable[Code + 5];
  }
  if (Name != nullptr) {
    PutField(Out, Spec, AsciiText(Name));
    return;
  }
  CHAR8 Rendered[16];
  // Only the low 32 bits are printed, so the error bit of a 64-bit status does not show.
  const UINTN Length =
      FormatWithOptions(Rendered, sizeof(Rendered), 0, "%08X", static_cast<UINT32>(Status));
  PutField(Out, Spec, Text{Rendered, false, Length});
}

// Reads one directive starting after its "%"; returns the index just past its type character.
UINTN PutDirective(Output &Out, const Text &Format, UINTN Index, ArgumentList &Args) {
  Directive Spec;
  bool InPrecision = false;
  UINT16 Type = 0;
  for (;;) {
    // Modifiers are accepted in any order until a character that is none of them, which becomes
    // the type.
    const UINT16 C = Format.At(Index);
    if (C == '-') {
      Spec.LeftJustify = true;
    } else if (C == '+') {
      Spec.Sign = true;
    } else if (C == ' ') {
      Spec.Blank = true;
    } else if (C == ',') {
      Spec.Group = true;
    } else if (C == '.') {
      InPrecision = true;
      Spec.HasPrecision = true;
      Spec.Precision = 0;
    } else if (C == 'l' || C == 'L') {
      Spec.Long = true;
    } else if (C == '*') {
      // The int is widened to INT64 first, so negating the smallest int below cannot overflow.
      const INT64 Value = VA_ARG(Args.List, int);
      if (!InPrecision) {
        // A negative width left-justifies, a negative precision counts as none.
        Spec.LeftJustify = Spec.LeftJustify || Value < 0;
        Spec.Width = static_cast<UINTN>(Value < 0 ? -Value : Value);
      } else if (Value < 0) {
        Spec.HasPrecision = false;
        Spec.Precision = 0;
      } else {
        Spec.Precision = static_cast<UINTN>(Value);
      }
    } else if (C == '0' && !InPrecision) {
      // Only a zero that starts a number outside the precision is the flag. In "%08d" it sets the
      // padding and 8 is the width; in "%10d" the digit loop below takes both digits.
      Spec.ZeroPad = true;
    } else if (C >= '0' && C <= '9') {
      UINTN Value = 0;
      while (Format.At(Index) >= '0' && Format.At(Index) <= '9') {
        Value = Value * 10 + (Format.At(Index) - '0');
        if (Value > kMaxFieldSize) {
          Value = kMaxFieldSize;
        }
        ++Index;
      }
      if (InPrecision) {
        Spec.Precision = Value;
      } else {
        Spec.Width = Value;
      }
      // The digit loop already left Index on the next character; the increment at the end of the
      // loop would skip it.
      continue;
    } else {
      Type = C;
      break;
    }
    ++Index;
  }

  if (Type == 0) {
    return Index;  // the format ended inside the directive
  }
  ++Index;

  switch (Type) {
    case 'd': {
      // Each conversion reads the type named by the "l" modifier. A mismatch with what the caller
      // passed would also shift the arguments after it.
      const INT64 Value = Spec.Long ? VA_ARG(Args.List, INT64) : VA_ARG(Args.List, int);
      // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest INT64,
      // whose negation would overflow.
      const UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
      PutNumber(Out, Spec, Magnitude, Value < 0, true, 10, Spec.HasPrecision ? Spec.Precision : 1);
      break;
    }
    case 'u':
    case 'x':
    case 'X': {
      // Without "l" the value is zero-extended, so -1 passed as an int prints as FFFFFFFF under
      // "%x", not as sixteen digits.
      const UINT64 Value = Spec.Long ? VA_ARG(Args.List, UINT64) : VA_ARG(Args.List, unsigned int);
      // "X" implies zero padding, so "%8X" equals "%08X". Both "x" and "X" print capital digits.
      if (Type == 'X') {
        Spec.ZeroPad = true;
      }
      PutNumber(Out, Spec, Value, false, false, Type == 'u' ? 10 : 16,
                Spec.HasPrecision ? Spec.Precision : 1);
      break;
    }
    case 'p': {
      const UINT64 Value = reinterpret_cast<UINTN>(VA_ARG(Args.List, void *));
      Spec.ZeroPad = true;
      Spec.Group = false;
      // A pointer has at least 16 digits; a smaller precision is ignored. 0x1000 prints as
      // 0000000000001000.
      const UINTN Digits = Spec.HasPrecision && Spec.Precision > 16 ? Spec.Precision : 16;
      PutNumber(Out, Spec, Value, false, false, 16, Digits);
      break;
    }
    case 'c': {
      const CHAR16 Character = static_cast<CHAR16>(VA_ARG(Args.List, int));
      // The precision is dropped so that "%.0c" still prints its character. The fixed length of 1
      // also lets a zero character through.
      Spec.HasPrecision = false;
      PutField(Out, Spec, Text{&Character, true, 1});
      break;
    }
    case 's':
    case 'S':
      // The type letter alone sets the argument's width: "s" and "S" read UCS-2 and "a" reads
      // bytes, whatever the width of the format or output.
      PutStringArgument(Out, Spec, VA_ARG(Args.List, const CHAR16 *), true);
      break;
    case 'a':
      PutStringArgument(Out, Spec, VA_ARG(Args.List, const CHAR8 *), false);
      break;
    case 'g':
      PutGuid(Out, Spec, VA_ARG(Args.List, const EFI_GUID *));
      break;
    case 't':
      PutTime(Out, Spec, VA_ARG(Args.List, const EFI_TIME *));
      break;
    case 'r':
      PutStatus(Out, Spec, VA_ARG(Args.List, EFI_STATUS));
      break;
    default:
      // An unknown type prints itself and takes no argument for it; "%%" relies on this to print
      // one "%".
      Out.Put(Type);
      break;
  }
  return Index;
}

}  // namespace

UINTN FormatToBuffer(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, VA_LIST Arguments) {
  const bool CountOnly = (Options & FORMAT_COUNT_ONLY) != 0;
  if (Format == nullptr || Capacity > kMaxCharacters) {
    return 0;
  }
  // A rejected call returns 0 without touching the buffer, so not even a terminator is written.
  // Counting needs neither buffer nor capacity.
  if (!CountOnly && (Buffer == nullptr || Capacity == 0)) {
    return 0;
  }
  const bool FormatUcs2 = (Options & FORMAT_FORMAT_UCS2) != 0;
  // One character past the limit tells a format of exactly the limit from a longer one.
  const UINTN FormatLength = BoundedLength(Format, FormatUcs2, kMaxCharacters + 1);
  if (FormatLength > kMaxCharacters) {
    return 0;
  }

  // Capacity is in characters and includes the terminator: 1 leaves a limit of 0 and gives an
  // empty string. A nonzero capacity also caps the result in count-only mode.
  Output Out{CountOnly ? nullptr : Buffer, (Options & FORMAT_OUTPUT_UCS2) != 0,
             Capacity == 0 ? kUnbounded : Capacity - 1, 0};
  const Text Source{Format, FormatUcs2, FormatLength};
  ArgumentList Args;
  // Working on a copy leaves the caller's list where it was; the caller still ends its own.
  VA_COPY(Args.List, Arguments);

  UINTN Index = 0;
  while (Index < Source.Length && !Out.Full()) {
    const UINT16 C = Source.At(Index);
    if (C == '%') {
      Index = PutDirective(Out, Source, Index + 1, Args);
    } else if (C == '\n') {
      // A line break is "\r\n" on the console; "\n\r" is one break too.
      Out.Put('\r');
      Out.Put('\n');
      Index += Source.At(Index + 1) == '\r' ? 2 : 1;
    } else if (C == '\r' && Source.At(Index + 1) == '\n') {
      // The pair is consumed whole. Otherwise the "\n" would be expanded on its own and the output
      // would be "\r\r\n".
      Out.Put('\r');
      Out.Put('\n');
      Index += 2;
    } else {
      Out.Put(C);
      ++Index;
    }
  }
  VA_END(Args.List);

  Out.Terminate();
  // The terminator is not counted, and for cut output this is the number of characters that
  // fitted, not the full length.
  return Out.Count;
}

UINTN FormatWithOptions(void *Buffer, UINTN Capacity, UINT32 Options, const void *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  const UINTN Count = FormatToBuffer(Buffer, Capacity, Options, Format, Arguments);
  VA_END(Arguments);
  return Count;
}

UINTN FormatUcs2(CHAR16 *Buffer, UINTN Size, const CHAR16 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  // Size is in bytes here, while FormatToBuffer wants characters: 256 bytes become a capacity of
  // 128.
  const UINTN Count =
      FormatToBuffer(Buffer, Size / sizeof(CHAR16), FORMAT_OUTPUT_UCS2 | FORMAT_FORMAT_UCS2, Format, Arguments);
  VA_END(Arguments);
  return Count;
}

UINTN FormatAscii(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  // With no option bits set, format and output are both single-byte, so Size in bytes is already
  // the character capacity.
  const UINTN Count = FormatToBuffer(Buffer, Size, 0, Format, Arguments);
  VA_END(Arguments);
  return Count;
}
