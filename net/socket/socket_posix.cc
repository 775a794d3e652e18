#include "net/socket/socket_posix.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file_util.h"
#include "base/files/retry_on_eintr.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/posix/safe_strerror.h"
#include "base/rand_util.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// The result of a failed connect() or of SO_ERROR.
int MapConnectError(int os_error) {
  switch (os_error) {
    case EINPROGRESS:
      return ERR_IO_PENDING;
    case EACCES:
      return ERR_NETWORK_ACCESS_DENIED;
    case ETIMEDOUT:
      return ERR_CONNECTION_TIMED_OUT;
    default: {
      int net_error = ErrnoToNetError(os_error);
      if (net_error == ERR_FAILED) return ERR_CONNECTION_FAILED;
      return net_error;
    }
  }
}

// accept() failed for one incoming connection only; the listener is fine
// and the next connection may be taken.
bool IsConnectionLevelAcceptError(int os_error) {
  switch (os_error) {
    case ECONNABORTED:
    // Errors of the pending connection that Linux reports through accept().
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    // A firewall rule refused this connection.
    case EPERM:
      return true;
    default:
      return false;
  }
}

// accept() failed for lack of descriptors or memory: the connection stays
// queued and can be taken once the shortage passes.
bool IsResourceShortage(int os_error) {
  return os_error == EMFILE || os_error == ENFILE || os_error == ENOBUFS ||
         os_error == ENOMEM;
}

// SO_ERROR as a connect result.
int GetConnectResult(int fd) {
  int os_error = 0;
  socklen_t len = sizeof(os_error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &os_error, &len) == 0) {
    errno = os_error;
  }
  return MapConnectError(errno);
}

// Peeks one byte: > 0 data waiting, 0 end of stream, -1 with errno.
ssize_t PeekByte(int fd) {
  char c;
  return base::RetryOnEintr([&] { return recv(fd, &c, 1, MSG_PEEK); });
}

// Stands in for an accept result while a shortage is waited out.
constexpr int kAcceptShortage = 1;

}  // namespace

SocketPosix::SocketPosix()
    : accept_socket_watcher_(FROM_HERE),
      read_socket_watcher_(FROM_HERE),
      write_socket_watcher_(FROM_HERE) {}

SocketPosix::~SocketPosix() { Close(); }

int SocketPosix::Open(int address_family) {
  CHECK_EQ(-1, socket_fd_);
  // A family the system has no stream sockets for (an address of no
  // family, say) is the system's refusal, answered as an error.
  socket_fd_ = socket(address_family, SOCK_STREAM,
                      address_family == AF_UNIX ? 0 : IPPROTO_TCP);
  if (socket_fd_ < 0) {
    PLOG(ERROR) << "CreatePlatformSocket() failed";
    return ErrnoToNetError(errno);
  }
  if (!base::SetNonBlocking(socket_fd_)) {
    int rv = ErrnoToNetError(errno);
    Close();
    return rv;
  }
  return OK;
}

int SocketPosix::AdoptConnectedSocket(int socket,
                                      const SockaddrStorage& peer_address) {
  CHECK_EQ(-1, socket_fd_);
  socket_fd_ = socket;
  if (!base::SetNonBlocking(socket_fd_)) {
    int rv = ErrnoToNetError(errno);
    Close();
    return rv;
  }
  SetPeerAddress(peer_address);
  return OK;
}

int SocketPosix::Bind(const SockaddrStorage& address) {
  CHECK_NE(-1, socket_fd_);
  if (bind(socket_fd_, address.addr, address.addr_len) < 0) {
    PLOG(ERROR) << "bind() failed";
    return ErrnoToNetError(errno);
  }
  return OK;
}

int SocketPosix::Listen(int backlog) {
  CHECK_NE(-1, socket_fd_);
  // 0 is a valid backlog: the system then uses its smallest queue.
  CHECK_GE(backlog, 0);
  if (listen(socket_fd_, backlog) < 0) {
    PLOG(ERROR) << "listen() failed";
    return ErrnoToNetError(errno);
  }
  return OK;
}

