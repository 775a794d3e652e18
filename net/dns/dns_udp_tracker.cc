/*
 * Keeps short histories of sent queries and of responses whose id did not match, and turns them
 * into a flag that, once set, is not cleared here. Each query goes into a bounded deque, which the
 * response check searches to tell an id the session used recently from one it did not. The two
 * kinds of mismatch are counted in separate deques of timestamps, each with its own threshold.
 * Every path that raises the flag first checks that it is still down, so a tracker records at most
 * one reason.
 */
#include "net/dns/dns_udp_tracker.h"

#include <algorithm>

#include "base/metrics/histogram.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

void RecordLowEntropyReason(DnsUdpTracker::LowEntropyReason reason) {
  // Looked up once: the histogram lives for the whole process.
  static base::HistogramBase* const histogram = base::LinearHistogram::FactoryGet(
      "Net.DNS.DnsTransaction.UDP.LowEntropyReason", 1, 4, 5, 1);
  histogram->Add(static_cast<int32_t>(reason));
}

}  // namespace

DnsUdpTracker::DnsUdpTracker(base::MonotonicClockSource* tick_clock)
    : tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

DnsUdpTracker::~DnsUdpTracker() = default;

void DnsUdpTracker::RecordQuery(uint16_t port, uint16_t query_id) {
  PurgeOldRecords();
  // Counted before the new query is saved: with a threshold of 3, the fourth query from one port
  // within the age limit raises the flag.
  const int reuse_count = static_cast<int>(std::count_if(
      recent_queries_.begin(), recent_queries_.end(),
      [port](const QueryData& query) { return query.port == port; }));
  if (reuse_count >= kPortReuseThreshold && !low_entropy_) {
    SetLowEntropy(LowEntropyReason::kPortReuse);
  }
  SaveQuery({port, query_id, tick_clock_->Now()});
}

void DnsUdpTracker::RecordResponseId(uint16_t query_id, uint16_t response_id) {
  PurgeOldRecords();
  if (query_id == response_id || low_entropy_) return;
  // Queries stay stored for up to ten minutes, but their ids count as recognized for 15 seconds. A
  // response matching only an older query falls under the unrecognized limit, 8 instead of 128.
  const base::MonotonicTime cutoff = tick_clock_->Now() - kMaxRecognizedIdAge;
  const bool recognized = std::any_of(
      recent_queries_.begin(), recent_queries_.end(),
      [&](const QueryData& query) {
        return query.query_id == response_id && query.time >= cutoff;
      });
  if (recognized) {
    SaveRecognizedIdMismatch();
  } else {
    SaveUnrecognizedIdMismatch();
  }
}

void DnsUdpTracker::RecordConnectionError(int connection_error) {
  // Running out of sockets makes source ports easy to guess.
  if (connection_error == ERR_INSUFFICIENT_RESOURCES && !low_entropy_) {
    SetLowEntropy(LowEntropyReason::kSocketLimitExhaustion);
  }
}

void DnsUdpTracker::PurgeOldRecords() {
  const base::MonotonicTime now = tick_clock_->Now();
  auto too_old = [now](base::MonotonicTime time) { return now - time > kMaxAge; };
  // Entries are appended in time order, so the scan can stop at the first one young enough. An
  // entry exactly kMaxAge old stays.
  while (!recent_queries_.empty() && too_old(recent_queries_.front().time)) {
    recent_queries_.pop_front();
  }
  for (auto* hits : {&recent_unrecognized_id_hits_, &recent_recognized_id_hits_}) {
    while (!hits->empty() && too_old(hits->front())) hits->pop_front();
  }
}

void DnsUdpTracker::SaveQuery(QueryData query) {
  if (recent_queries_.size() == kMaxRecordedQueries) recent_queries_.pop_front();
  recent_queries_.push_back(query);
}

void DnsUdpTracker::SaveRecognizedIdMismatch() {
  // The current mismatch is not stored yet: 127 stored hits plus this one reach the threshold of
  // 128.
  if (recent_recognized_id_hits_.size() == kRecognizedIdMismatchThreshold - 1) {
    SetLowEntropy(LowEntropyReason::kRecognizedIdMismatch);
    return;
  }
  recent_recognized_id_hits_.push_back(tick_clock_->Now());
}

void DnsUdpTracker::SaveUnrecognizedIdMismatch() {
  if (recent_unrecognized_id_hits_.size() ==
      kUnrecognizedIdMismatchThreshold - 1) {
    SetLowEntropy(LowEntropyReason::kUnrecognizedIdMismatch);
    return;
  }
  recent_unrecognized_id_hits_.push_back(tick_clock_->Now());
}

void DnsUdpTracker::SetLowEntropy(LowEntropyReason reason) {
  low_entropy_ = true;
  RecordLowEntropyReason(reason);
}

}  // namespace net
