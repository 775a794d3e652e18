#include "services/network/loader/resource_scheduler.h"

#include <algorithm>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "net/http/request_priority_task_runner.h"

namespace network {

namespace {

using net::EffectiveConnectionType;
using net::NetRequestPriority;

constexpr int32_t kLoadIgnoreLimits = 1 << 10;
constexpr size_t kMaxRequestsPerServer = 6;
constexpr base::TimeDelta kP2PPause = base::TimeDelta::FromSeconds(60);

SchedulerClientId g_next_client_id = 0;

}  // namespace

std::string_view StartTriggerName(StartTrigger trigger) {
  switch (trigger) {
    case StartTrigger::kNone:
      return "NONE";
    case StartTrigger::kCompletionPreBody:
      return "COMPLETION_PRE_BODY";
    case StartTrigger::kCompletionPostBody:
      return "COMPLETION_POST_BODY";
    case StartTrigger::kBodyReached:
      return "BODY_REACHED";
    case StartTrigger::kClientKill:
      return "CLIENT_KILL";
    case StartTrigger::kSpdyProxyDetected:
      return "SPDY_PROXY_DETECTED";
    case StartTrigger::kRequestReprioritized:
      return "REQUEST_REPRIORITIZED";
    case StartTrigger::kLongQueuedRequestsTimerFired:
      return "LONG_QUEUED_REQUESTS_TIMER_FIRED";
    case StartTrigger::kEffectiveConnectionTypeChanged:
      return "EFFECTIVE_CONNECTION_TYPE_CHANGED";
    case StartTrigger::kPeerToPeerConnectionsCountChanged:
      return "PEER_TO_PEER_CONNECTIONS_COUNT_CHANGED";
  }
  return "NONE";
}

SchedulerParamsTable SchedulerParamsTable::Default() {
  SchedulerParamsTable table;
  for (EffectiveConnectionType type :
       {EffectiveConnectionType::kSlow2G, EffectiveConnectionType::k2G,
        EffectiveConnectionType::k3G}) {
    // Slow connections: fewer delayable requests, and requests to servers
    // that multiplex by priority are delayed as well.
    table.by_connection_type[type] = {8, 3.0, true, std::nullopt,
                                      std::nullopt};
  }
  for (int32_t i = 0; i <= static_cast<int32_t>(EffectiveConnectionType::k4G);
       ++i) {
    const auto type = static_cast<EffectiveConnectionType>(i);
    const base::TimeDelta rtt =
        net::TypicalHttpRttForEffectiveConnectionType(type);
    base::TimeDelta queue_time = base::TimeDelta::FromSeconds(120);
    if (!rtt.IsZero()) {
      queue_time = std::clamp(rtt * 30, base::TimeDelta::FromSeconds(15),
                              base::TimeDelta::FromSeconds(120));
    }
    table.by_connection_type[type].max_queue_time = queue_time;
  }
  table.p2p_max_wait = base::TimeDelta::FromMinutes(60);
  table.throttled_annotation_hashes = {727528, 727478};
  return table;
}

QualityParams SchedulerParamsTable::For(EffectiveConnectionType type) const {
  auto it = by_connection_type.find(type);
  return it == by_connection_type.end() ? QualityParams() : it->second;
}

// The requests of one URL loader factory.
class SchedulerClient {
 public:
  SchedulerClient(bool browser_initiated, ResourceScheduler* scheduler)
      : browser_initiated_(browser_initiated),
        scheduler_(scheduler),
        clock_(scheduler->clock_) {}

  void ScheduleRequest(ScheduledResourceRequest* request) {
    SetAttributes(request, ComputeAttributes(request));
    if (Evaluate(request) == Verdict::kStart) {
      Launch(request, ScheduledResourceRequest::LaunchMode::kSync,
             StartTrigger::kNone);
      return;
    }
    Enqueue(request);
  }

  // Nothing more to do once it was queued or in flight.
  void RemoveRequest(ScheduledResourceRequest* request) {
    if (pending_.erase(request)) return;
    if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
      non_delayable_ended_at_ = clock_->Now();
    in_flight_.erase(request);
    SetAttributes(request, 0);
    LoadAnyStartablePendingRequests(StartTrigger::kCompletionPostBody);
  }