int SocketPosix::Accept(std::unique_ptr<SocketPosix>* socket,
                        NetCompletionCallback callback) {
  CHECK_NE(-1, socket_fd_);
  CHECK(accept_callback_.is_null()) << "An accept is already pending";
  CHECK(socket);
  CHECK(callback);

  int rv = DoAccept(socket);
  if (rv != ERR_IO_PENDING && rv != kAcceptShortage) return rv;

  accept_socket_ = socket;
  accept_callback_ = std::move(callback);
  rv = WaitForAccept();
  if (rv != ERR_IO_PENDING) {
    accept_socket_ = nullptr;
    accept_callback_.Reset();
  }
  return rv;
}

int SocketPosix::DoAccept(std::unique_ptr<SocketPosix>* socket) {
  SockaddrStorage peer_address;
  int new_socket = base::RetryOnEintr([&] {
    return accept(socket_fd_, peer_address.addr, &peer_address.addr_len);
  });
  if (new_socket < 0) {
    const int os_error = errno;
    if (os_error == EAGAIN || os_error == EWOULDBLOCK) return ERR_IO_PENDING;
    if (IsConnectionLevelAcceptError(os_error)) {
      if (os_error != ECONNABORTED) {
        LOG(WARNING) << "accept() dropped a connection: "
                     << base::SystemErrorText(os_error);
      }
      return ERR_IO_PENDING;
    }
    if (IsResourceShortage(os_error)) {
      if (accept_shortage_errno_ == 0) {
        LOG(ERROR) << "accept() failed: " << base::SystemErrorText(os_error)
                   << " (" << os_error
                   << "); connections wait until it can be retried";
      }
      accept_shortage_errno_ = os_error;
      return kAcceptShortage;
    }
    return ErrnoToNetError(os_error);
  }

  if (accept_shortage_errno_ != 0) {
    LOG(WARNING) << "accept() works again";
    accept_shortage_errno_ = 0;
  }
  auto accepted = std::make_unique<SocketPosix>();
  int rv = accepted->AdoptConnectedSocket(new_socket, peer_address);
  if (rv != OK) return rv;
  *socket = std::move(accepted);
  return OK;
}

int SocketPosix::WaitForAccept() {
  if (accept_shortage_errno_ != 0) {
    // Watching would report the queued connection at once, again and
    // again: wait instead.
    accept_socket_watcher_.StopWatching();
    accept_retry_delay_ = accept_retry_delay_.IsZero()
                              ? kAcceptRetryFirstDelay
                              : std::min(accept_retry_delay_ * 2,
                                         kAcceptRetryMaxDelay);
    accept_retry_timer_.Start(
        FROM_HERE, accept_retry_delay_,
        base::BindSingleUse(&SocketPosix::RetryAcceptAfterShortage, this));
    return ERR_IO_PENDING;
  }
  accept_retry_delay_ = base::TimeDelta();
  if (!accept_socket_watcher_.is_watching() &&
      !base::WatchFileDescriptor(socket_fd_, true, base::FdInterest::READABLE,
                                 &accept_socket_watcher_, this)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on accept";
    return ErrnoToNetError(errno);
  }
  return ERR_IO_PENDING;
}

void SocketPosix::RetryAcceptAfterShortage() { AcceptCompleted(); }

void SocketPosix::AcceptCompleted() {
  CHECK(accept_socket_);
  int rv = DoAccept(accept_socket_);
  if (rv == ERR_IO_PENDING || rv == kAcceptShortage) {
    rv = WaitForAccept();
    if (rv == ERR_IO_PENDING) return;
  }
  accept_socket_watcher_.StopWatching();
  accept_retry_timer_.Stop();
  accept_socket_ = nullptr;
  std::move(accept_callback_).Run(rv);
}

