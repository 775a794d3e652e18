/*
 * Tries a read at once or waits on a descriptor watch first, and reads again when the watch
 * reports. Two callbacks carry this: ready_callback_ runs when the descriptor turns readable,
 * while pending_callback_ keeps the caller's own until there is a result. Read and
 * ReadWhenReadable put OnReadReady in the first and the caller's in the second; ReadOrWatch puts
 * its caller's straight into the first. One read may wait at a time.
 */
#include "webdriver/net/pipe_reader_posix.h"

#include <errno.h>

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/source_location.h"
#include "net/base/net_errors.h"
#include "webdriver/net/pipe_descriptor_posix.h"

namespace webdriver {

PipeReaderPosix::PipeReaderPosix()
    : watch_controller_(base::SourceLocation("PipeReaderPosix", __FILE__, __LINE__)) {}

PipeReaderPosix::~PipeReaderPosix() = default;

int PipeReaderPosix::Open(base::ScopedFile descriptor) {
  const int result = TakeNonBlocking(std::move(descriptor), &descriptor_);
  usable_ = result == net::OK;
  return result;
}

int PipeReaderPosix::ReadOrWatch(net::NetBuffer* buffer, int length,
                                 net::NetCompletionCallback callback) {
  CHECK(!ready_callback_) << "a read is waiting already";
  const ssize_t count = ReadUninterrupted(descriptor_.Get(), buffer->data(),
                                          static_cast<size_t>(length));
  if (count > 0) return static_cast<int>(count);
  // read returns 0 once every writer has closed, but also for a length of 0, so length must be at
  // least 1.
  if (count == 0) return net::ERR_CONNECTION_CLOSED;
  const int result = net::ErrnoToNetError(errno);
  if (result != net::ERR_IO_PENDING) return result;
  if (!base::WatchFileDescriptor(descriptor_.Get(), true,
                                 base::FdInterest::READABLE, &watch_controller_,
                                 this)) {
    const int error = errno;
    LOG(ERROR) << "WatchFileDescriptor failed on read";
    return net::ErrnoToNetError(error);
  }
  // Stored only once the watch stands, so a failed call leaves nothing waiting and its callback
  // never runs.
  ready_callback_ = std::move(callback);
  return net::ERR_IO_PENDING;
}

int PipeReaderPosix::Read(net::NetBuffer* buffer, int length,
                          net::NetCompletionCallback callback) {
  const int result = ReadOrWatch(
      buffer, length,
      base::BindSingleUse(&PipeReaderPosix::OnReadReady, weak_factory_.GetWeakHandle()));
  if (result == net::ERR_IO_PENDING) {
    pending_buffer_ = buffer;
    pending_length_ = length;
    pending_callback_ = std::move(callback);
  }
  // The end of the stream counts as a failure here: a result of 3 keeps the reader usable,
  // ERR_CONNECTION_CLOSED does not.
  usable_ = result > 0 || result == net::ERR_IO_PENDING;
  return result;
}

int PipeReaderPosix::ReadWhenReadable(net::NetBuffer* buffer, int length,
                                      net::NetCompletionCallback callback) {
  CHECK(!ready_callback_) << "a read is waiting already";
  if (!base::WatchFileDescriptor(descriptor_.Get(), true,
                                 base::FdInterest::READABLE, &watch_controller_,
                                 this)) {
    const int error = errno;
    LOG(ERROR) << "WatchFileDescriptor failed on read";
    usable_ = false;
    return net::ErrnoToNetError(error);
  }
  ready_callback_ =
      base::BindSingleUse(&PipeReaderPosix::OnReadReady, weak_factory_.GetWeakHandle());
  pending_buffer_ = buffer;
  pending_length_ = length;
  pending_callback_ = std::move(callback);
  return net::ERR_IO_PENDING;
}

void PipeReaderPosix::OnReadReady(int) {
  const int result = ReadOrWatch(
      pending_buffer_.get(), pending_length_,
      base::BindSingleUse(&PipeReaderPosix::OnReadReady, weak_factory_.GetWeakHandle()));
  usable_ = result > 0 || result == net::ERR_IO_PENDING;
  // Woken without bytes to read: ReadOrWatch has set ready_callback_ again, and the pending buffer
  // and callback stay for the next round.
  if (result == net::ERR_IO_PENDING) return;
  // Buffer and callback leave the members first, since the callback may start the next Read, which
  // fills them again, or destroy the reader.
  pending_buffer_.Reset();
  std::move(pending_callback_).Run(result);
}

void PipeReaderPosix::OnFileCanReadWithoutBlocking(int) {
  // The watch stays registered while reads keep coming: a reader that reads
  // again from its callback and finds the pipe empty waits on the same
  // registration, with no system call to drop and add it for each message.
  // Only when nobody waits afterwards is it dropped, since a level-triggered
  // watch with no reader would report the same bytes again and again.
  if (!ready_callback_) {
    watch_controller_.StopWatching();
    return;
  }
  // The callback may destroy this object, so the handle is asked before a member is touched again.
  base::WeakHandle<PipeReaderPosix> alive = weak_factory_.GetWeakHandle();
  std::move(ready_callback_).Run(net::OK);
  if (alive && !ready_callback_) watch_controller_.StopWatching();
}

void PipeReaderPosix::OnFileCanWriteWithoutBlocking(int) {}

void PipeReaderPosix::Close() {
  usable_ = false;
  // Stopped before the descriptor closes, as the system may give its number to another file.
  // Waiting callbacks are dropped without being run.
  watch_controller_.StopWatching();
  descriptor_.Reset();
  pending_buffer_.Reset();
  pending_callback_.Reset();
  ready_callback_.Reset();
}

}  // namespace webdriver
