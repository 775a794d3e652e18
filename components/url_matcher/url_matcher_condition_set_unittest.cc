#include "components/url_matcher/url_matcher_condition_set.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace url_matcher {
namespace {

using Q = URLQueryElementMatcherCondition;

TEST(URLQueryElementMatcherConditionTest, Table) {
  const struct {
    const char* key;
    const char* value;
    Q::QueryValueMatchType value_match;
    Q::QueryElementType element;
    Q::Type type;
    const char* query;
    bool expected;
  } kCases[] = {
      // Every element with the key must carry the value, and one must exist.
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=1&b=2&a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=1&a=2", false},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "b=1", false},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=11", false},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "ba=1&a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "ba=2&a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_PREFIX, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=12&a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_PREFIX, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ALL, "a=12&a=2", false},
      // A bare key: the element must end after it. The delimiter that closes
      // one element opens the next, so "a&a=1" is seen as two elements.
      {"a", "", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY, Q::MATCH_ALL,
       "a&a", true},
      {"a", "", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY, Q::MATCH_ALL,
       "a&a=1", false},
      {"a", "", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY, Q::MATCH_ALL,
       "a=1", false},
      // The first or the last element with the key decides.
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_FIRST, "a=1&a=2", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_FIRST, "a=2&a=1", false},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_LAST, "a=2&a=1", true},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_LAST, "a=1&a=2", false},
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_LAST, "b=1", false},
      // Finding the pattern is the whole test of MATCH_ANY.
      {"a", "1", Q::QUERY_VALUE_MATCH_EXACT, Q::ELEMENT_TYPE_KEY_VALUE,
       Q::MATCH_ANY, "b=2", true},
  };
  for (const auto& c : kCases) {
    URLMatcherConditionFactory factory;
    const Q condition(c.key, c.value, c.value_match, c.element, c.type,
                      &factory);
    const url::CanonicalURL url(std::string("http://h/?") + c.query);
    EXPECT_EQ(
        condition.IsMatch(factory.CanonicalizeURLForComponentSearches(url)),
        c.expected)
        << c.key << "=" << c.value << " type " << c.type << " on " << c.query;
  }
}

TEST(URLQueryElementMatcherConditionTest, PatternsAndForcedTypes) {
  URLMatcherConditionFactory factory;
  const Q all(std::string("a"), "1", Q::QUERY_VALUE_MATCH_EXACT,
              Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory);
  EXPECT_EQ(all.string_pattern()->pattern(),
            "\xFC"
            "a=");
  EXPECT_EQ(all.match_type(), Q::MATCH_ALL);

  const Q any(std::string("a"), "1", Q::QUERY_VALUE_MATCH_EXACT,
              Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ANY, &factory);
  EXPECT_EQ(any.string_pattern()->pattern(),
            "\xFC"
            "a=1\xFC");

  // Nothing left to compare after the key: a presence test.
  const Q prefix_key(std::string("a"), "", Q::QUERY_VALUE_MATCH_PREFIX,
                     Q::ELEMENT_TYPE_KEY, Q::MATCH_ALL, &factory);
  EXPECT_EQ(prefix_key.match_type(), Q::MATCH_ANY);
  EXPECT_EQ(prefix_key.string_pattern()->pattern(),
            "\xFC"
            "a");
  const Q prefix_value(std::string("b"), "", Q::QUERY_VALUE_MATCH_PREFIX,
                       Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory);
  EXPECT_EQ(prefix_value.match_type(), Q::MATCH_ANY);
  EXPECT_EQ(prefix_value.string_pattern()->pattern(),
            "\xFC"
            "b=");
}

TEST(URLQueryElementMatcherConditionTest, ValuesOfOneKeyStayApart) {
  URLMatcherConditionFactory factory;
  URLMatcherConditionSet::QueryConditions conditions;
  conditions.insert(Q(std::string("a"), "1", Q::QUERY_VALUE_MATCH_EXACT,
                      Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory));
  conditions.insert(Q(std::string("a"), "2", Q::QUERY_VALUE_MATCH_EXACT,
                      Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory));
  conditions.insert(Q(std::string("a"), "1", Q::QUERY_VALUE_MATCH_EXACT,
                      Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory));
  // One pattern, two conditions.
  EXPECT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions.begin()->string_pattern(),
            conditions.rbegin()->string_pattern());
}

