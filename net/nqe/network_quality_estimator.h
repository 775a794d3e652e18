// NetworkQualityEstimator: what a request context's estimator hears of the
// HTTP traffic of its requests, and the bookkeeping it does before any
// estimation: deferred start and header notifications, the private-host
// check with its cache, the recomputation test and the throughput
// analyzer's tracking of requests in flight. The estimation proper (the
// observation buffers, their weighting, the effective connection type)
// belongs to a subclass: this class only counts the observations and asks
// for a recomputation when one is due. No context of this program is
// built with an estimator.

#ifndef NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_
#define NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/nqe/effective_connection_type.h"

namespace net {

class HostResolver;
class NetworkQualityEstimator;
class URLRequest;

// The load flag that asks for a recomputation of the effective connection
// type with the request.
inline constexpr int32_t kLoadFlagMainFrameDeprecated = 0x100;

// What the estimator is built with. The switches default to their
// features' states and parameters (read once per process).
struct NetworkQualityEstimatorParams {
  NetworkQualityEstimatorParams();

  // "NetworkQualityEstimatorAsyncNotifyStartTransaction" and its
  // "defer_until_next_step".
  bool async_notify_start_transaction;
  bool defer_until_next_step;
  // "NetworkQualityEstimatorAsyncNotifyHeadersReceived" and its
  // "defer_notify_headers_until_next_step".
  bool async_notify_headers_received;
  bool defer_notify_headers_until_next_step;
  // "NetworkQualityEstimatorIsPrivateHostCache".
  bool private_host_cache;
  // The most hosts the private-host cache keeps; none: no limit.
  std::optional<size_t> private_host_cache_size = 100;
  // The effective connection type is recomputed at least this often, and
  // after this many new observations.
  base::TimeDelta recompute_interval = base::TimeDelta::FromSeconds(10);
  size_t recompute_count = 50;
  // Requests in flight before a throughput window opens; one when
  // `single_request_throughput` is set.
  size_t throughput_min_requests_in_flight = 5;
  bool single_request_throughput = false;
};

// When a transaction started and how many body bytes the estimator's
// requests had read by then.
struct TransactionStartInfo {
  base::MonotonicTime time;
  int64_t bytes_read = 0;
};

// Tracks the requests in flight that a throughput window may span, and the
// requests that would spoil one.
class ThroughputAnalyzer {
 public:
  // Both must outlive the analyzer.
  ThroughputAnalyzer(NetworkQualityEstimator* estimator,
                     const NetworkQualityEstimatorParams* params,
                     base::MonotonicClockSource* tick_clock);
  ThroughputAnalyzer(const ThroughputAnalyzer&) = delete;
  ThroughputAnalyzer& operator=(const ThroughputAnalyzer&) = delete;
  ~ThroughputAnalyzer();

  // Past this many tracked requests the tracking starts over.
  static constexpr size_t kMaxTrackedRequests = 300;

  TransactionStartInfo StartInformation() const;
  void NotifyStartTransaction(const URLRequest& request,
                              const TransactionStartInfo& start);
  // `prefilter_bytes`: the request's raw body bytes so far.
  void NotifyBytesRead(const URLRequest& request, int64_t prefilter_bytes);
  void NotifyRequestCompleted(const URLRequest& request);
  void NotifyURLRequestDestroyed(const URLRequest& request);
  // The network changed: requests made before `time` spoil windows.
  void OnConnectionTypeChanged(base::MonotonicTime time);
  void set_count_private_hosts(bool count) { count_private_hosts_ = count; }

  const std::unordered_set<const URLRequest*>& disturbing_requests() const {
    return disturbing_requests_;
  }
  const std::unordered_map<const URLRequest*, base::MonotonicTime>& requests()
      const {
    return requests_;
  }
  bool off_after_network_change() const { return off_after_network_change_; }
  bool window_running() const { return !window_start_time_.IsNull(); }
  const TransactionStartInfo& window_start() const { return window_start_; }

 private:
  void ClearWindow();
  void Forget(const URLRequest& request);

