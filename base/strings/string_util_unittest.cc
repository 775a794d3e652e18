/*
 * Checks string helpers on bytes and UTF-16 text against three sources of expected values:
 * literals, the output of a Python program, and a plain reference replacement defined here.
 * Table-driven tests loop over local Case rows and stream the input text, so a failure names its
 * row. The replacement helper is covered twice, by a table of edge cases and by random text that
 * goes through ReferenceReplace and the real function with identical arguments. Several output
 * strings start as "stale", which exposes a helper that appends to its output or leaves it
 * untouched.
 */
#include "base/strings/string_util.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using namespace std::string_literals;

TEST(StringUtilTest, CaseConversionMatchesPythonForEveryByte) {
  std::string all_bytes;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // never end.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  // bytes.lower()/upper() change exactly the ASCII letters.
  const auto out = testing_oracle::RunPython(
      "b = bytes(range(256))\nprint(b.lower().hex())\nprint(b.upper().hex())\n",
      "");
  // This must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(out);
  const auto lines = testing_oracle::Lines(*out);
  // The program prints the lowercase line first and the uppercase line second; the indexing below
  // relies on both being there.
  ASSERT_EQ(lines.size(), 2u);
  // Taking each byte as unsigned char keeps the shift non-negative, so it is a valid index: 0xC3
  // gives 12 and 3, written "c3".
  auto hex = [](const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : s) {
      result.push_back(kDigits[c >> 4]);
      result.push_back(kDigits[c & 0xF]);
    }
    return result;
  };
  EXPECT_EQ(hex(LowercaseAscii(all_bytes)), lines[0]);
  EXPECT_EQ(hex(UppercaseAscii(all_bytes)), lines[1]);
  // The UTF-8 bytes of the umlaut and the sharp s are all 0x80 or above, so only G, A and Z
  // change.
  EXPECT_EQ(LowercaseAscii("Grüße AZ"), "grüße az");
}

TEST(StringUtilTest, TrimChars) {
  const std::string text = " \v a b \r\n";
  // The vertical tab counts as whitespace, while the space between a and b is interior and stays.
  EXPECT_EQ(TrimAsciiWhitespace(text, kTrimAll), "a b");
  EXPECT_EQ(TrimAsciiWhitespace(text, kTrimLeading), "a b \r\n");
  EXPECT_EQ(TrimAsciiWhitespace(text, kTrimTrailing), " \v a b");
  EXPECT_EQ(TrimAsciiWhitespace(text, kTrimNone), text);
  // NUL is never whitespace.
  EXPECT_EQ(TrimAsciiWhitespace("\0 a \0"s, kTrimAll), "\0 a \0"s);
  // With nothing but whitespace the result is empty, whether both ends are trimmed or just one.
  EXPECT_EQ(TrimAsciiWhitespace(" \t ", kTrimAll), "");
  EXPECT_EQ(TrimAsciiWhitespace(" \t ", kTrimTrailing), "");
  EXPECT_EQ(TrimChars("xxabcx", "x", kTrimAll), "abc");
}

TEST(StringUtilTest, TrimCharsCopyReportsTrimmedEnds) {
  struct Case {
    const char* text;
    TrimPositions requested;
    const char* expected;
    // The ends where something was really removed, which can be fewer than requested: "abcxx"
    // trimmed at both ends reports only the trailing one. Text that vanishes completely reports
    // every requested end, but text that was empty from the start reports none.
    TrimPositions result;
  } cases[] = {
      {"xxabcx", kTrimAll, "abc", kTrimAll},
      {"xxabcx", kTrimLeading, "abcx", kTrimLeading},
      {"abcxx", kTrimAll, "abc", kTrimTrailing},
      {"abc", kTrimAll, "abc", kTrimNone},
      {"xxx", kTrimLeading, "", kTrimLeading},
      {"xxx", kTrimAll, "", kTrimAll},
      // Trimming nothing keeps the text even when it is all set units.
      {"xxx", kTrimNone, "xxx", kTrimNone},
      {"", kTrimAll, "", kTrimNone},
  };
  for (const Case& c : cases) {
    // Old content must be replaced, even in the rows where the trimmed text is empty.
    std::string output = "stale";
    EXPECT_EQ(TrimCharsCopy(c.text, "x", c.requested, &output), c.result)
        << c.text;
    EXPECT_EQ(output, c.expected) << c.text;
  }
  std::string output = "stale";
  EXPECT_EQ(TrimAsciiWhitespaceCopy("\ta ", kTrimAll, &output), kTrimAll);
  EXPECT_EQ(output, "a");
}

