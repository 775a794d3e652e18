// Received DATA waiting for its reader, oldest first.

#ifndef NET_SPDY_SPDY_READ_QUEUE_H_
#define NET_SPDY_SPDY_READ_QUEUE_H_

#include <stddef.h>

#include <list>
#include <memory>

#include "net/spdy/spdy_buffer.h"

namespace net {

class SpdyReadQueue {
 public:
  SpdyReadQueue();
  ~SpdyReadQueue();

  SpdyReadQueue(const SpdyReadQueue&) = delete;
  SpdyReadQueue& operator=(const SpdyReadQueue&) = delete;

  bool IsEmpty() const { return queue_.empty(); }
  // Bytes left in all queued buffers.
  size_t GetTotalSize() const { return total_size_; }

  // The buffer must hold at least one byte.
  void Enqueue(std::unique_ptr<SpdyBuffer> buffer);
  // Copies up to `len` (>= 1) bytes; a buffer emptied on the way is
  // destroyed, which reports its bytes as DISCARD, and one read in part
  // reports what was taken as CONSUME. Either way each byte is reported
  // once.
  size_t Dequeue(char* out, size_t len);
  void Clear();

 private:
  // A list: an empty one allocates nothing, and most streams hold one
  // buffer at a time.
  std::list<std::unique_ptr<SpdyBuffer>> queue_;
  size_t total_size_ = 0;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_READ_QUEUE_H_
