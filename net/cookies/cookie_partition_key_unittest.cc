/*
 * Checks how partition keys are serialised, ordered, collected into sets and derived from a
 * request's isolation key. The derivation is tested twice: once case by case with the expected
 * site and flag, and once by running both FromIsolationKey overloads over the same inputs and
 * comparing them. Keys are built from plain URLs, which the Site helper reduces to their sites.
 */
#include "net/cookies/cookie_partition_key.h"

#include "gtest/gtest.h"
#include "net/base/isolation_partition.h"

namespace net {
namespace {

using Chain = CookiePartitionKey::AncestorChain;

SchemefulSite Site(const char* url) {
  return SchemefulSite(url::CanonicalURL(url));
}

TEST(CookiePartitionKeyTest, Serialisation) {
  SerializedPartitionKeyResult none = SerializePartitionKey(std::nullopt);
  ASSERT_TRUE(none.key);
  EXPECT_EQ(none.key->top_level_site, "");
  EXPECT_TRUE(none.key->cross_site);

  CookiePartitionKey key(Site("https://www.a.test:8443/x"), Chain::kSameSite);
  SerializedPartitionKeyResult plain = SerializePartitionKey(key);
  ASSERT_TRUE(plain.key);
  EXPECT_EQ(plain.key->ToDebugString(), "https://a.test, same-site");

  CookiePartitionKey nonced(Site("https://a.test/"), Chain::kCrossSite,
                            base::RandomToken(1, 2));
  SerializedPartitionKeyResult refused = SerializePartitionKey(nonced);
  EXPECT_FALSE(refused.key);
  EXPECT_EQ(refused.error, "CookiePartitionKey is not serializeable");
  // A default SecurityOrigin is opaque, which alone is enough for a refusal, even without a nonce.
  CookiePartitionKey opaque(SchemefulSite(url::SecurityOrigin()),
                            Chain::kCrossSite);
  EXPECT_FALSE(SerializePartitionKey(opaque).key);
}

TEST(CookiePartitionKeyTest, OrderingAndSets) {
  CookiePartitionKey a(Site("https://a.test/"), Chain::kCrossSite);
  CookiePartitionKey a_same(Site("https://a.test/"), Chain::kSameSite);
  // The low half is all ones while the high half is 1, against 0 and 2 in a_high. Comparing the
  // low halves first would turn the expected order round.
  CookiePartitionKey a_low(Site("https://a.test/"), Chain::kSameSite,
                           base::RandomToken(1, ~uint64_t{0}));
  CookiePartitionKey a_high(Site("https://a.test/"), Chain::kSameSite,
                            base::RandomToken(2, 0));
  CookiePartitionKey b(Site("https://b.test/"), Chain::kSameSite);
  EXPECT_TRUE(a_same < a);      // Same site and nonce: the flag decides.
  EXPECT_TRUE(a < a_low);       // No nonce first.
  EXPECT_TRUE(a_low < a_high);  // High halves first, unsigned.
  EXPECT_TRUE(a_high < b);      // The site comes before everything.
  EXPECT_FALSE(a == a_same);

  // The extra parentheses are needed: without them the line would declare a function instead of a
  // variable.
  PartitionKeySet unpartitioned((std::optional<CookiePartitionKey>()));
  EXPECT_TRUE(unpartitioned.keys().empty());
  EXPECT_FALSE(unpartitioned.Contains(a));
  // The keys are passed out of order on purpose, because the lookups below work only if the
  // constructor sorts them.
  PartitionKeySet set({b, a_high, a});
  EXPECT_TRUE(set.Contains(a));
  EXPECT_TRUE(set.Contains(b));
  // Differs from a member of the set in the ancestor flag alone, which makes it a different
  // partition.
  EXPECT_FALSE(set.Contains(a_same));
  EXPECT_TRUE(PartitionKeySet::AllKeys().Contains(a_low));
}

TEST(CookiePartitionKeyTest, FromIsolationKey) {
  const SchemefulSite top = Site("https://top.test/");
  const SchemefulSite frame = Site("https://frame.test/");
  const SiteForCookies top_site = SiteForCookiesFromUrl(top.ToURL());
  NetworkIsolationKey key(top, frame);
  std::optional<CookiePartitionKey> same =
      CookiePartitionKey::FromIsolationKey(key, top_site, top, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->site(), top);
  EXPECT_FALSE(same->IsCrossSiteAncestor());
  // The request goes to frame.test while the site for cookies is top.test, so it is not first
  // party.
  EXPECT_TRUE(CookiePartitionKey::FromIsolationKey(key, top_site, frame, false)
                  ->IsCrossSiteAncestor());
  // A null site for cookies means cross-site even when the request goes to the top-level site
  // itself.
  EXPECT_TRUE(
      CookiePartitionKey::FromIsolationKey(key, SiteForCookies(), top, false)
          ->IsCrossSiteAncestor());
  // The same null site for cookies and a foreign request site, but a main frame navigation
  // overrides both.
  EXPECT_FALSE(
      CookiePartitionKey::FromIsolationKey(key, SiteForCookies(), frame, true)
          ->IsCrossSiteAncestor());

  base::RandomToken nonce(7, 8);
  NetworkIsolationKey nonced(top, frame, nonce);
  // Everything here but the nonce speaks for same-site: a first-party request and a main frame
  // navigation. The key must still come out cross-site.
  std::optional<CookiePartitionKey> from_nonced =
      CookiePartitionKey::FromIsolationKey(nonced, top_site, top, true);
  ASSERT_TRUE(from_nonced);
  EXPECT_EQ(from_nonced->site(), frame);  // A nonce keys by the frame.
  EXPECT_EQ(from_nonced->nonce(), nonce);
  EXPECT_TRUE(from_nonced->IsCrossSiteAncestor());

  EXPECT_FALSE(CookiePartitionKey::FromIsolationKey(
      NetworkIsolationKey::ForPartition(IsolationPartition::kDnsOverHttps),
      top_site, top, false));
  // An empty isolation key has no site to key by, so there is no partition at all.
  EXPECT_FALSE(CookiePartitionKey::FromIsolationKey(NetworkIsolationKey(),
                                                    top_site, top, false));
}

// A request's URL gives the partition its site gives.
TEST(CookiePartitionKeyTest, FromIsolationKeyForURLMatchesItsSite) {
  const SchemefulSite top = Site("https://top.test/");
  const SchemefulSite frame = Site("https://frame.test/");
  // One key for each way through the derivation: keyed by the top-level site, keyed by the frame
  // because of a nonce, and no partition.
  const NetworkIsolationKey keys[] = {
      NetworkIsolationKey(top, frame),
      NetworkIsolationKey(top, frame, base::RandomToken(7, 8)),
      NetworkIsolationKey()};
  const SiteForCookies sites_for_cookies[] = {
      SiteForCookiesFromUrl(top.ToURL()), SiteForCookies()};
  // In order: the top-level site itself, a subdomain of it, the same host under another scheme,
  // and a different site.
  const char* const urls[] = {"https://top.test/a?b", "https://x.top.test/",
                              "http://top.test/", "https://frame.test/"};
  for (const NetworkIsolationKey& key : keys) {
    for (const SiteForCookies& site_for_cookies : sites_for_cookies) {
      for (const char* url : urls) {
        for (const bool main_frame : {false, true}) {
          const url::CanonicalURL request_url(url);
          // Compares the optionals, not their contents, so for the empty isolation key both
          // overloads must return nothing.
          EXPECT_EQ(CookiePartitionKey::FromIsolationKey(
                        key, site_for_cookies, request_url, main_frame),
                    CookiePartitionKey::FromIsolationKey(
                        key, site_for_cookies, SchemefulSite(request_url),
                        main_frame))
              << url << " " << main_frame;
        }
      }
    }
  }
}

}  // namespace
}  // namespace net
