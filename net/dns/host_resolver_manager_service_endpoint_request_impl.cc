/*
 * Runs a service endpoint lookup as a small state machine: check IPv6 reachability, try local
 * sources, then join a job. Start drives it as far as it can and returns either the final code or
 * ERR_IO_PENDING; after a pending return the delegate hears the end, through OnIoComplete or the
 * job's callbacks. The getters read shared state in a fixed preference: the finalized result, then
 * stale endpoints where they apply, then the job's live results. Setting finalized_result_
 * therefore switches what callers see, and it must happen before the delegate is told.
 */
#include "net/dns/host_resolver_manager_service_endpoint_request_impl.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/dns_task_results_manager.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_manager_job.h"
#include "net/dns/host_resolver_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"

namespace net {

namespace {

// Gives the getters something to refer to when no result exists. The vector is never freed, so the
// reference stays valid even during process exit.
const std::vector<ServiceEndpoint>& NoEndpoints() {
  static const std::vector<ServiceEndpoint>* const empty =
      new std::vector<ServiceEndpoint>();
  return *empty;
}

const std::set<std::string>& NoAliases() {
  static const std::set<std::string>* const empty = new std::set<std::string>();
  return *empty;
}

}  // namespace

// priority_ must read parameters_, not the moved-from argument. This works because the header
// declares parameters_ before priority_, and members are initialized in declaration order.
HostResolverManagerServiceEndpointRequestImpl::
    HostResolverManagerServiceEndpointRequestImpl(
        SourcedNetLog source_net_log, ResolveTarget host,
        NetworkAnonymizationKey network_anonymization_key,
        ResolveOptions parameters,
        base::WeakHandle<ResolveContext> resolve_context,
        base::WeakHandle<HostResolverManager> resolver,
        // The manager's clock: local resolution reads it through the
        // manager, so the request keeps no copy.
        base::MonotonicClockSource* /*tick_clock*/)
    : source_net_log_(std::move(source_net_log)),
      host_(std::move(host)),
      network_anonymization_key_(std::move(network_anonymization_key)),
      parameters_(std::move(parameters)),
      resolve_context_(std::move(resolve_context)),
      priority_(parameters_.initial_priority),
      resolver_(std::move(resolver)) {}

// Weak handles are invalidated first, so neither a waiting probe callback nor a posted stale
// update can reach the dying object. job_ and delegate_ are cleared before the job is called, so
// anything it calls back finds the request already detached and the delegate hears nothing.
HostResolverManagerServiceEndpointRequestImpl::
    ~HostResolverManagerServiceEndpointRequestImpl() {
  weak_factory_.InvalidateAll();
  if (!job_) return;
  HostResolverManagerJob* job = job_;
  job_ = nullptr;
  delegate_ = nullptr;
  source_net_log_.AddEntry(NetLogEventType::CANCELLED);
  EndRequestEvent(OK);
  job->CancelServiceEndpointRequest(this);
}

// The delegate is called only for results that arrive after ERR_IO_PENDING; a synchronous end is
// reported by the return value alone. If the context is already gone, Start returns before storing
// the delegate or opening the log event.
int HostResolverManagerServiceEndpointRequestImpl::Start(Delegate* delegate) {
  CHECK(!started_) << "a service endpoint request starts once";
  started_ = true;
  if (!resolve_context_) {
    error_info_ = ResolutionErrorInfo(ERR_CONTEXT_SHUT_DOWN, false);
    return ERR_CONTEXT_SHUT_DOWN;
  }
  CHECK(delegate) << "a service endpoint request needs a delegate";
  delegate_ = delegate;
  const std::string host = host_.ToString();
  source_net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST, source_net_log_.source(),
      NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetString("host", host);
        params.SetString(
            "dns_query_type",
            std::string(DnsQueryTypeName(parameters_.dns_query_type)));
        params.SetInt("cache_usage",
                      static_cast<int>(parameters_.cache_usage));
        return params;
      });
  request_event_open_ = true;
  next_state_ = kCheckIpv6Reachability;
  const int rv = DoLoop(OK);
  if (rv != ERR_IO_PENDING) EndRequestEvent(rv);
  return rv;
}

// Each step must set next_state_ to continue, because it is reset before the step runs. A literal
// address goes through the check, its completion and local resolution, which leaves kNone and ends
// the loop with OK. On ERR_IO_PENDING the loop stops but keeps next_state_, so OnIoComplete can
// resume there.
int HostResolverManagerServiceEndpointRequestImpl::DoLoop(int rv) {
  do {
    const State state = next_state_;
    next_state_ = kNone;
    switch (state) {
      case kCheckIpv6Reachability:
        rv = DoCheckIpv6Reachability();
        break;
      case kCheckIpv6ReachabilityComplete:
        rv = DoCheckIpv6ReachabilityComplete(rv);
        break;
      case kResolveLocally:
        rv = DoResolveLocally();
        break;
      case kStartJob:
        rv = DoStartJob();
        break;
      case kNone:
        NOTREACHED();
    }
  } while (next_state_ != kNone && rv != ERR_IO_PENDING);
  return rv;
}

