// The network context's rows that feed the request context's Reporting and
// Network Error Logging services, and the relay of the Reporting service's
// cache changes to the context's reporting observers.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/token.h"
#include "net/base/ip_address.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/reporting_manager.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "url/security_origin.h"

namespace network {

namespace {

// Carries reporting data both ways between the context's pipe and the net services. Inward, the
// setters turn records into net types and drop the call when the service they need is absent.
// Outward, the first observer to arrive creates a ReportStoreRegistration; from then on the store
// calls ReportQueued, ReportChanged and OriginEndpointsChanged on the context, which converts each
// change to records and sends them to everything in reporting_observers_. The registration doubles
// as the "observing" flag, and goes away once the last observer disconnects.
lumom::TokenRecord TokenToRecord(const base::OpaqueToken& token) {
  return lumom::TokenRecord{token.high(), token.low()};
}

lumom::NetworkAnonymizationKey AnonymizationKeyToRecord(
    const net::NetworkAnonymizationKey& key) {
  // Both checks come before the site is dereferenced below. A key that is empty or has no top
  // frame site turns into the marker alternative, not into data with blank fields.
  if (key.IsEmpty() || !key.GetTopFrameSite()) return lumom::EmptyKeyMarker();
  lumom::AnonymizationKeyData data;
  data.top_frame_site.site = lumom::OriginToRecord(key.GetTopFrameSite()->origin());
  data.is_cross_site = key.IsCrossSite();
  // The nonce stays unset in the record when the key has none, so a receiver can tell "no nonce"
  // from a nonce value.
  if (const std::optional<base::RandomToken>& nonce = key.GetNonce())
    data.nonce = lumom::TokenRecord{nonce->high(), nonce->low()};
  data.partition = static_cast<uint32_t>(key.GetPartition());
  return data;
}

lumom::ReportingReportRecord ReportToRecord(const net::QueuedReport& report) {
  lumom::ReportingReportRecord record;
  record.id = TokenToRecord(report.id);
  record.url.url = report.url.spec();
  record.group = report.group;
  record.type = report.type;
  record.timestamp.microseconds = report.queued.ToMicroseconds();
  record.depth = report.depth;
  record.attempts = report.attempts;
  // The report is const and stays with the service, so its body is cloned, not moved out.
  record.body = base::DictClone(report.body);
  // The enum travels as its plain number; a pending report, for example, arrives as 1.
  record.status = static_cast<int32_t>(report.status);
  return record;
}

lumom::ReportingEndpointRecord EndpointToRecord(
    const net::ReportEndpoint& endpoint) {
  lumom::ReportingEndpointRecord record;
  record.url.url = endpoint.url.spec();
  record.attempted_uploads = endpoint.stats.uploads_tried;
  record.successful_uploads = endpoint.stats.uploads_succeeded;
  record.attempted_reports = endpoint.stats.reports_tried;
  record.successful_reports = endpoint.stats.reports_succeeded;
  record.priority = endpoint.priority;
  record.weight = endpoint.weight;
  // Origin and source are optional in the endpoint key. A missing one leaves the record's field
  // unset, which is why each is tested before it is dereferenced.
  if (endpoint.key.origin) record.origin = lumom::OriginToRecord(*endpoint.key.origin);
  record.group_name = endpoint.key.group_name;
  record.network_anonymization_key =
      AnonymizationKeyToRecord(endpoint.key.anonymization_key);
  if (endpoint.key.source)
    record.reporting_source = TokenToRecord(*endpoint.key.source);
  return record;
}

}  // namespace

// Ties the observation to this object's lifetime: construction adds the observer and destruction
// removes the same pointer. Both pointers are raw, so service and observer must outlive the
// registration.
ReportStoreRegistration::ReportStoreRegistration(
    net::ReportingManager* service, net::ReportStoreObserver* observer)
    : service_(service), observer_(observer) {
  service_->AddStoreObserver(observer_);
}

ReportStoreRegistration::~ReportStoreRegistration() {
  service_->RemoveStoreObserver(observer_);
}

// Looked up afresh on each call, so a service installed after the context was made is found. Null
// covers both a missing request context and a context without the service.
net::ReportingManager* NetworkContext::reporting_service() const {
  net::URLRequestContextImpl* context = request_context_impl();
  return context ? context->reporting_service() : nullptr;
}

void NetworkContext::SetDocumentReportingEndpoints(
    const lumom::TokenRecord& reporting_source,
    const lumom::OriginRecord& origin,
    const lumom::IsolationInfo& isolation_info,
    const std::map<std::string, std::string>& endpoints) {
  net::ReportingManager* reporting = reporting_service();
  // Checked ahead of the arguments, so without a service bad arguments are not even logged.
  if (!reporting) return;
  std::optional<net::IsolationInfo> isolation =
      IsolationInfoFromRecord(isolation_info);
  if (!isolation) {
    // Endpoints filed under a made-up partition would be delivered there.
    LOG(ERROR) << "SetDocumentReportingEndpoints: invalid isolation info";
    return;
  }
  // The token is rebuilt from its two halves and may be refused: {1, 2} gives a source, while {0,
  // 0} gives none and the call ends below.
  std::optional<base::OpaqueToken> source = base::OpaqueToken::FromHalves(
      reporting_source.high, reporting_source.low);
  if (!source) {
    LOG(ERROR) << "SetDocumentReportingEndpoints: empty reporting source";
    return;
  }
  reporting->SetDocumentEndpoints(*source, OriginFromRecord(origin),
                                  *isolation, endpoints);
}

void NetworkContext::SetEnterpriseReportingEndpoints(
    const std::map<std::string, std::string>& endpoints) {
  net::ReportingManager* reporting = reporting_service();
  if (!reporting) return;
  // The map is passed on whole, an empty one included, so an empty map must not be short-cut here.
  reporting->SetEnterpriseEndpoints(endpoints);
}

void NetworkContext::QueueSignedExchangeReport(
    const lumom::SignedExchangeReportRecord& report,
    const lumom::NetworkAnonymizationKey& key) {
  net::URLRequestContextImpl* context = request_context_impl();
  net::NetworkErrorLoggingService* nel =
      context ? context->network_error_logging_service() : nullptr;
  // This also covers a null request context, since nel is then null. The later uses of context for
  // the user agent rely on it.
  if (!nel) return;
  net::SignedExchangeReportInput details;
  details.anonymization_key = AnonymizationKeyFromRecord(key);
  details.success = report.success;
  details.type = report.type;
  details.outer_url = url::CanonicalURL(report.outer_url.url);
  details.inner_url = url::CanonicalURL(report.inner_url.url);
  details.cert_url = url::CanonicalURL(report.cert_url.url);
  details.referrer = report.referrer;
  details.server_ip_address =
      net::IPAddress(std::span<const uint8_t>(
          report.server_ip_address.address_bytes));
  details.protocol = report.protocol;
  details.method = report.method;
  details.status_code = report.status_code;
  details.elapsed_time =
      base::TimeDelta::FromMicroseconds(report.elapsed_time.microseconds);
  // The user agent is not part of the incoming record; it is taken from the request context, or
  // left empty when that has no settings.
  details.user_agent = context->user_agent_settings()
                           ? context->user_agent_settings()->UserAgent()
                           : std::string();
  nel->HandleSignedExchangeOutcome(details);
}

void NetworkContext::AddReportingApiObserver(
    lumo::PendingRemoteHandle observer) {
  net::ReportingManager* reporting = reporting_service();
  // Without a Reporting service the pending remote is dropped here, which
  // closes the observer's pipe.
  if (!reporting) return;
  // Only the first observer registers the context with the store. A second registration would have
  // each change relayed twice to everyone.
  if (!report_store_registration_) {
    report_store_registration_ =
        std::make_unique<ReportStoreRegistration>(reporting, this);
    reporting_observers_.set_disconnect_callback(base::BindReusable(
        [](base::WeakHandle<NetworkContext> self, uint32_t) {
          // Runs on each disconnect but acts only when no observer is left. The weak handle makes
          // it do nothing once the context is gone. Dropping the registration lets a later
          // observer pass the check above and register again.
          if (!self || self->reporting_observers_.size() > 0) return;
          self->report_store_registration_.reset();
        },
        weak_factory_.GetWeakHandle()));
  }
  // The id lets the held reports go to the newcomer alone. With two reports held and one observer
  // already present, that observer gets neither report a second time.
  const uint32_t id = reporting_observers_.Add(std::move(observer));
  for (const net::QueuedReport* report : reporting->ListReports()) {
    reporting_observers_.ForOne(id, [&](auto& remote) {
      remote.OnReportAdded(ReportToRecord(*report));
    });
  }
  // The endpoint lists go to every observer, the new one included.
  for (const auto& [origin, endpoints] : reporting->EndpointsByOrigin())
    OnEndpointsUpdatedForOrigin(endpoints);
}

bool NetworkContext::is_observing_reporting_cache() const {
  return report_store_registration_ != nullptr;
}

// The three store callbacks only pass the change on to the senders below, which do the conversion.
void NetworkContext::ReportQueued(const net::QueuedReport* report) {
  OnReportAdded(*report);
}

void NetworkContext::ReportChanged(const net::QueuedReport* report) {
  OnReportUpdated(*report);
}

void NetworkContext::OriginEndpointsChanged(
    const std::vector<net::ReportEndpoint>& endpoints) {
  OnEndpointsUpdatedForOrigin(endpoints);
}

void NetworkContext::OnReportAdded(const net::QueuedReport& report) {
  // The record is built once and lent to each remote, so the body is cloned once here however many
  // observers there are.
  const lumom::ReportingReportRecord record = ReportToRecord(report);
  reporting_observers_.ForEach([&](auto& remote) {
    remote.OnReportAdded(record);
  });
}

void NetworkContext::OnReportUpdated(const net::QueuedReport& report) {
  const lumom::ReportingReportRecord record = ReportToRecord(report);
  reporting_observers_.ForEach([&](auto& remote) {
    remote.OnReportUpdated(record);
  });
}

void NetworkContext::OnEndpointsUpdatedForOrigin(
    const std::vector<net::ReportEndpoint>& endpoints) {
  // One message carries the whole list for an origin. An empty list is still sent, as an empty
  // vector.
  std::vector<lumom::ReportingEndpointRecord> records;
  records.reserve(endpoints.size());
  for (const net::ReportEndpoint& endpoint : endpoints)
    records.push_back(EndpointToRecord(endpoint));
  reporting_observers_.ForEach(
      [&](auto& remote) { remote.OnEndpointsUpdatedForOrigin(records); });
}

}  // namespace network
