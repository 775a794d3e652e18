// Reads the "Ad-Auction-Record-Event" response header of a request that is
// eligible for attribution and hands the parsed view or click record to the
// client's network-service observer (behind "AdAuctionEventRegistration").

#ifndef SERVICES_NETWORK_ATTRIBUTION_AD_AUCTION_EVENT_RECORD_HELPER_H_
#define SERVICES_NETWORK_ATTRIBUTION_AD_AUCTION_EVENT_RECORD_HELPER_H_

#include <cstdint>
#include <optional>

#include "base/feature_list.h"
#include "net/http/http_response_headers.h"
#include "services/network/attribution/attribution_request_headers.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/cpp/ad_auction_event_record.h"
#include "services/network/public/cpp/permissions_policy.h"
#include "url/security_origin.h"

namespace net {
class URLRequest;
}

namespace network {

extern const base::Feature kPopulatePermissionsPolicyOnRequest;

// The permissions-policy feature that lets an origin record ad events.
inline constexpr int32_t kRecordAdAuctionEventsFeature = 137;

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
