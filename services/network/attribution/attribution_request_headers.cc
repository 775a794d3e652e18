/*
 * Turns a request's eligibility and support values into the headers that announce them. A row
 * function picks the member keys and grease names for a value, then BuildHeader makes a dictionary
 * of them, applies up to two greases, may reverse the order and serialises the result.
 * AttributionRequestHeaders supplies a random number and the feature state to
 * AttributionRequestHeadersWith, which spends one byte of the number on each header it builds. The
 * order of building therefore decides which byte shapes which header.
 */
#include "services/network/attribution/attribution_request_headers.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "net/http/structured_headers.h"

namespace network {

constinit const base::Feature kAdAuctionEventRegistration{
    "AdAuctionEventRegistration", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// One row of a header table: the keys in order and the two grease names
// (null for none).
struct HeaderRow {
  // Also the order on the wire, unless the options reverse it.
  std::vector<const char*> keys;
  const char* first_grease;
  const char* second_grease;
};

// The grease names are eligibility keys that the row itself does not hold, so a "not-" member does
// not contradict a real one. With both event-source and trigger present only one name is left,
// hence the null.
HeaderRow EligibleRow(AttributionEligibility eligibility) {
  switch (eligibility) {
    case AttributionEligibility::kUnset:
    case AttributionEligibility::kEmpty:
      return {{}, "event-source", "trigger"};
    case AttributionEligibility::kEventSource:
      return {{"event-source"}, "trigger", "navigation-source"};
    case AttributionEligibility::kNavigationSource:
      return {{"navigation-source"}, "event-source", "trigger"};
    case AttributionEligibility::kTrigger:
      return {{"trigger"}, "navigation-source", "event-source"};
    case AttributionEligibility::kEventSourceOrTrigger:
      return {{"event-source", "trigger"}, "navigation-source", nullptr};
  }
  // Reached only by a value outside the enumeration, which is treated like kEmpty. Having no
  // default label lets a compiler warn when an enumerator is added without a row.
  return {{}, "event-source", "trigger"};
}

// kWebAndOs uses up both names, so reversal is the only variation it can get: "os, web" or "web,
// os".
HeaderRow SupportRow(AttributionSupport support) {
  switch (support) {
    case AttributionSupport::kWeb:
      return {{"web"}, "os", nullptr};
    case AttributionSupport::kWebAndOs:
      return {{"os", "web"}, nullptr, nullptr};
    case AttributionSupport::kOs:
      return {{"os"}, "web", nullptr};
    case AttributionSupport::kNone:
    case AttributionSupport::kUnset:
      return {{}, "os", "web"};
  }
  return {{}, "os", "web"};
}

// Here the second grease may repeat the row's own key: a click row with second mode 3 gives
// "click;click". An eligibility that allows both a source and a trigger is announced as "view"
// alone.
HeaderRow AdAuctionRow(AttributionEligibility eligibility) {
  switch (eligibility) {
    case AttributionEligibility::kEventSource:
    case AttributionEligibility::kEventSourceOrTrigger:
      return {{"view"}, "click", "view"};
    case AttributionEligibility::kNavigationSource:
      return {{"click"}, "view", "click"};
    case AttributionEligibility::kUnset:
    case AttributionEligibility::kEmpty:
    case AttributionEligibility::kTrigger:
      return {{}, "view", "click"};
  }
  return {{}, "view", "click"};
}

// A member whose value is true is serialised as its bare key, so the result reads "event-source"
// and not "event-source=?1".
net::StructuredMember TrueMember() {
  return net::StructuredMember::Item({net::StructuredItem::Boolean(true), {}});
}

// Mode 0 does nothing, 1 appends a "not-" member, 2 replaces the target's value with the name as a
// token, and 3 adds the name as a parameter. For "event-source" and the name "trigger" these give
// "event-source", "event-source, not-trigger", "event-source=trigger" and "event-source;trigger".
void ApplyGrease(net::StructuredDictionary& dictionary, const char* name,
                 uint8_t mode, bool at_front) {
  if (name == nullptr || mode == 0)
    return;
  // Handled before the empty check because appending needs no target: an empty dictionary can
  // still become "not-event-source".
  if (mode == 1) {
    dictionary.emplace_back(std::string("not-") + name, TrueMember());
    return;
  }
  // The other modes need a member to change, and front() or back() of an empty dictionary would be
  // undefined.
  if (dictionary.empty())
    return;
  net::StructuredMember& target =
      at_front ? dictionary.front().second : dictionary.back().second;
  // Members built here are single items.
  DCHECK(!target.is_inner_list && target.items.size() == 1);
  // Only the value is replaced; parameters stay. Mode 3 with "trigger" followed by mode 2 with
  // "navigation-source" on one member gives "event-source=navigation-source;trigger".
  if (mode == 2) {
    target.items[0].item = net::StructuredItem::Token(name);
  } else {
    target.items[0].parameters.emplace_back(name,
                                            net::StructuredItem::Boolean(true));
  }
}

// The greases run in sequence, so a member appended by the first is what the second sees as last.
// Reversal has to come after both, because "front" and "back" refer to the table's order.
std::string BuildHeader(const HeaderRow& row, GreaseOptions options) {
  net::StructuredDictionary dictionary;
  for (const char* key : row.keys)
    dictionary.emplace_back(key, TrueMember());
  const char* first = row.first_grease;
  const char* second = row.second_grease;
  // Only the names change places; modes and targets stay with their position. If the row's second
  // name is null, a swap makes the first grease idle and gives the remaining name the second mode.
  if (options.swap)
    std::swap(first, second);
  ApplyGrease(dictionary, first, options.first_mode, options.first_at_front);
  ApplyGrease(dictionary, second, options.second_mode,
              options.second_at_front);
  if (options.reverse && dictionary.size() >= 2)
    std::reverse(dictionary.begin(), dictionary.end());
  std::optional<std::string> text =
      net::SerializeStructuredDictionary(dictionary);
  // Keys and tokens come from the fixed tables above, which always serialise.
  CHECK(text.has_value());
  return std::move(*text);
}

}  // namespace

// The masks keep both modes within 0 to 3, which lets ApplyGrease treat its last branch as mode 3.
// Byte 0x46 sets swap, first_mode 1 and first_at_front, so an event source becomes "event-source,
// not-navigation-source"; the target bit has no effect in mode 1.
GreaseOptions GreaseOptions::FromByte(uint8_t byte) {
  GreaseOptions options;
  options.reverse = byte & 1;
  options.swap = (byte >> 1) & 1;
  options.first_mode = (byte >> 2) & 3;
  options.second_mode = (byte >> 4) & 3;
  options.first_at_front = (byte >> 6) & 1;
  options.second_at_front = (byte >> 7) & 1;
  return options;
}

std::string SerializeEligibleHeader(AttributionEligibility eligibility,
                                    GreaseOptions options) {
  return BuildHeader(EligibleRow(eligibility), options);
}

std::string SerializeSupportHeader(AttributionSupport support,
                                   GreaseOptions options) {
  return BuildHeader(SupportRow(support), options);
}

std::string SerializeAdAuctionEligibleHeader(AttributionEligibility eligibility,
                                             GreaseOptions options) {
  return BuildHeader(AdAuctionRow(eligibility), options);
}

net::HttpRequestHeaders AttributionRequestHeaders(
    const lumom::ResourceRequest& request) {
  // Most requests announce nothing: they need no grease, and drawing it
  // would cost a system call per request.
  if (static_cast<AttributionEligibility>(request.attribution_eligibility) ==
      AttributionEligibility::kUnset)
    return net::HttpRequestHeaders();
  return AttributionRequestHeadersWith(
      request, base::RandUint64(),
      base::IsFeatureEnabled(kAdAuctionEventRegistration));
}

net::HttpRequestHeaders AttributionRequestHeadersWith(
    const lumom::ResourceRequest& request, uint64_t random,
    bool ad_auction_event_registration) {
  net::HttpRequestHeaders headers;
  // The record's reader keeps both values inside their enumerations.
  const auto eligibility =
      static_cast<AttributionEligibility>(request.attribution_eligibility);
  const auto support = static_cast<AttributionSupport>(request.aux_value_4);
  if (eligibility == AttributionEligibility::kUnset)
    return headers;

  // Without any support the request is announced as eligible for nothing.
  AttributionEligibility announced = eligibility;
  // Only the attribution header uses `announced`. The ad-auction header below keeps the request's
  // own eligibility, so a navigation source without support still sends "click" there.
  if (support == AttributionSupport::kNone)
    announced = AttributionEligibility::kEmpty;

  // Each call consumes the next byte, so calls must stay in building order. With the feature on,
  // bytes 0, 1 and 2 go to the eligible, ad-auction and support headers; with it off, the support
  // header takes byte 1.
  int next_byte = 0;
  auto take_options = [&] {
    const auto byte = static_cast<uint8_t>(random >> (8 * next_byte));
    ++next_byte;
    return GreaseOptions::FromByte(byte);
  };

  headers.Put(kAttributionReportingEligibleHeader,
              SerializeEligibleHeader(announced, take_options()));
  if (ad_auction_event_registration) {
    headers.Put(kAdAuctionEventRecordingEligibleHeader,
                SerializeAdAuctionEligibleHeader(eligibility, take_options()));
  }
  // Recorded before the check below so that kUnset is counted too. The bound 5 is one more than
  // the largest value, kUnset at 4.
  base::RecordHistogramExactLinear("Conversions.RequestSupportHeader",
                                   static_cast<int32_t>(support), 5);
  if (support != AttributionSupport::kUnset) {
    headers.Put(kAttributionReportingSupportHeader,
                SerializeSupportHeader(support, take_options()));
  }
  return headers;
}

}  // namespace network
