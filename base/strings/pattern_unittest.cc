/*
 * Checks MatchWildcardPattern against tables of fixed cases run through ExpectMatches, and against
 * Python's re module on 600 seeded random cases. The random cases are all built first, sent to
 * Python in one batch as hex pairs, and answered by one '1' or '0' each, in the same order. A
 * separate test uses long inputs on which a matcher that retries every split would hardly finish.
 */
#include "base/strings/pattern.h"

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The views point into string literals, which outlive the table. A literal converted this way ends
// at its first NUL, so a case cannot contain one.
struct MatchCase {
  std::string_view text;
  std::string_view pattern;
  bool matches;
};

void ExpectMatches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    // EXPECT lets the remaining cases run after a failure. The message names the pair because all
    // cases share this one source line.
    EXPECT_EQ(MatchWildcardPattern(c.text, c.pattern), c.matches)
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
  }
}

TEST(MatchWildcardPatternTest, QuestionMarkMatchesZeroOrOneCodePoint) {
  ExpectMatches({
      {"ac", "a?c", true},
      {"abc", "a?c", true},
      {"abbc", "a?c", false},
      {"", "?", true},
      {"x", "?", true},
      {"xy", "?", false},
      {"", "??", true},
      {"xy", "??", true},
      {"xyz", "??", false},
      {"ab", "a?", true},
      {"a", "a?", true},
      {"abc", "a?", false},
  });
}

// Text and pattern must both be used up: "abcd" fails "*c" because of the 'd' left over, and an
// empty pattern matches only empty text.
TEST(MatchWildcardPatternTest, StarMatchesAnyRun) {
  ExpectMatches({
      {"", "*", true},
      {"anything", "*", true},
      {"a", "a*", true},
      {"abc", "a*", true},
      {"xabc", "a*", false},
      {"abc", "*c", true},
      {"abcd", "*c", false},
      {"abcbd", "a*b*d", true},
      {"abcbc", "a*b*d", false},
      {"", "", true},
      {"a", "", false},
      {"", "a", false},
  });
}

