/*
 * Drives one socket request from Init through the pool to a held socket and back. A result known
 * at once goes through HandleInitCompletion inside Init, while ERR_IO_PENDING parks the callback
 * until OnIOComplete. A valid destination in group_key_ marks a live request or a held socket, and
 * ResetInternal reads it with the initialized flag to choose between releasing, cancelling and
 * doing neither. Error details are cleared separately, so they outlast the reset that follows a
 * failure.
 */
#include "net/socket/pools/client_socket_handle.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/ssl/ssl_cert_request_info.h"

namespace net {

ClientSocketHandle::ClientSocketHandle() = default;

ClientSocketHandle::~ClientSocketHandle() {
  // Kills every handle without making a new generation the handle would
  // never use.
  weak_factory_.InvalidateAndDetach();
  Reset();
}

int ClientSocketHandle::Init(
    const ClientSocketPool::GroupKey& group_key,
    ClientSocketPool::SocketParamsRef socket_params,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    NetRequestPriority priority, const SocketTag& socket_tag,
    ClientSocketPool::RespectLimits respect_limits,
    NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback,
    ClientSocketPool* pool, const SourcedNetLog& net_log) {
  requesting_source_ = net_log.source();
  CHECK(group_key.destination().IsValid());
  // Gives back what an earlier Init left, before the new pool and key overwrite the fields that
  // releasing or cancelling needs.
  ResetInternal(true, false);
  ResetErrorState();
  // Pool and key are set as a pair: ResetInternal requires a pool whenever the key's destination
  // is valid.
  pool_ = pool;
  group_key_ = group_key;
  // A plain pointer: the pool drops the completion when the request is
  // cancelled, which every reset of this handle does.
  NetCompletionCallback io_callback =
      base::BindSingleUse(&ClientSocketHandle::OnIOComplete, this);
  int rv = pool_->RequestSocket(group_key, std::move(socket_params),
                                proxy_annotation, priority, socket_tag,
                                respect_limits, this, std::move(io_callback),
                                proxy_auth_callback, net_log);
  // Only a pending request keeps the caller's callback; otherwise the return value is the sole
  // report.
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
  } else {
    HandleInitCompletion(rv);
  }
  return rv;
}

void ClientSocketHandle::SetPriority(NetRequestPriority priority) {
  if (socket()) return;
  if (pool_) pool_->SetPriority(group_key_, this, priority);
}

LoadState ClientSocketHandle::GetLoadState() const {
  CHECK(!is_initialized());
  // A reset, or a failure without a socket, clears the key, so asking after either one stops here.
  CHECK(group_key_.destination().IsValid());
  if (!pool_) return LoadState::IDLE;
  return pool_->GetLoadState(group_key_, this);
}

void ClientSocketHandle::AddHigherLayeredPool(HigherLayeredPool* higher_pool) {
  CHECK(higher_pool);
  CHECK(!higher_pool_);
  // Remembered only when a pool took the registration, so that ResetInternal undoes exactly what
  // was done.
  if (pool_) {
    pool_->AddHigherLayeredPool(higher_pool);
    higher_pool_ = higher_pool;
  }
}

void ClientSocketHandle::RemoveHigherLayeredPool(
    HigherLayeredPool* higher_pool) {
  CHECK(higher_pool == higher_pool_);
  if (pool_) pool_->RemoveHigherLayeredPool(higher_pool);
  higher_pool_ = nullptr;
}

void ClientSocketHandle::Reset() {
  ResetInternal(true, false);
  ResetErrorState();
}

void ClientSocketHandle::DetachFromDestroyedPool() {
  // With the pool, higher pool and key cleared first, ResetInternal makes no call into the pool
  // and just drops the socket.
  pool_ = nullptr;
  higher_pool_ = nullptr;
  group_key_ = ClientSocketPool::GroupKey();
  ResetInternal(false, false);
}

bool ClientSocketHandle::IsPoolStalled() const {
  return pool_ && pool_->IsStalled();
}

void ClientSocketHandle::ResetAndCloseSocket() {
  if (is_initialized() && socket()) socket()->Disconnect();
  // For a request still pending, the second `true` reaches the pool as cancel_connect_job; for a
  // held socket it changes nothing.
  ResetInternal(true, true);
  ResetErrorState();
}

void ClientSocketHandle::CloseIdleSocketsInGroup(std::string_view reason) {
  if (pool_) pool_->CloseIdleSocketsInGroup(group_key_, reason);
}

void ClientSocketHandle::SetAdditionalErrorState(ConnectJob* connect_job) {
  connection_attempts_ = connect_job->GetConnectionAttempts();
  resolve_error_info_ = connect_job->GetResolveErrorInfo();
  is_ssl_error_ = connect_job->IsTlsError();
  const SSLCertRequestInfo* cert_request = connect_job->GetCertRequestInfo();
  ssl_cert_request_info_ =
      cert_request ? std::make_shared<SSLCertRequestInfo>(*cert_request)
                   : nullptr;
}

void ClientSocketHandle::OnIOComplete(int result) {
  TRACE_EVENT("net", "ClientSocketHandle::OnIOComplete");
  // Moved out first, because HandleInitCompletion may reset the handle and callback_ with it.
  // Nothing touches the handle after the callback runs, so the callback may destroy it.
  NetCompletionCallback callback = std::move(callback_);
  HandleInitCompletion(result);
  std::move(callback).Run(result);
}

void ClientSocketHandle::HandleInitCompletion(int result) {
  CHECK(result != ERR_IO_PENDING);
  if (result != OK) {
    // The pool hands out a failed job's socket too (a certificate error).
    if (socket()) {
      set_is_initialized(true);
    } else {
      // The request is already over, so there is nothing to cancel.
      ResetInternal(false, false);
    }
    return;
  }
  set_is_initialized(true);
  // The pool must set a generation along with the socket; -1 means that none was given.
  CHECK(group_generation_ != -1);
  SourcedNetLog socket_log = socket()->GetNetLog();
  socket_log.BeginEventReferencingSource(NetLogEventType::SOCKET_IN_USE,
                                         requesting_source_);
}

void ClientSocketHandle::ResetInternal(bool cancel, bool cancel_connect_job) {
  if (group_key_.destination().IsValid()) {
    CHECK(pool_);
    if (is_initialized()) {
      CHECK(socket());
      SourcedNetLog socket_log = socket()->GetNetLog();
      socket_log.EndEvent(NetLogEventType::SOCKET_IN_USE);
      // Ownership moves to the pool, so the SetSocket(nullptr) below finds nothing left to
      // destroy.
      pool_->ReleaseSocket(group_key_, TakeSocket(), group_generation_);
    } else if (cancel) {
      pool_->CancelRequest(group_key_, this, cancel_connect_job);
    }
  }
  set_is_initialized(false);
  SetSocket(nullptr);
  group_key_ = ClientSocketPool::GroupKey();
  set_reuse_type(SocketReuseType::kUnused);
  callback_.Reset();
  // Must come before pool_ is cleared, or the higher pool would stay registered.
  if (higher_pool_) RemoveHigherLayeredPool(higher_pool_);
  pool_ = nullptr;
  idle_time_ = base::TimeDelta();
  set_connect_timing(ConnectTiming());
  set_resolution_details(std::nullopt);
  group_generation_ = -1;
}

void ClientSocketHandle::ResetErrorState() {
  resolve_error_info_ = ResolutionErrorInfo();
  is_ssl_error_ = false;
  ssl_cert_request_info_ = nullptr;
}

}  // namespace net
