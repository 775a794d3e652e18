// HostResolverManagerJobImpl: the resolution job the manager makes for a
// key that has none. It works through the task sequence that local
// resolution left over (system resolver, the built-in DNS client in its
// modes, NAT64 synthesis, an insecure cache lookup), holds a dispatcher
// slot while a task that needs one runs, keeps failed DNS answers as the
// fallback result, and when one task succeeds (or none is left) writes the
// host cache and completes every attached request at once.

#ifndef NET_DNS_HOST_RESOLVER_MANAGER_JOB_IMPL_H_
#define NET_DNS_HOST_RESOLVER_MANAGER_JOB_IMPL_H_

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/endpoint_list.h"
#include "net/base/priority_job_dispatcher.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_cache_entry.h"
#include "net/dns/dns_task_results_manager.h"
#include "net/dns/host_resolver_dns_task.h"
#include "net/dns/host_resolver_manager_job.h"

namespace net {

class HostResolverMdnsTask;
class HostResolverNat64Task;
class HostResolverSystemTask;
struct ResolutionDetails;

class HostResolverManagerJobImpl final : public HostResolverManagerJob,
                                         public PriorityJobDispatcher::Job,
                                         public HostResolverDnsTask::Delegate,
                                         public DnsTaskResultsManager::Delegate {
 public:
  // Which DNS client mode a DNS task ran in.
  enum class DnsMode : int32_t { kInsecure = 0, kSecure = 1, kPlatform = 2 };

  // What a job is cached with when it ends with a system answer.
  static constexpr base::TimeDelta kCacheEntryTtl =
      base::TimeDelta::FromSeconds(60);

  explicit HostResolverManagerJobImpl(Params params);
  HostResolverManagerJobImpl(const HostResolverManagerJobImpl&) = delete;
  HostResolverManagerJobImpl& operator=(const HostResolverManagerJobImpl&) =
      delete;
  // Finishes whatever runs; remaining requests hear of a cancellation.
  ~HostResolverManagerJobImpl() override;

  // The factory the manager uses unless a test installs another.
  static Factory MakeFactory();

  // HostResolverManagerJob.
  void AddRequest(HostResolverManagerRequestImpl* request) override;
  void CancelRequest(HostResolverManagerRequestImpl* request) override;
  void ChangeRequestPriority(HostResolverManagerRequestImpl* request,
                             NetRequestPriority priority) override;
  void RunNextTask() override;
  void OnAddedToJobMap(JobMap::iterator position) override;
  void OnRemovedFromJobMap() override;
  base::SingleUseClosure GetAbortInsecureDnsTaskClosure(
      int error, bool fallback_only) override;
  void OnResolveContextRemoved() override;

  // PriorityJobDispatcher::Job: a slot was granted.
  void Start() override;

  // HostResolverDnsTask::Delegate.
  void OnDnsTaskComplete(base::MonotonicTime start_time, bool allow_fallback,
                         HostResolverInternalResultSet results,
                         DnsTransactionKind kind) override;
  void OnIntermediateTransactionsComplete(
      std::optional<HostResolverDnsTask::SingleTransactionResults>
          single_transaction_results) override;
  void AddTransactionTimeQueued(base::TimeDelta time_queued) override;
  NetRequestPriority priority() const override { return highest_priority_; }
  bool IsHappyEyeballsV3Enabled() const override;

  void Abort() override;
  void ServeFromHosts() override;
  void AddServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) override;
  void CancelServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) override;
  void ChangeServiceEndpointRequestPriority(
      HostResolverManagerServiceEndpointRequestImpl* request,
      NetRequestPriority priority) override;
  // Present while a DNS task runs with HappyEyeballsV3 on: the endpoints
  // of the answers in so far, for connection attempts to start early.
  const DnsTaskResultsManager* dns_task_results_manager() const override {
    return dns_task_results_manager_.get();
  }

  // DnsTaskResultsManager::Delegate: each service-endpoint request hears
  // of the new endpoints in a task of its own.
  void OnServiceEndpointsUpdated() override;
  void AbortInsecureDnsTask(int error, bool fallback_only);

  bool is_queued() const { return !handle_.is_null(); }
  bool is_running() const override { return job_running_; }
  size_t num_requests() const {
    return requests_.size() + service_endpoint_requests_.size();
  }

 private:
  // The priorities of the attached requests.
  class PriorityTracker {
   public:
    explicit PriorityTracker(NetRequestPriority initial)
        : highest_priority_(initial) {}
    void Add(NetRequestPriority priority);
    void Remove(NetRequestPriority priority);
    NetRequestPriority highest_priority() const { return highest_priority_; }
    size_t total_count() const { return total_count_; }

   private:
    NetRequestPriority highest_priority_;
    size_t total_count_ = 0;
    std::array<size_t, 6> counts_{};
  };

  struct CompletionResult {
    HostCacheEntry entry;
    base::TimeDelta ttl;
    DnsMode mode;
  };

  HostResolverManager* manager() const;
  void UpdatePriority();
  // What attaching does for either kind of request, before it is listed.
  template <typename Request>
  void TakeRequest(Request* request);
  void LogRequestAttached(const SourcedNetLog& request_net_log);
  void OnRequestDetached(const NetLogSource& source);
  void Schedule(bool at_head);
  void OnEvicted();
  void ReduceByOneJobSlot();
  void StartNextTask(ResolveTaskKind kind);
  void StartSystemTask();
  void OnSystemTaskComplete(base::MonotonicTime start_time,
                            const EndpointList& addresses, int os_error,
                            int net_error);
  void StartDnsTask(DnsMode mode);
  void StartNextDnsTransaction();
  void OnDnsTaskFailure(const HostCacheEntry& failure, bool allow_fallback,
                        DnsMode mode);
  void KillDnsTask();
  void StartNat64Task();
  void OnNat64TaskComplete(std::unique_ptr<HostResolverInternalResult> result);
  void StartMdnsTask();
  void OnMdnsTaskComplete();
  void RunInsecureCacheLookup();
  // True when the hosts table answered and the job completed.
  [[nodiscard]] bool TryServeFromHosts();
  void CompleteRequestsWithError(int error,
                                 std::optional<ResolveTaskKind> task);
  void CompleteRequests(const HostCacheEntry& entry, base::TimeDelta ttl,
                        bool allow_cache, bool secure,
                        std::optional<ResolveTaskKind> task,
                        std::optional<base::TimeDelta> duration,
                        const std::optional<CacheStaleness>& stale_info =
                            std::nullopt);
  void FinishTasksAndSlots();
  // Metrics; they never change what the job does.
  void RecordSystemTaskTime(int net_error, base::TimeDelta duration) const;
  void RecordDnsTaskTime(bool success, DnsMode mode,
                         base::MonotonicTime task_start) const;
  void RecordJobQueueTime(bool success) const;
  void RecordJobHistograms(int error,
                           std::optional<ResolveTaskKind> task) const;
  void RecordFallbackPath(ResolveTaskKind task) const;
  void RecordHttpsHistograms() const;
  void CancelAllRequests();

  base::WeakHandle<HostResolverManager> resolver_;
  const HostResolverJobKey key_;
  const ResolveCacheUsage cache_usage_;
  HostCache* const host_cache_;
  std::vector<CompletionResult> completion_results_;
  ResolveTaskSequence tasks_;
  bool job_running_ = false;
  bool dispatched_ = false;
  bool dns_task_started_ = false;
  bool https_skipped_ = false;
  bool had_secure_dns_task_ = false;
  bool system_fallback_used_ = false;
  bool had_non_speculative_request_ = false;
  PriorityTracker priority_tracker_;
  NetRequestPriority highest_priority_;
  int num_occupied_job_slots_ = 0;
  int dns_task_error_ = 0;
  base::MonotonicClockSource* const tick_clock_;
  base::MonotonicTime start_time_;
  base::TimeDelta total_transaction_time_queued_;
  SourcedNetLog net_log_;
  const HttpsSvcbOptions https_svcb_options_;
  std::unique_ptr<HostResolverSystemTask> system_task_;
  std::unique_ptr<HostResolverDnsTask> dns_task_;
  std::unique_ptr<DnsTaskResultsManager> dns_task_results_manager_;
  DnsMode dns_task_mode_ = DnsMode::kInsecure;
  std::unique_ptr<HostResolverNat64Task> nat64_task_;
  std::unique_ptr<HostResolverMdnsTask> mdns_task_;
  PriorityJobDispatcher::QueueHandle handle_;
  std::list<HostResolverManagerRequestImpl*> requests_;
  std::list<HostResolverManagerServiceEndpointRequestImpl*>
      service_endpoint_requests_;
  std::optional<JobMap::iterator> self_iterator_;
  base::WeakHandleFactory<HostResolverManagerJobImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MANAGER_JOB_IMPL_H_