int SocketPosix::Connect(const SockaddrStorage& address,
                         NetCompletionCallback callback) {
  CHECK_NE(-1, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(callback);

  SetPeerAddress(address);
  int rv = DoConnect();
  if (rv != ERR_IO_PENDING) return rv;

  if (!base::WatchFileDescriptor(socket_fd_, true, base::FdInterest::WRITABLE,
                                 &write_socket_watcher_, this)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on connect";
    return ErrnoToNetError(errno);
  }

  // The kernel may have refused the connection before the watch began.
  rv = GetConnectResult(socket_fd_);
  if (rv != OK && rv != ERR_IO_PENDING) {
    write_socket_watcher_.StopWatching();
    return rv;
  }

  write_callback_ = std::move(callback);
  waiting_connect_ = true;
  return ERR_IO_PENDING;
}

int SocketPosix::DoConnect() {
  int rv = base::RetryOnEintr([&] {
    return connect(socket_fd_, peer_address_->addr, peer_address_->addr_len);
  });
  return rv == 0 ? OK : MapConnectError(errno);
}

void SocketPosix::ConnectCompleted() {
  int rv = GetConnectResult(socket_fd_);
  if (rv == ERR_IO_PENDING) return;
  write_socket_watcher_.StopWatching();
  waiting_connect_ = false;
  std::move(write_callback_).Run(rv);
}

bool SocketPosix::IsConnected() const {
  if (socket_fd_ == -1 || waiting_connect_) return false;
  ssize_t rv = PeekByte(socket_fd_);
  if (rv > 0) return true;   // Data waiting.
  if (rv == 0) return false;  // The peer closed.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool SocketPosix::IsConnectedAndNoData() const {
  if (socket_fd_ == -1 || waiting_connect_) return false;
  ssize_t rv = PeekByte(socket_fd_);
  if (rv >= 0) return false;  // Data waiting, or the peer closed.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

int SocketPosix::Read(NetBuffer* buf, int buf_len,
                      NetCompletionCallback callback) {
  CHECK(callback);
  int rv = ReadOrWatch(buf, buf_len);
  if (rv == ERR_IO_PENDING) {
    // Retried in place when the pump reports the descriptor readable: no
    // callback of this socket's own is made per read.
    read_buf_ = buf;
    read_buf_len_ = buf_len;
    read_callback_ = std::move(callback);
  }
  return rv;
}

int SocketPosix::ReadWhenReady(NetBuffer* buf, int buf_len,
                               NetCompletionCallback callback) {
  CHECK(callback);
  int rv = ReadOrWatch(buf, buf_len);
  if (rv == ERR_IO_PENDING) read_if_ready_callback_ = std::move(callback);
  return rv;
}

int SocketPosix::ReadOrWatch(NetBuffer* buf, int buf_len) {
  CHECK_NE(-1, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(read_callback_.is_null() && read_if_ready_callback_.is_null())
      << "A read is already pending";
  CHECK_GE(buf_len, 0);

  // Always try first: bytes may have arrived since the last read even
  // when the pump has not reported them yet.
  int rv = DoRead(buf, buf_len);
  if (rv != ERR_IO_PENDING) return rv;

  // The watch stays registered between reads (see ReadCompleted).
  if (!read_watching_) {
    if (!base::WatchFileDescriptor(socket_fd_, true,
                                   base::FdInterest::READABLE,
                                   &read_socket_watcher_, this)) {
      PLOG(ERROR) << "WatchFileDescriptor failed on read";
      return ErrnoToNetError(errno);
    }
    read_watching_ = true;
  }
  return ERR_IO_PENDING;
}

int SocketPosix::CancelReadWhenReady() {
  StopWatchingRead();
  read_if_ready_callback_.Reset();
  // A Read pending instead is dropped as well, so that nothing is left
  // that could never complete.
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  read_callback_.Reset();
  return OK;
}

int SocketPosix::DoRead(NetBuffer* buf, int buf_len) {
  CHECK_LE(buf_len, buf->size());
  // One read in a thousand is timed, each read alike.
  thread_local constinit base::SampleCountdown timed_reads(0.001);
  const bool sample = timed_reads.Next();
  const base::MonotonicTime start =
      sample ? base::MonotonicNow() : base::MonotonicTime();
  ssize_t rv = base::RetryOnEintr(
      [&] { return read(socket_fd_, buf->data(), buf_len); });
  const int os_error = errno;
  if (sample) {
    base::RecordHistogramCustomMicrosecondsTimes(
        "Net.SocketPosix.DoReadDuration", base::MonotonicNow() - start,
        base::TimeDelta::FromMicroseconds(1), base::TimeDelta::FromSeconds(1),
        50);
  }
  return rv >= 0 ? static_cast<int>(rv) : ErrnoToNetError(os_error);
}

void SocketPosix::ReadCompleted() {
  CHECK(read_buf_);
  // The watch is kept: a reader usually reads again at once, and taking the
  // descriptor out of epoll and back costs two system calls a read.
  int rv = DoRead(read_buf_.get(), read_buf_len_);
  if (rv == ERR_IO_PENDING) return;
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  std::move(read_callback_).Run(rv);
}

void SocketPosix::ReadReady() {
  std::move(read_if_ready_callback_).Run(OK);
}

void SocketPosix::StopWatchingRead() {
  read_socket_watcher_.StopWatching();
  read_watching_ = false;
}

int SocketPosix::Write(NetBuffer* buf, int buf_len,
                       NetCompletionCallback callback,
                       const TrafficAnnotation& /*traffic_annotation*/) {
  CHECK_NE(-1, socket_fd_);
  CHECK(!waiting_connect_);
  CHECK(write_callback_.is_null()) << "A write is already pending";
  CHECK(callback);
  CHECK_LT(0, buf_len);

  int rv = DoWrite(buf, buf_len);
  if (rv != ERR_IO_PENDING) return rv;

  if (!base::WatchFileDescriptor(socket_fd_, true, base::FdInterest::WRITABLE,
                                 &write_socket_watcher_, this)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on write";
    return ErrnoToNetError(errno);
  }
  write_buf_ = buf;
  write_buf_len_ = buf_len;
  write_callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int SocketPosix::DoWrite(NetBuffer* buf, int buf_len) {
  CHECK_LE(buf_len, buf->size());
  ssize_t rv = base::RetryOnEintr(
      [&] { return send(socket_fd_, buf->data(), buf_len, MSG_NOSIGNAL); });
  if (rv < 0) return ErrnoToNetError(errno);
  CHECK_LE(rv, buf_len);
  return static_cast<int>(rv);
}

void SocketPosix::WriteCompleted() {
  int rv = DoWrite(write_buf_.get(), write_buf_len_);
  if (rv == ERR_IO_PENDING) return;
  write_socket_watcher_.StopWatching();
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  std::move(write_callback_).Run(rv);
}

int SocketPosix::GetLocalAddress(SockaddrStorage* address) const {
  CHECK(address);
  address->addr_len = sizeof(address->addr_storage);
  if (getsockname(socket_fd_, address->addr, &address->addr_len) < 0) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

int SocketPosix::GetPeerAddress(SockaddrStorage* address) const {
  CHECK(address);
  if (!HasPeerAddress()) return ERR_SOCKET_NOT_CONNECTED;
  *address = *peer_address_;
  return OK;
}

void SocketPosix::SetPeerAddress(const SockaddrStorage& address) {
  peer_address_.emplace(address);
}

void SocketPosix::Close() {
  accept_socket_watcher_.StopWatching();
  StopWatchingRead();
  write_socket_watcher_.StopWatching();
  accept_retry_timer_.Stop();

  if (socket_fd_ != -1) {
    if (close(socket_fd_) < 0) DPLOG(ERROR) << "close() failed";
    socket_fd_ = -1;
  }

  accept_socket_ = nullptr;
  accept_callback_.Reset();
  accept_shortage_errno_ = 0;
  accept_retry_delay_ = base::TimeDelta();

  read_buf_ = nullptr;
  read_buf_len_ = 0;
  read_callback_.Reset();
  read_if_ready_callback_.Reset();

  write_buf_ = nullptr;
  write_buf_len_ = 0;
  write_callback_.Reset();

  waiting_connect_ = false;
  peer_address_.reset();
}

void SocketPosix::OnFileCanReadWithoutBlocking(int /*fd*/) {
  TRACE_EVENT("disabled-by-default-net",
              "SocketPosix::OnFileCanReadWithoutBlocking");
  if (accept_callback_) {
    AcceptCompleted();
  } else if (read_callback_) {
    ReadCompleted();
  } else if (read_if_ready_callback_) {
    ReadReady();
  } else if (read_watching_) {
    // Nobody reads now: a watch left registered would report the waiting
    // bytes on every poll.
    StopWatchingRead();
  }
}

void SocketPosix::OnFileCanWriteWithoutBlocking(int /*fd*/) {
  if (waiting_connect_) {
    ConnectCompleted();
  } else if (write_callback_) {
    WriteCompleted();
  }
}

}  // namespace net
