// Makes a frame when the write queue hands its entry out, so that the
// frame carries the state of that moment (a HEADERS frame its stream id).

#ifndef NET_SPDY_SPDY_BUFFER_PRODUCER_H_
#define NET_SPDY_SPDY_BUFFER_PRODUCER_H_

#include <memory>

#include "net/spdy/spdy_buffer.h"

namespace net {

class SpdyBufferProducer {
 public:
  virtual ~SpdyBufferProducer() = default;
  virtual std::unique_ptr<SpdyBuffer> ProduceBuffer() = 0;
};

// Hands out a ready buffer once; null after that.
class SimpleBufferProducer : public SpdyBufferProducer {
 public:
  explicit SimpleBufferProducer(std::unique_ptr<SpdyBuffer> buffer)
      : buffer_(std::move(buffer)) {}
  std::unique_ptr<SpdyBuffer> ProduceBuffer() override {
    return std::move(buffer_);
  }

 private:
  std::unique_ptr<SpdyBuffer> buffer_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_BUFFER_PRODUCER_H_
