/*
 * Runs a connect job for each WebSocket request and puts the resulting socket into the request's
 * handle; a released socket is destroyed, not kept for reuse. An unfinished request is tracked by
 * its handle: in the stalled queue while the pool is capped, in pending_connects_ while its job
 * runs, and in pending_callbacks_ once its result waits for delivery. A synchronous result is
 * simply returned, while a later one is posted as a task, so that user code does not run inside
 * the pool's own loops. A slot freed by a failed connect, a cancel or a release lets stalled
 * requests start.
 */
#include "net/socket/pools/websocket_transport_client_socket_pool.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"

namespace net {

// Holds one request's connect job and hears its result.
class WebSocketTransportClientSocketPool::ConnectJobDelegateImpl
    : public ConnectJobDelegate {
 public:
  ConnectJobDelegateImpl(WebSocketTransportClientSocketPool* owner,
                         NetCompletionCallback callback,
                         ClientSocketHandle* handle, SourcedNetLog net_log)
      : owner_(owner),
        callback_(std::move(callback)),
        handle_(handle),
        net_log_(std::move(net_log)) {}

  void OnConnectJobComplete(int result, ConnectJob*) override {
    owner_->OnConnectJobComplete(result, this);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    NOTREACHED() << "the WebSocket pool serves direct connections only";
  }

  // Separate from the constructor because creating the job already needs the delegate's address.
  void set_job(std::unique_ptr<ConnectJob> job) { job_ = std::move(job); }
  ConnectJob* job() const { return job_.get(); }
  // Moves the callback out, so it can be taken once. OnConnectJobComplete and FlushWithError take
  // it before they destroy the delegate.
  NetCompletionCallback TakeCallback() { return std::move(callback_); }
  ClientSocketHandle* handle() const { return handle_; }
  SourcedNetLog& net_log() { return net_log_; }

 private:
  WebSocketTransportClientSocketPool* const owner_;
  NetCompletionCallback callback_;
  std::unique_ptr<ConnectJob> job_;
  ClientSocketHandle* const handle_;
  SourcedNetLog net_log_;
};

WebSocketTransportClientSocketPool::WebSocketTransportClientSocketPool(
    uint64_t max_sockets, const ProxyChain& proxy_chain,
    const ConnectJobCommonParams* common_params,
    SocketPoolAdditionalCapacity additional_capacity)
    : ClientSocketPool(max_sockets, proxy_chain, /*is_for_websockets=*/true,
                       common_params, std::make_unique<ConnectJobFactory>(),
                       std::move(additional_capacity)) {}

WebSocketTransportClientSocketPool::~WebSocketTransportClientSocketPool() {
  // The flush posts its callbacks, but InvalidateAll below drops those tasks, so requests are not
  // called back when the pool goes away. Sockets already handed out are not flushed: their handles
  // must be reset beforehand, or the handed_out_count_ check fails.
  FlushWithError(ERR_ABORTED, "");
  CHECK(pending_connects_.empty());
  CHECK(stalled_queue_.empty() && stalled_map_.empty());
  CHECK(handed_out_count_ == 0);
  weak_factory_.InvalidateAll();
}

void WebSocketTransportClientSocketPool::UnlockEndpoint(
    ClientSocketHandle* handle, WebSocketEndpointLockManager* lock_manager) {
  CHECK(handle->socket());
  IPEndPoint address;
  // The lock is found by the socket's peer address. If that cannot be read, nothing is released
  // here and the lock stays until the socket is destroyed.
  if (handle->socket()->GetPeerAddress(&address) == OK) {
    lock_manager->UnlockEndpoint(address);
  }
}

int WebSocketTransportClientSocketPool::RequestSocket(
    const GroupKey& group_key, SocketParamsRef params,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    NetRequestPriority priority, const SocketTag& socket_tag,
    RespectLimits respect_limits, ClientSocketHandle* handle,
    NetCompletionCallback callback,
    const ProxyAuthCallback& proxy_auth_callback,
    const SourcedNetLog& net_log) {
  CHECK(handle);
  CHECK(!callback.is_null());
  SourcedNetLog request_log = net_log;
  NetLogTcpClientSocketPoolRequestedSocket(request_log, group_key);
  request_log.BeginEvent(NetLogEventType::SOCKET_POOL);
  UpdateStateBeforeAllocation();
  // A request that does not respect limits goes on to connect even when the pool is capped.
  if (respect_limits == RespectLimits::kEnabled &&
      state() == PoolStateCapped) {
    request_log.AddEntry(NetLogEventType::SOCKET_POOL_STALLED_MAX_SOCKETS);
    CHECK(!stalled_map_.contains(handle));
    stalled_queue_.push_back({group_key, std::move(params), proxy_annotation,
                              priority, handle, std::move(callback),
                              proxy_auth_callback, request_log});
    // The stored iterator lets CancelRequest remove this request without searching the queue, so
    // it has to stay valid while other entries come and go.
    stalled_map_[handle] = std::prev(stalled_queue_.end());
    return ERR_IO_PENDING;
  }

  auto delegate = std::make_unique<ConnectJobDelegateImpl>(
      this, std::move(callback), handle, request_log);
  delegate->set_job(CreateConnectJob(group_key, std::move(params),
                                     proxy_annotation, priority, socket_tag,
                                     delegate.get()));
  // The delegate is not in pending_connects_ yet, and OnConnectJobComplete checks that it is. An
  // immediate result therefore has to arrive as the return value, not through the delegate.
  int rv = delegate->job()->Connect();
  request_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_CONNECT_JOB,
      delegate->job()->net_log().source());
  if (rv == ERR_IO_PENDING) {
    CHECK(pending_connects_.emplace(handle, std::move(delegate)).second);
    return rv;
  }
  // The caller gets `rv` and finds the socket, if any, in its handle.
  (void)TryHandOutSocket(rv, delegate.get());
  return rv;
}