TEST(URLMatcherFiltersTest, SchemeFilter) {
  const URLMatcherSchemeFilter one("https");
  EXPECT_TRUE(one.IsMatch(url::CanonicalURL("https://a/")));
  EXPECT_TRUE(one.IsMatch(url::CanonicalURL("HTTPS://a/")));
  EXPECT_FALSE(one.IsMatch(url::CanonicalURL("http://a/")));
  const URLMatcherSchemeFilter two(std::vector<std::string>{"ftp", "file"});
  EXPECT_TRUE(two.IsMatch(url::CanonicalURL("file:///x")));
  EXPECT_FALSE(two.IsMatch(url::CanonicalURL("https://a/")));
}

TEST(URLMatcherFiltersTest, PortFilter) {
  const URLMatcherPortFilter filter(
      {URLMatcherPortFilter::CreateRange(80),
       URLMatcherPortFilter::CreateRange(1000, 1010)});
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://a/")));  // Default 80.
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("https://a:80/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("https://a/")));
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://a:1000/")));
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://a:1010/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("http://a:1011/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("http://a:999/")));
}

TEST(URLMatcherFiltersTest, CidrBlockFilter) {
  net::IPAddress ten;
  net::IPAddress documentation;
  ASSERT_TRUE(net::ParseIPAddressLiteral("10.0.0.0", &ten));
  ASSERT_TRUE(net::ParseIPAddressLiteral("2001:db8::", &documentation));
  const URLMatcherCidrBlockFilter filter({{ten, 8}, {documentation, 32}});
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://10.1.2.3/")));
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://0xa.1/")));
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://[::ffff:10.1.2.3]/")));
  EXPECT_TRUE(filter.IsMatch(url::CanonicalURL("http://[2001:db8::1]/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("http://11.1.2.3/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("http://[2001:db9::1]/")));
  EXPECT_FALSE(filter.IsMatch(url::CanonicalURL("http://ten.example/")));
}

TEST(URLMatcherConditionSetTest, EveryPartMustHold) {
  URLMatcherConditionFactory factory;
  const URLMatcherCondition host = factory.CreateHostSuffixCondition("a.com");
  const URLMatcherCondition path =
      factory.CreateCondition(URLMatcherCondition::PATH_CONTAINS, "/p");
  const Q query(std::string("k"), "v", Q::QUERY_VALUE_MATCH_EXACT,
                Q::ELEMENT_TYPE_KEY_VALUE, Q::MATCH_ALL, &factory);
  const URLMatcherConditionSet set(
      5, {host, path}, {query},
      std::make_unique<URLMatcherSchemeFilter>("https"),
      std::make_unique<URLMatcherPortFilter>(
          std::vector<URLMatcherPortFilter::Range>{
              URLMatcherPortFilter::CreateRange(443)}));
  EXPECT_EQ(set.id(), 5u);
  EXPECT_EQ(set.conditions().size(), 2u);
  EXPECT_EQ(set.query_conditions().size(), 1u);

  const std::set<MatcherStringPattern::ID> all = {host.string_pattern()->id(),
                                                  path.string_pattern()->id(),
                                                  query.string_pattern()->id()};
  auto matches = [&](const char* spec,
                     const std::set<MatcherStringPattern::ID>& found) {
    const url::CanonicalURL url(spec);
    return set.IsMatch(found, url,
                       factory.CanonicalizeURLForComponentSearches(url));
  };
  EXPECT_TRUE(matches("https://x.a.com/p?k=v", all));
  EXPECT_FALSE(matches("http://x.a.com/p?k=v", all));       // Scheme.
  EXPECT_FALSE(matches("https://x.a.com:444/p?k=v", all));  // Port.
  EXPECT_FALSE(matches("https://x.a.com/q?k=v&p", all));    // Not in path.
  EXPECT_FALSE(matches("https://x.a.com/p?k=v&k=w", all));  // Query value.
  std::set<MatcherStringPattern::ID> without_query = all;
  without_query.erase(query.string_pattern()->id());
  EXPECT_FALSE(matches("https://x.a.com/p?k=v", without_query));
  std::set<MatcherStringPattern::ID> without_host = all;
  without_host.erase(host.string_pattern()->id());
  EXPECT_FALSE(matches("https://x.a.com/p?k=v", without_host));

  // Without filters and query conditions only the conditions count.
  const URLMatcherConditionSet plain(6, {host});
  const url::CanonicalURL url("ftp://a.com:21/");
  EXPECT_TRUE(plain.IsMatch({host.string_pattern()->id()}, url, ""));
}

}  // namespace
}  // namespace url_matcher
