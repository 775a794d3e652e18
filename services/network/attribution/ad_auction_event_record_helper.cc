#include "services/network/attribution/ad_auction_event_record_helper.h"

#include <utility>

#include "base/check.h"
#include "net/url_request/url_request.h"
#include "services/network/cors/record_conversions.h"
#include "url/canonical_url.h"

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

bool IsHttpsOrigin(const url::SecurityOrigin& origin) {
  return !origin.opaque() && origin.tuple().scheme() == "https";
}

}  // namespace

std::optional<std::string> AdAuctionRecordHeaderValue(
    const net::HttpResponseHeaders* headers) {
  if (headers == nullptr)
    return std::nullopt;
  return headers->JoinedValue(kAdAuctionRecordEventHeader);
}

std::optional<AdAuctionEventRecord> BuildAdAuctionEventRecord(
    const net::StructuredDictionary& dictionary, int32_t expected_type,
    const url::SecurityOrigin& providing_origin) {
  if (!IsHttpsOrigin(providing_origin))
    return std::nullopt;
  AdAuctionEventRecord record;
  record.providing_origin = providing_origin;
  bool has_type = false;
  for (const auto& [key, member] : dictionary) {
    if (key == "type") {
      if (member.is_inner_list || member.items.size() != 1 ||
          member.items[0].item.type != net::StructuredItem::Type::kString) {
        return std::nullopt;
      }
      const std::string& text = member.items[0].item.text;
      const int32_t type = text == "view" ? 1 : text == "click" ? 2 : 0;
      if (type == 0 || type != expected_type)
        return std::nullopt;
      record.type = type;
      has_type = true;
    } else if (key == "eligible-origins") {
      if (!member.is_inner_list)
        return std::nullopt;
      for (const net::ParameterizedItem& item : member.items) {
        if (item.item.type != net::StructuredItem::Type::kString)
          return std::nullopt;
        const url::CanonicalURL url(item.item.text);
        if (!url.is_valid())
          return std::nullopt;
        url::SecurityOrigin origin(url);
        if (!IsHttpsOrigin(origin))
          return std::nullopt;
        record.eligible_origins.push_back(std::move(origin));
      }
    }
  }
  if (!has_type)
    return std::nullopt;
  return record;
}

AdAuctionEventRecordHelper::Features
AdAuctionEventRecordHelper::Features::FromFeatureSwitches() {
  return {base::IsFeatureEnabled(kAdAuctionEventRegistration),
          base::IsFeatureEnabled(kPopulatePermissionsPolicyOnRequest)};
}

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
      AdAuctionRecordHeaderValue(response_headers);
  if (!value)
    return;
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
  if (!dictionary)
    return;
  std::optional<AdAuctionEventRecord> record =
      BuildAdAuctionEventRecord(*dictionary, expected_type, providing_origin);
  if (!record)
    return;
  lumom::EventHeaderRecord header;
  header.value = record->type;
  header.origin = cors::ToOriginRecord(record->providing_origin);
  for (const url::SecurityOrigin& origin : record->eligible_origins)
    header.origins.push_back(cors::ToOriginRecord(origin));
  std::optional<lumom::OriginRecord> top;
  if (top_frame_origin)
    top = cors::ToOriginRecord(*top_frame_origin);
  OnAdAuctionEventRecordReceived(*observer_, header, top);
}

}  // namespace network
