/*
 * Checks the expressions generated from parsed patterns, the order of group names, and matching by
 * comparison. Patterns are written as text and go through the real parser, so a change in parsing
 * can fail these tests too. The expected expressions are compared as strings and are not run.
 */
#include "urlpattern/pattern.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "urlpattern/parse.h"

namespace urlpattern {
namespace {

absl::StatusOr<std::string> Identity(std::string_view text) {
  return std::string(text);
}

// All four flags are on, the one setting in which a direct match is possible. Delimiters and
// prefixes are empty unless a test gives them.
PatternOptions Anchored(std::string delimiters = "",
                        std::string prefixes = "") {
  PatternOptions options;
  options.delimiter_chars = std::move(delimiters);
  options.prefix_chars = std::move(prefixes);
  options.case_sensitive = options.strict = options.anchor_end =
      options.anchor_start = true;
  return options;
}

// On an error the test is marked as failed and goes on with a pattern without parts, since a
// helper that returns a value cannot use a fatal assertion.
ParsedPattern Parse(std::string_view pattern, const PatternOptions& options) {
  absl::StatusOr<ParsedPattern> parsed =
      ParsePattern(pattern, Identity, options);
  EXPECT_TRUE(parsed.ok()) << pattern << ": " << parsed.status();
  if (!parsed.ok())
    return ParsedPattern({}, options, "");
  return *std::move(parsed);
}

struct RegexCase {
  std::string pattern;
  std::string regex;
};

TEST(UrlPatternRegexTest, AnchoredPatterns) {
  const PatternOptions path = Anchored("/", "/");
  // The rows cover the shapes of a part: fixed text, a bare group and a group with prefix or
  // suffix, with different modifiers. In "*+" the first sign is the wildcard and the second its
  // modifier. In "/{x:id}?" the slash stays outside the optional group.
  const RegexCase path_cases[] = {
      {"", "^$"},
      {"abc", "^abc$"},
      {"/books/:id", "^\\/books(?:\\/([^\\/]+?))$"},
      {"*", "^(.*)$"},
      {"/*", "^(?:\\/(.*))$"},
      {":id?", "^([^\\/]+?)?$"},
      {":id+", "^((?:[^\\/]+?)+)$"},
      {"*+", "^((?:.*)+)$"},
      {"/:id*", "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))?$"},
      {"/:id+", "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))$"},
      {"{/a:id-b}*", "^(?:\\/a((?:[^\\/]+?)(?:-b\\/a(?:[^\\/]+?))*)-b)?$"},
      {"{abc}?", "^(?:abc)?$"},
      {"{a.b}+", "^(?:a\\.b)+$"},
      {"/:id(\\d+)", "^(?:\\/(\\d+))$"},
      {"/{x:id}?", "^\\/(?:x([^\\/]+?))?$"},
  };
  for (const RegexCase& c : path_cases)
    EXPECT_EQ(Parse(c.pattern, path).PatternToRegex(), c.regex) << c.pattern;

  // No delimiters: the segment wildcard has an empty class.
  EXPECT_EQ(Parse("{a:id}?", Anchored()).PatternToRegex(), "^(?:a([^]+?))?$");
}

// The same options object is changed from step to step, so each expectation depends on the
// settings made above it and the order matters.
TEST(UrlPatternRegexTest, EndOptions) {
  PatternOptions options = Anchored("/");
  options.strict = false;
  EXPECT_EQ(Parse("/a", options).PatternToRegex(), "^\\/a[\\/]?$");

  options.ends_with_chars = "#";
  EXPECT_EQ(Parse("/a", options).PatternToRegex(), "^\\/a[\\/]?(?=[#]|$)");

  // The delimiter is now taken only before "#" or the end, and a last lookahead keeps "/a" from
  // matching inside a longer segment.
  options.anchor_end = false;
  EXPECT_EQ(Parse("/a", options).PatternToRegex(),
            "^\\/a(?:[\\/](?=[#]|$))?(?=[\\/]|[#]|$)");

  options.strict = true;
  options.ends_with_chars = "";
  // A last fixed part ending in a delimiter needs no lookahead.
  EXPECT_EQ(Parse("/a/", options).PatternToRegex(), "^\\/a\\/");
  // With no ends-with characters the class is written empty, and the end of the text remains as
  // the alternative.
  EXPECT_EQ(Parse("/a", options).PatternToRegex(), "^\\/a(?=[\\/]|[]|$)");
  EXPECT_EQ(Parse("", options).PatternToRegex(), "^(?=[\\/]|[]|$)");

  options.anchor_start = false;
  EXPECT_EQ(Parse("/a/", options).PatternToRegex(), "\\/a\\/");
}

TEST(UrlPatternRegexTest, GroupNamesInOrder) {
  // The entry already present shows that names are appended and the list is not cleared.
  std::vector<std::string> names = {"kept"};
  const std::string regex =
      Parse("/:a/*/(x){b:c}", Anchored("/", "/")).PatternToRegex(&names);
  // The named groups use up no number, so the two unnamed ones are 0 and 1.
  EXPECT_THAT(names, testing::ElementsAre("kept", "a", "0", "1", "c"));
  EXPECT_EQ(regex, "^(?:\\/([^\\/]+?))(?:\\/(.*))(?:\\/(x))(?:b([^\\/]+?))$");
}

TEST(UrlPatternRegexTest, CustomRegexGroups) {
  EXPECT_TRUE(Parse(":id(a|b)", Anchored()).HasCustomRegexGroups());
  EXPECT_TRUE(Parse("x{(a)}?", Anchored()).HasCustomRegexGroups());
  // (.*) is stored as a wildcard by the parser, so it does not count as a custom expression.
  EXPECT_FALSE(Parse("/:id/*/(.*)", Anchored("/", "/")).HasCustomRegexGroups());
}

TEST(UrlPatternDirectMatchTest, WhichPatternsQualify) {
  const PatternOptions path = Anchored("/", "/");
  EXPECT_TRUE(Parse("", path).CanDirectMatch());
  EXPECT_TRUE(Parse("abc", path).CanDirectMatch());
  EXPECT_TRUE(Parse("*", path).CanDirectMatch());
  EXPECT_TRUE(Parse("*?", path).CanDirectMatch());
  EXPECT_TRUE(Parse("(.*)", path).CanDirectMatch());
  EXPECT_FALSE(Parse("/*", path).CanDirectMatch());  // Prefix "/".
  EXPECT_FALSE(Parse("{abc}?", path).CanDirectMatch());
  EXPECT_FALSE(Parse(":id", path).CanDirectMatch());
  // After plain text the asterisk is a wildcard, not a modifier, so there is a fixed part "a" and
  // a group.
  EXPECT_FALSE(Parse("a*", path).CanDirectMatch());  // Two parts.

  // "abc" qualifies with all flags on. Each round clears one flag in a fresh copy, so a failure
  // points to that flag.
  for (int flag = 0; flag < 4; ++flag) {
    PatternOptions options = path;
    bool* flags[] = {&options.case_sensitive, &options.strict,
                     &options.anchor_end, &options.anchor_start};
    *flags[flag] = false;
    EXPECT_FALSE(Parse("abc", options).CanDirectMatch()) << flag;
  }
}

TEST(UrlPatternDirectMatchTest, Matching) {
  const PatternOptions options = Anchored("/", "/");
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  const ParsedPattern empty = Parse("", options);
  EXPECT_TRUE(empty.DirectMatch(""));
  EXPECT_FALSE(empty.DirectMatch("a"));

  const ParsedPattern fixed = Parse("abc", options);
  // The list is passed in but has to stay empty, as the check further down shows.
  EXPECT_TRUE(fixed.DirectMatch("abc", &groups));
  EXPECT_FALSE(fixed.DirectMatch("abcd"));
  EXPECT_FALSE(fixed.DirectMatch("ABC"));
  EXPECT_FALSE(fixed.DirectMatch(""));
  EXPECT_TRUE(groups.empty());

  const ParsedPattern wildcard = Parse("*", options);
  // The wildcard also accepts empty text.
  EXPECT_TRUE(wildcard.DirectMatch(""));
  EXPECT_TRUE(wildcard.DirectMatch("/any/thing", &groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first, "0");
  EXPECT_EQ(groups[0].second, "/any/thing");

  // The generated expression would match "x", but a segment group is not decided by comparison, so
  // the answer is false.
  EXPECT_FALSE(Parse(":id", options).DirectMatch("x"));
}

}  // namespace
}  // namespace urlpattern
