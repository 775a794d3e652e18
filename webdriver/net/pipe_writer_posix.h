// PipeWriterPosix: writes one non-blocking pipe descriptor, waiting for
// readiness through the descriptor watching of the IO message pump it runs
// on. Results follow the network conventions: a byte count, a negative
// NetError, or ERR_IO_PENDING with the callback run later. Lives on one IO
// thread.

#ifndef WEBDRIVER_NET_PIPE_WRITER_POSIX_H_
#define WEBDRIVER_NET_PIPE_WRITER_POSIX_H_

#include "base/files/scoped_file.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump_epoll.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"

namespace webdriver {

class PipeWriterPosix : public base::FdWatcher {
 public:
  PipeWriterPosix();
  ~PipeWriterPosix() override;

  [[nodiscard]] int Open(base::ScopedFile descriptor);
  // Bytes written (>= 0), a negative NetError, or ERR_IO_PENDING with
  // `callback` run later. `length` must be at least 1.
  [[nodiscard]] int Write(net::NetBuffer* buffer, int length,
                          net::NetCompletionCallback callback);
  void Close();
  bool usable() const { return usable_; }
  // The held descriptor (-1 when none), for an owner that writes it itself
  // while no write is pending here.
  int descriptor() const { return descriptor_.Get(); }

  // base::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

 private:
  base::ScopedFile descriptor_;
  base::FdWatchController watch_controller_;
  net::NetBufferRef<net::NetBuffer> pending_buffer_;
  int pending_length_ = 0;
  net::NetCompletionCallback pending_callback_;
  bool usable_ = false;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PIPE_WRITER_POSIX_H_
