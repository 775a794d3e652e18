/*
 * Checks the tokenizer by draining it into a list of strings and comparing that with the expected
 * tokens. Delimiter tokens are put in brackets, so one list shows both the text and the kind of
 * each token. Cases without quotes or options run the short scan, and the ones built through Make
 * with either of them run the full loop. One test steps by hand instead, to look at positions and
 * at the state after the end.
 */
#include "base/strings/string_tokenizer.h"

#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kSkip = TokenizerWhitespacePolicy::kSkipWhitespace;
constexpr auto kKeep = TokenizerWhitespacePolicy::kAllCharacters;

// Runs `tokenizer` to its end; delimiter tokens are written in brackets.
std::vector<std::string> Tokens(TextTokenizer tokenizer) {
  std::vector<std::string> tokens;
  while (tokenizer.NextTokenWithQuotes()) {
    // token() is a view into the input, so its text is copied before it goes into the list.
    std::string token(tokenizer.token());
    tokens.push_back(tokenizer.token_is_delimiter() ? "[" + token + "]"
                                                    : token);
  }
  return tokens;
}

// The result still views `input`, so callers pass literals, which outlive it. Delimiters and
// quotes are copied into the tokenizer.
TextTokenizer Make(std::string_view input, std::string_view delimiters,
                   TokenizerWhitespacePolicy policy, std::string_view quotes,
                   int options) {
  TextTokenizer tokenizer(input, delimiters, policy);
  tokenizer.set_quote_chars(quotes);
  tokenizer.set_options(options);
  return tokenizer;
}

TEST(TextTokenizerTest, PlainTokensSkipDelimitersAndEmptyTokens) {
  // Leading, doubled and trailing delimiters yield no empty tokens on this path.
  EXPECT_THAT(Tokens(TextTokenizer(",,a,b;;c,", ",;")),
              ElementsAre("a", "b", "c"));
  EXPECT_THAT(Tokens(TextTokenizer("  a, b ,,c ", ",", kKeep)),
              ElementsAre("  a", " b ", "c "));
  // The space between b and c splits them although it is not a delimiter.
  EXPECT_THAT(Tokens(TextTokenizer("  a, b c\t,,d\n", ",", kSkip)),
              ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(Tokens(TextTokenizer("", ",")), IsEmpty());
  EXPECT_THAT(Tokens(TextTokenizer(",, ,", ",", kSkip)), IsEmpty());
}

// Any byte value may delimit, including NUL and bytes above 0x7f, and only
// the bytes given do.
TEST(TextTokenizerTest, DelimitersAreExactByteValues) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the NUL counts as text. The literals are split because a
  // hex escape would take the following 'c' or 'd' as another digit. 0x7f and 0xff share bit 63
  // and differ in their word, so 0x7f must stay in the token.
  EXPECT_THAT(Tokens(TextTokenizer("a\0b\xff" "c\x7f\xfe" "d"sv, "\0\xff"sv)),
              ElementsAre("a", "b", "c\x7f\xfe" "d"));
  // '`' (96) and the skipped space (32) both use bit 32, in words 1 and 0, so a mixed-up word
  // would split "c`d".
  EXPECT_THAT(Tokens(TextTokenizer("a\x80" "b@c`d"sv, "\x80@"sv, kSkip)),
              ElementsAre("a", "b", "c`d"));
  EXPECT_THAT(Tokens(TextTokenizer("a b\tc"sv, "\t"sv, kKeep)),
              ElementsAre("a b", "c"));
}

TEST(TextTokenizerTest, EndStateIsAnEmptyDelimiterAtTheInputEnd) {
  const std::string input = "a,b,";
  TextTokenizer tokenizer(input, ",");
  // True before the first call, which makes the full loop begin with a token.
  EXPECT_TRUE(tokenizer.token_is_delimiter());
  ASSERT_TRUE(tokenizer.NextTokenWithQuotes());
  EXPECT_FALSE(tokenizer.token_is_delimiter());
  // The token points into the input itself; it is not a copy.
  EXPECT_EQ(tokenizer.token().data(), input.data());
  ASSERT_TRUE(tokenizer.NextTokenWithQuotes());
  EXPECT_EQ(tokenizer.token(), "b");
  // The scan passes the trailing comma and reaches the end without starting a token.
  EXPECT_FALSE(tokenizer.NextTokenWithQuotes());
  EXPECT_TRUE(tokenizer.token_is_delimiter());
  EXPECT_EQ(tokenizer.token(), "");
  EXPECT_EQ(tokenizer.token().data(), input.data() + input.size());
  EXPECT_FALSE(tokenizer.NextTokenWithQuotes());
}

