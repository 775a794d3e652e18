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

PerProcessThrottleRecord::PerProcessThrottleRecord() = default;
PerProcessThrottleRecord::~PerProcessThrottleRecord() = default;

void PerProcessThrottleRecord::Roll() {
  previous_succeeded_ = current_succeeded_;
  previous_failed_ = current_failed_;
  current_succeeded_ = 0;
  current_failed_ = 0;
}

bool PerProcessThrottleRecord::IsUnused() const {
  // Failures of the previous period alone do not keep a record alive.
  return pending_ == 0 && current_succeeded_ == 0 &&
         previous_succeeded_ == 0 && current_failed_ == 0;
}

PendingConnectionTracker::PendingConnectionTracker(
    PerProcessThrottleRecord* record)
    : record_(record->GetWeakHandle()) {
  ++record->pending_;
}

PendingConnectionTracker::PendingConnectionTracker(
    PendingConnectionTracker&& other)
    : record_(std::move(other.record_)) {
  other.record_ = base::WeakHandle<PerProcessThrottleRecord>();
}

PendingConnectionTracker& PendingConnectionTracker::operator=(
    PendingConnectionTracker&& other) {
  if (this != &other) {
    CountFailure();
    record_ = std::move(other.record_);
    other.record_ = base::WeakHandle<PerProcessThrottleRecord>();
  }
  return *this;
}

PendingConnectionTracker::~PendingConnectionTracker() { CountFailure(); }

void PendingConnectionTracker::OnCompleteHandshake() {
  if (PerProcessThrottleRecord* record = record_.get()) {
    --record->pending_;
    ++record->current_succeeded_;
  }
  record_ = base::WeakHandle<PerProcessThrottleRecord>();
}

void PendingConnectionTracker::CountFailure() {
  if (PerProcessThrottleRecord* record = record_.get()) {
    --record->pending_;
    ++record->current_failed_;
  }
  record_ = base::WeakHandle<PerProcessThrottleRecord>();
}

WebSocketThrottler::WebSocketThrottler()
    : factor_source_(base::BindReusable(&RandomThrottleFactor)) {}

WebSocketThrottler::~WebSocketThrottler() = default;

bool WebSocketThrottler::HasTooManyPendingConnections(
    std::optional<int32_t> process_id) const {
  if (!process_id) return false;
  auto it = records_.find(*process_id);
  if (it == records_.end()) return false;
  return it->second->pending() >= kMaxPendingConnections;
}

base::TimeDelta WebSocketThrottler::CalculateDelay(
    std::optional<int32_t> process_id) const {
  if (!process_id) return base::TimeDelta();
  auto it = records_.find(*process_id);
  if (it == records_.end()) return base::TimeDelta();
  const PerProcessThrottleRecord& record = *it->second;
  const int64_t failed = record.current_failed() + record.previous_failed();
  const int64_t succeeded =
      record.current_succeeded() + record.previous_succeeded();
  const int64_t p = record.pending() + failed / (succeeded + 1);
  const int64_t factor = factor_source_.Run();
  const int64_t shift = std::clamp<int64_t>(p, 0, 16);
  return base::TimeDelta::FromMilliseconds((factor << shift) / 65536);
}

std::optional<PendingConnectionTracker>
WebSocketThrottler::IssuePendingConnectionTracker(
    std::optional<int32_t> process_id) {
  if (!process_id) return std::nullopt;
  std::unique_ptr<PerProcessThrottleRecord>& record = records_[*process_id];
  if (!record) record = std::make_unique<PerProcessThrottleRecord>();
  if (!timer_.IsRunning()) {
    timer_.Start(FROM_HERE, kStatisticsPeriod,
                 base::BindReusable(&WebSocketThrottler::OnStatisticsTick,
                                    this));
  }
  return PendingConnectionTracker(record.get());
}

const PerProcessThrottleRecord* WebSocketThrottler::RecordForTesting(
    int32_t process_id) const {
  auto it = records_.find(process_id);
  return it == records_.end() ? nullptr : it->second.get();
}

void WebSocketThrottler::SetFactorSourceForTesting(
    ThrottleFactorSource source) {
  factor_source_ = std::move(source);
}

void WebSocketThrottler::OnStatisticsTick() {
  for (auto it = records_.begin(); it != records_.end();) {
    it->second->Roll();
    if (it->second->IsUnused()) {
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  if (records_.empty()) timer_.Stop();
}

}  // namespace network
