// FilterSourceStream: adapts a push-style decoder (FilterData) to the pull
// interface of SourceStream. It reads its upstream into a 32 KiB input
// buffer and lets the decoder write straight into the caller's buffer.

#ifndef NET_FILTER_FILTER_SOURCE_STREAM_H_
#define NET_FILTER_FILTER_SOURCE_STREAM_H_

#include <memory>
#include <string>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/filter/source_stream.h"

namespace net {

class FilterSourceStream : public SourceStream {
 public:
  static constexpr int kInputBufferSize = 32 * 1024;

  FilterSourceStream(ContentCodingType type,
                     std::unique_ptr<SourceStream> upstream);
  ~FilterSourceStream() override;

  [[nodiscard]] int Read(NetBuffer* buffer, int size,
                         NetCompletionCallback callback) override;
  std::string DescribeChain() const override;
  bool HasMoreBytes() const override;

 protected:
  // Decodes from the first `input_size` bytes of `input` into `output`;
  // stores the input bytes used in `*consumed`. Returns 0 to
  // `output_size` bytes or a negative NetError, never ERR_IO_PENDING. A
  // call that returns 0 must have used all of its input.
  [[nodiscard]] virtual int FilterData(NetBuffer* output, int output_size,
                                       NetBuffer* input, int input_size,
                                       int* consumed,
                                       bool upstream_end_reached) = 0;
  virtual std::string TypeName() const = 0;
  // Whether a 0-byte result asks for more input.
  virtual bool NeedsMoreInput() const;

 private:
  enum class State : int8_t {
    kNone = 0,
    kReadData = 1,
    kReadDataComplete = 2,
    kFilterData = 3,
  };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoReadData();
  [[nodiscard]] int DoReadDataComplete(int result);
  [[nodiscard]] int DoFilterData();
  void OnIoComplete(int result);

  std::unique_ptr<SourceStream> upstream_;
  State next_state_ = State::kNone;
  NetBufferRef<SizedNetBuffer> input_buffer_;
  NetBufferRef<ConsumableNetBuffer> pending_input_;
  NetBufferRef<NetBuffer> output_buffer_;
  int output_size_ = 0;
  NetCompletionCallback callback_;
  bool upstream_end_reached_ = false;
  // The upstream's error, answered again by every later Read: the body is
  // broken, and a 0 would pass a cut body off as complete.
  int upstream_error_ = 0;
};

}  // namespace net

#endif  // NET_FILTER_FILTER_SOURCE_STREAM_H_
