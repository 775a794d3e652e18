/*
 * Reads an ad-auction event record from a response's headers and reports it to the network service
 * observer if the request was eligible to register one. The checks run in sequence: switch and
 * observer, eligibility, header presence, permissions policy, then parsing. The first that fails
 * ends the work without a report, and the caller is not told which one it was.
 */
#include "services/network/attribution/ad_auction_event_record_helper.h"

#include <utility>

#include "base/check.h"
#include "net/url_request/url_request.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

constinit const base::Feature kPopulatePermissionsPolicyOnRequest{
    "PopulatePermissionsPolicyOnRequest", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// The observer's report of an ad-auction event record, under the name the
// helper's callers know it by.
void OnAdAuctionEventRecordReceived(
    lumom::URLLoaderNetworkServiceObserver& observer,
    const lumom::EventHeaderRecord& record,
    const std::optional<lumom::OriginRecord>& top_frame_origin) {
  observer.ReportEventRecordHeader(record, top_frame_origin);
}

}  // namespace

AdAuctionEventRecordHelper::Features
AdAuctionEventRecordHelper::Features::FromFeatureSwitches() {
  // The initialisers are positional: event registration first, then the policy switch. The helper
  // works from this snapshot and does not query the switches again.
  return {base::IsFeatureEnabled(kAdAuctionEventRegistration),
          base::IsFeatureEnabled(kPopulatePermissionsPolicyOnRequest)};
}

// A null observer is accepted and turns every report into a no-op.
AdAuctionEventRecordHelper::AdAuctionEventRecordHelper(
    AttributionEligibility eligibility,
    lumom::URLLoaderNetworkServiceObserver* observer, Features features)
    : eligibility_(eligibility), observer_(observer), features_(features) {}

void AdAuctionEventRecordHelper::MaybeReportEventRecord(
    const net::URLRequest& request,
    const PermissionsPolicy* permissions_policy) {
  MaybeReportEventRecord(request.response_headers(),
                         url::SecurityOrigin(request.url_chain().back()),
                         request.isolation_info().top_frame_origin(),
                         permissions_policy);
}

void AdAuctionEventRecordHelper::MaybeReportEventRecord(
    const net::HttpResponseHeaders* response_headers,
    const url::SecurityOrigin& providing_origin,
    const std::optional<url::SecurityOrigin>& top_frame_origin,
    const PermissionsPolicy* permissions_policy) {
  if (!features_.event_registration || observer_ == nullptr)
    return;
  // The eligibility fixes which record type the parser is told to expect: 1 for event sources,
  // including those that may also be triggers, and 2 for navigation sources. A new eligibility
  // value needs its own case, as an unmatched one would go on with 0.
  int32_t expected_type = 0;
  switch (eligibility_) {
    case AttributionEligibility::kEventSource:
    case AttributionEligibility::kEventSourceOrTrigger:
      expected_type = 1;
      break;
    case AttributionEligibility::kNavigationSource:
      expected_type = 2;
      break;
    case AttributionEligibility::kUnset:
    case AttributionEligibility::kEmpty:
    case AttributionEligibility::kTrigger:
      return;
  }
  std::optional<std::string> value =
      AdAuctionRecordEventHeader(response_headers);
  if (!value)
    return;
  // With the switch off the policy is not looked at, so it may be null.
  if (features_.populate_permissions_policy) {
    // The loader gives every request a policy while this switch is on.
    CHECK(permissions_policy != nullptr);
    if (!permissions_policy->IsFeatureEnabledForOrigin(
            kRecordAdAuctionEventsFeature, providing_origin, false)) {
      return;
    }
  }
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(*value);
  // A header that is not a structured dictionary is dropped silently, as is one the record parser
  // rejects.
  if (!dictionary)
    return;
  std::optional<AdAuctionEventRecord> record =
      ParseAdAuctionEventRecord(*dictionary, expected_type, providing_origin);
  if (!record)
    return;
  lumom::EventHeaderRecord header;
  header.value = record->type;
  header.origin = lumom::OriginToRecord(record->origin);
  for (const url::SecurityOrigin& origin : record->eligible_origins)
    header.origins.push_back(lumom::OriginToRecord(origin));
  // Stays empty when the request has no top frame origin; the report is still sent.
  std::optional<lumom::OriginRecord> top;
  if (top_frame_origin)
    top = lumom::OriginToRecord(*top_frame_origin);
  // The null check at the start of the method is what permits this dereference.
  OnAdAuctionEventRecordReceived(*observer_, header, top);
}

}  // namespace network
