// SourceStream: a pull stream of response-body bytes. Decoding filters
// stack on top of the raw body, one per content coding, and the consumer
// reads decoded bytes through the same interface.

#ifndef NET_FILTER_SOURCE_STREAM_H_
#define NET_FILTER_SOURCE_STREAM_H_

#include <string>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/filter/content_coding_type.h"

namespace net {

class SourceStream {
 public:
  explicit SourceStream(ContentCodingType type) : type_(type) {}
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;
  virtual ~SourceStream() = default;

  // Fills at most `size` bytes of `buffer`: the count (> 0), 0 at the end
  // of the stream, a negative NetError, or ERR_IO_PENDING, after which
  // `callback` receives one of the others. One Read at a time.
  [[nodiscard]] virtual int Read(NetBuffer* buffer, int size,
                                 NetCompletionCallback callback) = 0;
  // The codings of the chain, innermost first, separated by ",".
  virtual std::string DescribeChain() const = 0;
  // False once the stream knows that no further bytes will come.
  virtual bool HasMoreBytes() const = 0;

  ContentCodingType type() const { return type_; }

 private:
  const ContentCodingType type_;
};

}  // namespace net

#endif  // NET_FILTER_SOURCE_STREAM_H_
