/*
 * Percent-encodes the bytes chosen by a set and decodes them again. The sets are built at compile
 * time and handed to one encoder loop, so the encoders differ only in set and flags. The decoders
 * share ReadEscapedByte and make one decoding pass, so decoded output is not decoded again.
 * UnescapeUrlComponent works on whole UTF-8 characters and leaves some escaped, while
 * UnescapeAllBytes decodes blindly and relies on its callers for checks.
 */
#include "base/strings/escape.h"

#include <algorithm>
#include <iterator>

#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Every byte except ASCII letters, digits and `kept`.
constexpr ByteSet AllBytesExcept(std::string_view kept) {
  ByteSet keep;
  keep.AddRange('A', 'Z');
  keep.AddRange('a', 'z');
  keep.AddRange('0', '9');
  keep.AddAll(kept);
  ByteSet result;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int c = 0; c <= 0xFF; ++c) {
    if (!keep.Contains(static_cast<unsigned char>(c)))
      result.Add(static_cast<unsigned char>(c));
  }
  return result;
}

constexpr ByteSet kUnreservedEscapes = AllBytesExcept("-._~");
// '+' is not kept, so it becomes "%2B" and cannot be confused with a '+' written for a space.
constexpr ByteSet kQueryValueEscapes = AllBytesExcept("!'()*-._~");

constexpr ByteSet NonAsciiAnd(std::string_view extra) {
  ByteSet set;
  set.AddRange(0x80, 0xFF);
  set.AddAll(extra);
  return set;
}

constexpr ByteSet kNonAsciiAndPercentEscapes = NonAsciiAnd("%");
constexpr ByteSet kNonAsciiEscapes = NonAsciiAnd("");

constexpr ByteSet OutsideReserved() {
  ByteSet set;
  set.AddRange(0x00, 0x20);
  // '%' is in the set for stray ones: "100%" becomes "100%25", while the encoder's earlier test
  // keeps "%41".
  set.AddAll("\"%<>\\^`{|}");
  set.AddRange(0x7F, 0xFF);
  return set;
}

constexpr ByteSet kOutsideReservedEscapes = OutsideReserved();

constexpr bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

// Code points that escaped text never decodes to: they are invisible or
// could make a URL look like another one. Sorted, inclusive ranges.
struct CodePointRange {
  int32_t first;
  int32_t last;
};
constexpr CodePointRange kNeverDecoded[] = {
    {0x0085, 0x0085},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},
    {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},
    {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x1F50F, 0x1F510}, {0x1F512, 0x1F513},
    {0xE0000, 0xE0FFF},
};

bool IsNeverDecoded(int32_t code_point) {
  // Finds the first range that starts after the code point; only the one before it can match, so
  // the ranges must stay sorted and disjoint. 0x200B and 0x2010 both lead to 0x2000-0x200F, but
  // only the first lies inside. Below 0x85 there is no earlier range, hence the test against
  // begin.
  const CodePointRange* range = std::upper_bound(
      std::begin(kNeverDecoded), std::end(kNeverDecoded), code_point,
      [](int32_t c, const CodePointRange& r) { return c < r.first; });
  return range != std::begin(kNeverDecoded) && code_point <= (range - 1)->last;
}

// Whether UnescapeUrlComponent may turn an escape into `code_point`.
bool IsDecodable(int32_t code_point, UnescapeRules::Type rules) {
  if (code_point >= 0x80) return !IsNeverDecoded(code_point);
  const char c = static_cast<char>(code_point);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '"':
    case '-':
    case '<':
    case '>':
    case '_':
    case '~':
      return true;
    case ' ':
      return rules & UnescapeRules::Spaces;
    case '/':
    case '\\':
      return rules & UnescapeRules::Slashes;
    default:
      // '%' and '+' land here, so "%25" and "%2B" stay escaped without OtherSpecials. Controls up
      // to 0x1F fail whatever the rules are.
      return code_point > 0x20 && (rules & UnescapeRules::OtherSpecials);
  }
}

}  // namespace

std::string PercentEscape(std::string_view text, const ByteSet& escape_set,
                          bool space_as_plus, bool keep_escapes) {
  std::string escaped;
  escaped.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char would give a bad digit index below. Byte 0xE9 splits into
    // 14 and 9, written "%E9".
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (space_as_plus && c == ' ') {
      escaped.push_back('+');
    } else if (keep_escapes && c == '%' && i + 2 < text.size() &&
               IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      // Only the '%' is copied; the two digits follow as ordinary characters in the next rounds,
      // so `escape_set` must not hold hex digits.
      escaped.push_back('%');
    } else if (escape_set.Contains(c)) {
      escaped.push_back('%');
      escaped.push_back(kUpperHexDigits[c >> 4]);
      escaped.push_back(kUpperHexDigits[c & 0xF]);
    } else {
      escaped.push_back(static_cast<char>(c));
    }
  }
  return escaped;
}

