/*
 * Checks how a response's ad-auction header becomes a view or click record and under which
 * conditions that record reaches the observer. The first test hands parsed dictionaries straight
 * to ParseAdAuctionEventRecord; the later ones build response headers with Response() and use the
 * helper overload that takes the separate parts, so no URLRequest is needed. Results are read back
 * from a RecordingNetworkServiceObserver. The feature states are passed to each helper's
 * constructor, so the outcomes do not depend on the process's feature switches.
 */
#include "services/network/attribution/ad_auction_event_record_helper.h"

#include <memory>
#include <string>

#include "services/network/attribution/recording_network_service_observer_for_testing.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using E = AttributionEligibility;
using Features = AdAuctionEventRecordHelper::Features;

const url::SecurityOrigin kProvider(url::CanonicalURL("https://ads.test/"));
const url::SecurityOrigin kTop(url::CanonicalURL("https://top.test/"));

// A null `value` leaves the header out, which is a different case from a header that does not
// parse. The final CRLF forms the blank line that ends a header block.
std::shared_ptr<net::HttpResponseHeaders> Response(const char* value) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  if (value) text += std::string("Ad-Auction-Record-Event: ") + value + "\r\n";
  return net::HttpResponseHeaders::TryCreate(text + "\r\n");
}

// A record is built only if its type is the expected one and every part is well formed.
// `type=view` fails because it is a token and not a string, and one bad entry in eligible-origins
// drops the whole record instead of just that origin.
TEST(AdAuctionEventRecordTest, BuildsOnlyExpectedValidRecords) {
  struct Case {
    const char* header;
    int32_t expected_type;
    bool built;
    // Compared only when a record is built, so the 0 in the rejected rows has no effect.
    size_t eligible;
  } cases[] = {
      {"type=\"view\"", 1, true, 0},
      {"type=\"click\", eligible-origins=(\"https://a.test\" \"https://b.test:8443\")",
       2, true, 2},
      {"type=\"click\"", 1, false, 0},
      {"type=view", 1, false, 0},
      {"type=\"hover\"", 1, false, 0},
      {"eligible-origins=(\"https://a.test\")", 1, false, 0},
      {"type=\"view\", eligible-origins=\"https://a.test\"", 1, false, 0},
      {"type=\"view\", eligible-origins=(\"http://a.test\")", 1, false, 0},
      {"type=\"view\", eligible-origins=(\"not a url\")", 1, false, 0},
      {"type=\"view\", eligible-origins=(a)", 1, false, 0},
  };
  for (const Case& c : cases) {
    auto dictionary = net::ParseStructuredDictionary(c.header);
    // Each header must be valid structured-field syntax, so that a missing record is the doing of
    // ParseAdAuctionEventRecord and not of the dictionary parser.
    ASSERT_TRUE(dictionary) << c.header;
    auto record = ParseAdAuctionEventRecord(*dictionary, c.expected_type, kProvider);
    EXPECT_EQ(record.has_value(), c.built) << c.header;
    if (record) {
      EXPECT_EQ(record->type, c.expected_type);
      EXPECT_EQ(record->eligible_origins.size(), c.eligible);
    }
  }
  // The header of the first, accepted row with only the provider's scheme changed, which pins the
  // refusal on the provider.
  auto dictionary = net::ParseStructuredDictionary("type=\"view\"");
  EXPECT_FALSE(ParseAdAuctionEventRecord(
      *dictionary, 1, url::SecurityOrigin(url::CanonicalURL("http://ads.test/"))));
}

