#include "urlpattern/tokenize.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace urlpattern {
namespace {

using T = TokenType;

// A token as (type, index, value), for compact expectations.
struct Expected {
  TokenType type;
  size_t index;
  std::string value;
};

void ExpectTokens(std::string_view pattern, TokenizePolicy policy,
                  const std::vector<Expected>& expected) {
  SCOPED_TRACE(testing::Message() << "pattern: " << pattern);
  absl::StatusOr<std::vector<Token>> tokens = Tokenize(pattern, policy);
  ASSERT_TRUE(tokens.ok()) << tokens.status();
  ASSERT_EQ(tokens->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "token " << i);
    EXPECT_EQ((*tokens)[i].type, expected[i].type);
    EXPECT_EQ((*tokens)[i].index, expected[i].index);
    EXPECT_EQ((*tokens)[i].value, expected[i].value);
  }
}

TEST(UrlPatternTokenizeTest, EmptyPatternIsOnlyTheEnd) {
  ExpectTokens("", TokenizePolicy::kStrict, {{T::kEndOfPattern, 0, ""}});
}

TEST(UrlPatternTokenizeTest, EveryTokenKind) {
  ExpectTokens("a:b", TokenizePolicy::kStrict,
               {{T::kCharacter, 0, "a"},
                {T::kNamedGroup, 1, "b"},
                {T::kEndOfPattern, 3, ""}});
  ExpectTokens("{/x}+?*", TokenizePolicy::kStrict,
               {{T::kOpenBrace, 0, "{"},
                {T::kCharacter, 1, "/"},
                {T::kCharacter, 2, "x"},
                {T::kCloseBrace, 3, "}"},
                {T::kModifier, 4, "+"},
                {T::kModifier, 5, "?"},
                {T::kAsterisk, 6, "*"},
                {T::kEndOfPattern, 7, ""}});
  // Escapes keep only the escaped code point, also a non-ASCII one.
  ExpectTokens("\\:\\\xC3\xA9", TokenizePolicy::kStrict,
               {{T::kEscapedCharacter, 0, ":"},
                {T::kEscapedCharacter, 2, "\xC3\xA9"},
                {T::kEndOfPattern, 5, ""}});
  // A regex group keeps its text verbatim, nested non-capturing groups and
  // escaped parentheses included; the name stops at the first non-name code
  // point.
  ExpectTokens("(a(?:b)\\))x:id-", TokenizePolicy::kStrict,
               {{T::kRegexGroup, 0, "a(?:b)\\)"},
                {T::kCharacter, 10, "x"},
                {T::kNamedGroup, 11, "id"},
                {T::kCharacter, 14, "-"},
                {T::kEndOfPattern, 15, ""}});
}

TEST(UrlPatternTokenizeTest, NameCodepoints) {
  EXPECT_TRUE(IsNameCodepoint('a', true));
  EXPECT_TRUE(IsNameCodepoint('$', true));
  EXPECT_TRUE(IsNameCodepoint('_', true));
  EXPECT_TRUE(IsNameCodepoint(0xE9, true));
  EXPECT_FALSE(IsNameCodepoint('1', true));
  EXPECT_TRUE(IsNameCodepoint('1', false));
  EXPECT_FALSE(IsNameCodepoint(0x200C, true));
  EXPECT_TRUE(IsNameCodepoint(0x200C, false));
  EXPECT_TRUE(IsNameCodepoint(0x200D, false));
  EXPECT_FALSE(IsNameCodepoint('-', false));

  ExpectTokens(":a1:$x:_\xC3\xA9", TokenizePolicy::kStrict,
               {{T::kNamedGroup, 0, "a1"},
                {T::kNamedGroup, 3, "$x"},
                {T::kNamedGroup, 6, "_\xC3\xA9"},
                {T::kEndOfPattern, 10, ""}});
  ExpectTokens("\xC3\xA9", TokenizePolicy::kStrict,
               {{T::kCharacter, 0, "\xC3\xA9"}, {T::kEndOfPattern, 2, ""}});
}

struct StrictErrorCase {
  std::string pattern;
  std::string message;
};

