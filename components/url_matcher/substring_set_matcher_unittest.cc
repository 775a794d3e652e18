#include "components/url_matcher/substring_set_matcher.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace url_matcher {
namespace {

using IdSet = std::set<MatcherStringPattern::ID>;

std::vector<MatcherStringPattern> MakePatterns(
    const std::vector<std::string>& texts) {
  std::vector<MatcherStringPattern> patterns;
  for (size_t i = 0; i < texts.size(); ++i)
    patterns.emplace_back(texts[i], i);
  return patterns;
}

// Ids (list positions) of the patterns found in `text`.
IdSet MatchAll(const std::vector<std::string>& texts, std::string_view text) {
  SubstringSetMatcher matcher;
  EXPECT_TRUE(matcher.Build(MakePatterns(texts)));
  IdSet matches;
  matcher.Match(text, &matches);
  return matches;
}

TEST(SubstringSetMatcherTest, Table) {
  const struct {
    std::vector<std::string> patterns;
    std::string text;
    IdSet expected;
  } kCases[] = {
      // The classic example: "his" does not occur in "ushers".
      {{"he", "she", "his", "hers"}, "ushers", {0, 1, 3}},
      {{"he", "she", "his", "hers"}, "", {}},
      {{"he", "she", "his", "hers"}, "hishe", {0, 1, 2}},
      // A pattern that is a prefix of another.
      {{"ab", "abc"}, "xabx", {0}},
      {{"ab", "abc"}, "abc", {0, 1}},
      {{"ab", "abc"}, "ac", {}},
      // Patterns inside other patterns and overlapping occurrences.
      {{"a", "aa", "aaa", "b"}, "aa", {0, 1}},
      {{"abcd", "bc", "c"}, "xabcx", {1, 2}},
      {{"abab", "bab"}, "ababab", {0, 1}},
      // Failure links that lead back into a deeper node.
      {{"aab", "ab", "b"}, "aaab", {0, 1, 2}},
      {{"abcde", "cdx"}, "abcdx", {1}},
      // An output link inherited through a failure node that is no match.
      {{"abcd", "bcd", "c"}, "abcx", {2}},
      // An empty pattern occurs everywhere, also in the empty text.
      {{"", "x"}, "", {0}},
      {{"", "x"}, "yx", {0, 1}},
      // Bytes above 127 are ordinary labels.
      {{"\xff\xfe", "\xfb"}, std::string("a\xff\xfe\xfd\xfb"), {0, 1}},
      {{std::string("\0", 1)}, std::string("a\0b", 3), {0}},
      {{"abc"}, "ABC", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchAll(c.patterns, c.text), c.expected)
        << "text \"" << c.text << "\", first pattern \""
        << (c.patterns.empty() ? "" : c.patterns[0]) << "\"";
  }
}

TEST(SubstringSetMatcherTest, EmptyBuild) {
  SubstringSetMatcher matcher;
  EXPECT_TRUE(matcher.IsEmpty());
  EXPECT_TRUE(matcher.Build(std::vector<MatcherStringPattern>()));
  EXPECT_TRUE(matcher.IsEmpty());
  EXPECT_EQ(matcher.NodeCountForTesting(), 1u);
  IdSet matches;
  EXPECT_FALSE(matcher.Match("anything", &matches));
  EXPECT_TRUE(matches.empty());
}

TEST(SubstringSetMatcherTest, SharedPrefixesShareNodes) {
  SubstringSetMatcher matcher;
  ASSERT_TRUE(matcher.Build(MakePatterns({"abc", "ab"})));
  EXPECT_FALSE(matcher.IsEmpty());
  EXPECT_EQ(matcher.NodeCountForTesting(), 4u);

  SubstringSetMatcher other;
  ASSERT_TRUE(other.Build(MakePatterns({"abd", "b", "abc", "", "xyz"})));
  // Root, a, ab, abc, abd, b, x, xy, xyz.
  EXPECT_EQ(other.NodeCountForTesting(), 9u);
}

TEST(SubstringSetMatcherTest, ResultReportsGrowth) {
  SubstringSetMatcher matcher;
  ASSERT_TRUE(matcher.Build(MakePatterns({"a", "b"})));
  IdSet matches = {0};
  EXPECT_TRUE(matcher.Match("ab", &matches));
  EXPECT_EQ(matches, (IdSet{0, 1}));
  EXPECT_FALSE(matcher.Match("ab", &matches));
  EXPECT_FALSE(matcher.Match("zzz", &matches));
  EXPECT_EQ(matches, (IdSet{0, 1}));
}

TEST(SubstringSetMatcherTest, IdLimits) {
  std::vector<MatcherStringPattern> patterns;
  patterns.emplace_back("a", SubstringSetMatcher::kMaxId);
  SubstringSetMatcher accepted;
  ASSERT_TRUE(accepted.Build(patterns));
  IdSet matches;
  accepted.Match("a", &matches);
  EXPECT_EQ(matches, (IdSet{8388606}));

  patterns.emplace_back("b", 8388607);
  SubstringSetMatcher rejected;
  EXPECT_FALSE(rejected.Build(patterns));
  // Left new: it can still be built.
  EXPECT_TRUE(rejected.IsEmpty());
  EXPECT_EQ(rejected.NodeCountForTesting(), 0u);
  patterns.pop_back();
  EXPECT_TRUE(rejected.Build(patterns));
}

TEST(SubstringSetMatcherTest, NodeLimit) {
  // One text of 8,388,606 bytes needs one node more than allowed.
  std::vector<MatcherStringPattern> patterns;
  patterns.emplace_back(std::string(SubstringSetMatcher::kMaxId, 'a'), 1);
  SubstringSetMatcher matcher;
  EXPECT_FALSE(matcher.Build(patterns));
  EXPECT_EQ(matcher.NodeCountForTesting(), 0u);
}

TEST(SubstringSetMatcherTest, WideNodes) {
  // Every byte value as a pattern: the root holds 256 edges, its children
  // fail back to it, and "xa" children grow arrays of their own.
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b)
    texts.push_back(std::string(1, static_cast<char>(b)));
  for (int b = 0; b < 256; ++b)
    texts.push_back(std::string("x") + static_cast<char>(b));
  std::string text;
  for (int b = 255; b >= 0; --b)
    text += static_cast<char>(b);
  const IdSet matches = MatchAll(texts, text + "x\x01");
  IdSet expected;
  for (MatcherStringPattern::ID id = 0; id < 256; ++id)
    expected.insert(id);
  expected.insert(256 + 'w');  // "xw" occurs in the descending run.
  expected.insert(256 + 1);    // "x\x01" at the end.
  EXPECT_EQ(matches, expected);
}

