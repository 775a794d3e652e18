// ReadBufferSizeManager: chooses the frame stream's read buffer from the
// throughput of its last 100 reads. A large buffer costs memory on every
// idle connection, so it is used only while reads arrive at 1.2 MB/s or
// faster.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_READ_BUFFER_SIZE_MANAGER_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_READ_BUFFER_SIZE_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace net {

class ReadBufferSizeManager {
 public:
  enum class BufferSize { kSmall, kLarge };

  static constexpr int kSmallReadBufferSize = 1000;
  static constexpr int kLargeReadBufferSize = 131000;
  static constexpr size_t kWindowSize = 100;

  // `clock` must outlive the manager.
  explicit ReadBufferSizeManager(base::MonotonicClockSource* clock);

  void OnReadStarted();
  void OnReadCompleted(int size);
  BufferSize choice() const { return choice_; }

 private:
  base::MonotonicClockSource* const clock_;
  BufferSize choice_ = BufferSize::kSmall;
  std::deque<base::MonotonicTime> start_times_;
  int32_t total_bytes_ = 0;
  std::deque<int32_t> sizes_;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_READ_BUFFER_SIZE_MANAGER_H_
