/*
 * Pins down how random bits shape the attribution headers and which headers a request gets. The
 * grease tests call FromByte and the three serialisers directly with chosen bytes; the request
 * tests go through AttributionRequestHeadersWith, whose random number and feature state are
 * arguments, so exact strings can be compared. Only the last test draws real randomness and
 * therefore checks properties instead of strings. Histogram checks take a snapshot first and look
 * at what was added since.
 */
#include "services/network/attribution/attribution_request_headers.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/metrics/histogram_functions.h"
#include "net/http/structured_headers.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using E = AttributionEligibility;
using S = AttributionSupport;

// Has to match the name the code records under; with another name, a test that expects no samples
// would pass without checking anything.
constexpr char kSupportHistogram[] = "Conversions.RequestSupportHeader";

// Samples pile up across the tests of one process, so absolute counts would depend on which tests
// ran before. The difference from `before` does not.
std::map<int64_t, int64_t> SupportSamplesAdded(
    const std::map<int64_t, int64_t>& before) {
  std::map<int64_t, int64_t> added;
  for (const auto& [bucket, count] :
       base::GetHistogramSamplesForTesting(kSupportHistogram)) {
    auto it = before.find(bucket);
    // A bucket missing from the snapshot counts as 0, so its first sample shows up as a gain of 1.
    const int64_t gained = count - (it == before.end() ? 0 : it->second);
    // Unchanged buckets are left out, which lets callers compare the whole map with the one sample
    // they expect.
    if (gained != 0) added[bucket] = gained;
  }
  return added;
}

// Stores the enumerations as the plain integers the record carries; the support travels in
// aux_value_4.
lumom::ResourceRequest Request(E eligibility, S support) {
  lumom::ResourceRequest request;
  request.url.url = "https://a.test/";
  request.attribution_eligibility = static_cast<int32_t>(eligibility);
  request.aux_value_4 = static_cast<int32_t>(support);
  return request;
}

