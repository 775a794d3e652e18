/*
 * Hands received bytes to a reader in arrival order, whatever sizes they came in: Enqueue appends
 * whole buffers, Dequeue copies across their boundaries, and total_size_ follows the unread bytes.
 */
#include "net/spdy/spdy_read_queue.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace net {

SpdyReadQueue::SpdyReadQueue() = default;

SpdyReadQueue::~SpdyReadQueue() { Clear(); }

void SpdyReadQueue::Enqueue(std::unique_ptr<SpdyBuffer> buffer) {
  CHECK(buffer->GetRemainingSize() > 0);
  total_size_ += buffer->GetRemainingSize();
  queue_.push_back(std::move(buffer));
}

size_t SpdyReadQueue::Dequeue(char* out, size_t len) {
  CHECK(len >= 1);
  size_t copied = 0;
  // With buffers of 5 and 10 bytes and a len of 8, the first pass copies 5 and pops, the second
  // copies 3 and leaves 7 at the front.
  while (!queue_.empty() && copied < len) {
    SpdyBuffer* buffer = queue_.front().get();
    size_t n = std::min(len - copied, buffer->GetRemainingSize());
    memcpy(out + copied, buffer->GetRemainingData(), n);
    copied += n;
    if (n == buffer->GetRemainingSize()) {
      // Popped before it is destroyed, so its callbacks see a queue that
      // no longer holds it.
      std::unique_ptr<SpdyBuffer> done = std::move(queue_.front());
      queue_.pop_front();
    } else {
      buffer->Consume(n);
    }
  }
  total_size_ -= copied;
  return copied;
}

void SpdyReadQueue::Clear() {
  while (!queue_.empty()) {
    std::unique_ptr<SpdyBuffer> buffer = std::move(queue_.front());
    queue_.pop_front();
  }
  total_size_ = 0;
}

}  // namespace net
