/*
 * Takes one host lookup from Start to its result. A small state machine checks IPv6 reachability,
 * fills the job key and tries local sources; when those miss and tasks are left, the request
 * attaches to a job. Answers found at once are returned from Start, while later ones reach the
 * stored callback through OnIoComplete after a probe or OnJobCompleted after a job. The raw job_
 * pointer is set only while a job holds the request, and it decides whether destruction has to
 * cancel.
 */
#include "net/dns/host_resolver_manager_request_impl.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_manager_job.h"
#include "net/dns/host_resolver_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"

namespace net {

namespace {

// The getters return references, so a request without results needs a vector that outlives the
// call. This one is built on first use and never freed, so no destructor runs for it at exit.
const std::vector<std::string>& NoStrings() {
  static const std::vector<std::string>* const empty =
      new std::vector<std::string>();
  return *empty;
}

const std::vector<HostAndPort>& NoHosts() {
  static const std::vector<HostAndPort>* const empty =
      new std::vector<HostAndPort>();
  return *empty;
}

}  // namespace

// priority_ and job_key_ read the members, not the arguments, because request_host has already
// been moved from. This relies on parameters_ and request_host_ being declared before them, since
// members are initialized in declaration order.
HostResolverManagerRequestImpl::HostResolverManagerRequestImpl(
    SourcedNetLog source_net_log, ResolveTarget request_host,
    NetworkAnonymizationKey network_anonymization_key,
    std::optional<ResolveOptions> optional_parameters,
    base::WeakHandle<ResolveContext> resolve_context,
    base::WeakHandle<HostResolverManager> resolver,
    base::MonotonicClockSource* tick_clock)
    : source_net_log_(std::move(source_net_log)),
      request_host_(std::move(request_host)),
      network_anonymization_key_(std::move(network_anonymization_key)),
      parameters_(optional_parameters ? *optional_parameters : ResolveOptions()),
      resolve_context_(std::move(resolve_context)),
      priority_(parameters_.initial_priority),
      job_key_(request_host_),
      resolver_(std::move(resolver)),
      tick_clock_(tick_clock) {}

// Destroying a request that a job still holds cancels it, and the callback is not run. With no job
// there is nothing to detach: a pending probe holds only a weak handle, so its late answer does
// not reach the deleted request.
HostResolverManagerRequestImpl::~HostResolverManagerRequestImpl() {
  if (!job_) return;
  HostResolverManagerJob* job = job_;
  job_ = nullptr;
  job->CancelRequest(this);
  source_net_log_.AddEntry(NetLogEventType::CANCELLED);
  source_net_log_.EndEvent(NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST);
}

// Returns the final result directly and never runs the callback, or returns ERR_IO_PENDING and
// keeps the callback for later.
int HostResolverManagerRequestImpl::Start(NetCompletionCallback callback) {
  CHECK(!started_) << "a request starts once";
  CHECK(!job_);
  started_ = true;
  // The caller sees a plain name failure, and only error_info_ tells that the context was gone.
  // This returns before the log event begins, so there is no event to end.
  if (!resolve_context_) {
    complete_ = true;
    resolver_.reset();
    error_info_ = ResolutionErrorInfo(ERR_CONTEXT_SHUT_DOWN, false);
    return ERR_NAME_NOT_RESOLVED;
  }
  request_time_ = tick_clock_->Now();
  const std::string host = request_host_.ToString();
  const ResolveOptions& options = parameters_;
  const NetworkAnonymizationKey& key = network_anonymization_key_;
  source_net_log_.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST, source_net_log_.source(),
      NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetString("host", host);
        params.SetString("dns_query_type",
                         std::string(DnsQueryTypeName(options.dns_query_type)));
        params.SetBool("allow_cached_response",
                       options.cache_usage != CacheUsage::kDisallowed);
        params.SetBool("is_speculative", options.is_speculative);
        params.SetString("network_anonymization_key", key.ToDebugString());
        params.SetInt("secure_dns_policy",
                      static_cast<int>(options.secure_dns_policy));
        return params;
      });
  next_state_ = kIpv6Reachability;
  callback_ = std::move(callback);
  const int rv = DoLoop(OK);
  // A synchronous result makes the callback useless; dropping it releases whatever was bound to
  // it.
  if (rv != ERR_IO_PENDING) callback_ = NetCompletionCallback();
  return rv;
}

// Each step names its successor in next_state_ before it returns, and kNone ends the loop. On
// ERR_IO_PENDING the successor stays stored, so OnIoComplete resumes there. If no probe has to
// wait and the cache answers, one call runs kIpv6Reachability, kGetParameters, kResolveLocally and
// kFinishRequest.
int HostResolverManagerRequestImpl::DoLoop(int rv) {
  do {
    const State state = next_state_;
    next_state_ = kNone;
    switch (state) {
      case kIpv6Reachability:
        rv = DoIpv6Reachability();
        break;
      case kGetParameters:
        rv = DoGetParameters();
        break;
      case kGetParametersComplete:
        rv = DoGetParametersComplete(rv);
        break;
      case kResolveLocally:
        rv = DoResolveLocally();
        break;
      case kStartJob:
        rv = DoStartJob();
        break;
      case kFinishRequest:
        rv = DoFinishRequest(rv);
        break;
      case kNone:
        NOTREACHED();
    }
  } while (next_state_ != kNone && rv != ERR_IO_PENDING);
  return rv;
}

