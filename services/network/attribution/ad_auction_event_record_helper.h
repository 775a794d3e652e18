// Reads the "Ad-Auction-Record-Event" response header of a request that is
// eligible for attribution and hands the parsed view or click record to the
// client's network-service observer (behind "AdAuctionEventRegistration").

#ifndef SERVICES_NETWORK_ATTRIBUTION_AD_AUCTION_EVENT_RECORD_HELPER_H_
#define SERVICES_NETWORK_ATTRIBUTION_AD_AUCTION_EVENT_RECORD_HELPER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "net/http/http_response_headers.h"
#include "net/http/structured_headers.h"
#include "services/network/attribution/attribution_request_headers.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/cpp/permissions_policy.h"
#include "url/security_origin.h"

namespace net {
class URLRequest;
}

namespace network {

extern const base::Feature kPopulatePermissionsPolicyOnRequest;

inline constexpr char kAdAuctionRecordEventHeader[] = "Ad-Auction-Record-Event";
// The permissions-policy feature that lets an origin record ad events.
inline constexpr int32_t kRecordAdAuctionEventsFeature = 137;

// A view (1) or click (2) of an ad, from the providing origin, for the
// eligible origins.
struct AdAuctionEventRecord {
  int32_t type = 0;
  url::SecurityOrigin providing_origin;
  std::vector<url::SecurityOrigin> eligible_origins;
};

// All values of the header joined with ", ", or none.
std::optional<std::string> AdAuctionRecordHeaderValue(
    const net::HttpResponseHeaders* headers);

// A record only when "type" is the string of `expected_type` ("view" 1,
// "click" 2), "eligible-origins" (when present) is an inner list of strings
// naming https origins, and the providing origin is an https origin.
std::optional<AdAuctionEventRecord> BuildAdAuctionEventRecord(
    const net::StructuredDictionary& dictionary, int32_t expected_type,
    const url::SecurityOrigin& providing_origin);

class AdAuctionEventRecordHelper {
 public:
  struct Features {
    bool event_registration = false;
    bool populate_permissions_policy = false;
    static Features FromFeatureSwitches();
  };

  // `observer` may be null; it must outlive the helper.
  AdAuctionEventRecordHelper(AttributionEligibility eligibility,
                             lumom::URLLoaderNetworkServiceObserver* observer,
                             Features features = Features::FromFeatureSwitches());

  // At a redirect and at the response of `request`.
  void MaybeReportEventRecord(const net::URLRequest& request,
                              const PermissionsPolicy* permissions_policy);

  // The same from the parts of the request it reads: the response headers,
  // the origin of the current URL and the top-frame origin.
  void MaybeReportEventRecord(
      const net::HttpResponseHeaders* response_headers,
      const url::SecurityOrigin& providing_origin,
      const std::optional<url::SecurityOrigin>& top_frame_origin,
      const PermissionsPolicy* permissions_policy);

 private:
  const AttributionEligibility eligibility_;
  lumom::URLLoaderNetworkServiceObserver* const observer_;
  const Features features_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_ATTRIBUTION_AD_AUCTION_EVENT_RECORD_HELPER_H_
