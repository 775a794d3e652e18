// ResourceScheduler: decides when each URL load may touch the network.
// Requests are grouped by scheduler client (one per URL loader factory);
// within a client, low-priority requests to servers that cannot multiplex
// by priority are "delayable" and wait in a priority queue while too many
// delayable requests are in flight or six requests to the same server
// run. Everything else starts at once. A timer re-examines clients with
// queued requests every five seconds; completions, priority changes,
// client removal and network-condition notifications re-scan the queue.
//
// The limits of a client depend on the effective connection type, and
// browser-initiated heavy traffic is held while peer-to-peer connections
// are active on a slow network; both follow a network quality estimator's
// notifications, which this program never sends (it has no estimator), so
// clients keep the default limits and the type Unknown.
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

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/request_priority.h"
#include "net/nqe/effective_connection_type.h"
#include "net/nqe/network_quality_estimator.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace network {

// The features whose parameters build the scheduler's limits.
extern const base::Feature kThrottleDelayable;
extern const base::Feature kDelayRequestsOnMultiplexedConnections;
extern const base::Feature kProactivelyThrottleLowPriorityRequests;
extern const base::Feature kPauseBrowserInitiatedHeavyTrafficForP2P;
// With its "resource_scheduler" parameter, posts starts and scans to the
// task runner of the request's priority.
extern const base::Feature kNetworkServiceTaskScheduler;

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

// The result of evaluating one request.
enum class StartVerdict : int32_t {
  // Do not start it, and do not look further down the queue.
  kStop = 0,
  // Do not start it, but look at the next queued request.
  kSkip = 1,
  kStart = 2,
};

// How a request is started: within the current call, or from a posted task.
enum class LaunchMode : int32_t { kSync = 0, kAsync = 1 };

class ScheduledResourceRequest;

// The link from a URL request to the scheduled request made for it, so that
// a priority change can find it. Not owning; a copied URL request carries
// no link.
class ScheduledRequestLink {
 public:
  ScheduledRequestLink() = default;
  ScheduledRequestLink(const ScheduledRequestLink&) {}
  ScheduledRequestLink& operator=(const ScheduledRequestLink&) {
    request = nullptr;
    return *this;
  }

  ScheduledResourceRequest* request = nullptr;
};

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
  // The id of the request's network event log source, for traces.
  virtual uint64_t TraceId() const { return 0; }

 private:
  friend class ResourceScheduler;
  friend class ScheduledResourceRequest;

  ScheduledRequestLink scheduled_request_link_;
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

  // The table the features and their parameters give.
  static SchedulerParamsTable FromFeatures();
  // The entry for `type`, or the default parameters.
  QualityParams For(net::EffectiveConnectionType type) const;
};

class ResourceScheduler;
class SchedulerClient;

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
  SchedulerClientId client_id() const { return client_id_; }
  uint64_t trace_id() const { return trace_id_; }
  // The place among equal priorities, given when the request was queued.
  uint32_t fifo_order() const { return fifo_order_; }
  net::NetRequestPriority priority() const { return priority_; }
  int32_t intra_priority() const { return intra_priority_; }

 private:
  friend class ResourceScheduler;
  friend class SchedulerClient;
  enum Attribute : uint8_t { kInFlight = 1, kDelayable = 2 };

  ScheduledResourceRequest(SchedulerClientId client_id, bool is_async,
                           SchedulableRequest* request,
                           ResourceScheduler* scheduler);
  void Start(LaunchMode mode);

  base::SingleUseClosure resume_callback_;
  const SchedulerClientId client_id_;
  const uint64_t trace_id_;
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

class ResourceScheduler {
 public:
  // The queued requests of one client, most urgent first: higher priority,
  // then higher intra-priority, then earlier arrival.
  class RequestQueue {
   public:
    // Gives the request the next arrival number.
    void Insert(ScheduledResourceRequest* request);
    // Whether it was queued.
    bool Erase(ScheduledResourceRequest* request);
    bool IsQueued(ScheduledResourceRequest* request) const {
      return positions_.contains(request);
    }
    bool empty() const { return queue_.empty(); }
    size_t size() const { return queue_.size(); }
    // The most urgent request; the queue must not be empty.
    ScheduledResourceRequest* front() const { return *queue_.begin(); }
    uint32_t next_fifo() const { return next_fifo_; }

    struct Order {
      bool operator()(const ScheduledResourceRequest* a,
                      const ScheduledResourceRequest* b) const;
    };
    using Queue = std::multiset<ScheduledResourceRequest*, Order>;
    Queue::const_iterator begin() const { return queue_.begin(); }
    Queue::const_iterator end() const { return queue_.end(); }

   private:
    uint32_t next_fifo_ = 0;
    Queue queue_;
    std::map<ScheduledResourceRequest*, Queue::iterator> positions_;
  };

  // The default clock when `clock` is null.
  explicit ResourceScheduler(base::MonotonicClockSource* clock = nullptr);
  ResourceScheduler(const ResourceScheduler&) = delete;
  ResourceScheduler& operator=(const ResourceScheduler&) = delete;
  ~ResourceScheduler();

  // From one process-wide counter that starts at 0.
  static SchedulerClientId NewClientId();
  static void SetNextClientIdForTesting(SchedulerClientId next);

  // Replaces a client with the same id. With an estimator the client
  // follows its connection-type notifications until it is removed.
  void AddClient(SchedulerClientId id, bool browser_initiated,
                 net::NetworkQualityEstimator* estimator = nullptr);
  // The client must exist.
  void RemoveClient(SchedulerClientId id);
  std::unique_ptr<ScheduledResourceRequest> SubmitRequest(
      SchedulerClientId id, bool is_async, SchedulableRequest* request);
  void ChangeRequestPriority(SchedulableRequest* request,
                             net::NetRequestPriority priority,
                             int32_t intra_priority);

