// PipeReaderPosix: reads one non-blocking pipe descriptor, waiting for
// readiness through the descriptor watching of the IO message pump it runs
// on. Results follow the network conventions: a byte count, a negative
// NetError, or ERR_IO_PENDING with the callback run later. Lives on one IO
// thread.

#ifndef WEBDRIVER_NET_PIPE_READER_POSIX_H_
#define WEBDRIVER_NET_PIPE_READER_POSIX_H_

#include "base/files/scoped_file.h"
#include "base/memory/weak_handle.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump_epoll.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"

namespace webdriver {

class PipeReaderPosix : public base::FdWatcher {
 public:
  PipeReaderPosix();
  ~PipeReaderPosix() override;

  // Takes the descriptor and makes it non-blocking; on failure it is closed
  // and the mapped errno returned.
  [[nodiscard]] int Open(base::ScopedFile descriptor);
  // Bytes read (> 0), ERR_CONNECTION_CLOSED at the end of the stream,
  // another error, or ERR_IO_PENDING with `callback` run later with one of
  // the other results.
  [[nodiscard]] int Read(net::NetBuffer* buffer, int length,
                         net::NetCompletionCallback callback);
  // As Read, but a pending read's callback only reports readiness (0) and
  // the caller reads again.
  [[nodiscard]] int ReadOrWatch(net::NetBuffer* buffer, int length,
                                net::NetCompletionCallback callback);
  // As Read for a caller that knows the pipe empty (its last read came back
  // short): no read is tried now, `callback` gets the read's result once the
  // descriptor is readable. ERR_IO_PENDING, or the error of the watch.
  [[nodiscard]] int ReadWhenReadable(net::NetBuffer* buffer, int length,
                                     net::NetCompletionCallback callback);
  void Close();
  bool usable() const { return usable_; }
  // The held descriptor (-1 when none), for an owner that reads it itself
  // while no read of its own is under way here.
  int descriptor() const { return descriptor_.Get(); }

  // base::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

 private:
  void OnReadReady(int result);

  base::ScopedFile descriptor_;
  base::FdWatchController watch_controller_;
  net::NetBufferRef<net::NetBuffer> pending_buffer_;
  int pending_length_ = 0;
  net::NetCompletionCallback pending_callback_;
  net::NetCompletionCallback ready_callback_;
  bool usable_ = false;
  base::WeakHandleFactory<PipeReaderPosix> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PIPE_READER_POSIX_H_
