/*
 * Owns the jobs that resolve host names and the state they share: the dispatcher, the DNS client,
 * the registered resolve contexts and the last IPv6 probe result. Requests attach to a job by key;
 * the first one for a key creates the job and starts it, later ones join it. Changes of connection
 * or of DNS client mode replace sessions, clear caches or abort running work. Callbacks can
 * re-enter the manager, so several methods copy or detach their lists before they call out.
 */
#include "net/dns/host_resolver_manager.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/field_trial.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_util.h"
#include "net/dns/host_resolver_manager_job_impl.h"
#include "net/dns/host_resolver_manager_request_impl.h"
#include "net/dns/host_resolver_manager_service_endpoint_request_impl.h"
#include "net/dns/mdns_client.h"
#include "net/dns/mdns_connection.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/socket_factory.h"

namespace net {

namespace {

constinit const base::Feature kEnableIPv6ReachabilityOverride{
    "EnableIPv6ReachabilityOverride", base::FEATURE_DISABLED_BY_DEFAULT};

// Results are kept apart by the caller's anonymization key only while
// connections are partitioned too (enabled by default).
constinit const base::Feature kSplitHostCacheByNetworkAnonymizationKey{
    "SplitHostCacheByNetworkAnonymizationKey",
    base::FEATURE_ENABLED_BY_DEFAULT};

// The key a request resolves and caches under: without partitioning every
// caller shares one job and one cache entry per host.
NetworkAnonymizationKey KeyForResolution(NetworkAnonymizationKey key) {
  // Both switches must be on to keep the caller's key. If either is off, the empty key makes
  // requests from different sites for one host compare equal on this part of the key.
  if (IsNetworkPartitioningEnabled() &&
      base::IsFeatureEnabled(kSplitHostCacheByNetworkAnonymizationKey)) {
    return key;
  }
  return NetworkAnonymizationKey();
}

// The default destination of the IPv6 probe: a root name server's IPv6
// address. Connecting a UDP socket sends nothing; it only makes the kernel
// pick a route and a local address.
IPAddress DefaultIpv6ProbeAddress() {
  IPAddress address;
  // The parse does its work inside CHECK, which is evaluated in every build; a check that is
  // compiled out in release builds would leave the address unset.
  CHECK(ParseIPAddressLiteral("2001:500:2f::f", &address));
  return address;
}

// The limits a "HostResolverDispatch" group gives: 6 reservations and the
// total, or none when the group breaks the rules.
std::optional<DispatcherLimits> ParseDispatchGroup(const std::string& group) {
  const std::vector<std::string_view> parts = base::SplitTextViews(
      group, ":", base::WhitespaceHandling::kTrimWhitespace, base::SplitResultMode::kKeepEmpty);
  // Empty parts are kept and counted, so a missing number cannot shift the ones after it into the
  // wrong priority. With 6 priorities exactly 7 parts are accepted.
  if (parts.size() != HostResolverManager::kNumPriorities + 1) {
    return std::nullopt;
  }
  std::vector<size_t> values;
  for (std::string_view part : parts) {
    uint64_t value = 0;
    if (!base::ParseDecimalUInt64(part, &value)) return std::nullopt;
    values.push_back(static_cast<size_t>(value));
  }
  // The last number is the total and the ones before it are the reservations, lowest index first:
  // "1:0:0:0:0:5:6" reserves 1 slot at index 0 and 5 at index 5, out of 6.
  DispatcherLimits limits(HostResolverManager::kNumPriorities, values.back());
  limits.reserved_slots.assign(values.begin(), values.end() - 1);
  if (!limits.ReservationsFit()) return std::nullopt;
  const size_t reserved = std::accumulate(limits.reserved_slots.begin(),
                                          limits.reserved_slots.end(),
                                          size_t{0});
  // Rejects limits that reserve every slot while index 0 gets none. "0:0:0:0:0:6:6" fails, as 6 of
  // 6 are reserved and index 0 has 0; "0:0:0:0:0:5:6" passes this test because one slot stays
  // unreserved.
  if (reserved == limits.total_jobs && limits.reserved_slots[0] == 0) {
    return std::nullopt;
  }
  return limits;
}

// Options given by the embedder win as a whole; the feature values are read only when there are
// none, and the two are not merged.
HttpsSvcbOptions SvcbOptionsFrom(const HostResolverManagerOptions& options) {
  return options.https_svcb_options ? *options.https_svcb_options
                                    : HttpsSvcbOptions::FromFeatures();
}

}  // namespace

DispatcherLimits HostResolverManager::GetDispatcherLimits(
    const HostResolverManagerOptions& options) {
  // Zero means that no limit was asked for. Any other value wins over the field trial, whose group
  // is then not even read.
  if (options.max_concurrent_resolves != 0) {
    return DispatcherLimits(kNumPriorities, options.max_concurrent_resolves);
  }
  const DispatcherLimits defaults(kNumPriorities, kDefaultMaxRunningJobs);
  const std::string group = base::FieldTrialGroupName("HostResolverDispatch");
  if (group.empty()) return defaults;
  std::optional<DispatcherLimits> limits = ParseDispatchGroup(group);
  // A malformed group falls back to the defaults as a whole, so a partly readable group never
  // mixes with them.
  if (!limits) {
    LOG(ERROR) << "Ignoring the malformed HostResolverDispatch group \""
               << group << "\"";
    return defaults;
  }
  return *limits;
}

HostResolverManager::HostResolverManager(
    const HostResolverManagerOptions& options,
    SystemDnsConfigChangeNotifier* notifier, NetLog* net_log,
    std::unique_ptr<DnsClient> dns_client)
    : max_system_retry_attempts_(options.max_system_retry_attempts),
      system_task_params_(HostResolverSystemTask::ResolverProc(),
                          options.max_system_retry_attempts),
      net_log_(net_log),
      system_dns_config_notifier_(notifier),
      check_ipv6_on_wifi_(options.check_ipv6_on_wifi),
      ipv6_reachability_override_(
          base::IsFeatureEnabled(kEnableIPv6ReachabilityOverride)),
      happy_eyeballs_v3_enabled_(IsDnsFeatureEnabled(kHappyEyeballsV3)),
      tick_clock_(base::DefaultClocks::Get<base::MonotonicClockSource>()),
      https_svcb_options_(SvcbOptionsFrom(options)),
      ipv6_probe_address_(DefaultIpv6ProbeAddress()),
      job_factory_(HostResolverManagerJobImpl::MakeFactory()) {
  // Only the supported insecure-client modes can be asked for.
  CHECK(!options.use_unsupported_insecure_mode)
      << "the unsupported insecure DNS client mode was requested";

  // System lookups run on pool workers outside any sequence; the reloader
  // registers for DNS changes here, on the manager's own sequence.
  EnsureSystemHostResolverCallReady();

  const DispatcherLimits limits = GetDispatcherLimits(options);
  dispatcher_ = std::make_unique<PriorityDispatcher>(limits);
  // The queue bound grows with the number of running jobs: a total of 8 gives 800.
  max_queued_jobs_ = limits.total_jobs * 100;

  // A manager bound to a network hears of that network's changes only.
  if (target_network_ == kInvalidNetworkHandle) {
    NetworkChangeNotifier::AddIPAddressChangeObserver(this);
    NetworkChangeNotifier::AddConnectionTypeChangeObserver(this);
  }
  RunLoopbackProbeJob();

  // Observers hear of later changes only, so the current type is fed in by hand to set the first
  // retry delay. dns_client_ is still null at this point, which means that starting offline sets
  // the delay but replaces no session and clears no cache.
  OnConnectionTypeChanged(
      target_network_ != kInvalidNetworkHandle
          ? NetworkChangeNotifier::ConnectionTypeOfNetwork(target_network_)
          : NetworkChangeNotifier::CurrentConnectionType());

  dns_client_ = std::move(dns_client);
  if (dns_client_) {
    dns_client_->SetInsecureEnabled(
        options.insecure_dns_client_enabled,
        options.additional_types_via_insecure_dns_enabled);
    // Nothing is resolved yet, so a changed configuration has no job or
    // cache entry to act on.
    static_cast<void>(
        dns_client_->SetConfigOverrides(options.dns_config_overrides));
  }

  // Either source can turn the fallback off. The group is matched by prefix, so a name that
  // continues after "AsyncDnsNoFallback" counts as well.
  allow_fallback_to_system_ =
      options.allow_fallback_to_system &&
      !base::HasPrefix(base::FieldTrialGroupName("AsyncDns"),
                       "AsyncDnsNoFallback");

  // Registered last: a stored configuration is delivered by a task, to a
  // manager whose DNS client is in place.
  if (system_dns_config_notifier_) system_dns_config_notifier_->AddObserver(this);
}

HostResolverManager::~HostResolverManager() {
  // No queued job may start while the jobs are torn down.
  dispatcher_->SetLimitsToZero();
  // Destroys the jobs directly, without RemoveJob and its notification. The weak handles are
  // invalidated further down, so they still resolve to the manager while the jobs are being
  // destroyed.
  job_map_.clear();
  if (target_network_ == kInvalidNetworkHandle) {
    NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
    NetworkChangeNotifier::RemoveConnectionTypeChangeObserver(this);
  }
  if (system_dns_config_notifier_) {
    system_dns_config_notifier_->RemoveObserver(this);
  }
  weak_factory_.InvalidateAll();
  probe_weak_factory_.InvalidateAll();
  // Callers still waiting for an IPv6 probe are dropped here; their callbacks are destroyed
  // without being run.
  pending_ipv6_callbacks_.clear();
  // Each context has to go through RemoveResolveContext before the manager is destroyed, or this
  // check is fatal.
  CHECK(registered_contexts_.empty())
      << "a resolve context is still registered with its manager";
}

// The request gets weak handles to the context and the manager and owns neither. The context is
// dereferenced here, so it must not be null. The anonymization key is reduced before the request
// sees it, which keeps the job keys of all requests on the same rule.
std::unique_ptr<HostResolveRequest> HostResolverManager::CreateRequestImpl(
    ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, std::optional<ResolveOptions> optional_parameters,
    ResolveContext* resolve_context) {
  return std::make_unique<HostResolverManagerRequestImpl>(
      std::move(net_log), std::move(target),
      KeyForResolution(std::move(network_anonymization_key)),
      std::move(optional_parameters),
      resolve_context->GetWeakHandle(), GetWeakHandle(), tick_clock_);
}

std::unique_ptr<ServiceEndpointRequest>
HostResolverManager::CreateServiceEndpointRequestImpl(
    ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
    SourcedNetLog net_log, ResolveOptions parameters,
    ResolveContext* resolve_context) {
  return std::make_unique<HostResolverManagerServiceEndpointRequestImpl>(
      std::move(net_log), std::move(target),
      KeyForResolution(std::move(network_anonymization_key)),
      std::move(parameters),
      resolve_context->GetWeakHandle(), GetWeakHandle(), tick_clock_);
}


// Affects jobs created from now on; those already in job_map_ stay as they are. A null factory is
// accepted here but is fatal when the next job is created.
void HostResolverManager::SetJobFactory(HostResolverManagerJob::Factory factory) {
  job_factory_ = std::move(factory);
}

// Joins the job that already exists for the key or creates one. The task list must not be empty
// even when a job exists, because it is checked before the lookup.
void HostResolverManager::AttachToJob(ResolveJobKey key,
                                      ResolveTaskSequence tasks,
                                      HostResolverManagerRequestImpl* request) {
  CHECK(!tasks.empty()) << "a job needs at least one task";
  auto found = job_map_.find(key);
  if (found != job_map_.end()) {
    // The running job keeps its own tasks, and the sequence passed in is discarded. This fits only
    // if requests with equal keys want the same tasks.
    found->second->AddRequest(request);
    return;
  }
  HostResolverManagerJob* job = AddJobWithoutRequest(
      std::move(key), request->parameters().cache_usage, request->host_cache(),
      std::move(tasks), request->priority(), request->source_net_log());
  // The request is added before the first task runs, so a task that finishes at once already has
  // someone to report to.
  job->AddRequest(request);
  job->RunNextTask();
}

// Same path as AttachToJob for the other request type. Both search one job_map_, so the two kinds
// of request can share a job.
void HostResolverManager::AttachServiceEndpointRequestToJob(
    ResolveJobKey key, ResolveTaskSequence tasks,
    HostResolverManagerServiceEndpointRequestImpl* request) {
  CHECK(!tasks.empty()) << "a job needs at least one task";
  auto found = job_map_.find(key);
  if (found != job_map_.end()) {
    found->second->AddServiceEndpointRequest(request);
    return;
  }
  HostResolverManagerJob* job = AddJobWithoutRequest(
      std::move(key), request->parameters().cache_usage, request->host_cache(),
      std::move(tasks), request->priority(), request->source_net_log());
  job->AddServiceEndpointRequest(request);
  job->RunNextTask();
}

// Creates the job and puts it into the map but neither attaches a request nor starts it; the
// caller has to do both, in that order. The returned pointer is not owning: job_map_ holds the job
// until RemoveJob takes it out.
HostResolverManagerJob* HostResolverManager::AddJobWithoutRequest(
    ResolveJobKey key, CacheUsage cache_usage, HostCache* host_cache,
    ResolveTaskSequence tasks, NetRequestPriority priority,
    const SourcedNetLog& net_log) {
  CHECK(!job_factory_.is_null()) << "no resolution job implementation";
  HostResolverManagerJob::Params params{GetWeakHandle(),
                                        key,
                                        cache_usage,
                                        host_cache,
                                        std::move(tasks),
                                        priority,
                                        net_log,
                                        tick_clock_,
                                        https_svcb_options_};
  std::unique_ptr<HostResolverManagerJob> job = job_factory_.Run(std::move(params));
  HostResolverManagerJob* raw = job.get();
  // The key is moved only now, after the job's parameters have been filled from it; moving it
  // earlier would give the job an emptied key.
  auto [position, inserted] = job_map_.emplace(std::move(key), std::move(job));
  CHECK(inserted) << "a job for this key exists already";
  // Tells the job its position in the map, the kind of iterator that RemoveJob takes, so the entry
  // can be erased without a second lookup.
  raw->OnAddedToJobMap(position);
  return raw;
}

std::unique_ptr<HostResolverManagerJob> HostResolverManager::RemoveJob(
    JobMap::iterator position) {
  CHECK(position != job_map_.end() && position->second);
  // Ownership is taken out before the erase, which would destroy the job otherwise. The job is
  // notified once its entry is gone, and the caller then decides how long it lives.
  std::unique_ptr<HostResolverManagerJob> job = std::move(position->second);
  job_map_.erase(position);
  job->OnRemovedFromJobMap();
  return job;
}

void HostResolverManager::StoreResultInCache(HostCache* cache,
                                             const HostCacheKey& key,
                                             const HostCacheEntry& entry,
                                             base::TimeDelta ttl) {
  // A null cache makes this a no-op, so callers without one need no test of their own. The ttl
  // rule that follows applies to errors alone: a success with a ttl of zero is still handed to the
  // cache.
  if (!cache) return;
  // Errors without a positive lifetime are not worth remembering.
  if (entry.error() != OK && !ttl.IsPositive()) return;
  cache->Set(key, entry, tick_clock_->Now(), ttl);
}

// Adding a context twice is fatal. A new context is bound to the current DNS session at once, so
// it does not have to wait for the next invalidation; without a DNS client the session is null.
void HostResolverManager::AddResolveContext(ResolveContext* context) {
  CHECK(std::find(registered_contexts_.begin(), registered_contexts_.end(),
                  context) == registered_contexts_.end())
      << "Observers can only be added once!";
  registered_contexts_.push_back(context);
  context->InvalidateCachesAndPerSessionData(
      dns_client_ ? dns_client_->GetCurrentSession() : nullptr,
      /*network_change=*/false);
}

// Jobs are matched by the context their key refers to, so this has to be called while the context
// is still alive. Other contexts' jobs are left alone.
void HostResolverManager::RemoveResolveContext(ResolveContext* context) {
  std::erase(registered_contexts_, context);
  for (auto it = job_map_.begin(); it != job_map_.end();) {
    // The iterator moves on before RemoveJob erases the entry, since erasing invalidates the
    // iterator to it. The local job then keeps the object alive through its notification and
    // destroys it at the end of the round.
    auto current = it++;
    if (current->first.resolve_context.get() != context) continue;
    std::unique_ptr<HostResolverManagerJob> job = RemoveJob(current);
    job->OnResolveContextRemoved();
  }
}

void HostResolverManager::InvalidateAllCaches(bool network_change) {
  invalidation_in_progress_ = true;
  // Read once before the loop so that all contexts are given the same session. A caller that wants
  // a new session has to replace it before calling this.
  DnsSession* session = dns_client_ ? dns_client_->GetCurrentSession() : nullptr;
  // A copy: contexts may come and go while they are told.
  const std::vector<ResolveContext*> contexts = registered_contexts_;
  for (ResolveContext* context : contexts) {
    // A context that left during the loop may already be destroyed, so its pointer is compared
    // here but not dereferenced. One that joins during the loop is not in the copy, but
    // AddResolveContext hands it the session itself.
    if (std::find(registered_contexts_.begin(), registered_contexts_.end(),
                  context) == registered_contexts_.end()) {
      continue;
    }
    context->InvalidateCachesAndPerSessionData(session, network_change);
  }
  invalidation_in_progress_ = false;
}

void HostResolverManager::OnConnectionTypeChanged(ConnectionType type) {
  // The system task's retry wait follows the connection it runs over.
  system_task_params_.unresponsive_delay =
      GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
          "DnsUnresponsiveDelayMsByConnectionType",
          base::TimeDelta::FromSeconds(6), type);
  // Only the loss of all connections clears the caches here. The session is replaced first,
  // because InvalidateAllCaches passes on whichever session is current when it runs.
  if (type == CONNECTION_NONE && dns_client_) {
    dns_client_->ReplaceCurrentSession();
    InvalidateAllCaches(/*network_change=*/true);
  }
}