  void Reprioritize(ScheduledResourceRequest* request,
                    NetRequestPriority priority, int32_t intra_priority) {
    const NetRequestPriority old_priority = request->priority_;
    request->request_->ChangePriority(priority);
    const bool queued = pending_.erase(request) > 0;
    request->priority_ = priority;
    request->intra_priority_ = intra_priority;
    SetAttributes(request, ComputeAttributes(request));
    if (!queued) return;
    Enqueue(request);
    if (priority > old_priority)
      ScheduleLoadAnyStartablePendingRequests(
          StartTrigger::kRequestReprioritized);
  }

  // Starts every queued request; returns every request in flight.
  std::vector<ScheduledResourceRequest*> Kill() {
    while (!pending_.empty()) {
      ScheduledResourceRequest* request = *pending_.begin();
      pending_.erase(pending_.begin());
      Launch(request, ScheduledResourceRequest::LaunchMode::kAsync,
             StartTrigger::kClientKill);
    }
    std::vector<ScheduledResourceRequest*> running(in_flight_.begin(),
                                                   in_flight_.end());
    for (ScheduledResourceRequest* request : running) request->attributes_ = 0;
    in_flight_.clear();
    delayable_in_flight_ = 0;
    return running;
  }

  void LoadAnyStartablePendingRequests(StartTrigger trigger) {
    pending_scan_requests_ = 0;
    auto it = pending_.begin();
    while (it != pending_.end()) {
      ScheduledResourceRequest* request = *it;
      switch (Evaluate(request)) {
        case Verdict::kStart:
          pending_.erase(it);
          Launch(request, ScheduledResourceRequest::LaunchMode::kAsync,
                 trigger);
          it = pending_.begin();
          break;
        case Verdict::kSkip:
          ++it;
          break;
        case Verdict::kStop:
          return;
      }
    }
  }

  bool HasPending() const { return !pending_.empty(); }
  void set_quality(QualityParams quality) { quality_ = std::move(quality); }

  base::WeakHandle<SchedulerClient> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  enum class Verdict { kStop, kSkip, kStart };

  // Higher priority, then higher intra-priority, then earlier arrival.
  struct QueueOrder {
    bool operator()(const ScheduledResourceRequest* a,
                    const ScheduledResourceRequest* b) const {
      if (a->priority_ != b->priority_) return a->priority_ > b->priority_;
      if (a->intra_priority_ != b->intra_priority_)
        return a->intra_priority_ > b->intra_priority_;
      return a->fifo_order_ < b->fifo_order_;
    }
  };

  void Enqueue(ScheduledResourceRequest* request) {
    request->fifo_order_ = ++next_fifo_;
    pending_.insert(request);
  }

