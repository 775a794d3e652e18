#include "net/dns/dns_task_results_manager.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/values.h"
#include "net/dns/dns_features.h"
#include "net/dns/host_resolver_util.h"
#include "net/log/net_log.h"
#include "net/log/net_log_event_type.h"

namespace net {

namespace {

bool IsEmptyMetadata(const EndpointMetadata& metadata) {
  return metadata == EndpointMetadata();
}

// Endpoints with connection metadata first; then those that can use IPv6.
bool CompareServiceEndpoint(const ServiceEndpoint& a,
                            const ServiceEndpoint& b) {
  const bool a_empty = IsEmptyMetadata(a.metadata);
  const bool b_empty = IsEmptyMetadata(b.metadata);
  if (a_empty != b_empty) return !a_empty;
  return !a.ipv6_endpoints.empty() && b.ipv6_endpoints.empty();
}

base::TimeDelta ResolutionDelay() {
  return base::ReadFeatureParamTimeDelta(
      kHappyEyeballsV3, "resolution_delay",
      DnsTaskResultsManager::kDefaultResolutionDelay);
}

}  // namespace

DnsTaskResultsManager::PerDomainResult::PerDomainResult() = default;
DnsTaskResultsManager::PerDomainResult::~PerDomainResult() = default;

DnsTaskResultsManager::DnsTaskResultsManager(
    Delegate* delegate, ResolveTarget host, DnsQueryTypeSet query_types,
    const SourcedNetLog& net_log, base::MonotonicClockSource* tick_clock)
    : delegate_(delegate),
      host_(std::move(host)),
      query_types_(query_types),
      net_log_(net_log),
      tick_clock_(tick_clock ? tick_clock
                             : base::DefaultClocks::Get<
                                   base::MonotonicClockSource>()),
      resolution_delay_timer_(tick_clock_) {
  CHECK(delegate_);
}

DnsTaskResultsManager::~DnsTaskResultsManager() = default;

bool DnsTaskResultsManager::IsMetadataReady() const {
  return !query_types_.Has(DnsQueryType::HTTPS) || is_metadata_ready_;
}

void DnsTaskResultsManager::ProcessDnsTransactionResults(
    DnsQueryType query_type,
    const std::set<const HostResolverInternalResult*>& results) {
  CHECK(static_cast<uint8_t>(query_type) <= 7);
  CHECK(query_types_.Has(query_type));

  bool should_update = false;
  if (query_type == DnsQueryType::HTTPS) {
    CHECK(!is_metadata_ready_);
    is_metadata_ready_ = true;
  }
  if (query_type == DnsQueryType::AAAA) {
    aaaa_response_received_ = true;
    if (resolution_delay_timer_.IsRunning()) {
      resolution_delay_timer_.Stop();
      RecordResolutionDelayResult(/*timed_out=*/false);
      // The IPv4 endpoints held back by the delay are released now.
      should_update = std::any_of(
          per_domain_results_.begin(), per_domain_results_.end(),
          [](const auto& entry) {
            return !entry.second->ipv4_endpoints.empty();
          });
    }
  }

  bool alias_added = false;
  for (const HostResolverInternalResult* result : results) {
    CHECK(result);
    should_update |= AddResult(query_type, *result, alias_added);
  }
  if (alias_added) aliases_ = FixUpDnsAliases(aliases_);

  if (IsWaitingForAaaa()) {
    if (query_type == DnsQueryType::A && should_update) {
      StartResolutionDelay();
    }
    return;
  }

  if (should_update) {
    UpdateEndpoints();
  } else if (query_type == DnsQueryType::HTTPS &&
             !current_endpoints_.empty()) {
    // Nothing new to connect to, but the endpoints are now final in what
    // they say about the service.
    delegate_->OnServiceEndpointsUpdated();
  }
}

DnsTaskResultsManager::PerDomainResult&
DnsTaskResultsManager::GetOrCreatePerDomainResult(
    const std::string& domain_name) {
  std::unique_ptr<PerDomainResult>& entry = per_domain_results_[domain_name];
  if (!entry) entry = std::make_unique<PerDomainResult>();
  return *entry;
}

bool DnsTaskResultsManager::AddResult(DnsQueryType query_type,
                                      const HostResolverInternalResult& result,
                                      bool& alias_added) {
  alias_added |= aliases_.insert(result.domain_name()).second;
  switch (result.type()) {
    case HostResolverInternalResult::Type::DATA:
      return AddData(result.AsData());
    case HostResolverInternalResult::Type::METADATA:
      CHECK(query_type == DnsQueryType::HTTPS);
      return AddMetadata(result.AsMetadata());
    case HostResolverInternalResult::Type::ERROR:
      return AddError(query_type, result.AsError());
    case HostResolverInternalResult::Type::ALIAS:
      alias_added |= aliases_.insert(result.AsAlias().alias_target()).second;
      return false;
  }
  CHECK(false);
  return false;
}

bool DnsTaskResultsManager::AddData(
    const HostResolverInternalDataResult& data) {
  PerDomainResult& per_domain = GetOrCreatePerDomainResult(data.domain_name());
  for (const IPEndPoint& endpoint : data.endpoints()) {
    CHECK(endpoint.port() == 0);
    const IPAddress& address = endpoint.address();
    CHECK(address.IsIPv4() || address.IsIPv6());
    std::vector<IPEndPoint>& list = address.IsIPv6()
                                        ? per_domain.ipv6_endpoints
                                        : per_domain.ipv4_endpoints;
    list.emplace_back(address, host_.GetPort());
  }
  return !data.endpoints().empty();
}

bool DnsTaskResultsManager::AddMetadata(
    const HostResolverInternalMetadataResult& metadata) {
  // Metadata belongs to the service's target name, which may differ from
  // the name that was queried.
  for (const auto& [priority, endpoint_metadata] : metadata.metadatas()) {
    GetOrCreatePerDomainResult(endpoint_metadata.target_name)
        .metadatas.emplace(priority, endpoint_metadata);
  }
  return !metadata.metadatas().empty();
}

bool DnsTaskResultsManager::AddError(
    DnsQueryType query_type, const HostResolverInternalErrorResult& error) {
  PerDomainResult& per_domain =
      GetOrCreatePerDomainResult(error.domain_name());
  // A name without IPv6 addresses lets its IPv4 addresses go out at once.
  if (query_type == DnsQueryType::AAAA &&
      error.error() == ERR_NAME_NOT_RESOLVED &&
      !per_domain.ipv4_endpoints.empty()) {
    CHECK(per_domain.ipv6_endpoints.empty());
    return true;
  }
  return false;
}

bool DnsTaskResultsManager::IsWaitingForAaaa() const {
  return query_types_.Has(DnsQueryType::AAAA) && !aaaa_response_received_ &&
         !resolution_delay_timed_out_;
}

void DnsTaskResultsManager::StartResolutionDelay() {
  CHECK(!resolution_delay_timer_.IsRunning());
  resolution_delay_start_time_ = tick_clock_->Now();
  net_log_.BeginEvent(
      NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_RESOLUTION_DELAY);
  // The manager owns the timer, so the timer never outlives it.
  resolution_delay_timer_.Start(
      base::SourceLocation("ProcessDnsTransactionResults", __FILE__, __LINE__),
      ResolutionDelay(),
      base::BindSingleUse(&DnsTaskResultsManager::OnAaaaResolutionTimedout,
                          this));
}

void DnsTaskResultsManager::OnAaaaResolutionTimedout() {
  CHECK(!aaaa_response_received_);
  CHECK(!resolution_delay_timed_out_);
  resolution_delay_timed_out_ = true;
  RecordResolutionDelayResult(/*timed_out=*/true);
  UpdateEndpoints();
}

void DnsTaskResultsManager::RecordResolutionDelayResult(bool timed_out) {
  if (!net_log_.IsCapturing()) return;
  const base::TimeDelta elapsed =
      tick_clock_->Now() - resolution_delay_start_time_;
  base::DictValue params;
  params.SetBool("timedout", timed_out);
  params.SetString("elapsed", std::to_string(elapsed.InMilliseconds()));
  net_log_.net_log()->AddEntryNow(
      NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_RESOLUTION_DELAY,
      net_log_.source(), NetLogEventPhase::END, std::move(params));
}

void DnsTaskResultsManager::UpdateEndpoints() {
  std::vector<ServiceEndpoint> endpoints;
  for (const auto& [domain_name, per_domain] : per_domain_results_) {
    if (!per_domain->HasEndpoints()) continue;
    ServiceEndpoint endpoint;
    endpoint.ipv4_endpoints = per_domain->ipv4_endpoints;
    endpoint.ipv6_endpoints = per_domain->ipv6_endpoints;
    if (per_domain->metadatas.empty()) {
      endpoints.push_back(std::move(endpoint));
      continue;
    }
    for (const auto& [priority, metadata] : per_domain->metadatas) {
      endpoint.metadata = metadata;
      endpoints.push_back(endpoint);
    }
  }
  std::stable_sort(endpoints.begin(), endpoints.end(), CompareServiceEndpoint);
  current_endpoints_ = std::move(endpoints);
  // Nothing to connect to is not news for the job.
  if (current_endpoints_.empty()) return;

  if (net_log_.IsCapturing()) {
    base::ListValue list;
    for (const ServiceEndpoint& endpoint : current_endpoints_) {
      list.AppendDict(endpoint.ToValue());
    }
    base::DictValue params;
    params.SetList("endpoints", std::move(list));
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_UPDATED,
        net_log_.source(), NetLogEventPhase::NONE, std::move(params));
  }
  delegate_->OnServiceEndpointsUpdated();
}

}  // namespace net
