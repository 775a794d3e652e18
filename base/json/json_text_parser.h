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

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_scan.h"
#include "base/strings/string_number_conversions.h"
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
      : text_(text),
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
  bool Parse(Target root);

  const char* error_message() const { return error_message_; }
  size_t error_offset() const { return error_offset_; }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  uint8_t Peek() const { return static_cast<uint8_t>(text_[pos_]); }
  void Close(bool is_object, Target& members) {
    if constexpr (requires { builder_.CloseList(members); }) {
      if (is_object)
        builder_.CloseDict(members);
      else
        builder_.CloseList(members);
    }
  }
  bool Fail(const char* message, size_t offset) {
    error_message_ = message;
    error_offset_ = offset;
    return false;
  }

  bool SkipWhitespace();
  bool SkipComment();
  // Parses the value at the current position into `target`. A container is
  // only opened: when it is not empty its frame is pushed, `*need_value` is
  // set and its first value follows.
  bool ParseValueStart(Target& target, bool* need_value);
  // After a value inside the innermost open container: a separator, the
  // closing bracket or the next key. Sets `*need_value` when a value follows.
  bool ContinueContainer(bool* need_value);
  bool ParseMemberKey(Frame& frame);
  bool ParseLiteral(std::string_view rest);
  bool ParseNumber(Target& target);
  // Parses the string starting at the opening quote; the result views the
  // text or `scratch`.
  bool ParseString(std::string& scratch, std::string_view* result);
  bool ParseEscape(std::string& out);
  bool ParseHex4(size_t at, int32_t* value);
  bool ParseUnicodeEscape(std::string& out);
  static void AppendReplacementCharacter(std::string& out) {
    out.append("\xEF\xBF\xBD");
  }
  static bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
  }

  std::string_view text_;
  const JsonParserOptions& options_;
  Builder& builder_;
  size_t pos_ = 0;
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
  bool need_value = false;
  if (!ParseValueStart(root, &need_value)) return false;
  while (!stack_.empty()) {
    bool ok = need_value ? ParseValueStart(stack_.back().members, &need_value)
                         : ContinueContainer(&need_value);
    if (!ok) return false;
  }
  if (!SkipWhitespace()) return false;
  if (!AtEnd()) return Fail("trailing characters", pos_);
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::SkipWhitespace() {
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  constexpr uint64_t kJsonSpaces =
      (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
  const char* const data = text_.data();
  const size_t size = text_.size();
  while (true) {
    // Indentation comes in runs of spaces: eight at a time.
    while (size - pos_ >= 8) {
      uint64_t word;
      memcpy(&word, data + pos_, 8);
      if (word != kSpaces) break;
      pos_ += 8;
    }
    while (pos_ < size) {
      uint8_t c = static_cast<uint8_t>(data[pos_]);
      if (c > ' ' || !((kJsonSpaces >> c) & 1)) break;
      ++pos_;
    }
    if (pos_ >= size || data[pos_] != '/' || !options_.allow_comments)
      return true;
    if (!SkipComment()) return false;
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::SkipComment() {
  size_t next = pos_ + 1;
  if (next < text_.size() && text_[next] == '/') {
    size_t newline = text_.find('\n', next + 1);
    pos_ = newline == std::string_view::npos ? text_.size() : newline;
    return true;
  }
  if (next < text_.size() && text_[next] == '*') {
    size_t close = text_.find("*/", next + 1);
    if (close == std::string_view::npos)
      return Fail("EOF while parsing a block comment", text_.size());
    pos_ = close + 2;
    return true;
  }
  return Fail("expected `/` or `*` after `/`", next);
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseValueStart(Target& target,
                                              bool* need_value) {
  *need_value = false;
  if (!SkipWhitespace()) return false;
  if (AtEnd()) return Fail("EOF while parsing a value", pos_);
  switch (Peek()) {
    case '[':
    case '{': {
      bool is_object = Peek() == '{';
      Frame frame{is_object, Target()};
      bool opened = is_object ? builder_.OpenDict(target, &frame.members)
                              : builder_.OpenList(target, &frame.members);
      if (!opened) return Fail("recursion limit exceeded", pos_);
      ++pos_;
      if (!SkipWhitespace()) return false;
      if (AtEnd()) {
        return Fail(is_object ? "EOF while parsing an object"
                              : "EOF while parsing a list",
                    pos_);
      }
      if (Peek() == (is_object ? '}' : ']')) {
        ++pos_;  // Empty container: nothing to push.
        Close(is_object, frame.members);
        return true;
      }
      // `target` may live in stack_: it is not used after this point.
      stack_.push_back(frame);
      *need_value = true;
      if (!is_object) return true;
      if (Peek() != '"') return Fail("key must be a string", pos_);
      return ParseMemberKey(stack_.back());
    }
    case '"': {
      std::string_view value;
      if (!ParseString(value_scratch_, &value)) return false;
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
      if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9'))
        return ParseNumber(target);
      return Fail("expected value", pos_);
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::ContinueContainer(bool* need_value) {
  Frame& frame = stack_.back();
  const char close = frame.is_object ? '}' : ']';
  *need_value = false;
  if (!SkipWhitespace()) return false;
  if (AtEnd()) {
    return Fail(frame.is_object ? "EOF while parsing an object"
                                : "EOF while parsing a list",
                pos_);
  }
  if (Peek() == static_cast<uint8_t>(close)) {
    ++pos_;
    Close(frame.is_object, frame.members);
    stack_.pop_back();
    return true;
  }
  if (Peek() != ',') {
    return Fail(frame.is_object ? "expected `,` or `}`" : "expected `,` or `]`",
                pos_);
  }
  ++pos_;
  if (!SkipWhitespace()) return false;
  if (!AtEnd() && Peek() == static_cast<uint8_t>(close)) {
    if (!options_.allow_trailing_commas) return Fail("trailing comma", pos_);
    ++pos_;
    Close(frame.is_object, frame.members);
    stack_.pop_back();
    return true;
  }
  *need_value = true;
  if (!frame.is_object) return true;
  if (AtEnd()) return Fail("EOF while parsing an object", pos_);
  if (Peek() != '"') return Fail("key must be a string", pos_);
  return ParseMemberKey(frame);
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseMemberKey(Frame& frame) {
  std::string_view key;
  if (!ParseString(key_scratch_, &key)) return false;
  if (!SkipWhitespace()) return false;
  if (AtEnd()) return Fail("EOF while parsing an object", pos_);
  if (Peek() != ':') return Fail("expected `:`", pos_);
  ++pos_;
  builder_.SetKey(frame.members, key);
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseLiteral(std::string_view literal) {
  for (char expected : literal) {
    if (AtEnd()) return Fail("EOF while parsing a value", pos_);
    if (text_[pos_] != expected) return Fail("expected ident", pos_);
    ++pos_;
  }
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseNumber(Target& target) {
  const size_t start = pos_;
  auto is_digit = [this] { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; };
  auto skip_digits = [&] {
    while (is_digit()) ++pos_;
  };
  // After a sign, ".", "e" or "E" a digit must follow.
  auto require_digit = [&] {
    if (AtEnd()) return Fail("EOF while parsing a value", pos_);
    if (!is_digit()) return Fail("invalid number", pos_);
    return true;
  };

  bool negative = Peek() == '-';
  if (negative) ++pos_;
  if (!require_digit()) return false;
  const size_t digits_start = pos_;
  // The integer part's value while it has few enough digits to matter.
  uint64_t magnitude = 0;
  if (Peek() == '0') {
    ++pos_;
    if (is_digit()) return Fail("invalid number", pos_);
  } else {
    while (is_digit()) {
      if (pos_ - digits_start < 11) magnitude = magnitude * 10 + (Peek() - '0');
      ++pos_;
    }
  }
  const size_t integer_end = pos_;
  bool integral = true;
  if (!AtEnd() && Peek() == '.') {
    integral = false;
    ++pos_;
    if (!require_digit()) return false;
    skip_digits();
  }
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    integral = false;
    ++pos_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
    if (!require_digit()) return false;
    skip_digits();
  }

  // Integers of up to ten digits are computed exactly; those in the int32
  // range become ints ("-0" stays a double: its sign matters).
  size_t digits = integer_end - digits_start;
  if (integral && digits <= 10) {
    int64_t value = negative ? -static_cast<int64_t>(magnitude)
                             : static_cast<int64_t>(magnitude);
    if (!(negative && magnitude == 0) && value >= INT32_MIN &&
        value <= INT32_MAX) {
      builder_.Int(target, static_cast<int32_t>(value));
      return true;
    }
  }

  size_t length = pos_ - start;
  if (length > static_cast<size_t>(INT_MAX))
    return Fail("number out of range", start);
  const char* first = text_.data() + start;
  double value;
  // The grammar checked above is within what from_chars takes, and both
  // round to nearest; the other converter decides the texts outside the
  // finite normal range (overflow is an error, underflow is not).
  auto [end, error] = std::from_chars(first, first + length, value);
  if (error != std::errc() || end != first + length) {
    static const double_conversion::StringToDoubleConverter converter(
        double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, 0.0,
        nullptr, nullptr);
    int processed = 0;
    value = converter.StringToDouble(first, static_cast<int>(length),
                                     &processed);
    if (std::isinf(value)) return Fail("number out of range", start);
  }
  builder_.Double(target, value);
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseString(std::string& scratch,
                                          std::string_view* result) {
  const size_t start = ++pos_;  // After the opening quote.
  bool copying = false;         // Set once the text can no longer be sliced.
  size_t run_start = start;     // Bytes from here on are copied verbatim.
  auto begin_copy = [&] {
    if (!copying) {
      scratch.clear();
      copying = true;
    }
    scratch.append(text_.data() + run_start, pos_ - run_start);
  };

  const char* const data = text_.data();
  const size_t size = text_.size();
  while (true) {
    pos_ = SkipPlainJsonBytes(data, pos_, size, '"');
    if (AtEnd()) return Fail("EOF while parsing a string", pos_);
    uint8_t c = Peek();
    if (c == '"') {
      if (!copying) {
        *result = text_.substr(start, pos_ - start);
      } else {
        scratch.append(text_.data() + run_start, pos_ - run_start);
        *result = scratch;
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      begin_copy();
      if (!ParseEscape(scratch)) return false;
      run_start = pos_;
      continue;
    }
    if (c < 0x20) {
      if (options_.allow_raw_newlines && (c == '\n' || c == '\r')) {
        ++pos_;
        continue;
      }
      return Fail(
          "control character (\\u0000-\\u001F) found while parsing a string",
          pos_);
    }
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    // The common well-formed two- and three-byte sequences (no surrogates
    // can arise from these lead bytes); the rest goes through the decoder.
    auto continuation = [&](size_t at) {
      return at < size && (static_cast<uint8_t>(data[at]) & 0xC0) == 0x80;
    };
    if (c >= 0xC2 && c <= 0xDF && continuation(pos_ + 1)) {
      pos_ += 2;
      continue;
    }
    if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) &&
        continuation(pos_ + 1) && continuation(pos_ + 2)) {
      pos_ += 3;
      continue;
    }
    size_t last = pos_;
    int32_t code_point;
    if (DecodeUtf8CodePoint(text_, &last, &code_point)) {
      pos_ = last + 1;
      continue;
    }
    if (!options_.replace_invalid_utf8)
      return Fail("invalid unicode code point", pos_);
    // One U+FFFD for the maximal ill-formed sequence.
    begin_copy();
    AppendReplacementCharacter(scratch);
    pos_ = last + 1;
    run_start = pos_;
  }
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseEscape(std::string& out) {
  ++pos_;  // The backslash.
  if (AtEnd()) return Fail("EOF while parsing a string", pos_);
  char c = text_[pos_];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.push_back(c);
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'v':
      if (!options_.allow_vt_escape) return Fail("invalid escape", pos_);
      out.push_back('\v');
      break;
    case 'x': {
      if (!options_.allow_hex_escape) return Fail("invalid escape", pos_);
      int32_t value = 0;
      for (size_t i = 1; i <= 2; ++i) {
        if (pos_ + i >= text_.size())
          return Fail("EOF while parsing a string", text_.size());
        char digit = text_[pos_ + i];
        if (!IsHexDigit(digit)) return Fail("invalid escape", pos_ + i);
        value = value * 16 + HexDigitValue(digit);
      }
      AppendUtf8CodePoint(value, &out);
      pos_ += 2;
      break;
    }
    case 'u':
      return ParseUnicodeEscape(out);
    default:
      return Fail("invalid escape", pos_);
  }
  ++pos_;
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseHex4(size_t at, int32_t* value) {
  *value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    if (i >= text_.size())
      return Fail("EOF while parsing a string", text_.size());
    char digit = text_[i];
    if (!IsHexDigit(digit)) return Fail("invalid escape", i);
    *value = *value * 16 + HexDigitValue(digit);
  }
  return true;
}

template <typename Builder>
bool JsonTextParser<Builder>::ParseUnicodeEscape(std::string& out) {
  // pos_ is at the 'u'.
  const size_t escape_start = pos_ - 1;
  int32_t unit;
  if (!ParseHex4(pos_ + 1, &unit)) return false;
  pos_ += 5;  // Past the four digits.
  auto unpaired = [&](const char* message, size_t offset) {
    if (!options_.replace_invalid_utf8) return Fail(message, offset);
    AppendReplacementCharacter(out);
    return true;
  };
  if (unit >= 0xDC00 && unit <= 0xDFFF)
    return unpaired("lone leading surrogate in hex escape", escape_start);
  if (unit < 0xD800 || unit > 0xDBFF) {
    AppendUtf8CodePoint(unit, &out);
    return true;
  }
  // A high surrogate: a low one must follow as another \u escape.
  if (pos_ >= text_.size()) return Fail("EOF while parsing a string", pos_);
  if (text_[pos_] != '\\' || pos_ + 1 >= text_.size() ||
      text_[pos_ + 1] != 'u') {
    if (text_[pos_] == '\\' && pos_ + 1 >= text_.size())
      return Fail("EOF while parsing a string", text_.size());
    return unpaired("unexpected end of hex escape", pos_);
  }
  int32_t low;
  if (!ParseHex4(pos_ + 2, &low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) {
    // Leave the second escape to be read on its own.
    return unpaired("lone leading surrogate in hex escape", escape_start);
  }
  pos_ += 6;
  AppendUtf8CodePoint(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
  return true;
}

}  // namespace base

#endif  // BASE_JSON_JSON_TEXT_PARSER_H_
