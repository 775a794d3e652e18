// HostResolverManager: the engine behind every context-bound resolver. It
// turns requests into job keys, answers what it can from local sources
// (literals, localhost, the caches, configured presets, the hosts table),
// and hands the rest to jobs shared by equal keys and scheduled by a
// priority dispatcher. It owns the built-in DNS client and the IPv6
// reachability probe, and keeps the registered resolve contexts' caches in
// step with network and configuration changes. Network sequence only.

#ifndef NET_DNS_HOST_RESOLVER_MANAGER_H_
#define NET_DNS_HOST_RESOLVER_MANAGER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_change_notifier.h"
#include "net/base/priority_job_dispatcher.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/host_resolver_manager_job.h"
#include "net/dns/host_resolver_system_task.h"
#include "net/dns/resolve_job_key.h"
#include "net/dns/resolve_options.h"
#include "net/dns/resolve_target.h"
#include "net/dns/system_dns_config_change_notifier.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DnsClient;
class MdnsClient;
class MdnsSocketFactory;
class NetLog;
class HostResolverManagerServiceEndpointRequestImpl;
class ResolveContext;
class SocketFactory;

class HostResolverManager : public ConnectionTypeChangeObserver,
                            public IPAddressChangeObserver,
                            public SystemDnsConfigChangeNotifier::Observer {
 public:
  using JobMap = HostResolverManagerJob::JobMap;

  // Priorities of the dispatcher, one per request priority.
  static constexpr size_t kNumPriorities = 6;
  // Running jobs when neither the options nor the trial say.
  static constexpr size_t kDefaultMaxRunningJobs = 64;
  // An IPv6 probe result is reused while less than this has passed since
  // the probe: up to and a little past one second.
  static constexpr base::TimeDelta kIpv6ProbePeriod =
      base::TimeDelta::FromMilliseconds(1001);
  // Longest host name a request may carry.
  static constexpr size_t kMaxHostLength = 4096;

  // The insecure-client modes of SetInsecureDnsClientMode.
  enum InsecureDnsClientMode : int {
    kInsecureDnsOff = 0,
    kInsecureDnsOn = 1,
    // Not supported by this program: refused.
    kInsecureDnsUnsupported = 2,
  };

  // With the DNS client made by DnsClient::CreateClient.
  HostResolverManager(const HostResolverManagerOptions& options,
                      SystemDnsConfigChangeNotifier* notifier,
                      NetLog* net_log);
  // With `dns_client` (may be null: no built-in client).
  HostResolverManager(const HostResolverManagerOptions& options,
                      SystemDnsConfigChangeNotifier* notifier,
                      NetLog* net_log, std::unique_ptr<DnsClient> dns_client);
  HostResolverManager(const HostResolverManager&) = delete;
  HostResolverManager& operator=(const HostResolverManager&) = delete;
  ~HostResolverManager() override;

  // The dispatcher limits for `options`: the options' count, else the
  // "HostResolverDispatch" trial group, else the defaults.
  static DispatcherLimits GetDispatcherLimits(
      const HostResolverManagerOptions& options);

  // Requests (from the context-bound resolver).
  std::unique_ptr<HostResolveRequest> CreateRequestImpl(
      ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, std::optional<ResolveOptions> optional_parameters,
      ResolveContext* resolve_context);
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequestImpl(
      ResolveTarget target, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, ResolveOptions parameters,
      ResolveContext* resolve_context);
  std::unique_ptr<DohProbeRequest> CreateDohProbeRequestImpl(
      ResolveContext* resolve_context);

  // Jobs, made by the manager's own job kind unless a test installs
  // another factory.
  void SetJobFactory(HostResolverManagerJob::Factory factory);
  void AttachToJob(ResolveJobKey key, ResolveTaskSequence tasks,
                   HostResolverManagerRequestImpl* request);
  void AttachServiceEndpointRequestToJob(
      ResolveJobKey key, ResolveTaskSequence tasks,
      HostResolverManagerServiceEndpointRequestImpl* request);
  HostResolverManagerJob* AddJobWithoutRequest(
      ResolveJobKey key, CacheUsage cache_usage, HostCache* host_cache,
      ResolveTaskSequence tasks, NetRequestPriority priority,
      const SourcedNetLog& net_log);
  std::unique_ptr<HostResolverManagerJob> RemoveJob(JobMap::iterator position);
  void StoreResultInCache(HostCache* cache, const HostCacheKey& key,
                          const HostCacheEntry& entry, base::TimeDelta ttl);

  // Contexts and caches.
  void AddResolveContext(ResolveContext* context);
  void RemoveResolveContext(ResolveContext* context);
  void InvalidateAllCaches(bool network_change);
  bool IsInvalidatingCaches() const { return invalidation_in_progress_; }

  // Network and configuration changes.
  // Addresses changed: probes and caches start afresh, the loopback-only
  // check runs again and running jobs end with ERR_NETWORK_CHANGED.
  void OnIPAddressChanged() override;
  void OnConnectionTypeChanged(ConnectionType type) override;
  // The system's DNS configuration changed: the DNS client takes it, the
  // caches are invalidated and, when the effective configuration changed
  // under working transactions, the jobs are updated.
  void OnSystemDnsConfigChanged(std::optional<DnsConfig> config) override;
  // Ends (ERR_NETWORK_CHANGED) every job not bound to a network; with
  // `in_progress_only` only the running ones. Nothing new starts meanwhile.
  void AbortJobsWithoutTargetNetwork(bool in_progress_only);
  // After a configuration change: every job is aborted, then whatever job a
  // request callback made meanwhile tries the new hosts table.
  void UpdateJobsForChangedConfig();
  void TryServingAllJobsFromHosts();
  // A system answer followed a failed insecure DNS task; enough of those
  // make insecure DNS step aside for every job.
  void OnFallbackResolve(int dns_task_error);
  // Asks (off the network thread) whether the machine has only loopback
  // addresses and sets the resolver flag by the answer.
  virtual void RunLoopbackProbeJob();
  void SetInsecureDnsClientMode(int mode, bool additional_types_enabled);
  // Mode on or off, as the settings the manager is given express it.
  void SetInsecureDnsClientEnabled(bool enabled,
                                   bool additional_types_enabled) {
    SetInsecureDnsClientMode(enabled ? kInsecureDnsOn : kInsecureDnsOff,
                             additional_types_enabled);
  }
  void AbortInsecureDnsWork(int error, bool fallback_only);
  void SetHaveOnlyLoopbackAddresses(bool only_loopback);

  // The IPv6 reachability probe: OK when the answer is known now (read it
  // from last_ipv6_probe_result()), ERR_IO_PENDING when `callback` runs
  // once it is.
  [[nodiscard]] int StartIpv6ReachabilityCheck(const SourcedNetLog& net_log,
                                               SocketFactory* socket_factory,
                                               NetCompletionCallback callback);
  // OK when a UDP socket "connected" to `address` gets a local address that
  // is neither link-local nor a Teredo address, else ERR_FAILED; when the
  // connect pends, ERR_IO_PENDING and `callback` gets the outcome.
  [[nodiscard]] virtual int StartGloballyReachableCheck(
      const IPAddress& address, const SourcedNetLog& net_log,
      SocketFactory* socket_factory, NetCompletionCallback callback);
  bool IsHappyEyeballsV3Enabled() const { return happy_eyeballs_v3_enabled_; }

  // The manager's one mDNS client, listening: made on first use with a
  // socket factory of its own, and started again whenever it is not
  // listening (a failed start is retried at the next use). OK with the
  // client in `*out_client`, else the start error.
  int GetOrCreateMdnsClient(MdnsClient** out_client);
  // Sockets of this factory instead of the machine's interfaces.
  void SetMdnsSocketFactoryForTesting(
      std::unique_ptr<MdnsSocketFactory> socket_factory);

  // Local resolution and task planning.
  void FillJobKey(const NetworkAnonymizationKey& network_anonymization_key,
                  const ResolveOptions& options, const SourcedNetLog& net_log,
                  ResolveJobKey* key, IPAddress* ip_address) const;
  void PlanTaskSequence(const ResolveJobKey& key, CacheUsage cache_usage,
                        SecureDnsPolicy secure_dns_policy,
                        ResolveTaskSequence* tasks) const;
  // OK or an error when answered; ERR_DNS_CACHE_MISS: what is left of
  // `tasks` goes to a job.
  HostCacheEntry ResolveFromLocalSources(
      bool only_ipv6_reachable, const ResolveJobKey& key,
      const IPAddress& ip_address, CacheUsage cache_usage,
      SecureDnsPolicy secure_dns_policy, const SourcedNetLog& net_log,
      HostCache* cache, ResolveTaskSequence* tasks,
      std::optional<CacheStaleness>* stale_info);
  std::optional<HostCacheEntry> LookupCacheStep(
      HostCache* cache, const HostCacheKey& cache_key, CacheUsage cache_usage,
      bool ignore_secure, const SourcedNetLog& net_log,
      std::optional<CacheStaleness>* stale_info) const;
  std::optional<HostCacheEntry> LookupConfigPreset(
      const ResolveJobKey& key) const;
  HostResolverInternalResultSet LookupHostsFile(
      std::string_view host, DnsQueryTypeSet query_types,
      bool default_family_due_to_no_ipv6,
      const ResolveTaskSequence& tasks) const;

  // Settings that tests override.
  void SetIpv6ProbeAddressForTesting(const IPAddress& address) {
    ipv6_probe_address_ = address;
  }
  void SetTickClockForTesting(base::MonotonicClockSource* tick_clock) {
    tick_clock_ = tick_clock;
  }
  void SetLastIpv6ProbeResultForTesting(bool result) {
    last_ipv6_probe_result_ = result;
  }
  // What the jobs' system tasks run with (a scripted procedure in tests).
  void SetSystemTaskParamsForTesting(HostResolverSystemTask::Params params) {
    system_task_params_ = std::move(params);
  }

  DnsClient* dns_client() const { return dns_client_.get(); }
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }
  const JobMap& job_map() const { return job_map_; }
  PriorityDispatcher* dispatcher() const { return dispatcher_.get(); }
  size_t max_queued_jobs() const { return max_queued_jobs_; }
  bool allow_fallback_to_system() const { return allow_fallback_to_system_; }
  HostResolverFlags additional_resolver_flags() const {
    return additional_resolver_flags_;
  }
  bool last_ipv6_probe_result() const { return last_ipv6_probe_result_; }
  bool probing_ipv6() const { return probing_ipv6_; }
  const HttpsSvcbOptions& https_svcb_options() const {
    return https_svcb_options_;
  }
  NetworkHandle target_network() const { return target_network_; }
  const HostResolverSystemTask::Params& system_task_params() const {
    return system_task_params_;
  }

  base::WeakHandle<HostResolverManager> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  void PlanDnsTasks(bool system_allowed, SecureDnsMode secure_dns_mode,
                    bool insecure_allowed, bool allow_cache,
                    bool prioritize_local, ResolveContext* context,
                    ResolveTaskSequence* tasks) const;
  void StartSecureFollowup(const ResolveJobKey& key, HostCache* cache,
                           const SourcedNetLog& net_log);
  class DohProbeRequestImpl;

  void OnIpv6ReachabilityCheckDone(uint64_t generation,
                                   NetCompletionCallback callback, int result);
  void SetHaveOnlyLoopbackAddressesFromProbe(bool only_loopback);
  bool HasTargetNetwork(const ResolveJobKey& key) const;
  void LogIpv6ReachabilityCheck(const SourcedNetLog& net_log,
                                bool cached) const;

  JobMap job_map_;
  std::unique_ptr<PriorityDispatcher> dispatcher_;
  size_t max_queued_jobs_ = 0;
  size_t max_system_retry_attempts_;
  HostResolverSystemTask::Params system_task_params_;
  NetLog* const net_log_;
  std::unique_ptr<DnsClient> dns_client_;
  SystemDnsConfigChangeNotifier* const system_dns_config_notifier_;
  NetworkHandle target_network_ = kInvalidNetworkHandle;
  const bool check_ipv6_on_wifi_;
  base::MonotonicTime last_ipv6_probe_time_;
  bool last_ipv6_probe_result_ = true;
  bool probing_ipv6_ = false;
  // Bumped by address changes: a probe begun before one still answers the
  // requests waiting for it, but its result is not reused.
  uint64_t ipv6_probe_generation_ = 0;
  const bool ipv6_reachability_override_;
  const bool happy_eyeballs_v3_enabled_;
  HostResolverFlags additional_resolver_flags_ = 0;
  bool allow_fallback_to_system_ = true;
  base::MonotonicClockSource* tick_clock_;
  std::vector<ResolveContext*> registered_contexts_;
  std::unique_ptr<MdnsSocketFactory> mdns_socket_factory_;
  std::unique_ptr<MdnsClient> mdns_client_;
  bool invalidation_in_progress_ = false;
  const HttpsSvcbOptions https_svcb_options_;
  std::vector<NetCompletionCallback> pending_ipv6_callbacks_;
  IPAddress ipv6_probe_address_;
  HostResolverManagerJob::Factory job_factory_;
  base::WeakHandleFactory<HostResolverManager> weak_factory_{this};
  base::WeakHandleFactory<HostResolverManager> probe_weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MANAGER_H_