int HostResolverManagerServiceEndpointRequestImpl::DoCheckIpv6Reachability() {
  next_state_ = kCheckIpv6ReachabilityComplete;
  SocketFactory* socket_factory = resolve_context_->probe_socket_factory();
  if (parameters_.source == HostResolverSource::kLocalOnly) {
    // A local-only request never waits for the network.
    const int rv = resolver_->StartIpv6ReachabilityCheck(
        source_net_log_, socket_factory, base::BindSingleUse([](int) {}));
    // The probe keeps running with a callback that does nothing. The completion state set above
    // has to be undone, or the loop would go on with the error instead of stopping here.
    if (rv == ERR_IO_PENDING) {
      next_state_ = kNone;
      finalized_result_ = FinalizedResult();
      error_info_ = ResolutionErrorInfo(ERR_NAME_NOT_RESOLVED, false);
      return ERR_NAME_NOT_RESOLVED;
    }
    return OK;
  }
  // A synchronous code goes straight to the completion step. A pending one comes back through
  // OnIoComplete, and the weak handle drops that call if the request has been destroyed.
  return resolver_->StartIpv6ReachabilityCheck(
      source_net_log_, socket_factory,
      base::BindSingleUse(
          &HostResolverManagerServiceEndpointRequestImpl::OnIoComplete,
          weak_factory_.GetWeakHandle()));
}

int HostResolverManagerServiceEndpointRequestImpl::
    DoCheckIpv6ReachabilityComplete(int rv) {
  next_state_ = rv == OK ? kResolveLocally : kNone;
  return rv;
}

int HostResolverManagerServiceEndpointRequestImpl::DoResolveLocally() {
  // Checked again because the probe may have finished much later than Start, and either object may
  // have gone meanwhile.
  if (!resolver_ || !resolve_context_) {
    finalized_result_ = FinalizedResult();
    error_info_ = ResolutionErrorInfo(ERR_CONTEXT_SHUT_DOWN, false);
    return ERR_CONTEXT_SHUT_DOWN;
  }
  job_key_.emplace(host_);
  resolver_->FillJobKey(network_anonymization_key_, parameters_,
                        source_net_log_, &*job_key_, &ip_address_);
  job_key_->resolve_context = resolve_context_;

  CacheUsage cache_usage = parameters_.cache_usage;
  // The refreshing mode is translated for the lookup. A local-only request can never join a job to
  // refresh, so it gets kAllowed rather than a stale answer.
  if (cache_usage == CacheUsage::kStaleAllowedWhileRefreshing) {
    cache_usage = parameters_.source == HostResolverSource::kLocalOnly
                      ? CacheUsage::kAllowed
                      : CacheUsage::kStaleAllowed;
  }
  std::optional<CacheStaleness> stale_info;
  HostCacheEntry results = resolver_->ResolveFromLocalSources(
      /*only_ipv6_reachable=*/false, *job_key_, ip_address_, cache_usage,
      parameters_.secure_dns_policy, source_net_log_, host_cache(), &tasks_,
      &stale_info);

  if (results.error() == OK && stale_info && stale_info->is_stale() &&
      parameters_.cache_usage == CacheUsage::kStaleAllowedWhileRefreshing) {
    // The stale answer serves now; a fresh one is looked for, and resolved
    // when nothing fresh is at hand.
    tasks_.clear();
    std::optional<CacheStaleness> fresh_info;
    // This second lookup accepts no stale entry and refills tasks_, cleared above, with the work a
    // job would have to do.
    HostCacheEntry fresh = resolver_->ResolveFromLocalSources(
        /*only_ipv6_reachable=*/false, *job_key_, ip_address_,
        CacheUsage::kAllowed, parameters_.secure_dns_policy, source_net_log_,
        host_cache(), &tasks_, &fresh_info);
    CHECK(!fresh_info || !fresh_info->is_stale())
        << "a fresh lookup answered with a stale entry";
    // A miss with tasks left means only a job can refresh the answer. stale_info_ is kept even
    // after a network change, when the endpoints themselves are withheld.
    if (fresh.error() == ERR_DNS_CACHE_MISS && !tasks_.empty()) {
      stale_info_ = stale_info;
      // Only an answer from the current network is worth showing.
      if (stale_info->network_changes == 0) {
        stale_endpoints_ = results.ToServiceEndpoints(host_.GetPort());
      }
      if (!stale_endpoints_.empty()) NotifyStaleEndpoints();
      next_state_ = kStartJob;
      return OK;
    }
    // The fresh lookup settled the matter, so its result and staleness replace the stale ones
    // below.
    results = std::move(fresh);
    stale_info = fresh_info;
  }

  if (results.error() == OK) {
    ResolutionDetails details;
    // Staleness information comes with cache answers, so its absence marks other local sources,
    // such as an address literal.
    details.source = stale_info ? ResolutionDetails::kHostCache
                                : ResolutionDetails::kLocal;
    details_ = details;
  }
  if (stale_info) stale_info_ = stale_info;
  // A miss moves on to a job only if the request may leave local sources and has tasks to run;
  // otherwise the miss itself is the final error.
  if (results.error() == ERR_DNS_CACHE_MISS &&
      parameters_.source != HostResolverSource::kLocalOnly && !tasks_.empty()) {
    next_state_ = kStartJob;
    return OK;
  }
  SetFinalizedResultFromEntry(results);
  error_info_ = ResolutionErrorInfo(results.error(), false);
  return results.error();
}

