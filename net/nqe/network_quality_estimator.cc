/*
 * Takes in the network events of each request and turns them into observation counts and
 * recomputations. A start or headers event is processed at once or kept in a map keyed by the
 * request; the request's next event first flushes what is kept, start before headers. Processing a
 * start may recompute and then feeds the throughput analyzer, which tracks requests in flight and
 * opens a window; processing headers can yield an RTT observation. Both paths may ask
 * IsPrivateHost, which uses the resolver and an optional memo. Requests are held as raw pointers,
 * so NotifyURLRequestDestroyed must come before a request dies.
 */
#include "net/nqe/network_quality_estimator.h"

#include <algorithm>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_options.h"
#include "net/log/sourced_net_log.h"
#include "net/url_request/url_request.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

namespace {

// With this on and its parameter at the default of true, a start waits in deferred_starts_ for the
// request's next notification and no task is posted.
constinit const base::Feature kAsyncNotifyStartTransaction{
    "NetworkQualityEstimatorAsyncNotifyStartTransaction",
    base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kAsyncNotifyHeadersReceived{
    "NetworkQualityEstimatorAsyncNotifyHeadersReceived",
    base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kIsPrivateHostCache{
    "NetworkQualityEstimatorIsPrivateHostCache", base::FEATURE_DISABLED_BY_DEFAULT};

// Read once per process.
bool DeferUntilNextStep() {
  // A function-local static is initialized on the first call, so a parameter value set after that
  // has no effect.
  static const bool value =
      base::ReadFeatureParamBool(kAsyncNotifyStartTransaction, "defer_until_next_step", true);
  return value;
}
bool DeferHeadersUntilNextStep() {
  static const bool value = base::ReadFeatureParamBool(
      kAsyncNotifyHeadersReceived, "defer_notify_headers_until_next_step", false);
  return value;
}

// Judges the URL the request has now, which for a deferred event is the one at the time of the
// flush.
bool IsHttpOrHttps(const URLRequest& request) {
  const url::CanonicalURL& url = request.current_url();
  return url.is_valid() && (url.HasScheme("http") || url.HasScheme("https"));
}

base::MonotonicClockSource* OrDefault(base::MonotonicClockSource* clock) {
  return clock ? clock : base::DefaultClocks::Get<base::MonotonicClockSource>();
}

void RecordHookTimes(const char* histogram, base::TimeDelta sample) {
  base::RecordHistogramCustomTimes(histogram, sample, base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromSeconds(10), 50);
}

}  // namespace

// The feature states are queried at each construction, while the two deferral parameters come from
// the statics above and stay fixed after their first use.
NetworkQualityEstimatorParams::NetworkQualityEstimatorParams()
    : async_notify_start_transaction(base::IsFeatureEnabled(kAsyncNotifyStartTransaction)),
      defer_until_next_step(DeferUntilNextStep()),
      async_notify_headers_received(base::IsFeatureEnabled(kAsyncNotifyHeadersReceived)),
      defer_notify_headers_until_next_step(DeferHeadersUntilNextStep()),
      private_host_cache(base::IsFeatureEnabled(kIsPrivateHostCache)) {}

// ThroughputAnalyzer -------------------------------------------------------

ThroughputAnalyzer::ThroughputAnalyzer(NetworkQualityEstimator* estimator,
                                       const NetworkQualityEstimatorParams* params,
                                       base::MonotonicClockSource* tick_clock)
    : estimator_(estimator), params_(params), tick_clock_(tick_clock) {}

ThroughputAnalyzer::~ThroughputAnalyzer() = default;

// The byte count is the running total over all requests, so it serves as a baseline: what was read
// since is a later total minus this one.
TransactionStartInfo ThroughputAnalyzer::StartInformation() const {
  return {tick_clock_->Now(), total_bytes_read_};
}

void ThroughputAnalyzer::NotifyStartTransaction(const URLRequest& request,
                                                const TransactionStartInfo& start) {
  // Once switched off, the analyzer ignores starts until OnConnectionTypeChanged switches it on
  // again.
  if (off_after_network_change_) return;
  // The private-host test comes second to the flag because it can cost a resolver lookup, which is
  // skipped when private hosts count.
  const bool disturbing =
      (!count_private_hosts_ && estimator_->IsPrivateHost(request)) ||
      request.creation_time() < last_network_change_time_;
  if (disturbing) {
    // A disturbing request is tracked whatever its method, since its mere presence keeps a window
    // from opening. Of the others only GETs are tracked; a harmless POST enters neither container.
    disturbing_requests_.insert(&request);
  } else if (request.method() == "GET") {
    requests_[&request] = start.time;
  }
  if (disturbing_requests_.size() > kMaxTrackedRequests) {
    // Too many requests made before the change are still around: stop
    // measuring on this network.
    disturbing_requests_.clear();
    // Reached with the 301st disturbing request. Clearing the set alone would let windows open
    // although those requests are still running, hence the switch.
    off_after_network_change_ = true;
    ClearWindow();
    requests_.clear();
    return;
  }
  // Tracking starts over with the 301st GET, which is dropped along with the rest; the analyzer
  // stays on.
  if (requests_.size() > kMaxTrackedRequests) {
    ClearWindow();
    requests_.clear();
  }
  const size_t needed =
      params_->single_request_throughput ? 1 : params_->throughput_min_requests_in_flight;
  // With the default of 5, the fourth tracked GET opens nothing and the fifth opens the window.
  // The window takes the start information captured when that request really started, even if it
  // is processed later, and a running window is not restarted by further requests.
  if (disturbing_requests_.empty() && !window_running() && requests_.size() >= needed) {
    window_start_time_ = start.time;
    window_start_ = start;
  }
}

void ThroughputAnalyzer::NotifyBytesRead(const URLRequest& request,
                                         int64_t prefilter_bytes) {
  // Callers pass cumulative counts, so only the growth is added: 1000 and then 1500 add 1000 and
  // 500, and a repeated 1500 adds nothing. A request seen for the first time begins at 0.
  int64_t& seen = bytes_seen_[&request];
  if (prefilter_bytes > seen) {
    total_bytes_read_ += prefilter_bytes - seen;
    seen = prefilter_bytes;
  }
}

void ThroughputAnalyzer::NotifyRequestCompleted(const URLRequest& request) {
  // The entry in bytes_seen_ stays until destruction; erasing it here would make a later
  // notification count the whole body again.
  Forget(request);
}

void ThroughputAnalyzer::NotifyURLRequestDestroyed(const URLRequest& request) {
  Forget(request);
  bytes_seen_.erase(&request);
}

void ThroughputAnalyzer::OnConnectionTypeChanged(base::MonotonicTime time) {
  // Requests already in the disturbing set stay there and go on blocking windows until they
  // complete or are destroyed. The byte counts stay too, being cumulative per request and
  // independent of the network.
  last_network_change_time_ = time;
  off_after_network_change_ = false;
  ClearWindow();
  requests_.clear();
}

// Both fields are reset together: the null time is what window_running() tests, and window_start()
// must not keep the values of a window that ended.
void ThroughputAnalyzer::ClearWindow() {
  window_start_time_ = base::MonotonicTime();
  window_start_ = TransactionStartInfo();
}

void ThroughputAnalyzer::Forget(const URLRequest& request) {
  // Does nothing for a request that is in neither container, so completion followed by destruction
  // may both call it.
  if (requests_.erase(&request) == 0) disturbing_requests_.erase(&request);
}

// NetworkQualityEstimator --------------------------------------------------

template <typename Observer>
void NetworkQualityEstimator::ObserverList<Observer>::Add(Observer* observer) {
  // Adding an observer twice keeps one entry, so it is called once per change and a single Remove
  // takes it out.
  if (std::ranges::find(observers, observer) == observers.end())
    observers.push_back(observer);
}

template <typename Observer>
void NetworkQualityEstimator::ObserverList<Observer>::Remove(Observer* observer) {
  auto it = std::ranges::find(observers, observer);
  if (it == observers.end()) return;
  // Erasing during a walk would shift later observers down one slot, and the walk would skip one.
  // The null slot keeps the indexes stable.
  if (iteration_depth > 0) {
    *it = nullptr;
  } else {
    observers.erase(it);
  }
}

template <typename Observer>
template <typename Fn>
void NetworkQualityEstimator::ObserverList<Observer>::ForEach(Fn fn) {
  ++iteration_depth;
  // Observers added meanwhile hear of the next change only.
  const size_t count = observers.size();
  // Walks by index because a callback may add an observer and make the vector reallocate, which
  // would invalidate iterators.
  for (size_t i = 0; i < count; ++i) {
    if (observers[i]) fn(observers[i]);
  }
  // Walks can nest when a callback triggers another notification. Compacting in an inner walk
  // would move slots under the outer one, so only the return to depth 0 does it.
  if (--iteration_depth == 0) std::erase(observers, nullptr);
}

// The analyzer receives the address of params_ and the resolved clock, so both members must stay
// declared before it. During construction it only stores `this` and calls nothing on it.
NetworkQualityEstimator::NetworkQualityEstimator(NetworkQualityEstimatorParams params,
                                                 HostResolver* host_resolver,
                                                 base::MonotonicClockSource* tick_clock)
    : params_(std::move(params)),
      tick_clock_(OrDefault(tick_clock)),
      recompute_interval_(params_.recompute_interval),
      throughput_analyzer_(this, &params_, tick_clock_),
      host_resolver_(host_resolver) {}

// weak_factory_ is declared last and so destroyed first: the handles in posted flushes go dead
// before the maps they would use.
NetworkQualityEstimator::~NetworkQualityEstimator() = default;

void NetworkQualityEstimator::PostFlush(
    URLRequest& request,
    void (NetworkQualityEstimator::*flush)(URLRequest&)) {
  // The task may outlive either object, so it holds weak handles to both. It may also run after
  // another event has flushed the entry; the flush then finds nothing in the map and returns.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<NetworkQualityEstimator> estimator,
             base::WeakHandle<URLRequest> request,
             void (NetworkQualityEstimator::*flush)(URLRequest&)) {
            if (estimator.get() && request.get())
              (estimator.get()->*flush)(*request);
          },
          weak_factory_.GetWeakHandle(), request.GetWeakRequestHandle(), flush));
}

