#include "components/url_matcher/url_matcher_condition_factory.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace url_matcher {
namespace {

// Marker bytes as readable tags, for comparisons and failure messages.
std::string Show(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    switch (static_cast<unsigned char>(c)) {
      case BeginningOfURL:
        shown += "<B>";
        break;
      case EndOfDomain:
        shown += "<D>";
        break;
      case EndOfPath:
        shown += "<P>";
        break;
      case QueryComponentDelimiter:
        shown += "<Q>";
        break;
      case EndOfURL:
        shown += "<E>";
        break;
      default:
        shown += c;
    }
  }
  return shown;
}

std::string PatternOf(const URLMatcherCondition& condition) {
  return Show(condition.string_pattern()->pattern());
}

TEST(URLMatcherConditionFactoryTest, PatternTexts) {
  URLMatcherConditionFactory factory;
  const struct {
    URLMatcherCondition condition;
    URLMatcherCondition::Criterion criterion;
    const char* pattern;
  } kCases[] = {
      // Suffixes start at a label boundary.
      {factory.CreateHostSuffixCondition("example.com"),
       URLMatcherCondition::HOST_SUFFIX, ".example.com.<D>"},
      {factory.CreateHostSuffixCondition(".example.com."),
       URLMatcherCondition::HOST_SUFFIX, ".example.com.<D>"},
      {factory.CreateHostSuffixCondition(""), URLMatcherCondition::HOST_SUFFIX,
       ".<D>"},
      {factory.CreateHostEqualsCondition("example.com"),
       URLMatcherCondition::HOST_EQUALS, "<B>.example.com.<D>"},
      {factory.CreateHostEqualsCondition(".a."),
       URLMatcherCondition::HOST_EQUALS, "<B>.a.<D>"},
      {factory.CreateHostSuffixPathPrefixCondition("a.b", "/x"),
       URLMatcherCondition::HOST_SUFFIX_PATH_PREFIX, ".a.b.<D>/x"},
      {factory.CreateHostSuffixPathPrefixCondition("", ""),
       URLMatcherCondition::HOST_SUFFIX_PATH_PREFIX, ".<D>"},
      {factory.CreateHostEqualsPathPrefixCondition("a.b", "/x"),
       URLMatcherCondition::HOST_EQUALS_PATH_PREFIX, "<B>.a.b.<D>/x"},
      {factory.CreateQueryPrefixCondition("?a=1&b"),
       URLMatcherCondition::QUERY_PREFIX, "<P><Q>a=1<Q>b"},
      {factory.CreateQueryPrefixCondition("a"),
       URLMatcherCondition::QUERY_PREFIX, "<P><Q>a"},
      {factory.CreateQueryContainsCondition("x&y"),
       URLMatcherCondition::QUERY_CONTAINS, "x&y"},
      {factory.CreateQueryContainsCondition("?x"),
       URLMatcherCondition::QUERY_PREFIX, "<P><Q>x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.condition.criterion(), c.criterion) << c.pattern;
    EXPECT_EQ(PatternOf(c.condition), c.pattern);
  }
}

TEST(URLMatcherConditionFactoryTest, HostHelpers) {
  using F = URLMatcherConditionFactory;
  EXPECT_EQ(F::CanonicalizeHostSuffix(""), ".");
  EXPECT_EQ(F::CanonicalizeHostSuffix("a"), "a.");
  EXPECT_EQ(F::CanonicalizeHostSuffix("a."), "a.");
  EXPECT_EQ(F::CanonicalizeHostPrefix(""), ".");
  EXPECT_EQ(F::CanonicalizeHostPrefix("a"), ".a");
  EXPECT_EQ(F::CanonicalizeHostPrefix(".a"), ".a");
  EXPECT_EQ(F::CanonicalizeHostname("a.b"), ".a.b.");
  EXPECT_EQ(F::CanonicalizeHostname(""), ".");
  EXPECT_EQ(Show(F::CanonicalizeQuery("a&b", true, true)), "<Q>a<Q>b<Q>");
  EXPECT_EQ(Show(F::CanonicalizeQuery("a&&", false, false)), "a<Q><Q>");
  EXPECT_EQ(Show(F::CanonicalizeQuery("", true, false)), "<Q>");
}

TEST(URLMatcherConditionFactoryTest, PatternsAreSharedAndNumberedFromOne) {
  URLMatcherConditionFactory factory;
  const URLMatcherCondition first = factory.CreateHostSuffixCondition("a");
  EXPECT_EQ(first.string_pattern()->id(), 1u);
  const URLMatcherCondition again = factory.CreateHostSuffixCondition("a.");
  EXPECT_EQ(again.string_pattern(), first.string_pattern());
  // Another criterion with the same text shares the pattern too.
  const URLMatcherCondition same_text =
      factory.CreateCondition(URLMatcherCondition::HOST_CONTAINS, ".a.\xFE");
  EXPECT_EQ(same_text.string_pattern(), first.string_pattern());
  // Regular expressions have pattern sets of their own.
  const URLMatcherCondition regex =
      factory.CreateCondition(URLMatcherCondition::URL_MATCHES, ".a.\xFE");
  EXPECT_NE(regex.string_pattern(), first.string_pattern());
  EXPECT_EQ(regex.string_pattern()->id(), 2u);
  const URLMatcherCondition origin_regex = factory.CreateCondition(
      URLMatcherCondition::ORIGIN_AND_PATH_MATCHES, ".a.\xFE");
  EXPECT_EQ(origin_regex.string_pattern()->id(), 3u);
  EXPECT_EQ(factory.CreateHostEqualsCondition("b").string_pattern()->id(), 4u);

  // Forgotten patterns are made anew, under a new id.
  factory.ForgetUnusedPatterns({4});
  EXPECT_EQ(factory.CreateHostSuffixCondition("a").string_pattern()->id(), 5u);
  EXPECT_EQ(factory.CreateHostEqualsCondition("b").string_pattern()->id(), 4u);
  EXPECT_EQ(factory.CreateCondition(URLMatcherCondition::URL_MATCHES, ".a.\xFE")
                .string_pattern()
                ->id(),
            6u);
}

TEST(URLMatcherConditionFactoryTest, ComponentSearchTexts) {
  URLMatcherConditionFactory factory;
  const struct {
    const char* url;
    const char* expected;
  } kCases[] = {
      {"http://h/x?a=1&b=2", "<B>.h.<D>/x<P><Q>a=1<Q>b=2<Q><E>"},
      {"http://h/x", "<B>.h.<D>/x<P><E>"},
      {"http://h/x?", "<B>.h.<D>/x<P><Q><Q><E>"},
      {"https://User:Pw@WWW.Example.com:8443/A/b?Q#frag",
       "<B>.www.example.com.<D>/A/b<P><Q>Q<Q><E>"},
      {"http://[::1]/", "<B>.[::1].<D>/<P><E>"},
      {"file:///tmp/a", "<B>.<D>/tmp/a<P><E>"},
      {"data:text/plain,x", "<B>.<D>text/plain,x<P><E>"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Show(factory.CanonicalizeURLForComponentSearches(
                  url::CanonicalURL(c.url))),
              c.expected)
        << c.url;
  }
}

TEST(URLMatcherConditionFactoryTest, FullAndRegexSearchTexts) {
  URLMatcherConditionFactory factory;
  const struct {
    const char* url;
    const char* full;
    const char* origin_and_path;
  } kCases[] = {
      {"http://user:pass@example.com:80/p?q=1#frag",
       "<B>http://example.com/p?q=1<E>", "http://example.com/p"},
      {"https://example.com:443/", "<B>https://example.com/<E>",
       "https://example.com/"},
      {"https://example.com:8443/x?y", "<B>https://example.com:8443/x?y<E>",
       "https://example.com:8443/x"},
      {"ftp://u@example.com:21/f#a", "<B>ftp://example.com/f<E>",
       "ftp://example.com/f"},
  };
  for (const auto& c : kCases) {
    const url::CanonicalURL url(c.url);
    const std::string full = factory.CanonicalizeURLForFullSearches(url);
    EXPECT_EQ(Show(full), c.full) << c.url;
    EXPECT_EQ(factory.CanonicalizeURLForRegexSearches(url),
              full.substr(1, full.size() - 2));
    EXPECT_EQ(factory.CanonicalizeURLForOriginAndPathRegexSearches(url),
              c.origin_and_path);
    // Credentials never reach the searched texts.
    EXPECT_EQ(full.find("pass"), std::string::npos);
    EXPECT_EQ(full.find("user"), std::string::npos);
  }
}

TEST(URLMatcherConditionTest, CriterionKinds) {
  for (int value = 0; value < 20; ++value) {
    const URLMatcherCondition condition(
        static_cast<URLMatcherCondition::Criterion>(value), nullptr);
    const bool full =
        value == 2 || value == 6 || value == 10 || (value >= 14 && value <= 17);
    const bool regex = value == 18 || value == 19;
    EXPECT_EQ(condition.IsFullURLCondition(), full) << value;
    EXPECT_EQ(condition.IsRegexCondition(), regex) << value;
    EXPECT_EQ(condition.IsComponentCondition(), !full && !regex) << value;
  }
}

TEST(URLMatcherConditionTest, Ordering) {
  const MatcherStringPattern p1("b", 1);
  const MatcherStringPattern p2("a", 2);
  const MatcherStringPattern p2_other_text("c", 2);
  using C = URLMatcherCondition;
  // By criterion first.
  EXPECT_LT(C(C::HOST_SUFFIX, &p2), C(C::HOST_EQUALS, &p1));
  // Then id, then text; no pattern first.
  EXPECT_LT(C(C::HOST_SUFFIX, &p1), C(C::HOST_SUFFIX, &p2));
  EXPECT_LT(C(C::HOST_SUFFIX, &p2), C(C::HOST_SUFFIX, &p2_other_text));
  EXPECT_LT(C(C::HOST_SUFFIX, nullptr), C(C::HOST_SUFFIX, &p1));
  EXPECT_FALSE(C(C::HOST_SUFFIX, &p1) < C(C::HOST_SUFFIX, nullptr));
  EXPECT_FALSE(C(C::HOST_SUFFIX, nullptr) < C(C::HOST_SUFFIX, nullptr));
  EXPECT_FALSE(C(C::HOST_SUFFIX, &p1) < C(C::HOST_SUFFIX, &p1));
}

TEST(URLMatcherConditionTest, ContainsCriteriaCheckTheirComponent) {
  const MatcherStringPattern pattern("ab", 7);
  const url::CanonicalURL url("http://xab.com/ab?q=cd");
  using C = URLMatcherCondition;
  const std::set<MatcherStringPattern::ID> found = {7};
  EXPECT_TRUE(C(C::HOST_CONTAINS, &pattern).IsMatch(found, url));
  EXPECT_TRUE(C(C::PATH_CONTAINS, &pattern).IsMatch(found, url));
  // "ab" was found in the full text, but not in the query.
  EXPECT_FALSE(C(C::QUERY_CONTAINS, &pattern).IsMatch(found, url));
  EXPECT_TRUE(C(C::HOST_SUFFIX, &pattern).IsMatch(found, url));
  // Nothing holds unless the pattern was found.
  EXPECT_FALSE(C(C::HOST_SUFFIX, &pattern).IsMatch({8}, url));
  EXPECT_FALSE(C(C::HOST_CONTAINS, &pattern).IsMatch({}, url));
}

}  // namespace
}  // namespace url_matcher