  NetworkQualityEstimator* const estimator_;
  const NetworkQualityEstimatorParams* const params_;
  base::MonotonicClockSource* const tick_clock_;
  base::MonotonicTime last_network_change_time_;
  // Null time: no window runs.
  base::MonotonicTime window_start_time_;
  TransactionStartInfo window_start_;
  std::unordered_set<const URLRequest*> disturbing_requests_;
  std::unordered_map<const URLRequest*, base::MonotonicTime> requests_;
  bool off_after_network_change_ = false;
  bool count_private_hosts_ = false;
  // The raw bytes each request had read at its last notification, and
  // their sum over all requests.
  std::unordered_map<const URLRequest*, int64_t> bytes_seen_;
  int64_t total_bytes_read_ = 0;
};

class NetworkQualityEstimator {
 public:
  class EffectiveConnectionTypeObserver {
   public:
    virtual ~EffectiveConnectionTypeObserver() = default;
    virtual void OnEffectiveConnectionTypeChanged(
        EffectiveConnectionType type) = 0;
  };
  // A watcher of the estimator's store of cached network qualities (one
  // per network seen); the estimation that would fill the store, and so
  // its notifications, is not part of this estimator.
  class QualitiesCacheObserver {
   public:
    virtual ~QualitiesCacheObserver() = default;
  };
  class RTTAndThroughputEstimatesObserver {
   public:
    virtual ~RTTAndThroughputEstimatesObserver() = default;
    virtual void OnRTTOrThroughputEstimatesComputed(
        base::TimeDelta http_rtt, base::TimeDelta transport_rtt,
        int32_t downstream_throughput_kbps) = 0;
  };

  // `host_resolver` (may be null: no host counts as private) and
  // `tick_clock` (null: the system's) must outlive the estimator.
  explicit NetworkQualityEstimator(
      NetworkQualityEstimatorParams params = NetworkQualityEstimatorParams(),
      HostResolver* host_resolver = nullptr,
      base::MonotonicClockSource* tick_clock = nullptr);
  NetworkQualityEstimator(const NetworkQualityEstimator&) = delete;
  NetworkQualityEstimator& operator=(const NetworkQualityEstimator&) = delete;
  virtual ~NetworkQualityEstimator();

  // The HTTP transaction of `request` starts.
  virtual void NotifyStartTransaction(URLRequest& request);
  // The first raw body bytes arrived after the headers; `prefilter_bytes`
  // is the count read so far, before decoding.
  virtual void NotifyHeadersReceived(URLRequest& request,
                                     int64_t prefilter_bytes);
  // Later raw body bytes arrived; the total so far.
  virtual void NotifyBytesRead(URLRequest& request, int64_t prefilter_bytes);
  virtual void NotifyRequestCompleted(URLRequest& request);
  // The request is going: the estimator drops every reference to it.
  virtual void NotifyURLRequestDestroyed(URLRequest& request);

  // Whether the host of the request's URL resolves, from what is known
  // without the network, to an address that is not globally routable.
  bool IsPrivateHost(const URLRequest& request);

  // The network changed to one of `type` (0: not determined).
  void OnConnectionTypeChanged(int32_t type);

  void AddEffectiveConnectionTypeObserver(EffectiveConnectionTypeObserver* observer);
  void RemoveEffectiveConnectionTypeObserver(
      EffectiveConnectionTypeObserver* observer);
  void AddQualitiesCacheObserver(QualitiesCacheObserver* observer);
  void RemoveQualitiesCacheObserver(QualitiesCacheObserver* observer);
  size_t qualities_cache_observer_count() const {
    return qualities_cache_observers_.observers.size();
  }
  void AddRTTAndThroughputEstimatesObserver(
      RTTAndThroughputEstimatesObserver* observer);
  void RemoveRTTAndThroughputEstimatesObserver(
      RTTAndThroughputEstimatesObserver* observer);

