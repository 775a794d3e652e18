/*
 * Checks each condition of CookieDeletionFilter on its own, then some of them in combination.
 * Cookies are made from Set-Cookie text through the real creation path, so host-only, persistent
 * and partitioned cookies get those properties from their attributes. The local Matches helper
 * applies a filter with default access terms; the one test that needs other terms calls the filter
 * directly. Many tests change a single filter step by step, so conditions set earlier still apply
 * to later expectations.
 */
#include "net/cookies/cookie_deletion_filter.h"

#include <string>

#include "gtest/gtest.h"
#include "net/cookies/stored_cookie.h"

namespace net {
namespace {

// A fixed instant, so the range tests can compare exact times without reading the clock.
const base::WallTime kT =
    base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);

// The verdict is printed when creation is refused, which tells why the line was not accepted. The
// test then goes on with a default cookie instead of reading an empty optional.
StoredCookie Cookie(const char* url, const char* line,
                    base::WallTime creation = kT,
                    std::optional<CookiePartitionKey> key = std::nullopt) {
  CookieInclusionVerdict verdict;
  std::optional<StoredCookie> cookie =
      CreateStoredCookie(url::CanonicalURL(url), line, creation, std::nullopt,
                         key, CookieSourceKind::kHttp, &verdict);
  EXPECT_TRUE(cookie) << line << ": " << verdict.ToString();
  return cookie.value_or(StoredCookie());
}

CookiePartitionKey Key(const char* top, bool nonced = false) {
  return CookiePartitionKey(
      SchemefulSite(url::CanonicalURL(top)),
      CookiePartitionKey::AncestorChain::kCrossSite,
      nonced ? std::optional<base::RandomToken>(base::RandomToken(1, 2))
             : std::nullopt);
}

bool Matches(const CookieDeletionFilter& filter, const StoredCookie& cookie) {
  return filter.Matches(cookie, CookieAccessTerms());
}

TEST(CreationTimeRangeTest, Bounds) {
  const base::TimeDelta s = base::TimeDelta::FromSeconds(1);
  // Covers both readings of a range: equal bounds accept that one instant and nothing a second to
  // either side, while other ranges include the begin and exclude the end. The last row shows the
  // exclusion with both bounds set: T+1s is outside [T, T+1s).
  struct Row {
    base::WallTime begin, end, time;
    bool contains;
  } const kRows[] = {
      {base::WallTime(), base::WallTime(), kT, true},  // Open both ways.
      {kT, kT, kT, true},                              // The instant.
      {kT, kT, kT + s, false},
      {kT, kT, kT - s, false},
      {base::WallTime(), kT, kT - s, true},  // Before T.
      {base::WallTime(), kT, kT, false},     // End excluded.
      {kT, base::WallTime(), kT, true},      // Begin included.
      {kT, base::WallTime(), kT - s, false},
      {kT, kT + s, kT + s, false},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(CreationTimeRange(row.begin, row.end).Contains(row.time),
              row.contains);
  }
}

TEST(CookieDeletionFilterTest, EmptyFilterMatchesEverything) {
  // Nothing is set, and the default key set holds all partition keys, so partitioned and
  // unpartitioned cookies both pass.
  CookieDeletionFilter filter;
  EXPECT_TRUE(Matches(filter, Cookie("https://a.test/", "n=v")));
  EXPECT_TRUE(
      Matches(filter, Cookie("https://a.test/", "n=v; Secure; Partitioned", kT,
                             Key("https://top.test/"))));
}

TEST(CookieDeletionFilterTest, SessionControl) {
  const StoredCookie session = Cookie("https://a.test/", "s=v");
  // Max-Age is what makes this cookie persistent; the one above has neither Max-Age nor Expires
  // and ends with the session.
  const StoredCookie persistent = Cookie("https://a.test/", "p=v; Max-Age=100");
  CookieDeletionFilter filter;
  filter.session_control =
      CookieDeletionFilter::SessionControl::kSessionCookiesOnly;
  EXPECT_TRUE(Matches(filter, session));
  EXPECT_FALSE(Matches(filter, persistent));
  filter.session_control =
      CookieDeletionFilter::SessionControl::kPersistentCookiesOnly;
  EXPECT_FALSE(Matches(filter, session));
  EXPECT_TRUE(Matches(filter, persistent));
}

TEST(CookieDeletionFilterTest, CreationRange) {
  CookieDeletionFilter filter;
  // Equal bounds ask for exactly kT, so a cookie made one second later is kept.
  filter.creation_range = CreationTimeRange(kT, kT);
  EXPECT_TRUE(Matches(filter, Cookie("https://a.test/", "n=v", kT)));
  EXPECT_FALSE(Matches(filter, Cookie("https://a.test/", "n=v",
                                      kT + base::TimeDelta::FromSeconds(1))));
}

TEST(CookieDeletionFilterTest, HostNeverMatchesADomainCookie) {
  CookieDeletionFilter filter;
  filter.host = "a.test";
  EXPECT_TRUE(Matches(filter, Cookie("https://a.test/", "n=v")));
  // The Domain attribute names the very same host, but turns the cookie into a domain cookie,
  // which the host condition refuses.
  EXPECT_FALSE(
      Matches(filter, Cookie("https://a.test/", "n=v; Domain=a.test")));
  // A host cookie, but of another host: the condition does not extend to subdomains.
  EXPECT_FALSE(Matches(filter, Cookie("https://www.a.test/", "n=v")));
}

TEST(CookieDeletionFilterTest, NameAndValue) {
  const StoredCookie cookie = Cookie("https://a.test/", "n=v");
  CookieDeletionFilter filter;
  filter.name = "n";
  EXPECT_TRUE(Matches(filter, cookie));
  // The name still matches, so this failure comes from the value alone.
  filter.value = "w";
  EXPECT_FALSE(Matches(filter, cookie));
  filter.value = "v";
  EXPECT_TRUE(Matches(filter, cookie));
  // The reverse: the value "v" still fits and the name alone refuses the cookie.
  filter.name = "m";
  EXPECT_FALSE(Matches(filter, cookie));
}

TEST(CookieDeletionFilterTest, Url) {
  CookieDeletionFilter filter;
  filter.url = url::CanonicalURL("https://www.a.test/x");
  EXPECT_TRUE(Matches(filter, Cookie("https://www.a.test/", "n=v; HttpOnly")));
  EXPECT_TRUE(Matches(filter, Cookie("https://a.test/", "n=v; Domain=a.test")));
  EXPECT_FALSE(Matches(filter, Cookie("https://a.test/", "n=v")));
  EXPECT_FALSE(
      Matches(filter, Cookie("https://www.a.test/y/", "n=v; Path=/y")));
  // Over http a Secure cookie is out of reach under default terms. Terms that declare the URL
  // trustworthy let it through, which shows that the caller's terms reach the cookie's own rules.
  filter.url = url::CanonicalURL("http://www.a.test/");
  const StoredCookie secure = Cookie("https://www.a.test/", "n=v; Secure");
  EXPECT_FALSE(Matches(filter, secure));
  CookieAccessTerms trusted;
  trusted.url_is_trustworthy = true;
  EXPECT_TRUE(filter.Matches(secure, trusted));
}

// A URL of a scheme without a default port matches its own cookies; one
// that is no URL matches none.
TEST(CookieDeletionFilterTest, UrlWithoutADefaultPortMatchesItsCookies) {
  CookieDeletionFilter filter;
  filter.url = url::CanonicalURL("file:///tmp/a.html");
  // The scheme has no default port, yet the filter doesn't reject the URL for that; a string that
  // fails to parse is rejected.
  EXPECT_TRUE(Matches(filter, Cookie("file:///tmp/a.html", "n=v")));
  filter.url = url::CanonicalURL("not a url");
  EXPECT_FALSE(Matches(filter, Cookie("https://a.test/", "n=v")));
}

TEST(CookieDeletionFilterTest, DomainSetsUseRegistrableDomains) {
  const StoredCookie host = Cookie("https://a.test/", "n=v");
  const StoredCookie sub = Cookie("https://www.a.test/", "n=v");
  const StoredCookie domain =
      Cookie("https://www.a.test/", "n=v; Domain=a.test");
  const StoredCookie other = Cookie("https://b.test/", "n=v");
  CookieDeletionFilter filter;
  // One entry covers the host cookie, the subdomain's host cookie and the domain cookie, because
  // all three have the key "a.test".
  filter.domains_to_delete = std::set<std::string>{"a.test"};
  EXPECT_TRUE(Matches(filter, host));
  EXPECT_TRUE(Matches(filter, sub));
  EXPECT_TRUE(Matches(filter, domain));
  EXPECT_FALSE(Matches(filter, other));
  // The same key is now in both sets, and being ignored wins over being listed for deletion.
  filter.domains_to_ignore = std::set<std::string>{"a.test"};
  EXPECT_FALSE(Matches(filter, host));
  EXPECT_FALSE(Matches(filter, sub));
  EXPECT_FALSE(Matches(filter, domain));

  // With no set of domains to delete, everything outside the ignored ones matches.
  CookieDeletionFilter ignore_only;
  ignore_only.domains_to_ignore = std::set<std::string>{"a.test"};
  EXPECT_FALSE(Matches(ignore_only, sub));
  EXPECT_TRUE(Matches(ignore_only, other));
}

TEST(CookieDeletionFilterTest, IpLiteralsAreTheirOwnKeyDomain) {
  const StoredCookie ip = Cookie("http://10.1.2.3/", "n=v");
  EXPECT_EQ(CookieDeletionFilter::KeyDomain("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(CookieDeletionFilter::KeyDomain(".www.a.test"), "a.test");
  EXPECT_EQ(CookieDeletionFilter::KeyDomain(".intranet"), "intranet");
  CookieDeletionFilter filter;
  filter.domains_to_delete = std::set<std::string>{"10.1.2.3"};
  EXPECT_TRUE(Matches(filter, ip));
}

TEST(CookieDeletionFilterTest, Partitions) {
  const StoredCookie plain = Cookie("https://a.test/", "n=v");
  const StoredCookie in_top =
      Cookie("https://a.test/", "n=v; Secure; Partitioned", kT,
             Key("https://top.test/"));
  const StoredCookie in_other =
      Cookie("https://a.test/", "n=v; Secure; Partitioned", kT,
             Key("https://o.test/"));
  CookieDeletionFilter filter;
  EXPECT_TRUE(Matches(filter, in_top));  // All keys by default.
  // Unpartitioned cookies now drop out, while the key set still accepts every partition.
  filter.partitioned_only = true;
  EXPECT_FALSE(Matches(filter, plain));
  EXPECT_TRUE(Matches(filter, in_top));
  // Narrows the set to one top-level site, so the cookie partitioned under o.test no longer
  // matches.
  filter.partition_keys = PartitionKeySet(Key("https://top.test/"));
  EXPECT_TRUE(Matches(filter, in_top));
  EXPECT_FALSE(Matches(filter, in_other));
  // The key set still names only top.test, yet the unpartitioned cookie matches again: that set
  // applies to partitioned cookies alone.
  filter.partitioned_only = false;
  EXPECT_TRUE(Matches(filter, plain));
}

TEST(CookieDeletionFilterTest, ConditionsInOrderFirstFailureEnds) {
  // A cookie failing an early condition is refused whatever the later ones
  // would say; the filter moves.
  CookieDeletionFilter filter;
  filter.session_control =
      CookieDeletionFilter::SessionControl::kSessionCookiesOnly;
  filter.url = url::CanonicalURL("https://a.test/");
  // The filter can be moved but not copied; both conditions must survive the move.
  CookieDeletionFilter moved = std::move(filter);
  // The URL would accept this cookie, but Max-Age makes it persistent, and the session condition
  // refuses it.
  EXPECT_FALSE(Matches(moved, Cookie("https://a.test/", "n=v; Max-Age=10")));
  EXPECT_TRUE(Matches(moved, Cookie("https://a.test/", "n=v")));
}

}  // namespace
}  // namespace net