// Moves the job's socket, if there is one, into the handle and tells whether it did. This is
// decided by the socket and not by `result`: a socket that comes with an error is handed out and
// counted as well.
bool WebSocketTransportClientSocketPool::TryHandOutSocket(
    int result, ConnectJobDelegateImpl* delegate) {
  ConnectJob* job = delegate->job();
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  const ConnectTiming timing = job->connect_timing();
  ClientSocketHandle* handle = delegate->handle();
  bool handed = false;
  if (result != OK) handle->SetAdditionalErrorState(job);
  if (socket) {
    HandOutSocket(std::move(socket), timing, handle, delegate->net_log());
    handed = true;
  }
  delegate->net_log().EndEventWithNetErrorCode(NetLogEventType::SOCKET_POOL,
                                               result);
  return handed;
}

void WebSocketTransportClientSocketPool::HandOutSocket(
    std::unique_ptr<StreamSocket> socket, const ConnectTiming& timing,
    ClientSocketHandle* handle, SourcedNetLog& net_log) {
  // Read before the move, which leaves `socket` null.
  NetLogSource source = socket->GetNetLog().source();
  handle->SetSocket(std::move(socket));
  handle->set_group_generation(0);
  handle->set_connect_timing(timing);
  net_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_SOCKET, source);
  // Balanced by the decrement in ReleaseSocket.
  ++handed_out_count_;
}

