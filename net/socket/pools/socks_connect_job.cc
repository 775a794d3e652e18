/*
 * Chains two connections in one job: a transport job reaches the proxy, then a SOCKS client socket
 * built on its TCP socket performs the handshake. ConnectInternal starts DoLoop; pending steps
 * come back through OnIOComplete, from the transport job by way of OnConnectJobComplete and from
 * the SOCKS socket by a bound callback. Ownership of the TCP socket moves from the transport job
 * to the SOCKS socket, which on success becomes the job's own result.
 */
#include "net/socket/pools/socks_connect_job.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/socks5_client_socket.h"
#include "net/socket/pools/socks_client_socket.h"
#include "net/socket/pools/transport_connect_job.h"

namespace net {

// The zero TimeDelta gives the base class no time limit at the start; the handshake sets one later
// with ResetTimer.
SOCKSConnectJob::SOCKSConnectJob(
    NetRequestPriority priority, const SocketTag& socket_tag,
    const ConnectJobCommonParams* common_params,
    std::shared_ptr<const SOCKSSocketParams> params,
    ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log)
    : ConnectJob(priority, socket_tag, base::TimeDelta(), common_params,
                 delegate, parent_net_log, NetLogSourceType::SOCKS_CONNECT_JOB,
                 NetLogEventType::SOCKS_CONNECT_JOB_CONNECT),
      params_(std::move(params)) {}

SOCKSConnectJob::~SOCKSConnectJob() {
  transport_connect_job_.reset();
  // Points into socket_, so it is cleared before that object is destroyed.
  socks4_socket_ = nullptr;
  socket_.reset();
}

// Relies on next_state_ naming the completion step while an operation is pending. In
// kTransportConnectComplete the transport job still exists and can answer for itself. After the
// job has finished the state is kNone, so this must not be called then.
LoadState SOCKSConnectJob::GetLoadState() const {
  switch (next_state_) {
    case kTransportConnect:
      return LoadState::IDLE;
    case kTransportConnectComplete:
      return transport_connect_job_->GetLoadState();
    case kSOCKSConnect:
    case kSOCKSConnectComplete:
      return LoadState::CONNECTING;
    case kNone:
      break;
  }
  NOTREACHED();
}

// Means the TCP connection to the proxy, not one to the destination: it turns true when the
// handshake step is due.
bool SOCKSConnectJob::HasEstablishedConnection() const {
  return next_state_ == kSOCKSConnect || next_state_ == kSOCKSConnectComplete;
}

void SOCKSConnectJob::OnConnectJobComplete(int result, ConnectJob* job) {
  CHECK(job == transport_connect_job_.get());
  OnIOComplete(result);
}

void SOCKSConnectJob::OnNeedsProxyAuth(const HttpResponseInfo&,
                                       HttpAuthController*,
                                       base::SingleUseClosure, ConnectJob*) {
  // A transport job never meets a proxy challenge.
  NOTREACHED();
}

int SOCKSConnectJob::ConnectInternal() {
  next_state_ = kTransportConnect;
  return DoLoop(OK);
}

// Takes effect while the proxy is being reached. Later the transport job is gone, and a SOCKS4
// socket keeps the priority it was built with.
void SOCKSConnectJob::ChangePriorityInternal(NetRequestPriority priority) {
  if (transport_connect_job_) transport_connect_job_->ChangePriority(priority);
}

void SOCKSConnectJob::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);  // may delete
}

int SOCKSConnectJob::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    // Each step must name its successor again, or the loop ends with its result.
    next_state_ = kNone;
    switch (state) {
      case kTransportConnect: rv = DoTransportConnect(); break;
      case kTransportConnectComplete: rv = DoTransportConnectComplete(rv); break;
      case kSOCKSConnect: rv = DoSOCKSConnect(); break;
      case kSOCKSConnectComplete: rv = DoSOCKSConnectComplete(rv); break;
      case kNone: NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != kNone);
  return rv;
}

int SOCKSConnectJob::DoTransportConnect() {
  next_state_ = kTransportConnectComplete;
  transport_connect_job_ = TransportConnectJob::Create(
      priority(), socket_tag(), common_params(), params_->transport_params(),
      this, &net_log());
  return transport_connect_job_->Connect();
}

int SOCKSConnectJob::DoTransportConnectComplete(int result) {
  // Read before the result is checked, so that a failed lookup of the proxy's name is reported
  // too.
  resolve_error_info_ = transport_connect_job_->GetResolveErrorInfo();
  // Whatever kept the proxy out of reach, the caller hears of the proxy.
  if (result != OK) return ERR_PROXY_CONNECTION_FAILED;
  // The time spent reaching the proxy doesn't count: after 50 seconds there, the handshake still
  // gets its full 30. For SOCKS4 these also cover the lookup of the destination, which is part of
  // that socket's Connect.
  ResetTimer(kHandshakeTimeout);
  next_state_ = kSOCKSConnect;
  return OK;
}

int SOCKSConnectJob::DoSOCKSConnect() {
  next_state_ = kSOCKSConnectComplete;
  std::unique_ptr<StreamSocket> transport = transport_connect_job_->TakeSocket();
  socks4_socket_ = nullptr;
  if (params_->is_socks_v5()) {
    socket_ = std::make_unique<SOCKS5ClientSocket>(
        std::move(transport), params_->destination(),
        params_->traffic_annotation());
  } else {
    auto socks4 = std::make_unique<SOCKSClientSocket>(
        std::move(transport), params_->destination(),
        params_->network_anonymization_key(), priority(),
        common_params()->host_resolver,
        params_->transport_params()->secure_dns_policy,
        params_->traffic_annotation());
    // Keeps the concrete type for GetResolveErrorInfo, as socket_ knows the object just as a
    // StreamSocket.
    socks4_socket_ = socks4.get();
    socket_ = std::move(socks4);
  }
  // Done after TakeSocket has moved the TCP socket out; the transport job has no further use.
  transport_connect_job_.reset();
  return socket_->Connect(base::BindSingleUse(&SOCKSConnectJob::OnIOComplete,
                                              weak_factory_.GetWeakHandle()));
}

int SOCKSConnectJob::DoSOCKSConnectComplete(int result) {
  // For SOCKS4 the destination's lookup replaces the details from the proxy's. With SOCKS5 the
  // pointer is null and those of the transport job stay, since the proxy resolves the name.
  if (socks4_socket_) {
    resolve_error_info_ = socks4_socket_->GetResolveErrorInfo();
  }
  if (result != OK) {
    socket_->Disconnect();
    return result;
  }
  // The socket's ownership leaves this job on the next line, and the raw pointer could dangle once
  // the new owner destroys it.
  socks4_socket_ = nullptr;
  SetSocket(std::move(socket_), std::nullopt);
  return OK;
}

}  // namespace net
