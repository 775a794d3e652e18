// One serialized frame, or a copy of received DATA payload, with a read
// offset. Its holders learn of every byte consumed or thrown away: flow
// control gives window credit back on those notices.

#ifndef NET_SPDY_SPDY_BUFFER_H_
#define NET_SPDY_SPDY_BUFFER_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/net_buffer.h"

namespace net {

class SpdyBuffer {
 public:
  enum ConsumeSource {
    CONSUME = 0,  // read by a consumer or written to the socket
    DISCARD = 1,  // destroyed with the bytes still unconsumed
  };
  using ConsumeCallback = base::ReusableCallback<void(size_t, ConsumeSource)>;

  explicit SpdyBuffer(std::unique_ptr<std::string> frame);
  // Copies 1 to 0xFFFFFF bytes.
  SpdyBuffer(const char* data, size_t size);
  // Reports the bytes left, if any, as DISCARD.
  ~SpdyBuffer();

  SpdyBuffer(const SpdyBuffer&) = delete;
  SpdyBuffer& operator=(const SpdyBuffer&) = delete;

  const char* GetRemainingData() const;
  size_t GetRemainingSize() const;

  // Callbacks run in the order they were added.
  void AddConsumeCallback(ConsumeCallback callback);
  // 1 <= consume_size <= GetRemainingSize().
  void Consume(size_t consume_size);

  // A view of the bytes left now; it keeps them alive past this buffer,
  // and later consumption does not move it.
  NetBufferRef<NetBuffer> GetIOBufferForRemainingData();

 private:
  void ConsumeHelper(size_t consume_size, ConsumeSource source);

  // Shared with the views.
  NetBufferRef<StringNetBuffer> frame_;
  std::vector<ConsumeCallback> consume_callbacks_;
  size_t offset_ = 0;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_BUFFER_H_
