/*
 * Counts, for each process, the WebSocket handshakes in flight and how recent ones ended, and
 * turns the counts into a refusal or a delay. A tracker adds one to the pending count and takes it
 * off once, as a success or a failure, through a weak handle to the record. A repeating tick ages
 * the counts and drops idle records. Issuing a tracker does not check the cap, so callers ask
 * HasTooManyPendingConnections first.
 */
#include "services/network/websocket/websocket_throttler.h"

#include <algorithm>
#include <utility>

#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/source_location.h"

namespace network {

namespace {

int32_t RandomThrottleFactor() { return base::RandIntInRange(1000, 5000); }

}  // namespace

WebSocketPerProcessThrottler::WebSocketPerProcessThrottler() = default;
WebSocketPerProcessThrottler::~WebSocketPerProcessThrottler() = default;

void WebSocketPerProcessThrottler::Roll() {
  num_previous_succeeded_ = num_current_succeeded_;
  num_previous_failed_ = num_current_failed_;
  num_current_succeeded_ = 0;
  num_current_failed_ = 0;
}

bool WebSocketPerProcessThrottler::IsUnused() const {
  // Failures of the previous period alone do not keep a record alive.
  return num_pending_ == 0 && num_current_succeeded_ == 0 &&
         num_previous_succeeded_ == 0 && num_current_failed_ == 0;
}

PendingConnection::PendingConnection(
    WebSocketPerProcessThrottler* record)
    : record_(record->GetWeakHandle()) {
  ++record->num_pending_;
}

PendingConnection::PendingConnection(
    PendingConnection&& other)
    : record_(std::move(other.record_)) {
  // Detaching the source leaves one tracker per connection; otherwise both destructors would lower
  // the pending count.
  other.record_ = base::WeakHandle<WebSocketPerProcessThrottler>();
}

PendingConnection& PendingConnection::operator=(
    PendingConnection&& other) {
  if (this != &other) {
    // The connection held so far is given up and counts as a failure. Without the self-check, a
    // self-move would fail its own connection.
    CountFailure();
    record_ = std::move(other.record_);
    other.record_ = base::WeakHandle<WebSocketPerProcessThrottler>();
  }
  return *this;
}

PendingConnection::~PendingConnection() { CountFailure(); }

void PendingConnection::OnCompleteHandshake() {
  if (WebSocketPerProcessThrottler* record = record_.get()) {
    --record->num_pending_;
    ++record->num_current_succeeded_;
  }
  // Cleared so that the destructor's CountFailure finds no record and does not count a finished
  // handshake as failed.
  record_ = base::WeakHandle<WebSocketPerProcessThrottler>();
}

void PendingConnection::CountFailure() {
  if (WebSocketPerProcessThrottler* record = record_.get()) {
    --record->num_pending_;
    ++record->num_current_failed_;
  }
  record_ = base::WeakHandle<WebSocketPerProcessThrottler>();
}

WebSocketThrottler::WebSocketThrottler()
    : factor_source_(base::BindReusable(&RandomThrottleFactor)) {}

WebSocketThrottler::~WebSocketThrottler() = default;

bool WebSocketThrottler::HasTooManyPendingConnections(
    std::optional<int32_t> process_id) const {
  if (!process_id) return false;
  auto it = per_process_.find(*process_id);
  if (it == per_process_.end()) return false;
  return it->second->pending() >= kMaxPendingConnections;
}

base::TimeDelta WebSocketThrottler::CalculateDelay(
    std::optional<int32_t> process_id) const {
  if (!process_id) return base::TimeDelta();
  auto it = per_process_.find(*process_id);
  if (it == per_process_.end()) return base::TimeDelta();
  const WebSocketPerProcessThrottler& record = *it->second;
  const int64_t failed = record.current_failed() + record.previous_failed();
  const int64_t succeeded =
      record.current_succeeded() + record.previous_succeeded();
  // Adding one avoids a division by zero: 2 pending, 9 failed and 2 succeeded give 2 + 9 / 3 = 5.
  const int64_t p = record.pending() + failed / (succeeded + 1);
  const int64_t factor = factor_source_.Run();
  // The bound keeps the shift valid and the delay within the factor: with 5000, p = 10 gives
  // 5,120,000 / 65536 = 78 ms, and p = 16 or more gives 5000 ms.
  const int64_t shift = std::clamp<int64_t>(p, 0, 16);
  return base::TimeDelta::FromMilliseconds((factor << shift) / 65536);
}

std::optional<PendingConnection>
WebSocketThrottler::IssuePendingConnectionTracker(
    std::optional<int32_t> process_id) {
  if (!process_id) return std::nullopt;
  std::unique_ptr<WebSocketPerProcessThrottler>& record =
      per_process_[*process_id];
  // A new id starts as a null entry, filled at once because the lookups and the tick dereference
  // entries unchecked.
  if (!record) record = std::make_unique<WebSocketPerProcessThrottler>();
  // A running timer is left alone, since restarting it for each connection would keep postponing
  // the roll-over.
  if (!throttling_period_timer_.IsRunning()) {
    throttling_period_timer_.Start(FROM_HERE, kStatisticsPeriod,
                 base::BindReusable(&WebSocketThrottler::OnStatisticsTick,
                                    this));
  }
  return PendingConnection(record.get());
}

const WebSocketPerProcessThrottler* WebSocketThrottler::RecordForTesting(
    int32_t process_id) const {
  auto it = per_process_.find(process_id);
  return it == per_process_.end() ? nullptr : it->second.get();
}

void WebSocketThrottler::SetFactorSourceForTesting(
    ThrottleFactorSource source) {
  factor_source_ = std::move(source);
}

void WebSocketThrottler::OnStatisticsTick() {
  for (auto it = per_process_.begin(); it != per_process_.end();) {
    it->second->Roll();
    // Roll has just zeroed the current counts, so only a pending connection or a success in the
    // period that ended keeps the record.
    if (it->second->IsUnused()) {
      it = per_process_.erase(it);
    } else {
      ++it;
    }
  }
  if (per_process_.empty()) throttling_period_timer_.Stop();
}

}  // namespace network
