/*
 * Keeps one map entry per locked endpoint; the entry's mere presence is what makes the endpoint
 * locked. A socket's Connect asks its EndpointLock, which either creates the entry and connects at
 * once or joins the entry's queue with a closure to run later. A release clears the holder but
 * leaves the entry until a delayed task wakes the first waiter or erases it. The manager keeps raw
 * pointers to locks, so a lock unregisters in its destructor; a lock keeps a weak handle to the
 * manager, so the manager may be destroyed first.
 */
#include "net/socket/pools/websocket_endpoint_lock_manager.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"

namespace net {

// EndpointLock ----------------------------------------------------------------

WebSocketEndpointLockManager::EndpointLock::EndpointLock(
    WebSocketEndpointLockManager* manager, IPEndPoint endpoint)
    : manager_(manager->weak_factory_.GetWeakHandle()),
      endpoint_(std::move(endpoint)) {}

// A lock that only waited leaves the queue without any delay. A holder is detached first, so that
// the entry keeps no dangling pointer and an UnlockEndpoint call during the delay finds no holder
// to release again.
WebSocketEndpointLockManager::EndpointLock::~EndpointLock() {
  WebSocketEndpointLockManager* manager = manager_.get();
  if (!manager) return;  // the manager went first and took its entries
  if (waiting_) manager->RemoveWaiter(this);
  if (holds_lock_) {
    manager->DetachHolder(this);
    manager->UnlockEndpointAfterDelay(endpoint_);
  }
}

int WebSocketEndpointLockManager::EndpointLock::RequestLock(
    base::SingleUseClosure wake_up) {
  WebSocketEndpointLockManager* manager = manager_.get();
  CHECK(manager);
  int rv = manager->LockEndpoint(endpoint_, this);
  // Storing the closure after queueing is early enough, because a waiter is woken from a posted
  // task and so not before this returns.
  if (rv == ERR_IO_PENDING) wake_up_ = std::move(wake_up);
  return rv;
}

// Manager ---------------------------------------------------------------

WebSocketEndpointLockManager::WebSocketEndpointLockManager() = default;

WebSocketEndpointLockManager::~WebSocketEndpointLockManager() {
  // From here on the locks' handles yield null, so a lock destroyed later does not reach into
  // locks_.
  weak_factory_.InvalidateAll();
}

int WebSocketEndpointLockManager::LockEndpoint(const IPEndPoint& endpoint,
                                               EndpointLock* lock) {
  // An entry whose holder has let go still counts as locked until the delay ends. With a release
  // at 0 ms, a request at 4 ms queues and gets its turn at 10 ms, or later if others are ahead of
  // it.
  auto [it, inserted] = locks_.try_emplace(endpoint);
  if (inserted) {
    it->second.holder = lock;
    lock->holds_lock_ = true;
    return OK;
  }
  it->second.waiters.push_back(lock);
  lock->waiting_ = true;
  return ERR_IO_PENDING;
}

void WebSocketEndpointLockManager::UnlockEndpoint(const IPEndPoint& endpoint) {
  auto it = locks_.find(endpoint);
  if (it == locks_.end() || !it->second.holder) return;
  DetachHolder(it->second.holder);
  UnlockEndpointAfterDelay(endpoint);
}

// Both callers detach the holder first, so an endpoint has at most one of these tasks outstanding.
void WebSocketEndpointLockManager::UnlockEndpointAfterDelay(
    const IPEndPoint& endpoint) {
  ++pending_unlock_count_;
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&WebSocketEndpointLockManager::DelayedUnlockEndpoint,
                          weak_factory_.GetWeakHandle(), endpoint),
      unlock_delay_);
}

void WebSocketEndpointLockManager::DelayedUnlockEndpoint(
    const IPEndPoint& endpoint) {
  CHECK(pending_unlock_count_ > 0);
  --pending_unlock_count_;
  auto it = locks_.find(endpoint);
  if (it == locks_.end()) return;
  LockEntry& entry = it->second;
  if (entry.waiters.empty()) {
    // Erasing the entry is what frees the endpoint: the next request inserts it anew and gets OK.
    locks_.erase(it);
    return;
  }
  EndpointLock* next = entry.waiters.front();
  entry.waiters.pop_front();
  next->waiting_ = false;
  next->holds_lock_ = true;
  entry.holder = next;
  // RequestLock is what fills in the closure. A lock queued by calling LockEndpoint directly would
  // have none and fail here.
  CHECK(!next->wake_up_.is_null());
  // The grant is fully recorded before this call, because the wake-up can connect at once and run
  // the caller's callback, which may destroy the socket and `next` with it. Touch neither `next`
  // nor `entry` afterwards.
  std::move(next->wake_up_).Run();
}

// Keeps the entry even when its queue becomes empty: the holder, or the unlock task already
// posted, still needs it to end the lock.
void WebSocketEndpointLockManager::RemoveWaiter(EndpointLock* lock) {
  auto it = locks_.find(lock->endpoint_);
  CHECK(it != locks_.end());
  it->second.waiters.remove(lock);
  lock->waiting_ = false;
}

