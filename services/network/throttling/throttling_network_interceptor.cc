/*
 * Keeps pending transfers in three lists: one for those still waiting out the latency and one per
 * direction for those consuming ticks. Progress is not tracked continuously; each event first
 * settles the ticks elapsed since the last one, then changes the lists, then arms a single timer
 * for the next moment at which something can finish or leave the latency list. Tick counts are
 * relative to the time the current conditions were applied. Callbacks may re-enter or destroy the
 * interceptor, so records leave the member lists before their callbacks run.
 */
#include "services/network/throttling/throttling_network_interceptor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

// Without transfers, a direction asks to be woken this many ticks on.
constexpr int64_t kIdleTicks = 65536;

// Converting a double outside the range of int64_t is undefined, so large values are capped first.
// The negated comparison sends NaN to the cap as well.
int64_t SaturatedMicroseconds(double us) {
  if (!(us < static_cast<double>(std::numeric_limits<int64_t>::max()))) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(us);
}

}  // namespace

ThrottlingNetworkInterceptor::ThrottlingNetworkInterceptor(
    base::MonotonicClockSource* clock,
    base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner)
    : clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      timer_(clock_) {
  if (timer_runner) timer_.SetTaskRunner(std::move(timer_runner));
}

ThrottlingNetworkInterceptor::~ThrottlingNetworkInterceptor() = default;

// static
base::TimeDelta ThrottlingNetworkInterceptor::TickLength(double throughput) {
  if (!(throughput > 0)) return base::TimeDelta::FromMicroseconds(1);
  // Above 1.5e9 bytes per second a packet takes less than 1 µs; the tick
  // stays at 1 µs so that transfers keep moving.
  const int64_t us = SaturatedMicroseconds(
      static_cast<double>(kPacketSize) * 1e6 / throughput);
  // The minimum of 1 µs also keeps the division by the tick length in UpdateList from dividing by
  // zero.
  return base::TimeDelta::FromMicroseconds(std::max<int64_t>(us, 1));
}

void ThrottlingNetworkInterceptor::UpdateConditions(
    const ThrottlingConditions& conditions) {
  const base::MonotonicTime now = clock_->Now();
  // Elapsed ticks must be credited while the old tick lengths and offset are still in place. With
  // 1 s ticks, a change after 1.7 s credits one packet, and the started tick is dropped.
  if (conditions_.IsThrottling()) UpdateThrottled(now);
  conditions_ = conditions;
  if (!conditions_.offline && conditions_.IsThrottling()) {
    // The new offset and the zeroed tick counters belong together: a counter left from the old
    // offset would make the elapsed ticks wrong.
    offset_ = now;
    download_last_tick_ = 0;
    upload_last_tick_ = 0;
    download_tick_ = TickLength(conditions_.download_throughput);
    upload_tick_ = TickLength(conditions_.upload_throughput);
    latency_length_ =
        conditions_.latency_ms > 0
            ? base::TimeDelta::FromMicroseconds(
                  SaturatedMicroseconds(conditions_.latency_ms * 1000))
            : base::TimeDelta();
    ArmTimer(now);
    return;
  }
  timer_.Stop();
  const bool offline = conditions_.offline;
  if (!FinishRecords(download_, offline)) return;
  if (!FinishRecords(upload_, offline)) return;
  // The last list: nothing after it touches an interceptor that its
  // callbacks may have destroyed.
  (void)FinishRecords(suspended_, offline);
}

bool ThrottlingNetworkInterceptor::FinishRecords(RecordList& list,
                                                 bool offline) {
  // The callbacks run from a local list, so one that starts a new transfer does not disturb this
  // loop.
  RecordList finished;
  finished.swap(list);
  base::WeakHandle<ThrottlingNetworkInterceptor> self =
      weak_factory_.GetWeakHandle();
  for (ThrottleRecord& record : finished) {
    // The suspended list can hold both directions, so the direction is checked for each record.
    const int result = offline && !record.is_upload
                           ? net::ERR_INTERNET_DISCONNECTED
                           : record.result;
    record.callback.Run(result, record.remaining_bytes);
    if (!self) return false;
  }
  return true;
}

int ThrottlingNetworkInterceptor::ThrottleTransfer(
    int result, int64_t bytes, base::MonotonicTime send_end, bool start,
    bool is_upload, const ThrottleCallback& callback) {
  // A failed transfer passes through first, so its own error survives even when offline.
  if (result < 0) return result;
  if (conditions_.offline) {
    if (!hold_when_offline_) {
      return is_upload ? result : net::ERR_INTERNET_DISCONNECTED;
    }
  } else if (conditions_.latency_ms == 0 &&
             (is_upload ? conditions_.upload_throughput
                        : conditions_.download_throughput) == 0) {
    return result;
  }
  CHECK(!callback.is_null());
  // Later transfers of a transaction skip the latency and go straight to their direction's list.
  const bool suspend = start && !latency_length_.IsZero();
  ThrottleRecord record{result, bytes,
                        suspend ? send_end : base::MonotonicTime(), is_upload,
                        callback};
  const base::MonotonicTime now = clock_->Now();
  // Settling before the record is added keeps the new transfer from being credited with ticks that
  // passed before it arrived.
  UpdateThrottled(now);
  if (!suspend) {
    (is_upload ? upload_ : download_).push_back(std::move(record));
  } else {
    suspended_.push_back(std::move(record));
    // The latency may already be over, since it counts from the end of sending and not from this
    // call.
    MoveDueSuspended(now);
  }
  ArmTimer(now);
  return net::ERR_IO_PENDING;
}