// Compares what the client can do before and after the change, not the requested modes, so a
// request that makes no practical difference leaves running work alone.
void HostResolverManager::SetInsecureDnsClientMode(
    int mode, bool additional_types_enabled) {
  if (mode != kInsecureDnsOff && mode != kInsecureDnsOn) {
    // Nothing here can serve that mode; the current one stays.
    LOG(ERROR) << "Refusing the unsupported insecure DNS client mode " << mode;
    return;
  }
  if (!dns_client_) return;
  const bool could_use_insecure = dns_client_->CanUseInsecureDnsTransactions();
  // Additional types count only while insecure transactions are possible at all, so the value is
  // false without them.
  const bool could_query_additional =
      could_use_insecure && dns_client_->CanQueryAdditionalTypesViaInsecureDns();
  dns_client_->SetInsecureEnabled(mode == kInsecureDnsOn,
                                  additional_types_enabled);
  const bool can_use_insecure = dns_client_->CanUseInsecureDnsTransactions();
  const bool can_query_additional =
      can_use_insecure && dns_client_->CanQueryAdditionalTypesViaInsecureDns();
  // Work is aborted when insecure use turns on or off, or when it stays on and the additional
  // types change. For example, on with additional types to on without them aborts; off to off does
  // not, whatever the second argument.
  if (can_use_insecure != could_use_insecure ||
      (can_use_insecure && can_query_additional != could_query_additional)) {
    AbortInsecureDnsWork(ERR_NETWORK_CHANGED, /*fallback_only=*/false);
  }
}

