// The print engine: one pass over the format, no allocation.
#include "platform/unaligned.h"
#include "support/primitives/string.h"
#include "support/print/print.h"
#include "support/print/status_text.h"

namespace {

// Both %x and %X use these digits, so hexadecimal output is upper case either way.
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";

// Scratch size of the conversions that build their text first (%g, %t, %r).
constexpr UINTN kBuiltTextSize = 38;

constexpr UINTN kMaxUintn = ~UINTN{0};

// Compares before adding, so the sum cannot wrap; a huge width in count-only mode stops at the
// maximum instead of giving a small count.
UINTN SaturatingAdd(UINTN a, UINTN b) { return a > kMaxUintn - b ? kMaxUintn : a + b; }

// Where characters go: a bounded buffer, or only a count.
struct Output {
  UINT8* Position;  // null in count-only mode
  UINT8* End;       // the terminator's slot: characters are written only below it
  UINTN BytesPerChar;
  UINTN Count;  // characters produced in count-only mode

  bool CountOnly() const { return Position == nullptr; }
  bool Full() const { return Position != nullptr && Position >= End; }

  // With 8-bit output only the low byte is kept, so 0x20AC is written as 0xAC. Once the buffer is
  // full, characters are dropped silently.
  void Put(CHAR16 c) {
    if (CountOnly()) {
      Count = SaturatingAdd(Count, 1);
      return;
    }
    if (Position >= End) return;
    Position[0] = static_cast<UINT8>(c);
    if (BytesPerChar == 2) Position[1] = static_cast<UINT8>(c >> 8);
    Position += BytesPerChar;
  }

  void Repeat(UINTN n, CHAR16 c) {
    if (n == 0) return;
    if (CountOnly()) {
      Count = SaturatingAdd(Count, n);
      return;
    }
    // The count is cut to the room left before it is cast to a signed type, so a huge width cannot
    // turn negative. With 9 characters left, a request for 1000 writes 9.
    UINTN room = static_cast<UINTN>(End - Position) / BytesPerChar;
    if (n > room) n = room;
    Position = FillChars(Position, End, static_cast<INTN>(n), c, BytesPerChar);
  }
};

// The format string, 8-bit or 16-bit. Reads stop at the terminator.
struct FormatCursor {
  const UINT8* Position;
  bool Wide;

  // Looks without moving, so a caller that sees the terminator can leave the cursor on it and
  // later reads see it again.
  CHAR16 Peek() const { return Wide ? ReadUnaligned16(Position) : *Position; }
  void Next() { Position += Wide ? 2 : 1; }
};

// A string argument: 8-bit or 16-bit characters, read one at a time.
struct StringArg {
  const UINT8* Chars;
  bool Wide;

