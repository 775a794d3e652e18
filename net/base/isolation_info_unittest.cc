/*
 * Tests IsolationInfo through its public interface: a creator builds a value, and the test reads
 * back the request type, origins, relation, site-for-cookies and the two keys derived from them.
 * SharesRecordWith tells a handle to the same record from an equal value with a record of its own,
 * which separates copying from rebuilding. Opaque origins match only copies of themselves, so a
 * test that needs one twice keeps the object. The larger tests run tables of cases under
 * SCOPED_TRACE, which adds the current case to a failure message.
 */
#include "net/base/isolation_info.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

using RequestType = IsolationInfo::RequestType;

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

SiteForCookies SiteFor(const char* url) {
  return SiteForCookiesFromUrl(url::CanonicalURL(url));
}

SchemefulSite Site(const char* url) {
  return SchemefulSite(url::CanonicalURL(url));
}

// Extends SameAs to absent origins: two absent ones match, an absent and a present one do not. The
// early return also keeps the dereferences below from touching an empty optional.
bool SameOrigin(const std::optional<url::SecurityOrigin>& a,
                const std::optional<url::SecurityOrigin>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->SameAs(*b);
}

TEST(IsolationInfoTest, DefaultValue) {
  const IsolationInfo info;
  EXPECT_EQ(info.request_type(), RequestType::kOther);
  EXPECT_FALSE(info.top_frame_origin());
  EXPECT_FALSE(info.frame_origin());
  EXPECT_FALSE(info.frame_relation());
  EXPECT_TRUE(info.site_for_cookies().IsNull());
  EXPECT_EQ(info.network_isolation_key().ToDebugString(), "null null");
  EXPECT_TRUE(info.network_anonymization_key().IsEmpty());
  // Equality alone would not show this: empty keys of the general partition use one common record.
  // IsolationInfo itself differs, as two default values each have their own record.
  EXPECT_TRUE(info.network_anonymization_key().SharesRecordWith(
      NetworkAnonymizationKey()));
  EXPECT_EQ(info.GetPartition(), IsolationPartition::kGeneral);
}

TEST(IsolationInfoTest, CopiesShareTheRecord) {
  const IsolationInfo info = IsolationInfo::CreateTransient();
  IsolationInfo copy = info;
  EXPECT_TRUE(copy.SharesRecordWith(info));
  IsolationInfo assigned;
  // The default-constructed handle starts with a record of its own, so the match after the
  // assignment can only come from the assignment.
  EXPECT_FALSE(assigned.SharesRecordWith(info));
  assigned = copy;
  EXPECT_TRUE(assigned.SharesRecordWith(info));
  // Moving hands over the handle, so the record is still the one made at the top. The moved-from
  // copy is not read again.
  const IsolationInfo moved = std::move(copy);
  EXPECT_TRUE(moved.SharesRecordWith(info));
  // Each value made by a creator has a record of its own.
  EXPECT_FALSE(IsolationInfo().SharesRecordWith(IsolationInfo()));
}

TEST(IsolationInfoTest, CreateDerivesTheKeys) {
  const base::RandomToken nonce(5, 6);
  // Nonce and partition differ from their defaults and the two origins lie on different sites, so
  // a value dropped or swapped on its way into the keys shows up below.
  const IsolationInfo info = IsolationInfo::Create(
      RequestType::kSubFrame, Origin("https://a.example.com/"),
      Origin("https://b.other.test:8443/"), SiteFor("https://example.com/"),
      nonce, IsolationPartition::kFedCmUncredentialedRequests);
  EXPECT_EQ(info.request_type(), RequestType::kSubFrame);
  EXPECT_TRUE(
      info.top_frame_origin()->SameAs(Origin("https://a.example.com/")));
  EXPECT_TRUE(
      info.frame_origin()->SameAs(Origin("https://b.other.test:8443/")));
  // Create fills in a missing relation for a main frame, not for a subframe, even when both
  // origins are known.
  EXPECT_FALSE(info.frame_relation());
  EXPECT_EQ(info.site_for_cookies().SiteUrl().spec(), "https://example.com/");

  const NetworkIsolationKey& key = info.network_isolation_key();
  // The isolation key holds sites, not origins: the subdomains a and b and the port 8443 are gone.
  EXPECT_EQ(key.GetTopFrameSite(), Site("https://example.com/"));
  EXPECT_EQ(key.GetFrameSite(), Site("https://other.test/"));
  EXPECT_EQ(key.GetNonce(), nonce);
  EXPECT_EQ(info.GetPartition(),
            IsolationPartition::kFedCmUncredentialedRequests);
  // The anonymization key names the top-frame site but keeps only a cross-site flag for the frame:
  // example.com against other.test gives true.
  EXPECT_EQ(info.network_anonymization_key(),
            NetworkAnonymizationKey(
                Site("https://example.com/"), true, nonce,
                IsolationPartition::kFedCmUncredentialedRequests));

  // A main frame is same-origin with itself unless told otherwise.
  const IsolationInfo main = IsolationInfo::Create(
      RequestType::kMainFrame, Origin("https://a.test/"),
      Origin("https://a.test/"), SiteFor("https://a.test/"));
  EXPECT_EQ(main.frame_relation(), FrameRelation::kSameOrigin);
  EXPECT_FALSE(main.network_anonymization_key().IsCrossSite());
  // The string is the top-frame site, a space and the frame site, so a same-site context shows the
  // same site twice.
  EXPECT_EQ(main.network_isolation_key().ToCacheKeyString(),
            "https://a.test https://a.test");
  // Create does not check.
  EXPECT_EQ(IsolationInfo::Create(
                RequestType::kMainFrame, Origin("https://a.test/"),
                Origin("https://b.test/"), SiteForCookies(), std::nullopt,
                IsolationPartition::kGeneral, FrameRelation::kCrossSite)
                .frame_relation(),
            FrameRelation::kCrossSite);
}

