// The JSON text parser: the grammar of RFC 8259 plus the lenient extensions
// switched on by JsonParserOptions. It builds nothing itself; it reports each
// value to a builder, one nesting level at a time.
//
// A Builder provides a copyable `Target` (where the values of one nesting
// level go) and:
//   bool OpenList(Target& target, Target* elements);
//   bool OpenDict(Target& target, Target* members);
//       open a container in `target` and set the target its contents go
//       to; false refuses the container ("recursion limit exceeded").
//   void SetKey(Target& members, std::string_view key);
//       the key of the member whose value comes next. The view stays valid
//       until that value has been reported (or its container opened).
//   void Null(Target&); void Bool(Target&, bool); void Int(Target&, int32_t);
//   void Double(Target&, double); void String(Target&, std::string_view);
//       store a scalar; the string view is valid only during the call.
// and, when it wants to know where a container ends:
//   void CloseList(Target& elements); void CloseDict(Target& members);
//       the container opened with that target is complete.
//
// The parser keeps its own stack of open containers instead of recursing, so
// deep input cannot exhaust the call stack; the builder bounds the nesting.
// Strings without escapes or replacements are reported as slices of the
// text; the others are built in scratch buffers reused for the whole parse.

#ifndef BASE_JSON_JSON_TEXT_PARSER_H_
#define BASE_JSON_JSON_TEXT_PARSER_H_

#include <double-conversion/double-conversion.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_scan.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

// The switches of the parser, in the order the reader fills them in.
struct JsonParserOptions {
  bool allow_trailing_commas = false;
  bool replace_invalid_utf8 = false;
  bool allow_comments = false;
  bool allow_raw_newlines = false;
  bool allow_vt_escape = false;
  bool allow_hex_escape = false;
  // The builder's nesting bound; the parser itself counts no levels.
  uint64_t max_depth = 0;
};

template <typename Builder>
class JsonTextParser {
 public:
  using Target = typename Builder::Target;

  struct Frame {
    bool is_object;
    Target members;
  };
  // The parser's growing storage. A caller that parses many documents on
  // one thread may keep it between parsers, so that each parse starts with
  // the room the earlier ones made.
  struct Buffers {
    std::vector<Frame> stack;
    std::string value_scratch;
    std::string key_scratch;
  };

  JsonTextParser(std::string_view text, const JsonParserOptions& options,
                 Builder& builder)
      : JsonTextParser(text, options, builder, own_buffers_) {}
  JsonTextParser(std::string_view text, const JsonParserOptions& options,
                 Builder& builder, Buffers& buffers)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        p_(begin_),
        options_(options),
        builder_(builder),
        stack_(buffers.stack),
        value_scratch_(buffers.value_scratch),
        key_scratch_(buffers.key_scratch) {
    stack_.clear();
  }
  JsonTextParser(const JsonTextParser&) = delete;
  JsonTextParser& operator=(const JsonTextParser&) = delete;

  // Parses one value into `root`; only whitespace (and comments, when
  // allowed) may follow it. On failure error_message() and error_offset()
  // tell what and where (an offset equal to the text size is the end).
  [[nodiscard]] bool Parse(Target root);

  const char* error_message() const { return error_message_; }
  size_t error_offset() const { return error_offset_; }

