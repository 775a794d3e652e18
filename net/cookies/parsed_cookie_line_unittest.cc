/*
 * Feeds literal cookie lines to ParsedCookieLine and checks the pairs, the attribute lookups and
 * the recorded verdict. A test that reads Name or Value on a line it must accept asserts IsValid
 * first where the case could fail, because both read the first pair and a refused line holds none.
 * Refusals are judged through the verdict handed to the constructor, and the size limits are tried
 * on both sides of the boundary.
 */
#include "net/cookies/parsed_cookie_line.h"

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;

// The line gives five pairs: n=v, two for secure and two for path. Repetitions stay in pairs();
// only the stored position moves on, so Path() reads the last pair, "/q".
TEST(ParsedCookieLineTest, LastRepetitionWinsWhateverTheCase) {
  ParsedCookieLine line("n=v; Secure; secure=x; Path=/p; path=/q");
  ASSERT_TRUE(line.IsValid());
  EXPECT_EQ(line.Name(), "n");
  EXPECT_EQ(line.Value(), "v");
  ASSERT_EQ(line.pairs().size(), 5u);
  EXPECT_TRUE(line.IsSecure());
  EXPECT_EQ(line.pairs()[2].second, "x");  // Index of the third pair.
  EXPECT_EQ(line.Path(), "/q");
  EXPECT_FALSE(line.HasDomain());
  EXPECT_EQ(line.pairs()[1].first, "secure");  // Names are lower-cased.
}

// In "=a=b" only the first equals sign separates, so the value keeps the second one and comes out
// as "a=b".
TEST(ParsedCookieLineTest, EmptyNameShapes) {
  struct Case {
    const char* text;
    const char* value;
    EmptyNameShape shape;
  } cases[] = {
      {"word", "word", EmptyNameShape::kBareValue},
      {"  secure ", "secure", EmptyNameShape::kBareAttributeName},
      {"Max-Age; path=/", "Max-Age", EmptyNameShape::kBareAttributeName},
      {"=plain", "plain", EmptyNameShape::kEqualsValue},
      {"=a=b", "a=b", EmptyNameShape::kEqualsAmbiguous},
  };
  for (const Case& c : cases) {
    ParsedCookieLine line(c.text);
    ASSERT_TRUE(line.IsValid()) << c.text;
    EXPECT_EQ(line.Name(), "") << c.text;
    EXPECT_EQ(line.Value(), c.value) << c.text;
    EXPECT_EQ(line.empty_name_shape(), c.shape) << c.text;
  }
  // A cookie with a name has no shape at all, rather than some default shape.
  EXPECT_FALSE(ParsedCookieLine("a=b").empty_name_shape().has_value());
}

TEST(ParsedCookieLineTest, RefusedLines) {
  struct Case {
    // A std::string, not a char pointer, so that the case with an embedded NUL can keep all 5 of
    // its bytes; built without a length it would end at "a=b" and be accepted.
    std::string text;
    int32_t reason;
    // True only for the tab inside the cookie's own value. A tab inside an attribute name is
    // refused with the flag still false, and so is a line of nothing but blanks.
    bool has_tab;
  } cases[] = {
      {"a=b\r\nc=d", V::EXCLUDE_DISALLOWED_CHARACTER, false},
      {std::string("a=b\0c", 5), V::EXCLUDE_DISALLOWED_CHARACTER, false},
      {"a=x\ty", V::EXCLUDE_DISALLOWED_CHARACTER, true},
      {"a=b; pa\tth=/", V::EXCLUDE_DISALLOWED_CHARACTER, false},
      {"a=b; path=/\x7f", V::EXCLUDE_DISALLOWED_CHARACTER, false},
      {"", V::EXCLUDE_NO_COOKIE_CONTENT, false},
      {"  \t ", V::EXCLUDE_NO_COOKIE_CONTENT, false},
      {"=; secure", V::EXCLUDE_NO_COOKIE_CONTENT, false},
  };
  for (const Case& c : cases) {
    V verdict;
    ParsedCookieLine line(c.text, &verdict);
    EXPECT_FALSE(line.IsValid());
    EXPECT_TRUE(verdict.HasOnlyExclusionReason(c.reason)) << verdict.ToString();
    EXPECT_EQ(line.has_tab(), c.has_tab);
  }
}

