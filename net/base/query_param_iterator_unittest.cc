/*
 * Drains a query iterator into key and value pairs and compares them with hand-written lists, then
 * steps one iterator by hand and looks values up by key. Bare keys, repeated keys, a missing query
 * and an unusable URL give plain or empty results, not errors.
 */
#include "net/base/query_param_iterator.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

std::vector<std::pair<std::string, std::string>> Pairs(const char* text) {
  url::CanonicalURL url(text);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (QueryParamIterator it(url); !it.IsAtEnd(); it.Advance()) {
    pairs.emplace_back(std::string(it.GetKey()), it.GetUnescapedValue());
  }
  return pairs;
}

TEST(QueryParamIteratorTest, WalksPairsInOrder) {
  using P = std::vector<std::pair<std::string, std::string>>;
  // In a value '+' becomes a space and "%41" becomes 'A'. The repeated key "a" stays as two pairs.
  EXPECT_EQ(Pairs("https://a.test/?a=1&b=x+y%41&a=2"),
            P({{"a", "1"}, {"b", "x yA"}, {"a", "2"}}));
  EXPECT_EQ(Pairs("https://a.test/?flag&k=&=v"),
            P({{"flag", ""}, {"k", ""}, {"", "v"}}));
  // Splitting comes before unescaping, so "%26" ends up as '&' inside the value and starts no new
  // pair.
  EXPECT_EQ(Pairs("https://a.test/?p=%2F%3F%26%20"), P({{"p", "/?& "}}));
  EXPECT_TRUE(Pairs("https://a.test/path").empty());
  EXPECT_TRUE(Pairs("https://a.test/?").empty());
  EXPECT_TRUE(Pairs("not a url").empty());
}

TEST(QueryParamIteratorTest, RawValueAndCachedUnescapedValue) {
  url::CanonicalURL url("https://a.test/?k=a%20b");
  QueryParamIterator it(url);
  ASSERT_FALSE(it.IsAtEnd());
  EXPECT_EQ(it.GetValue(), "a%20b");
  const std::string& first = it.GetUnescapedValue();
  EXPECT_EQ(first, "a b");
  // Equal addresses show that the second call returns the same string object.
  EXPECT_EQ(&it.GetUnescapedValue(), &first);
  it.Advance();
  EXPECT_TRUE(it.IsAtEnd());
  EXPECT_EQ(it.GetKey(), "");
  EXPECT_EQ(it.GetUnescapedValue(), "");
}

TEST(QueryParamIteratorTest, FindQueryValue) {
  url::CanonicalURL url("https://a.test/?a=1&b=x+y%41&a=2&flag");
  std::string value;
  // The first of two equal keys wins: 1, not 2.
  ASSERT_TRUE(FindQueryValue(url, "a", &value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(FindQueryValue(url, "b", &value));
  EXPECT_EQ(value, "x yA");
  ASSERT_TRUE(FindQueryValue(url, "flag", &value));
  EXPECT_EQ(value, "");
  // Keys are compared case-sensitively.
  EXPECT_FALSE(FindQueryValue(url, "A", &value));
  EXPECT_FALSE(FindQueryValue(url, "c", &value));
}

}  // namespace
}  // namespace net