TEST(UrlPatternTokenizeTest, StrictErrors) {
  const StrictErrorCase cases[] = {
      {":", "Missing parameter name at index 0."},
      {"a:1", "Missing parameter name at index 1."},
      {"a\\", "Trailing escape character at index 1."},
      {"\\\xFF", "Invalid UTF-8 codepoint at index 2."},
      {"ab\xFF", "Invalid UTF-8 codepoint at index 2."},
      // E0 80: the decoder rejects the continuation byte and stops after E0.
      {"\xE0\x80", "Invalid UTF-8 codepoint at index 0."},
      {":a\xFF", "Invalid UTF-8 codepoint at index 2."},
      {"()", "Missing regex at index 0."},
      {"(", "Unbalanced regex at index 0."},
      {"x(a", "Unbalanced regex at index 1."},
      {"(a(?:b)", "Unbalanced regex at index 0."},
      {"(?x)", "Regex cannot start with '?' at index 1"},
      {"(a(b))", "Unnamed capturing groups are not allowed at index 3."},
      {"(a(", "Unbalanced regex at index 2."},
      {"(a\\", "Trailing escape character at index 2."},
      {"(\xC3\xA9)", "Invalid non-ASCII character 0xe9 at index 1."},
      {"(a\\\xC3\xA9)", "Invalid non-ASCII character 0xe9 at index 3."},
      {"(\xE2\x82\xAC)", "Invalid non-ASCII character 0x20ac at index 1."},
      {"(a\xFF)", "Invalid UTF-8 codepoint at index 2."},
      {"(a\\\xFF)", "Invalid UTF-8 codepoint at index 4."},
      {"(a(\xFF)", "Invalid UTF-8 codepoint at index 4."},
      // The first error wins.
      {"(): ", "Missing regex at index 0."},
  };
  for (const StrictErrorCase& c : cases) {
    absl::StatusOr<std::vector<Token>> tokens =
        Tokenize(c.pattern, TokenizePolicy::kStrict);
    ASSERT_FALSE(tokens.ok()) << c.pattern;
    EXPECT_EQ(tokens.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(tokens.status().message(), c.message) << c.pattern;
  }
}

TEST(UrlPatternTokenizeTest, LenientModeTurnsErrorsIntoInvalidCharacters) {
  ExpectTokens(":", TokenizePolicy::kLenient,
               {{T::kInvalidCharacter, 0, ":"}, {T::kEndOfPattern, 1, ""}});
  // A colon before a digit; the digit is read again as a character.
  ExpectTokens(":1", TokenizePolicy::kLenient,
               {{T::kInvalidCharacter, 0, ":"},
                {T::kCharacter, 1, "1"},
                {T::kEndOfPattern, 2, ""}});
  ExpectTokens(
      "ab\xFF"
      "c",
      TokenizePolicy::kLenient,
      {{T::kCharacter, 0, "a"},
       {T::kCharacter, 1, "b"},
       {T::kInvalidCharacter, 2, "\xFF"},
       {T::kCharacter, 3, "c"},
       {T::kEndOfPattern, 4, ""}});
  // An invalid sequence inside a name takes the colon with it.
  ExpectTokens(
      ":\xFF"
      "a",
      TokenizePolicy::kLenient,
      {{T::kInvalidCharacter, 0, ":\xFF"},
       {T::kCharacter, 2, "a"},
       {T::kEndOfPattern, 3, ""}});
  ExpectTokens("\\", TokenizePolicy::kLenient,
               {{T::kInvalidCharacter, 0, "\\"}, {T::kEndOfPattern, 1, ""}});
  // A broken group yields its parenthesis; the contents are read again,
  // here as a character and a group that is well formed on its own.
  ExpectTokens("(a(b)", TokenizePolicy::kLenient,
               {{T::kInvalidCharacter, 0, "("},
                {T::kCharacter, 1, "a"},
                {T::kRegexGroup, 2, "b"},
                {T::kEndOfPattern, 5, ""}});
  // Invalid UTF-8 inside a group covers the group up to the bad bytes.
  ExpectTokens("(a\xFF)", TokenizePolicy::kLenient,
               {{T::kInvalidCharacter, 0, "(a\xFF"},
                {T::kCharacter, 3, ")"},
                {T::kEndOfPattern, 4, ""}});
}

TEST(UrlPatternTokenizeTest, DisplayNames) {
  EXPECT_STREQ(TokenTypeToString(T::kOpenBrace), "'{'");
  EXPECT_STREQ(TokenTypeToString(T::kCloseBrace), "'}'");
  EXPECT_STREQ(TokenTypeToString(T::kRegexGroup), "regex group");
  EXPECT_STREQ(TokenTypeToString(T::kNamedGroup), "named group");
  EXPECT_STREQ(TokenTypeToString(T::kCharacter), "character");
  EXPECT_STREQ(TokenTypeToString(T::kEscapedCharacter), "escaped character");
  EXPECT_STREQ(TokenTypeToString(T::kModifier), "modifier");
  EXPECT_STREQ(TokenTypeToString(T::kAsterisk), "asterisk");
  EXPECT_STREQ(TokenTypeToString(T::kEndOfPattern), "end of pattern");
  EXPECT_STREQ(TokenTypeToString(T::kInvalidCharacter), "invalid character");
  EXPECT_DEATH(TokenTypeToString(static_cast<TokenType>(10)), "");
}

TEST(UrlPatternTokenizeTest, TokenValuesViewThePattern) {
  const std::string pattern = "/:id(\\d+)";
  absl::StatusOr<std::vector<Token>> tokens =
      Tokenize(pattern, TokenizePolicy::kStrict);
  ASSERT_TRUE(tokens.ok());
  for (const Token& token : *tokens) {
    if (token.value.empty())
      continue;
    EXPECT_GE(token.value.data(), pattern.data());
    EXPECT_LE(token.value.data() + token.value.size(),
              pattern.data() + pattern.size());
  }
}

}  // namespace
}  // namespace urlpattern