TEST(StringUtilTest, TrimUnicodeWhitespace16) {
  std::u16string output;
  // Two whitespace units go from each end, and the ordinary space inside "a b" survives.
  EXPECT_EQ(TrimUnicodeWhitespace16(u"\u3000\u00A0a b\u2029\u0085",
                                    kTrimAll, &output),
            kTrimAll);
  EXPECT_EQ(output, u"a b");
  // U+200B is not whitespace here.
  EXPECT_EQ(TrimUnicodeWhitespace16(u"\u200Ba\u200B", kTrimAll, &output),
            kTrimNone);
  EXPECT_EQ(output, u"\u200Ba\u200B");
  // Pins the number of units in the set, so a unit added or dropped by accident shows up here.
  EXPECT_EQ(std::u16string_view(UnicodeWhitespaceSet).size(), 25u);
  EXPECT_EQ(TrimCharsCopy16(u"--a-", u"-", kTrimLeading, &output),
            kTrimLeading);
  EXPECT_EQ(output, u"a-");
}

TEST(StringUtilTest, PrefixAndSuffix) {
  constexpr auto kSensitive = CaseSensitivity::kSensitive;
  constexpr auto kInsensitive = CaseSensitivity::kInsensitiveAscii;
  EXPECT_TRUE(HasPrefix("ABCdef", "abc", kInsensitive));
  EXPECT_FALSE(HasPrefix("ABCdef", "abc", kSensitive));
  EXPECT_TRUE(HasPrefix("ABCdef", "ABC"));
  // An empty prefix matches any text, including empty text, and a prefix longer than the text
  // never matches.
  EXPECT_TRUE(HasPrefix("", ""));
  EXPECT_TRUE(HasPrefix("abc", ""));
  EXPECT_FALSE(HasPrefix("ab", "abc"));
  EXPECT_FALSE(HasSuffix("abc", "abcd"));
  EXPECT_TRUE(HasSuffix("abcDEF", "def", kInsensitive));
  EXPECT_FALSE(HasSuffix("abcDEF", "def", kSensitive));
  // Folding is ASCII-only: '@' and '`' border the letter ranges.
  EXPECT_FALSE(HasPrefix("@", "`", kInsensitive));
  // These are the UTF-8 forms of an upper and lower case A with umlaut. Their second bytes differ
  // by 0x20, just as ASCII letter cases do, yet they must not be folded together.
  EXPECT_FALSE(HasPrefix("\xC3\x84", "\xC3\xA4", kInsensitive));

  EXPECT_TRUE(HasPrefix16(u"ABc", u"abC", kInsensitive));
  // The low byte of U+0141 is 0x41, the letter A, so a comparison that cut units down to bytes
  // would wrongly match here.
  EXPECT_FALSE(HasPrefix16(u"\u0141", u"a", kInsensitive));
  // U+0141 and U+0161 differ only above the low byte.
  EXPECT_FALSE(HasPrefix16(u"\u0141", u"\u0161", kInsensitive));
  EXPECT_TRUE(HasSuffix16(u"xYZ", u"yz", kInsensitive));
  EXPECT_FALSE(HasSuffix16(u"z", u"yz", kInsensitive));

  EXPECT_EQ(StripPrefix("--flag", "--"), "flag");
  // A text that equals the prefix gives an empty string, which callers can tell apart from the
  // nullopt of a failed match below.
  EXPECT_EQ(StripPrefix("--", "--"), "");
  EXPECT_EQ(StripPrefix("Data:x", "data:", kInsensitive), "x");
  EXPECT_EQ(StripPrefix("-flag", "--"), std::nullopt);
}

