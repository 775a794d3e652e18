#include "urlpattern/tokenize.h"

#include <unicode/uchar.h>

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "base/check.h"
#include "base/notreached.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace urlpattern {

const char* TokenTypeToString(TokenType type) {
  switch (type) {
    case TokenType::kOpenBrace:
      return "'{'";
    case TokenType::kCloseBrace:
      return "'}'";
    case TokenType::kRegexGroup:
      return "regex group";
    case TokenType::kNamedGroup:
      return "named group";
    case TokenType::kCharacter:
      return "character";
    case TokenType::kEscapedCharacter:
      return "escaped character";
    case TokenType::kModifier:
      return "modifier";
    case TokenType::kAsterisk:
      return "asterisk";
    case TokenType::kEndOfPattern:
      return "end of pattern";
    case TokenType::kInvalidCharacter:
      return "invalid character";
  }
  NOTREACHED() << "invalid token type " << static_cast<int>(type);
}

std::ostream& operator<<(std::ostream& os, TokenType type) {
  return os << TokenTypeToString(type);
}

bool IsNameCodepoint(int32_t code_point, bool first) {
  if (code_point == '$' || code_point == '_')
    return true;
  if (first)
    return u_hasBinaryProperty(code_point, UCHAR_ID_START);
  return code_point == 0x200C || code_point == 0x200D ||
         u_hasBinaryProperty(code_point, UCHAR_ID_CONTINUE);
}

namespace {

// The working state of one tokenizer run. `index_` is where the token being
// read starts; `next_index_` is the position behind the code point that
// Decode() read last (behind the consumed bytes when that failed).
class Tokenizer {
 public:
  Tokenizer(std::string_view pattern, TokenizePolicy policy)
      : pattern_(pattern), policy_(policy) {
    // A token never covers less than one byte, so the list plus the end token
    // never reallocates.
    tokens_.reserve(pattern.size() + 1);
  }

  absl::StatusOr<std::vector<Token>> Run() {
    while (status_.ok() && index_ < pattern_.size()) {
      if (!Decode(index_)) {
        Error(absl::StrFormat("Invalid UTF-8 codepoint at index %d.", index_),
              next_index_);
        continue;
      }
      switch (code_point_) {
        case '*':
          AddToken(TokenType::kAsterisk);
          break;
        case '+':
        case '?':
          AddToken(TokenType::kModifier);
          break;
        case '{':
          AddToken(TokenType::kOpenBrace);
          break;
        case '}':
          AddToken(TokenType::kCloseBrace);
          break;
        case '\\':
          ReadEscapedCharacter();
          break;
        case ':':
          ReadName();
          break;
        case '(':
          ReadRegexGroup();
          break;
        default:
          AddToken(TokenType::kCharacter);
          break;
      }
    }
    if (!status_.ok())
      return status_;
    tokens_.push_back(
        Token{TokenType::kEndOfPattern, pattern_.size(), std::string_view()});
    return std::move(tokens_);
  }

 private:
  // Decodes the code point at `pos` into `code_point_` and sets
  // `next_index_`. False for an ill-formed sequence.
  bool Decode(size_t pos) {
    size_t last = pos;
    int32_t code_point = base::kInvalidCodePoint;
    const bool ok = base::DecodeUtf8CodePoint(pattern_, &last, &code_point);
    next_index_ = last + 1;
    code_point_ = code_point;
    return ok;
  }

  // Adds a token whose text starts at `index_` and whose value is
  // pattern_[value_pos, value_pos + value_length); the next token starts at
  // `next_pos`.
  void AddToken(TokenType type, size_t next_pos, size_t value_pos,
                size_t value_length) {
    tokens_.push_back(
        Token{type, index_, pattern_.substr(value_pos, value_length)});
    index_ = next_pos;
  }

  // A token that is just the code point Decode() read at `index_`.
  void AddToken(TokenType type) {
    AddToken(type, next_index_, index_, next_index_ - index_);
  }

  // Reports a malformed construct starting at `index_`; lenient mode turns
  // it into an invalid-character token and resumes at `next_pos`.
  void Error(std::string message, size_t next_pos) {
    if (policy_ == TokenizePolicy::kLenient) {
      AddToken(TokenType::kInvalidCharacter, next_pos, index_,
               next_pos - index_);
      return;
    }
    status_ = absl::InvalidArgumentError(std::move(message));
  }

