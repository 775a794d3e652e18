/*
 * Drives one outgoing TCP connection through a two-step state machine and passes reads and writes
 * to a TcpSocketPosix. Connect starts a loop that alternates an attempt at the current endpoint
 * with the handling of its result. A failed attempt closes the socket and moves on to the next
 * endpoint; a pending one re-enters the loop from the socket's callback or the attempt timer. The
 * caller's callbacks are stored only while an operation is pending, and synchronous results are
 * just returned. An open socket with current_address_index_ at 0 or more means connecting or
 * connected.
 */
#include "net/socket/tcp_client_socket.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/power_monitor/power_monitor.h"
#include "net/base/net_errors.h"
#include "net/socket/restricted_port_settings.h"
#include "net/socket/socket_posix.h"

namespace net {

constinit const base::Feature kTimeoutTcpConnectAttempt{
    "TimeoutTcpConnectAttempt", base::FEATURE_DISABLED_BY_DEFAULT};
// The bound holds per attempt, not per Connect: three endpoints that all hang can take 3 x 30 = 90
// seconds with the default.
constinit const base::FeatureParam<base::TimeDelta>
    kTimeoutTcpConnectAttemptMax{&kTimeoutTcpConnectAttempt,
                                 "TimeoutTcpConnectAttemptMax",
                                 base::TimeDelta::FromSeconds(30)};

TcpClientSocket::TcpClientSocket(const EndpointList& addresses,
                                 NetLog* net_log, const NetLogSource& source,
                                 NetworkHandle network)
    : TcpClientSocket(TcpSocketPosix::Create(net_log, source), addresses,
                      /*current_address_index=*/-1, std::nullopt, network) {}

TcpClientSocket::TcpClientSocket(
    std::unique_ptr<TcpSocketPosix> connected_socket,
    const IPEndPoint& peer_address)
    : TcpClientSocket(std::move(connected_socket), EndpointList(peer_address),
                      /*current_address_index=*/0, std::nullopt,
                      kInvalidNetworkHandle) {}

std::unique_ptr<TcpClientSocket> TcpClientSocket::CreateFromBoundSocket(
    std::unique_ptr<TcpSocketPosix> bound_socket,
    const EndpointList& addresses, const IPEndPoint& bound_address,
    NetworkHandle network) {
  // make_unique cannot reach the private constructor. The index -1 lets Connect go ahead although
  // the socket is already open.
  return std::unique_ptr<TcpClientSocket>(
      new TcpClientSocket(std::move(bound_socket), addresses,
                          /*current_address_index=*/-1, bound_address,
                          network));
}

TcpClientSocket::TcpClientSocket(std::unique_ptr<TcpSocketPosix> socket,
                                 const EndpointList& addresses,
                                 int current_address_index,
                                 std::optional<IPEndPoint> bind_address,
                                 NetworkHandle network)
    : socket_(std::move(socket)),
      bind_address_(std::move(bind_address)),
      addresses_(addresses),
      current_address_index_(current_address_index),
      network_(network) {
  CHECK(socket_);
  // A socket that is not open yet gets these options from OpenSocket instead.
  if (socket_->IsValid()) socket_->SetDefaultOptionsForClient();
  base::PowerMonitorInstance().AddSuspendObserver(this);
}

TcpClientSocket::~TcpClientSocket() {
  Disconnect();
  base::PowerMonitorInstance().RemoveSuspendObserver(this);
}

int TcpClientSocket::Bind(const IPEndPoint& address) {
  CHECK_EQ(-1, current_address_index_) << "Bind after a connect began";
  CHECK(!bind_address_) << "Bound twice";
  if (!socket_->IsValid()) {
    int rv = OpenSocket(address.GetFamily());
    if (rv != OK) return rv;
  }
  int rv = socket_->Bind(address);
  if (rv != OK) return rv;
  // Stored only after success. DoConnect binds each socket it opens for a later attempt to this
  // address again.
  bind_address_ = address;
  return OK;
}

bool TcpClientSocket::SetKeepAlive(bool enable, int delay_seconds) {
  return socket_->SetKeepAlive(enable, delay_seconds);
}

bool TcpClientSocket::SetNoDelay(bool no_delay) {
  return socket_->SetNoDelay(no_delay);
}

void TcpClientSocket::SetPreConnectHook(PreConnectHook hook) {
  before_connect_hook_ = std::move(hook);
}

int TcpClientSocket::Connect(NetCompletionCallback callback) {
  CHECK(callback);
  // Connecting or connected already.
  if (socket_->IsValid() && current_address_index_ >= 0) return OK;

  if (was_disconnected_on_suspend_) {
    Disconnect();
    was_disconnected_on_suspend_ = false;
  }

  socket_->StartLoggingConnectAttempts(addresses_);
  current_address_index_ = 0;
  next_connect_state_ = ConnectState::Connect;
  int rv = DoConnectLoop(OK);
  // Only a pending connect keeps the callback; a synchronous result is returned and the callback
  // never runs.
  if (rv == ERR_IO_PENDING) {
    connect_callback_ = std::move(callback);
  } else {
    socket_->EndLoggingConnectAttempts(rv);
  }
  return rv;
}

// Runs steps until one is pending or sets no next step. Take a refused endpoint and then a good
// one, both answering at once: Connect gives the refusal, ConnectComplete turns it into OK and
// sets Connect, the second Connect gives OK, and ConnectComplete returns OK without a next step,
// which ends the loop.
int TcpClientSocket::DoConnectLoop(int result) {
  CHECK_NE(ConnectState::None, next_connect_state_);
  int rv = result;
  do {
    const ConnectState state = next_connect_state_;
    next_connect_state_ = ConnectState::None;
    switch (state) {
      case ConnectState::Connect:
        CHECK_EQ(OK, rv);
        rv = DoConnect();
        break;
      case ConnectState::ConnectComplete:
        rv = DoConnectComplete(rv);
        break;
      case ConnectState::None:
        NOTREACHED() << "bad connect state";
    }
  } while (rv != ERR_IO_PENDING && next_connect_state_ != ConnectState::None);
  return rv;
}

int TcpClientSocket::DoConnect() {
  CHECK_GE(current_address_index_, 0);
  CHECK_LT(static_cast<size_t>(current_address_index_), addresses_.size());
  const IPEndPoint& endpoint = addresses_[current_address_index_];

  // WasUsed keeps answering for the old connection after a disconnect; the flag is cleared only
  // here, when the next attempt begins.
  if (previously_disconnected_) {
    was_ever_used_ = false;
    previously_disconnected_ = false;
  }
  // Set before the first early return, so that a restricted port, a failed open or a failing hook
  // also goes through DoConnectComplete and lets the next endpoint be tried.
  next_connect_state_ = ConnectState::ConnectComplete;

  if (!RestrictedPortSettings::IsPortAllowed(endpoint)) return ERR_UNSAFE_PORT;

  // Already open when it was bound beforehand. After a failed attempt it is closed, and a new one
  // is opened in this endpoint's address family.
  if (!socket_->IsValid()) {
    int rv = OpenSocket(endpoint.GetFamily());
    if (rv != OK) return rv;
    if (bind_address_) {
      rv = socket_->Bind(*bind_address_);
      if (rv != OK) {
        socket_->Close();
        return rv;
      }
    }
  }

  if (before_connect_hook_) {
    int rv = before_connect_hook_->Run();
    if (rv != OK) return rv;
  }

  // Taken after the hook, so the hook's time does not count as latency. A set value also marks an
  // attempt whose sample is still to be recorded.
  start_connect_attempt_ = base::MonotonicNow();
  if (base::IsFeatureEnabled(kTimeoutTcpConnectAttempt)) {
    const base::TimeDelta timeout =
        base::CachedFeatureParamValue(kTimeoutTcpConnectAttemptMax);
    if (!timeout.IsMax()) {
      connect_attempt_timer_.Start(
          FROM_HERE, timeout,
          base::BindSingleUse(&TcpClientSocket::OnConnectAttemptTimeout,
                              weak_factory_.GetWeakHandle()));
    }
  }
  return ConnectToAddress(endpoint);
}

int TcpClientSocket::ConnectToAddress(const IPEndPoint& endpoint) {
  // DisconnectInternal voids the weak handle, so the completion of an abandoned attempt cannot
  // reach the loop during the next one.
  return socket_->Connect(
      endpoint, base::BindSingleUse(&TcpClientSocket::DidCompleteConnect,
                                    weak_factory_.GetWeakHandle()));
}

int TcpClientSocket::OpenSocket(AddressFamily family) {
  CHECK(!socket_->IsValid());
  int rv = socket_->Open(family);
  if (rv != OK) return rv;
  if (network_ != kInvalidNetworkHandle) {
    // Binding a socket to a network is not supported on this platform.
    socket_->Close();
    return ERR_NOT_IMPLEMENTED;
  }
  socket_->SetDefaultOptionsForClient();
  return OK;
}

int TcpClientSocket::DoConnectComplete(int result) {
  // Unset when the attempt failed before the connect call, for example on a restricted port, so
  // such failures leave no sample.
  if (start_connect_attempt_) EmitConnectAttemptHistograms(result);
  if (result == OK) return OK;
  // A suspend ends the whole connect, not just this attempt.
  if (result == ERR_NETWORK_IO_SUSPENDED) return result;

  DisconnectInternal();
  // With two endpoints, index 0 gives 0 + 1 < 2: the error is dropped and OK sends the loop to the
  // next one. Index 1 gives 2 < 2, which is false, and its error is final.
  if (static_cast<size_t>(current_address_index_) + 1 < addresses_.size()) {
    next_connect_state_ = ConnectState::Connect;
    ++current_address_index_;
    return OK;
  }
  return result;
}

// The attempt ends as if the socket had reported the error: DoConnectComplete closes it and goes
// on to the next endpoint if there is one.
void TcpClientSocket::OnConnectAttemptTimeout() {
  DidCompleteConnect(ERR_TIMED_OUT);
}

void TcpClientSocket::DidCompleteConnect(int result) {
  CHECK_EQ(ConnectState::ConnectComplete, next_connect_state_);
  CHECK(connect_callback_);
  int rv = DoConnectLoop(result);
  if (rv == ERR_IO_PENDING) return;
  socket_->EndLoggingConnectAttempts(rv);
  // Comes last, because the callback may destroy this object.
  std::move(connect_callback_).Run(rv);
}

// Needs start_connect_attempt_ to be set. Any result but OK counts as an error, including
// ERR_ABORTED from a disconnect.
void TcpClientSocket::EmitConnectAttemptHistograms(int result) {
  const base::TimeDelta latency = base::MonotonicNow() - *start_connect_attempt_;
  start_connect_attempt_.reset();
  connect_attempt_timer_.Stop();
  base::RecordHistogramCustomTimes(result == OK
                                    ? "Net.TcpConnectAttempt.Latency.Success"
                                    : "Net.TcpConnectAttempt.Latency.Error",
                                latency, base::TimeDelta::FromMilliseconds(10),
                                base::TimeDelta::FromMinutes(3), 50);
}

void TcpClientSocket::Disconnect() {
  // Runs before the index is reset, since DisconnectInternal reads it to tell whether a connect
  // had begun.
  DisconnectInternal();
  // A connect cut short is over: a later suspend must not try to finish it.
  next_connect_state_ = ConnectState::None;
  current_address_index_ = -1;
  bind_address_.reset();
  was_disconnected_on_suspend_ = false;
  connect_callback_.Reset();
  read_callback_.Reset();
  write_callback_.Reset();
}

void TcpClientSocket::DisconnectInternal() {
  if (start_connect_attempt_) EmitConnectAttemptHistograms(ERR_ABORTED);
  total_received_bytes_ = 0;
  previously_disconnected_ = socket_->IsValid() && current_address_index_ >= 0;
  socket_->Close();
  // Besides the connect completion and the timer's task, this voids the handle that
  // OnSystemSuspend holds, which tells it that a read callback disconnected.
  weak_factory_.InvalidateAll();
}

bool TcpClientSocket::IsConnected() const { return socket_->IsConnected(); }

bool TcpClientSocket::IsConnectedAndNoData() const {
  return socket_->IsConnectedAndNoData();
}

int TcpClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return socket_->GetPeerAddress(address);
}