void HostResolverManagerServiceEndpointRequestImpl::NotifyStaleEndpoints() {
  source_net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_SERVICE_ENDPOINTS_STALE_RESULTS,
      source_net_log_.source(), NetLogEventPhase::NONE,
      [this](NetLogCaptureMode) {
        base::ListValue list;
        for (const ServiceEndpoint& endpoint : stale_endpoints_) {
          list.AppendDict(endpoint.ToValue());
        }
        base::DictValue params;
        params.SetList("endpoints", std::move(list));
        return params;
      });
  // Later, so that Start returns before the delegate hears anything; the
  // task is named after the local resolution that found the results.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("DoResolveLocally", __FILE__, __LINE__),
      base::BindSingleUse(
          [](base::WeakHandle<HostResolverManagerServiceEndpointRequestImpl>
                 self) {
            // By the time the task runs, the request may be gone or finished. An update after the
            // finish would break the order the delegate relies on.
            if (!self || self->finalized_result_ || !self->delegate_) return;
            self->delegate_->OnServiceEndpointsUpdated();
          },
          weak_factory_.GetWeakHandle()));
}

int HostResolverManagerServiceEndpointRequestImpl::DoStartJob() {
  // Copied for DebugString before tasks_ is moved away. The manager handle is given up here too;
  // from now on the request deals with its job.
  initial_tasks_ = tasks_;
  HostResolverManager* resolver = resolver_.get();
  resolver_.reset();
  resolver->AttachServiceEndpointRequestToJob(*job_key_, std::move(tasks_),
                                              this);
  return ERR_IO_PENDING;
}

void HostResolverManagerServiceEndpointRequestImpl::OnIoComplete(int rv) {
  rv = DoLoop(rv);
  if (rv == ERR_IO_PENDING) return;
  EndRequestEvent(rv);
  if (delegate_) delegate_->OnServiceEndpointRequestFinished(rv);
}

void HostResolverManagerServiceEndpointRequestImpl::SetFinalizedResultFromEntry(
    const HostCacheEntry& entry) {
  FinalizedResult result;
  if (entry.error() == OK && !parameters_.is_speculative) {
    result.endpoints = entry.ToServiceEndpoints(host_.GetPort());
    result.dns_aliases = FixUpDnsAliases(entry.aliases());
  }
  finalized_result_ = std::move(result);
}

// Does nothing outside the refreshing mode, so there stale_info_ goes on describing the cache
// entry that gave the answer. In the refreshing mode it removes the endpoints that would otherwise
// hide the job's results in GetEndpointResults.
void HostResolverManagerServiceEndpointRequestImpl::ClearStaleResults() {
  if (parameters_.cache_usage != CacheUsage::kStaleAllowedWhileRefreshing ||
      !stale_info_) {
    return;
  }
  stale_endpoints_.clear();
  stale_info_.reset();
}

// The flag limits the end event to one, and to requests whose begin event was logged.
void HostResolverManagerServiceEndpointRequestImpl::EndRequestEvent(
    int net_error) {
  if (!request_event_open_) return;
  request_event_open_ = false;
  source_net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST, net_error);
}

HostCache* HostResolverManagerServiceEndpointRequestImpl::host_cache() const {
  return resolve_context_ ? resolve_context_->host_cache() : nullptr;
}

void HostResolverManagerServiceEndpointRequestImpl::AssignJob(
    HostResolverManagerJob* job) {
  CHECK(!job_) << "a request belongs to one job";
  job_ = job;
}