TEST(SubstringSetMatcherDeathTest, MatchBeforeBuildIsFatal) {
  SubstringSetMatcher matcher;
  IdSet matches;
  EXPECT_DEATH(matcher.Match("a", &matches), "never built");
}

// Compares the automaton with a plain search for every pattern, on random
// patterns and texts over a small alphabet (so that many overlap).
TEST(SubstringSetMatcherTest, AgreesWithPlainSearch) {
  std::mt19937 random(42);
  static constexpr char kAlphabet[] = {'a', 'b', 'c', '\xfc', '\xff'};
  auto random_text = [&](size_t max_length) {
    std::string text;
    for (size_t n = random() % (max_length + 1); n > 0; --n)
      text += kAlphabet[random() % sizeof(kAlphabet)];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> distinct;
    for (size_t n = random() % 40; n > 0; --n)
      distinct.insert(random_text(6));
    const std::vector<std::string> texts(distinct.begin(), distinct.end());
    SubstringSetMatcher matcher;
    ASSERT_TRUE(matcher.Build(MakePatterns(texts)));
    for (int t = 0; t < 20; ++t) {
      const std::string text = random_text(30);
      IdSet expected;
      for (size_t i = 0; i < texts.size(); ++i) {
        if (text.find(texts[i]) != std::string::npos)
          expected.insert(i);
      }
      IdSet matches;
      const bool grew = matcher.Match(text, &matches);
      EXPECT_EQ(grew, !expected.empty());
      ASSERT_EQ(matches, expected) << "round " << round << " text " << text;
    }
  }
}

}  // namespace
}  // namespace url_matcher