TEST(TextTokenizerTest, QuotesProtectDelimiters) {
  // The escaped quote in the third token does not close it, so the comma after it stays inside.
  EXPECT_THAT(Tokens(Make(R"(a,"b,c",'d\'e,f',g)", ",", kKeep, "\"'", 0)),
              ElementsAre("a", R"("b,c")", R"('d\'e,f')", "g"));
  // A quote may start mid-token, a different quote character is ordinary
  // inside quotes, and an unterminated quote runs to the end.
  EXPECT_THAT(Tokens(Make(R"(ab"c,'d"e,f,"g,h)", ",", kKeep, "\"'", 0)),
              ElementsAre(R"(ab"c,'d"e)", "f", R"("g,h)"));
  // Outside quotes a backslash is an ordinary character.
  EXPECT_THAT(Tokens(Make(R"(a\,b)", ",", kKeep, "\"", 0)),
              ElementsAre(R"(a\)", "b"));
}

TEST(TextTokenizerTest, Options) {
  constexpr int kDelims = kTokenizerReturnDelimiters;
  constexpr int kEmpty = kTokenizerReturnEmptyTokens;
  // Without the empty-token option two delimiters follow each other directly.
  EXPECT_THAT(Tokens(Make("a,,b", ",", kKeep, "", kDelims)),
              ElementsAre("a", "[,]", "[,]", "b"));
  EXPECT_THAT(Tokens(Make("a,,b", ",", kKeep, "", kEmpty)),
              ElementsAre("a", "", "b"));
  // A trailing delimiter is followed by one empty token.
  EXPECT_THAT(Tokens(Make("a,", ",", kKeep, "", kEmpty)), ElementsAre("a", ""));
  // Empty input counts as one empty token, since the first call reads a token before it tests for
  // the end.
  EXPECT_THAT(Tokens(Make("", ",", kKeep, "", kEmpty)), ElementsAre(""));
  EXPECT_THAT(Tokens(Make(",a", ",", kKeep, "", kDelims | kEmpty)),
              ElementsAre("", "[,]", "a"));
  EXPECT_THAT(Tokens(Make("a,,b", ",", kKeep, "", kDelims | kEmpty)),
              ElementsAre("a", "[,]", "", "[,]", "b"));
  // The comma inside the quotes is text and is not reported as a delimiter.
  EXPECT_THAT(Tokens(Make("a,\"b,c\"", ",", kKeep, "\"", kDelims)),
              ElementsAre("a", "[,]", "\"b,c\""));
}

// With quotes or options, whitespace under kSkipWhitespace separates tokens
// just as it does without them, and is never itself a delimiter token.
TEST(TextTokenizerTest, SkippedWhitespaceWithQuotesAndOptions) {
  constexpr int kDelims = kTokenizerReturnDelimiters;
  constexpr int kEmpty = kTokenizerReturnEmptyTokens;
  // Options are 0, but the quote character alone selects the full loop.
  EXPECT_THAT(Tokens(Make(" a b , \"c d\" ", ",", kSkip, "\"", 0)),
              ElementsAre("a", "b", "\"c d\""));
  // The space between a and b returns nothing, and the spaces around the comma do not become part
  // of a token.
  EXPECT_THAT(Tokens(Make("a b , c", ",", kSkip, "", kDelims)),
              ElementsAre("a", "b", "[,]", "c"));
  // The space between the commas is skipped, which leaves an empty token there. The one after b
  // leads straight to the end and adds none.
  EXPECT_THAT(Tokens(Make("a , ,b ", ",", kSkip, "", kEmpty)),
              ElementsAre("a", "", "b"));
  EXPECT_THAT(Tokens(Make("  ", ",", kSkip, "", kEmpty)), ElementsAre(""));
}

}  // namespace
}  // namespace base