  CHAR16 At(UINTN i) const { return Wide ? ReadUnaligned16(Chars + 2 * i) : Chars[i]; }
};

// Per-conversion state.
struct Conversion {
  bool LeftJustify = false;
  bool Sign = false;
  bool Blank = false;
  bool Comma = false;
  bool Long = false;
  bool ZeroPad = false;
  bool WidthGiven = false;
  bool PrecisionGiven = false;
  UINTN Width = 0;
  // The default of 1 makes the value zero print as 0; an explicit precision of 0 prints no digits
  // for it.
  UINTN Precision = 1;
};

// Callers run this before the text to align right or after it to align left; a field already as
// wide as the width gets nothing.
void PadToWidth(Output& out, const Conversion& conv, UINTN fieldLength) {
  if (conv.WidthGiven && conv.Width > fieldLength) out.Repeat(conv.Width - fieldLength, u' ');
}

// A string field: at most Precision characters when one is given, padded in front with
// blanks up to the precision, then filled to the width.
void PutString(Output& out, const Conversion& conv, StringArg text) {
  // The precision is tested before each read, so a string without a terminator can be printed when
  // its length is given as the precision.
  UINTN taken = 0;
  while ((!conv.PrecisionGiven || taken < conv.Precision) && text.At(taken) != 0) ++taken;
  // For "abc" with %8.5s, taken is 3 and the field is 5: three blanks fill the width, two more
  // fill the precision, then the text follows.
  UINTN field = conv.PrecisionGiven && conv.Precision > taken ? conv.Precision : taken;
  if (!conv.LeftJustify) PadToWidth(out, conv, field);
  out.Repeat(field - taken, u' ');
  for (UINTN i = 0; i < taken; ++i) {
    // Ends the walk over a long string as soon as nothing more can be stored; count-only output is
    // never full.
    if (out.Full()) break;
    out.Put(text.At(i));
  }
  if (conv.LeftJustify) PadToWidth(out, conv, field);
}

void PutString8(Output& out, const Conversion& conv, const CHAR8* text) {
  PutString(out, conv, StringArg{reinterpret_cast<const UINT8*>(text), false});
}

enum class NumberKind { Signed, Unsigned, Hex };

// Turns the value into a sign and a magnitude, builds the digits backwards, then emits blanks,
// sign, zeros and digits in that order. The conversion state is a copy, so the changes made here
// stay local.
void PutNumber(Output& out, Conversion conv, NumberKind kind, UINT64 slot) {
  // Without 'l' the value is the low 32 bits of the slot, sign-extended.
  INT64 value = conv.Long ? static_cast<INT64>(slot) : static_cast<INT64>(static_cast<INT32>(slot));
  CHAR8 prefix = conv.Sign ? '+' : conv.Blank ? ' ' : 0;
  UINT64 magnitude;
  UINT32 radix;
  if (kind == NumberKind::Hex) {
    radix = 16;
    conv.Comma = false;
    // The cast to 32 bits undoes the sign extension: 0xFFFFFFFF without 'l' prints eight F digits,
    // not sixteen.
    magnitude = conv.Long ? static_cast<UINT64>(value) : static_cast<UINT32>(value);
  } else {
    radix = 10;
    // Grouping overrides zero fill and any given precision, so separators are not mixed with
    // leading zeros.
    if (conv.Comma) {
      conv.ZeroPad = false;
      conv.Precision = 1;
    }
    if (kind == NumberKind::Signed && value < 0) {
      prefix = '-';
      // Negating in unsigned arithmetic also works for the smallest INT64, whose magnitude of 2^63
      // does not fit the signed type.
      magnitude = 0 - static_cast<UINT64>(value);
    } else {
      magnitude = conv.Long || kind == NumberKind::Signed ? static_cast<UINT64>(value)
                                                          : static_cast<UINT32>(value);
    }
  }

  // Digits least significant first; 20 digits and 6 group separators at most.
  CHAR8 digits[32];
  UINTN count = 0;
  UINTN digitCount = 0;
  if (magnitude != 0 || conv.Precision != 0) {
    do {
      // A separator goes in before every third digit after the first group. 1234567 is stored as
      // 765,432,1 and comes out reversed as 1,234,567.
      if (conv.Comma && digitCount != 0 && digitCount % 3 == 0) digits[count++] = ',';
      digits[count++] = kHexDigits[magnitude % radix];
      magnitude /= radix;
      ++digitCount;
    } while (magnitude != 0);
  }

  UINTN length = count;
  UINTN precision = conv.Precision;
  // The sign is counted in both length and precision so that it does not use up a requested digit:
  // 5 with %+.3d gives +005.
  if (prefix != 0) {
    length += 1;
    precision = SaturatingAdd(precision, 1);
  }
  // Zero fill is done by raising the precision to the width, sign included: -42 with %05d has
  // length 3, so two zeros follow the sign and give -0042. A given precision or left justification
  // turns this off.
  if (conv.WidthGiven && conv.ZeroPad && !conv.PrecisionGiven && !conv.LeftJustify) precision = conv.Width;
  if (precision < length) precision = length;

  if (!conv.LeftJustify) PadToWidth(out, conv, precision);
  if (prefix != 0) out.Put(static_cast<UINT8>(prefix));
  out.Repeat(precision - length, u'0');
  while (count != 0 && !out.Full()) out.Put(static_cast<UINT8>(digits[--count]));
  if (conv.LeftJustify) PadToWidth(out, conv, precision);
}

// The first three GUID fields are printed as integers and the last eight bytes in memory order.
// The text is 36 characters, which fits the scratch buffer with its terminator, and then goes
// through the string path so that width and precision apply.
void PutGuid(Output& out, const Conversion& conv, const void* guid) {
  if (guid == nullptr) {
    PutString8(out, conv, "<null guid>");
    return;
  }
  // Read byte-wise: the GUID may sit at any offset of a packed structure.
  const UINT8* g = static_cast<const UINT8*>(guid);
  CHAR8 text[kBuiltTextSize];
  FormatWithFlags(text, kBuiltTextSize, 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  ReadUnaligned32(g), ReadUnaligned16(g + 4), ReadUnaligned16(g + 6), g[8], g[9], g[10], g[11],
                  g[12], g[13], g[14], g[15]);
  PutString8(out, conv, text);
}

// Prints month, day and year, then hour and minute, as 17 characters; seconds are not read.
void PutTime(Output& out, const Conversion& conv, const void* time) {
  if (time == nullptr) {
    PutString8(out, conv, "<null time>");
    return;
  }
  // EFI_TIME: Year (UINT16) at 0, Month 2, Day 3, Hour 4, Minute 5.
  const UINT8* t = static_cast<const UINT8*>(time);
  CHAR8 text[kBuiltTextSize];
  FormatWithFlags(text, kBuiltTextSize, 0, "%02d/%02d/%04d  %02d:%02d", t[2], t[3], ReadUnaligned16(t), t[4], t[5]);
  PutString8(out, conv, text);
}

// A status that StatusText does not know is printed as hexadecimal digits instead of a name.
void PutStatus(Output& out, const Conversion& conv, EFI_STATUS status) {
  const CHAR8* name = StatusText(status);
  if (name != nullptr) {
    PutString8(out, conv, name);
    return;
  }
  CHAR8 text[kBuiltTextSize];
  FormatWithFlags(text, kBuiltTextSize, 0, "%08X", status);
  PutString8(out, conv, text);
}

// A line feed, or a carriage return before one, gives CR LF; a lone CR stays alone.
void PutLineBreak(Output& out, FormatCursor& format, CHAR16 c) {
  if (c == u'\n') {
    out.Put(u'\r');
    out.Put(u'\n');
    // A carriage return right after the line feed belongs to the same break, so it is consumed and
    // not printed again.
    if (format.Peek() == u'\r') format.Next();
  } else if (format.Peek() == u'\n') {
    out.Put(u'\r');
    out.Put(u'\n');
    format.Next();
  } else {
    out.Put(u'\r');
  }
}

// A number after the '.' is the precision; before it, the width.
void SetWidthOrPrecision(Conversion& conv, UINTN n) {
  if (conv.PrecisionGiven) {
    conv.Precision = n;
  } else {
    conv.Width = n;
    conv.WidthGiven = true;
  }
}

// The caller has already consumed the first digit. The cursor is left on the first character that
// is not a digit.
UINTN ReadDecimal(FormatCursor& format, CHAR16 first) {
  UINTN n = first - u'0';
  for (CHAR16 c = format.Peek(); c >= u'0' && c <= u'9'; c = format.Peek()) {
    UINTN digit = c - u'0';
    // The limit is tested before multiplying, so an overlong number sticks at the maximum instead
    // of wrapping to a small one.
    n = n > (kMaxUintn - digit) / 10 ? kMaxUintn : n * 10 + digit;
    format.Next();
  }
  return n;
}

// Handles one conversion after its '%'. Returns false when the format ended inside it.
bool Convert(Output& out, FormatCursor& format, VA_LIST& args) {
  // Each flag, width or precision character updates this state and continues the loop; a
  // conversion letter prints and returns. In %-8s, '-' sets left justification, 8 sets the width
  // and 's' prints.
  Conversion conv;
  for (;;) {
    CHAR16 c = format.Peek();
    // The terminator is not consumed, and the unfinished conversion prints nothing.
    if (c == 0) return false;
    format.Next();
    switch (c) {
      case u'-':
        conv.LeftJustify = true;
        continue;
      case u'+':
        conv.Sign = true;
        continue;
      case u' ':
        conv.Blank = true;
        continue;
      case u',':
        conv.Comma = true;
        continue;
      case u'.':
        // The precision is now given; only digits or '*' after it change it from its reset value (1).
        conv.PrecisionGiven = true;
        continue;
      case u'*':
        // The argument is read as a UINTN, so callers must pass that type for '*'.
        SetWidthOrPrecision(conv, VA_ARG(args, UINTN));
        continue;
      case u'0':
        // A leading zero is both a flag and the first digit: %08x sets zero fill, then reads 08 as
        // width 8. After the '.', it is only a digit of the precision.
        if (!conv.PrecisionGiven) conv.ZeroPad = true;
        [[fallthrough]];
      case u'1':
      case u'2':
      case u'3':
      case u'4':
      case u'5':
      case u'6':
      case u'7':
      case u'8':
      case u'9': {
        SetWidthOrPrecision(conv, ReadDecimal(format, c));
        continue;
      }
      case u'l':
      case u'L':
        conv.Long = true;
        continue;

      case u'a': {
        const CHAR8* s = VA_ARG(args, const CHAR8*);
        PutString8(out, conv, s != nullptr ? s : "<null string>");
        return true;
      }
      case u's':
      case u'S': {
        const CHAR16* s = VA_ARG(args, const CHAR16*);
        if (s == nullptr) {
          PutString8(out, conv, "<null string>");
        } else {
          PutString(out, conv, StringArg{reinterpret_cast<const UINT8*>(s), true});
        }
        return true;
      }
      case u'c': {
        // The character becomes a one-character string with its own terminator, so the string path
        // can apply width and precision.
        UINT8 ch[4];
        WriteUnaligned16(ch, static_cast<UINT16>(VA_ARG(args, UINT32)));
        WriteUnaligned16(ch + 2, 0);
        // A NUL character is still one character of output.
        if (ReadUnaligned16(ch) == 0) {
          if (!conv.LeftJustify) PadToWidth(out, conv, 1);
          out.Put(0);
          if (conv.LeftJustify) PadToWidth(out, conv, 1);
        } else {
          PutString(out, conv, StringArg{ch, true});
        }
        return true;
      }
      case u'd':
        // The 'l' decides how wide an argument is taken from the list, so it must agree with what
        // the caller passed.
        PutNumber(out, conv, NumberKind::Signed, conv.Long ? VA_ARG(args, UINT64) : VA_ARG(args, UINT32));
        return true;
      case u'u':
        conv.Sign = false;
        PutNumber(out, conv, NumberKind::Unsigned, conv.Long ? VA_ARG(args, UINT64) : VA_ARG(args, UINT32));
        return true;
      case u'X':
        // The same as %x with zero fill switched on: 0x1F with %8X gives 0000001F.
        conv.ZeroPad = true;
        [[fallthrough]];
      case u'x':
        PutNumber(out, conv, NumberKind::Hex, conv.Long ? VA_ARG(args, UINT64) : VA_ARG(args, UINT32));
        return true;
      case u'p':
        conv.Sign = false;
        conv.Blank = false;
        // Pointers are printed at full width without needing 'l', and are filled with zeros only
        // if a width was given.
        conv.Long = true;
        conv.ZeroPad = conv.WidthGiven;
        PutNumber(out, conv, NumberKind::Hex, reinterpret_cast<UINTN>(VA_ARG(args, const void*)));
        return true;
      case u'g':
        PutGuid(out, conv, VA_ARG(args, const void*));
        return true;
      case u't':
        PutTime(out, conv, VA_ARG(args, const void*));
        return true;
      case u'r':
        PutStatus(out, conv, VA_ARG(args, EFI_STATUS));
        return true;
      case u'\n':
      case u'\r':
        PutLineBreak(out, format, c);
        return true;
      default:
        // An unknown letter is printed as itself and takes no argument, which is also how %% gives
        // a single percent sign.
        out.Put(c);
        return true;
    }
  }
}

}  // namespace