void NetworkQualityEstimator::NotifyStartTransaction(URLRequest& request) {
  TRACE_EVENT("net", "NetworkQualityEstimator::NotifyStartTransaction");
  const base::MonotonicTime began = tick_clock_->Now();
  // Taken before anything is flushed or deferred, so that the time and byte baseline are those of
  // the actual start, however late it is processed.
  const TransactionStartInfo start = throughput_analyzer_.StartInformation();
  // A restart of the transaction is a later step of the request: what the
  // first start left pending is processed before the new start is kept.
  FlushDeferred(request);
  if (!params_.async_notify_start_transaction) {
    ProcessStart(request, start);
  } else {
    deferred_starts_[&request] = start;
    // Without a posted task, the request's own next notification does the flush; every Notify
    // method here calls FlushDeferred for that reason.
    if (!params_.defer_until_next_step) {
      PostFlush(request, &NetworkQualityEstimator::FlushDeferredStart);
    }
  }
  RecordDuration("NQE.Duration.NotifyStartTransaction", began);
}

void NetworkQualityEstimator::NotifyHeadersReceived(URLRequest& request,
                                                    int64_t prefilter_bytes) {
  TRACE_EVENT("net", "NetworkQualityEstimator::NotifyHeadersReceived");
  const base::MonotonicTime began = tick_clock_->Now();
  // Headers still pending from an earlier response of the request are
  // processed first, not replaced.
  FlushDeferred(request);
  // Bytes are counted at once even when the header processing is deferred, which keeps the running
  // total current for other requests that start meanwhile.
  throughput_analyzer_.NotifyBytesRead(request, prefilter_bytes);
  const base::MonotonicTime received = tick_clock_->Now();
  if (!params_.async_notify_headers_received) {
    ProcessHeaders(request, received);
  } else {
    deferred_headers_[&request] = received;
    if (!params_.defer_notify_headers_until_next_step) {
      PostFlush(request, &NetworkQualityEstimator::FlushDeferredHeaders);
    }
  }
  RecordDuration("NQE.Duration.NotifyHeadersReceived", began);
}

