// Counts of keep-alive loads in flight, per top-level frame and in total,
// that the URL loader factory checks before it accepts another one.

#ifndef SERVICES_NETWORK_LOADER_KEEPALIVE_STATISTICS_RECORDER_H_
#define SERVICES_NETWORK_LOADER_KEEPALIVE_STATISTICS_RECORDER_H_

#include <stdint.h>

#include <map>
#include <utility>

#include "base/token.h"

namespace network {

class KeepaliveStatisticsRecorder {
 public:
  // The factory's admission limits.
  static constexpr int32_t kMaxInflightPerProcess = 2048;
  static constexpr int32_t kMaxInflightPerFrame = 256;
  static constexpr int64_t kMaxTotalSizePerFrame = 524288;

  void Register(const base::RandomToken& top_level_frame);
  void Unregister(const base::RandomToken& top_level_frame);
  void OnLoadStarted(const base::RandomToken& top_level_frame, int32_t size);
  void OnLoadFinished(const base::RandomToken& top_level_frame, int32_t size);

  int32_t NumInflightRequestsPerTopLevelFrame(
      const base::RandomToken& top_level_frame) const;
  int32_t GetTotalRequestSizePerTopLevelFrame(
      const base::RandomToken& top_level_frame) const;
  int32_t PeakInflightRequestsPerTopLevelFrame(
      const base::RandomToken& top_level_frame) const;
  int32_t num_inflight_requests() const { return inflight_; }
  int32_t peak_inflight_requests() const { return peak_inflight_; }

  // Whether another keep-alive request of `size` bytes may start.
  bool MayStart(const base::RandomToken& top_level_frame, int32_t size) const;

  // The counts of one registered top-level frame.
  struct Entry {
    int32_t registrations = 0;
    int32_t inflight = 0;
    int32_t peak_inflight = 0;
    int32_t total_size = 0;
  };
  // Frame tokens as (high, low) halves, compared high half first.
  using Key = std::pair<uint64_t, uint64_t>;
  const std::map<Key, Entry>& per_frame() const { return per_frame_; }

 private:
  static Key KeyOf(const base::RandomToken& token) {
    return {token.high(), token.low()};
  }

  std::map<Key, Entry> per_frame_;
  int32_t inflight_ = 0;
  int32_t peak_inflight_ = 0;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_KEEPALIVE_STATISTICS_RECORDER_H_