  void ScheduleLoadAnyStartablePendingRequests(StartTrigger trigger) {
    if (pending_scan_requests_++ > 0) return;
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&SchedulerClient::LoadAnyStartablePendingRequests,
                            GetWeakHandle(), trigger));
  }

  bool Multiplexed(const ScheduledResourceRequest* request) const {
    return request->request_->ServerSupportsPriorities();
  }

  uint8_t ComputeAttributes(const ScheduledResourceRequest* request) const {
    uint8_t attributes = 0;
    if (in_flight_.contains(const_cast<ScheduledResourceRequest*>(request)))
      attributes |= ScheduledResourceRequest::kInFlight;
    if (request->priority_ <= NetRequestPriority::LOW &&
        (quality_.delay_on_multiplexed || !Multiplexed(request)))
      attributes |= ScheduledResourceRequest::kDelayable;
    return attributes;
  }

  void SetAttributes(ScheduledResourceRequest* request, uint8_t attributes) {
    constexpr uint8_t kBoth = ScheduledResourceRequest::kInFlight |
                              ScheduledResourceRequest::kDelayable;
    if ((request->attributes_ & kBoth) == kBoth) --delayable_in_flight_;
    if ((attributes & kBoth) == kBoth) ++delayable_in_flight_;
    request->attributes_ = attributes;
  }

  bool PeerToPeerHold(const ScheduledResourceRequest* request) const {
    const base::MonotonicTime now = clock_->Now();
    const bool active = p2p_connection_count_ > 0 ||
                        (p2p_ended_at_ && now - *p2p_ended_at_ < kP2PPause);
    if (!active) return false;
    if (connection_type_ != EffectiveConnectionType::kSlow2G &&
        connection_type_ != EffectiveConnectionType::k2G &&
        connection_type_ != EffectiveConnectionType::k3G)
      return false;
    if (request->request_->Priority() == NetRequestPriority::HIGHEST)
      return false;
    const SchedulerParamsTable& params = scheduler_->params_;
    if (p2p_connection_count_ > 0 &&
        (!p2p_active_since_ || !params.p2p_max_wait ||
         now - *p2p_active_since_ > *params.p2p_max_wait))
      return false;
    return params.throttled_annotation_hashes.contains(
        request->request_->TrafficAnnotationHash());
  }

  Verdict Evaluate(const ScheduledResourceRequest* request) const {
    if (browser_initiated_)
      return PeerToPeerHold(request) ? Verdict::kSkip : Verdict::kStart;
    if (!request->is_async_) return Verdict::kStart;
    const url::CanonicalURL& url = request->request_->CurrentURL();
    if (!url.HasScheme("http") && !url.HasScheme("https"))
      return Verdict::kStart;
    if (quality_.max_queue_time &&
        clock_->Now() - request->request_->CreationTime() >=
            *quality_.max_queue_time)
      return Verdict::kStart;
    const bool multiplexed = Multiplexed(request);
    if (multiplexed && !quality_.delay_on_multiplexed) return Verdict::kStart;
    if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
      return Verdict::kStart;
    const uint64_t non_delayable = in_flight_.size() - delayable_in_flight_;
    const uint64_t effective =
        delayable_in_flight_ +
        static_cast<uint64_t>(static_cast<double>(non_delayable) *
                              quality_.non_delayable_weight);
    if (effective >= quality_.delayable_limit) return Verdict::kStop;
    if (!multiplexed) {
      const size_t same_server = std::count_if(
          in_flight_.begin(), in_flight_.end(),
          [&](const ScheduledResourceRequest* other) {
            return other->server_ == request->server_;
          });
      if (same_server >= kMaxRequestsPerServer) return Verdict::kSkip;
    }
    // Proactive throttling by round-trip time needs a network quality
    // estimator, which this program never has: the request starts.
    return Verdict::kStart;
  }

  void Launch(ScheduledResourceRequest* request,
              ScheduledResourceRequest::LaunchMode mode,
              StartTrigger trigger) {
    const base::MonotonicTime now = clock_->Now();
    if (mode == ScheduledResourceRequest::LaunchMode::kAsync)
      request->request_->LogStarted(StartTriggerName(trigger));
    if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
      non_delayable_started_at_ = now;
    in_flight_.insert(request);
    SetAttributes(request, ComputeAttributes(request));
    request->Start(mode);
  }

  std::set<ScheduledResourceRequest*, QueueOrder> pending_;
  uint32_t next_fifo_ = 0;
  std::set<ScheduledResourceRequest*> in_flight_;
  const bool browser_initiated_;
  uint64_t delayable_in_flight_ = 0;
  int32_t pending_scan_requests_ = 0;
  QualityParams quality_;
  ResourceScheduler* const scheduler_;
  base::MonotonicClockSource* const clock_;
  std::optional<base::MonotonicTime> non_delayable_started_at_;
  std::optional<base::MonotonicTime> non_delayable_ended_at_;
  EffectiveConnectionType connection_type_ = EffectiveConnectionType::kUnknown;
  int32_t p2p_connection_count_ = 0;
  std::optional<base::MonotonicTime> p2p_active_since_;
  std::optional<base::MonotonicTime> p2p_ended_at_;
  base::WeakHandleFactory<SchedulerClient> weak_factory_{this};
};

ScheduledResourceRequest::ScheduledResourceRequest(SchedulerClientId client_id,
                                                   bool is_async,
                                                   SchedulableRequest* request,
                                                   ResourceScheduler* scheduler)
    : client_id_(client_id),
      request_(request),
      is_async_(is_async),
      scheduler_(scheduler),
      priority_(request->Priority()),
      server_(url::SchemeHostPortTuple(request->CurrentURL())) {}

ScheduledResourceRequest::~ScheduledResourceRequest() {
  scheduler_->ForgetRequest(this);
}

void ScheduledResourceRequest::WillStart(bool* defer) {
  deferred_ = !ready_;
  *defer = deferred_;
}

