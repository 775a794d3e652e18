// HostResolverManagerJob: one resolution shared by every request with an
// equal ResolveJobKey. The manager creates jobs through a factory, keeps
// them in its job map and drives them through the operations below; the
// job itself (its tasks, its dispatcher slot, its requests) lives behind
// this interface.

#ifndef NET_DNS_HOST_RESOLVER_MANAGER_JOB_H_
#define NET_DNS_HOST_RESOLVER_MANAGER_JOB_H_

#include <map>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/base/request_priority.h"
#include "net/dns/host_cache.h"
#include "net/dns/https_svcb_options.h"
#include "net/dns/resolve_job_key.h"
#include "net/dns/resolve_options.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DnsTaskResultsManager;
class HostResolverManager;
class HostResolverManagerRequestImpl;
class HostResolverManagerServiceEndpointRequestImpl;

class HostResolverManagerJob {
 public:
  using JobMap =
      std::map<ResolveJobKey, std::unique_ptr<HostResolverManagerJob>>;

  // What a job is made from.
  struct Params {
    base::WeakHandle<HostResolverManager> manager;
    ResolveJobKey key;
    CacheUsage cache_usage = CacheUsage::kAllowed;
    // The key's context's cache, or none.
    HostCache* host_cache = nullptr;
    ResolveTaskSequence tasks;
    NetRequestPriority priority = NetRequestPriority::LOWEST;
    SourcedNetLog net_log;
    base::MonotonicClockSource* tick_clock = nullptr;
    HttpsSvcbOptions https_svcb_options;
  };

  using Factory =
      base::ReusableCallback<std::unique_ptr<HostResolverManagerJob>(Params)>;

  // Destroying a job cancels what it runs; its requests are not told.
  virtual ~HostResolverManagerJob() = default;

  virtual void AddRequest(HostResolverManagerRequestImpl* request) = 0;
  // The request goes away before the job finished it: it is never told.
  virtual void CancelRequest(HostResolverManagerRequestImpl* request) = 0;
  virtual void ChangeRequestPriority(HostResolverManagerRequestImpl* request,
                                     NetRequestPriority priority) = 0;
  // Runs the next step of the task sequence (or finishes when none is left).
  virtual void RunNextTask() = 0;
  // Where the job sits in the manager's map, and that it has left it.
  virtual void OnAddedToJobMap(JobMap::iterator position) = 0;
  virtual void OnRemovedFromJobMap() = 0;
  // A closure that aborts the job's insecure DNS task, if it runs one, with
  // `error`; with `fallback_only` only when another task can take over.
  virtual base::SingleUseClosure GetAbortInsecureDnsTaskClosure(
      int error, bool fallback_only) = 0;
  // The job's context is going away: the job finishes its requests with an
  // error.
  virtual void OnResolveContextRemoved() = 0;
  // The network changed under the job: it ends with ERR_NETWORK_CHANGED.
  virtual void Abort() = 0;
  // Completes the job from the hosts table when that has an answer for it;
  // otherwise nothing happens.
  virtual void ServeFromHosts() = 0;
  // A task of the job runs (it neither waits for one nor for a slot).
  virtual bool is_running() const = 0;

  // Service-endpoint requests share the job with resolve requests.
  virtual void AddServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) = 0;
  // The request goes away before the job finished it: it is never told.
  virtual void CancelServiceEndpointRequest(
      HostResolverManagerServiceEndpointRequestImpl* request) = 0;
  virtual void ChangeServiceEndpointRequestPriority(
      HostResolverManagerServiceEndpointRequestImpl* request,
      NetRequestPriority priority) = 0;
  // What the running DNS task has found so far, when the job collects
  // endpoints before its end; otherwise none.
  virtual const DnsTaskResultsManager* dns_task_results_manager() const = 0;
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MANAGER_JOB_H_
