/*
 * Tries a write at once and, only when the pipe is full, waits on a descriptor watch and repeats
 * the write when it reports room. The pending buffer, length and callback are set together for the
 * one write that may wait.
 */
#include "webdriver/net/pipe_writer_posix.h"

#include <errno.h>

#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/source_location.h"
#include "net/base/net_errors.h"
#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {

PipeWriterPosix::PipeWriterPosix()
    : watch_controller_(base::SourceLocation("PipeWriterPosix", __FILE__, __LINE__)) {}

PipeWriterPosix::~PipeWriterPosix() = default;

int PipeWriterPosix::Open(base::ScopedFile descriptor) {
  const int result = TakeNonBlocking(std::move(descriptor), &descriptor_);
  usable_ = result == net::OK;
  return result;
}

int PipeWriterPosix::Write(net::NetBuffer* buffer, int length,
                           net::NetCompletionCallback callback) {
  CHECK(!pending_callback_) << "a write is pending already";
  CHECK(callback) << "a write needs a callback";
  CHECK(length > 0) << "nothing to write";
  const ssize_t count = WriteUninterrupted(descriptor_.Get(), buffer->data(),
                                           static_cast<size_t>(length));
  int result;
  if (count >= 0) {
    // A non-blocking pipe may take part of a large write: if it takes 65536 of 100000 bytes, 65536
    // is the result and the rest is left to the caller.
    CHECK(count <= length);
    result = static_cast<int>(count);
  } else {
    result = net::ErrnoToNetError(errno);
    if (result == net::ERR_IO_PENDING) {
      if (base::WatchFileDescriptor(descriptor_.Get(), true,
                                    base::FdInterest::WRITABLE,
                                    &watch_controller_, this)) {
        pending_buffer_ = buffer;
        pending_length_ = length;
        pending_callback_ = std::move(callback);
      } else {
        const int error = errno;
        LOG(ERROR) << "WatchFileDescriptor failed on write";
        result = net::ErrnoToNetError(error);
      }
    }
  }
  usable_ = result > 0 || result == net::ERR_IO_PENDING;
  return result;
}

void PipeWriterPosix::OnFileCanReadWithoutBlocking(int) {}

void PipeWriterPosix::OnFileCanWriteWithoutBlocking(int) {
  const ssize_t count =
      WriteUninterrupted(descriptor_.Get(), pending_buffer_->data(),
                         static_cast<size_t>(pending_length_));
  const int result =
      count >= 0 ? static_cast<int>(count) : net::ErrnoToNetError(errno);
  // Still no room: the watch stays registered and the pending members stay set, so the next report
  // tries again.
  if (result == net::ERR_IO_PENDING) return;
  usable_ = result > 0;
  // A pipe with room would be reported again and again. The stop comes before the callback, which
  // may start a new write with a watch of its own.
  watch_controller_.StopWatching();
  pending_buffer_.Reset();
  std::move(pending_callback_).Run(result);
}

void PipeWriterPosix::Close() {
  usable_ = false;
  // Ends the watch while the descriptor is still open; a pending callback is dropped without being
  // run.
  watch_controller_.StopWatching();
  descriptor_.Reset();
  pending_buffer_.Reset();
  pending_callback_.Reset();
}

}  // namespace webdriver
