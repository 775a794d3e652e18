/*
 * Tests NetworkIsolationKey and the NetworkAnonymizationKey derived from it. The isolation key
 * tests compare transience, cache key and debug text for the same key, since a transient key must
 * give no cache key but still a debug text. The anonymization key tests cover the conversion from
 * an isolation key, the stored list form, the sort order and the sharing of records.
 */
#include "net/base/network_isolation_key.h"

#include "gtest/gtest.h"
#include "net/base/network_anonymization_key.h"

namespace net {
namespace {

SchemefulSite Site(const char* url) {
  return SchemefulSite(url::CanonicalURL(url));
}

TEST(NetworkIsolationKeyTest, EmptyAndPartitionKeys) {
  NetworkIsolationKey empty;
  EXPECT_FALSE(empty.GetTopFrameSite());
  EXPECT_TRUE(empty.IsTransient());
  EXPECT_FALSE(empty.ToCacheKeyString());
  EXPECT_EQ(empty.ToDebugString(), "null null");

  // The partition shows in the debug text even though the key has no sites.
  NetworkIsolationKey doh =
      NetworkIsolationKey::ForPartition(IsolationPartition::kDnsOverHttps);
  EXPECT_EQ(doh.ToDebugString(), "null null (dns over https)");
  EXPECT_EQ(doh.GetPartition(), IsolationPartition::kDnsOverHttps);
}

TEST(NetworkIsolationKeyTest, CacheKeysAndTransience) {
  NetworkIsolationKey key(Site("https://a.example.com/"),
                          Site("https://b.other.org:8443/"));
  EXPECT_FALSE(key.IsTransient());
  EXPECT_EQ(key.ToCacheKeyString(), "https://example.com https://other.org");
  EXPECT_EQ(key.ToDebugString(), "https://example.com https://other.org");

  // The cache key ends in the partition's number, 2, while the debug text spells the partition
  // out. The general partition of the key above adds nothing to either text.
  NetworkIsolationKey fedcm(Site("https://example.com/"),
                            Site("https://example.com/"), std::nullopt,
                            IsolationPartition::kFedCmUncredentialedRequests);
  EXPECT_EQ(fedcm.ToCacheKeyString(),
            "https://example.com https://example.com 2");
  EXPECT_EQ(fedcm.ToDebugString(),
            "https://example.com https://example.com (fedcm uncredentialed "
            "requests)");

  // The same pair of sites as above, so the nonce alone makes this key transient.
  const base::RandomToken nonce(1, 2);
  NetworkIsolationKey with_nonce(Site("https://example.com/"),
                                 Site("https://example.com/"), nonce);
  EXPECT_TRUE(with_nonce.IsTransient());
  EXPECT_FALSE(with_nonce.ToCacheKeyString());
  EXPECT_EQ(with_nonce.ToDebugString(),
            "https://example.com https://example.com (with nonce " +
                nonce.ToString() + ")");

  // A default-constructed origin is opaque. The braces matter: with parentheses the line would
  // declare a function. An opaque site in either position must make the key transient.
  SchemefulSite opaque{url::SecurityOrigin()};
  EXPECT_TRUE(
      NetworkIsolationKey(opaque, Site("https://a.test/")).IsTransient());
  EXPECT_TRUE(
      NetworkIsolationKey(Site("https://a.test/"), opaque).IsTransient());
  EXPECT_FALSE(
      NetworkIsolationKey(Site("https://a.test/"), opaque).ToCacheKeyString());
}

// A default-constructed token is zero, so the CHECK in the record's constructor ends the process.
TEST(NetworkIsolationKeyDeathTest, ZeroNonceIsFatal) {
  EXPECT_DEATH(
      NetworkIsolationKey(Site("https://a.test/"), Site("https://a.test/"),
                          base::RandomToken()),
      "");
}

TEST(NetworkAnonymizationKeyTest, EmptyKeysShareOneRecord) {
  NetworkAnonymizationKey a;
  NetworkAnonymizationKey b;
  EXPECT_TRUE(a.SharesRecordWith(b));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.ToDebugString(), "null");
  // Starts as an integer so that the checks below prove ToValue replaced it. The empty key is
  // stored as an empty list.
  base::Value value = base::ValueFromInt(5);
  ASSERT_TRUE(a.ToValue(&value));
  ASSERT_NE(base::ValueGetIfList(value), nullptr);
  EXPECT_TRUE(base::ValueGetList(value).empty());