// The digit groups read from the right: 01 is reverse on and swap off, 11 is first mode 3, 01 is
// second mode 1, and 10 aims the second grease at the front and the first at the back.
TEST(AttributionGreaseTest, OptionsComeFromTheBitsOfOneByte) {
  GreaseOptions options = GreaseOptions::FromByte(0b10'01'11'01);
  EXPECT_EQ(options.reverse, 1);
  EXPECT_EQ(options.swap, 0);
  EXPECT_EQ(options.first_mode, 3);
  EXPECT_EQ(options.second_mode, 1);
  EXPECT_EQ(options.first_at_front, 0);
  EXPECT_EQ(options.second_at_front, 1);
}

// `value` is the number of an AttributionEligibility, or of an AttributionSupport for the
// "support" table. Bytes are written as shifts so that each row shows its fields: (2 << 2) | (1 <<
// 6) is first mode 2 aimed at the first member.
TEST(AttributionGreaseTest, HeaderValuesForGreaseBytes) {
  struct Case {
    const char* table;
    int value;
    uint8_t byte;
    const char* expected;
  } cases[] = {
      // The worked values.
      {"eligible", 2, 0, "event-source"},
      {"eligible", 2, 1 << 2, "event-source, not-trigger"},
      {"eligible", 5, 0, "event-source, trigger"},
      {"support", 1, 0, "os, web"},
      // Mode 2 turns the target's value into a token, mode 3 adds a
      // parameter; bit 6 aims the first grease at the first member.
      {"eligible", 5, 2 << 2, "event-source, trigger=navigation-source"},
      {"eligible", 5, (2 << 2) | (1 << 6),
       "event-source=navigation-source, trigger"},
      {"eligible", 5, 3 << 2, "event-source, trigger;navigation-source"},
      // Swap: the second name ("navigation-source") is applied first.
      {"eligible", 2, (1 << 1) | (1 << 2), "event-source, not-navigation-source"},
      // The member the first grease appended is the last for the second.
      {"eligible", 2, (1 << 2) | (3 << 4),
       "event-source, not-trigger;navigation-source"},
      // Reverse only with two members or more.
      {"eligible", 5, 1, "trigger, event-source"},
      {"eligible", 2, 1, "event-source"},
      // Modes 2 and 3 on an empty dictionary do nothing; mode 1 adds.
      {"eligible", 1, (2 << 2) | (3 << 4), ""},
      {"eligible", 1, 1 << 2, "not-event-source"},
      {"support", 3, (1 << 2) | (1 << 4), "not-os, not-web"},
      // A missing grease name does nothing in any mode.
      {"support", 1, (1 << 2) | (1 << 4), "os, web"},
      {"support", 0, 1 << 4, "web"},
      // Ad-auction rows grease with their own key second.
      {"ad", 2, 0, "view"},
      {"ad", 3, 3 << 4, "click;click"},
      {"ad", 4, 1 << 2, "not-view"},
  };
  for (const Case& c : cases) {
    GreaseOptions options = GreaseOptions::FromByte(c.byte);
    std::string value;
    if (std::string(c.table) == "eligible")
      value = SerializeEligibleHeader(static_cast<E>(c.value), options);
    else if (std::string(c.table) == "support")
      value = SerializeSupportHeader(static_cast<S>(c.value), options);
    else
      value = SerializeAdAuctionEligibleHeader(static_cast<E>(c.value), options);
    // The table, value and byte are printed on failure because many rows share the same expected
    // text.
    EXPECT_EQ(value, c.expected) << c.table << " " << c.value << " byte "
                                 << int(c.byte);
  }
}

// The feature is on and the support is set, so the unset eligibility alone must suppress the
// headers and the histogram sample.
TEST(AttributionRequestHeadersTest, UnsetEligibilityGivesNothing) {
  auto before = base::GetHistogramSamplesForTesting(kSupportHistogram);
  net::HttpRequestHeaders headers =
      AttributionRequestHeadersWith(Request(E::kUnset, S::kWeb), 0, true);
  EXPECT_TRUE(headers.empty());
  EXPECT_TRUE(SupportSamplesAdded(before).empty());
}

// An unset support differs from none: "trigger" is announced unchanged and the support header is
// missing, yet a sample still lands in bucket 4.
TEST(AttributionRequestHeadersTest, UnsetSupportGivesOnlyTheEligibleHeader) {
  auto before = base::GetHistogramSamplesForTesting(kSupportHistogram);
  net::HttpRequestHeaders headers = AttributionRequestHeadersWith(
      Request(E::kTrigger, S::kUnset), 0, false);
  EXPECT_EQ(headers.Lookup(kAttributionReportingEligibleHeader), "trigger");
  EXPECT_FALSE(headers.Lookup(kAttributionReportingSupportHeader));
  EXPECT_FALSE(headers.Lookup(kAdAuctionEventRecordingEligibleHeader));
  EXPECT_EQ(SupportSamplesAdded(before), (std::map<int64_t, int64_t>{{4, 1}}));
}

TEST(AttributionRequestHeadersTest, EachHeaderTakesItsOwnRandomByte) {
  // Byte 0 greases the eligible header, byte 1 the ad-auction header when
  // it is built and the support header otherwise.
  const uint64_t random = (uint64_t{2 << 2} << 16) | (uint64_t{1 << 2} << 8);
  // Byte 0 is 0, byte 1 asks for first mode 1 and byte 2 for first mode 2. With the feature off,
  // support takes byte 1 and gains a "not-os" member, while byte 2 stays unused.
  net::HttpRequestHeaders without = AttributionRequestHeadersWith(
      Request(E::kEventSource, S::kWeb), random, false);
  EXPECT_EQ(without.Lookup(kAttributionReportingEligibleHeader),
            "event-source");
  EXPECT_EQ(without.Lookup(kAttributionReportingSupportHeader), "web, not-os");
  EXPECT_FALSE(without.Lookup(kAdAuctionEventRecordingEligibleHeader));

  // The same number with the feature on: the ad-auction header now takes byte 1 and support moves
  // to byte 2, whose mode 2 turns "web" into "web=os".
  net::HttpRequestHeaders with = AttributionRequestHeadersWith(
      Request(E::kEventSource, S::kWeb), random, true);
  EXPECT_EQ(with.Lookup(kAdAuctionEventRecordingEligibleHeader),
            "view, not-click");
  EXPECT_EQ(with.Lookup(kAttributionReportingSupportHeader), "web=os");
}

// The random number 0 means no grease, so the empty values come from the tables alone.
TEST(AttributionRequestHeadersTest, NoSupportAnnouncesEmptyEligibility) {
  auto before = base::GetHistogramSamplesForTesting(kSupportHistogram);
  net::HttpRequestHeaders headers = AttributionRequestHeadersWith(
      Request(E::kNavigationSource, S::kNone), 0, true);
  // An empty dictionary is an empty value, still set.
  EXPECT_EQ(headers.Lookup(kAttributionReportingEligibleHeader), "");
  // Compared with "" rather than tested for absence: kNone sends an empty support header, whereas
  // kUnset sends none.
  EXPECT_EQ(headers.Lookup(kAttributionReportingSupportHeader), "");
  // The ad-auction header follows the request's own eligibility.
  EXPECT_EQ(headers.Lookup(kAdAuctionEventRecordingEligibleHeader), "click");
  EXPECT_EQ(SupportSamplesAdded(before), (std::map<int64_t, int64_t>{{3, 1}}));
}

// Many rounds cover many of the 256 possible bytes. Any of them must leave both real keys in
// place, since grease appends members or changes values and parameters but does not remove or
// rename a key.
TEST(AttributionRequestHeadersTest, RandomFormStillParsesAsADictionary) {
  for (int i = 0; i < 64; ++i) {
    net::HttpRequestHeaders headers = AttributionRequestHeaders(
        Request(E::kEventSourceOrTrigger, S::kWebAndOs));
    std::optional<std::string> value =
        headers.Lookup(kAttributionReportingEligibleHeader);
    ASSERT_TRUE(value);
    std::optional<net::StructuredDictionary> parsed =
        net::ParseStructuredDictionary(*value);
    ASSERT_TRUE(parsed) << *value;
    // A set ignores the order, which reversal may change. The checks ask for containment because a
    // "not-navigation-source" member may also be present.
    std::set<std::string> keys;
    for (const auto& [key, member] : *parsed) keys.insert(key);
    EXPECT_TRUE(keys.contains("event-source")) << *value;
    EXPECT_TRUE(keys.contains("trigger")) << *value;
  }
}

}  // namespace
}  // namespace network