  // Starts the dispatch timer when some client has queued requests.
  void StartLongQueuedRequestsDispatchTimerIfNeeded();

  const SchedulerParamsTable& params() const { return params_; }
  base::TimeDelta dispatch_period() const { return dispatch_period_; }
  const base::OneShotTimer& dispatch_timer() const { return dispatch_timer_; }
  bool dispatch_timer_running() const { return dispatch_timer_.IsRunning(); }
  // Requests whose client was unknown at submission or has been removed.
  const std::set<ScheduledResourceRequest*>& orphan_requests() const {
    return orphan_requests_;
  }
  // The client with `id`, or null.
  SchedulerClient* client(SchedulerClientId id) const;
  base::MonotonicClockSource* clock() const { return clock_; }

 private:
  friend class ScheduledResourceRequest;
  friend class SchedulerClient;

  void ForgetRequest(ScheduledResourceRequest* request);
  void DispatchLongQueuedRequests();

  std::map<SchedulerClientId, std::unique_ptr<SchedulerClient>> clients_;
  std::set<ScheduledResourceRequest*> orphan_requests_;
  base::MonotonicClockSource* const clock_;
  base::OneShotTimer dispatch_timer_;
  const base::TimeDelta dispatch_period_;
  const SchedulerParamsTable params_;
};

// The requests of one URL loader factory.
class SchedulerClient
    : public net::NetworkQualityEstimator::EffectiveConnectionTypeObserver {
 public:
  SchedulerClient(bool browser_initiated,
                  net::NetworkQualityEstimator* estimator,
                  ResourceScheduler* scheduler);
  SchedulerClient(const SchedulerClient&) = delete;
  SchedulerClient& operator=(const SchedulerClient&) = delete;
  ~SchedulerClient() override;

  // Network-condition notifications; each change re-scans the queue.
  void OnConnectionTypeChange(net::EffectiveConnectionType type);
  void OnPeerToPeerConnectionsCountChange(int32_t count);

  // net::NetworkQualityEstimator::EffectiveConnectionTypeObserver:
  void OnEffectiveConnectionTypeChanged(
      net::EffectiveConnectionType type) override {
    OnConnectionTypeChange(type);
  }

  const ResourceScheduler::RequestQueue& pending() const { return pending_; }
  const std::set<ScheduledResourceRequest*>& in_flight() const {
    return in_flight_;
  }
  bool browser_initiated() const { return browser_initiated_; }
  uint64_t delayable_in_flight() const { return delayable_in_flight_; }
  // Scans asked for since the last one ran.
  int32_t pending_scan_requests() const { return pending_scan_requests_; }
  const QualityParams& quality() const { return quality_; }
  void set_quality(QualityParams quality) { quality_ = std::move(quality); }
  std::optional<base::MonotonicTime> non_delayable_started_at() const {
    return non_delayable_started_at_;
  }
  std::optional<base::MonotonicTime> non_delayable_ended_at() const {
    return non_delayable_ended_at_;
  }
  net::EffectiveConnectionType connection_type() const {
    return connection_type_;
  }
  int32_t p2p_connection_count() const { return p2p_connection_count_; }
  std::optional<base::MonotonicTime> p2p_active_since() const {
    return p2p_active_since_;
  }
  std::optional<base::MonotonicTime> p2p_ended_at() const {
    return p2p_ended_at_;
  }
  const base::OneShotTimer& p2p_resume_timer() const {
    return p2p_resume_timer_;
  }

 private:
  friend class ResourceScheduler;

  void ScheduleRequest(ScheduledResourceRequest* request);
  // Nothing more to do once it was queued or in flight.
  void RemoveRequest(ScheduledResourceRequest* request);
  void ReprioritizeRequest(ScheduledResourceRequest* request,
                           net::NetRequestPriority priority,
                           int32_t intra_priority);
  // Starts every queued request; returns every request in flight.
  std::set<ScheduledResourceRequest*> Kill();
  void LoadAnyStartablePendingRequests(StartTrigger trigger);
  // Posts one scan to the runner of `priority`; scans asked for before it
  // runs join it.
  void ScheduleLoadAnyStartablePendingRequests(StartTrigger trigger,
                                               net::NetRequestPriority priority);
  bool Multiplexed(const ScheduledResourceRequest* request) const;
  uint8_t ComputeAttributes(const ScheduledResourceRequest* request) const;
  void SetAttributes(ScheduledResourceRequest* request, uint8_t attributes);
  bool PeerToPeerHold(const ScheduledResourceRequest* request) const;
  StartVerdict Evaluate(const ScheduledResourceRequest* request) const;
  void LaunchRequest(ScheduledResourceRequest* request, LaunchMode mode,
                     StartTrigger trigger);

  ResourceScheduler::RequestQueue pending_;
  std::set<ScheduledResourceRequest*> in_flight_;
  const bool browser_initiated_;
  uint64_t delayable_in_flight_ = 0;
  int32_t pending_scan_requests_ = 0;
  net::NetworkQualityEstimator* const estimator_;
  QualityParams quality_;
  ResourceScheduler* const scheduler_;
  base::MonotonicClockSource* const clock_;
  std::optional<base::MonotonicTime> non_delayable_started_at_;
  std::optional<base::MonotonicTime> non_delayable_ended_at_;
  net::EffectiveConnectionType connection_type_ =
      net::EffectiveConnectionType::kUnknown;
  int32_t p2p_connection_count_ = 0;
  std::optional<base::MonotonicTime> p2p_active_since_;
  std::optional<base::MonotonicTime> p2p_ended_at_;
  base::OneShotTimer p2p_resume_timer_;
  base::WeakHandleFactory<SchedulerClient> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_H_
