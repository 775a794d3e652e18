/*
 * Wraps a SocketPosix with address conversion, network logging, received-byte counting and socket
 * options. Open or an accepted connection fills socket_, and most operations require it. Accept,
 * Connect, Read and Write share one pattern: an immediate result goes through a Handle method and
 * is returned, while ERR_IO_PENDING leads later to a Completed method that uses the same handling
 * and then runs the caller's callback. Close drops the socket together with the pending read and
 * write state.
 */
#include "net/socket/tcp_socket_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/received_bytes_total.h"
#include "net/socket/socket_options.h"
#include "net/socket/socket_posix.h"

namespace net {

namespace {

// Adds an entry whose parameters `build()` makes, only while capturing.
template <typename Build>
void AddEntryWithParams(const SourcedNetLog& log, NetLogEventType type,
                        NetLogEventPhase phase, Build build) {
  // The lambda captures build by reference, so it may be run only during this call.
  log.net_log()->AddEntry(type, log.source(), phase,
                          [&](NetLogCaptureMode) { return build(); });
}

base::DictValue NetErrorAndOsErrorParams(int net_error, int os_error) {
  base::DictValue params;
  params.SetInt("net_error", net_error);
  params.SetInt("os_error", os_error);
  return params;
}

}  // namespace

// Turns keep-alive on or off and, when enabling with a nonzero delay, uses that delay both as the
// idle time and as the probe interval. With 45, the first probe goes out after 45 idle seconds and
// unanswered ones repeat every 45 seconds. The first failing option stops the sequence, leaving
// the earlier ones set.
bool SetTcpKeepAlive(int fd, bool enable, int delay_seconds) {
  int on = enable ? 1 : 0;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on))) {
    PLOG(ERROR) << "Failed to set SO_KEEPALIVE on fd: " << fd;
    return false;
  }
  // A zero delay leaves the system's own timing in place.
  if (!enable || delay_seconds == 0) return true;
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &delay_seconds,
                 sizeof(delay_seconds))) {
    PLOG(ERROR) << "Failed to set TCP_KEEPIDLE on fd: " << fd;
    return false;
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &delay_seconds,
                 sizeof(delay_seconds))) {
    PLOG(ERROR) << "Failed to set TCP_KEEPINTVL on fd: " << fd;
    return false;
  }
  return true;
}

std::unique_ptr<TcpSocketPosix> TcpSocketPosix::Create(
    NetLog* net_log, const NetLogSource& source) {
  return std::make_unique<TcpSocketPosix>(net_log, source);
}

TcpSocketPosix::TcpSocketPosix(NetLog* net_log, const NetLogSource& source)
    : net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::SOCKET)) {
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE, source);
}

TcpSocketPosix::~TcpSocketPosix() {
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
  Close();
}

// A successful open replaces any earlier socket. A failed one leaves socket_ null, so IsValid is
// false and a later Open can try again.
int TcpSocketPosix::Open(AddressFamily family) {
  auto socket = std::make_unique<SocketPosix>();
  int rv = socket->Open(AddressFamilyToAf(family));
  socket_ = rv == OK ? std::move(socket) : nullptr;
  return rv;
}