  NetworkAnonymizationKey copy = a;
  EXPECT_TRUE(copy.SharesRecordWith(a));
}

TEST(NetworkAnonymizationKeyTest, FromIsolationKey) {
  NetworkAnonymizationKey same =
      NetworkAnonymizationKey::FromIsolationKey(NetworkIsolationKey(
          Site("https://a.example.com/"), Site("https://b.example.com/")));
  EXPECT_FALSE(same.IsCrossSite());
  EXPECT_EQ(same.GetTopFrameSite(), Site("https://example.com/"));
  EXPECT_EQ(same.ToDebugString(), "https://example.com same_site");

  // The frame site survives just as the cross-site flag, while the nonce and the partition are
  // carried over whole.
  NetworkAnonymizationKey cross = NetworkAnonymizationKey::FromIsolationKey(
      NetworkIsolationKey(Site("https://example.com/"),
                          Site("https://other.test/"), base::RandomToken(3, 4),
                          IsolationPartition::kProtectedAudienceSellerWorklet));
  EXPECT_TRUE(cross.IsCrossSite());
  EXPECT_EQ(cross.GetNonce(), base::RandomToken(3, 4));
  EXPECT_EQ(cross.ToDebugString(),
            "https://example.com cross_site (with nonce " +
                base::RandomToken(3, 4).ToString() +
                ") (protected audience seller worklet partition)");

  NetworkAnonymizationKey doh = NetworkAnonymizationKey::FromIsolationKey(
      NetworkIsolationKey::ForPartition(IsolationPartition::kDnsOverHttps));
  // IsEmpty looks past the partition: this key counts as empty, yet it differs from the default
  // key in its debug text and its stored form.
  EXPECT_TRUE(doh.IsEmpty());
  EXPECT_FALSE(doh.IsCrossSite());
  EXPECT_EQ(doh.ToDebugString(), "null (dns over https)");
  base::Value value = base::ValueFromInt(0);
  ASSERT_TRUE(doh.ToValue(&value));
  const base::ListValue& list = base::ValueGetList(value);
  // Without a site the list holds the partition number alone, here 3, instead of the three
  // elements of a key with a site.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(base::ValueGetInt(base::ListAt(list, 0)), 3);
}

TEST(NetworkAnonymizationKeyTest, StoredForm) {
  NetworkAnonymizationKey key(Site("https://example.com/"), true);
  base::Value value = base::ValueFromInt(0);
  ASSERT_TRUE(key.ToValue(&value));
  const base::ListValue& list = base::ValueGetList(value);
  // The elements are, in order, the serialized site, the cross-site flag and the partition number,
  // 0 for the general partition.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(base::ValueGetString(base::ListAt(list, 0)),
            *Site("https://example.com/").SerializeWithNonce());
  EXPECT_TRUE(base::ValueGetBool(base::ListAt(list, 1)));
  EXPECT_EQ(base::ValueGetInt(base::ListAt(list, 2)), 0);

  // A key with an opaque site or a nonce cannot be stored; ToValue then returns false and must
  // leave the caller's value alone, so the 7 survives.
  base::Value untouched = base::ValueFromInt(7);
  EXPECT_FALSE(NetworkAnonymizationKey::CreateTransient().ToValue(&untouched));
  EXPECT_FALSE(NetworkAnonymizationKey(Site("https://example.com/"), false,
                                       base::RandomToken(1, 1))
                   .ToValue(&untouched));
  EXPECT_EQ(base::ValueGetInt(untouched), 7);
}

// The list pins down the precedence of the fields: site, cross-site flag, nonce, then partition. A
// partitioned key without a nonce sorts before a general one with nonce (1, 9), so the nonce
// outranks the partition. A missing site or nonce sorts before a present one, and the opaque site
// comes last.
TEST(NetworkAnonymizationKeyTest, Ordering) {
  const SchemefulSite a = Site("https://a.test/");
  const SchemefulSite b = Site("https://b.test/");
  // Listed in ascending order.
  const NetworkAnonymizationKey kOrdered[] = {
      NetworkAnonymizationKey(),
      NetworkAnonymizationKey(std::nullopt, false, std::nullopt,
                              IsolationPartition::kDnsOverHttps),
      NetworkAnonymizationKey(a, false),
      NetworkAnonymizationKey(a, false, std::nullopt,
                              IsolationPartition::kFedCmUncredentialedRequests),
      NetworkAnonymizationKey(a, false, base::RandomToken(1, 9)),
      NetworkAnonymizationKey(a, false, base::RandomToken(2, 0)),
      NetworkAnonymizationKey(a, false, base::RandomToken(2, 1)),
      NetworkAnonymizationKey(a, true),
      NetworkAnonymizationKey(b, false),
      NetworkAnonymizationKey::CreateTransient(),
  };
  const size_t n = std::size(kOrdered);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // Comparing all pairs in both directions also checks that Compare is antisymmetric and gives
      // 0 for a key against itself.
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(NetworkAnonymizationKey::Compare(kOrdered[i], kOrdered[j]),
                expected)
          << i << " " << j;
    }
  }
  // Two keys built separately must be equal by content, not just when they share a record.
  EXPECT_EQ(NetworkAnonymizationKey(a, true), NetworkAnonymizationKey(a, true));
}

// Each call makes a new opaque site, so two transient keys differ, while a copy stays equal to its
// source.
TEST(NetworkAnonymizationKeyTest, TransientKeysAreDistinct) {
  NetworkAnonymizationKey first = NetworkAnonymizationKey::CreateTransient();
  NetworkAnonymizationKey second = NetworkAnonymizationKey::CreateTransient();
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_TRUE(first.GetTopFrameSite()->opaque());
  EXPECT_FALSE(first == second);
  NetworkAnonymizationKey copy = first;
  EXPECT_EQ(copy, first);
}

TEST(NetworkAnonymizationKeyTest, PartitioningIsOffByDefault) {
  EXPECT_FALSE(IsNetworkPartitioningEnabled());
}

}  // namespace
}  // namespace net
