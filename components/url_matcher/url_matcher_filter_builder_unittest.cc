#include "components/url_matcher/url_matcher_filter_builder.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "components/url_matcher/error_log_capture_for_testing.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace url_matcher {
namespace {

using IdSet = std::set<URLMatcherConditionSet::ID>;

TEST(URLMatcherFilterBuilderTest, FilterToComponents) {
  const struct {
    const char* filter;
    bool valid;
    const char* scheme;
    const char* host;
    bool match_subdomains;
    uint16_t port;
    const char* path;
    const char* query;
  } kCases[] = {
      {"http://*", true, "http", "", true, 0, "", ""},
      {"ftp:*", true, "ftp", "", true, 0, "", ""},
      {"HTTPS://*", true, "https", "", true, 0, "", ""},
      {"*", true, "", "", true, 0, "", ""},
      {"*/a", true, "", "", true, 0, "/a", ""},
      {"example.com", true, "", ".example.com", true, 0, "", ""},
      {".example.com", true, "", "example.com", false, 0, "", ""},
      {"https://example.com", true, "https", ".example.com", true, 0, "", ""},
      {"http;//example.com", true, "http", ".example.com", true, 0, "", ""},
      {"EXAMPLE.com/Path?Q=1", true, "", ".example.com", true, 0, "/Path",
       "Q=1"},
      {"http://user:pw@example.com/", true, "http", ".example.com", true, 0,
       "/", ""},
      // Hosts in their canonical form.
      {"exa%6Dple.com", true, "", ".example.com", true, 0, "", ""},
      {"b\xC3\xBC"
       "cher.de",
       true, "", ".xn--bcher-kva.de", true, 0, "", ""},
      {".B\xC3\x9C"
       "CHER.de",
       true, "", "xn--bcher-kva.de", false, 0, "", ""},
      {"1.2.3.4", true, "", "1.2.3.4", false, 0, "", ""},
      {"0x7f.1", true, "", "127.0.0.1", false, 0, "", ""},
      {"[0:0::1]:90", true, "", "[::1]", false, 90, "", ""},
      {".1.2.3.4", true, "", "1.2.3.4", false, 0, "", ""},
      {".", true, "", "", false, 0, "", ""},
      // Ports.
      {"localhost:8080", true, "", ".localhost", true, 8080, "", ""},
      {"example.com:65535", true, "", ".example.com", true, 65535, "", ""},
      {"example.com:0", false, "", "", false, 0, "", ""},
      {"example.com:65536", false, "", "", false, 0, "", ""},
      {"localhost:99999", false, "", "", false, 0, "", ""},
      {"example.com:x", false, "", "", false, 0, "", ""},
      // Files and data.
      {"file:///tmp/a//b/%41", true, "file", "", true, 0, "/tmp/a/b/A", ""},
      {"file://localhost/tmp", true, "file", "", true, 0, "/tmp", ""},
      {"file://elsewhere/tmp", false, "", "", false, 0, "", ""},
      {"file:///tmp%2fx", false, "", "", false, 0, "", ""},
      {"file:///tmp%00x", false, "", "", false, 0, "", ""},
      {"/tmp", false, "", "", false, 0, "", ""},
      {"file:*", true, "file", "", true, 0, "", ""},
      {"data:text/plain,hi", true, "data", "", true, 0, "text/plain,hi", ""},
      // Nothing to take a host from.
      {"mailto:a@b", false, "", "", false, 0, "", ""},
      {"", false, "", "", false, 0, "", ""},
      {"http://", false, "", "", false, 0, "", ""},
  };
  for (const auto& c : kCases) {
    std::string scheme = "x", host = "x", path = "x", query = "x";
    bool match_subdomains = false;
    uint16_t port = 1;
    const bool valid = URLMatcherFilterBuilder::FilterToComponents(
        c.filter, &scheme, &host, &match_subdomains, &port, &path, &query);
    EXPECT_EQ(valid, c.valid) << c.filter;
    if (!valid || !c.valid)
      continue;
    EXPECT_EQ(scheme, c.scheme) << c.filter;
    EXPECT_EQ(host, c.host) << c.filter;
    EXPECT_EQ(match_subdomains, c.match_subdomains) << c.filter;
    EXPECT_EQ(port, c.port) << c.filter;
    EXPECT_EQ(path, c.path) << c.filter;
    EXPECT_EQ(query, c.query) << c.filter;
  }
}

class URLMatcherFilterBuilderMatchTest : public ::testing::Test {
 protected:
  void AllowFilters(const std::vector<std::string>& filters) {
    URLMatcherFilterBuilder::AddAllowFilters(&matcher_, filters, 1000);
  }
  IdSet Match(const char* url) {
    return matcher_.MatchURL(url::CanonicalURL(url));
  }
  URLMatcher matcher_;
};

TEST_F(URLMatcherFilterBuilderMatchTest, AllowFiltersOnTable) {
  AllowFilters({
      "example.com",         // 1
      ".exact.org",          // 2
      "https://secure.net",  // 3
      "ports.com:8080",      // 4
      "paths.com/docs",      // 5
      "q.com?a=1&b=*",       // 6
      "10.1.2.3",            // 7
      "B\xC3\x9C"
      "CHER.de",          // 8
      "0x7f.1",           // 9
      "[::1]",            // 10
      "ftp://*",          // 11
      "file:///tmp/",     // 12
      "data:text/plain",  // 13
      "r.com?a=1*&a=12",  // 14
      "s.com?a=1&a=2",    // 15
  });
  const struct {
    const char* url;
    IdSet expected;
  } kCases[] = {
      {"http://example.com/", {1}},
      {"ftp://www.example.com/x", {1, 11}},
      {"http://badexample.com/", {}},
      {"http://exact.org/", {2}},
      {"http://www.exact.org/", {}},
      {"https://secure.net/", {3}},
      {"https://a.secure.net/", {3}},
      {"http://secure.net/", {}},
      {"http://ports.com:8080/", {4}},
      {"http://ports.com/", {}},
      {"http://paths.com/docs/x", {5}},
      {"http://paths.com/doc", {}},
      // Every a= is exactly 1, some element starts with b=.
      {"http://q.com/?a=1&b=", {6}},
      {"http://q.com/?b=x&a=1&a=1", {6}},
      {"http://q.com/?a=1&b=x&a=2", {}},
      {"http://q.com/?a=1", {}},
      {"http://q.com/?a=12&b=x", {}},
      {"http://q.com/?bb=x&a=1", {}},
      // Elements of one key all hold, whatever their order: none is
      // dropped for sharing the key's pattern with another.
      {"http://r.com/?a=12", {14}},
      {"http://r.com/?a=13", {}},
      {"http://r.com/?a=12&a=1", {}},
      {"http://s.com/?a=1", {}},
      {"http://s.com/?a=2", {}},
      // IP literals match exactly, never as a suffix.
      {"http://10.1.2.3/", {7}},
      {"http://0xa.1.2.3/", {7}},
      {"http://5.10.1.2.3/", {}},
      {"http://xn--bcher-kva.de/", {8}},
      {"http://www.b\xC3\xBC"
       "cher.de/",
       {8}},
      {"http://127.0.0.1/", {9}},
      {"http://[0::1]:81/", {10}},
      {"ftp://anything/", {11}},
      {"file:///tmp/a", {12}},
      {"file:///etc/passwd", {}},
      {"data:text/plain,hello", {13}},
      {"data:text/html,x", {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Match(c.url), c.expected) << c.url;
}

TEST_F(URLMatcherFilterBuilderMatchTest, ALoneDotMatchesUrlsWithoutAHost) {
  AllowFilters({"."});
  EXPECT_EQ(Match("file:///x"), (IdSet{1}));
  EXPECT_EQ(Match("data:text/plain,x"), (IdSet{1}));
  EXPECT_EQ(Match("http://a.b/"), (IdSet{}));
}

TEST_F(URLMatcherFilterBuilderMatchTest, EverythingFilter) {
  AllowFilters({"*"});
  EXPECT_EQ(Match("http://a.b/"), (IdSet{1}));
  EXPECT_EQ(Match("file:///x"), (IdSet{1}));
  EXPECT_EQ(Match("https://[::1]:9/"), (IdSet{1}));
}

TEST_F(URLMatcherFilterBuilderMatchTest, OnlyTheFirstThousandFilters) {
  std::vector<std::string> filters;
  for (int i = 1; i <= 1005; ++i)
    filters.push_back("h" + std::to_string(i) + ".com");
  AllowFilters(filters);
  EXPECT_EQ(Match("http://h1.com/"), (IdSet{1}));
  EXPECT_EQ(Match("http://h1000.com/"), (IdSet{1000}));
  EXPECT_EQ(Match("http://h1001.com/"), IdSet());
}

TEST(URLMatcherFilterBuilderTest, AddFiltersNumbersAndLogsInvalidOnes) {
  ScopedErrorLogCapture log;
  URLMatcher matcher;
  URLMatcherConditionSet::ID id = 10;
  std::map<URLMatcherConditionSet::ID,
           URLMatcherFilterBuilder::FilterComponents>
      filters;
  URLMatcherFilterBuilder::AddFilters(
      &matcher, /*allow=*/false, &id,
      {"a.com", "bad.com:0", "https://b.com:99/p?x=1&y", "http://u:secret@/x",
       "user:secret@", "c.com"},
      &filters, 5);
  // Invalid filters take no id; the sixth is beyond the limit.
  EXPECT_EQ(id, 12u);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[11].host, ".a.com");
  EXPECT_FALSE(filters[11].allow);
  const URLMatcherFilterBuilder::FilterComponents& b = filters[12];
  EXPECT_EQ(b.scheme, "https");
  EXPECT_EQ(b.host, ".b.com");
  EXPECT_EQ(b.port, 99);
  EXPECT_EQ(b.path, "/p");
  EXPECT_EQ(b.query, "x=1&y");
  EXPECT_EQ(b.number_of_key_value_pairs, 2);
  EXPECT_TRUE(b.match_subdomains);

  // Credentials never reach the log.
  EXPECT_EQ(ScopedErrorLogCapture::lines(),
            (std::vector<std::string>{"Invalid pattern bad.com:0",
                                      "Invalid pattern http://***@/x",
                                      "Invalid pattern ***@"}));

  // Block filters need one matching element per condition, anywhere.
  EXPECT_EQ(matcher.MatchURL(url::CanonicalURL("https://b.com:99/p?x=2&y&x=1")),
            (IdSet{12}));
  EXPECT_EQ(matcher.MatchURL(url::CanonicalURL("https://b.com:99/p?x=2&y")),
            IdSet());
  EXPECT_EQ(matcher.MatchURL(url::CanonicalURL("https://b.com:99/p?x=1&y=1")),
            IdSet());
  EXPECT_EQ(matcher.MatchURL(url::CanonicalURL("http://a.com/")), (IdSet{11}));
  EXPECT_EQ(matcher.MatchURL(url::CanonicalURL("http://c.com/")), IdSet());
}

}  // namespace
}  // namespace url_matcher
