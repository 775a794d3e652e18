/*
 * Checks RegexSetMatcher through its public methods, with a fixture that numbers expression texts
 * from 1 and collects the ids matching a text. Fixed cases cover anchors, letter case, expressions
 * without atoms, the empty set, broken expressions and replaced ids. The last test compares
 * thousands of generated texts with plain RE2 matching. Logging counts as behaviour here, so two
 * tests capture the ERROR lines and count them.
 */
#include "components/url_matcher/regex_set_matcher.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include "components/url_matcher/error_log_capture_for_testing.h"
#include "gtest/gtest.h"
#include "re2/re2.h"

namespace url_matcher {
namespace {

using IdSet = std::set<MatcherStringPattern::ID>;

class RegexSetMatcherTest : public ::testing::Test {
 protected:
  // Adds the expressions under ids 1, 2, ...
  void SetExpressions(const std::vector<std::string>& expressions) {
    patterns_.clear();
    std::vector<const MatcherStringPattern*> pointers;
    for (size_t i = 0; i < expressions.size(); ++i)
      patterns_.push_back(
          std::make_unique<MatcherStringPattern>(expressions[i], i + 1));
    for (const auto& pattern : patterns_)
      pointers.push_back(pattern.get());
    // The matcher still holds pointers to the patterns destroyed above. Dropping them first
    // matters: the rebuild in AddPatterns would otherwise read those whose ids the new, perhaps
    // shorter, list does not replace.
    matcher_.ClearPatterns();
    matcher_.AddPatterns(pointers);
  }

  IdSet Match(std::string_view text) {
    IdSet matches;
    const bool grew = matcher_.Match(text, &matches);
    // The set starts empty, so "it grew" and "it is not empty" must agree.
    EXPECT_EQ(grew, !matches.empty());
    return matches;
  }

  // Declared before matcher_ and therefore destroyed after it, as the matcher does not own the
  // patterns.
  std::vector<std::unique_ptr<MatcherStringPattern>> patterns_;
  RegexSetMatcher matcher_;
};

TEST_F(RegexSetMatcherTest, Table) {
  SetExpressions({
      "http://[a-z]+\\.example\\.com/",  // 1
      "^https://",                       // 2
      "ABC",                             // 3: case-sensitive
      "(?i)xyz",                         // 4
      "foo|bar",                         // 5
      "[0-9]{3}",                        // 6: no atoms at all
      "q=a+b$",                          // 7
  });
  // Several rows pass the lower-cased atom search and must then be rejected by the expression
  // itself: "abc" and "AbC" contain the atom of "ABC", yet neither matches it.
  const struct {
    const char* text;
    IdSet expected;
  } kCases[] = {
      {"http://www.example.com/", {1}},
      {"http://WWW.example.com/", {}},
      {"https://example.com/", {2}},
      {"xhttps://", {}},
      {"ABC", {3}},
      {"abc", {}},
      {"AbC", {}},
      {"XyZ", {4}},
      {"a bar b", {5}},
      {"FOO", {}},
      {"n=123", {6}},
      {"?q=aab", {7}},
      {"?q=aab&", {}},
      {"https://x.example.com/ABC/foo?q=ab", {2, 3, 5, 7}},
      {"", {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Match(c.text), c.expected) << c.text;
}

TEST_F(RegexSetMatcherTest, EmptyMatchesNothingWithoutLogging) {
  ScopedErrorLogCapture log;
  EXPECT_TRUE(matcher_.IsEmpty());
  IdSet matches;
  // Nothing has been built at this point, so this also checks that an empty set is not reported as
  // an uninitialized matcher.
  EXPECT_FALSE(matcher_.Match("anything", &matches));
  SetExpressions({"a"});
  EXPECT_FALSE(matcher_.IsEmpty());
  matcher_.ClearPatterns();
  EXPECT_TRUE(matcher_.IsEmpty());
  EXPECT_FALSE(matcher_.Match("a", &matches));
  EXPECT_TRUE(matches.empty());
  EXPECT_TRUE(ScopedErrorLogCapture::lines().empty());
}

TEST_F(RegexSetMatcherTest, UnparsableExpressionIsLoggedAndSkipped) {
  ScopedErrorLogCapture log;
  SetExpressions({"good", "(bad", "also"});
  ASSERT_EQ(ScopedErrorLogCapture::lines().size(), 1u);
  EXPECT_EQ(ScopedErrorLogCapture::lines()[0],
            "Could not parse regex (id=2, (bad)");
  // The broken expression leaves a gap in the ids, so this fails if the filtered set's numbers 0
  // and 1 are not mapped to 1 and 3.
  EXPECT_EQ(Match("good (bad also"), (IdSet{1, 3}));

  // Every rebuild reports it again, once.
  MatcherStringPattern extra("more", 9);
  matcher_.AddPatterns({&extra});
  EXPECT_EQ(ScopedErrorLogCapture::lines().size(), 2u);
  EXPECT_EQ(Match("good more"), (IdSet{1, 9}));

  // Only broken expressions: nothing matches, and nothing breaks.
  SetExpressions({"(", "[z-a]"});
  // Two lines from before plus one for each broken expression; clearing the set in between logs
  // nothing.
  EXPECT_EQ(ScopedErrorLogCapture::lines().size(), 4u);
  EXPECT_EQ(Match("( [z-a]"), IdSet());
}

TEST_F(RegexSetMatcherTest, AddingAnIdAgainReplacesIt) {
  SetExpressions({"one"});
  MatcherStringPattern replacement("two", 1);
  matcher_.AddPatterns({&replacement});
  EXPECT_EQ(Match("one"), IdSet());
  EXPECT_EQ(Match("two"), (IdSet{1}));

  // Id 1 is already in the set, so a real match adds nothing and the result is false.
  IdSet matches = {1};
  EXPECT_FALSE(matcher_.Match("two", &matches));
}

// The prefilter must never hide a match: compare with running each
// expression on its own, over mixed-case texts.
TEST_F(RegexSetMatcherTest, AgreesWithSeparateMatching) {
  const std::vector<std::string> expressions = {
      "Ab",    "ab+c",   "(?i)BC",   "a.C",   "^ba",      "c$",     "(ab|Ca)b",
      "b{2,}", "[A-C]a", "a(?i:b)C", "\\bab", "CA|ca|cA", "a[^b]c", "(?:abc)+b",
  };
  SetExpressions(expressions);
  std::vector<std::unique_ptr<re2::RE2>> separate;
  for (const std::string& expression : expressions)
    separate.push_back(std::make_unique<re2::RE2>(expression));

  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(5);
  static constexpr char kAlphabet[] = "abcABC ";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Texts have 0 to 11 characters. The length is drawn once, in the loop's initializer.
    // Subtracting 1 from sizeof leaves out the terminating NUL, so 7 characters are drawn from;
    // the space among them creates word boundaries for "\bab".
    for (size_t n = random() % 12; n > 0; --n)
      text += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    IdSet expected;
    for (size_t i = 0; i < separate.size(); ++i) {
      // PartialMatch looks anywhere in the text, like the matcher under test; i + 1 is the id
      // SetExpressions gave.
      if (re2::RE2::PartialMatch(text, *separate[i]))
        expected.insert(i + 1);
    }
    ASSERT_EQ(Match(text), expected) << text;
  }
}

}  // namespace
}  // namespace url_matcher