void NetworkQualityEstimator::NotifyBytesRead(URLRequest& request,
                                              int64_t prefilter_bytes) {
  TRACE_EVENT("net", "NetworkQualityEstimator::NotifyBytesRead");
  const base::MonotonicTime began = tick_clock_->Now();
  // Applies a waiting start before the bytes are added, so the analyzer sees the events of a
  // request in order.
  FlushDeferred(request);
  throughput_analyzer_.NotifyBytesRead(request, prefilter_bytes);
  RecordDuration("NQE.Duration.NotifyBytesRead", began);
}

void NetworkQualityEstimator::NotifyRequestCompleted(URLRequest& request) {
  TRACE_EVENT("net", "NetworkQualityEstimator::NotifyRequestCompleted");
  const base::MonotonicTime began = tick_clock_->Now();
  // Must precede the removal below: a start flushed after it would put the finished request back
  // among those in flight.
  FlushDeferred(request);
  if (IsHttpOrHttps(request)) throughput_analyzer_.NotifyRequestCompleted(request);
  RecordDuration("NQE.Duration.NotifyRequestCompleted", began);
}

void NetworkQualityEstimator::NotifyURLRequestDestroyed(URLRequest& request) {
  TRACE_EVENT("net", "NetworkQualityEstimator::NotifyURLRequestDestroyed");
  const base::MonotonicTime began = tick_clock_->Now();
  // Empties the deferred maps of this request while it is still alive, since processing reads its
  // URL and flags. It also has to come before the analyzer's removal, or the flush would track the
  // dying request again.
  FlushDeferred(request);
  // Whatever the URL, nothing may keep pointing at the request.
  throughput_analyzer_.NotifyURLRequestDestroyed(request);
  RecordDuration("NQE.Duration.NotifyURLRequestDestroyed", began);
}