TEST(IsolationInfoTest, CreateIfConsistent) {
  const std::optional<url::SecurityOrigin> none;
  const std::optional<url::SecurityOrigin> a = Origin("https://a.x.test/");
  const std::optional<url::SecurityOrigin> b = Origin("https://b.x.test/");
  const std::optional<url::SecurityOrigin> http_a = Origin("http://a.x.test/");
  const std::optional<url::SecurityOrigin> other =
      Origin("https://other.test/");
  // A default-constructed origin is opaque. The rows refer to this one object because the
  // round-trip check below compares by SameAs, and a second opaque origin would not match it.
  const std::optional<url::SecurityOrigin> opaque = url::SecurityOrigin();
  const SiteForCookies null_site;
  const SiteForCookies x = SiteFor("https://x.test/");
  const SiteForCookies other_site = SiteFor("https://other.test/");
  // Unlike other_site, this non-HTTP value is accepted beside an https top frame; the row "site
  // for cookies not http" pins that down.
  const SiteForCookies file = SiteFor("file:///");
  const std::optional<base::RandomToken> nonce = base::RandomToken(1, 2);
  const std::optional<FrameRelation> no_relation;
  // These run from nearest to farthest. a and b are same-site at best, so for kOther the claim
  // kSameOrigin is refused, while kSameSite and the weaker kCrossSite are accepted.
  constexpr FrameRelation kSameOrigin = FrameRelation::kSameOrigin;
  constexpr FrameRelation kSameSite = FrameRelation::kSameSite;
  constexpr FrameRelation kCrossSite = FrameRelation::kCrossSite;

  // The field recorded is read only for consistent rows; in the others its nullopt means nothing.
  // It differs from relation in one row, "main frame", where the missing relation becomes
  // kSameOrigin.
  struct Case {
    const char* name;
    RequestType type;
    const std::optional<url::SecurityOrigin>& top;
    const std::optional<url::SecurityOrigin>& frame;
    const SiteForCookies& site_for_cookies;
    std::optional<base::RandomToken> nonce;
    std::optional<FrameRelation> relation;
    bool consistent;
    // The relation recorded when consistent.
    std::optional<FrameRelation> recorded;
  } const kCases[] = {
      // Without a top-frame origin.
      {"no origins", RequestType::kOther, none, none, null_site, std::nullopt,
       no_relation, true, no_relation},
      {"no origins, relation kept", RequestType::kOther, none, none, null_site,
       std::nullopt, kSameSite, true, kSameSite},
      {"no top, main frame", RequestType::kMainFrame, none, none, null_site,
       std::nullopt, no_relation, false, std::nullopt},
      {"no top, subframe", RequestType::kSubFrame, none, none, null_site,
       std::nullopt, no_relation, false, std::nullopt},
      {"no top, frame", RequestType::kOther, none, a, null_site, std::nullopt,
       no_relation, false, std::nullopt},
      {"no top, nonce", RequestType::kOther, none, none, null_site, nonce,
       no_relation, false, std::nullopt},
      {"no top, site for cookies", RequestType::kOther, none, none, x,
       std::nullopt, no_relation, false, std::nullopt},
      // The top frame against the site-for-cookies.
      {"top cross-site to site for cookies", RequestType::kSubFrame, a, a,
       other_site, std::nullopt, no_relation, false, std::nullopt},
      {"top on another scheme", RequestType::kSubFrame, http_a, a, x,
       std::nullopt, no_relation, false, std::nullopt},
      {"opaque top", RequestType::kSubFrame, opaque, a, x, std::nullopt,
       no_relation, false, std::nullopt},
      {"opaque top, null site", RequestType::kSubFrame, opaque, a, null_site,
       std::nullopt, no_relation, true, no_relation},
      {"site for cookies not http", RequestType::kSubFrame, a, a, file,
       std::nullopt, no_relation, true, no_relation},
      {"top without frame", RequestType::kSubFrame, a, none, x, std::nullopt,
       no_relation, false, std::nullopt},
      // Main frames.
      {"main frame", RequestType::kMainFrame, a, a, x, nonce, no_relation, true,
       kSameOrigin},
      {"main frame same-origin", RequestType::kMainFrame, a, a, x, std::nullopt,
       kSameOrigin, true, kSameOrigin},
      {"main frame same-site", RequestType::kMainFrame, a, a, x, std::nullopt,
       kSameSite, false, std::nullopt},
      {"main frame cross-site", RequestType::kMainFrame, a, a, x, std::nullopt,
       kCrossSite, false, std::nullopt},
      // Subframes: nothing more is checked.
      {"subframe, cross-site frame", RequestType::kSubFrame, a, other, x,
       std::nullopt, kSameOrigin, true, kSameOrigin},
      // Other requests.
      {"other, same-site frames claimed same-origin", RequestType::kOther, a, b,
       x, std::nullopt, kSameOrigin, false, std::nullopt},
      {"other, same-site frames", RequestType::kOther, a, b, x, std::nullopt,
       kSameSite, true, kSameSite},
      {"other, same-site frames claimed cross-site", RequestType::kOther, a, b,
       x, std::nullopt, kCrossSite, true, kCrossSite},
      {"other, same origin", RequestType::kOther, a, a, x, std::nullopt,
       kSameOrigin, true, kSameOrigin},
      {"other, no relation", RequestType::kOther, a, b, x, std::nullopt,
       no_relation, true, no_relation},
      {"other, cross-site frames claimed same-site", RequestType::kOther, a,
       other, null_site, std::nullopt, kSameSite, false, std::nullopt},
      {"other, cross-site frames", RequestType::kOther, a, other, null_site,
       std::nullopt, kCrossSite, true, kCrossSite},
      {"other, frame cross-site to site for cookies", RequestType::kOther, a,
       other, x, std::nullopt, kCrossSite, false, std::nullopt},
      {"other, opaque frame", RequestType::kOther, a, opaque, x, std::nullopt,
       kCrossSite, false, std::nullopt},
      {"other, opaque frame, null site", RequestType::kOther, a, opaque,
       null_site, std::nullopt, kCrossSite, true, kCrossSite},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row uses a partition other than the default, so the GetPartition check below fails if
    // the argument is not passed on.
    const std::optional<IsolationInfo> info = IsolationInfo::CreateIfConsistent(
        c.type, c.top, c.frame, c.site_for_cookies, c.nonce,
        IsolationPartition::kDnsOverHttps, c.relation);
    // A mismatch must end the test here, since the lines below dereference info. Rows that are
    // refused as expected carry no value and go on to the next case.
    ASSERT_EQ(info.has_value(), c.consistent);
    if (!info) continue;
    EXPECT_EQ(info->request_type(), c.type);
    EXPECT_TRUE(SameOrigin(info->top_frame_origin(), c.top));
    EXPECT_TRUE(SameOrigin(info->frame_origin(), c.frame));
    EXPECT_EQ(info->frame_relation(), c.recorded);
    // Compared with the argument itself, so null values and the file value must also count as the
    // same site as themselves.
    EXPECT_TRUE(
        info->site_for_cookies().SameSiteForCookies(c.site_for_cookies));
    EXPECT_EQ(info->network_isolation_key().GetNonce(), c.nonce);
    EXPECT_EQ(info->GetPartition(), IsolationPartition::kDnsOverHttps);
    // A top-frame site exists exactly when a top-frame origin was given. This includes an opaque
    // origin, which yields a site as well.
    EXPECT_EQ(info->network_isolation_key().GetTopFrameSite().has_value(),
              c.top.has_value());
  }
}