void WebSocketTransportClientSocketPool::OnConnectJobComplete(
    int result, ConnectJobDelegateImpl* delegate) {
  // FlushWithError has already taken the callback and is iterating over pending_connects_;
  // finishing normally would erase the entry from under its iterator.
  if (flushing_) {
    delegate->job()->TakeSocket();  // dropped; the flush does the rest
    return;
  }
  const bool handed = TryHandOutSocket(result, delegate);
  NetCompletionCallback callback = delegate->TakeCallback();
  // Fetched now because the erase destroys the delegate along with the job; `delegate` must not be
  // used after it.
  ClientSocketHandle* handle = delegate->handle();
  CHECK(pending_connects_.erase(handle) == 1);  // destroys the job
  // A handed-out socket keeps the slot its connect occupied: 1 connecting becomes 1 handed out.
  // Without a socket the total drops from 1 to 0, so a stalled request may take the slot.
  if (!handed) {
    UpdateStateAfterRelease();
    ActivateStalledRequest();
  }
  InvokeUserCallbackLater(handle, std::move(callback), result);
}

void WebSocketTransportClientSocketPool::InvokeUserCallbackLater(
    ClientSocketHandle* handle, NetCompletionCallback callback, int rv) {
  // A handle can have one undelivered result at a time. Its presence in this set is what permits
  // the posted task to run the callback, and CancelRequest revokes that by erasing it.
  CHECK(pending_callbacks_.insert(handle).second);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          &WebSocketTransportClientSocketPool::InvokeUserCallback,
          weak_factory_.GetWeakHandle(), handle, handle->GetWeakHandle(),
          std::move(callback), rv));
}

void WebSocketTransportClientSocketPool::InvokeUserCallback(
    ClientSocketHandle* handle,
    base::WeakHandle<ClientSocketHandle> weak_handle,
    NetCompletionCallback callback, int rv) {
  // Until this test passes, `handle` may point to a destroyed object and serves only as a key.
  // Erasing before the callback runs lets the callback start a new request on the same handle.
  if (pending_callbacks_.erase(handle) == 0) return;  // cancelled meanwhile
  CHECK(weak_handle.get());
  std::move(callback).Run(rv);
}

void WebSocketTransportClientSocketPool::ActivateStalledRequest() {
  // Requests start from the front, several in one call if there is room. The state is read again
  // each round because RequestSocket updates it.
  while (!stalled_queue_.empty() && state() == PoolStateUncapped) {
    StalledRequest request = std::move(stalled_queue_.front());
    stalled_queue_.pop_front();
    // Has to precede RequestSocket, which may stall the same handle again and checks that it is
    // not in the map.
    stalled_map_.erase(request.handle);
    // RequestSocket drops the callback of a synchronous result: the holder
    // keeps it for the posted completion.
    NetCompletionCallback callback = std::move(request.callback);
    struct Shared {
      NetCompletionCallback callback;
    };
    // The closure passed to RequestSocket and this function share the callback, and one of them
    // uses it: the closure after ERR_IO_PENDING, otherwise the post below, since the closure has
    // then been dropped without running.
    auto shared = std::make_shared<Shared>(Shared{std::move(callback)});
    int rv = RequestSocket(
        request.group_key, std::move(request.params), request.proxy_annotation,
        request.priority, SocketTag(), RespectLimits::kEnabled, request.handle,
        base::BindSingleUse(
            [](std::shared_ptr<Shared> s, int result) {
              std::move(s->callback).Run(result);
            },
            shared),
        request.proxy_auth_callback, request.net_log);
    if (rv != ERR_IO_PENDING) {
      InvokeUserCallbackLater(request.handle, std::move(shared->callback), rv);
    }
  }
}

void WebSocketTransportClientSocketPool::CancelRequest(
    const GroupKey& /*group_key*/, ClientSocketHandle* handle,
    bool /*cancel_connect_job*/) {
  // A stalled request holds no slot, so removing it frees nothing and no other request needs
  // starting.
  if (auto it = stalled_map_.find(handle); it != stalled_map_.end()) {
    stalled_queue_.erase(it->second);
    stalled_map_.erase(it);
    return;
  }
  // The handle already has a socket when the connect has finished but its callback is still
  // posted. The socket is given back here and the callback is dropped in the else branch below.
  if (std::unique_ptr<StreamSocket> socket = handle->TakeSocket()) {
    ReleaseSocket(handle->group_key(), std::move(socket),
                  handle->group_generation());
  }
  if (pending_connects_.erase(handle) == 1) {
    UpdateStateAfterRelease();
    CHECK(!pending_callbacks_.contains(handle));
  } else {
    pending_callbacks_.erase(handle);
  }
  ActivateStalledRequest();
}