// Returns the position after the last character written, from which the caller continues. A zero
// or negative Count writes nothing. For 16-bit characters End must lie a whole number of
// characters away, as only the start of each is checked.
UINT8* FillChars(UINT8* Position, const UINT8* End, INTN Count, CHAR16 Character, UINTN BytesPerChar) {
  for (; Count > 0 && Position < End; --Count) {
    Position[0] = static_cast<UINT8>(Character);
    if (BytesPerChar == 2) Position[1] = static_cast<UINT8>(Character >> 8);
    Position += BytesPerChar;
  }
  return Position;
}

// BufferSize counts characters, not bytes. Rejected input returns 0 before anything is written, so
// the buffer then has no new terminator. Otherwise the result is the number of characters stored
// without the terminator, or in count-only mode the number the whole text would need.
UINTN FormatToBuffer(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format, VA_LIST Arguments) {
  bool countOnly = (Flags & FmtCountOnly) != 0;
  if (!countOnly && (BufferSize == 0 || Buffer == nullptr)) return 0;
  if (Format == nullptr) return 0;
  if (BufferSize > FORMAT_LIMIT) return 0;

  bool wideFormat = (Flags & FmtWideFormat) != 0;
  UINTN formatLength = wideFormat ? Str16Length(static_cast<const CHAR16*>(Format))
                                  : Str8Length(static_cast<const CHAR8*>(Format));
  if (formatLength > FORMAT_LIMIT) return 0;

  UINTN bytesPerChar = (Flags & FmtWideOutput) != 0 ? 2 : 1;
  UINT8* start = static_cast<UINT8*>(Buffer);
  // Fields set one by one: an aggregate zero-fill may become a memset call.
  Output out;
  out.Position = countOnly ? nullptr : start;
  // One character is held back for the terminator: a size of 10 with 16-bit output puts End at
  // byte 18, leaving room for nine characters.
  out.End = countOnly ? nullptr : start + (BufferSize - 1) * bytesPerChar;
  out.BytesPerChar = bytesPerChar;
  out.Count = 0;

  FormatCursor format{static_cast<const UINT8*>(Format), wideFormat};
  VA_LIST args;
  // Conversions consume this copy, so the caller's own list is not advanced.
  VA_COPY(args, Arguments);
  for (;;) {
    // Once the buffer is full the rest of the format is not parsed. A size of 1 stops here at once
    // and yields an empty string.
    if (out.Full()) break;
    CHAR16 c = format.Peek();
    if (c == 0) break;
    format.Next();
    if (c == u'\n' || c == u'\r') {
      PutLineBreak(out, format, c);
    } else if (c != u'%') {
      out.Put(c);
    } else if (!Convert(out, format, args)) {
      break;
    }
  }
  VA_END(args);

  if (countOnly) return out.Count;
  // Output stops at End at the latest, so the slot held back for the terminator is still free,
  // even when the text was cut short.
  out.Position[0] = 0;
  if (bytesPerChar == 2) out.Position[1] = 0;
  return static_cast<UINTN>(out.Position - start) / bytesPerChar;
}