TEST(IsolationInfoTest, Transient) {
  const base::RandomToken nonce(7, 8);
  const IsolationInfo info = IsolationInfo::CreateTransient(nonce);
  EXPECT_EQ(info.request_type(), RequestType::kOther);
  ASSERT_TRUE(info.top_frame_origin());
  EXPECT_TRUE(info.top_frame_origin()->opaque());
  // One opaque origin serves as both. Two separate ones would be cross-site to each other, and the
  // anonymization key's flag checked below would be true.
  EXPECT_TRUE(info.frame_origin()->SameAs(*info.top_frame_origin()));
  EXPECT_FALSE(info.frame_relation());
  EXPECT_TRUE(info.site_for_cookies().IsNull());
  EXPECT_TRUE(info.network_isolation_key().IsTransient());
  EXPECT_EQ(info.network_isolation_key().GetNonce(), nonce);
  EXPECT_FALSE(info.network_anonymization_key().IsCrossSite());
  EXPECT_EQ(info.GetPartition(), IsolationPartition::kGeneral);

  // The opaque origins make the key transient, not the nonce: without a nonce it is still
  // transient.
  const IsolationInfo without_nonce = IsolationInfo::CreateTransient();
  EXPECT_FALSE(without_nonce.network_isolation_key().GetNonce());
  EXPECT_TRUE(without_nonce.network_isolation_key().IsTransient());
  // Every transient value is a context of its own.
  EXPECT_FALSE(without_nonce.network_anonymization_key() ==
               IsolationInfo::CreateTransient().network_anonymization_key());
  // The accessor returns a reference into the temporary's record, so it is used within this one
  // expression and not kept.
  EXPECT_FALSE(without_nonce.top_frame_origin()->SameAs(
      *IsolationInfo::CreateTransient().top_frame_origin()));
}