void NetworkQualityEstimator::FlushDeferred(URLRequest& request) {
  // With a switch off, its map stays empty and the lookup can be skipped. Start goes before
  // headers, the order in which they occurred.
  if (params_.async_notify_start_transaction) FlushDeferredStart(request);
  if (params_.async_notify_headers_received) FlushDeferredHeaders(request);
}

void NetworkQualityEstimator::FlushDeferredStart(URLRequest& request) {
  auto it = deferred_starts_.find(&request);
  if (it == deferred_starts_.end()) return;
  // Copied and erased before processing: the reference would dangle after the erase, and
  // processing reaches a virtual method, which must not find the entry still pending.
  const TransactionStartInfo start = it->second;
  deferred_starts_.erase(it);
  ProcessStart(request, start);
}

void NetworkQualityEstimator::FlushDeferredHeaders(URLRequest& request) {
  auto it = deferred_headers_.find(&request);
  if (it == deferred_headers_.end()) return;
  const base::MonotonicTime received = it->second;
  deferred_headers_.erase(it);
  ProcessHeaders(request, received);
}

void NetworkQualityEstimator::ProcessStart(URLRequest& request,
                                           const TransactionStartInfo& start) {
  if (!IsHttpOrHttps(request)) return;
  // The flag forces a recomputation even when the last one is recent. It runs before the analyzer
  // hears of this start.
  if ((request.load_flags() & kLoadFlagMainFrameDeprecated) || ShouldRecompute())
    Recompute();
  throughput_analyzer_.NotifyStartTransaction(request, start);
}

void NetworkQualityEstimator::ProcessHeaders(URLRequest& request,
                                             base::MonotonicTime /*received*/) {
  // The filters leave only responses that say something about the current network: fetched over
  // HTTP rather than from the cache, for a GET created since the last network change, and from a
  // public host unless private hosts count.
  if (!IsHttpOrHttps(request)) return;
  if (!count_private_hosts_ && IsPrivateHost(request)) return;
  if (!request.response_headers() || request.http_response_info().was_cached) return;
  if (request.creation_time() < last_network_change_time_) return;
  if (request.method() != "GET") return;
  // Comes before the observation is counted, because Recompute sets the counter to zero: this
  // response's own RTT then counts as the first new one towards the next computation.
  if (request.load_flags() & kLoadFlagMainFrameDeprecated) Recompute();
  const LoadTimingRecord& timing = request.load_timing();
  // An RTT needs both times and a positive difference. Sent at 100 ms with headers complete at 275
  // ms gives 175 ms; equal times give no observation.
  if (timing.send_start.IsNull() || timing.receive_headers_end.IsNull() ||
      timing.receive_headers_end <= timing.send_start) {
    return;
  }
  ++new_rtt_observations_;
  OnHttpRttObservation(request, timing.receive_headers_end - timing.send_start);
}

