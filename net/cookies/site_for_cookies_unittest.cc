/*
 * Checks how SiteForCookies values are made, compared, ordered and matched against URLs. The
 * values come from an origin, a URL or a ready-made site. The last way is the one used here to get
 * a value that names a real site and is still null, because its frame chain left the scheme.
 * Tables are walked in loops whose SCOPED_TRACE names the failing row.
 */
#include "net/cookies/site_for_cookies.h"

#include <optional>

#include "base/check.h"
#include "gtest/gtest.h"

namespace net {
namespace {

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

// A site-for-cookies whose frame chain left its scheme.
SiteForCookies CrossSchemeSite(const char* site_url) {
  std::optional<SiteForCookies> site =
      SiteForCookiesFromSite(Origin(site_url), /*schemefully_same=*/false);
  CHECK(site);
  return *site;
}

TEST(SiteForCookiesTest, NullValues) {
  const SiteForCookies kNulls[] = {
      SiteForCookies(),
      SiteForCookiesFromOrigin(url::SecurityOrigin()),
      SiteForCookiesFromUrl(url::CanonicalURL("data:text/plain,x")),
      SiteForCookiesFromUrl(url::CanonicalURL("not a url")),
      CrossSchemeSite("https://example.com/"),
  };
  const SiteForCookies real =
      SiteForCookiesFromUrl(url::CanonicalURL("https://example.com/"));
  for (const SiteForCookies& null : kNulls) {
    SCOPED_TRACE(null.ToDebugString());
    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(null.SiteUrl().spec().empty());
    // Null values count as the same whatever site they hold, so the cross-scheme entry has to
    // match the default one.
    EXPECT_TRUE(null.SameSiteForCookies(kNulls[0]));
    EXPECT_FALSE(null.SameSiteForCookies(real));
    EXPECT_FALSE(real.SameSiteForCookies(null));
    // For the cross-scheme entry this URL lies on the very site it holds, yet a null value has no
    // first party in the schemeful test.
    EXPECT_FALSE(null.IsFirstParty(url::CanonicalURL("https://example.com/")));
  }
  EXPECT_FALSE(real.IsNull());
  EXPECT_EQ(SiteForCookies().ToDebugString(),
            "SiteForCookies: {site=null; schemefully_same=false}");
  EXPECT_EQ(
      CrossSchemeSite("https://example.com/").ToDebugString(),
      "SiteForCookies: {site=https://example.com; schemefully_same=false}");
}

TEST(SiteForCookiesTest, FromOriginReducesToTheSite) {
  const SiteForCookies site =
      SiteForCookiesFromOrigin(Origin("https://www.example.com:8443/path?q"));
  EXPECT_TRUE(site.schemefully_same());
  EXPECT_EQ(site.scheme(), "https");
  EXPECT_EQ(site.SiteUrl().spec(), "https://example.com/");
  EXPECT_EQ(
      site.ToDebugString(),
      "SiteForCookies: {site=https://example.com; schemefully_same=true}");
  EXPECT_TRUE(site.SameSiteForCookies(SiteForCookiesFromUrl(
      url::CanonicalURL("https://other.example.com/"))));
  // Same host, other scheme: the scheme is part of the site, so the two differ.
  EXPECT_FALSE(site.SameSiteForCookies(
      SiteForCookiesFromUrl(url::CanonicalURL("http://example.com/"))));

  // A copy of an opaque value is still null and still the same for cookies.
  const SiteForCookies opaque =
      SiteForCookiesFromOrigin(url::SecurityOrigin());
  const SiteForCookies copy = opaque;
  EXPECT_TRUE(copy.IsNull());
  // The copy shares the nonce of its source, which keeps the opaque sites equal.
  EXPECT_TRUE(copy.site() == opaque.site());
  EXPECT_EQ(copy.scheme(), "");
}

TEST(SiteForCookiesTest, FromSiteTakesOnlySiteForms) {
  struct Case {
    const char* origin;
    bool accepted;
  } const kCases[] = {
      {"https://example.com/", true},
      {"http://localhost:8080/", false},  // The port is not the default.
      {"https://www.example.com/", false},
      {"https://127.0.0.1/", true},
      {"file:///", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.origin);
    std::optional<SiteForCookies> site =
        SiteForCookiesFromSite(Origin(c.origin), /*schemefully_same=*/true);
    ASSERT_EQ(site.has_value(), c.accepted);
    if (site) {
      EXPECT_FALSE(site->IsNull());
    }
  }
  // An opaque origin is its own site: accepted, and null.
  const url::SecurityOrigin opaque;
  std::optional<SiteForCookies> site = SiteForCookiesFromSite(opaque, true);
  ASSERT_TRUE(site);
  EXPECT_TRUE(site->IsNull());
  EXPECT_TRUE(site->site() == SchemefulSite(opaque));
}

TEST(SiteForCookiesTest, FirstParty) {
  const SiteForCookies https =
      SiteForCookiesFromUrl(url::CanonicalURL("https://example.com/"));
  const SiteForCookies file =
      SiteForCookiesFromUrl(url::CanonicalURL("file:///etc/hosts"));
  const SiteForCookies cross_scheme = CrossSchemeSite("https://example.com/");
  const SiteForCookies null;
  // The two flags are the expected answers with and without the scheme. "ws" counts as "http", so
  // against the https site it fails the first test and passes the second. "notexample.com" ends in
  // the same letters but is another domain.
  struct Case {
    const SiteForCookies* site;
    const char* url;
    bool schemeful;
    bool plain;
  } const kCases[] = {
      {&https, "https://example.com/", true, true},
      {&https, "https://a.b.example.com:444/x", true, true},
      {&https, "http://sub.example.com/", false, true},
      {&https, "wss://example.com/socket", true, true},
      {&https, "ws://example.com/socket", false, true},
      {&https, "https://example.org/", false, false},
      {&https, "https://notexample.com/", false, false},
      {&https, "data:text/plain,x", false, false},
      {&https, "", false, false},
      {&file, "file:///tmp/x", true, true},
      {&file, "https://example.com/", false, false},
      {&cross_scheme, "https://example.com/", false, true},
      {&cross_scheme, "http://example.com/", false, true},
      {&null, "https://example.com/", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.site->ToDebugString() + " " + c.url);
    const url::CanonicalURL url(c.url);
    EXPECT_EQ(c.site->IsFirstPartyFor(url, /*schemeful=*/true), c.schemeful);
    EXPECT_EQ(c.site->IsFirstPartyFor(url, /*schemeful=*/false), c.plain);
    EXPECT_EQ(c.site->IsFirstParty(url), c.schemeful);
  }
}

TEST(SiteForCookiesTest, Ordering) {
  // Ascending.
  const SiteForCookies kOrdered[] = {
      SiteForCookiesFromUrl(url::CanonicalURL("http://b.test/")),
      SiteForCookiesFromUrl(url::CanonicalURL("https://a.test/")),
      SiteForCookiesFromUrl(url::CanonicalURL("https://b.test/")),
  };
  const SiteForCookies null;
  for (size_t i = 0; i < std::size(kOrdered); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(null < kOrdered[i]);
    EXPECT_FALSE(kOrdered[i] < null);
    for (size_t j = 0; j < std::size(kOrdered); ++j) {
      // With i equal to j this also checks that no value is less than itself.
      EXPECT_EQ(kOrdered[i] < kOrdered[j], i < j) << j;
    }
  }
  // Null values are equivalent, whatever their sites.
  const SiteForCookies cross_scheme = CrossSchemeSite("https://a.test/");
  // Neither is less than the other, so an ordered container would treat them as one key.
  EXPECT_FALSE(null < cross_scheme);
  EXPECT_FALSE(cross_scheme < null);
}

}  // namespace
}  // namespace net