  void set_count_private_hosts(bool count);
  bool count_private_hosts() const { return count_private_hosts_; }
  base::MonotonicTime last_network_change_time() const {
    return last_network_change_time_;
  }
  base::MonotonicTime last_recompute_time() const { return last_recompute_time_; }
  base::TimeDelta recompute_interval() const { return recompute_interval_; }
  int32_t network_type() const { return network_type_; }
  const ThroughputAnalyzer& throughput_analyzer() const {
    return throughput_analyzer_;
  }
  size_t deferred_starts() const { return deferred_starts_.size(); }
  size_t deferred_headers() const { return deferred_headers_.size(); }
  // The cached hosts, most recently used first.
  std::vector<std::pair<std::string, bool>> private_host_memo() const;

 protected:
  // A recomputation is due: the core computes the effective connection
  // type here. The counts of observations are taken as those of the last
  // computation.
  virtual void ComputeEffectiveConnectionType() {}
  // The HTTP RTT observed on `request`.
  virtual void OnHttpRttObservation(const URLRequest& /*request*/,
                                    base::TimeDelta /*rtt*/) {}

  // For the core: the observers in list order; one removed meanwhile is
  // skipped.
  void NotifyEffectiveConnectionTypeObservers(EffectiveConnectionType type);
  void NotifyRTTAndThroughputEstimatesObservers(base::TimeDelta http_rtt,
                                                base::TimeDelta transport_rtt,
                                                int32_t downstream_throughput_kbps);
  // For the core: how many observations its buffers now hold.
  void SetObservationsHeld(size_t rtt, size_t throughput);
  void AddThroughputObservation() { ++new_throughput_observations_; }

 private:
  // A vector of observers whose removal during a walk leaves a null slot,
  // compacted when the outermost walk ends.
  template <typename Observer>
  struct ObserverList {
    std::vector<Observer*> observers;
    int iteration_depth = 0;

    void Add(Observer* observer);
    void Remove(Observer* observer);
    template <typename Fn>
    void ForEach(Fn fn);
  };

  void ProcessStart(URLRequest& request, const TransactionStartInfo& start);
  void ProcessHeaders(URLRequest& request, base::MonotonicTime received);
  // Takes the pending start and headers of `request` out and processes
  // them.
  void FlushDeferred(URLRequest& request);
  void FlushDeferredStart(URLRequest& request);
  void FlushDeferredHeaders(URLRequest& request);
  // Posts `flush` for `request`; it runs when both still exist.
  void PostFlush(URLRequest& request,
                 void (NetworkQualityEstimator::*flush)(URLRequest&));
  bool ShouldRecompute() const;
  void Recompute();
  void RecordDuration(const char* histogram, base::MonotonicTime start);

  const NetworkQualityEstimatorParams params_;
  base::MonotonicClockSource* const tick_clock_;
  base::MonotonicTime last_network_change_time_;
  bool count_private_hosts_ = false;
  base::MonotonicTime last_recompute_time_;
  base::TimeDelta recompute_interval_;
  int32_t network_type_ = 0;
  // The recomputation test's counts.
  size_t rtt_observations_held_ = 0;
  size_t throughput_observations_held_ = 0;
  size_t rtt_observations_at_last_computation_ = 0;
  size_t throughput_observations_at_last_computation_ = 0;
  size_t new_rtt_observations_ = 0;
  size_t new_throughput_observations_ = 0;
  ThroughputAnalyzer throughput_analyzer_;
  std::unordered_map<const URLRequest*, TransactionStartInfo> deferred_starts_;
  std::unordered_map<const URLRequest*, base::MonotonicTime> deferred_headers_;
  // Most recently used first; the index points into the list.
  std::list<std::pair<std::string, bool>> private_host_memo_;
  std::unordered_map<std::string, std::list<std::pair<std::string, bool>>::iterator>
      private_host_index_;
  HostResolver* const host_resolver_;
  ObserverList<EffectiveConnectionTypeObserver> effective_connection_type_observers_;
  ObserverList<RTTAndThroughputEstimatesObserver> rtt_and_throughput_observers_;
  ObserverList<QualitiesCacheObserver> qualities_cache_observers_;
  base::WeakHandleFactory<NetworkQualityEstimator> weak_factory_{this};
};

}  // namespace net

#endif  // NET_NQE_NETWORK_QUALITY_ESTIMATOR_H_
