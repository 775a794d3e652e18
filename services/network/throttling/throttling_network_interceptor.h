// ThrottlingNetworkInterceptor: delays the reads and writes that network
// transactions hand it so that they behave as over a network with the
// given conditions. Throughput is emulated in ticks, each the time one
// 1500-byte packet takes; the pending transfers of a direction share the
// ticks in turns. Latency holds back the first transfer of a transaction
// until that long after its request was sent. Offline fails downloads with
// ERR_INTERNET_DISCONNECTED and lets uploads through.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_INTERCEPTOR_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_INTERCEPTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "services/network/throttling/throttling_conditions.h"

namespace network {

// The completion of one throttled transfer: (result, remaining bytes). A
// transaction makes one and passes copies of it; copies are the same
// callback for CancelThrottle.
class ThrottleCallback {
 public:
  using Callback = base::ReusableCallback<void(int, int64_t)>;

  ThrottleCallback() = default;
  explicit ThrottleCallback(Callback callback)
      : callback_(std::make_shared<const Callback>(std::move(callback))) {}

  bool is_null() const { return !callback_ || callback_->is_null(); }
  void Run(int result, int64_t remaining_bytes) const {
    callback_->Run(result, remaining_bytes);
  }

  friend bool operator==(const ThrottleCallback& a, const ThrottleCallback& b) {
    return a.callback_ == b.callback_;
  }

 private:
  std::shared_ptr<const Callback> callback_;
};

class ThrottlingNetworkInterceptor {
 public:
  // Bytes of one emulated packet.
  static constexpr int64_t kPacketSize = 1500;

  // `clock` (the default monotonic clock when null) outlives the
  // interceptor; its timer runs on `timer_runner`, or on the current
  // sequence when that is null.
  explicit ThrottlingNetworkInterceptor(
      base::MonotonicClockSource* clock = nullptr,
      base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner = nullptr);
  ThrottlingNetworkInterceptor(const ThrottlingNetworkInterceptor&) = delete;
  ThrottlingNetworkInterceptor& operator=(const ThrottlingNetworkInterceptor&) =
      delete;
  virtual ~ThrottlingNetworkInterceptor();

  // Takes the new conditions. Transfers pending under throttling conditions
  // keep their progress; with conditions that no longer throttle (or
  // offline) every pending transfer finishes now.
  void UpdateConditions(const ThrottlingConditions& conditions);

  // A read (or, with `is_upload`, a write) of `bytes` that ended with
  // `result`. Returns the result to use now, or -1 (ERR_IO_PENDING) when
  // `callback` will get it later. `start` marks the first transfer of a
  // transaction, which waits for the latency counted from `send_end`.
  [[nodiscard]] int ThrottleTransfer(int result, int64_t bytes,
                                     base::MonotonicTime send_end, bool start,
                                     bool is_upload,
                                     const ThrottleCallback& callback);

  // Forgets every pending transfer of `callback`; a transaction calls this
  // before it goes away.
  void CancelThrottle(const ThrottleCallback& callback);

  // While offline, keeps new downloads pending (until the conditions
  // change) instead of failing them.
  void HoldDownloadsWhenOffline(bool hold) { hold_when_offline_ = hold; }
  bool holds_downloads_when_offline() const { return hold_when_offline_; }

  // The clock that send ends handed to ThrottleTransfer are read on.
  base::MonotonicClockSource* clock() const { return clock_; }
  base::WeakHandle<ThrottlingNetworkInterceptor> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  const ThrottlingConditions& conditions() const { return conditions_; }
  // The emulated length of one packet in each direction, and the latency.
  base::TimeDelta download_tick_length() const { return download_tick_; }
  base::TimeDelta upload_tick_length() const { return upload_tick_; }
  base::TimeDelta latency_length() const { return latency_length_; }
  // Pending transfers, waiting for latency or throughput.
  size_t pending_count() const {
    return suspended_.size() + download_.size() + upload_.size();
  }

  // The tick length for `throughput` bytes per second: 1 µs when
  // unlimited, else the time of one packet, never below 1 µs.
  static base::TimeDelta TickLength(double throughput);

 private:
  struct ThrottleRecord {
    int result = 0;
    int64_t remaining_bytes = 0;
    base::MonotonicTime send_end;
    bool is_upload = false;
    ThrottleCallback callback;
  };
  using RecordList = std::vector<ThrottleRecord>;

  // Shares the ticks elapsed by `now` among the pending transfers, then
  // moves the transfers whose latency has passed on to their direction.
  void UpdateThrottled(base::MonotonicTime now);
  void UpdateList(RecordList& list, int64_t& last_tick, base::TimeDelta tick,
                  base::MonotonicTime now);
  void MoveDueSuspended(base::MonotonicTime now);
  // When the next pending transfer of a direction completes.
  base::MonotonicTime DesiredTime(const RecordList& list, int64_t last_tick,
                                  base::TimeDelta tick) const;
  void ArmTimer(base::MonotonicTime now);
  void OnTimer();
  // Empties `list` and completes its transfers; downloads fail when
  // `offline`. False when a callback destroyed the interceptor.
  [[nodiscard]] bool FinishRecords(RecordList& list, bool offline);

  base::MonotonicClockSource* const clock_;
  ThrottlingConditions conditions_;
  RecordList suspended_;
  RecordList download_;
  RecordList upload_;
  base::OneShotTimer timer_;
  base::MonotonicTime offset_;
  base::TimeDelta download_tick_;
  base::TimeDelta upload_tick_;
  base::TimeDelta latency_length_;
  int64_t download_last_tick_ = 0;
  int64_t upload_last_tick_ = 0;
  bool hold_when_offline_ = false;
  base::WeakHandleFactory<ThrottlingNetworkInterceptor> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_NETWORK_INTERCEPTOR_H_