void ScheduledResourceRequest::Start(LaunchMode mode) {
  if (!deferred_) {
    ready_ = true;
    return;
  }
  if (mode == LaunchMode::kAsync) {
    net::GetRequestPriorityTaskRunner(priority_)->PostTask(
        FROM_HERE, base::BindSingleUse(&ScheduledResourceRequest::Start,
                                       weak_factory_.GetWeakHandle(),
                                       LaunchMode::kSync));
    return;
  }
  deferred_ = false;
  CHECK(resume_callback_);
  std::move(resume_callback_).Run();
  ready_ = true;
}

ResourceScheduler::ResourceScheduler(base::MonotonicClockSource* clock)
    : clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      dispatch_timer_(clock_),
      params_(SchedulerParamsTable::Default()) {
  StartDispatchTimerIfNeeded();
}

ResourceScheduler::~ResourceScheduler() {
  dispatch_timer_.Stop();
  clients_.clear();
}

SchedulerClientId ResourceScheduler::NewClientId() {
  return g_next_client_id++;
}

void ResourceScheduler::SetNextClientIdForTesting(SchedulerClientId next) {
  g_next_client_id = next;
}

void ResourceScheduler::AddClient(SchedulerClientId id,
                                  bool browser_initiated) {
  clients_[id] = std::make_unique<SchedulerClient>(browser_initiated, this);
}

void ResourceScheduler::RemoveClient(SchedulerClientId id) {
  auto it = clients_.find(id);
  CHECK(it != clients_.end());
  for (ScheduledResourceRequest* request : it->second->Kill())
    orphan_requests_.insert(request);
  clients_.erase(it);
}

std::unique_ptr<ScheduledResourceRequest> ResourceScheduler::SubmitRequest(
    SchedulerClientId id, bool is_async, SchedulableRequest* request) {
  std::unique_ptr<ScheduledResourceRequest> scheduled(
      new ScheduledResourceRequest(id, is_async, request, this));
  links_[request] = scheduled.get();
  auto it = clients_.find(id);
  if (it == clients_.end()) {
    orphan_requests_.insert(scheduled.get());
    scheduled->Start(ScheduledResourceRequest::LaunchMode::kSync);
    return scheduled;
  }
  it->second->ScheduleRequest(scheduled.get());
  if (!dispatch_timer_.IsRunning()) StartDispatchTimerIfNeeded();
  return scheduled;
}

void ResourceScheduler::ChangeRequestPriority(SchedulableRequest* request,
                                              net::NetRequestPriority priority,
                                              int32_t intra_priority) {
  if (request->LoadFlags() & kLoadIgnoreLimits) return;
  auto link = links_.find(request);
  if (link == links_.end()) {
    request->ChangePriority(priority);
    return;
  }
  ScheduledResourceRequest* scheduled = link->second;
  if (scheduled->priority_ == priority &&
      scheduled->intra_priority_ == intra_priority)
    return;
  auto client = clients_.find(scheduled->client_id_);
  if (client == clients_.end()) {
    request->ChangePriority(priority);
    scheduled->priority_ = priority;
    scheduled->intra_priority_ = intra_priority;
    return;
  }
  client->second->Reprioritize(scheduled, priority, intra_priority);
}

void ResourceScheduler::SetQualityParamsForTesting(SchedulerClientId id,
                                                   QualityParams params) {
  auto it = clients_.find(id);
  CHECK(it != clients_.end());
  it->second->set_quality(std::move(params));
}

void ResourceScheduler::ForgetRequest(ScheduledResourceRequest* request) {
  auto link = links_.find(request->request_);
  if (link != links_.end() && link->second == request) links_.erase(link);
  if (orphan_requests_.erase(request)) return;
  auto client = clients_.find(request->client_id_);
  if (client == clients_.end()) return;
  client->second->RemoveRequest(request);
}

void ResourceScheduler::StartDispatchTimerIfNeeded() {
  const bool any_pending =
      std::any_of(clients_.begin(), clients_.end(),
                  [](const auto& entry) { return entry.second->HasPending(); });
  if (!any_pending) return;
  dispatch_timer_.Start(
      FROM_HERE, dispatch_period_,
      base::BindSingleUse(&ResourceScheduler::DispatchLongQueuedRequests,
                          this));
}

void ResourceScheduler::DispatchLongQueuedRequests() {
  for (auto& [id, client] : clients_)
    client->LoadAnyStartablePendingRequests(
        StartTrigger::kLongQueuedRequestsTimerFired);
  StartDispatchTimerIfNeeded();
}

}  // namespace network