// After a failed connect the bind address is still returned; after Disconnect it is gone and the
// result is ERR_SOCKET_NOT_CONNECTED.
int TcpClientSocket::GetLocalAddress(IPEndPoint* address) const {
  CHECK(address);
  if (!socket_->IsValid()) {
    if (!bind_address_) return ERR_SOCKET_NOT_CONNECTED;
    *address = *bind_address_;
    return OK;
  }
  return socket_->GetLocalAddress(address);
}

const SourcedNetLog& TcpClientSocket::GetNetLog() const {
  return socket_->net_log();
}

bool TcpClientSocket::WasUsed() const { return was_ever_used_; }

int TcpClientSocket::NegotiatedProtocol() const { return 0; }

bool TcpClientSocket::GetTlsInfo(SSLInfo* /*info*/) { return false; }

int64_t TcpClientSocket::TotalReceivedBytes() const {
  return total_received_bytes_;
}

void TcpClientSocket::ApplyTag(const SocketTag& tag) { socket_->ApplyTag(tag); }

// One read may be pending at a time, and ReadWhenReady shares the slot. The socket gets the shared
// ReadDone callback while the caller's waits in read_callback_. Bytes are counted here for a
// synchronous result and in DidCompleteRead for a later one.
int TcpClientSocket::Read(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback) {
  if (was_disconnected_on_suspend_) return ERR_NETWORK_IO_SUSPENDED;
  CHECK(read_callback_.is_null());
  int rv = socket_->Read(buf, buf_len, ReadDone());
  if (rv == ERR_IO_PENDING) {
    read_callback_ = std::move(callback);
  } else if (rv > 0) {
    was_ever_used_ = true;
    total_received_bytes_ += rv;
  }
  return rv;
}

int TcpClientSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                   NetCompletionCallback callback) {
  if (was_disconnected_on_suspend_) return ERR_NETWORK_IO_SUSPENDED;
  CHECK(read_callback_.is_null());
  int rv = socket_->ReadWhenReady(buf, buf_len, ReadDone());
  if (rv == ERR_IO_PENDING) {
    read_callback_ = std::move(callback);
  } else if (rv > 0) {
    was_ever_used_ = true;
    total_received_bytes_ += rv;
  }
  return rv;
}

// Dropping the callback frees the slot for the next read. A closed socket has nothing to cancel,
// hence OK.
int TcpClientSocket::CancelReadWhenReady() {
  read_callback_.Reset();
  return socket_->IsValid() ? socket_->CancelReadWhenReady() : OK;
}

const base::ReusableCallback<void(int)>& TcpClientSocket::ReadDone() {
  if (!read_done_) {
    read_done_ = base::BindReusable(&TcpClientSocket::DidCompleteRead, this);
  }
  return read_done_;
}

void TcpClientSocket::DidCompleteRead(int result) {
  CHECK(read_callback_);
  if (result > 0) {
    total_received_bytes_ += result;
    was_ever_used_ = true;
  }
  std::move(read_callback_).Run(result);
}

// One write at a time, independent of a pending read. A positive result may be less than buf_len;
// the caller sends the rest.
int TcpClientSocket::Write(NetBuffer* buf, int buf_len,
                           NetCompletionCallback callback,
                           const TrafficAnnotation& traffic_annotation) {
  if (was_disconnected_on_suspend_) return ERR_NETWORK_IO_SUSPENDED;
  CHECK(write_callback_.is_null());
  if (!write_done_) {
    write_done_ = base::BindReusable(&TcpClientSocket::DidCompleteWrite, this);
  }
  int rv = socket_->Write(buf, buf_len, write_done_, traffic_annotation);
  if (rv == ERR_IO_PENDING) {
    write_callback_ = std::move(callback);
  } else if (rv > 0) {
    was_ever_used_ = true;
  }
  return rv;
}