int TcpSocketPosix::Bind(const IPEndPoint& address) {
  CHECK(socket_);
  SockaddrStorage storage;
  if (!address.WriteSockAddr(storage.addr, &storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  return socket_->Bind(storage);
}

int TcpSocketPosix::Listen(int backlog) {
  CHECK(socket_);
  return socket_->Listen(backlog);
}

// The caller's socket and address must outlive a pending accept, because both are filled in only
// on completion. On an immediate result the callback is not run and the return value is the whole
// answer.
int TcpSocketPosix::Accept(std::unique_ptr<TcpSocketPosix>* socket,
                           IPEndPoint* address,
                           NetCompletionCallback callback) {
  CHECK(socket);
  CHECK(address);
  CHECK(callback);
  CHECK(socket_);
  net_log_.BeginEvent(NetLogEventType::TCP_ACCEPT);
  int rv = socket_->Accept(
      &accept_socket_,
      base::BindSingleUse(&TcpSocketPosix::AcceptCompleted, this, socket,
                          address, std::move(callback)));
  // ERR_IO_PENDING leaves the TCP_ACCEPT event open; AcceptCompleted ends it later through the
  // same handler.
  if (rv != ERR_IO_PENDING) rv = HandleAcceptCompleted(socket, address, rv);
  return rv;
}

void TcpSocketPosix::AcceptCompleted(std::unique_ptr<TcpSocketPosix>* socket,
                                     IPEndPoint* address,
                                     NetCompletionCallback callback, int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  std::move(callback).Run(HandleAcceptCompleted(socket, address, rv));
}

// Converts the raw accepted socket and ends the TCP_ACCEPT event. The conversion comes first
// because it can itself turn OK into an error, and the log should show the result the caller gets.
int TcpSocketPosix::HandleAcceptCompleted(
    std::unique_ptr<TcpSocketPosix>* socket, IPEndPoint* address, int rv) {
  if (rv == OK) rv = BuildTcpSocketPosix(socket, address);
  if (rv == OK) {
    AddEntryWithParams(net_log_, NetLogEventType::TCP_ACCEPT,
                       NetLogEventPhase::END, [&] {
                         base::DictValue params;
                         params.SetString("address", address->ToString());
                         return params;
                       });
  } else {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::TCP_ACCEPT, rv);
  }
  return rv;
}

// Wraps accept_socket_ in a new TcpSocketPosix, after reading the peer address. If that address
// can't be read or parsed, the new connection is dropped, the caller's socket is left as it was
// and ERR_ADDRESS_INVALID is returned.
int TcpSocketPosix::BuildTcpSocketPosix(
    std::unique_ptr<TcpSocketPosix>* socket, IPEndPoint* address) {
  CHECK(accept_socket_);
  SockaddrStorage storage;
  if (accept_socket_->GetPeerAddress(&storage) != OK ||
      !address->ReadSockAddr(storage.addr, storage.addr_len)) {
    accept_socket_.reset();
    return ERR_ADDRESS_INVALID;
  }
  // The new socket's log gets this listener's source as its reference, which ties the connection
  // to the listener that accepted it.
  auto accepted = TcpSocketPosix::Create(net_log_.net_log(), net_log_.source());
  // Set directly rather than through Open, which would create a fresh descriptor instead of using
  // the accepted one.
  accepted->socket_ = std::move(accept_socket_);
  *socket = std::move(accepted);
  return OK;
}

int TcpSocketPosix::Connect(const IPEndPoint& address,
                            NetCompletionCallback callback) {
  CHECK(socket_);
  CHECK(callback);
  // A single connect logs its own TCP_CONNECT event. Between StartLoggingConnectAttempts and
  // EndLoggingConnectAttempts the outer event is already open, so trying three addresses gives one
  // TCP_CONNECT around three TCP_CONNECT_ATTEMPT entries.
  if (!logging_multiple_connect_attempts_) {
    LogConnectBegin(EndpointList(address));
  }
  AddEntryWithParams(net_log_, NetLogEventType::TCP_CONNECT_ATTEMPT,
                     NetLogEventPhase::BEGIN, [&] {
                       base::DictValue params;
                       params.SetString("address", address.ToString());
                       return params;
                     });

  SockaddrStorage storage;
  if (!address.WriteSockAddr(storage.addr, &storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  int rv = socket_->Connect(
      storage, base::BindSingleUse(&TcpSocketPosix::ConnectCompleted, this,
                                   std::move(callback)));
  if (rv != ERR_IO_PENDING) rv = HandleConnectCompleted(rv);
  return rv;
}

void TcpSocketPosix::ConnectCompleted(NetCompletionCallback callback, int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  std::move(callback).Run(HandleConnectCompleted(rv));
}

// Ends the attempt's log entry and settles the error the caller sees, for immediate and delayed
// connects alike.
int TcpSocketPosix::HandleConnectCompleted(int rv) {
  if (rv != OK) {
    // Read before anything else, since later calls may overwrite errno.
    const int os_error = errno;
    AddEntryWithParams(net_log_, NetLogEventType::TCP_CONNECT_ATTEMPT,
                       NetLogEventPhase::END, [&] {
                         base::DictValue params;
                         params.SetInt("os_error", os_error);
                         return params;
                       });
    // With the recorded tag cleared, ApplyTag no longer skips a non-default tag that was in use
    // before the failure.
    tag_ = SocketTag();
  } else {
    net_log_.EndEvent(NetLogEventType::TCP_CONNECT_ATTEMPT);
  }
  // An unreachable address while the machine is offline is reported as a missing connection. The
  // change precedes LogConnectEnd, so for a single connect the log and the caller get the same
  // code.
  if (rv == ERR_ADDRESS_UNREACHABLE && NetworkChangeNotifier::IsOffline()) {
    rv = ERR_INTERNET_DISCONNECTED;
  }
  if (!logging_multiple_connect_attempts_) LogConnectEnd(rv);
  return rv;
}

void TcpSocketPosix::LogConnectBegin(const EndpointList& addresses) {
  AddEntryWithParams(net_log_, NetLogEventType::TCP_CONNECT,
                     NetLogEventPhase::BEGIN,
                     [&] { return addresses.ToLogParams(); });
}

void TcpSocketPosix::LogConnectEnd(int net_error) {
  if (net_error != OK) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::TCP_CONNECT, net_error);
    return;
  }
  // Without a capture the event ends with no parameters, which saves the two address lookups
  // below.
  if (!net_log_.IsCapturing()) {
    net_log_.EndEvent(NetLogEventType::TCP_CONNECT);
    return;
  }
  IPEndPoint local;
  IPEndPoint peer;
  int rv = GetLocalAddress(&local);
  if (rv == OK) rv = GetPeerAddress(&peer);
  AddEntryWithParams(net_log_, NetLogEventType::TCP_CONNECT,
                     NetLogEventPhase::END, [&] {
                       base::DictValue params;
                       // A failed address lookup is only noted in the log; it does not change the
                       // outcome of the connect.
                       if (rv != OK) {
                         params.SetInt("get_address_net_error", rv);
                       } else {
                         params.SetString("local_address", local.ToString());
                         params.SetString("remote_address", peer.ToString());
                       }
                       return params;
                     });
}

// Must be paired with EndLoggingConnectAttempts; a second start before that is fatal.
void TcpSocketPosix::StartLoggingConnectAttempts(
    const EndpointList& addresses) {
  CHECK(!logging_multiple_connect_attempts_);
  logging_multiple_connect_attempts_ = true;
  LogConnectBegin(addresses);
}

void TcpSocketPosix::EndLoggingConnectAttempts(int net_error) {
  CHECK(logging_multiple_connect_attempts_);
  LogConnectEnd(net_error);
  // Reset last, so that the next plain Connect logs its own TCP_CONNECT event again.
  logging_multiple_connect_attempts_ = false;
}

bool TcpSocketPosix::IsConnected() const {
  return socket_ && socket_->IsConnected();
}

bool TcpSocketPosix::IsConnectedAndNoData() const {
  return socket_ && socket_->IsConnectedAndNoData();
}

int TcpSocketPosix::Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) {
  CHECK(socket_);
  CHECK(callback);
  // Bound once and reused, so later reads need no new binding; the caller's own callback waits in
  // read_callback_.
  if (!read_done_) {
    read_done_ = base::BindReusable(&TcpSocketPosix::ReadCompleted, this);
  }
  int rv = socket_->Read(buf, buf_len, read_done_);
  if (rv != ERR_IO_PENDING) return HandleReadCompleted(buf, rv);
  // The reference keeps the buffer alive until ReadCompleted, even if the caller lets go of it.
  // Nothing is stored for an immediate result.
  read_buf_ = buf;
  read_callback_ = std::move(callback);
  return rv;
}