TEST(IsolationInfoTest, ForPartition) {
  const IsolationInfo info =
      IsolationInfo::CreateForPartition(IsolationPartition::kDnsOverHttps);
  EXPECT_EQ(info.request_type(), RequestType::kOther);
  EXPECT_FALSE(info.top_frame_origin());
  EXPECT_FALSE(info.frame_origin());
  EXPECT_TRUE(info.site_for_cookies().IsNull());
  EXPECT_EQ(info.GetPartition(), IsolationPartition::kDnsOverHttps);
  // A partition other than the general one is appended in brackets, with the label from
  // IsolationPartitionToString; the default value above prints just "null null".
  EXPECT_EQ(info.network_isolation_key().ToDebugString(),
            "null null (dns over https)");
  // One "null" here against two above: this key names the top-frame site only.
  EXPECT_EQ(info.network_anonymization_key().ToDebugString(),
            "null (dns over https)");
}

TEST(IsolationInfoTest, FromAnonymizationKey) {
  // Covers keys without a site in two partitions, a same-site key, a cross-site key with nonce and
  // partition, and a transient key, whose opaque site must survive the round trip.
  const NetworkAnonymizationKey kKeys[] = {
      NetworkAnonymizationKey(),
      NetworkAnonymizationKey(std::nullopt, false, std::nullopt,
                              IsolationPartition::kDnsOverHttps),
      NetworkAnonymizationKey(Site("https://a.test/"), false),
      NetworkAnonymizationKey(
          Site("https://a.test/"), true, base::RandomToken(3, 4),
          IsolationPartition::kProtectedAudienceSellerWorklet),
      NetworkAnonymizationKey::CreateTransient(),
  };
  for (const NetworkAnonymizationKey& key : kKeys) {
    SCOPED_TRACE(key.ToDebugString());
    const IsolationInfo info = IsolationInfo::CreateFromAnonymizationKey(key);
    EXPECT_EQ(info.request_type(), RequestType::kOther);
    EXPECT_FALSE(info.frame_relation());
    EXPECT_TRUE(info.site_for_cookies().IsNull());
    EXPECT_EQ(info.GetPartition(), key.GetPartition());
    // The key made from the new value is the key it was made from.
    EXPECT_EQ(info.network_anonymization_key(), key);
    // An empty key has no site to take an origin from, so both origins stay absent. The checks
    // after this branch dereference the key's top-frame site and must not run for it.
    if (key.IsEmpty()) {
      EXPECT_FALSE(info.top_frame_origin());
      EXPECT_FALSE(info.frame_origin());
      continue;
    }
    ASSERT_TRUE(info.top_frame_origin());
    EXPECT_TRUE(
        info.top_frame_origin()->SameAs(key.GetTopFrameSite()->origin()));
    ASSERT_TRUE(info.frame_origin());
    // The key records that the frame was cross-site but not which site it was on. A new opaque
    // origin is cross-site to whatever the top frame is, so deriving the key again sets the same
    // flag.
    if (key.IsCrossSite()) {
      EXPECT_TRUE(info.frame_origin()->opaque());
      EXPECT_FALSE(info.frame_origin()->SameAs(*info.top_frame_origin()));
    } else {
      EXPECT_TRUE(info.frame_origin()->SameAs(*info.top_frame_origin()));
    }
  }
}