void HostResolverManager::AbortInsecureDnsWork(int error, bool fallback_only) {
  // Collect first: an abort may finish its job and change the map.
  std::vector<base::SingleUseClosure> aborts;
  for (auto& [key, job] : job_map_) {
    aborts.push_back(job->GetAbortInsecureDnsTaskClosure(error, fallback_only));
  }
  const DispatcherLimits saved = dispatcher_->GetLimits();
  // With a limit of zero, the slots freed by aborted jobs are not handed to queued jobs halfway
  // through. The number of priorities is kept, and the saved limits return after the last abort.
  dispatcher_->SetLimits(DispatcherLimits(saved.reserved_slots.size(), 0));
  for (base::SingleUseClosure& abort : aborts) {
    // The closure can be null, in which case there is nothing to run for that job.
    if (!abort.is_null()) std::move(abort).Run();
  }
  dispatcher_->SetLimits(saved);
}

// Changes one flag and leaves the other resolver flags untouched, so it can be called repeatedly
// with the same value.
void HostResolverManager::SetHaveOnlyLoopbackAddresses(bool only_loopback) {
  if (only_loopback) {
    additional_resolver_flags_ |= host_resolver_flags::kLoopbackOnly;
  } else {
    additional_resolver_flags_ &= ~host_resolver_flags::kLoopbackOnly;
  }
}

