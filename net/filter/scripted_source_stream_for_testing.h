// Tests only: a SourceStream that answers scripted reads, at once or
// later, and a reader that drains a stream.

#ifndef NET_FILTER_SCRIPTED_SOURCE_STREAM_FOR_TESTING_H_
#define NET_FILTER_SCRIPTED_SOURCE_STREAM_FOR_TESTING_H_

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/filter/source_stream.h"

namespace net {

class ScriptedSourceStream : public SourceStream {
 public:
  enum class Mode { kNow, kLater };

  ScriptedSourceStream() : SourceStream(ContentCodingType::kNone) {}

  // A read that delivers `data` (at most what the reader asks for, the
  // rest left for the next read).
  void AddData(std::string_view data, Mode mode = Mode::kNow) {
    steps_.push_back({std::string(data), OK, mode});
  }
  // `data` in reads of `chunk` bytes each.
  void AddChunks(std::string_view data, size_t chunk) {
    for (size_t i = 0; i < data.size(); i += chunk) {
      AddData(data.substr(i, chunk));
    }
  }
  // A read that ends the stream (0) or fails.
  void AddResult(int result, Mode mode = Mode::kNow) {
    steps_.push_back({std::string(), result, mode});
  }

  [[nodiscard]] int Read(NetBuffer* buffer, int size,
                         NetCompletionCallback callback) override {
    requested_sizes_.push_back(size);
    // Past the script the stream has ended.
    if (steps_.empty()) return 0;
    Step& step = steps_.front();
    if (step.mode == Mode::kLater) {
      step.mode = Mode::kNow;
      pending_buffer_ = buffer;
      pending_size_ = size;
      pending_callback_ = std::move(callback);
      return ERR_IO_PENDING;
    }
    return Take(buffer, size);
  }

  // Answers the read that returned ERR_IO_PENDING.
  void CompletePendingRead() {
    CHECK(pending_callback_);
    int rv = Take(pending_buffer_.get(), pending_size_);
    pending_buffer_ = nullptr;
    std::move(pending_callback_).Run(rv);
  }

  std::string DescribeChain() const override { return ""; }
  bool HasMoreBytes() const override { return !steps_.empty(); }

  bool has_pending_read() const { return static_cast<bool>(pending_callback_); }
  const std::vector<int>& requested_sizes() const { return requested_sizes_; }

 private:
  struct Step {
    std::string data;
    int result;
    Mode mode;
  };

  [[nodiscard]] int Take(NetBuffer* buffer, int size) {
    Step& step = steps_.front();
    if (step.data.empty()) {
      int result = step.result;
      steps_.pop_front();
      return result;
    }
    size_t n = std::min(step.data.size(), static_cast<size_t>(size));
    std::memcpy(buffer->data(), step.data.data(), n);
    step.data.erase(0, n);
    if (step.data.empty()) steps_.pop_front();
    return static_cast<int>(n);
  }

  std::deque<Step> steps_;
  std::vector<int> requested_sizes_;
  NetBufferRef<NetBuffer> pending_buffer_;
  int pending_size_ = 0;
  NetCompletionCallback pending_callback_;
};

// Reads `stream` to its end with reads of `buffer_size` bytes, answering
// `upstream`'s pending reads as they come; the decoded bytes go to `*out`.
// Returns 0 at the end or the first error.
[[nodiscard]] inline int ReadAllForTesting(
    SourceStream* stream, int buffer_size, std::string* out,
    ScriptedSourceStream* upstream = nullptr) {
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(buffer_size);
  for (;;) {
    int completed = ERR_IO_PENDING;
    int rv = stream->Read(
        buffer.get(), buffer_size,
        base::BindSingleUse([](int* slot, int result) { *slot = result; },
                            &completed));
    if (rv == ERR_IO_PENDING) {
      CHECK(upstream && upstream->has_pending_read());
      while (completed == ERR_IO_PENDING) upstream->CompletePendingRead();
      rv = completed;
    }
    if (rv <= 0) return rv;
    out->append(buffer->data(), static_cast<size_t>(rv));
  }
}

}  // namespace net

#endif  // NET_FILTER_SCRIPTED_SOURCE_STREAM_FOR_TESTING_H_
