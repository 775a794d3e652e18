/*
 * Checks the cache through its public calls: what a lookup finds under a stored rule, what is
 * refused, and how eviction, replacement and handles behave. The helpers turn plain strings into
 * requests and headers, so a test reads as URLs in and URLs out. The expected results rest on the
 * canonical queries that the rule code produces.
 */
#include "net/http/no_vary_search_cache.h"

#include <memory>

#include "gtest/gtest.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

HttpRequestInfo Request(const std::string& url) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(url);
  request.method = "GET";
  return request;
}

HttpResponseHeaders Headers(const std::string& no_vary_search) {
  return HttpResponseHeaders(HttpText::JoinRawHeaderBlock(
      "HTTP/1.1 200 OK\nNo-Vary-Search: " + no_vary_search + "\n"));
}

// The recorded URL that answers `url`, or "" for none.
std::string Found(NoVarySearchCache& cache, const std::string& url) {
  bool base_matched = false;
  // A hit here also counts as a use and moves the entry to the front.
  auto result = cache.Lookup(Request(url), &base_matched);
  return result ? result->original_url.spec() : "";
}

TEST(NoVarySearchCacheTest, LookupUnderTheStoredRule) {
  NoVarySearchCache cache(10);
  cache.InsertFromResponse(Request("https://a.test/p?utm=1&id=5"),
                           Headers("params=(\"utm\")"));
  // utm is dropped before comparing, so the stored URL's canonical query is "id=5"; an extra x=1
  // makes it "id=5&x=1" and misses.
  struct Case {
    const char* url;
    const char* found;
  } cases[] = {
      {"https://a.test/p?utm=2&id=5", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=5", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=6", ""},
      {"https://a.test/p?id=5&utm=9", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=5&x=1", ""},
      {"https://a.test/q?id=5", ""},
      {"https://u:p@a.test/p?id=5", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, Found(cache, c.url)) << c.url;
  bool base_matched = false;
  EXPECT_FALSE(cache.Lookup(Request("https://a.test/p?id=6"), &base_matched));
  // True although no entry matched: the path is known, the query is not.
  EXPECT_TRUE(base_matched);
  EXPECT_FALSE(cache.Lookup(Request("https://a.test/other"), &base_matched));
  EXPECT_FALSE(base_matched);

  // Responses without a usable rule are not recorded.
  cache.InsertFromResponse(Request("https://a.test/r?x=1"), Headers("params=()"));
  cache.InsertFromResponse(Request("https://u@a.test/r?x=1"),
                           Headers("params=(\"x\")"));
  // "params=()" means the same as no rule and the second URL has a user name, so the first entry
  // stays alone.
  EXPECT_EQ(1u, cache.size());
}

TEST(NoVarySearchCacheTest, LimitReplacementAndHandles) {
  NoVarySearchCache cache(1);
  // A bare "params" ignores all parameters, so both a=1 and z=9 reduce to an empty canonical
  // query.
  cache.InsertFromResponse(Request("https://a.test/p?a=1"), Headers("params"));
  bool matched = false;
  auto first = cache.Lookup(Request("https://a.test/p?z=9"), &matched);
  ASSERT_TRUE(first);
  cache.InsertFromResponse(Request("https://a.test/q?b=1"), Headers("params"));
  EXPECT_EQ(1u, cache.size());
  EXPECT_EQ("", Found(cache, "https://a.test/p?a=1"));
  // The evicted entry's handle does nothing.
  cache.EraseByHandle(first->erase_handle);
  EXPECT_EQ(1u, cache.size());

  // The same canonical query spelt another way replaces the entry.
  NoVarySearchCache unordered(5);
  unordered.InsertFromResponse(Request("https://a.test/p?a=2&b=1"),
                               Headers("key-order"));
  unordered.InsertFromResponse(Request("https://a.test/p?b=1&a=2"),
                               Headers("key-order"));
  EXPECT_EQ(1u, unordered.size());
  // Both spellings reduce to "a=2&b=1", but the answer carries the text of the later one.
  EXPECT_EQ("https://a.test/p?b=1&a=2", Found(unordered, "https://a.test/p?a=2&b=1"));
  auto found = unordered.Lookup(Request("https://a.test/p?a=2&b=1"), &matched);
  ASSERT_TRUE(found);
  unordered.EraseByHandle(found->erase_handle);
  EXPECT_EQ(0u, unordered.size());
  EXPECT_EQ("", Found(unordered, "https://a.test/p?a=2&b=1"));
}

}  // namespace
}  // namespace net