// Unlike Read, keeps no reference to the buffer while pending. Completion only says that reading
// may be tried again, and the caller then has to call once more to get the data.
int TcpSocketPosix::ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) {
  CHECK(socket_);
  CHECK(callback);
  if (!read_if_ready_done_) {
    read_if_ready_done_ =
        base::BindReusable(&TcpSocketPosix::ReadIfReadyCompleted, this);
  }
  int rv = socket_->ReadWhenReady(buf, buf_len, read_if_ready_done_);
  if (rv != ERR_IO_PENDING) return HandleReadCompleted(buf, rv);
  read_callback_ = std::move(callback);
  return rv;
}

int TcpSocketPosix::CancelReadWhenReady() {
  CHECK(socket_);
  // The socket below drops a pending Read too: its buffer goes with it.
  read_callback_.Reset();
  read_buf_ = nullptr;
  return socket_->CancelReadWhenReady();
}

void TcpSocketPosix::ReadCompleted(int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  // Taken out first: the callback may destroy this socket or read again.
  NetBufferRef<NetBuffer> buf = std::move(read_buf_);
  rv = HandleReadCompleted(buf.get(), rv);
  std::move(read_callback_).Run(rv);
}

void TcpSocketPosix::ReadIfReadyCompleted(int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  // Only OK or an error may arrive here, never a byte count. No bytes are logged or counted at
  // this point; that happens when the repeated read returns them.
  CHECK_GE(OK, rv);
  if (rv < 0) HandleReadCompletedHelper(rv);
  std::move(read_callback_).Run(rv);
}

