/*
 * Decides when each network request may start, so that low-priority requests don't crowd out
 * important ones on slow connections. A submitted request goes to the client registered under its
 * id, which either launches it or puts it in a priority queue; with no such client it starts at
 * once as an orphan. Completions, priority raises, connection changes, peer-to-peer changes and a
 * periodic timer each rescan the queue through the same Evaluate step. Limits come from a table
 * built once from feature parameters and looked up by connection type. Destroying the request
 * object is what reports completion, so the scheduler must still exist at that point.
 */
#include "services/network/loader/resource_scheduler.h"

#include <algorithm>
#include <vector>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/trace_event/trace_event.h"
#include "net/http/request_priority_task_runner.h"

namespace network {

namespace {

using net::EffectiveConnectionType;
using net::NetRequestPriority;

constexpr char kSchedulerCategory[] = "network.scheduler";
constexpr char kLoadingCategory[] = "loading";

// ChangeRequestPriority tests this bit in a request's load flags and leaves the priority of such a
// request untouched.
constexpr int32_t kLoadIgnoreLimits = 1 << 10;
// Compared with the in-flight requests of one client to the same scheme, host and port. Only
// delayable requests to servers that don't support priorities are held back by it.
constexpr size_t kMaxRequestsPerServer = 6;

// One counter for the whole process, so ids stay distinct across several schedulers. It is a plain
// variable without locking.
SchedulerClientId g_next_client_id = 0;

// The pause after the end of peer-to-peer activity; read on each use.
base::TimeDelta PeerToPeerPause() {
  return base::TimeDelta::FromSeconds(base::ReadFeatureParamInt(
      kPauseBrowserInitiatedHeavyTrafficForP2P,
      "seconds_to_pause_requests_after_end_of_p2p_connections", 60));
}

// The runner that starts and scans for `priority` are posted to.
base::TaskRunnerRef<base::SingleThreadTaskRunner> RunnerFor(
    NetRequestPriority priority) {
  // Both the feature and its parameter must be on to get a runner per priority; otherwise tasks go
  // to the current thread's runner and `priority` has no effect.
  if (base::IsFeatureEnabled(kNetworkServiceTaskScheduler) &&
      base::ReadFeatureParamBool(kNetworkServiceTaskScheduler,
                                 "resource_scheduler", true)) {
    return net::GetRequestPriorityTaskRunner(priority);
  }
  return base::GetCurrentSingleThreadTaskRunner();
}

// The loops in FromFeatures walk this list, so a type left out of it never gets a maximum queue
// time.
constexpr EffectiveConnectionType kConnectionTypes[] = {
    EffectiveConnectionType::kUnknown, EffectiveConnectionType::kOffline,
    EffectiveConnectionType::kSlow2G,  EffectiveConnectionType::k2G,
    EffectiveConnectionType::k3G,      EffectiveConnectionType::k4G,
};

}  // namespace

// Gates the numbered overrides in FromFeatures. When off, the built-in entries for slow
// connections still apply.
constinit const base::Feature kThrottleDelayable{
    "ThrottleDelayable", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kDelayRequestsOnMultiplexedConnections{
    "DelayRequestsOnMultiplexedConnections", base::FEATURE_ENABLED_BY_DEFAULT};
// Besides the multipliers, this feature changes how often queues are rescanned: see
// DispatchPeriod.
constinit const base::Feature kProactivelyThrottleLowPriorityRequests{
    "ProactivelyThrottleLowPriorityRequests", base::FEATURE_DISABLED_BY_DEFAULT};
// Read when the table is built and again on each hold decision, so the wait bound and the
// annotation list are fixed at construction while the pause length is not.
constinit const base::Feature kPauseBrowserInitiatedHeavyTrafficForP2P{
    "PauseBrowserInitiatedHeavyTrafficForP2P", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kNetworkServiceTaskScheduler{
    "NetworkServiceTaskScheduler", base::FEATURE_ENABLED_BY_DEFAULT};

// The names go to the request's log through LogStarted. The switch has no default, which lets a
// compiler point out an enumerator without a case; the final return covers values outside the
// enum.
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

// Builds the table in layers, and the order matters: later steps change single fields of entries
// made earlier and create an entry only where there is none. Moving the overrides before the
// built-in entries would let the latter overwrite them.
SchedulerParamsTable SchedulerParamsTable::FromFeatures() {
  SchedulerParamsTable table;
  auto& entries = table.by_connection_type;
  // Slow connections: fewer delayable requests, with non-delayable ones
  // weighing three times.
  for (EffectiveConnectionType type :
       {EffectiveConnectionType::kSlow2G, EffectiveConnectionType::k2G,
        EffectiveConnectionType::k3G}) {
    entries[type] = {8, 3.0, false, std::nullopt, std::nullopt};
  }

  if (base::IsFeatureEnabled(kThrottleDelayable)) {
    // Overrides must be numbered from 1 without gaps, since the first limit that doesn't parse
    // ends the loop. With 1 and 3 configured but not 2, number 3 is never read.
    for (int i = 1; i <= 20; ++i) {
      const std::string index = std::to_string(i);
      const std::string limit_text = base::ReadFeatureParamString(
          kThrottleDelayable, "MaxDelayableRequests" + index, "");
      uint64_t limit = 0;
      if (!base::ParseDecimalUInt64(limit_text, &limit)) break;
      const std::optional<EffectiveConnectionType> type =
          net::ParseEffectiveConnectionType(base::ReadFeatureParamString(
              kThrottleDelayable, "EffectiveConnectionType" + index, ""));
      // A limit without a connection type is a configuration error.
      CHECK(type.has_value());
      // An override without a weight sets 0.0 even over a built-in 3.0, so non-delayable requests
      // then stop counting towards the limit of that type.
      const double weight = base::ReadFeatureParamDouble(
          kThrottleDelayable, "NonDelayableWeight" + index, 0.0);
      auto it = entries.find(*type);
      if (it != entries.end()) {
        it->second.delayable_limit = limit;
        it->second.non_delayable_weight = weight;
      } else {
        entries[*type] = {limit, weight, false, std::nullopt, std::nullopt};
      }
    }
  }

  if (base::IsFeatureEnabled(kDelayRequestsOnMultiplexedConnections)) {
    const EffectiveConnectionType max_type =
        net::ParseEffectiveConnectionType(
            base::ReadFeatureParamString(kDelayRequestsOnMultiplexedConnections,
                                         "MaxEffectiveConnectionType", ""))
            .value_or(EffectiveConnectionType::k3G);
    for (EffectiveConnectionType type : kConnectionTypes) {
      // Unknown and offline connections are left out at the low end. A maximum that can't be
      // parsed becomes 3G, so 4G is included only when configured.
      if (type < EffectiveConnectionType::kSlow2G || type > max_type) continue;
      auto it = entries.find(type);
      if (it != entries.end()) {
        it->second.delay_on_multiplexed = true;
      } else {
        entries[type] = {10, 0.0, true, std::nullopt, std::nullopt};
      }
    }
  }

  // Gives each listed type a queue time of 30 typical round trips, kept between 15 and 120
  // seconds. A round trip of 200 ms gives 6 s, raised to 15 s; 1 s gives 30 s; 5 s gives 150 s,
  // cut to 120 s. A zero round trip takes the full 120 s.
  for (EffectiveConnectionType type : kConnectionTypes) {
    const base::TimeDelta rtt = net::TypicalHttpRtt(type);
    base::TimeDelta queue_time = base::TimeDelta::FromSeconds(120);
    if (!rtt.IsZero()) {
      queue_time = std::clamp(rtt * 30, base::TimeDelta::FromSeconds(15),
                              base::TimeDelta::FromSeconds(120));
    }
    auto it = entries.find(type);
    if (it != entries.end()) {
      it->second.max_queue_time = queue_time;
    } else {
      entries[type] = {10, 0.0, false, queue_time, std::nullopt};
    }
  }

  if (base::IsFeatureEnabled(kProactivelyThrottleLowPriorityRequests)) {
    for (EffectiveConnectionType type : kConnectionTypes) {
      if (type < EffectiveConnectionType::kSlow2G) continue;
      const double multiplier = base::ReadFeatureParamDouble(
          kProactivelyThrottleLowPriorityRequests,
          "http_rtt_multiplier_for_proactive_throttling_" +
              std::string(net::EffectiveConnectionTypeName(type)),
          -1);
      // The default of -1 marks a type without a configured multiplier; 0 is a valid value and is
      // stored.
      if (multiplier < 0) continue;
      auto it = entries.find(type);
      if (it == entries.end())
        it = entries.emplace(type, QualityParams{10, 0.0, false, std::nullopt,
                                                 std::nullopt})
                 .first;
      it->second.http_rtt_multiplier = multiplier;
    }
  }

  if (base::IsFeatureEnabled(kPauseBrowserInitiatedHeavyTrafficForP2P)) {
    // Set only while the feature is on. PeerToPeerHold treats a missing value as no hold during
    // activity.
    table.p2p_max_wait = base::TimeDelta::FromMinutes(base::ReadFeatureParamInt(
        kPauseBrowserInitiatedHeavyTrafficForP2P,
        "max_wait_time_p2p_connections_in_minutes", 60));
    std::string tags = base::ReadFeatureParamString(
        kPauseBrowserInitiatedHeavyTrafficForP2P,
        "throttled_traffic_annotation_tags", "");
    if (tags.empty()) tags = "727528,727478";
    for (std::string_view piece : base::SplitTextViews(
             tags, ",", base::WhitespaceHandling::kTrimWhitespace,
             base::SplitResultMode::kDropEmpty)) {
      // Pieces that don't parse as a 32-bit integer are dropped, and the rest of the list still
      // counts.
      int32_t hash = 0;
      if (base::ParseDecimalInt32(piece, &hash))
        table.throttled_annotation_hashes.insert(hash);
    }
  }
  return table;
}

// A type without an entry gets default-constructed parameters, not those of a neighbouring type.
QualityParams SchedulerParamsTable::For(EffectiveConnectionType type) const {
  auto it = by_connection_type.find(type);
  return it == by_connection_type.end() ? QualityParams() : it->second;
}

// Higher priority comes first, then higher intra-priority, then the earlier insertion. The
// comparison reads live fields of the requests, so none of them may change while a request is in
// the queue.
bool ResourceScheduler::RequestQueue::Order::operator()(
    const ScheduledResourceRequest* a,
    const ScheduledResourceRequest* b) const {
  if (a->priority() != b->priority()) return a->priority() > b->priority();
  if (a->intra_priority() != b->intra_priority())
    return a->intra_priority() > b->intra_priority();
  return a->fifo_order() < b->fifo_order();
}

void ResourceScheduler::RequestQueue::Insert(
    ScheduledResourceRequest* request) {
  TRACE_EVENT(kSchedulerCategory, "ResourceScheduler::RequestQueue::Insert");
  CHECK(!positions_.contains(request));
  // A fresh number on each insertion means that a request taken out and put back lines up behind
  // requests equal to it in both priorities.
  request->fifo_order_ = ++next_fifo_;
  positions_[request] = queue_.insert(request);
}

// Returns false for a request that isn't queued, and callers use that to tell waiting requests
// from started ones. The stored iterator finds the element without comparing keys.
bool ResourceScheduler::RequestQueue::Erase(ScheduledResourceRequest* request) {
  TRACE_EVENT(kSchedulerCategory, "ResourceScheduler::RequestQueue::Erase");
  auto it = positions_.find(request);
  if (it == positions_.end()) return false;
  queue_.erase(it->second);
  positions_.erase(it);
  return true;
}

SchedulerClient::SchedulerClient(bool browser_initiated,
                                 net::NetworkQualityEstimator* estimator,
                                 ResourceScheduler* scheduler)
    : browser_initiated_(browser_initiated),
      estimator_(estimator),
      scheduler_(scheduler),
      clock_(scheduler->clock_),
      p2p_resume_timer_(scheduler->clock_) {
  // Paired with the removal in the destructor, so the estimator, when there is one, must outlive
  // this client.
  if (estimator_) estimator_->AddEffectiveConnectionTypeObserver(this);
}

SchedulerClient::~SchedulerClient() {
  if (estimator_) estimator_->RemoveEffectiveConnectionTypeObserver(this);
}

// Attributes are set before Evaluate because it reads the delayable bit. The request isn't in
// flight yet, so this doesn't touch the in-flight count.
void SchedulerClient::ScheduleRequest(ScheduledResourceRequest* request) {
  SetAttributes(request, ComputeAttributes(request));
  if (Evaluate(request) == StartVerdict::kStart) {
    LaunchRequest(request, LaunchMode::kSync, StartTrigger::kNone);
    return;
  }
  pending_.Insert(request);
}

// Reached when a request object is destroyed. A request still waiting held no slot, so dropping it
// frees nothing and needs no scan; one that had started frees its slot and may let others go.
void SchedulerClient::RemoveRequest(ScheduledResourceRequest* request) {
  if (pending_.Erase(request)) return;
  if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
    non_delayable_ended_at_ = clock_->Now();
  in_flight_.erase(request);
  // Clearing the bits is what lowers delayable_in_flight_; erasing from in_flight_ alone would
  // leave the count too high. It must come before the scan, which reads that count.
  SetAttributes(request, 0);
  LoadAnyStartablePendingRequests(StartTrigger::kCompletionPostBody);
}

void SchedulerClient::ReprioritizeRequest(ScheduledResourceRequest* request,
                                          NetRequestPriority priority,
                                          int32_t intra_priority) {
  const NetRequestPriority old_priority = request->priority_;
  TRACE_EVENT(kSchedulerCategory, "ScheduledResourceRequest::Reprioritize",
              base::trace_event::Flow::ProcessScoped(request->trace_id()),
              "old_priority", static_cast<int32_t>(old_priority),
              "new_priority", static_cast<int32_t>(priority));
  request->request_->ChangePriority(priority);
  // The queue is ordered by priority: take the request out before its
  // priority changes.
  const bool queued = pending_.Erase(request);
  request->priority_ = priority;
  request->intra_priority_ = intra_priority;
  // Done for started requests too. If an in-flight delayable request is raised above LOW, it
  // leaves the delayable count and from then on weighs as a non-delayable one.
  SetAttributes(request, ComputeAttributes(request));
  if (!queued) return;
  pending_.Insert(request);
  // A lowered priority can't make this request startable, so only a raise asks for a scan. The
  // scan is posted, which lets several raises in a row share one.
  if (priority > old_priority)
    ScheduleLoadAnyStartablePendingRequests(StartTrigger::kRequestReprioritized,
                                            priority);
}

// Starts whatever is waiting regardless of limits, then hands over all started requests. The
// caller has to keep them as orphans, since this client no longer knows them.
std::set<ScheduledResourceRequest*> SchedulerClient::Kill() {
  while (!pending_.empty()) {
    ScheduledResourceRequest* request = pending_.front();
    pending_.Erase(request);
    LaunchRequest(request, LaunchMode::kAsync, StartTrigger::kClientKill);
  }
  std::set<ScheduledResourceRequest*> running = std::move(in_flight_);
  // A moved-from set is valid but its contents are unspecified, so it is emptied explicitly.
  in_flight_.clear();
  // The bits are cleared directly because the count is reset as a whole below. With no in-flight
  // bit left, later attribute changes to these requests can't lower another client's count.
  for (ScheduledResourceRequest* request : running) request->attributes_ = 0;
  delayable_in_flight_ = 0;
  return running;
}

// Walks the queue from the highest priority down and launches what Evaluate allows. It runs both
// directly and as a posted task.
void SchedulerClient::LoadAnyStartablePendingRequests(StartTrigger trigger) {
  TRACE_EVENT(kLoadingCategory, "LoadAnyStartablePendingRequests");
  // Reset even when the scan was called directly, so the next schedule call posts a new task
  // although an earlier one may still be waiting.
  pending_scan_requests_ = 0;
  auto it = pending_.begin();
  while (it != pending_.end()) {
    ScheduledResourceRequest* request = *it;
    switch (Evaluate(request)) {
      case StartVerdict::kStart:
        pending_.Erase(request);
        LaunchRequest(request, LaunchMode::kAsync, trigger);
        // Erasing invalidated the iterator, and the launch changed the counts that Evaluate uses,
        // so the walk restarts at the front. Each restart follows a removal, so the loop ends.
        it = pending_.begin();
        break;
      case StartVerdict::kSkip:
        ++it;
        break;
      case StartVerdict::kStop:
        // The client's delayable limit is reached, so the requests further back wait for the next
        // trigger without being evaluated.
        return;
    }
  }
}

void SchedulerClient::ScheduleLoadAnyStartablePendingRequests(
    StartTrigger trigger, NetRequestPriority priority) {
  TRACE_EVENT(kLoadingCategory, "ScheduleLoadAnyStartablePendingRequests");
  // Only the first call since the last scan posts a task. Three raises in a row give one task,
  // with the trigger and the runner of the first.
  if (pending_scan_requests_++ > 0) return;
  RunnerFor(priority)
      ->PostTask(FROM_HERE,
                 base::BindSingleUse(
                     &SchedulerClient::LoadAnyStartablePendingRequests,
                     weak_factory_.GetWeakHandle(), trigger));
}

bool SchedulerClient::Multiplexed(
    const ScheduledResourceRequest* request) const {
  return request->request_->ServerSupportsPriorities();
}

// Derives the bits from current state without storing them. A request is delayable at LOW or
// below, unless its server supports priorities and the connection type doesn't delay multiplexed
// requests.
uint8_t SchedulerClient::ComputeAttributes(
    const ScheduledResourceRequest* request) const {
  uint8_t attributes = 0;
  if (in_flight_.contains(const_cast<ScheduledResourceRequest*>(request)))
    attributes |= ScheduledResourceRequest::kInFlight;
  if (request->priority_ <= NetRequestPriority::LOW &&
      (quality_.delay_on_multiplexed || !Multiplexed(request)))
    attributes |= ScheduledResourceRequest::kDelayable;
  return attributes;
}

// The one place that moves delayable_in_flight_ step by step: it counts requests with both bits
// set, so the old bits are taken off before the new ones are added. Writing attributes_ elsewhere
// needs a matching correction, as in Kill.
void SchedulerClient::SetAttributes(ScheduledResourceRequest* request,
                                    uint8_t attributes) {
  constexpr uint8_t kBoth = ScheduledResourceRequest::kInFlight |
                            ScheduledResourceRequest::kDelayable;
  if ((request->attributes_ & kBoth) == kBoth) --delayable_in_flight_;
  if ((attributes & kBoth) == kBoth) ++delayable_in_flight_;
  request->attributes_ = attributes;
}

// True while a browser-initiated request must wait for peer-to-peer traffic. All conditions have
// to hold: recent or current activity, a slow connection, a priority below HIGHEST and a listed
// traffic annotation.
bool SchedulerClient::PeerToPeerHold(
    const ScheduledResourceRequest* request) const {
  if (!base::IsFeatureEnabled(kPauseBrowserInitiatedHeavyTrafficForP2P))
    return false;
  const base::MonotonicTime now = clock_->Now();
  // The comparison is strict, so with a pause of 60 s the hold is already over at exactly 60 s,
  // when the resume timer is due.
  const bool active = p2p_connection_count_ > 0 ||
                      (p2p_ended_at_ && now - *p2p_ended_at_ < PeerToPeerPause());
  if (!active) return false;
  if (connection_type_ != EffectiveConnectionType::kSlow2G &&
      connection_type_ != EffectiveConnectionType::k2G &&
      connection_type_ != EffectiveConnectionType::k3G)
    return false;
  if (request->request_->Priority() == NetRequestPriority::HIGHEST)
    return false;
  const SchedulerParamsTable& params = scheduler_->params_;
  // Bounds the hold during one unbroken stretch of activity. With a maximum of 60 minutes,
  // requests go again after 61 minutes even though connections remain. The pause after the
  // activity isn't subject to this bound.
  if (p2p_connection_count_ > 0 &&
      (!p2p_active_since_ || !params.p2p_max_wait ||
       now - *p2p_active_since_ > *params.p2p_max_wait))
    return false;
  return params.throttled_annotation_hashes.contains(
      request->request_->TrafficAnnotationHash());
}

// Gives a verdict without changing state; the order of the checks sets which rule wins. kSkip
// concerns this request alone, while kStop ends the whole scan.
StartVerdict SchedulerClient::Evaluate(
    const ScheduledResourceRequest* request) const {
  // Browser-initiated clients are subject to the peer-to-peer hold only; the count limits and the
  // maximum queue time below don't apply to them.
  if (browser_initiated_)
    return PeerToPeerHold(request) ? StartVerdict::kSkip : StartVerdict::kStart;
  if (!request->is_async_) return StartVerdict::kStart;
  const url::CanonicalURL& url = request->request_->CurrentURL();
  if (!url.HasScheme("http") && !url.HasScheme("https"))
    return StartVerdict::kStart;
  // Keeps delayable requests from starving: past this age the limits below are ignored. The age
  // runs from the request's creation, not from the moment it was queued.
  if (quality_.max_queue_time &&
      clock_->Now() - request->request_->CreationTime() >=
          *quality_.max_queue_time)
    return StartVerdict::kStart;
  const bool multiplexed = Multiplexed(request);
  if (multiplexed && !quality_.delay_on_multiplexed) return StartVerdict::kStart;
  if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
    return StartVerdict::kStart;
  // Can't wrap below zero, because each request counted in delayable_in_flight_ is also in
  // in_flight_.
  const uint64_t non_delayable = in_flight_.size() - delayable_in_flight_;
  const uint64_t effective =
      delayable_in_flight_ +
      static_cast<uint64_t>(static_cast<double>(non_delayable) *
                            quality_.non_delayable_weight);
  // With limit 8 and weight 3.0, two non-delayable and two delayable requests give 2 + 6 = 8, so
  // this one waits. With one delayable request the sum is 7 and it may pass. The weighted part is
  // cut to a whole number.
  if (effective >= quality_.delayable_limit) return StartVerdict::kStop;
  if (!multiplexed) {
    const size_t same_server = std::count_if(
        in_flight_.begin(), in_flight_.end(),
        [&](const ScheduledResourceRequest* other) {
          return other->server_ == request->server_;
        });
    // Skips instead of stopping, since the next request in the queue may go to another server.
    if (same_server >= kMaxRequestsPerServer) return StartVerdict::kSkip;
  }
  // Proactive throttling by round-trip time (a positive multiplier once a
  // non-delayable request has started) needs the estimator's HTTP RTT,
  // which this program never has: the request starts.
  return StartVerdict::kStart;
}

void SchedulerClient::LaunchRequest(ScheduledResourceRequest* request,
                                    LaunchMode mode, StartTrigger trigger) {
  const base::MonotonicTime now = clock_->Now();
  // Only requests that had to wait get a log entry with the trigger that released them; a
  // synchronous start comes straight from submission.
  if (mode == LaunchMode::kAsync)
    request->request_->LogStarted(StartTriggerName(trigger));
  if (!(request->attributes_ & ScheduledResourceRequest::kDelayable))
    non_delayable_started_at_ = now;
  // Must come before ComputeAttributes, which looks the request up in in_flight_. Otherwise the
  // in-flight bit would be missing and the request would never enter the delayable count.
  in_flight_.insert(request);
  SetAttributes(request, ComputeAttributes(request));
  request->Start(mode);
}

void SchedulerClient::OnConnectionTypeChange(EffectiveConnectionType type) {
  if (type == connection_type_) return;
  connection_type_ = type;
  // Without an estimator the limits stay those of the unknown type, while connection_type_ still
  // records the reported type for the peer-to-peer hold.
  quality_ = scheduler_->params_.For(estimator_ ? type
                                                : EffectiveConnectionType::kUnknown);
  LoadAnyStartablePendingRequests(StartTrigger::kEffectiveConnectionTypeChanged);
}

// Tracks the start and end of activity. A change from 2 to 3 connections keeps the original start
// time, so the maximum wait spans the whole stretch; dropping to 0 clears it.
void SchedulerClient::OnPeerToPeerConnectionsCountChange(int32_t count) {
  if (count == p2p_connection_count_) return;
  const StartTrigger trigger = StartTrigger::kPeerToPeerConnectionsCountChanged;
  if (p2p_connection_count_ > 0 && count == 0) {
    p2p_ended_at_ = clock_->Now();
    // Held requests may go once the pause after the activity has passed.
    p2p_resume_timer_.Start(
        FROM_HERE, PeerToPeerPause(),
        base::BindSingleUse(&SchedulerClient::LoadAnyStartablePendingRequests,
                            weak_factory_.GetWeakHandle(), trigger));
    p2p_connection_count_ = 0;
    p2p_active_since_.reset();
    // The end time is already set, so this scan still sees the pause as running. The timer set
    // above brings the scan that finds it over, and Evaluate decides afresh then.
    LoadAnyStartablePendingRequests(trigger);
    return;
  }
  p2p_connection_count_ = count;
  // Measured on the scheduler's clock, as every other time here.
  if (!p2p_active_since_) p2p_active_since_ = clock_->Now();
  LoadAnyStartablePendingRequests(trigger);
}

// Links itself into the underlying request so that ChangeRequestPriority can find it. The server
// is taken from the URL at this moment and later compared in the per-server limit.
ScheduledResourceRequest::ScheduledResourceRequest(SchedulerClientId client_id,
                                                   bool is_async,
                                                   SchedulableRequest* request,
                                                   ResourceScheduler* scheduler)
    : client_id_(client_id),
      trace_id_(request->TraceId()),
      request_(request),
      is_async_(is_async),
      scheduler_(scheduler),
      priority_(request->Priority()),
      server_(url::SchemeHostPortTuple(request->CurrentURL())) {
  request_->scheduled_request_link_.request = this;
  // The request's events share the flow of its URL request's own events.
  TRACE_EVENT_INSTANT(kSchedulerCategory, "ScheduledResourceRequest",
                      base::trace_event::Flow::ProcessScoped(trace_id_),
                      "priority", static_cast<int32_t>(priority_));
}

ScheduledResourceRequest::~ScheduledResourceRequest() {
  // The link is cleared only if it still points here, so another scheduled request attached since
  // then keeps its link.
  if (request_->scheduled_request_link_.request == this)
    request_->scheduled_request_link_.request = nullptr;
  scheduler_->ForgetRequest(this);
}

// Start and WillStart may come in either order. If the scheduler has already let the request go,
// ready_ is set and nothing is deferred; otherwise the request waits for Start to resume it.
void ScheduledResourceRequest::WillStart(bool* defer) {
  TRACE_EVENT(kSchedulerCategory, "ScheduledResourceRequest::WillStart",
              base::trace_event::Flow::ProcessScoped(trace_id_), "defered",
              !ready_);
  deferred_ = !ready_;
  *defer = deferred_;
}

void ScheduledResourceRequest::Start(LaunchMode mode) {
  TRACE_EVENT(kSchedulerCategory, "ScheduledResourceRequest::Start",
              base::trace_event::Flow::ProcessScoped(trace_id_), "mode",
              mode == LaunchMode::kAsync ? "async" : "sync");
  if (!deferred_) {
    ready_ = true;
    return;
  }
  // Posting keeps the resume callback from running inside the queue scan that called this. The
  // weak handle drops the task if the request is destroyed first.
  if (mode == LaunchMode::kAsync) {
    RunnerFor(priority_)->PostTask(
        FROM_HERE, base::BindSingleUse(&ScheduledResourceRequest::Start,
                                       weak_factory_.GetWeakHandle(),
                                       LaunchMode::kSync));
    return;
  }
  deferred_ = false;
  // A deferred request needs a resume callback by the time it is started; the CHECK ends the
  // process otherwise. The callback is moved out, so it can run only once.
  CHECK(resume_callback_);
  std::move(resume_callback_).Run();
  ready_ = true;
}

namespace {

// The scheduler reads this once, at construction: 5 seconds normally, or a configurable 100 ms
// with proactive throttling on.
base::TimeDelta DispatchPeriod() {
  if (!base::IsFeatureEnabled(kProactivelyThrottleLowPriorityRequests))
    return base::TimeDelta::FromSeconds(5);
  return base::TimeDelta::FromMilliseconds(base::ReadFeatureParamInt(
      kProactivelyThrottleLowPriorityRequests,
      "queued_requests_dispatch_periodicity_ms", 100));
}

}  // namespace

ResourceScheduler::ResourceScheduler(base::MonotonicClockSource* clock)
    : clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      dispatch_timer_(clock_),
      dispatch_period_(DispatchPeriod()),
      params_(SchedulerParamsTable::FromFeatures()) {
  StartLongQueuedRequestsDispatchTimerIfNeeded();
}

ResourceScheduler::~ResourceScheduler() {
  // The timer's callback holds a plain pointer to this object and walks clients_, so it is stopped
  // before the clients go.
  dispatch_timer_.Stop();
  clients_.clear();
}

SchedulerClientId ResourceScheduler::NewClientId() {
  return g_next_client_id++;
}

void ResourceScheduler::SetNextClientIdForTesting(SchedulerClientId next) {
  g_next_client_id = next;
}

void ResourceScheduler::AddClient(SchedulerClientId id, bool browser_initiated,
                                  net::NetworkQualityEstimator* estimator) {
  // A client replaced under its own id goes as a removed one does: its
  // queue starts and its requests become orphans, so they never count
  // against the new client.
  if (clients_.contains(id)) RemoveClient(id);
  clients_[id] =
      std::make_unique<SchedulerClient>(browser_initiated, estimator, this);
}

// The id must be registered. The client's requests keep running as orphans, which is how
// ForgetRequest later recognises them even if the id has been given to a new client.
void ResourceScheduler::RemoveClient(SchedulerClientId id) {
  auto it = clients_.find(id);
  CHECK(it != clients_.end());
  for (ScheduledResourceRequest* request : it->second->Kill())
    orphan_requests_.insert(request);
  clients_.erase(it);
}

SchedulerClient* ResourceScheduler::client(SchedulerClientId id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.get();
}

// The caller owns the result and must keep it for as long as the request runs: destroying it takes
// the request out of the queue or frees its slot.
std::unique_ptr<ScheduledResourceRequest> ResourceScheduler::SubmitRequest(
    SchedulerClientId id, bool is_async, SchedulableRequest* request) {
  std::unique_ptr<ScheduledResourceRequest> scheduled(
      new ScheduledResourceRequest(id, is_async, request, this));
  auto it = clients_.find(id);
  if (it == clients_.end()) {
    orphan_requests_.insert(scheduled.get());
    scheduled->Start(LaunchMode::kSync);
    return scheduled;
  }
  it->second->ScheduleRequest(scheduled.get());
  // A timer already running keeps its deadline; otherwise one is started if anything is waiting.
  if (!dispatch_timer_.IsRunning()) StartLongQueuedRequestsDispatchTimerIfNeeded();
  return scheduled;
}

void ResourceScheduler::ChangeRequestPriority(SchedulableRequest* request,
                                              net::NetRequestPriority priority,
                                              int32_t intra_priority) {
  if (request->LoadFlags() & kLoadIgnoreLimits) return;
  ScheduledResourceRequest* scheduled = request->scheduled_request_link_.request;
  if (!scheduled) {
    request->ChangePriority(priority);
    return;
  }
  if (scheduled->priority_ == priority &&
      scheduled->intra_priority_ == intra_priority)
    return;
  auto client = clients_.find(scheduled->client_id_);
  // An orphan without a client has no queue position or count to update, so only the priorities
  // are stored.
  if (client == clients_.end()) {
    request->ChangePriority(priority);
    scheduled->priority_ = priority;
    scheduled->intra_priority_ = intra_priority;
    return;
  }
  client->second->ReprioritizeRequest(scheduled, priority, intra_priority);
}

// Orphans are checked first because their client id may now belong to a different client, which
// must not be told about a request it never had.
void ResourceScheduler::ForgetRequest(ScheduledResourceRequest* request) {
  if (orphan_requests_.erase(request)) return;
  auto client = clients_.find(request->client_id_);
  if (client == clients_.end()) return;
  client->second->RemoveRequest(request);
}

// Some conditions, such as a request passing its maximum queue time, come true with no event to
// trigger a scan. The timer covers these and is left off while all queues are empty.
void ResourceScheduler::StartLongQueuedRequestsDispatchTimerIfNeeded() {
  const bool any_pending = std::any_of(
      clients_.begin(), clients_.end(),
      [](const auto& entry) { return !entry.second->pending_.empty(); });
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
  // Arms the next round only if requests are still waiting after this scan.
  StartLongQueuedRequestsDispatchTimerIfNeeded();
}

}  // namespace network
