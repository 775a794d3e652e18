/*
 * Tests the splitters with tables that pair an input and its options with the expected pieces, and
 * the key-value functions with single examples. Besides comparing contents, some tests compare
 * data pointers, since returned views must refer to the input itself and not to a copy.
 */
#include "base/strings/string_split.h"

#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr auto kKeep = WhitespaceHandling::kKeepWhitespace;
constexpr auto kTrim = WhitespaceHandling::kTrimWhitespace;
constexpr auto kAll = SplitResultMode::kKeepEmpty;
constexpr auto kNonEmpty = SplitResultMode::kDropEmpty;

// A row for both tables. `separators` is a set of single characters in the SplitTextTest table,
// but one whole delimiter in the SplitTextBySubstringTest table. The views point at string
// literals, which outlive the test.
struct SplitCase {
  std::string_view input;
  std::string_view separators;
  WhitespaceHandling whitespace;
  SplitResultMode mode;
  std::vector<std::string_view> expected;
};

// Each row runs through both the view and the string version. An empty separator set matches
// nothing, so "abc" stays whole, and "a, ,b" loses its middle piece only when trimming and
// dropping are combined.
TEST(SplitTextTest, Table) {
  const SplitCase kCases[] = {
      {",a,,b,", ",", kKeep, kAll, {"", "a", "", "b", ""}},
      {",a,,b,", ",", kKeep, kNonEmpty, {"a", "b"}},
      {"", ",", kKeep, kAll, {}},
      {"", ",", kTrim, kNonEmpty, {}},
      {",", ",", kKeep, kAll, {"", ""}},
      {"abc", ",", kKeep, kAll, {"abc"}},
      {"abc", "", kKeep, kAll, {"abc"}},
      {" a , b ", ",", kTrim, kAll, {"a", "b"}},
      {" a , b ", ",", kKeep, kAll, {" a ", " b "}},
      {"a, ,b", ",", kTrim, kAll, {"a", "", "b"}},
      {"a, ,b", ",", kTrim, kNonEmpty, {"a", "b"}},
      {"a;b,c", ",;", kKeep, kAll, {"a", "b", "c"}},
      {"\ta\n", ",", kTrim, kAll, {"a"}},
  };
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.input << "' at '" << c.separators << "'");
    std::vector<std::string_view> views =
        SplitTextViews(c.input, c.separators, c.whitespace, c.mode);
    EXPECT_EQ(views, c.expected);
    std::vector<std::string> strings =
        SplitText(c.input, c.separators, c.whitespace, c.mode);
    EXPECT_EQ(std::vector<std::string>(c.expected.begin(), c.expected.end()),
              strings);
  }
}

TEST(SplitTextTest, ViewsPointIntoTheInput) {
  const std::string input = "ab,cd";
  std::vector<std::string_view> views = SplitTextViews(input, ",", kKeep, kAll);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].data(), input.data());
  // The second piece starts after "ab,", at offset 3.
  EXPECT_EQ(views[1].data(), input.data() + 3);
}

// With an empty delimiter both options are ignored: " a b " keeps its spaces under kTrim, and the
// empty input still gives one piece under kNonEmpty. With a real delimiter, dropping leaves
// nothing of an empty input.
TEST(SplitTextBySubstringTest, Table) {
  const SplitCase kCases[] = {
      {"a--b--", "--", kKeep, kAll, {"a", "b", ""}},
      {"a--b--", "--", kKeep, kNonEmpty, {"a", "b"}},
      {"", "--", kKeep, kAll, {""}},
      {"", "--", kKeep, kNonEmpty, {}},
      {" a b ", "", kTrim, kNonEmpty, {" a b "}},
      {"", "", kKeep, kNonEmpty, {""}},
      // Occurrences do not overlap: "aaa" holds one "aa" followed by "a".
      {"aaa", "aa", kKeep, kAll, {"", "a"}},
      {"x - y -z", "-", kTrim, kAll, {"x", "y", "z"}},
      {"abc", "abcd", kKeep, kAll, {"abc"}},
  };
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.input << "' at '" << c.separators << "'");
    EXPECT_EQ(SplitTextBySubstring(c.input, c.separators, c.whitespace, c.mode),
              c.expected);
  }
}

TEST(SplitKeyValuePairsTest, MalformedPiecesStillAddPairs) {
  // The stale entry shows that old contents are cleared even when the call returns false.
  StringPairs pairs = {{"stale", "entry"}};
  // The trimmed pieces are "a=1", "b==2" and "c". Only "c" is malformed, as a run of delimiters
  // before a value is accepted.
  EXPECT_FALSE(SplitKeyValuePairs("a=1; b==2 ;c", '=', ';', &pairs));
  EXPECT_THAT(pairs, ElementsAre(Pair("a", "1"), Pair("b", "2"), Pair("", "")));

  // A failure does not stop the pieces after it.
  EXPECT_FALSE(SplitKeyValuePairs("c;d=4", '=', ';', &pairs));
  EXPECT_THAT(pairs, ElementsAre(Pair("", ""), Pair("d", "4")));

  EXPECT_FALSE(SplitKeyValuePairs("x=", '=', ';', &pairs));
  // A missing value keeps its key, whereas a missing delimiter leaves both parts empty.
  EXPECT_THAT(pairs, ElementsAre(Pair("x", "")));
  EXPECT_FALSE(SplitKeyValuePairs("x===", '=', ';', &pairs));
  EXPECT_THAT(pairs, ElementsAre(Pair("x", "")));
}

TEST(SplitKeyValuePairsTest, WellFormedInput) {
  StringPairs pairs;
  // Whitespace beside the delimiter is kept.
  EXPECT_TRUE(SplitKeyValuePairs("k = v", '=', ';', &pairs));
  EXPECT_THAT(pairs, ElementsAre(Pair("k ", " v")));

  // Only the first delimiter run separates key from value.
  EXPECT_TRUE(SplitKeyValuePairs("k:a:b\n,=:c", ':', ',', &pairs));
  // The newline is gone because the piece is trimmed as a whole before it is cut. '=' is ordinary
  // text here, as ':' was passed as the delimiter.
  EXPECT_THAT(pairs, ElementsAre(Pair("k", "a:b"), Pair("=", "c")));

  pairs = {{"stale", "entry"}};
  EXPECT_TRUE(SplitKeyValuePairs("", '=', ';', &pairs));
  EXPECT_THAT(pairs, IsEmpty());
  // All pieces are empty after trimming and are skipped, so none of them can make the result
  // false.
  EXPECT_TRUE(SplitKeyValuePairs(" ; ;", '=', ';', &pairs));
  EXPECT_THAT(pairs, IsEmpty());
}

TEST(SplitKeyValueViewPairsTest, ViewsPointIntoTheInput) {
  const std::string input = "key=value&k2=v2";
  StringViewPairs pairs;
  EXPECT_TRUE(SplitKeyValueViewPairs(input, '=', '&', &pairs));
  ASSERT_THAT(pairs, ElementsAre(Pair("key", "value"), Pair("k2", "v2")));
  // "key=" is 4 characters long and "key=value&" is 10, which gives the two offsets.
  EXPECT_EQ(pairs[0].second.data(), input.data() + 4);
  EXPECT_EQ(pairs[1].first.data(), input.data() + 10);
}

}  // namespace
}  // namespace base