// Takes a byte count or a negative error. An error is only logged, while a count is logged with
// the data and added to the received total. Zero, the end of the stream, takes the second path and
// adds nothing to the total.
int TcpSocketPosix::HandleReadCompleted(NetBuffer* buf, int rv) {
  if (rv < 0) {
    HandleReadCompletedHelper(rv);
    return rv;
  }
  net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED, rv,
                                buf->data());
  IncrementBytesReceived(rv);
  return rv;
}

void TcpSocketPosix::HandleReadCompletedHelper(int rv) {
  // Saved before logging, which could itself change errno.
  const int os_error = errno;
  AddEntryWithParams(net_log_, NetLogEventType::SOCKET_READ_ERROR,
                     NetLogEventPhase::NONE,
                     [&] { return NetErrorAndOsErrorParams(rv, os_error); });
}

int TcpSocketPosix::Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) {
  CHECK(socket_);
  CHECK(callback);
  if (!write_done_) {
    write_done_ = base::BindReusable(&TcpSocketPosix::WriteCompleted, this);
  }
  int rv = socket_->Write(buf, buf_len, write_done_, traffic_annotation);
  if (rv != ERR_IO_PENDING) return HandleWriteCompleted(buf, rv);
  // Held until WriteCompleted, which needs the bytes again for the log.
  write_buf_ = buf;
  write_callback_ = std::move(callback);
  return rv;
}

void TcpSocketPosix::WriteCompleted(int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  // Moved into a local so that the member is free before the callback runs, which may start
  // another write.
  NetBufferRef<NetBuffer> buf = std::move(write_buf_);
  rv = HandleWriteCompleted(buf.get(), rv);
  std::move(write_callback_).Run(rv);
}

int TcpSocketPosix::HandleWriteCompleted(NetBuffer* buf, int rv) {
  if (rv < 0) {
    const int os_error = errno;
    AddEntryWithParams(net_log_, NetLogEventType::SOCKET_WRITE_ERROR,
                       NetLogEventPhase::NONE,
                       [&] { return NetErrorAndOsErrorParams(rv, os_error); });
    return rv;
  }
  // Logs rv bytes, the amount actually written: if 3 of 5 bytes were taken, only the first 3 are
  // recorded.
  net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, rv,
                                buf->data());
  return rv;
}