// Plain left-to-right replacement of non-overlapping matches.
std::string ReferenceReplace(const std::string& str, size_t start,
                             const std::string& find,
                             const std::string& replacement) {
  // An empty search string would match at pos forever without advancing, and substr throws when
  // start is past the end, so both return the text unchanged. For "aaa" with "aa" replaced by "b",
  // the match at 0 moves pos to 2, no further match is found, and the tail "a" gives "ba".
  if (find.empty() || start > str.size()) return str;
  std::string result = str.substr(0, start);
  size_t pos = start;
  for (;;) {
    const size_t match = str.find(find, pos);
    if (match == std::string::npos) break;
    result += str.substr(pos, match - pos) + replacement;
    // The search continues in the original text after the match, so inserted replacement text is
    // never searched.
    pos = match + find.size();
  }
  return result + str.substr(pos);
}

TEST(StringUtilTest, ReplaceAllSubstringsFrom) {
  struct Case {
    const char* str;
    // Matches before this offset are left alone: removing "ab" from "abab" starting at 2 keeps the
    // first "ab". An offset equal to the length or beyond it changes nothing.
    size_t start;
    const char* find;
    const char* replacement;
    const char* expected;
    bool replaced;
  } cases[] = {
      {"aaa", 0, "aa", "b", "ba", true},
      {"aXa", 0, "a", "xyz", "xyzXxyz", true},
      {"abab", 2, "ab", "", "ab", true},
      {"abc", 0, "", "x", "abc", false},
      {"abc", 0, "d", "x", "abc", false},
      {"abc", 3, "c", "x", "abc", false},
      {"abc", 4, "a", "x", "abc", false},
      {"abcabc", 0, "bc", "XY", "aXYaXY", true},
      {"aaaa", 0, "a", "", "", true},
  };
  for (const Case& c : cases) {
    std::string str = c.str;
    EXPECT_EQ(ReplaceAllSubstringsFrom(&str, c.start, c.find, c.replacement),
              c.replaced)
        << c.str;
    EXPECT_EQ(str, c.expected) << c.str;
  }
}

// Growing replacements take an in-place path when the string has spare
// capacity and a fresh-buffer path otherwise; both must give the plain
// result, as must shrinking and same-length ones.
TEST(StringUtilTest, ReplaceAllSubstringsFromMatchesReferenceOnRandomText) {
  // The fixed seed makes the generator repeat its sequence, so a failing case comes up again on
  // the next run.
  std::mt19937 rng(1234);
  auto random_text = [&](size_t max_length) {
    std::uniform_int_distribution<size_t> length(0, max_length);
    // Three letters and search strings of at most three make matches, repeats and overlaps
    // frequent. Length 0 is also drawn, which covers the empty search string.
    std::uniform_int_distribution<int> letter(0, 2);
    std::string s(length(rng), 'a');
    for (char& c : s) c = static_cast<char>('a' + letter(rng));
    return s;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string original = random_text(40);
    const std::string find = random_text(3);
    const std::string replacement = random_text(5);
    // The upper bound is one past the length, so starts at the end and beyond the end both occur.
    const size_t start =
        std::uniform_int_distribution<size_t>(0, original.size() + 1)(rng);
    const std::string expected =
        ReferenceReplace(original, start, find, replacement);
    for (bool spare_capacity : {false, true}) {
      std::string str;
      // This holds the longest possible result: 40 letters each replaced by 5 make 200, and 40 * 6
      // + 16 is 256.
      if (spare_capacity) str.reserve(original.size() * 6 + 16);
      str = original;
      const bool replaced =
          ReplaceAllSubstringsFrom(&str, start, find, replacement);
      ASSERT_EQ(str, expected) << "'" << original << "' from " << start
                               << " '" << find << "' -> '" << replacement
                               << "'";
      // A match counts even when the replacement equals the search string, so the flag can't be
      // checked by comparing the text before and after.
      const bool has_match = !find.empty() && start <= original.size() &&
                             original.find(find, start) != std::string::npos;
      EXPECT_EQ(replaced, has_match);
    }
  }
}

