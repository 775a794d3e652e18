// Per-process bookkeeping of WebSocket connections whose opening handshake
// is still running: a cap on how many may be pending at once and a random
// delay before each new connection that grows with the pending count and the
// recent failures of that process.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_THROTTLER_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_THROTTLER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"

namespace network {

// The counts of one requesting process. "Current" counts cover the running
// statistics period, "previous" ones the period before it.
class WebSocketPerProcessThrottler {
 public:
  WebSocketPerProcessThrottler();
  WebSocketPerProcessThrottler(const WebSocketPerProcessThrottler&) = delete;
  WebSocketPerProcessThrottler& operator=(const WebSocketPerProcessThrottler&) =
      delete;
  ~WebSocketPerProcessThrottler();

  int32_t pending() const { return num_pending_; }
  int64_t current_succeeded() const { return num_current_succeeded_; }
  int64_t previous_succeeded() const { return num_previous_succeeded_; }
  int64_t current_failed() const { return num_current_failed_; }
  int64_t previous_failed() const { return num_previous_failed_; }

  // Moves the current counts to the previous ones and zeroes the current.
  void Roll();
  // True when nothing is pending and nothing recent is worth keeping.
  bool IsUnused() const;

  base::WeakHandle<WebSocketPerProcessThrottler> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  friend class PendingConnection;

  int32_t num_pending_ = 0;
  int64_t num_current_succeeded_ = 0;
  int64_t num_previous_succeeded_ = 0;
  int64_t num_current_failed_ = 0;
  int64_t num_previous_failed_ = 0;
  base::WeakHandleFactory<WebSocketPerProcessThrottler> weak_factory_{this};
};

// Stands for one pending connection of one process while attached. It ends
// as a success through OnCompleteHandshake, or as a failure when destroyed
// still attached. A tracker whose record is gone does nothing.
class PendingConnection {
 public:
  explicit PendingConnection(WebSocketPerProcessThrottler* record);
  PendingConnection(PendingConnection&& other);
  PendingConnection& operator=(PendingConnection&& other);
  PendingConnection(const PendingConnection&) = delete;
  PendingConnection& operator=(const PendingConnection&) = delete;
  ~PendingConnection();

  void OnCompleteHandshake();
  bool IsAttached() const { return record_.IsValid(); }

 private:
  void CountFailure();

  base::WeakHandle<WebSocketPerProcessThrottler> record_;
};

// The names the WebSocket factory and endpoint use for the two.
using PerProcessThrottleRecord = WebSocketPerProcessThrottler;
using PendingConnectionTracker = PendingConnection;

// Chooses the random factor of CalculateDelay, a whole number from 1000 to
// 5000 inclusive. Tests replace it to pin the delay.
using ThrottleFactorSource = base::ReusableCallback<int32_t()>;

class WebSocketThrottler {
 public:
  // Cap on one process's pending connections.
  static constexpr int32_t kMaxPendingConnections = 255;
  // Period of the statistics roll-over.
  static constexpr base::TimeDelta kStatisticsPeriod =
      base::TimeDelta::FromSeconds(120);

  WebSocketThrottler();
  WebSocketThrottler(const WebSocketThrottler&) = delete;
  WebSocketThrottler& operator=(const WebSocketThrottler&) = delete;
  ~WebSocketThrottler();

  // An absent process id stands for the browser, which is never throttled.
  bool HasTooManyPendingConnections(std::optional<int32_t> process_id) const;
  base::TimeDelta CalculateDelay(std::optional<int32_t> process_id) const;
  // Empty for the browser; else a tracker on the process's record, which
  // is made on first use. Starts the statistics timer when it is idle.
  [[nodiscard]] std::optional<PendingConnection> IssuePendingConnectionTracker(
      std::optional<int32_t> process_id);

  // The record of a process, or null.
  const WebSocketPerProcessThrottler* RecordForTesting(
      int32_t process_id) const;
  bool IsStatisticsTimerRunningForTesting() const {
    return throttling_period_timer_.IsRunning();
  }
  void SetFactorSourceForTesting(ThrottleFactorSource source);

 private:
  // Rolls every record over, drops unused ones and stops the timer when
  // none is left.
  void OnStatisticsTick();

  std::map<int32_t, std::unique_ptr<WebSocketPerProcessThrottler>> per_process_;
  base::RepeatingTimer throttling_period_timer_;
  ThrottleFactorSource factor_source_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_THROTTLER_H_