// The context is held weakly and may disappear while a probe is pending, hence the fallback.
SocketFactory* HostResolverManagerRequestImpl::ProbeSocketFactory() const {
  return resolve_context_ ? resolve_context_->probe_socket_factory()
                          : SocketFactory::GetDefault();
}

int HostResolverManagerRequestImpl::DoIpv6Reachability() {
  next_state_ = kGetParameters;
  if (parameters_.source == HostResolverSource::kLocalOnly) {
    // A local-only request never waits for the network.
    const int rv = resolver_->StartIpv6ReachabilityCheck(
        source_net_log_, ProbeSocketFactory(), base::BindSingleUse([](int) {}));
    if (rv == ERR_IO_PENDING) {
      // Nothing local was looked at: a miss, not an answer, so that callers
      // probing the cache (the stale resolver) go on to the network.
      next_state_ = kFinishRequest;
      return ERR_DNS_CACHE_MISS;
    }
    return OK;
  }
  // The value this gives is not used as an error: DoGetParameters takes no argument and asks the
  // resolver for the last probe result instead.
  return resolver_->StartIpv6ReachabilityCheck(
      source_net_log_, ProbeSocketFactory(),
      base::BindSingleUse(&HostResolverManagerRequestImpl::OnIoComplete,
                          weak_factory_.GetWeakHandle()));
}

int HostResolverManagerRequestImpl::DoGetParameters() {
  resolver_->FillJobKey(network_anonymization_key_, parameters_,
                        source_net_log_, &job_key_, &ip_address_);
  job_key_.resolve_context = resolve_context_;
  // An IP literal that may need NAT64 gets a second probe, but only when IPv6 was found to work.
  // Other requests go straight to the local sources with only_ipv6_reachable_ left as it was.
  if (ip_address_.IsValid() &&
      MayUseNat64ForIpv4Literal(job_key_.flags, parameters_.source,
                                ip_address_) &&
      resolver_->last_ipv6_probe_result()) {
    next_state_ = kGetParametersComplete;
    return resolver_->StartGloballyReachableCheck(
        ip_address_, source_net_log_, ProbeSocketFactory(),
        base::BindSingleUse(&HostResolverManagerRequestImpl::OnIoComplete,
                            weak_factory_.GetWeakHandle()));
  }
  next_state_ = kResolveLocally;
  return OK;
}

int HostResolverManagerRequestImpl::DoGetParametersComplete(int rv) {
  next_state_ = kResolveLocally;
  // Only ERR_FAILED counts as the address being unreachable. The probe's error stops here, as OK
  // is returned and the lookup goes on either way.
  only_ipv6_reachable_ = rv == ERR_FAILED;
  return OK;
}

int HostResolverManagerRequestImpl::DoResolveLocally() {
  std::optional<CacheStaleness> stale_info;
  HostCacheEntry results = resolver_->ResolveFromLocalSources(
      only_ipv6_reachable_, job_key_, ip_address_, parameters_.cache_usage,
      parameters_.secure_dns_policy, source_net_log_, host_cache(), &tasks_,
      &stale_info);
  // A miss becomes a job only if there are tasks to run. A local-only request, or one with an
  // empty task list, finishes with the miss itself.
  if (results.error() == ERR_DNS_CACHE_MISS &&
      parameters_.source != HostResolverSource::kLocalOnly && !tasks_.empty()) {
    next_state_ = kStartJob;
    return OK;
  }
  // Speculative requests report the error code but keep no results. A filled stale_info marks the
  // answer as coming from the host cache; without it the source is kLocal.
  if (results.error() == OK && !parameters_.is_speculative) {
    ResolutionDetails details;
    details.source = stale_info ? ResolutionDetails::kHostCache
                                : ResolutionDetails::kLocal;
    SetResults(results.CopyWithDefaultPort(request_host_.GetPort()), details);
  }
  if (stale_info && !parameters_.is_speculative) stale_info_ = stale_info;
  next_state_ = kFinishRequest;
  return results.error();
}

// next_state_ stays kNone here, so the loop is finished for good and the job reports through
// OnJobCompleted or OnJobCancelled. The resolver handle is not needed after attaching.
int HostResolverManagerRequestImpl::DoStartJob() {
  // The key is copied: the job's completion is checked against it.
  resolver_->AttachToJob(job_key_, std::move(tasks_), this);
  resolver_.reset();
  return ERR_IO_PENDING;
}

int HostResolverManagerRequestImpl::DoFinishRequest(int rv) {
  CHECK(!job_);
  complete_ = true;
  // The exact error is kept before squashing, so GetResolveErrorInfo can tell more than the
  // returned code.
  error_info_ = ResolutionErrorInfo(rv, false);
  const int squashed = SquashErrorCode(rv);
  LogFinish(squashed, /*async=*/false);
  return squashed;
}

