// One HTTP/2 stream of a session. So far it carries what the session's
// write queue reads of it: its id (0 until its HEADERS frame is built) and
// its priority.

#ifndef NET_SPDY_SPDY_STREAM_H_
#define NET_SPDY_SPDY_STREAM_H_

#include <stdint.h>

#include "base/memory/weak_handle.h"
#include "net/base/request_priority.h"

namespace net {

class SpdyStream {
 public:
  explicit SpdyStream(NetRequestPriority priority);
  ~SpdyStream();

  SpdyStream(const SpdyStream&) = delete;
  SpdyStream& operator=(const SpdyStream&) = delete;

  uint32_t stream_id() const { return stream_id_; }
  void set_stream_id(uint32_t stream_id) { stream_id_ = stream_id; }
  NetRequestPriority priority() const { return priority_; }
  void set_priority(NetRequestPriority priority) { priority_ = priority; }

  base::WeakHandle<SpdyStream> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  uint32_t stream_id_ = 0;
  NetRequestPriority priority_;
  base::WeakHandleFactory<SpdyStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_SPDY_STREAM_H_