// Reuses the last result only if every condition holds; one failure makes a recomputation due.
bool NetworkQualityEstimator::ShouldRecompute() const {
  const base::MonotonicTime now = tick_clock_->Now();
  // Before the first computation the time is null, so `recent` is false and the first HTTP start
  // recomputes.
  const bool recent = !last_recompute_time_.IsNull() &&
                      now - last_recompute_time_ < recompute_interval_;
  // The comparison is strict: a network change in the same clock tick as the last computation
  // counts as later.
  const bool unchanged_since = last_network_change_time_ < last_recompute_time_;
  const bool rtt_steady =
      rtt_observations_held_ * 2 <= rtt_observations_at_last_computation_ * 3;
  const bool throughput_steady = throughput_observations_held_ * 2 <=
                                 throughput_observations_at_last_computation_ * 3;
  const bool few_new =
      new_rtt_observations_ + new_throughput_observations_ < params_.recompute_count;
  return !(recent && unchanged_since && network_type_ != 0 && rtt_steady &&
           throughput_steady && few_new);
}

void NetworkQualityEstimator::Recompute() {
  last_recompute_time_ = tick_clock_->Now();
  // Runs before the counts are taken over, so if the override calls SetObservationsHeld, the new
  // figures become the baseline for the growth test.
  ComputeEffectiveConnectionType();
  rtt_observations_at_last_computation_ = rtt_observations_held_;
  throughput_observations_at_last_computation_ = throughput_observations_held_;
  new_rtt_observations_ = 0;
  new_throughput_observations_ = 0;
}

void NetworkQualityEstimator::SetObservationsHeld(size_t rtt, size_t throughput) {
  rtt_observations_held_ = rtt;
  throughput_observations_held_ = throughput;
}

// Answers from the memo if it is enabled and holds the host; otherwise asks the resolver and
// remembers the answer.
bool NetworkQualityEstimator::IsPrivateHost(const URLRequest& request) {
  const base::MonotonicTime began = tick_clock_->Now();
  const url::CanonicalURL& url = request.current_url();
  const std::string host(url.HostWithoutBracketsView());
  if (params_.private_host_cache) {
    auto cached = private_host_index_.find(host);
    base::RecordHistogramBoolean("NQE.IsPrivateHost.CacheHit",
                                 cached != private_host_index_.end());
    if (cached != private_host_index_.end()) {
      // Splicing moves the node to the front without invalidating iterators, so the index entry
      // stays correct. A hit returns before the duration is recorded.
      private_host_memo_.splice(private_host_memo_.begin(), private_host_memo_,
                                cached->second);
      return cached->second->second;
    }
  }
  // Stays false without a resolver, for an invalid URL, and when the lookup fails, is empty or
  // does not finish at once. That answer is memoized like any other.
  bool is_private = false;
  if (host_resolver_ && url.is_valid()) {
    ResolveOptions options;
    // Restricts the lookup to local sources, so that the check causes no network traffic of its
    // own.
    options.source = HostResolverSource::kLocalOnly;
    std::unique_ptr<HostResolveRequest> resolve = host_resolver_->CreateRequest(
        url::SchemeHostPortTuple(url),
        request.isolation_info().network_anonymization_key(),
        SourcedNetLog::FromSource(request.net_log_target(), request.net_log_source()),
        options);
    // Only a synchronous answer counts; a pending one is dropped at once.
    const int rv = resolve->Start(base::BindSingleUse([](int) {}));
    if (rv == OK && !resolve->GetAddressResults().empty()) {
      is_private = !IsGloballyRoutable(
          resolve->GetAddressResults().endpoints().front().address());
    }
  }
  if (params_.private_host_cache) {
    // The node must exist before the index can point at it. This is reached only on a miss, so the
    // host is not in the list yet.
    private_host_memo_.emplace_front(host, is_private);
    private_host_index_[host] = private_host_memo_.begin();
    if (params_.private_host_cache_size) {
      // With the default limit of 100, the 101st host evicts the least recently used one. A limit
      // of 0 evicts the new entry itself; the local result is still returned.
      while (private_host_memo_.size() > *params_.private_host_cache_size) {
        // The index entry goes first because its key is read from the node that pop_back destroys.
        private_host_index_.erase(private_host_memo_.back().first);
        private_host_memo_.pop_back();
      }
    }
  }
  RecordHookTimes("NQE.IsPrivateHost.Duration", tick_clock_->Now() - began);
  return is_private;
}

