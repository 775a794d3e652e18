/*
 * Checks the parser by comparing the parts or the error message it gives for short patterns, and
 * checks the escaping functions at the end. PartsOf and ErrorOf run the parser for the two
 * outcomes, while Fixed and Group build the expected parts. The encoders are plain functions: one
 * leaves text alone, one upper-cases it and one fails on a chosen letter, which together show what
 * is encoded and how a failure travels.
 */
#include "urlpattern/parse.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "urlpattern/escape.h"

namespace urlpattern {

// Found by argument-dependent lookup, so it cannot be in the unnamed
// namespace.
void PrintTo(const PatternPart& part, std::ostream* os) {
  *os << "{kind " << static_cast<int>(part.kind) << ", name '" << part.name
      << "', prefix '" << part.prefix << "', value '" << part.value
      << "', suffix '" << part.suffix << "', modifier "
      << static_cast<int>(part.modifier) << "}";
}

namespace {

using K = PatternPartKind;
using M = PartModifier;

// Leaves text as it is, so the expected parts can be written as they stand in the pattern.
absl::StatusOr<std::string> Identity(std::string_view text) {
  return std::string(text);
}

// Upper-cases, so the tests see which texts went through the encoder.
absl::StatusOr<std::string> Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A test picks the text that fails by where it puts the x.
absl::StatusOr<std::string> RejectX(std::string_view text) {
  if (text.find('x') != std::string_view::npos)
    return absl::InvalidArgumentError("no x please");
  return std::string(text);
}

// The parser does not act on the four flags, it just passes them on. The character lists stay
// empty here, so no character joins a group as its prefix and the segment wildcard is [^]+?.
PatternOptions DefaultOptions() {
  PatternOptions options;
  options.case_sensitive = options.strict = options.anchor_end =
      options.anchor_start = true;
  return options;
}

// The slash both ends a segment and may become the prefix of a group.
PatternOptions PathnameOptions() {
  PatternOptions options = DefaultOptions();
  options.delimiter_chars = "/";
  options.prefix_chars = "/";
  return options;
}

PatternPart Fixed(std::string value, M modifier = M::kExactlyOnce) {
  return PatternPart{K::kFixedText, "", "", std::move(value), "", modifier};
}

// The value defaults to empty because both wildcard kinds carry none; a custom expression has to
// be given.
PatternPart Group(K kind, std::string name, std::string prefix = "",
                  std::string value = "", std::string suffix = "",
                  M modifier = M::kExactlyOnce) {
  return PatternPart{kind,
                     std::move(name),
                     std::move(prefix),
                     std::move(value),
                     std::move(suffix),
                     modifier};
}

// A failed parse is recorded as a test failure and gives an empty list, so a test that expects no
// parts cannot pass by accident.
std::vector<PatternPart> PartsOf(std::string_view pattern,
                                 const PatternOptions& options,
                                 PartEncoder encoder = Identity) {
  absl::StatusOr<ParsedPattern> parsed =
      ParsePattern(pattern, encoder, options);
  EXPECT_TRUE(parsed.ok()) << pattern << ": " << parsed.status();
  return parsed.ok() ? parsed->parts() : std::vector<PatternPart>();
}

// A pattern that parses gives "(parsed)", which equals no expected message, so the comparison in
// the test fails and shows it.
std::string ErrorOf(std::string_view pattern, const PatternOptions& options,
                    PartEncoder encoder = Identity) {
  absl::StatusOr<ParsedPattern> parsed =
      ParsePattern(pattern, encoder, options);
  if (parsed.ok())
    return "(parsed)";
  EXPECT_EQ(parsed.status().code(), absl::StatusCode::kInvalidArgument);
  return std::string(parsed.status().message());
}

TEST(UrlPatternParseTest, EmptyPatternHasNoParts) {
  EXPECT_THAT(PartsOf("", DefaultOptions()), testing::IsEmpty());
}

// The first slash is followed by a letter and stays text; the second stands right before ":id" and
// moves into the group. That leaves "/books" as the fixed part.
TEST(UrlPatternParseTest, PrefixCharactersJoinGroups) {
  EXPECT_THAT(PartsOf("/books/:id", PathnameOptions()),
              testing::ElementsAre(Fixed("/books"),
                                   Group(K::kMatchSegment, "id", "/")));
  // Without prefix characters the slash stays fixed text.
  EXPECT_THAT(
      PartsOf("/books/:id", DefaultOptions()),
      testing::ElementsAre(Fixed("/books/"), Group(K::kMatchSegment, "id")));
}

TEST(UrlPatternParseTest, GroupKindsAndNumberedNames) {
  EXPECT_THAT(PartsOf("*", DefaultOptions()),
              testing::ElementsAre(Group(K::kMatchAll, "0")));
  EXPECT_THAT(PartsOf("(\\d+)", DefaultOptions()),
              testing::ElementsAre(Group(K::kCustomRegex, "0", "", "\\d+")));
  // Both groups are unnamed, so they are numbered from 0 in pattern order. The slash becomes the
  // prefix of the second.
  EXPECT_THAT(PartsOf("(a)/*", PathnameOptions()),
              testing::ElementsAre(Group(K::kCustomRegex, "0", "", "a"),
                                   Group(K::kMatchAll, "1", "/")));
  // Here the asterisk follows a name and is read as a modifier, not as a second group.
  EXPECT_THAT(PartsOf(":id*", PathnameOptions()),
              testing::ElementsAre(Group(K::kMatchSegment, "id", "", "", "",
                                         M::kRepeatZeroOrMore)));
  // An expression after a name decides the kind, while the name is kept and no number is used up.
  EXPECT_THAT(PartsOf(":id(a|b)", PathnameOptions()),
              testing::ElementsAre(Group(K::kCustomRegex, "id", "", "a|b")));
  // An expression spelled like a wildcard becomes that wildcard.
  EXPECT_THAT(PartsOf("(.*)/([^\\/]+?)", PathnameOptions()),
              testing::ElementsAre(Group(K::kMatchAll, "0"),
                                   Group(K::kMatchSegment, "1", "/")));
  EXPECT_THAT(
      PartsOf(":a?:b+", DefaultOptions()),
      testing::ElementsAre(
          Group(K::kMatchSegment, "a", "", "", "", M::kOptional),
          Group(K::kMatchSegment, "b", "", "", "", M::kRepeatOneOrMore)));
}

TEST(UrlPatternParseTest, BraceGroups) {
  // Plain text in braces merges with its neighbours.
  EXPECT_THAT(PartsOf("x{abc}y", DefaultOptions()),
              testing::ElementsAre(Fixed("xabcy")));
  EXPECT_THAT(PartsOf("{abc}?", DefaultOptions()),
              testing::ElementsAre(Fixed("abc", M::kOptional)));
  // Braces without text give no part, even with a modifier.
  EXPECT_THAT(PartsOf("{}?", DefaultOptions()), testing::IsEmpty());
  // The escaped dot arrives in the suffix without its backslash.
  EXPECT_THAT(PartsOf("{a:id\\.b}*", DefaultOptions()),
              testing::ElementsAre(Group(K::kMatchSegment, "id", "a", "", ".b",
                                         M::kRepeatZeroOrMore)));
  // The brace stands between the slash and the wildcard, so the slash stays fixed text although it
  // is a prefix character.
  EXPECT_THAT(PartsOf("/{*}", PathnameOptions()),
              testing::ElementsAre(Fixed("/"), Group(K::kMatchAll, "0")));
}

TEST(UrlPatternParseTest, EncoderSeesFixedTextPrefixesAndSuffixes) {
  // The names "id" and "x" and the expression "y" stay in lower case, since they do not pass
  // through the encoder.
  EXPECT_THAT(
      PartsOf("ab/:id{cd:x(y)ef}", PathnameOptions(), Upper),
      testing::ElementsAre(Fixed("AB"), Group(K::kMatchSegment, "id", "/"),
                           Group(K::kCustomRegex, "x", "CD", "y", "EF")));
  // The four rejections reach the four places where the parser encodes: pending text, a group's
  // prefix, its suffix, and plain text in braces with a modifier.
  EXPECT_EQ(ErrorOf("abx", DefaultOptions(), RejectX), "no x please");
  EXPECT_EQ(ErrorOf("{x:id}", DefaultOptions(), RejectX), "no x please");
  EXPECT_EQ(ErrorOf("{:id-x}", DefaultOptions(), RejectX), "no x please");
  EXPECT_EQ(ErrorOf("{x}?", DefaultOptions(), RejectX), "no x please");
  // The expression of a group is not encoded.
  EXPECT_THAT(PartsOf("(x)", DefaultOptions(), RejectX),
              testing::ElementsAre(Group(K::kCustomRegex, "0", "", "x")));
}

TEST(UrlPatternParseTest, Errors) {
  // Index 6 is the end of the six-character pattern, as the second group has already been taken
  // when the name is checked.
  EXPECT_EQ(ErrorOf(":id:id", DefaultOptions()),
            "Duplicate group name 'id' at index 6.");
  // The index is that of the token after the group and its modifier.
  EXPECT_EQ(ErrorOf(":a/:a*x", DefaultOptions()),
            "Duplicate group name 'a' at index 6.");
  // A modifier needs a group or braces before it; after plain text the parser expects the end.
  EXPECT_EQ(ErrorOf("a?", DefaultOptions()),
            "Unexpected modifier '?' at index 1, expected end of pattern.");
  // The brace shows twice because the message holds both the description of the token type and the
  // token's value.
  EXPECT_EQ(ErrorOf("a}", DefaultOptions()),
            "Unexpected '}' '}' at index 1, expected end of pattern.");
  EXPECT_EQ(ErrorOf("{a", DefaultOptions()),
            "Unexpected end of pattern '' at index 2, expected '}'.");
  // Braces do not nest: the text of the outer group stops at the second open brace, where a close
  // brace is due.
  EXPECT_EQ(ErrorOf("{a{b}}", DefaultOptions()),
            "Unexpected '{' '{' at index 2, expected '}'.");
  // Tokenizer errors come through unchanged.
  EXPECT_EQ(ErrorOf("(?x)", DefaultOptions()),
            "Regex cannot start with '?' at index 1");
}

// An empty pattern is enough, since the wildcard expression is built from the options before any
// token is read.
TEST(UrlPatternParseTest, SegmentWildcardEscapesDelimiters) {
  PatternOptions options = DefaultOptions();
  absl::StatusOr<ParsedPattern> parsed = ParsePattern("", Identity, options);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segment_wildcard_regex(), "[^]+?");

  options.delimiter_chars = "./";
  parsed = ParsePattern("", Identity, options);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segment_wildcard_regex(), "[^\\.\\/]+?");
  // The options travel with the parsed pattern.
  EXPECT_EQ(parsed->options().delimiter_chars, "./");
}

TEST(UrlPatternEscapeTest, RegexAndPatternEscaping) {
  EXPECT_EQ(EscapeRegexText(".+*?^${}()[]|/\\a:"),
            "\\.\\+\\*\\?\\^\\$\\{\\}\\(\\)\\[\\]\\|\\/\\\\a:");
  EXPECT_EQ(EscapeRegexText("abc"), "abc");
  std::string out = "x";
  // The dot, the slash and the square bracket mean nothing special in a pattern and stay bare. The
  // "x" already in the string shows that text is appended.
  AppendPatternEscaped("+*?:{}()\\a./[", &out);
  EXPECT_EQ(out, "x\\+\\*\\?\\:\\{\\}\\(\\)\\\\a./[");
  EXPECT_EQ(RegexEscapedLength("a.b"), 4u);
}

}  // namespace
}  // namespace urlpattern
