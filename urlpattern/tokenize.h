// The tokenizer of the URL-pattern language: one pattern string becomes a
// flat list of tokens (fixed characters, named groups, regular-expression
// groups, braces, modifiers and wildcards).

#ifndef URLPATTERN_TOKENIZE_H_
#define URLPATTERN_TOKENIZE_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace urlpattern {

enum class TokenType {
  kOpenBrace = 0,
  kCloseBrace = 1,
  // "(" up to the matching ")".
  kRegexGroup = 2,
  // ":" followed by a name.
  kNamedGroup = 3,
  // Any other code point.
  kCharacter = 4,
  // "\" followed by one code point.
  kEscapedCharacter = 5,
  // "?" or "+".
  kModifier = 6,
  kAsterisk = 7,
  // Always the last token.
  kEndOfPattern = 8,
  // Lenient mode only: a malformed construct.
  kInvalidCharacter = 9,
};

// The name error messages print for a token type, e.g. "named group".
// Any value outside the enumeration is a fatal error.
const char* TokenTypeToString(TokenType type);

std::ostream& operator<<(std::ostream& os, TokenType type);

// One token. `value` is a view into the tokenized pattern, which must
// outlive the token list.
struct Token {
  TokenType type = TokenType::kEndOfPattern;
  // Byte offset of the token's text in the pattern: the backslash, colon or
  // opening parenthesis for the escaped, named and regex kinds.
  size_t index = 0;
  // The payload: the code point itself; for an escaped character the code
  // point after the backslash; for a named group the name without the
  // colon; for a regex group the text between the outer parentheses; for an
  // invalid character the whole malformed construct; empty at the end.
  std::string_view value;

  friend bool operator==(const Token&, const Token&) = default;
};

enum class TokenizePolicy {
  // A malformed construct is an error.
  kStrict = 0,
  // A malformed construct becomes a kInvalidCharacter token, so that a
  // URL-shaped pattern can still be split into its components.
  kLenient = 1,
};

// Tokenizes UTF-8 `pattern`. The list ends with one kEndOfPattern token at
// index pattern.size(). In strict mode the first malformed construct fails
// with INVALID_ARGUMENT; lenient mode never fails.
[[nodiscard]] absl::StatusOr<std::vector<Token>> Tokenize(
    std::string_view pattern, TokenizePolicy policy);

// Whether `code_point` may appear in a group name (ID_Start, "$" or "_"
// first; ID_Continue, "$", "_", U+200C or U+200D later).
bool IsNameCodepoint(int32_t code_point, bool first);

}  // namespace urlpattern

#endif  // URLPATTERN_TOKENIZE_H_
