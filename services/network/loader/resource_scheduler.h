// ResourceScheduler: decides when each URL load may touch the network.
// Requests are grouped by scheduler client (one per URL loader factory);
// within a client, low-priority requests to servers that cannot multiplex
// by priority are "delayable" and wait in a priority queue while too many
// delayable requests are in flight or six requests to the same server
// run. Everything else starts at once. A timer re-examines clients with
// queued requests every five seconds; completions, priority changes and
// client removal re-scan the queue.
//
// All calls come from one sequence (the network service's IO thread).

#ifndef SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_H_
#define SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/request_priority.h"
#include "net/nqe/effective_connection_type.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace network {

using SchedulerClientId = uint64_t;

// Why a queued request was started.
enum class StartTrigger : int32_t {
  kNone = 0,
  kCompletionPreBody = 1,
  kCompletionPostBody = 2,
  kBodyReached = 3,
  kClientKill = 4,
  kSpdyProxyDetected = 5,
  kRequestReprioritized = 6,
  kLongQueuedRequestsTimerFired = 7,
  kEffectiveConnectionTypeChanged = 8,
  kPeerToPeerConnectionsCountChanged = 9,
};
std::string_view StartTriggerName(StartTrigger trigger);

// What the scheduler reads of a URL request; the URL loader answers for its
// request.
class SchedulableRequest {
 public:
  virtual ~SchedulableRequest() = default;
  // The last URL of the redirect chain.
  virtual const url::CanonicalURL& CurrentURL() const = 0;
  virtual net::NetRequestPriority Priority() const = 0;
  virtual void ChangePriority(net::NetRequestPriority priority) = 0;
  virtual int32_t LoadFlags() const = 0;
  virtual base::MonotonicTime CreationTime() const = 0;
  // Whether the server is known to multiplex requests by priority.
  virtual bool ServerSupportsPriorities() const = 0;
  virtual int32_t TrafficAnnotationHash() const = 0;
  // Records that a queued request was started, and why.
  virtual void LogStarted(std::string_view trigger) = 0;
};

// The limits a client applies.
struct QualityParams {
  uint64_t delayable_limit = 10;
  double non_delayable_weight = 0.0;
  bool delay_on_multiplexed = false;
  std::optional<base::TimeDelta> max_queue_time;
  std::optional<double> http_rtt_multiplier;

  friend bool operator==(const QualityParams&, const QualityParams&) = default;
};

struct SchedulerParamsTable {
  std::map<net::EffectiveConnectionType, QualityParams> by_connection_type;
  std::optional<base::TimeDelta> p2p_max_wait;
  std::set<int32_t> throttled_annotation_hashes;

  // The table with every feature at its default.
  static SchedulerParamsTable Default();
  // The entry for `type`, or the default parameters.
  QualityParams For(net::EffectiveConnectionType type) const;
};

class ResourceScheduler;

// One submitted request; owned by its URL loader.
class ScheduledResourceRequest {
 public:
  ScheduledResourceRequest(const ScheduledResourceRequest&) = delete;
  ScheduledResourceRequest& operator=(const ScheduledResourceRequest&) = delete;
  ~ScheduledResourceRequest();

  // Called once right after submission: whether the owner must wait for
  // the resume callback before it starts the request.
  void WillStart(bool* defer);
  void set_resume_callback(base::SingleUseClosure callback) {
    resume_callback_ = std::move(callback);
  }

  bool ready() const { return ready_; }
  SchedulableRequest* request() const { return request_; }

 private:
  friend class ResourceScheduler;
  friend class SchedulerClient;
  enum Attribute : uint8_t { kInFlight = 1, kDelayable = 2 };
  enum class LaunchMode { kSync, kAsync };

  ScheduledResourceRequest(SchedulerClientId client_id, bool is_async,
                           SchedulableRequest* request,
                           ResourceScheduler* scheduler);
  void Start(LaunchMode mode);

  base::SingleUseClosure resume_callback_;
  const SchedulerClientId client_id_;
  SchedulableRequest* const request_;
  bool ready_ = false;
  bool deferred_ = false;
  const bool is_async_;
  uint8_t attributes_ = 0;
  ResourceScheduler* const scheduler_;
  net::NetRequestPriority priority_;
  int32_t intra_priority_ = 0;
  uint32_t fifo_order_ = 0;
  const url::SchemeHostPortTuple server_;
  base::WeakHandleFactory<ScheduledResourceRequest> weak_factory_{this};
};

class SchedulerClient;

class ResourceScheduler {
 public:
  // The default clock when `clock` is null.
  explicit ResourceScheduler(base::MonotonicClockSource* clock = nullptr);
  ResourceScheduler(const ResourceScheduler&) = delete;
  ResourceScheduler& operator=(const ResourceScheduler&) = delete;
  ~ResourceScheduler();

  // From one process-wide counter that starts at 0.
  static SchedulerClientId NewClientId();
  static void SetNextClientIdForTesting(SchedulerClientId next);

  // Replaces a client with the same id.
  void AddClient(SchedulerClientId id, bool browser_initiated);
  // The client must exist.
  void RemoveClient(SchedulerClientId id);
  std::unique_ptr<ScheduledResourceRequest> SubmitRequest(
      SchedulerClientId id, bool is_async, SchedulableRequest* request);
  void ChangeRequestPriority(SchedulableRequest* request,
                             net::NetRequestPriority priority,
                             int32_t intra_priority);

  const SchedulerParamsTable& params() const { return params_; }
  base::TimeDelta dispatch_period() const { return dispatch_period_; }
  bool dispatch_timer_running() const { return dispatch_timer_.IsRunning(); }
  // For tests: the client's limits.
  void SetQualityParamsForTesting(SchedulerClientId id, QualityParams params);

 private:
  friend class ScheduledResourceRequest;
  friend class SchedulerClient;

  void ForgetRequest(ScheduledResourceRequest* request);
  void StartDispatchTimerIfNeeded();
  void DispatchLongQueuedRequests();

  std::map<SchedulerClientId, std::unique_ptr<SchedulerClient>> clients_;
  std::set<ScheduledResourceRequest*> orphan_requests_;
  // The request of each submitted URL request.
  std::map<SchedulableRequest*, ScheduledResourceRequest*> links_;
  base::MonotonicClockSource* const clock_;
  base::OneShotTimer dispatch_timer_;
  const base::TimeDelta dispatch_period_ = base::TimeDelta::FromSeconds(5);
  const SchedulerParamsTable params_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_H_