TEST(StringUtilTest, ReplaceFirstSubstringFrom) {
  std::string str = "abcabc";
  // Searching from 1 skips the match at 0 and finds the one at 3.
  ReplaceFirstSubstringFrom(&str, 1, "abc", "X");
  EXPECT_EQ(str, "abcX");
  // An empty search string and, below, a start past the end both leave the text as it is.
  ReplaceFirstSubstringFrom(&str, 0, "", "Y");
  EXPECT_EQ(str, "abcX");
  ReplaceFirstSubstringFrom(&str, 9, "a", "Y");
  EXPECT_EQ(str, "abcX");
  // The inserted text contains the search string itself, and it must not be replaced again.
  ReplaceFirstSubstringFrom(&str, 0, "b", "bbb");
  EXPECT_EQ(str, "abbbcX");
}

TEST(StringUtilTest, ReplaceAndRemoveCharsInSet) {
  std::string output = "stale";
  EXPECT_TRUE(RemoveCharsInSet("a-b_c", "-_", &output));
  EXPECT_EQ(output, "abc");
  // The return value tells whether anything was removed. Even when it is false, the output
  // receives the whole input, here over the earlier "abc".
  EXPECT_FALSE(RemoveCharsInSet("a-b_c", "", &output));
  EXPECT_EQ(output, "a-b_c");
  EXPECT_TRUE(ReplaceCharsInSet("a+b/c+", "+/", "-", &output));
  EXPECT_EQ(output, "a-b-c-");
  // The replacement is a string, not a single character, so the result can be longer than the
  // input.
  EXPECT_TRUE(ReplaceCharsInSet("a.b", ".", "::", &output));
  EXPECT_EQ(output, "a::b");
  // The input may be the output itself.
  std::string in_place = "x y\tz";
  EXPECT_TRUE(RemoveCharsInSet(in_place, " \t", &in_place));
  EXPECT_EQ(in_place, "xyz");
}

TEST(StringUtilTest, JoinAndConcat) {
  // An empty piece still gets its separators, whereas a list of one piece gets none.
  EXPECT_EQ(JoinWithSeparator({"a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(JoinWithSeparator(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(JoinWithSeparator(std::vector<std::string>{"one"}, ", "), "one");
  const std::vector<std::string_view> views = {"x", "y", "z"};
  EXPECT_EQ(JoinWithSeparator(views, " - "), "x - y - z");

  EXPECT_EQ(ConcatStrings({"ab", "", "cd"}), "abcd");
  EXPECT_EQ(ConcatStrings(std::vector<std::string>{"1", "23"}), "123");
  EXPECT_EQ(ConcatStrings({}), "");
  std::string str = "pre";
  AppendStrings(&str, {"-", "post"});
  EXPECT_EQ(str, "pre-post");
}

TEST(StringUtilTest, BoundedCopies) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof(buffer));
  // Size 3 leaves room for "he" and the terminator. The return value is the full source length, so
  // a value not below the size means the text was cut.
  EXPECT_EQ(StringViewCopyTruncate(buffer, 3, "hello"), 5u);
  EXPECT_STREQ(buffer, "he");
  EXPECT_EQ(buffer[3], 'Z');

  std::memset(buffer, 'Z', sizeof(buffer));
  // With size 0 not even a terminator is written, but the source length is still returned.
  EXPECT_EQ(StringViewCopyTruncate(buffer, 0, "hello"), 5u);
  EXPECT_EQ(buffer[0], 'Z');

  EXPECT_EQ(StringViewCopyTruncate(buffer, sizeof(buffer), "hi"), 2u);
  EXPECT_STREQ(buffer, "hi");
  EXPECT_EQ(StringViewCopyTruncate(buffer, sizeof(buffer), ""), 0u);
  EXPECT_STREQ(buffer, "");

  // The size comes last in this call; 8 bytes hold 7 characters and the terminator.
  StringCopyTruncate(buffer, "truncated text", sizeof(buffer));
  EXPECT_STREQ(buffer, "truncat");
}

TEST(StringUtilTest, SharedEmptyStringIsOneEmptyString) {
  EXPECT_TRUE(SharedEmptyString().empty());
  // Addresses are compared, not text: both calls must return the same object.
  EXPECT_EQ(&SharedEmptyString(), &SharedEmptyString());
}

}  // namespace
}  // namespace base