std::vector<std::pair<std::string, bool>> NetworkQualityEstimator::private_host_memo()
    const {
  return {private_host_memo_.begin(), private_host_memo_.end()};
}

void NetworkQualityEstimator::OnConnectionTypeChanged(int32_t type) {
  // One clock reading serves estimator and analyzer, so both sort requests into before and after
  // the change alike. Nothing is recomputed here; the newer change time makes ShouldRecompute true
  // at the next HTTP start.
  last_network_change_time_ = tick_clock_->Now();
  network_type_ = type;
  throughput_analyzer_.OnConnectionTypeChanged(last_network_change_time_);
}

void NetworkQualityEstimator::set_count_private_hosts(bool count) {
  // The flag is kept in two places, here for the RTT filter and in the analyzer for its disturbing
  // test, so it must be changed through this setter.
  count_private_hosts_ = count;
  throughput_analyzer_.set_count_private_hosts(count);
}

void NetworkQualityEstimator::AddEffectiveConnectionTypeObserver(
    EffectiveConnectionTypeObserver* observer) {
  // The list holds a plain pointer and does not own the observer, which must therefore be removed
  // before it is destroyed.
  effective_connection_type_observers_.Add(observer);
}

void NetworkQualityEstimator::AddQualitiesCacheObserver(
    QualitiesCacheObserver* observer) {
  qualities_cache_observers_.Add(observer);
}

void NetworkQualityEstimator::RemoveQualitiesCacheObserver(
    QualitiesCacheObserver* observer) {
  qualities_cache_observers_.Remove(observer);
}

void NetworkQualityEstimator::RemoveEffectiveConnectionTypeObserver(
    EffectiveConnectionTypeObserver* observer) {
  // May be called from inside a notification, even by the observer being notified; an observer
  // that was never added is ignored.
  effective_connection_type_observers_.Remove(observer);
}

void NetworkQualityEstimator::AddRTTAndThroughputEstimatesObserver(
    RTTAndThroughputEstimatesObserver* observer) {
  rtt_and_throughput_observers_.Add(observer);
}

void NetworkQualityEstimator::RemoveRTTAndThroughputEstimatesObserver(
    RTTAndThroughputEstimatesObserver* observer) {
  rtt_and_throughput_observers_.Remove(observer);
}

void NetworkQualityEstimator::NotifyEffectiveConnectionTypeObservers(
    EffectiveConnectionType type) {
  // Observers run synchronously on the caller's stack, so they may add or remove observers before
  // this returns.
  effective_connection_type_observers_.ForEach(
      [&](EffectiveConnectionTypeObserver* observer) {
        observer->OnEffectiveConnectionTypeChanged(type);
      });
}

void NetworkQualityEstimator::NotifyRTTAndThroughputEstimatesObservers(
    base::TimeDelta http_rtt, base::TimeDelta transport_rtt,
    int32_t downstream_throughput_kbps) {
  rtt_and_throughput_observers_.ForEach([&](RTTAndThroughputEstimatesObserver* observer) {
    observer->OnRTTOrThroughputEstimatesComputed(http_rtt, transport_rtt,
                                                 downstream_throughput_kbps);
  });
}

void NetworkQualityEstimator::RecordDuration(const char* histogram,
                                             base::MonotonicTime start) {
  // Uses the injected clock, as the start time does; a difference between two clocks would mean
  // nothing.
  RecordHookTimes(histogram, tick_clock_->Now() - start);
}

}  // namespace net