void WebSocketEndpointLockManager::DetachHolder(EndpointLock* lock) {
  auto it = locks_.find(lock->endpoint_);
  CHECK(it != locks_.end() && it->second.holder == lock);
  it->second.holder = nullptr;
  lock->holds_lock_ = false;
}

// EndpointLockedStreamSocket --------------------------------------------------

EndpointLockedStreamSocket::EndpointLockedStreamSocket(
    WebSocketEndpointLockManager* manager, const IPEndPoint& endpoint,
    std::unique_ptr<StreamSocket> wrapped)
    : wrapped_(std::move(wrapped)),
      lock_(std::make_unique<WebSocketEndpointLockManager::EndpointLock>(
          manager, endpoint)) {}

EndpointLockedStreamSocket::~EndpointLockedStreamSocket() {
  lock_.reset();  // may schedule the unlock; the socket goes after
}

int EndpointLockedStreamSocket::Connect(NetCompletionCallback callback) {
  connect_callback_ = std::move(callback);
  int rv = lock_->RequestLock(base::BindSingleUse(
      &EndpointLockedStreamSocket::OnLockGranted,
      weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) return rv;
  // With the lock taken at once the caller's callback goes straight to the wrapped socket, without
  // passing through OnConnectComplete.
  return wrapped_->Connect(std::move(connect_callback_));
}

void EndpointLockedStreamSocket::OnLockGranted() {
  int rv = wrapped_->Connect(
      base::BindSingleUse(&EndpointLockedStreamSocket::OnConnectComplete,
                          weak_factory_.GetWeakHandle()));
  // Connect has already returned ERR_IO_PENDING, so even an immediate result must reach the caller
  // through the callback. This stays the last statement because that callback may destroy this
  // socket.
  if (rv != ERR_IO_PENDING) OnConnectComplete(rv);
}

void EndpointLockedStreamSocket::OnConnectComplete(int result) {
  std::move(connect_callback_).Run(result);
}

int EndpointLockedStreamSocket::Read(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) {
  return wrapped_->Read(buf, buf_len, std::move(callback));
}
int EndpointLockedStreamSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                              NetCompletionCallback callback) {
  return wrapped_->ReadWhenReady(buf, buf_len, std::move(callback));
}
int EndpointLockedStreamSocket::CancelReadWhenReady() {
  return wrapped_->CancelReadWhenReady();
}
int EndpointLockedStreamSocket::Write(
    NetBuffer* buf, int buf_len, NetCompletionCallback callback,
    const TrafficAnnotation& traffic_annotation) {
  return wrapped_->Write(buf, buf_len, std::move(callback),
                         traffic_annotation);
}
int EndpointLockedStreamSocket::SetReceiveBufferSize(int32_t size) {
  return wrapped_->SetReceiveBufferSize(size);
}
int EndpointLockedStreamSocket::SetSendBufferSize(int32_t size) {
  return wrapped_->SetSendBufferSize(size);
}
void EndpointLockedStreamSocket::SetAliasNames(std::set<std::string> aliases) {
  wrapped_->SetAliasNames(std::move(aliases));
}
const std::set<std::string>& EndpointLockedStreamSocket::AliasNames() const {
  return wrapped_->AliasNames();
}
void EndpointLockedStreamSocket::SetPreConnectHook(PreConnectHook) {
  NOTREACHED() << "locked sockets take no pre-connect hook";
}
int EndpointLockedStreamSocket::ConfirmReady(NetCompletionCallback) {
  return OK;
}
// Closes the connection but keeps the endpoint lock, so waiters stay queued until this object is
// destroyed or the manager's UnlockEndpoint is called.
void EndpointLockedStreamSocket::Disconnect() { wrapped_->Disconnect(); }
bool EndpointLockedStreamSocket::IsConnected() const {
  return wrapped_->IsConnected();
}
bool EndpointLockedStreamSocket::IsConnectedAndNoData() const {
  return wrapped_->IsConnectedAndNoData();
}
int EndpointLockedStreamSocket::GetPeerAddress(IPEndPoint* address) const {
  return wrapped_->GetPeerAddress(address);
}
int EndpointLockedStreamSocket::GetLocalAddress(IPEndPoint* address) const {
  return wrapped_->GetLocalAddress(address);
}
const SourcedNetLog& EndpointLockedStreamSocket::GetNetLog() const {
  return wrapped_->GetNetLog();
}
bool EndpointLockedStreamSocket::WasUsed() const { return wrapped_->WasUsed(); }
int EndpointLockedStreamSocket::NegotiatedProtocol() const {
  return wrapped_->NegotiatedProtocol();
}
bool EndpointLockedStreamSocket::GetTlsInfo(SSLInfo* info) {
  return wrapped_->GetTlsInfo(info);
}
void EndpointLockedStreamSocket::TlsCertRequestInfo(SSLCertRequestInfo* record) {
  wrapped_->TlsCertRequestInfo(record);
}
int64_t EndpointLockedStreamSocket::TotalReceivedBytes() const {
  return wrapped_->TotalReceivedBytes();
}
void EndpointLockedStreamSocket::ApplyTag(const SocketTag& tag) {
  wrapped_->ApplyTag(tag);
}

}  // namespace net