  void ReadEscapedCharacter() {
    if (index_ == pattern_.size() - 1) {
      Error(absl::StrFormat("Trailing escape character at index %d.", index_),
            next_index_);
      return;
    }
    const size_t escaped = next_index_;
    if (!Decode(escaped)) {
      Error(
          absl::StrFormat("Invalid UTF-8 codepoint at index %d.", next_index_),
          next_index_);
      return;
    }
    AddToken(TokenType::kEscapedCharacter, next_index_, escaped,
             next_index_ - escaped);
  }

  void ReadName() {
    const size_t name_start = next_index_;
    size_t pos = name_start;
    while (pos < pattern_.size()) {
      if (!Decode(pos)) {
        Error(absl::StrFormat("Invalid UTF-8 codepoint at index %d.", pos),
              next_index_);
        return;
      }
      if (!IsNameCodepoint(code_point_, pos == name_start))
        break;
      pos = next_index_;
    }
    if (pos == name_start) {
      Error(absl::StrFormat("Missing parameter name at index %d.", index_),
            index_ + 1);
      return;
    }
    AddToken(TokenType::kNamedGroup, pos, name_start, pos - name_start);
  }

  void ReadRegexGroup() {
    const size_t paren = index_;
    const size_t start = paren + 1;
    // Every report but invalid UTF-8 resumes right after the parenthesis, so
    // that lenient mode reads the group's contents again as characters.
    const auto fail = [&](std::string message) {
      Error(std::move(message), paren + 1);
    };
    const auto fail_utf8 = [&](size_t reported) {
      Error(absl::StrFormat("Invalid UTF-8 codepoint at index %d.", reported),
            next_index_);
    };
    if (start == pattern_.size()) {
      fail(absl::StrFormat("Unbalanced regex at index %d.", paren));
      return;
    }
    int depth = 1;
    size_t pos = start;
    size_t close = 0;  // Position of the closing parenthesis, once found.
    while (pos < pattern_.size()) {
      if (!Decode(pos)) {
        fail_utf8(pos);
        return;
      }
      const int32_t c = code_point_;
      if (c >= 0x80) {
        fail(absl::StrFormat("Invalid non-ASCII character 0x%02x at index %d.",
                             c, pos));
        return;
      }
      if (pos == start && c == '?') {
        fail(absl::StrFormat("Regex cannot start with '?' at index %d", pos));
        return;
      }
      if (c == '\\') {
        if (pos == pattern_.size() - 1) {
          fail(absl::StrFormat("Trailing escape character at index %d.", pos));
          return;
        }
        const size_t escaped = next_index_;
        if (!Decode(escaped)) {
          fail_utf8(next_index_);
          return;
        }
        if (code_point_ >= 0x80) {
          fail(
              absl::StrFormat("Invalid non-ASCII character 0x%02x at index %d.",
                              code_point_, escaped));
          return;
        }
        pos = next_index_;
        continue;
      }
      if (c == '(') {
        if (pos == pattern_.size() - 1) {
          fail(absl::StrFormat("Unbalanced regex at index %d.", pos));
          return;
        }
        const size_t after = next_index_;
        if (!Decode(after)) {
          fail_utf8(next_index_);
          return;
        }
        if (code_point_ != '?') {
          fail(absl::StrFormat(
              "Unnamed capturing groups are not allowed at index %d.", after));
          return;
        }
        // A non-capturing group: the "?" is read again as an ordinary code
        // point (it is past `start`, so the first-character rule is silent).
        ++depth;
        pos = after;
        continue;
      }
      if (c == ')' && --depth == 0) {
        close = pos;
        break;
      }
      pos = next_index_;
    }
    if (depth > 0) {
      fail(absl::StrFormat("Unbalanced regex at index %d.", paren));
      return;
    }
    if (close == start) {
      fail(absl::StrFormat("Missing regex at index %d.", paren));
      return;
    }
    AddToken(TokenType::kRegexGroup, close + 1, start, close - start);
  }

  const std::string_view pattern_;
  const TokenizePolicy policy_;
  std::vector<Token> tokens_;
  absl::Status status_;
  size_t index_ = 0;
  size_t next_index_ = 0;
  int32_t code_point_ = 0;
};

}  // namespace

absl::StatusOr<std::vector<Token>> Tokenize(std::string_view pattern,
                                            TokenizePolicy policy) {
  return Tokenizer(pattern, policy).Run();
}

}  // namespace urlpattern