TEST(ParsedCookieLineTest, SpacesAndTabsAroundAreTrimmed) {
  // Blanks go from both ends of names and values, while the one inside "v w" stays. Every tab here
  // is at an edge, so has_tab() stays false.
  ParsedCookieLine line(" \tn \t= \tv w\t ;\t Domain = a.test \t");
  ASSERT_TRUE(line.IsValid());
  EXPECT_EQ(line.Name(), "n");
  EXPECT_EQ(line.Value(), "v w");
  EXPECT_EQ(line.Domain(), "a.test");
  EXPECT_FALSE(line.has_tab());
  ParsedCookieLine quoted("n=\"a b\"");
  EXPECT_EQ(quoted.Value(), "\"a b\"");  // Quotes mean nothing.
}

TEST(ParsedCookieLineTest, AttributeValueSizeLimit) {
  // The slash counts towards the value: one slash plus size - 1 letters makes exactly 1024 or 1025
  // bytes.
  for (size_t size : {1024u, 1025u}) {
    V verdict;
    ParsedCookieLine line("n=v; Path=/" + std::string(size - 1, 'p') +
                              "; Secure",
                          &verdict);
    ASSERT_TRUE(line.IsValid());
    EXPECT_EQ(line.HasPath(), size == 1024) << size;
    EXPECT_EQ(verdict.HasWarningReason(V::WARN_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE),
              size == 1025);
    EXPECT_TRUE(line.IsSecure());  // Parsing goes on past a dropped value.
    // The oversized value costs only a warning, so the cookie itself is still included.
    EXPECT_TRUE(verdict.IsInclude());
  }
}

TEST(ParsedCookieLineTest, NameValuePairSizeLimit) {
  // The limit covers name and value without the equals sign: 1 byte of name plus 4095 of value is
  // 4096 and passes, although the text is 4097 bytes long.
  for (size_t total : {4096u, 4097u}) {
    V verdict;
    ParsedCookieLine line("n=" + std::string(total - 1, 'v'), &verdict);
    EXPECT_EQ(line.IsValid(), total == 4096);
    EXPECT_EQ(verdict.HasExclusionReason(
                  V::EXCLUDE_NAME_VALUE_PAIR_EXCEEDS_MAX_SIZE),
              total == 4097);
  }
}

// Four of the cases share kUnspecified, and only the token tells absent, empty, "Extended" and
// unknown values apart. An unknown priority reads as medium, just like a missing one.
TEST(ParsedCookieLineTest, SameSiteAndPriority) {
  struct Case {
    const char* text;
    SameSiteAttribute same_site;
    SameSiteToken token;
    CookiePriorityLevel priority;
  } cases[] = {
      {"a=b", CookieSameSite::kUnspecified, SameSiteToken::kNoAttribute,
       CookiePriority::kMedium},
      {"a=b; SameSite=", CookieSameSite::kUnspecified, SameSiteToken::kEmpty,
       CookiePriority::kMedium},
      {"a=b; samesite=LAX; priority=HIGH", CookieSameSite::kLax,
       SameSiteToken::kLax, CookiePriority::kHigh},
      {"a=b; SameSite=Strict; Priority=low", CookieSameSite::kStrict,
       SameSiteToken::kStrict, CookiePriority::kLow},
      {"a=b; SameSite=None; Priority=bogus", CookieSameSite::kNoRestriction,
       SameSiteToken::kNone, CookiePriority::kMedium},
      {"a=b; SameSite=Extended", CookieSameSite::kUnspecified,
       SameSiteToken::kExtended, CookiePriority::kMedium},
      {"a=b; SameSite=sometimes", CookieSameSite::kUnspecified,
       SameSiteToken::kUnrecognised, CookiePriority::kMedium},
  };
  for (const Case& c : cases) {
    ParsedCookieLine line(c.text);
    EXPECT_EQ(line.SameSite().first, c.same_site) << c.text;
    EXPECT_EQ(line.SameSite().second, c.token) << c.text;
    EXPECT_EQ(line.Priority(), c.priority) << c.text;
  }
}

TEST(ParsedCookieLineTest, ForEachAttributeStopsOnFalse) {
  ParsedCookieLine line("a=b; x=1; y; z=3");
  std::string seen;
  // The cookie's own pair "a" is not visited. The visitor sees x, then refuses y, so z is never
  // reached and the names collected are "xy".
  EXPECT_FALSE(line.ForEachAttribute([&](std::string_view n, std::string_view) {
    seen += n;
    return n != "y";
  }));
  EXPECT_EQ(seen, "xy");
  EXPECT_TRUE(line.ForEachAttribute(
      [](std::string_view, std::string_view) { return true; }));
}

}  // namespace
}  // namespace net