// All state is final before the delegate call, which comes last so that nothing here touches
// members if the delegate destroys the request.
void HostResolverManagerServiceEndpointRequestImpl::OnJobCompleted(
    const HostCacheEntry& entry, bool secure,
    const ResolutionDetails& details) {
  CHECK(job_);
  job_ = nullptr;
  if (entry.error() == OK) details_ = details;
  SetFinalizedResultFromEntry(entry);
  ClearStaleResults();
  // The secure flag is recorded only with an error. error_info_ keeps the precise code, while the
  // delegate gets the squashed one.
  error_info_ = ResolutionErrorInfo(entry.error(),
                                    entry.error() != OK && secure);
  EndRequestEvent(entry.error());
  if (delegate_) {
    delegate_->OnServiceEndpointRequestFinished(SquashErrorCode(entry.error()));
  }
}

// The empty finalized result hides any stale endpoints still held, so a cancelled request shows
// none.
void HostResolverManagerServiceEndpointRequestImpl::OnJobCancelled() {
  CHECK(job_);
  job_ = nullptr;
  source_net_log_.AddEntry(NetLogEventType::CANCELLED);
  EndRequestEvent(OK);
  finalized_result_ = FinalizedResult();
  error_info_ = ResolutionErrorInfo(ERR_DNS_REQUEST_CANCELLED, false);
  if (delegate_) {
    delegate_->OnServiceEndpointRequestFinished(
        SquashErrorCode(ERR_DNS_REQUEST_CANCELLED));
  }
}

// Dropping the stale endpoints first lets the delegate read the job's newer ones when it reacts.
void HostResolverManagerServiceEndpointRequestImpl::OnServiceEndpointsUpdated() {
  if (finalized_result_) return;
  ClearStaleResults();
  if (delegate_) delegate_->OnServiceEndpointsUpdated();
}

// The reference may point into stale_endpoints_ or the job's results, which change as the job
// proceeds, so callers should read it afresh after each notification.
const std::vector<ServiceEndpoint>&
HostResolverManagerServiceEndpointRequestImpl::GetEndpointResults() {
  if (finalized_result_) return finalized_result_->endpoints;
  if (!stale_endpoints_.empty()) return stale_endpoints_;
  if (job_ && job_->dns_task_results_manager()) {
    return job_->dns_task_results_manager()->current_endpoints();
  }
  return NoEndpoints();
}

// There is no stale branch: while stale endpoints are shown, aliases still come from the job or
// are empty.
const std::set<std::string>&
HostResolverManagerServiceEndpointRequestImpl::GetDnsAliasResults() {
  if (finalized_result_) return finalized_result_->dns_aliases;
  if (job_ && job_->dns_task_results_manager()) {
    return job_->dns_task_results_manager()->aliases();
  }
  return NoAliases();
}

// Stale endpoints alone never count as ready; until the end only the job's metadata decides.
bool HostResolverManagerServiceEndpointRequestImpl::EndpointsCryptoReady() {
  if (finalized_result_) return !finalized_result_->endpoints.empty();
  if (job_ && job_->dns_task_results_manager()) {
    return job_->dns_task_results_manager()->IsMetadataReady();
  }
  return false;
}

ResolutionErrorInfo
HostResolverManagerServiceEndpointRequestImpl::GetResolveErrorInfo() {
  return error_info_;
}

const std::optional<CacheStaleness>&
HostResolverManagerServiceEndpointRequestImpl::GetStaleInfo() const {
  return stale_info_;
}

bool HostResolverManagerServiceEndpointRequestImpl::IsStaleWhileRefreshing()
    const {
  return parameters_.cache_usage == CacheUsage::kStaleAllowedWhileRefreshing &&
         stale_info_ && stale_info_->is_stale();
}

// The job is told first, while priority() still returns the old value.
void HostResolverManagerServiceEndpointRequestImpl::ChangeRequestPriority(
    NetRequestPriority priority) {
  if (job_) job_->ChangeServiceEndpointRequestPriority(this, priority);
  priority_ = priority;
}

std::optional<ResolutionDetails>
HostResolverManagerServiceEndpointRequestImpl::GetResolutionDetails() const {
  return details_;
}

// One initial task of kind 0 with an attached job that has no results manager gives
// "it=[0,],j=true,rm=false"; without a job the rm part is left out.
std::string HostResolverManagerServiceEndpointRequestImpl::DebugString() const {
  std::string text = "it=[";
  for (ResolveTaskKind task : initial_tasks_) {
    text += std::to_string(static_cast<int>(task)) + ",";
  }
  text += "],j=";
  text += job_ ? "true" : "false";
  if (job_) {
    text += ",rm=";
    text += job_->dns_task_results_manager() ? "true" : "false";
  }
  return text;
}

}  // namespace net