// Creates the socket factory and the client on first use and keeps them. On success the caller
// gets a pointer that the manager still owns; on failure out_client is not written.
int HostResolverManager::GetOrCreateMdnsClient(MdnsClient** out_client) {
  if (!mdns_socket_factory_) {
    mdns_socket_factory_ = std::make_unique<DefaultMdnsSocketFactory>(net_log_);
  }
  if (!mdns_client_) mdns_client_ = CreateDefaultMdnsClient();
  if (!mdns_client_->IsListening()) {
    const int rv = mdns_client_->StartListening(mdns_socket_factory_.get());
    // A client that failed to listen is kept, so the next call tries StartListening again on the
    // same object.
    if (rv != OK) return rv;
  }
  *out_client = mdns_client_.get();
  return OK;
}

void HostResolverManager::SetMdnsSocketFactoryForTesting(
    std::unique_ptr<MdnsSocketFactory> socket_factory) {
  // Sockets come from the factory at the moment listening starts, so a replacement after that
  // would have no effect on the running client.
  CHECK(!mdns_client_ || !mdns_client_->IsListening())
      << "the mDNS client already listens on other sockets";
  mdns_socket_factory_ = std::move(socket_factory);
}

// OK means that last_ipv6_probe_result_ is ready to read, not that IPv6 works, and the callback is
// then dropped without being run. ERR_IO_PENDING means that the callback will report completion
// later.
int HostResolverManager::StartIpv6ReachabilityCheck(
    const SourcedNetLog& net_log, SocketFactory* socket_factory,
    NetCompletionCallback callback) {
  const ConnectionType type =
      target_network_ != kInvalidNetworkHandle
          ? NetworkChangeNotifier::ConnectionTypeOfNetwork(target_network_)
          : NetworkChangeNotifier::CurrentConnectionType();
  // On Wi-Fi without the check, IPv6 counts as unreachable. Clearing the time makes the first call
  // after leaving Wi-Fi start a real probe instead of reusing this assumed answer.
  if (!check_ipv6_on_wifi_ && type == CONNECTION_WIFI) {
    last_ipv6_probe_result_ = false;
    probing_ipv6_ = false;
    last_ipv6_probe_time_ = base::MonotonicTime();
    return OK;
  }
  if (probing_ipv6_) {
    // One probe serves all callers that arrive while it runs; they wait in this list, and no
    // second socket is opened.
    pending_ipv6_callbacks_.push_back(std::move(callback));
    return ERR_IO_PENDING;
  }
  // A null time means that there is no reusable answer. It has to be excluded first, because a
  // difference from a null time would say nothing about age.
  if (!last_ipv6_probe_time_.IsNull() &&
      tick_clock_->Now() - last_ipv6_probe_time_ < kIpv6ProbePeriod) {
    LogIpv6ReachabilityCheck(net_log, /*cached=*/true);
    return OK;
  }
  probing_ipv6_ = true;
  // The current generation is bound into the callback, so the answer can later be told apart from
  // one started after an address change. The weak handle drops the answer if the manager is gone.
  const int rv = StartGloballyReachableCheck(
      ipv6_probe_address_, net_log, socket_factory,
      base::BindSingleUse(&HostResolverManager::OnIpv6ReachabilityCheckDone,
                          probe_weak_factory_.GetWeakHandle(),
                          ipv6_probe_generation_, std::move(callback)));
  // The check answered at once. Any error counts as unreachable and is turned into OK below, so
  // callers never see the probe's own error code.
  if (rv != ERR_IO_PENDING) {
    probing_ipv6_ = false;
    last_ipv6_probe_result_ = rv == OK;
    last_ipv6_probe_time_ = tick_clock_->Now();
  }
  // Logged once the check has started: a check that answered at once is
  // logged with its own answer, a pending one with the result known so far.
  LogIpv6ReachabilityCheck(net_log, /*cached=*/false);
  return rv == ERR_IO_PENDING ? ERR_IO_PENDING : OK;
}

