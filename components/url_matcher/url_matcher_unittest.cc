#include "components/url_matcher/url_matcher.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace url_matcher {
namespace {

using IdSet = std::set<URLMatcherConditionSet::ID>;
using C = URLMatcherCondition;

class URLMatcherTest : public ::testing::Test {
 protected:
  URLMatcherConditionFactory* factory() { return matcher_.condition_factory(); }

  void Add(URLMatcherConditionSet::ID id,
           URLMatcherConditionSet::Conditions conditions) {
    matcher_.AddConditionSets(
        {std::make_shared<const URLMatcherConditionSet>(id, conditions)});
  }

  IdSet Match(const char* url) {
    return matcher_.MatchURL(url::CanonicalURL(url));
  }

  URLMatcher matcher_;
};

// The network context's host lists: one set per host, suffix or exact.
TEST_F(URLMatcherTest, HostConditionsOnTable) {
  URLMatcherConditionSet::Vector sets;
  URLMatcherConditionSet::ID id = 0;
  for (const char* suffix : {"example.com", "org", ""}) {
    sets.push_back(std::make_shared<const URLMatcherConditionSet>(
        ++id, URLMatcherConditionSet::Conditions{
                  factory()->CreateHostSuffixCondition(suffix)}));
  }
  for (const char* host : {"exact.net", "example.com"}) {
    sets.push_back(std::make_shared<const URLMatcherConditionSet>(
        ++id, URLMatcherConditionSet::Conditions{
                  factory()->CreateHostEqualsCondition(host)}));
  }
  matcher_.AddConditionSets(sets);

  const struct {
    const char* url;
    IdSet expected;
  } kCases[] = {
      // 1 example.com suffix, 2 org suffix, 3 every host, 4 exact.net,
      // 5 exactly example.com.
      {"http://example.com/", {1, 3, 5}},
      {"https://www.example.com/x", {1, 3}},
      {"http://a.b.example.com:8080/", {1, 3}},
      // Suffixes end at a label boundary.
      {"http://badexample.com/", {3}},
      {"http://example.com.evil.org/", {2, 3}},
      {"http://exact.net/", {3, 4}},
      {"http://www.exact.net/", {3}},
      {"http://exact.net.org/", {2, 3}},
      {"http://EXAMPLE.COM/", {1, 3, 5}},
      {"http://example.com./", {1, 3, 5}},
      {"http://user:pw@example.com/", {1, 3, 5}},
      {"file:///example.com/", {3}},
      {"http://[::1]/", {3}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Match(c.url), c.expected) << c.url;
}

TEST_F(URLMatcherTest, ConditionsOfAllKindsOnTable) {
  Add(1, {factory()->CreateHostSuffixPathPrefixCondition("a.com", "/docs")});
  Add(2, {factory()->CreateHostEqualsPathPrefixCondition("a.com", "/")});
  Add(3, {factory()->CreateQueryPrefixCondition("?x=1")});
  Add(4, {factory()->CreateQueryContainsCondition("y=2")});
  Add(5, {factory()->CreateCondition(C::HOST_CONTAINS, "ample")});
  Add(6, {factory()->CreateCondition(C::PATH_CONTAINS, "ample")});
  Add(7, {factory()->CreateCondition(C::URL_MATCHES, "^https://[^/]*\\.net/")});
  Add(8, {factory()->CreateCondition(C::ORIGIN_AND_PATH_MATCHES, "q=1")});
  Add(9, {factory()->CreateCondition(C::URL_MATCHES, "q=1$")});
  // Every condition of a set must hold.
  Add(10, {factory()->CreateHostSuffixCondition("a.com"),
           factory()->CreateQueryContainsCondition("y=2")});
  // Credentials are never searched.
  Add(11, {factory()->CreateCondition(C::URL_MATCHES, "secret")});
  Add(12, {factory()->CreateQueryContainsCondition("secret")});

  const struct {
    const char* url;
    IdSet expected;
  } kCases[] = {
      {"http://a.com/docs/x", {1, 2}},
      {"http://b.a.com/docs", {1}},
      {"http://a.com/doc", {2}},
      {"http://a.com/?x=1&y=2", {2, 3, 4, 10}},
      {"http://a.com/?z&x=1", {2}},
      {"http://b.com/?q&y=2", {4}},
      {"http://example.com/", {5}},
      {"http://b.com/example/?ample", {6}},
      {"https://x.net/q=1", {7, 8, 9}},
      {"https://x.net/?q=1", {7, 9}},
      {"http://x.net/?q=1#q=1", {9}},
      {"https://user:secret@x.net/#secret", {7}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Match(c.url), c.expected) << c.url;
}

TEST_F(URLMatcherTest, AddingUnderAnExistingIdReplaces) {
  Add(1, {factory()->CreateHostSuffixCondition("a.com")});
  Add(2, {factory()->CreateHostSuffixCondition("b.com")});
  EXPECT_EQ(Match("http://a.com/"), (IdSet{1}));
  Add(1, {factory()->CreateHostSuffixCondition("c.com")});
  EXPECT_EQ(Match("http://a.com/"), IdSet());
  EXPECT_EQ(Match("http://c.com/"), (IdSet{1}));
  // Sets added earlier keep working through later additions.
  EXPECT_EQ(Match("http://b.com/"), (IdSet{2}));
}

TEST_F(URLMatcherTest, SharedPatternsAndTriggers) {
  // Many sets share the common host condition; each is triggered by its rare
  // path condition, and still needs the common one.
  const URLMatcherCondition common =
      factory()->CreateHostSuffixCondition("a.com");
  URLMatcherConditionSet::Vector sets;
  for (int i = 1; i <= 20; ++i) {
    sets.push_back(std::make_shared<const URLMatcherConditionSet>(
        i, URLMatcherConditionSet::Conditions{
               common, factory()->CreateCondition(
                           C::PATH_CONTAINS, "/p" + std::to_string(i) + "/")}));
  }
  sets.push_back(std::make_shared<const URLMatcherConditionSet>(
      100, URLMatcherConditionSet::Conditions{common}));
  matcher_.AddConditionSets(sets);
  EXPECT_EQ(Match("http://x.a.com/p7/p13/"), (IdSet{7, 13, 100}));
  EXPECT_EQ(Match("http://b.com/p7/"), IdSet());
  EXPECT_EQ(Match("http://a.com/p21/"), (IdSet{100}));
}

TEST_F(URLMatcherTest, EmptyMatcherAndEmptySets) {
  EXPECT_EQ(Match("http://a.com/"), IdSet());
  // A set without conditions never matches.
  Add(1, {});
  EXPECT_EQ(Match("http://a.com/"), IdSet());
  const URLMatcherCondition host = factory()->CreateHostSuffixCondition("");
  Add(2, {host});
  EXPECT_EQ(Match("http://a.com/"), (IdSet{2}));
}

TEST_F(URLMatcherTest, QueryConditionsOfSets) {
  using Q = URLQueryElementMatcherCondition;
  const URLMatcherConditionSet::QueryConditions query = {
      Q("a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
        Q::MATCH_ALL, factory()),
      Q("b", "", Q::QUERY_VALUE_MATCH_PREFIX, Q::ELEMENT_TYPE_KEY_VALUE,
        Q::MATCH_ALL, factory())};
  matcher_.AddConditionSets({std::make_shared<const URLMatcherConditionSet>(
      1,
      URLMatcherConditionSet::Conditions{
          factory()->CreateHostSuffixCondition("a.com")},
      query, nullptr, nullptr)});
  EXPECT_EQ(Match("http://a.com/?a=1&b=x"), (IdSet{1}));
  EXPECT_EQ(Match("http://a.com/?b=&a=1&a=1"), (IdSet{1}));
  EXPECT_EQ(Match("http://a.com/?a=1&b=x&a=2"), IdSet());
  EXPECT_EQ(Match("http://a.com/?a=1"), IdSet());
  EXPECT_EQ(Match("http://a.com/?bb=1&a=1"), IdSet());
  EXPECT_EQ(Match("http://b.com/?a=1&b=x"), IdSet());
}

}  // namespace
}  // namespace url_matcher
