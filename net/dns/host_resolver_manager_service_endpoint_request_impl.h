// HostResolverManagerServiceEndpointRequestImpl: the manager's request for
// service endpoints. Like a resolve request it answers from local sources
// when it can and otherwise joins the job for its key; unlike one it may
// hand out a stale cached answer while a job refreshes it, and reports
// endpoints to its delegate before the final result.

#ifndef NET_DNS_HOST_RESOLVER_MANAGER_SERVICE_ENDPOINT_REQUEST_IMPL_H_
#define NET_DNS_HOST_RESOLVER_MANAGER_SERVICE_ENDPOINT_REQUEST_IMPL_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/base/ip_address.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_job_key.h"
#include "net/log/sourced_net_log.h"

namespace net {

class HostResolverManager;
class HostResolverManagerJob;
class ResolveContext;

class HostResolverManagerServiceEndpointRequestImpl final
    : public ServiceEndpointRequest {
 public:
  HostResolverManagerServiceEndpointRequestImpl(
      SourcedNetLog source_net_log, ResolveTarget host,
      NetworkAnonymizationKey network_anonymization_key,
      ResolveOptions parameters,
      base::WeakHandle<ResolveContext> resolve_context,
      base::WeakHandle<HostResolverManager> resolver,
      base::MonotonicClockSource* tick_clock);
  HostResolverManagerServiceEndpointRequestImpl(
      const HostResolverManagerServiceEndpointRequestImpl&) = delete;
  HostResolverManagerServiceEndpointRequestImpl& operator=(
      const HostResolverManagerServiceEndpointRequestImpl&) = delete;
  // An attached request is cancelled in its job; the delegate hears
  // nothing more.
  ~HostResolverManagerServiceEndpointRequestImpl() override;

  // ServiceEndpointRequest.
  [[nodiscard]] int Start(Delegate* delegate) override;
  const std::vector<ServiceEndpoint>& GetEndpointResults() override;
  const std::set<std::string>& GetDnsAliasResults() override;
  bool EndpointsCryptoReady() override;
  ResolutionErrorInfo GetResolveErrorInfo() override;
  const std::optional<CacheStaleness>& GetStaleInfo() const override;
  bool IsStaleWhileRefreshing() const override;
  void ChangeRequestPriority(NetRequestPriority priority) override;
  std::optional<ResolutionDetails> GetResolutionDetails() const override;
  std::string DebugString() const override;

  // What the job reads and calls.
  const ResolveJobKey& job_key() const { return *job_key_; }
  NetRequestPriority priority() const { return priority_; }
  const ResolveOptions& parameters() const { return parameters_; }
  const SourcedNetLog& source_net_log() const { return source_net_log_; }
  HostCache* host_cache() const;
  void AssignJob(HostResolverManagerJob* job);
  void OnJobCompleted(const HostCacheEntry& entry, bool secure,
                      const ResolutionDetails& details);
  void OnJobCancelled();
  // The job has new endpoints to show.
  void OnServiceEndpointsUpdated();
  base::WeakHandle<HostResolverManagerServiceEndpointRequestImpl>
  GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  enum State : int {
    kNone = 0,
    kCheckIpv6Reachability = 1,
    kCheckIpv6ReachabilityComplete = 2,
    kResolveLocally = 3,
    kStartJob = 4,
  };

  struct FinalizedResult {
    std::vector<ServiceEndpoint> endpoints;
    std::set<std::string> dns_aliases;
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoCheckIpv6Reachability();
  [[nodiscard]] int DoCheckIpv6ReachabilityComplete(int rv);
  [[nodiscard]] int DoResolveLocally();
  [[nodiscard]] int DoStartJob();
  void OnIoComplete(int rv);
  // Finalizes from `entry`: empty for an error or a speculative request.
  void SetFinalizedResultFromEntry(const HostCacheEntry& entry);
  void ClearStaleResults();
  void NotifyStaleEndpoints();
  void EndRequestEvent(int net_error);

  SourcedNetLog source_net_log_;
  const ResolveTarget host_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const ResolveOptions parameters_;
  base::WeakHandle<ResolveContext> resolve_context_;
  NetRequestPriority priority_;
  Delegate* delegate_ = nullptr;
  State next_state_ = kNone;
  std::optional<HostResolverJobKey> job_key_;
  IPAddress ip_address_;
  ResolveTaskSequence tasks_;
  ResolveTaskSequence initial_tasks_;
  std::optional<ResolutionDetails> details_;
  std::optional<CacheStaleness> stale_info_;
  std::vector<ServiceEndpoint> stale_endpoints_;
  std::optional<FinalizedResult> finalized_result_;
  HostResolverManagerJob* job_ = nullptr;
  ResolutionErrorInfo error_info_;
  base::WeakHandle<HostResolverManager> resolver_;
  bool started_ = false;
  bool request_event_open_ = false;
  base::WeakHandleFactory<HostResolverManagerServiceEndpointRequestImpl>
      weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MANAGER_SERVICE_ENDPOINT_REQUEST_IMPL_H_