void TcpClientSocket::DidCompleteWrite(int result) {
  CHECK(write_callback_);
  if (result > 0) was_ever_used_ = true;
  std::move(write_callback_).Run(result);
}

// The descriptor's setters need an open socket, and this one closes its
// socket on its own: after a failed connect (a pre-connect hook that fails
// included), on a suspend, before the first connect. Its owner may still
// ask then, so that is answered here, as GetLocalAddress does.
int TcpClientSocket::SetReceiveBufferSize(int32_t size) {
  if (!socket_->IsValid()) return ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetReceiveBufferSize(size);
}

int TcpClientSocket::SetSendBufferSize(int32_t size) {
  if (!socket_->IsValid()) return ERR_SOCKET_NOT_CONNECTED;
  return socket_->SetSendBufferSize(size);
}

void TcpClientSocket::OnSuspend() { OnSystemSuspend(); }

void TcpClientSocket::OnSystemSuspend() {
  if (next_connect_state_ != ConnectState::None) {
    socket_->Close();
    DidCompleteConnect(ERR_NETWORK_IO_SUSPENDED);
    return;
  }
  if (!socket_->IsValid()) return;

  socket_->Close();
  // Set before the callbacks run, so that a read or write started from one of them gets the
  // suspend error instead of reaching the closed socket.
  was_disconnected_on_suspend_ = true;

  base::WeakHandle<TcpClientSocket> weak_this = weak_factory_.GetWeakHandle();
  // Moved to a local, since the read callback may destroy this object and its members. If it does,
  // or disconnects, the weak handle is void and the write callback is dropped without running.
  NetCompletionCallback write_callback = std::move(write_callback_);
  if (read_callback_) std::move(read_callback_).Run(ERR_NETWORK_IO_SUSPENDED);
  if (weak_this.IsValid() && write_callback) {
    std::move(write_callback).Run(ERR_NETWORK_IO_SUSPENDED);
  }
}

}  // namespace net