void HostResolverManagerRequestImpl::OnIoComplete(int rv) {
  rv = DoLoop(rv);
  if (rv != ERR_IO_PENDING && !callback_.is_null()) {
    // Nothing may follow this call, because the callback may delete the request. If the loop went
    // on to a job instead, rv is ERR_IO_PENDING and the callback stays for OnJobCompleted.
    std::move(callback_).Run(rv);
  }
}

// Ends the event begun in Start and records the time since then. Speculative requests stay out of
// the histograms, and only requests finished by a job are passed as async.
void HostResolverManagerRequestImpl::LogFinish(int net_error, bool async) {
  source_net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST, net_error);
  if (parameters_.is_speculative) return;
  const base::TimeDelta elapsed = tick_clock_->Now() - request_time_;
  const base::TimeDelta minimum = base::TimeDelta::FromMilliseconds(10);
  const base::TimeDelta maximum = base::TimeDelta::FromMinutes(3);
  base::RecordHistogramCustomTimes("Net.DNS.Request.TotalTime", elapsed,
                                   minimum, maximum, 50);
  if (async) {
    base::RecordHistogramCustomTimes("Net.DNS.Request.TotalTimeAsync", elapsed,
                                     minimum, maximum, 50);
  }
}

HostCache* HostResolverManagerRequestImpl::host_cache() const {
  return resolve_context_ ? resolve_context_->host_cache() : nullptr;
}

void HostResolverManagerRequestImpl::AssignJob(HostResolverManagerJob* job) {
  CHECK(!job_) << "a request belongs to one job";
  job_ = job;
}

// OnJobCompleted does not touch the results, so a job has to set them first for the callback to
// see them. The aliases are worked out before the legacy list, which is built from them.
void HostResolverManagerRequestImpl::SetResults(const HostCacheEntry& entry,
                                                ResolutionDetails details) {
  results_ = entry;
  details_ = details;
  endpoint_results_ = entry.GetEndpoints();
  if (!endpoint_results_.empty()) {
    fixed_up_dns_alias_results_ = parameters_.include_canonical_name
                                      ? entry.aliases()
                                      : FixUpDnsAliases(entry.aliases());
  }
  legacy_address_results_ = EndpointGroupsToEndpointList(
      endpoint_results_, fixed_up_dns_alias_results_);
}

void HostResolverManagerRequestImpl::OnJobCompleted(
    const ResolveJobKey& job_key, int error, bool is_secure_network_error) {
  error_info_ = ResolutionErrorInfo(error, is_secure_network_error);
  CHECK(job_);
  CHECK(job_key == job_key_) << "completed by another key's job";
  // Cleared before the callback runs: if the callback deletes the request, the destructor must not
  // cancel a job that has already finished with it.
  job_ = nullptr;
  complete_ = true;
  LogFinish(error, /*async=*/true);
  std::move(callback_).Run(SquashErrorCode(error));
}

// The caller is not told: the callback is dropped without running and complete_ is not set.
void HostResolverManagerRequestImpl::OnJobCancelled(
    const ResolveJobKey& job_key) {
  CHECK(job_);
  CHECK(job_key == job_key_) << "cancelled by another key's job";
  job_ = nullptr;
  callback_ = NetCompletionCallback();
  source_net_log_.AddEntry(NetLogEventType::CANCELLED);
  source_net_log_.EndEvent(NetLogEventType::HOST_RESOLVER_MANAGER_REQUEST);
}

const EndpointList& HostResolverManagerRequestImpl::GetAddressResults() const {
  return legacy_address_results_;
}

const std::vector<ResolvedEndpointGroup>&
HostResolverManagerRequestImpl::GetEndpointResults() const {
  return endpoint_results_;
}

const std::vector<std::string>& HostResolverManagerRequestImpl::GetTextResults()
    const {
  return results_ ? results_->text_records() : NoStrings();
}

const std::vector<HostAndPort>&
HostResolverManagerRequestImpl::GetHostnameResults() const {
  return results_ ? results_->hostnames() : NoHosts();
}

const std::set<std::string>&
HostResolverManagerRequestImpl::GetDnsAliasResults() const {
  return fixed_up_dns_alias_results_;
}

// Gives the error before squashing. In the mDNS test without a socket this is ERR_FAILED, while
// the callback gets ERR_NAME_NOT_RESOLVED.
ResolutionErrorInfo HostResolverManagerRequestImpl::GetResolveErrorInfo()
    const {
  return error_info_;
}

const std::optional<CacheStaleness>&
HostResolverManagerRequestImpl::GetStaleInfo() const {
  return stale_info_;
}

void HostResolverManagerRequestImpl::ChangeRequestPriority(
    NetRequestPriority priority) {
  // The job uncounts the priority the request still holds, then counts the
  // new one; the request takes it only after.
  if (job_) job_->ChangeRequestPriority(this, priority);
  priority_ = priority;
}

std::optional<ResolutionDetails>
HostResolverManagerRequestImpl::GetResolutionDetails() const {
  return details_;
}

}  // namespace net
