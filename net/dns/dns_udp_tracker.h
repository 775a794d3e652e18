// DnsUdpTracker: watches the source ports and ids of one DNS session's UDP
// exchanges and raises a one-way low-entropy flag when they look
// predictable or spoofed, after which the session's classic queries go over
// TCP. Lives on the network sequence.

#ifndef NET_DNS_DNS_UDP_TRACKER_H_
#define NET_DNS_DNS_UDP_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace net {

class DnsUdpTracker {
 public:
  // Why the flag was raised; the values are recorded in a histogram.
  enum class LowEntropyReason : int32_t {
    kPortReuse = 0,
    kRecognizedIdMismatch = 1,
    kUnrecognizedIdMismatch = 2,
    kSocketLimitExhaustion = 3,
  };

  static constexpr base::TimeDelta kMaxAge = base::TimeDelta::FromMinutes(10);
  static constexpr size_t kMaxRecordedQueries = 256;
  static constexpr int kPortReuseThreshold = 3;
  static constexpr base::TimeDelta kMaxRecognizedIdAge =
      base::TimeDelta::FromSeconds(15);
  static constexpr size_t kRecognizedIdMismatchThreshold = 128;
  static constexpr size_t kUnrecognizedIdMismatchThreshold = 8;

  // `tick_clock` (not owned) defaults to the process clock.
  explicit DnsUdpTracker(base::MonotonicClockSource* tick_clock = nullptr);
  DnsUdpTracker(const DnsUdpTracker&) = delete;
  DnsUdpTracker& operator=(const DnsUdpTracker&) = delete;
  ~DnsUdpTracker();

  // A query went out from `port` with `query_id`.
  void RecordQuery(uint16_t port, uint16_t query_id);
  // A datagram with `response_id` came back for the query `query_id`.
  void RecordResponseId(uint16_t query_id, uint16_t response_id);
  // A UDP connect failed with `connection_error`.
  void RecordConnectionError(int connection_error);

  bool low_entropy() const { return low_entropy_; }

  void set_tick_clock_for_testing(base::MonotonicClockSource* clock) {
    tick_clock_ = clock;
  }

 private:
  struct QueryData {
    uint16_t port;
    uint16_t query_id;
    base::MonotonicTime time;
  };

  void PurgeOldRecords();
  void SaveQuery(QueryData query);
  void SaveRecognizedIdMismatch();
  void SaveUnrecognizedIdMismatch();
  void SetLowEntropy(LowEntropyReason reason);

  bool low_entropy_ = false;
  std::deque<QueryData> recent_queries_;
  std::deque<base::MonotonicTime> recent_unrecognized_id_hits_;
  std::deque<base::MonotonicTime> recent_recognized_id_hits_;
  base::MonotonicClockSource* tick_clock_;
};

}  // namespace net

#endif  // NET_DNS_DNS_UDP_TRACKER_H_
