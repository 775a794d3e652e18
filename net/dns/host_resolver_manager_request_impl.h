// HostResolverManagerRequestImpl: the manager's resolve request. Start
// checks IPv6 reachability, builds the job key, answers from local sources
// when it can (synchronously) and otherwise attaches itself to the job for
// its key, which completes it later through the caller's callback.

#ifndef NET_DNS_HOST_RESOLVER_MANAGER_REQUEST_IMPL_H_
#define NET_DNS_HOST_RESOLVER_MANAGER_REQUEST_IMPL_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_job_key.h"
#include "net/log/sourced_net_log.h"

namespace net {

// Forward declarations are enough here because these classes appear only behind pointers and weak
// handles.
class HostResolverManager;
class HostResolverManagerJob;
class ResolveContext;
class SocketFactory;

// Deleting the copy operations also rules out moves, so the object keeps one address for life.
// weak_factory_ needs that, since it is built from this.
class HostResolverManagerRequestImpl final : public HostResolveRequest {
 public:
  // The caller may leave optional_parameters empty, but parameters_ is neither optional nor
  // mutable, so the options are settled here for the request's whole life.
  HostResolverManagerRequestImpl(
      SourcedNetLog source_net_log, ResolveTarget request_host,
      NetworkAnonymizationKey network_anonymization_key,
      std::optional<ResolveOptions> optional_parameters,
      base::WeakHandle<ResolveContext> resolve_context,
      base::WeakHandle<HostResolverManager> resolver,
      base::MonotonicClockSource* tick_clock);
  HostResolverManagerRequestImpl(const HostResolverManagerRequestImpl&) =
      delete;
  HostResolverManagerRequestImpl& operator=(
      const HostResolverManagerRequestImpl&) = delete;
  // An attached request is cancelled in its job; its callback never runs.
  ~HostResolverManagerRequestImpl() override;

  // HostResolveRequest.
  [[nodiscard]] int Start(NetCompletionCallback callback) override;
  // The list getters return references, so a caller that still needs a list after destroying the
  // request must copy it first.
  const EndpointList& GetAddressResults() const override;
  const std::vector<ResolvedEndpointGroup>& GetEndpointResults() const override;
  const std::vector<std::string>& GetTextResults() const override;
  const std::vector<HostAndPort>& GetHostnameResults() const override;
  const std::set<std::string>& GetDnsAliasResults() const override;
  ResolutionErrorInfo GetResolveErrorInfo() const override;
  const std::optional<CacheStaleness>& GetStaleInfo() const override;
  void ChangeRequestPriority(NetRequestPriority priority) override;
  std::optional<ResolutionDetails> GetResolutionDetails() const override;

  // What the job reads and calls.
  const ResolveJobKey& job_key() const { return job_key_; }
  NetRequestPriority priority() const { return priority_; }
  const ResolveOptions& parameters() const { return parameters_; }
  const ResolveTarget& request_host() const { return request_host_; }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }
  const SourcedNetLog& source_net_log() const { return source_net_log_; }
  HostCache* host_cache() const;
  void AssignJob(HostResolverManagerJob* job);
  void SetResults(const HostCacheEntry& entry, ResolutionDetails details);
  // The staleness of the cache entry a job answered from.
  void SetStaleInfo(const CacheStaleness& stale_info) {
    stale_info_ = stale_info;
  }
  void OnJobCompleted(const ResolveJobKey& job_key, int error,
                      bool is_secure_network_error);
  void OnJobCancelled(const ResolveJobKey& job_key);

  bool complete() const { return complete_; }

 private:
  // Steps of the state machine that DoLoop runs. kNone, the initial value of next_state_, means
  // that no step is due.
  enum State : int {
    kIpv6Reachability = 0,
    kGetParameters = 1,
    kGetParametersComplete = 2,
    kResolveLocally = 3,
    kStartJob = 4,
    kFinishRequest = 5,
    kNone = 6,
  };

  // Only the steps that take rv see the result of the step before them; the others begin without
  // one. Each step's own result must be used, because dropping it would lose an error or a pending
  // state.
  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoIpv6Reachability();
  [[nodiscard]] int DoGetParameters();
  [[nodiscard]] int DoGetParametersComplete(int rv);
  [[nodiscard]] int DoResolveLocally();
  [[nodiscard]] int DoStartJob();
  [[nodiscard]] int DoFinishRequest(int rv);
  void OnIoComplete(int rv);
  void LogFinish(int net_error, bool async);
  SocketFactory* ProbeSocketFactory() const;

  SourcedNetLog source_net_log_;
  const ResolveTarget request_host_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const ResolveOptions parameters_;
  base::WeakHandle<ResolveContext> resolve_context_;
  // Kept apart from parameters_, which is const, because ChangeRequestPriority can alter the
  // priority after construction.
  NetRequestPriority priority_;
  State next_state_ = kNone;
  HostResolverJobKey job_key_;
  IPAddress ip_address_;
  ResolveTaskSequence tasks_;
  // A plain pointer, null while no job is assigned. Unlike the weak handles to the manager and the
  // context, it cannot tell when its target is gone, so it has to be cleared when the request and
  // the job part.
  HostResolverManagerJob* job_ = nullptr;
  base::WeakHandle<HostResolverManager> resolver_;
  NetCompletionCallback callback_;
  bool started_ = false;
  bool complete_ = false;
  bool only_ipv6_reachable_ = false;
  // Optional, so that having no answer yet differs from holding an entry that carries an error or
  // no addresses.
  std::optional<HostCacheEntry> results_;
  std::optional<ResolutionDetails> details_;
  std::optional<CacheStaleness> stale_info_;
  EndpointList legacy_address_results_;
  std::vector<ResolvedEndpointGroup> endpoint_results_;
  std::set<std::string> fixed_up_dns_alias_results_;
  ResolutionErrorInfo error_info_;
  // Not owned: the clock must outlive the request.
  base::MonotonicClockSource* const tick_clock_;
  base::MonotonicTime request_time_;
  // The last member is destroyed first, while the fields a weak callback could reach still exist.
  base::WeakHandleFactory<HostResolverManagerRequestImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MANAGER_REQUEST_IMPL_H_
