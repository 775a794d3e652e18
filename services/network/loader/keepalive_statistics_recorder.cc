#include "services/network/loader/keepalive_statistics_recorder.h"

#include <algorithm>

namespace network {

void KeepaliveStatisticsRecorder::Register(
    const base::RandomToken& top_level_frame) {
  ++per_frame_[KeyOf(top_level_frame)].registrations;
}

void KeepaliveStatisticsRecorder::Unregister(
    const base::RandomToken& top_level_frame) {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  if (it == per_frame_.end()) return;
  if (--it->second.registrations <= 0) per_frame_.erase(it);
}

void KeepaliveStatisticsRecorder::OnLoadStarted(
    const base::RandomToken& top_level_frame, int32_t size) {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  if (it != per_frame_.end()) {
    Entry& entry = it->second;
    ++entry.inflight;
    entry.total_size += size;
    entry.peak_inflight = std::max(entry.peak_inflight, entry.inflight);
  }
  ++inflight_;
  peak_inflight_ = std::max(peak_inflight_, inflight_);
}

void KeepaliveStatisticsRecorder::OnLoadFinished(
    const base::RandomToken& top_level_frame, int32_t size) {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  if (it != per_frame_.end()) {
    --it->second.inflight;
    it->second.total_size -= size;
  }
  --inflight_;
}

int32_t KeepaliveStatisticsRecorder::NumInflightRequestsPerTopLevelFrame(
    const base::RandomToken& top_level_frame) const {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  return it == per_frame_.end() ? 0 : it->second.inflight;
}

int32_t KeepaliveStatisticsRecorder::GetTotalRequestSizePerTopLevelFrame(
    const base::RandomToken& top_level_frame) const {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  return it == per_frame_.end() ? 0 : it->second.total_size;
}

int32_t KeepaliveStatisticsRecorder::PeakInflightRequestsPerTopLevelFrame(
    const base::RandomToken& top_level_frame) const {
  auto it = per_frame_.find(KeyOf(top_level_frame));
  return it == per_frame_.end() ? 0 : it->second.peak_inflight;
}

bool KeepaliveStatisticsRecorder::MayStart(
    const base::RandomToken& top_level_frame, int32_t size) const {
  if (inflight_ >= kMaxInflightPerProcess) return false;
  if (NumInflightRequestsPerTopLevelFrame(top_level_frame) >=
      kMaxInflightPerFrame)
    return false;
  return int64_t{GetTotalRequestSizePerTopLevelFrame(top_level_frame)} + size <=
         kMaxTotalSizePerFrame;
}

}  // namespace network