// The eligibility decides which type is expected: the event-source kinds take 1 (view) and a
// navigation source takes 2 (click). A navigation source that receives "view" therefore reports
// nothing, and neither does a trigger, empty or unset eligibility, a malformed value or an absent
// header.
TEST(AdAuctionEventRecordHelperTest, ReportsForEligibleRequests) {
  struct Case {
    E eligibility;
    const char* header;
    std::optional<int32_t> reported_type;
  } cases[] = {
      {E::kEventSource, "type=\"view\"", 1},
      {E::kEventSourceOrTrigger, "type=\"view\"", 1},
      {E::kNavigationSource, "type=\"click\"", 2},
      {E::kNavigationSource, "type=\"view\"", std::nullopt},
      {E::kTrigger, "type=\"view\"", std::nullopt},
      {E::kEmpty, "type=\"view\"", std::nullopt},
      {E::kUnset, "type=\"click\"", std::nullopt},
      {E::kEventSource, "type=(", std::nullopt},
      {E::kEventSource, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh observer for each case keeps the count to that case. It is declared before the
    // helper because it must outlive it.
    RecordingNetworkServiceObserver observer;
    AdAuctionEventRecordHelper helper(c.eligibility, &observer, Features{true, false});
    auto headers = Response(c.header);
    // A null policy is acceptable here only because populate_permissions_policy is false; the last
    // test shows the same call dying when it is true.
    helper.MaybeReportEventRecord(headers.get(), kProvider, kTop, nullptr);
    ASSERT_EQ(observer.event_records.size(), c.reported_type ? 1u : 0u)
        << (c.header ? c.header : "(none)");
    if (c.reported_type) {
      EXPECT_EQ(observer.event_records[0].first.value, *c.reported_type);
      // The record carries the provider's origin and the top frame travels separately as the
      // second argument, so checking both hosts would expose an exchange of the two.
      EXPECT_EQ(observer.event_records[0].first.origin.host, "ads.test");
      ASSERT_TRUE(observer.event_records[0].second);
      EXPECT_EQ(observer.event_records[0].second->host, "top.test");
    }
  }
}

// An opaque top frame (a sandboxed one derived from top.test) is reported as
// its nonce alone: the tuple it came from does not go on the wire.
TEST(AdAuctionEventRecordHelperTest, AnOpaqueTopFrameIsReportedByItsNonce) {
  // All bytes of the token differ, so exchanged or truncated halves would fail the comparisons
  // below.
  const base::RandomToken token(0x0102030405060708, 0x1112131415161718);
  const std::optional<url::SecurityOrigin> sandboxed =
      url::SecurityOrigin::OpaqueOriginFromParts("https", "top.test", 443,
                                                 url::OpaqueNonce(token));
  ASSERT_TRUE(sandboxed);
  RecordingNetworkServiceObserver observer;
  AdAuctionEventRecordHelper helper(E::kEventSource, &observer,
                                    Features{true, false});
  auto headers = Response("type=\"view\"");
  helper.MaybeReportEventRecord(headers.get(), kProvider, sandboxed, nullptr);
  ASSERT_EQ(observer.event_records.size(), 1u);
  const std::optional<lumom::OriginRecord>& top =
      observer.event_records[0].second;
  ASSERT_TRUE(top);
  // Empty scheme and host with port 0 show that none of https, top.test and 443 leaked from the
  // parts the origin was made of.
  EXPECT_EQ(top->scheme, "");
  EXPECT_EQ(top->host, "");
  EXPECT_EQ(top->port, 0);
  ASSERT_TRUE(top->nonce);
  EXPECT_EQ(top->nonce->high, token.high());
  EXPECT_EQ(top->nonce->low, token.low());
}

// Each helper here has a header that would be reported for this eligibility, so a missing record
// comes from the one gate being tested.
TEST(AdAuctionEventRecordHelperTest, FeatureObserverAndPolicyGate) {
  auto headers = Response("type=\"view\"");
  RecordingNetworkServiceObserver observer;
  AdAuctionEventRecordHelper off(E::kEventSource, &observer, Features{false, false});
  off.MaybeReportEventRecord(headers.get(), kProvider, kTop, nullptr);
  // Without an observer the call has to return quietly; there is nothing to inspect but the
  // absence of a crash.
  AdAuctionEventRecordHelper unobserved(E::kEventSource, nullptr, Features{true, false});
  unobserved.MaybeReportEventRecord(headers.get(), kProvider, kTop, nullptr);
  EXPECT_TRUE(observer.event_records.empty());

  // With the policy switch on, a policy that does not enable the feature
  // for the provider drops the record.
  AdAuctionEventRecordHelper gated(E::kEventSource, &observer, Features{true, true});
  PermissionsPolicy restrictive;
  gated.MaybeReportEventRecord(headers.get(), kProvider, kTop, &restrictive);
  EXPECT_TRUE(observer.event_records.empty());
  // With the switch on, a policy is a precondition: null ends the process instead of counting as
  // permission or refusal. The empty pattern accepts any death message.
  EXPECT_DEATH(gated.MaybeReportEventRecord(headers.get(), kProvider, kTop, nullptr),
               "");
}

}  // namespace
}  // namespace network