// Needs only an open socket, not a connection, so a listener bound to port 0 can learn which port
// the system chose.
int TcpSocketPosix::GetLocalAddress(IPEndPoint* address) const {
  CHECK(address);
  if (!socket_) return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage storage;
  int rv = socket_->GetLocalAddress(&storage);
  if (rv != OK) return rv;
  if (!address->ReadSockAddr(storage.addr, storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  return OK;
}

int TcpSocketPosix::GetPeerAddress(IPEndPoint* address) const {
  CHECK(address);
  // Stricter than GetLocalAddress: a socket that is open but not connected gets
  // ERR_SOCKET_NOT_CONNECTED. The check also covers a null socket_.
  if (!IsConnected()) return ERR_SOCKET_NOT_CONNECTED;
  SockaddrStorage storage;
  int rv = socket_->GetPeerAddress(&storage);
  if (rv != OK) return rv;
  if (!address->ReadSockAddr(storage.addr, storage.addr_len)) {
    return ERR_ADDRESS_INVALID;
  }
  return OK;
}

int TcpSocketPosix::SetReceiveBufferSize(int32_t size) {
  CHECK(IsValid());
  return SetSocketReceiveBufferSize(socket_->socket_fd(), size);
}

int TcpSocketPosix::SetSendBufferSize(int32_t size) {
  CHECK(IsValid());
  return SetSocketSendBufferSize(socket_->socket_fd(), size);
}

int TcpSocketPosix::SetIPv6Only(bool ipv6_only) {
  CHECK(IsValid());
  // The net:: prefix is needed because this method hides the free function of the same name.
  return net::SetIPv6Only(socket_->socket_fd(), ipv6_only);
}

// Returns false without a socket, whereas the buffer size setters treat that as a fatal caller
// error.
bool TcpSocketPosix::SetKeepAlive(bool enable, int delay_seconds) {
  if (!socket_) return false;
  return SetTcpKeepAlive(socket_->socket_fd(), enable, delay_seconds);
}

bool TcpSocketPosix::SetNoDelay(bool no_delay) {
  if (!socket_) return false;
  return SetTcpNoDelay(socket_->socket_fd(), no_delay) == OK;
}

void TcpSocketPosix::SetDefaultOptionsForClient() {
  CHECK(IsValid());
  // Client defaults are best effort: a socket without them still works,
  // and a keep-alive failure is logged where it happens.
  (void)SetTcpNoDelay(socket_->socket_fd(), true);
  (void)SetTcpKeepAlive(socket_->socket_fd(), true,
                        kClientKeepAliveDelaySeconds);
}

int TcpSocketPosix::SetDefaultOptionsForServer() {
  CHECK(IsValid());
  // Has to be called before Bind, since the system consults the address reuse option when it
  // binds.
  return SetReuseAddr(socket_->socket_fd(), true);
}

// May be called repeatedly, or when nothing is open. Pending read and write callbacks are dropped
// without being run, so a caller waiting for one hears nothing more.
void TcpSocketPosix::Close() {
  TRACE_EVENT("base", "CloseSocketTCP");
  socket_.reset();
  // What a pending read or write would have reported to goes with it.
  read_buf_ = nullptr;
  read_callback_.Reset();
  write_buf_ = nullptr;
  write_callback_.Reset();
  tag_ = SocketTag();
}

void TcpSocketPosix::ApplyTag(const SocketTag& tag) {
  // A tag equal to the recorded one is not applied to the descriptor again.
  if (IsValid() && !(tag == tag_)) tag.Apply(socket_->socket_fd());
  tag_ = tag;
}

// True for any open descriptor, connected or not; use IsConnected to learn whether there is a
// peer.
bool TcpSocketPosix::IsValid() const {
  return socket_ && socket_->socket_fd() != -1;
}

}  // namespace net