std::string EscapeAllExceptUnreserved(std::string_view text) {
  return PercentEscape(text, kUnreservedEscapes, false, false);
}

std::string EscapeQueryValue(std::string_view text, bool space_as_plus) {
  return PercentEscape(text, kQueryValueEscapes, space_as_plus, false);
}

std::string EscapeNonAsciiAndPercent(std::string_view text) {
  return PercentEscape(text, kNonAsciiAndPercentEscapes, false, false);
}

std::string EscapeNonAscii(std::string_view text) {
  return PercentEscape(text, kNonAsciiEscapes, false, false);
}

std::string EscapeOutsideReservedKeepingEscapes(std::string_view text) {
  return PercentEscape(text, kOutsideReservedEscapes, false, true);
}

bool ReadEscapedByte(std::string_view text, size_t index,
                     unsigned char* value) {
  // The first test keeps the subtraction from wrapping when `index` is past the end. On false,
  // `*value` is not set. "%4a" gives 4 * 16 + 10 = 74, 'J'.
  if (index >= text.size() || text.size() - index < 3 || text[index] != '%' ||
      !IsHexDigit(text[index + 1]) || !IsHexDigit(text[index + 2])) {
    return false;
  }
  *value = static_cast<unsigned char>(HexDigitValue(text[index + 1]) * 16 +
                                      HexDigitValue(text[index + 2]));
  return true;
}

std::string UnescapeUrlComponent(std::string_view text,
                                 UnescapeRules::Type rules) {
  if (rules == UnescapeRules::None) return std::string(text);

  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char first;
    if (!ReadEscapedByte(text, i, &first)) {
      const bool plus_as_space = rules & UnescapeRules::PlusAsSpace;
      result.push_back(text[i] == '+' && plus_as_space ? ' ' : text[i]);
      ++i;
      continue;
    }

    // Gather the escaped bytes of one UTF-8 sequence.
    char bytes[4] = {static_cast<char>(first)};
    size_t count = 1;
    // Only these bytes can lead a multi-byte UTF-8 sequence. Up to three continuation bytes are
    // gathered whatever the lead needs, and `last` then tells how many belong: "%C3%A9%A9" gathers
    // 3 bytes, uses 2 and leaves the final escape for the next round.
    if (first >= 0xC2 && first <= 0xF4) {
      unsigned char next;
      while (count < 4 && ReadEscapedByte(text, i + 3 * count, &next) &&
             next >= 0x80 && next <= 0xBF) {
        bytes[count++] = static_cast<char>(next);
      }
    }
    const std::string_view gathered(bytes, count);
    size_t last = 0;
    int32_t code_point;
    if (!DecodeUtf8CodePoint(gathered, &last, &code_point)) {
      // Emits one byte and moves past one escape, so the escapes gathered after it are tried again
      // on their own.
      result.push_back(bytes[0]);
      i += 3;
      continue;
    }
    const size_t length = last + 1;
    if (IsDecodable(code_point, rules)) {
      result.append(gathered.substr(0, length));
    } else {
      // Copies the source text, which keeps the case of the hex digits: "%e2%80%ae" (U+202E) stays
      // as these 9 characters.
      result.append(text.substr(i, 3 * length));
    }
    i += 3 * length;
  }
  return result;
}

std::string UnescapeAllBytes(std::string_view text, UnescapeRules::Type rules) {
  const bool plus_as_space = rules & UnescapeRules::PlusAsSpace;
  // The input size is enough, as each step reads 1 or 3 characters and writes 1. "a%20b" fills 3
  // of 5.
  std::string result(text.size(), '\0');
  size_t written = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char value;
    if (ReadEscapedByte(text, i, &value)) {
      result[written++] = static_cast<char>(value);
      i += 3;
    } else {
      result[written++] = text[i] == '+' && plus_as_space ? ' ' : text[i];
      ++i;
    }
  }
  result.resize(written);
  return result;
}

// Steps through the text as UnescapeAllBytes does, so both see the same escapes. "%252F" holds an
// escaped '%' and then plain "2F", not an escaped '/'.
bool ContainsEscapedByteInSet(std::string_view text, const ByteSet& bytes) {
  for (size_t i = 0; i < text.size();) {
    unsigned char value;
    if (ReadEscapedByte(text, i, &value)) {
      if (bytes.Contains(value)) return true;
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

bool UnescapeAllBytesSafely(std::string_view text, bool fail_on_path_separators,
                            std::string* output) {
  // Cleared before `text` is read, so `text` must not point into `*output`.
  output->clear();
  ByteSet refused;
  refused.AddRange(0x00, 0x1F);
  if (fail_on_path_separators) refused.AddAll("/\\");
  // This has to precede decoding: afterwards an escaped '/' would look like a literal one, which
  // is accepted.
  if (ContainsEscapedByteInSet(text, refused)) return false;
  *output = UnescapeAllBytes(text, UnescapeRules::None);
  return true;
}

}  // namespace base