TEST(IsolationInfoTest, RedirectOfOtherKeepsTheValue) {
  // The last value has real origins and a site-for-cookies, all of which would change if a kOther
  // redirect were handled like that of a main frame.
  const IsolationInfo kInfos[] = {
      IsolationInfo(),
      IsolationInfo::CreateTransient(base::RandomToken(1, 1)),
      IsolationInfo::Create(RequestType::kOther, Origin("https://a.test/"),
                            Origin("https://a.test/"),
                            SiteFor("https://a.test/")),
  };
  for (const IsolationInfo& info : kInfos) {
    const IsolationInfo redirected =
        info.CreateForRedirect(Origin("https://elsewhere.test/"));
    // Sharing the record is stronger than equal fields: it shows that nothing was rebuilt and that
    // the new origin was ignored.
    EXPECT_TRUE(redirected.SharesRecordWith(info));
  }
}

TEST(IsolationInfoTest, RedirectOfFrames) {
  const url::SecurityOrigin top = Origin("https://top.test/");
  const url::SecurityOrigin new_origin = Origin("https://www.new.test:8443/");
  const base::RandomToken nonce(9, 10);
  // The expectations are what differs between a subframe, which keeps top, and a main frame, which
  // moves to new_origin.
  struct Case {
    RequestType type;
    std::optional<FrameRelation> relation;
    const url::SecurityOrigin& expected_top;
    const char* expected_site_for_cookies;
    std::optional<FrameRelation> expected_relation;
  } const kCases[] = {
      {RequestType::kSubFrame, FrameRelation::kSameSite, top,
       "https://top.test/", FrameRelation::kSameSite},
      {RequestType::kSubFrame, std::nullopt, top, "https://top.test/",
       std::nullopt},
      {RequestType::kMainFrame, std::nullopt, new_origin, "https://new.test/",
       FrameRelation::kSameOrigin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The frame origin starts on frame.top.test for the main-frame row too. Create accepts that
    // unchecked, and the difference from top shows that both origins get replaced.
    const IsolationInfo info = IsolationInfo::Create(
        c.type, top, Origin("https://frame.top.test/"),
        SiteFor("https://top.test/"), nonce,
        IsolationPartition::kFedCmUncredentialedRequests, c.relation);
    const IsolationInfo redirected = info.CreateForRedirect(new_origin);
    EXPECT_FALSE(redirected.SharesRecordWith(info));
    EXPECT_EQ(redirected.request_type(), c.type);
    EXPECT_TRUE(redirected.top_frame_origin()->SameAs(c.expected_top));
    EXPECT_TRUE(redirected.frame_origin()->SameAs(new_origin));
    // The relation is carried over, not worked out again: the first row still expects kSameSite
    // although new.test and top.test are different sites. The main-frame row has the kSameOrigin
    // that Create filled in.
    EXPECT_EQ(redirected.frame_relation(), c.expected_relation);
    EXPECT_EQ(redirected.site_for_cookies().SiteUrl().spec(),
              c.expected_site_for_cookies);
    // The keys must follow the moved origins. A key copied from the old value would still name
    // top.test for the main frame and as the frame site.
    EXPECT_EQ(redirected.network_isolation_key().GetTopFrameSite(),
              SchemefulSite(c.expected_top));
    EXPECT_EQ(redirected.network_isolation_key().GetFrameSite(),
              Site("https://new.test/"));
    EXPECT_EQ(redirected.network_isolation_key().GetNonce(), nonce);
    EXPECT_EQ(redirected.GetPartition(),
              IsolationPartition::kFedCmUncredentialedRequests);
    // A subframe now pairs top.test with new.test, which is cross-site. A main frame has new.test
    // on both sides, so its flag is false.
    EXPECT_EQ(redirected.network_anonymization_key().IsCrossSite(),
              c.type == RequestType::kSubFrame);
    // The value redirected from is unchanged.
    EXPECT_TRUE(info.frame_origin()->SameAs(Origin("https://frame.top.test/")));
  }
}

}  // namespace
}  // namespace net
