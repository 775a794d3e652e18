/*
 * Checks the trust text format, the type predicates, the in-memory store and the collection. The
 * store tests load chain certificates by name, fill stores with them and then ask for trust and
 * issuers. The order of the adds matters, because the expected trust depends on which came first.
 */
#include "net/cert/pki/trust_store.h"

#include <gtest/gtest.h>

#include "net/cert/pki/chain_test_util.h"
#include "net/cert/pki/trust_store_collection.h"
#include "net/cert/pki/trust_store_in_memory.h"

namespace net::pki {
namespace {

using test::LoadChainCert;

TEST(CertificateTrustTest, DebugStringRoundTrip) {
  const CertificateTrust cases[] = {
      CertificateTrust::ForDistrusted(),
      CertificateTrust::ForUnspecified(),
      CertificateTrust::ForTrustAnchor(),
      CertificateTrust::ForTrustAnchor().WithEnforceAnchorExpiry(),
      CertificateTrust::ForTrustAnchorOrLeaf()
          .WithEnforceAnchorConstraints()
          .WithRequireAnchorBasicConstraints()
          .WithRequireLeafSelfSigned(),
      CertificateTrust::ForTrustedLeaf().WithRequireLeafSelfSigned(),
  };
  // The defaulted operator== compares every field, so a flag lost in either direction fails here.
  for (const CertificateTrust& trust : cases) {
    const std::string text = trust.ToDebugString();
    EXPECT_EQ(CertificateTrust::FromDebugString(text), trust) << text;
  }
  EXPECT_EQ(CertificateTrust::ForTrustAnchor()
                .WithEnforceAnchorExpiry()
                .ToDebugString(),
            "TRUSTED_ANCHOR+enforce_anchor_expiry");
  // "TRUSTED" is only the start of real type names, and whole names must match. "TRUSTED_ANCHOR+"
  // ends in an empty flag, and the double plus in the last case puts an empty one before a valid
  // flag.
  for (const char* bad : {"", "TRUSTED", "TRUSTED_ANCHOR+", "TRUSTED_LEAF+x",
                          "UNSPECIFIED++enforce_anchor_expiry"}) {
    EXPECT_FALSE(CertificateTrust::FromDebugString(bad).has_value()) << bad;
  }
}

TEST(CertificateTrustTest, Kinds) {
  struct Case {
    CertificateTrust trust;
    bool anchor, leaf, distrusted, unspecified;
  };
  for (const Case& c :
       {Case{CertificateTrust::ForTrustAnchor(), true, false, false, false},
        Case{CertificateTrust::ForTrustAnchorOrLeaf(), true, true, false, false},
        Case{CertificateTrust::ForTrustedLeaf(), false, true, false, false},
        Case{CertificateTrust::ForDistrusted(), false, false, true, false},
        Case{CertificateTrust::ForUnspecified(), false, false, false, true}}) {
    EXPECT_EQ(c.trust.IsTrustAnchor(), c.anchor) << c.trust.ToDebugString();
    EXPECT_EQ(c.trust.IsTrustLeaf(), c.leaf) << c.trust.ToDebugString();
    EXPECT_EQ(c.trust.IsDistrusted(), c.distrusted);
    EXPECT_EQ(c.trust.HasUnspecifiedTrust(), c.unspecified);
  }
}

TEST(TrustStoreInMemoryTest, TrustAndIssuers) {
  const auto root = LoadChainCert("root");
  const auto root_a = LoadChainCert("root-a");
  const auto intermediate = LoadChainCert("int");
  const auto leaf = LoadChainCert("leaf-ok");
  ASSERT_TRUE(root && root_a && intermediate && leaf);
  TrustStoreInMemory store;
  EXPECT_TRUE(store.IsEmpty());
  store.AddTrustAnchorWithExpiration(root);
  store.AddTrustAnchor(root);  // a second add keeps the first trust
  store.AddCertificateWithUnspecifiedTrust(intermediate);
  EXPECT_EQ(store.GetTrust(root.get()),
            CertificateTrust::ForTrustAnchor().WithEnforceAnchorExpiry());
  EXPECT_TRUE(store.GetTrust(intermediate.get()).HasUnspecifiedTrust());
  // The leaf was never added, yet gets the same answer as the intermediate, which was; Contains is
  // what tells the two cases apart.
  EXPECT_TRUE(store.GetTrust(leaf.get()).HasUnspecifiedTrust());
  EXPECT_FALSE(store.Contains(root_a.get()));

  ParsedCertificateList issuers;
  store.SyncGetIssuersOf(leaf.get(), &issuers);
  ASSERT_EQ(issuers.size(), 1u);
  EXPECT_EQ(issuers[0]->der_cert(), intermediate->der_cert());
  issuers.clear();
  // Also shows that the second add of the root made no second entry, which would give two issuers
  // here.
  store.SyncGetIssuersOf(intermediate.get(), &issuers);
  ASSERT_EQ(issuers.size(), 1u);
  EXPECT_EQ(issuers[0]->der_cert(), root->der_cert());

  // A distrusted key outweighs the anchor trust of its certificate.
  store.AddDistrustedSpki(root->tbs().spki_tlv.AsString());
  EXPECT_TRUE(store.GetTrust(root.get()).IsDistrusted());
  store.Clear();
  EXPECT_TRUE(store.IsEmpty());
  // Clear drops the distrusted key too; were it kept, the root would still be distrusted with no
  // entry left.
  EXPECT_TRUE(store.GetTrust(root.get()).HasUnspecifiedTrust());
}

TEST(TrustStoreCollectionTest, DistrustWinsThenFirstKnownTrust) {
  const auto root = LoadChainCert("root");
  const auto root_a = LoadChainCert("root-a");
  ASSERT_TRUE(root && root_a);
  TrustStoreInMemory first, second, third;
  first.AddCertificateWithUnspecifiedTrust(root);
  second.AddTrustAnchor(root);
  third.AddTrustedLeaf(root);
  second.AddTrustAnchor(root_a);
  third.AddDistrustedCertificate(root_a);
  TrustStoreCollection collection;
  for (TrustStore* store : {&first, &second, &third}) {
    collection.AddTrustStore(store);
  }
  // The first store answers UNSPECIFIED and is passed over, the second gives the anchor trust, and
  // the third's leaf trust comes too late.
  EXPECT_EQ(collection.GetTrust(root.get()), CertificateTrust::ForTrustAnchor());
  // Here the second store's anchor trust is already held when the third store's distrust overrides
  // it.
  EXPECT_TRUE(collection.GetTrust(root_a.get()).IsDistrusted());

  ParsedCertificateList issuers;
  collection.SyncGetIssuersOf(root.get(), &issuers);
  // The root names itself as issuer and each store holds it; the collection does not remove
  // duplicates, so the same certificate comes back three times.
  EXPECT_EQ(issuers.size(), 3u);  // one from each store
}

}  // namespace
}  // namespace net::pki
