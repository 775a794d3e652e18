#include "net/websockets/client/websocket_read_buffer_size_manager.h"

#include <limits>

namespace net {

namespace {

constexpr double kLargeBufferBytesPerSecond = 1200000;

int64_t SaturatedMicroseconds(double microseconds) {
  if (microseconds >= static_cast<double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(microseconds);
}

}  // namespace

ReadBufferSizeManager::ReadBufferSizeManager(base::MonotonicClockSource* clock)
    : clock_(clock) {}

void ReadBufferSizeManager::OnReadStarted() {
  start_times_.push_back(clock_->Now());
}

void ReadBufferSizeManager::OnReadCompleted(int size) {
  const base::MonotonicTime now = clock_->Now();
  total_bytes_ += size;
  sizes_.push_back(size);
  if (start_times_.size() < kWindowSize) return;
  const int64_t duration = (now - start_times_.front()).InMicroseconds();
  // The time the window's bytes take at the large buffer's rate.
  const int64_t threshold = SaturatedMicroseconds(
      total_bytes_ / kLargeBufferBytesPerSecond * 1000000);
  start_times_.pop_front();
  total_bytes_ -= sizes_.front();
  sizes_.pop_front();
  choice_ = threshold >= duration ? BufferSize::kLarge : BufferSize::kSmall;
}

}  // namespace net