// A match is found whenever one exists, also when an early choice of where a
// segment starts is the wrong one.
TEST(MatchWildcardPatternTest, FindsMatchesThatNeedBacktracking) {
  // In "acab" with "*a?b", starting at the first 'a' fails, as '?' takes 'c' and 'a' is not 'b'.
  // The second 'a' works with '?' matching nothing. The matcher's row holds all reachable
  // positions at once, so it need not go back.
  ExpectMatches({
      {"acab", "*a?b", true},
      {"aab", "*a?b", true},
      {"aXbaYb", "*a?b", true},
      {"aXYb", "*a?b", false},
      {"abab", "a?b", false},
      {"abcabd", "*ab?d", true},
      {"aaab", "?a?b", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*pi?pi", false},
  });
}

// "\\" in these literals is a single backslash, so "a\\**" is the pattern a\**: a literal star and
// then a wildcard. That is why "ab" does not match it.
TEST(MatchWildcardPatternTest, BackslashMakesTheNextCharacterLiteral) {
  ExpectMatches({
      {"*", "\\*", true},
      {"x", "\\*", false},
      {"?", "\\?", true},
      {"", "\\?", false},
      {"\\", "\\\\", true},
      {"a*b", "a\\**", true},
      {"ab", "a\\**", false},
      {"a", "a\\", true},  // A lone trailing backslash is ignored.
      {"q", "\\q", true},
      {"\xC3\xA9", "\\\xC3\xA9", true},
  });
}

// If '?' counted bytes, the two-byte character in the first and third cases would be too long for
// it.
TEST(MatchWildcardPatternTest, ReadsCodePoints) {
  ExpectMatches({
      {"\xC3\xA9", "?", true},  // One code point of two bytes.
      {"\xC3\xA9", "\xC3\xA9", true},
      {"a\xC3\xA9z", "a?z", true},
      {"a\xF0\x9F\x98\x80z", "a?z", true},
      {"\xE2\x82\xAC\xE2\x82\xAC", "?", false},
  });
}

// Ill-formed text and ill-formed pattern characters both read as kInvalidCodePoint. The matcher's
// explicit test for that value is what keeps "\xFF" from matching itself.
TEST(MatchWildcardPatternTest, IllFormedSequencesMatchOnlyWildcards) {
  ExpectMatches({
      {"\xFF", "?", true},
      {"\xFF", "*", true},
      {"\xFF", "\xFF", false},
      {"\xFF", "\\\xFF", false},
      {"a\xFF", "a\xFF", false},
      {"a\xFF", "a*", true},
      // A truncated sequence is one ill-formed unit, read past its maximal
      // well-formed prefix.
      {"a\xE2\x82z", "a?z", true},
      {"a\xE2\x82z", "a??z", true},
      // An ill-formed pattern character does not even match itself.
      {"\xE2\x82", "\xE2\x82", false},
      {"\xE2\x82", "?", true},
  });
}

// The first pattern has 121 elements and the text 5,000 code points, so the matcher fills about
// 605,000 row entries, where trying each way to place 40 stars would explode.
TEST(MatchWildcardPatternTest, NoExponentialBlowUp) {
  const std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a?";
  EXPECT_FALSE(MatchWildcardPattern(text, pattern + "b"));
  EXPECT_TRUE(MatchWildcardPattern(text, pattern + "a"));
  // 4,000 question marks cover at most 4,000 of the 5,000 'a's, so the final 'b' is out of reach.
  EXPECT_FALSE(MatchWildcardPattern(text + "b", std::string(4000, '?') + "b"));
}

// Hex digits cannot be confused with the comma and newline that frame each case in the oracle's
// input.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Python's regular expressions, with "*" as ".*" and "?" as ".?", are the
// reference for random patterns over a small alphabet.
TEST(MatchWildcardPatternTest, AgreesWithPythonRegularExpressions) {
  // Each piece is a whole UTF-8 character or pure ASCII, since the script's decode() raises an
  // error on ill-formed bytes. The lone backslash escapes whatever piece follows it, or is ignored
  // at the end.
  const std::vector<std::string> kPatternPieces = {
      "a", "b", "\xC3\xA9", "*", "?", "\\*", "\\?", "\\\\", "\\a", "\\"};
  const std::vector<std::string> kTextPieces = {"a", "b", "\xC3\xA9",
                                                "*", "?", "\\"};
  std::mt19937 random(20240229);
  std::vector<std::pair<std::string, std::string>> cases;
  for (int i = 0; i < 600; ++i) {
    std::vector<std::string> pieces;
    // Two cases in three use only the first three pieces, the ordinary characters; when i is a
    // multiple of 3, '*', '?' and the backslash can occur in the text as well.
    for (int n = random() % 9; n > 0; --n)
      pieces.push_back(
          kTextPieces[random() % (i % 3 ? 3 : kTextPieces.size())]);
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    std::string pattern;
    if (i % 2) {
      for (int n = random() % 8; n > 0; --n)
        pattern += kPatternPieces[random() % kPatternPieces.size()];
    } else {
      // Derived from the text, so that many of these match.
      for (const std::string& piece : pieces) {
        const bool special = piece == "*" || piece == "?" || piece == "\\";
        // Half of the draws copy the piece. Draws 0 and 1 put a wildcard in its place, which still
        // matches, while draw 2 drops it, so the match usually fails unless a nearby wildcard
        // takes it up.
        switch (random() % 8) {
          case 0:
            pattern += '?';
            break;
          case 1:
            pattern += '*';
            break;
          case 2:
            break;
          case 3:
            // The piece is not escaped here, so a '*' acts as a wildcard and a backslash escapes
            // whatever is appended next.
            pattern += "?" + piece;
            break;
          default:
            pattern += special ? "\\" + piece : piece;
        }
      }
    }
    cases.emplace_back(std::move(text), std::move(pattern));
  }

  // to_regex follows the same parsing rules as the matcher, including the ignored trailing
  // backslash. The script writes one character per case and no newline, so the output length must
  // equal the number of cases.
  constexpr std::string_view kScript = R"(
import re, sys
def to_regex(pattern):
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        i += 1
        if c == '*': out.append('.*')
        elif c == '?': out.append('.?')
        elif c == '\\':
            if i < len(pattern):
                out.append(re.escape(pattern[i]))
                i += 1
        else: out.append(re.escape(c))
    return ''.join(out)
for line in sys.stdin:
    text, pattern = (bytes.fromhex(h).decode() for h in line.split(','))
    match = re.fullmatch(to_regex(pattern), text, re.S)
    sys.stdout.write('1' if match else '0')
)";
  std::string input;
  // A case with empty text and pattern becomes a line with just a comma, which still splits into
  // two fields.
  for (const auto& [text, pattern] : cases)
    input += Hex(text) + "," + Hex(pattern) + "\n";
  std::optional<std::string> expected =
      testing_oracle::RunPython(kScript, input);
  ASSERT_TRUE(expected);
  // Without this check, a short answer would make the index into *expected run past its end.
  ASSERT_EQ(expected->size(), cases.size());
  int matches = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [text, pattern] = cases[i];
    EXPECT_EQ(MatchWildcardPattern(text, pattern), (*expected)[i] == '1')
        << "text '" << text << "' pattern '" << pattern << "'";
    matches += (*expected)[i] == '1';
  }
  // The cases must exercise both outcomes to mean anything.
  EXPECT_GT(matches, 150);
  // Together with the lower bound this also catches an oracle that gives the same answer every
  // time, as 0 and 600 both fall outside.
  EXPECT_LT(matches, 450);
}

}  // namespace
}  // namespace base
