#include "services/network/cookies/cookie_record_conversions.h"

#include <cstdint>

#include "gtest/gtest.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "url/security_origin.h"

namespace network {
namespace {

// Each of the three option bits reaches its own member and comes back in
// its own bit.
TEST(CookieRecordConversionsTest, AccessOptionsCarryAllThreeBits) {
  for (uint32_t flags = 0; flags < 8; ++flags) {
    SCOPED_TRACE(flags);
    lumom::CookieAccessOptionsRecord record;
    record.flags = flags;
    record.same_site_context.context = 2;
    record.same_site_context.schemeful_context = 1;
    const net::CookieAccessOptions options = AccessOptionsFromRecord(record);
    EXPECT_EQ(options.exclude_httponly, (flags & 1) != 0);
    EXPECT_EQ(options.update_access_time, (flags & 2) != 0);
    EXPECT_EQ(options.return_excluded_cookies, (flags & 4) != 0);
    EXPECT_EQ(AccessOptionsToRecord(options), record);
  }
}

// The empty site is the null value; a site in site form reads; a site that
// is not in site form is refused, and so is an isolation record carrying it.
TEST(CookieRecordConversionsTest, SitesForCookiesNotInSiteFormAreRefused) {
  const url::SecurityOrigin origin(url::CanonicalURL("https://a.test/"));
  const lumom::SiteForCookiesRecord empty;
  std::optional<net::SiteForCookies> read = SiteForCookiesFromRecord(empty);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->IsNull());

  const lumom::SiteForCookiesRecord good =
      SiteForCookiesToRecord(net::SiteForCookiesFromOrigin(origin));
  read = SiteForCookiesFromRecord(good);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->IsEquivalent(net::SiteForCookiesFromOrigin(origin)));

  lumom::SiteForCookiesRecord below = good;
  below.site.site =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://www.a.test/")));
  EXPECT_FALSE(SiteForCookiesFromRecord(below));

  lumom::IsolationInfo isolation;
  isolation.request_type =
      static_cast<int32_t>(net::IsolationInfo::RequestType::kOther);
  isolation.top_frame_origin = lumom::OriginToRecord(origin);
  isolation.frame_origin = lumom::OriginToRecord(origin);
  isolation.site_for_cookies = good;
  EXPECT_TRUE(IsolationInfoFromRecord(isolation));
  isolation.site_for_cookies = below;
  EXPECT_FALSE(IsolationInfoFromRecord(isolation));
}

// A deletion filter takes only what the record sets: zero times leave the
// range open, a session control past 2 leaves "any", and without a
// collection every partition key matches.
TEST(CookieRecordConversionsTest, DeletionFiltersTakeWhatIsSet) {
  struct Case {
    int32_t session_control;
    net::CookieDeletionFilter::SessionControl expected;
  } cases[] = {
      {0, net::CookieDeletionFilter::SessionControl::kIgnore},
      {1, net::CookieDeletionFilter::SessionControl::kSessionCookiesOnly},
      {2, net::CookieDeletionFilter::SessionControl::kPersistentCookiesOnly},
      {3, net::CookieDeletionFilter::SessionControl::kIgnore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session_control);
    lumom::CookieDeletionFilterRecord record;
    record.session_control = c.session_control;
    record.created_after_time = lumom::TimeRecord{0};
    record.created_before_time = lumom::TimeRecord{5};
    record.including_domains = std::vector<std::string>{"a.test", "b.test"};
    record.cookie_name = "n";
    record.flags = 1;
    const net::CookieDeletionFilter filter = DeletionFilterFromRecord(record);
    EXPECT_EQ(filter.session_control, c.expected);
    EXPECT_TRUE(filter.creation_range.begin.IsNull());
    EXPECT_FALSE(filter.creation_range.end.IsNull());
    EXPECT_EQ(filter.domains_to_delete,
              (std::set<std::string>{"a.test", "b.test"}));
    EXPECT_FALSE(filter.domains_to_ignore.has_value());
    EXPECT_EQ(filter.name, std::optional<std::string>("n"));
    EXPECT_FALSE(filter.host.has_value());
    EXPECT_FALSE(filter.url.has_value());
    EXPECT_TRUE(filter.partition_keys.ContainsAllKeys());
    EXPECT_TRUE(filter.partitioned_only);
  }
}

}  // namespace
}  // namespace network

namespace network {
namespace {

// The empty record is the empty key; a data record keeps both sites, the
// nonce and the partition.
TEST(CookieRecordConversionsTest, IsolationKeysKeepTheirSitesNonceAndPartition) {
  EXPECT_FALSE(NetworkIsolationKeyFromRecord(lumom::EmptyKeyMarker{})
                   .GetTopFrameSite()
                   .has_value());
  lumom::IsolationKeyData data;
  data.top_frame_site.site =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://top.test")));
  data.frame_site.site = lumom::OriginToRecord(
      url::SecurityOrigin(url::CanonicalURL("https://frame.test")));
  data.nonce = lumom::TokenRecord{7, 9};
  data.partition = 3;
  const net::NetworkIsolationKey key = NetworkIsolationKeyFromRecord(data);
  ASSERT_TRUE(key.GetTopFrameSite().has_value());
  EXPECT_EQ(key.GetTopFrameSite()->origin().Serialize(), "https://top.test");
  ASSERT_TRUE(key.GetFrameSite().has_value());
  EXPECT_EQ(key.GetFrameSite()->origin().Serialize(), "https://frame.test");
  ASSERT_TRUE(key.GetNonce().has_value());
  EXPECT_EQ(*key.GetNonce(), base::RandomToken(7, 9));
  EXPECT_EQ(key.GetPartition(), net::IsolationPartition::kDnsOverHttps);
}

}  // namespace
}  // namespace network