 private:
  bool AtEnd() const { return p_ == end_; }
  uint8_t Peek() const { return static_cast<uint8_t>(*p_); }
  static bool IsDigit(char c) { return static_cast<uint8_t>(c - '0') < 10; }
  // How many of the bytes of `word`, from the first, are ASCII digits
  // before the first other byte (8 when all are).
  static int LeadingDigits(uint64_t word) {
    // A carry from a byte of 0xFA or more only reaches the bytes after it.
    const uint64_t mismatch =
        ((word & 0xF0F0F0F0F0F0F0F0ull) |
         (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ^
        0x3333333333333333ull;
    return mismatch == 0 ? 8 : __builtin_ctzll(mismatch) >> 3;
  }
  static constexpr uint64_t kPowersOfTen64[] = {
      1ull,      10ull,      100ull,      1000ull,     10000ull,
      100000ull, 1000000ull, 10000000ull, 100000000ull};
  // The value of eight ASCII digits as a decimal number (the first byte is
  // the highest digit).
  static uint32_t EightDigitsValue(uint64_t word) {
    word -= 0x3030303030303030ull;
    word = word * 10 + (word >> 8);  // Pairs of digits in every other byte.
    word = (((word & 0x000000FF000000FFull) * 0x000F424000000064ull) +
            (((word >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
           32;
    return static_cast<uint32_t>(word);
  }
  // The double nearest to `numerator` / `divisor` (both nonzero; the
  // quotient lies well inside the normal range), negated when asked.
  static double RoundedQuotient(uint64_t numerator, uint64_t divisor,
                                bool negative) {
    using u128 = unsigned __int128;
    // Scaled so that the quotient has exactly 64 bits: its top 53 are the
    // double's, the rest and the remainder decide the rounding.
    // With both normalised to a top bit of 1, their ratio tells whether the
    // quotient's top bit comes at once or after one more shift.
    const int numerator_zeros = __builtin_clzll(numerator);
    const int divisor_zeros = __builtin_clzll(divisor);
    const bool at_once =
        (numerator << numerator_zeros) >= (divisor << divisor_zeros);
    const int shift = numerator_zeros + 64 - divisor_zeros - (at_once ? 1 : 0);
    const u128 scaled = static_cast<u128>(numerator) << shift;
    uint64_t quotient;
    uint64_t remainder;
#if defined(__x86_64__)
    // The quotient fits 64 bits, so the processor's one division gives it
    // (the library's general 128-bit division takes many more steps).
    asm("divq %4"
        : "=a"(quotient), "=d"(remainder)
        : "a"(static_cast<uint64_t>(scaled)),
          "d"(static_cast<uint64_t>(scaled >> 64)), "r"(divisor));
#else
    quotient = static_cast<uint64_t>(scaled / divisor);
    remainder = static_cast<uint64_t>(scaled % divisor);
#endif
    uint64_t bits = quotient >> 11;
    const uint64_t rest = quotient & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (remainder != 0 || (bits & 1))))
      ++bits;
    // A carry out of 53 bits gives 2^53, which a double still holds. The
    // scale 2^(11 - shift) lies within [2^-116, 2^11]: a normal double, and
    // the product is exact.
    const double scale =
        std::bit_cast<double>(static_cast<uint64_t>(1023 + 11 - shift) << 52);
    const double value = static_cast<double>(bits) * scale;
    return negative ? -value : value;
  }
  void Close(bool is_object, Target& members) {
    if constexpr (requires { builder_.CloseList(members); }) {
      if (is_object)
        builder_.CloseDict(members);
      else
        builder_.CloseList(members);
    }
  }
  bool Fail(const char* message, const char* at) {
    error_message_ = message;
    error_offset_ = static_cast<size_t>(at - begin_);
    return false;
  }

  // Most calls find no whitespace at all, or one space: those stay inline.
  [[nodiscard]] bool SkipWhitespace() {
    if (p_ != end_) {
      uint8_t c = Peek();
      if (c > ' ' && c != '/') return true;
      if (c == ' ' && p_ + 1 != end_) {
        uint8_t next = static_cast<uint8_t>(p_[1]);
        if (next > ' ' && next != '/') {
          ++p_;
          return true;
        }
      }
#if defined(__SSE2__)
      // A line break and the indentation of the next line, in indented
      // text: up to fifteen spaces are counted at once.
      if (c == '\n' && end_ - p_ > 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 1));
        const unsigned spaces = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
        const int run = __builtin_ctz(~spaces);
        if (run < 16) {
          const uint8_t next = static_cast<uint8_t>(p_[1 + run]);
          if (next > ' ' && next != '/') {
            p_ += 1 + run;
            return true;
          }
        }
      }
#endif
    }
    return SkipWhitespaceRun();
  }
  [[nodiscard]] bool SkipWhitespaceRun();
  [[nodiscard]] bool SkipComment();
  // Parses the scalar at the current position (a string, number or
  // literal) into `target`.
  [[nodiscard]] bool ParseScalar(Target& target);
  // At the opening quote of a member key: the key, the ":" and SetKey.
  [[nodiscard]] bool ParseMemberKey(Frame& frame);
  [[nodiscard]] bool ParseLiteral(std::string_view literal);
  [[nodiscard]] bool ParseNumber(Target& target);
  // Parses the string starting at the opening quote; the result views the
  // text or `scratch`.
  [[nodiscard]] bool ParseString(std::string& scratch, std::string_view* result);
  // The same from `p`, with the bytes of the string from `start` (after
  // the opening quote) up to `p` known to be plain.
  [[nodiscard]] bool ParseStringFrom(const char* start, const char* p,
                                     std::string& scratch,
                                     std::string_view* result);
  // The same, with a string that ends within the next sixteen bytes and
  // needs no closer look (most keys, many values) taken inline.
  [[gnu::always_inline]] [[nodiscard]] bool ParseShortString(
      std::string& scratch, std::string_view* result) {
#if defined(__SSE2__)
    const char* const start = p_ + 1;
    if (end_ - start >= 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
      // As signed bytes, those above 0x7F are below 0x20 too.
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
      const int mask = _mm_movemask_epi8(special);
      if (!mask) return ParseStringFrom(start, start + 16, scratch, result);
      const int length = __builtin_ctz(static_cast<unsigned>(mask));
      if (start[length] == '"') {
        *result = std::string_view(start, length);
        p_ = start + length + 1;
        return true;
      }
      return ParseStringFrom(start, start + length, scratch, result);
    }
#endif
    return ParseString(scratch, result);
  }
  // The rest of a string from the current position, copying into
  // `scratch` once something must be decoded or replaced.
  [[nodiscard]] bool ParseStringSlowly(const char* start, std::string& scratch,
                         std::string_view* result);
  // The decoded text of one string, written straight into `text`: the
  // buffer is only ever grown, and its first `size` bytes are the text, so
  // that each run and escape is one copy without the string's own
  // bookkeeping.
  struct Decoded {
    std::string& text;
    // The end of the document, for the runs copied from it.
    const char* const document_end;
    size_t size = 0;

    // Room for `count` more bytes at the end of the text. Every escape
    // and run passes through here: the check stays inline, the growth not.
    [[gnu::always_inline]] char* Room(size_t count) {
      if (text.size() - size < count) [[unlikely]]
        Grow(count);
      return text.data() + size;
    }
    [[gnu::noinline]] void Grow(size_t count) {
      text.resize(std::max(text.size() * 2, size + count + 64));
    }
    [[gnu::always_inline]] void Append(const char* from, size_t count) {
      memcpy(Room(count), from, count);
      size += count;
    }
    // A run of the document's text. Most runs between escapes are short:
    // where sixteen bytes can be read, they are copied as one block (the
    // bytes past the run land in room beyond the text and are overwritten
    // or ignored), without a call.
    [[gnu::always_inline]] void AppendRun(const char* from, size_t count) {
      if (count <= 16 && document_end - from >= 16) {
        memcpy(Room(16), from, 16);
        size += count;
        return;
      }
      Append(from, count);
    }
    [[gnu::always_inline]] void Push(char c) {
      *Room(1) = c;
      ++size;
    }
    void CodePoint(int32_t code_point) {
      size += WriteUtf8CodePoint(code_point, Room(4));
    }
  };
  // At the backslash of an escape: decodes it into `out` and moves `p`
  // past it.
  [[nodiscard]] bool ParseEscape(const char*& p, Decoded& out);
  [[nodiscard]] bool ParseHex4(const char* at, int32_t* value);
  [[nodiscard]] bool ParseUnicodeEscape(const char*& p, Decoded& out);
  // The common \u escape, four hex digits of a code point that is not a
  // surrogate, at `p` (its backslash, with six bytes there): appends the
  // code point and returns true. Anything else is left to ParseEscape.
  [[gnu::always_inline]] static bool AppendPlainUnicodeEscape(const char* p,
                                                             Decoded& out) {
    const int d0 = HexValue(p[2]);
    const int d1 = HexValue(p[3]);
    const int d2 = HexValue(p[4]);
    const int d3 = HexValue(p[5]);
    if ((d0 | d1 | d2 | d3) < 0) return false;
    const int32_t unit = d0 << 12 | d1 << 8 | d2 << 4 | d3;
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
    char* to = out.Room(3);
    if (unit < 0x80) {
      to[0] = static_cast<char>(unit);
      out.size += 1;
    } else if (unit < 0x800) {
      to[0] = static_cast<char>(0xC0 | unit >> 6);
      to[1] = static_cast<char>(0x80 | (unit & 0x3F));
      out.size += 2;
    } else {
      to[0] = static_cast<char>(0xE0 | unit >> 12);
      to[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      to[2] = static_cast<char>(0x80 | (unit & 0x3F));
      out.size += 3;
    }
    return true;
  }
  static void AppendReplacementCharacter(Decoded& out) {
    out.Append("\xEF\xBF\xBD", 3);
  }
  // The value of `c` as a hex digit; -1 for any other byte.
  static int HexValue(char c) {
    static constexpr auto kHexValues = [] {
      std::array<int8_t, 256> table{};
      table.fill(-1);
      for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(i);
      for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<int8_t>(10 + i);
        table['A' + i] = static_cast<int8_t>(10 + i);
      }
      return table;
    }();
    return kHexValues[static_cast<uint8_t>(c)];
  }

  const char* const begin_;
  const char* const end_;
  const char* p_;
  const JsonParserOptions& options_;
  Builder& builder_;
  // Used only when the caller brings no buffers. Constructed before the
  // references below are bound to it, and not touched until then.
  Buffers own_buffers_;
  std::vector<Frame>& stack_;
  std::string& value_scratch_;
  std::string& key_scratch_;
  const char* error_message_ = "";
  size_t error_offset_ = 0;
};

// ---------------------------------------------------------------------------
// Implementation.

template <typename Builder>
bool JsonTextParser<Builder>::Parse(Target root) {
  Target* target = &root;  // Where the next value goes.
  bool need_value = true;
  while (true) {
    if (need_value) {
      if (!SkipWhitespace()) return false;
      if (AtEnd()) return Fail("EOF while parsing a value", p_);
      const uint8_t c = Peek();
      if (c != '[' && c != '{') {
        if (!ParseScalar(*target)) return false;
        need_value = false;
        continue;
      }
      const bool is_object = c == '{';
      Frame frame{is_object, Target()};
      const bool opened = is_object
                              ? builder_.OpenDict(*target, &frame.members)
                              : builder_.OpenList(*target, &frame.members);
      if (!opened) return Fail("recursion limit exceeded", p_);
      ++p_;
      if (!SkipWhitespace()) return false;
      if (AtEnd()) {
        return Fail(is_object ? "EOF while parsing an object"
                              : "EOF while parsing a list",
                    p_);
      }
      if (Peek() == (is_object ? '}' : ']')) {
        ++p_;  // Empty container: nothing to push.
        Close(is_object, frame.members);
        need_value = false;
        continue;
      }
      // `target` may point into stack_: it is set again after the push.
      stack_.push_back(frame);
      target = &stack_.back().members;
      if (!is_object) continue;
      if (Peek() != '"') return Fail("key must be a string", p_);
      if (!ParseMemberKey(stack_.back())) return false;
      continue;
    }

    // After a value: the end of the document, or of the innermost container
    // or the next element or member.
    if (stack_.empty()) {
      if (!SkipWhitespace()) return false;
      if (!AtEnd()) return Fail("trailing characters", p_);
      return true;
    }
    Frame& frame = stack_.back();
    const char close = frame.is_object ? '}' : ']';
    if (!SkipWhitespace()) return false;
    if (AtEnd()) {
      return Fail(frame.is_object ? "EOF while parsing an object"
                                  : "EOF while parsing a list",
                  p_);
    }
    const char c = *p_;
    if (c == ',') {
      ++p_;
      if (!SkipWhitespace()) return false;
      if (!AtEnd() && *p_ == close) {
        if (!options_.allow_trailing_commas) return Fail("trailing comma", p_);
        ++p_;
        Close(frame.is_object, frame.members);
        stack_.pop_back();
        continue;
      }
      need_value = true;
      target = &frame.members;
      if (!frame.is_object) continue;
      if (AtEnd()) return Fail("EOF while parsing an object", p_);
      if (Peek() != '"') return Fail("key must be a string", p_);
      if (!ParseMemberKey(frame)) return false;
      continue;
    }
    if (c == close) {
      ++p_;
      Close(frame.is_object, frame.members);
      stack_.pop_back();
      continue;
    }
    return Fail(frame.is_object ? "expected `,` or `}`" : "expected `,` or `]`",
                p_);
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::SkipWhitespaceRun() {
  while (true) {
    p_ = SkipJsonWhitespace(p_, end_);
    if (p_ == end_ || *p_ != '/' || !options_.allow_comments) return true;
    if (!SkipComment()) return false;
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::SkipComment() {
  const char* next = p_ + 1;
  std::string_view rest(next, end_ - next);
  if (!rest.empty() && rest[0] == '/') {
    size_t newline = rest.find('\n', 1);
    p_ = newline == std::string_view::npos ? end_ : next + newline;
    return true;
  }
  if (!rest.empty() && rest[0] == '*') {
    size_t close = rest.find("*/", 1);
    if (close == std::string_view::npos)
      return Fail("EOF while parsing a block comment", end_);
    p_ = next + close + 2;
    return true;
  }
  return Fail("expected `/` or `*` after `/`", next);
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseScalar(Target& target) {
  switch (Peek()) {
    case '"': {
      std::string_view value;
      if (!ParseShortString(value_scratch_, &value)) return false;
      builder_.String(target, value);
      return true;
    }
    case 't':
      if (!ParseLiteral("true")) return false;
      builder_.Bool(target, true);
      return true;
    case 'f':
      if (!ParseLiteral("false")) return false;
      builder_.Bool(target, false);
      return true;
    case 'n':
      if (!ParseLiteral("null")) return false;
      builder_.Null(target);
      return true;
    default:
      if (Peek() == '-' || IsDigit(*p_)) return ParseNumber(target);
      return Fail("expected value", p_);
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseMemberKey(Frame& frame) {
  std::string_view key;
  if (!ParseShortString(key_scratch_, &key)) return false;
  if (p_ == end_ || *p_ != ':') {
    if (!SkipWhitespace()) return false;
    if (AtEnd()) return Fail("EOF while parsing an object", p_);
    if (Peek() != ':') return Fail("expected `:`", p_);
  }
  ++p_;
  builder_.SetKey(frame.members, key);
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseLiteral(std::string_view literal) {
  if (static_cast<size_t>(end_ - p_) >= literal.size() &&
      memcmp(p_, literal.data(), literal.size()) == 0) {
    p_ += literal.size();
    return true;
  }
  for (char expected : literal) {
    if (AtEnd()) return Fail("EOF while parsing a value", p_);
    if (*p_ != expected) return Fail("expected ident", p_);
    ++p_;
  }
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseNumber(Target& target) {
  const char* const start = p_;
  const char* p = p_;
  const char* const end = end_;
  // After a sign, ".", "e" or "E" a digit must follow.
  auto require_digit = [&] {
    if (p == end) return Fail("EOF while parsing a value", p);
    if (!IsDigit(*p)) return Fail("invalid number", p);
    return true;
  };
  // Up to 19 significant digits are gathered exactly; `exact` is cleared by
  // one more.
  uint64_t mantissa = 0;
  int significant = 0;
  bool exact = true;
  auto add_digit = [&](char c) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (mantissa == 0 && digit == 0) return;
    if (significant == 19) {
      exact = false;
      return;
    }
    mantissa = mantissa * 10 + digit;
    ++significant;
  };
  // A run of digits: eight at a time once the mantissa has begun. Once
  // eight bytes are not all digits, the run ends within them: its last
  // digits are taken from those bytes at once.
  auto add_digits = [&]() __attribute__((always_inline)) {
    while (p != end && IsDigit(*p)) {
      add_digit(*p++);
      if (mantissa == 0) continue;
      while (significant <= 11 && end - p >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        if (const int digits = LeadingDigits(word); digits < 8) {
          if (digits == 0) return;
          // The digits moved to the end of a word of '0's.
          const uint64_t padded = (word << (64 - 8 * digits)) |
                                  (0x3030303030303030ull >> (8 * digits));
          mantissa = mantissa * kPowersOfTen64[digits] +
                     EightDigitsValue(padded);
          significant += digits;
          p += digits;
          return;
        }
        mantissa = mantissa * 100000000 + EightDigitsValue(word);
        significant += 8;
        p += 8;
      }
      while (p != end && IsDigit(*p)) add_digit(*p++);
      return;
    }
  };

  const bool negative = *p == '-';
  if (negative) ++p;
  if (!require_digit()) return false;
  const char* const digits_start = p;
  if (*p == '0') {
    ++p;
    if (p != end && IsDigit(*p)) return Fail("invalid number", p);
  } else {
    add_digits();
  }
  const size_t integer_digits = static_cast<size_t>(p - digits_start);
  bool integral = true;
  int64_t fraction_digits = 0;
  if (p != end && *p == '.') {
    integral = false;
    ++p;
    if (!require_digit()) return false;
    const char* fraction_start = p;
    add_digits();
    fraction_digits = p - fraction_start;
  }
  int64_t exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (!require_digit()) return false;
    while (p != end && IsDigit(*p)) {
      // Beyond any double's range either way; the converter decides.
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  p_ = p;

  // Integers of up to ten digits are exact; those in the int32 range
  // become ints ("-0" stays a double: its sign matters).
  if (integral && integer_digits <= 10) {
    int64_t value = negative ? -static_cast<int64_t>(mantissa)
                             : static_cast<int64_t>(mantissa);
    if (!(negative && mantissa == 0) && value >= INT32_MIN &&
        value <= INT32_MAX) {
      builder_.Int(target, static_cast<int32_t>(value));
      return true;
    }
  }

  const size_t length = static_cast<size_t>(p - start);
  if (length > static_cast<size_t>(INT_MAX))
    return Fail("number out of range", start);

  // A mantissa of at most 53 bits times an exactly representable power of
  // ten: one correctly rounded operation gives the nearest double.
  static constexpr double kPowersOfTen[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int64_t decimal_exponent = exponent - fraction_digits;
  if (exact && mantissa <= (uint64_t{1} << 53) && decimal_exponent >= -22 &&
      decimal_exponent <= 22) {
    double value = static_cast<double>(mantissa);
    if (decimal_exponent < 0)
      value /= kPowersOfTen[-decimal_exponent];
    else
      value *= kPowersOfTen[decimal_exponent];
    builder_.Double(target, negative ? -value : value);
    return true;
  }

  // Up to 19 digits over a power of ten of at most 10^19 (the common
  // written double of 16 or 17 digits with a point in it): the quotient is
  // worked out exactly with 64 bits and a remainder, then rounded once to
  // nearest, ties to even.
  if (exact && mantissa != 0 && decimal_exponent < 0 &&
      decimal_exponent >= -19) {
    static constexpr uint64_t kPowers[] = {1ull,
                                           10ull,
                                           100ull,
                                           1000ull,
                                           10000ull,
                                           100000ull,
                                           1000000ull,
                                           10000000ull,
                                           100000000ull,
                                           1000000000ull,
                                           10000000000ull,
                                           100000000000ull,
                                           1000000000000ull,
                                           10000000000000ull,
                                           100000000000000ull,
                                           1000000000000000ull,
                                           10000000000000000ull,
                                           100000000000000000ull,
                                           1000000000000000000ull,
                                           10000000000000000000ull};
    builder_.Double(
        target, RoundedQuotient(mantissa, kPowers[-decimal_exponent], negative));
    return true;
  }

  double value;
  // The grammar checked above is within what from_chars takes, and both
  // round to nearest; the other converter decides the texts outside the
  // finite normal range (overflow is an error, underflow is not).
  auto [parsed_end, error] = std::from_chars(start, p, value);
  if (error != std::errc() || parsed_end != p) {
    static const double_conversion::StringToDoubleConverter converter(
        double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, 0.0,
        nullptr, nullptr);
    int processed = 0;
    value =
        converter.StringToDouble(start, static_cast<int>(length), &processed);
    if (std::isinf(value)) return Fail("number out of range", start);
  }
  builder_.Double(target, value);
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseString(std::string& scratch,
                                          std::string_view* result) {
  const char* const start = p_ + 1;  // After the opening quote.
  return ParseStringFrom(start, start, scratch, result);
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseStringFrom(const char* start,
                                              const char* p,
                                              std::string& scratch,
                                              std::string_view* result) {
  const char* const end = end_;
  // Plain text and well-formed UTF-8 are reported as a slice of the text.
  while (true) {
    p = SkipPlainJsonText(p, end, '"');
    if (p == end) break;
    if (*p == '"') {
      *result = std::string_view(start, p - start);
      p_ = p + 1;
      return true;
    }
    if (static_cast<uint8_t>(*p) < 0x80) break;
    size_t length = WellFormedUtf8Length(p, end);
    if (!length) break;
    p += length;
  }
  p_ = p;
  return ParseStringSlowly(start, scratch, result);
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseStringSlowly(const char* start,
                                                std::string& scratch,
                                                std::string_view* result) {
  // What the common escapes stand for; 0 for the others.
  static constexpr auto kSimpleEscapes = [] {
    std::array<char, 128> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
  }();

  bool copying = false;           // Set once the text can no longer be sliced.
  const char* run_start = start;  // Bytes from here on are copied verbatim.
  const char* p = p_;
  const char* const end = end_;
  Decoded out{scratch, end_};
  auto begin_copy = [&] {
    copying = true;
    out.AppendRun(run_start, p - run_start);
  };

  while (true) {
    p = SkipPlainJsonText(p, end, '"');
    if (p == end) return Fail("EOF while parsing a string", p);
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c == '"') {
      if (!copying) {
        *result = std::string_view(start, p - start);
      } else {
        out.AppendRun(run_start, p - run_start);
        *result = std::string_view(scratch.data(), out.size);
      }
      p_ = p + 1;
      return true;
    }
    if (c == '\\') {
      begin_copy();
      const uint8_t next = p + 1 < end ? static_cast<uint8_t>(p[1]) : 0;
      if (next < 0x80 && kSimpleEscapes[next]) {
        out.Push(kSimpleEscapes[next]);
        p += 2;
      } else if (next == 'u' && end - p >= 6 && AppendPlainUnicodeEscape(p, out)) {
        p += 6;
      } else if (!ParseEscape(p, out)) {
        return false;
      }
      run_start = p;
      continue;
    }
    if (c < 0x20) {
      if (options_.allow_raw_newlines && (c == '\n' || c == '\r')) {
        ++p;
        continue;
      }
      return Fail(
          "control character (\\u0000-\\u001F) found while parsing a string",
          p);
    }
    if (size_t length = WellFormedUtf8Length(p, end)) {
      p += length;
      continue;
    }
    if (!options_.replace_invalid_utf8)
      return Fail("invalid unicode code point", p);
    // One U+FFFD for the maximal ill-formed sequence.
    size_t last = static_cast<size_t>(p - begin_);
    int32_t code_point;
    // Known to be ill-formed here: the call only advances `last` to the end
    // of the maximal bad sequence, which is what is wanted.
    (void)DecodeUtf8CodePoint(std::string_view(begin_, end_ - begin_), &last,
                              &code_point);
    begin_copy();
    AppendReplacementCharacter(out);
    p = begin_ + last + 1;
    run_start = p;
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseEscape(const char*& p, Decoded& out) {
  ++p;  // The backslash.
  if (p == end_) return Fail("EOF while parsing a string", p);
  char c = *p;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.Push(c);
      break;
    case 'b':
      out.Push('\b');
      break;
    case 'f':
      out.Push('\f');
      break;
    case 'n':
      out.Push('\n');
      break;
    case 'r':
      out.Push('\r');
      break;
    case 't':
      out.Push('\t');
      break;
    case 'v':
      if (!options_.allow_vt_escape) return Fail("invalid escape", p);
      out.Push('\v');
      break;
    case 'x': {
      if (!options_.allow_hex_escape) return Fail("invalid escape", p);
      int32_t value = 0;
      for (size_t i = 1; i <= 2; ++i) {
        if (p + i >= end_) return Fail("EOF while parsing a string", end_);
        const int digit_value = HexValue(p[i]);
        if (digit_value < 0) return Fail("invalid escape", p + i);
        value = value * 16 + digit_value;
      }
      out.CodePoint(value);
      p += 2;
      break;
    }
    case 'u':
      return ParseUnicodeEscape(p, out);
    default:
      return Fail("invalid escape", p);
  }
  ++p;
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseHex4(const char* at, int32_t* value) {
  *value = 0;
  for (const char* digit = at; digit < at + 4; ++digit) {
    if (digit >= end_) return Fail("EOF while parsing a string", end_);
    const int digit_value = HexValue(*digit);
    if (digit_value < 0) return Fail("invalid escape", digit);
    *value = *value * 16 + digit_value;
  }
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseUnicodeEscape(const char*& p,
                                                 Decoded& out) {
  // p is at the 'u'.
  const char* const escape_start = p - 1;
  int32_t unit;
  if (!ParseHex4(p + 1, &unit)) return false;
  p += 5;  // Past the four digits.
  auto unpaired = [&](const char* message, const char* at) {
    if (!options_.replace_invalid_utf8) return Fail(message, at);
    AppendReplacementCharacter(out);
    return true;
  };
  if (unit >= 0xDC00 && unit <= 0xDFFF)
    return unpaired("lone leading surrogate in hex escape", escape_start);
  if (unit < 0xD800 || unit > 0xDBFF) {
    out.CodePoint(unit);
    return true;
  }
  // A high surrogate: a low one must follow as another \u escape.
  if (p >= end_) return Fail("EOF while parsing a string", p);
  if (*p != '\\' || p + 1 >= end_ || p[1] != 'u') {
    if (*p == '\\' && p + 1 >= end_)
      return Fail("EOF while parsing a string", end_);
    return unpaired("unexpected end of hex escape", p);
  }
  int32_t low;
  if (!ParseHex4(p + 2, &low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) {
    // Leave the second escape to be read on its own.
    return unpaired("lone leading surrogate in hex escape", escape_start);
  }
  p += 6;
  out.CodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  return true;
}

}  // namespace base

#endif  // BASE_JSON_JSON_TEXT_PARSER_H_