void HostResolverManager::LogIpv6ReachabilityCheck(const SourcedNetLog& net_log,
                                                   bool cached) const {
  // Copied before the lambda is built, so the entry records the result as it stood at this call
  // and the lambda needs no pointer to the manager.
  const bool available = last_ipv6_probe_result_;
  net_log.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_IPV6_REACHABILITY_CHECK,
      net_log.source(), NetLogEventPhase::NONE,
      [available, cached](NetLogCaptureMode) {
        base::DictValue params;
        params.SetBool("ipv6_available", available);
        params.SetBool("cached", cached);
        return params;
      });
}

void HostResolverManager::OnIpv6ReachabilityCheckDone(
    uint64_t generation, NetCompletionCallback callback, int result) {
  probing_ipv6_ = false;
  last_ipv6_probe_result_ = result == OK;
  // An answer from before an address change is not reused.
  if (generation == ipv6_probe_generation_) {
    last_ipv6_probe_time_ = tick_clock_->Now();
  }
  // Callers read the outcome from the last probe result.
  std::vector<NetCompletionCallback> pending;
  // Moved to a local list first, because a callback may start another check and append to the
  // member while this loop runs. From here on no member is used, so a callback may even destroy
  // the manager.
  pending.swap(pending_ipv6_callbacks_);
  std::move(callback).Run(OK);
  for (NetCompletionCallback& queued : pending) std::move(queued).Run(OK);
}

}  // namespace net
