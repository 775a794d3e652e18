// The request headers that announce a request's attribution-reporting
// eligibility, the platform's attribution support and (behind
// "AdAuctionEventRegistration") ad-auction event-recording eligibility.
// Every value is a structured-field dictionary with random grease added, so
// that servers cannot rely on one fixed form of the value.

#ifndef SERVICES_NETWORK_ATTRIBUTION_ATTRIBUTION_REQUEST_HEADERS_H_
#define SERVICES_NETWORK_ATTRIBUTION_ATTRIBUTION_REQUEST_HEADERS_H_

#include <cstdint>
#include <string>

#include "base/feature_list.h"
#include "net/http/http_request_headers.h"
#include "services/network/public/bindings/url_request.lumom.h"

namespace network {

extern const base::Feature kAdAuctionEventRegistration;

// The request's attribution eligibility (ResourceRequest's
// attribution_eligibility).
enum class AttributionEligibility : int32_t {
  kUnset = 0,
  kEmpty = 1,
  kEventSource = 2,
  kNavigationSource = 3,
  kTrigger = 4,
  kEventSourceOrTrigger = 5,
};

// The platform's attribution support (ResourceRequest's aux_value_4).
enum class AttributionSupport : int32_t {
  kWeb = 0,
  kWebAndOs = 1,
  kOs = 2,
  kNone = 3,
  kUnset = 4,
};

inline constexpr char kAttributionReportingEligibleHeader[] =
    "Attribution-Reporting-Eligible";
inline constexpr char kAttributionReportingSupportHeader[] =
    "Attribution-Reporting-Support";
inline constexpr char kAdAuctionEventRecordingEligibleHeader[] =
    "Sec-Ad-Auction-Event-Recording-Eligible";

// How grease is applied to one dictionary, all from one random byte.
struct GreaseOptions {
  // Bit 0 reverses the member order at the end; bit 1 exchanges the two
  // grease names; bits 2-3 and 4-5 are the modes of the first and second
  // grease; bits 6 and 7 aim the first and second grease at the first
  // member (1) or the last (0).
  static GreaseOptions FromByte(uint8_t byte);

  uint8_t reverse = 0;
  uint8_t swap = 0;
  uint8_t first_mode = 0;
  uint8_t second_mode = 0;
  uint8_t first_at_front = 0;
  uint8_t second_at_front = 0;
};

// The serialised values of the three headers for `options` (exposed for
// tests; AttributionRequestHeaders draws the options).
std::string SerializeEligibleHeader(AttributionEligibility eligibility,
                                    GreaseOptions options);
std::string SerializeSupportHeader(AttributionSupport support,
                                   GreaseOptions options);
std::string SerializeAdAuctionEligibleHeader(AttributionEligibility eligibility,
                                             GreaseOptions options);

// Zero to three headers for `request`; records the support in
// "Conversions.RequestSupportHeader" whenever the eligibility is set.
net::HttpRequestHeaders AttributionRequestHeaders(
    const lumom::ResourceRequest& request);

// The same with the random number and the feature state given.
net::HttpRequestHeaders AttributionRequestHeadersWith(
    const lumom::ResourceRequest& request, uint64_t random,
    bool ad_auction_event_registration);

}  // namespace network

#endif  // SERVICES_NETWORK_ATTRIBUTION_ATTRIBUTION_REQUEST_HEADERS_H_