void WebSocketTransportClientSocketPool::ReleaseSocket(
    const GroupKey& /*group_key*/, std::unique_ptr<StreamSocket> socket,
    int64_t /*group_generation*/) {
  CHECK(handed_out_count_ > 0);
  // Lowering the count before the state update makes the slot visible as free, so with a limit of
  // 1 a stalled request can start within this call. The old socket is destroyed after that; if it
  // still holds its endpoint's lock, a new connect to that endpoint queues behind it.
  --handed_out_count_;
  UpdateStateAfterRelease();
  ActivateStalledRequest();
  socket.reset();
}

// Fails connecting requests and then stalled ones with `error`. Sockets already handed out and
// results already posted are left as they are. Failures are only posted, so callers cannot change
// the containers during the two loops.
void WebSocketTransportClientSocketPool::FlushWithError(
    int error, std::string_view reason) {
  flushing_ = true;
  for (auto it = pending_connects_.begin(); it != pending_connects_.end();) {
    ConnectJobDelegateImpl* delegate = it->second.get();
    InvokeUserCallbackLater(delegate->handle(), delegate->TakeCallback(),
                            error);
    delegate->job()->net_log().AddEventWithStringParams(
        NetLogEventType::SOCKET_POOL_CLOSING_SOCKET, "reason", reason);
    // Destroys the delegate and its job, so the callback and the job's log have to be used before
    // this.
    it = pending_connects_.erase(it);
  }
  for (StalledRequest& request : stalled_queue_) {
    InvokeUserCallbackLater(request.handle, std::move(request.callback),
                            error);
  }
  stalled_map_.clear();
  stalled_queue_.clear();
  flushing_ = false;
  set_state(PoolStateUncapped);
}

LoadState WebSocketTransportClientSocketPool::GetLoadState(
    const GroupKey& /*group_key*/, const ClientSocketHandle* handle) const {
  if (stalled_map_.contains(handle)) {
    return LoadState::WAITING_FOR_AVAILABLE_SOCKET;
  }
  // A handle with a posted result has left pending_connects_, so this test must come before the
  // lookup, whose check would fail. Asking about a handle with no request in progress ends in that
  // check too.
  if (pending_callbacks_.contains(handle)) return LoadState::CONNECTING;
  auto it = pending_connects_.find(handle);
  CHECK(it != pending_connects_.end());
  return it->second->job()->GetLoadState();
}

base::DictValue WebSocketTransportClientSocketPool::GetInfoAsValue(
    std::string_view name, std::string_view type) const {
  base::DictValue dict;
  dict.SetStringView("name", name);
  dict.SetStringView("type", type);
  dict.SetInt("handed_out_socket_count", handed_out_count_);
  dict.SetInt("connecting_socket_count",
              static_cast<int>(pending_connects_.size()));
  // Constant, because ReleaseSocket destroys sockets and leaves none idle.
  dict.SetInt("idle_socket_count", 0);
  dict.SetInt("socket_soft_cap", static_cast<int>(SocketSoftCap()));
  dict.SetString("additional_capacity", additional_capacity().ToString());
  return dict;
}

bool WebSocketTransportClientSocketPool::HasActiveSocket(
    const GroupKey& /*group_key*/) const {
  NOTREACHED() << "the WebSocket pool keeps no groups";
}

// Stalled requests are not counted: one socket handed out, two connecting and three requests
// stalled give 3.
uint64_t WebSocketTransportClientSocketPool::TotalSocketCount() const {
  return static_cast<uint64_t>(handed_out_count_) + pending_connects_.size();
}

}  // namespace net
