// SocketPosix: one non-blocking stream-socket descriptor driven by the IO
// thread's message pump. Each operation finishes at once or returns
// ERR_IO_PENDING and finishes later through its callback, when the pump
// reports the descriptor readable or writable. Knows nothing of TCP options
// or the event log (TcpSocketPosix adds those).
//
// At most one accept, one read (either form) and one write or connect are
// pending at a time. Everything runs on the thread whose pump watches the
// descriptor; nothing is locked.

#ifndef NET_SOCKET_SOCKET_POSIX_H_
#define NET_SOCKET_SOCKET_POSIX_H_

#include <memory>
#include <optional>

#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/sockaddr_storage.h"
#include "net/socket/traffic_annotation.h"

namespace net {

class SocketPosix : public base::FdWatcher {
 public:
  // While accept() fails for lack of descriptors or memory, the accept
  // stays pending and is retried after a delay that doubles from the first
  // to the last of these.
  static constexpr base::TimeDelta kAcceptRetryFirstDelay =
      base::TimeDelta::FromMilliseconds(10);
  static constexpr base::TimeDelta kAcceptRetryMaxDelay =
      base::TimeDelta::FromSeconds(1);

  SocketPosix();
  SocketPosix(const SocketPosix&) = delete;
  SocketPosix& operator=(const SocketPosix&) = delete;
  // Closes the descriptor; pending callbacks are dropped.
  ~SocketPosix() override;

  // Creates a non-blocking stream socket of `address_family` (AF_INET,
  // AF_INET6 or AF_UNIX).
  [[nodiscard]] int Open(int address_family);
  // Takes over an accepted, connected descriptor and its peer's address.
  [[nodiscard]] int AdoptConnectedSocket(int socket,
                                         const SockaddrStorage& peer_address);

  [[nodiscard]] int Bind(const SockaddrStorage& address);
  [[nodiscard]] int Listen(int backlog);
  // Stores the accepted connection in `*socket` (replacing what it held).
  // A failed connection attempt (ECONNABORTED and the network errors that
  // accept() reports for one connection) keeps the accept waiting for the
  // next one. Running out of descriptors or memory is logged and the accept
  // is retried with back-off until it succeeds, so a listener survives a
  // temporary shortage; other errors are returned.
  [[nodiscard]] int Accept(std::unique_ptr<SocketPosix>* socket,
                           NetCompletionCallback callback);

  [[nodiscard]] int Connect(const SockaddrStorage& address,
                            NetCompletionCallback callback);
  bool IsConnected() const;
  bool IsConnectedAndNoData() const;

  // A byte count, 0 at end of stream, an error or ERR_IO_PENDING (the
  // buffer is then held until the read completes).
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback);
  // Like Read, but holds no buffer while waiting: completes with OK when
  // data may have arrived.
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback);
  // Drops the pending read (of either form) unrun.
  int CancelReadWhenReady();
  // May write fewer bytes than asked; never waits when some were written.
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation);

  [[nodiscard]] int GetLocalAddress(SockaddrStorage* address) const;
  // The address given to Connect or reported by accept();
  // ERR_SOCKET_NOT_CONNECTED when there is none.
  [[nodiscard]] int GetPeerAddress(SockaddrStorage* address) const;
  void SetPeerAddress(const SockaddrStorage& address);
  bool HasPeerAddress() const { return peer_address_.has_value(); }

  // Closes the descriptor and drops everything pending.
  void Close();

  // -1 when closed.
  int socket_fd() const { return socket_fd_; }

  // Whether an accept is waiting out a descriptor or memory shortage.
  bool accept_retry_pending_for_testing() const {
    return accept_retry_timer_.IsRunning();
  }

 private:
  // base::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  // One accept() into `*socket`.
  [[nodiscard]] int DoAccept(std::unique_ptr<SocketPosix>* socket);
  // Watches for the next connection, or waits out a shortage.
  [[nodiscard]] int WaitForAccept();
  void RetryAcceptAfterShortage();
  void AcceptCompleted();

  [[nodiscard]] int DoConnect();
  void ConnectCompleted();

  // Reads at once; when that finds nothing, makes sure the descriptor is
  // watched and returns ERR_IO_PENDING.
  [[nodiscard]] int ReadOrWatch(NetBuffer* buf, int buf_len);
  [[nodiscard]] int DoRead(NetBuffer* buf, int buf_len);
  // The descriptor became readable with a Read pending: reads into its
  // buffer, or goes on waiting when nothing is there after all.
  void ReadCompleted();
  // The same with a ReadWhenReady pending.
  void ReadReady();
  void StopWatchingRead();

  [[nodiscard]] int DoWrite(NetBuffer* buf, int buf_len);
  void WriteCompleted();

  int socket_fd_ = -1;

  base::FdWatchController accept_socket_watcher_;
  base::FdWatchController read_socket_watcher_;
  base::FdWatchController write_socket_watcher_;

  std::unique_ptr<SocketPosix>* accept_socket_ = nullptr;
  NetCompletionCallback accept_callback_;
  // Set while accept() fails for lack of resources.
  int accept_shortage_errno_ = 0;
  base::TimeDelta accept_retry_delay_;
  base::OneShotTimer accept_retry_timer_;

  // Set only while a Read is pending.
  NetBufferRef<NetBuffer> read_buf_;
  int read_buf_len_ = 0;
  NetCompletionCallback read_callback_;
  // Set only while a ReadWhenReady is pending.
  NetCompletionCallback read_if_ready_callback_;
  // Whether read_socket_watcher_ is registered; it stays so between reads
  // until a readiness report finds no reader.
  bool read_watching_ = false;

  NetBufferRef<NetBuffer> write_buf_;
  int write_buf_len_ = 0;
  // Also serves a pending connect.
  NetCompletionCallback write_callback_;

  bool waiting_connect_ = false;
  std::optional<SockaddrStorage> peer_address_;
};

}  // namespace net

#endif  // NET_SOCKET_SOCKET_POSIX_H_