void ThrottlingNetworkInterceptor::CancelThrottle(
    const ThrottleCallback& callback) {
  // One callback may own records in several lists, so all three are searched. The timer is left
  // alone: if it fires with nothing done, OnTimer arms or stops it anew.
  auto holds = [&](const ThrottleRecord& record) {
    return record.callback == callback;
  };
  std::erase_if(suspended_, holds);
  std::erase_if(download_, holds);
  std::erase_if(upload_, holds);
}

void ThrottlingNetworkInterceptor::UpdateThrottled(base::MonotonicTime now) {
  if (conditions_.offline) return;
  // Ticks are shared out before due transfers move over, so that time spent waiting for latency
  // does not count as throughput.
  UpdateList(download_, download_last_tick_, download_tick_, now);
  UpdateList(upload_, upload_last_tick_, upload_tick_, now);
  MoveDueSuspended(now);
}

void ThrottlingNetworkInterceptor::UpdateList(RecordList& list,
                                              int64_t& last_tick,
                                              base::TimeDelta tick,
                                              base::MonotonicTime now) {
  // The tick length is zero until throttling conditions have been applied for the first time.
  if (tick.IsZero()) return;
  const int64_t new_tick =
      (now - offset_).InMicroseconds() / tick.InMicroseconds();
  const int64_t elapsed = new_tick - last_tick;
  // The counter advances even for an empty list, so idle ticks are not saved up for a later
  // transfer.
  last_tick = new_tick;
  if (list.empty() || elapsed <= 0) return;
  const int64_t n = static_cast<int64_t>(list.size());
  // With two transfers and three elapsed ticks, each gets one full round and the first gets the
  // extra packet. The list is then rotated by one, so the second is next in turn.
  const int64_t rounds = elapsed / n;
  const int64_t extra = elapsed % n;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t packets = rounds + (i < extra ? 1 : 0);
    list[i].remaining_bytes = base::time_internal::SaturatedSub(
        list[i].remaining_bytes,
        base::time_internal::SaturatedMul(kPacketSize, packets));
  }
  // The next turn starts with the transfer after the last one served.
  std::rotate(list.begin(), list.begin() + extra, list.end());
}

void ThrottlingNetworkInterceptor::MoveDueSuspended(base::MonotonicTime now) {
  const base::MonotonicTime baseline = now - latency_length_;
  RecordList still_suspended;
  for (ThrottleRecord& record : suspended_) {
    if (record.send_end <= baseline) {
      (record.is_upload ? upload_ : download_).push_back(std::move(record));
    } else {
      still_suspended.push_back(std::move(record));
    }
  }
  suspended_.swap(still_suspended);
}

base::MonotonicTime ThrottlingNetworkInterceptor::DesiredTime(
    const RecordList& list, int64_t last_tick, base::TimeDelta tick) const {
  int64_t ticks = kIdleTicks;
  const int64_t n = static_cast<int64_t>(list.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t packets =
        (list[i].remaining_bytes + kPacketSize - 1) / kPacketSize;
    // The transfer at index i gets its k-th packet at tick (k - 1) * n + i + 1. For 3,000 and
    // 1,500 bytes that gives ticks 3 and 2, so the timer aims for tick 2.
    ticks = std::min(ticks, (packets - 1) * n + i + 1);
  }
  return offset_ + tick * base::time_internal::SaturatedAdd(last_tick, ticks);
}

void ThrottlingNetworkInterceptor::ArmTimer(base::MonotonicTime now) {
  // Offline, held downloads wait for the next conditions: no tick moves
  // them, so no timer would ever find one of them done.
  if (conditions_.offline ||
      (suspended_.empty() && download_.empty() && upload_.empty())) {
    timer_.Stop();
    return;
  }
  base::MonotonicTime desired =
      std::min(DesiredTime(download_, download_last_tick_, download_tick_),
               DesiredTime(upload_, upload_last_tick_, upload_tick_));
  for (const ThrottleRecord& record : suspended_) {
    desired = std::min(desired, record.send_end + latency_length_);
  }
  // A desired time already in the past becomes a delay of zero.
  timer_.Start(FROM_HERE, std::max(desired - now, base::TimeDelta()),
               base::BindSingleUse(&ThrottlingNetworkInterceptor::OnTimer,
                                   weak_factory_.GetWeakHandle()));
}

void ThrottlingNetworkInterceptor::OnTimer() {
  UpdateThrottled(clock_->Now());
  // Finished records are gathered from both directions before any callback runs, because a
  // callback may change the member lists or destroy the interceptor that owns them.
  RecordList done;
  for (RecordList* list : {&download_, &upload_}) {
    RecordList kept;
    for (ThrottleRecord& record : *list) {
      (record.remaining_bytes <= 0 ? done : kept).push_back(std::move(record));
    }
    list->swap(kept);
  }
  base::WeakHandle<ThrottlingNetworkInterceptor> self =
      weak_factory_.GetWeakHandle();
  for (ThrottleRecord& record : done) {
    record.callback.Run(record.result, record.remaining_bytes);
    if (!self) return;
  }
  // The callbacks may have taken time or added transfers, so the clock is read again.
  ArmTimer(clock_->Now());
}

}  // namespace network
