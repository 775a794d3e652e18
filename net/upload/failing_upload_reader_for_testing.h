/*
 * Provides an upload element whose failure point and error code are chosen by the test, to drive
 * the error paths of an upload stream.
 */
#ifndef NET_UPLOAD_FAILING_UPLOAD_READER_FOR_TESTING_H_
#define NET_UPLOAD_FAILING_UPLOAD_READER_FOR_TESTING_H_

#include <algorithm>
#include <cstdint>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/net_errors.h"
#include "net/base/upload_element_reader.h"

namespace net::test {

// An upload element that claims 100 bytes, delivers `good` bytes of 'f' and
// then fails every read with `error`.
class FailingUploadReader : public UploadElementReader {
 public:
  // Keep `good` below 100: at 100 BytesRemaining reaches zero, and a stream that checks it moves
  // on without ever seeing the error.
  FailingUploadReader(int good, int error) : good_(good), error_(error) {}
  [[nodiscard]] int Init(NetCompletionCallback) override {
    delivered_ = 0;
    return OK;
  }
  uint64_t GetContentLength() const override { return 100; }
  uint64_t BytesRemaining() const override { return 100 - delivered_; }
  [[nodiscard]] int Read(NetBuffer* buf, int buf_length,
                         NetCompletionCallback) override {
    // With `good` 5 and a buffer of 3, successive reads return 3, 2 and then the error.
    if (delivered_ >= good_) return error_;
    const int n = std::min(buf_length, good_ - delivered_);
    std::fill(buf->data(), buf->data() + n, 'f');
    delivered_ += n;
    return n;
  }

 private:
  const int good_;
  const int error_;
  int delivered_ = 0;
};

}  // namespace net::test

#endif  // NET_UPLOAD_FAILING_UPLOAD_READER_FOR_TESTING_H_
