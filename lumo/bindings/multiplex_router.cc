/*
 * Carries messages for many interfaces over one pipe. An incoming message enters through Accept,
 * which hands it to its endpoint's client at once or puts it in `tasks_`, an ordered queue that
 * RunQueuedTasks drains on whichever sequence the front task needs. Sync messages are also indexed
 * per interface in `sync_tasks_`, so a blocked sync wait can take them ahead of the queue. The
 * router's lock guards this state and is let go around client and control calls, so anything
 * looked up before such a call may be gone after it.
 */
#include "lumo/bindings/multiplex_router.h"

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "lumo/bindings/interface_endpoint_client.h"

namespace lumo {

namespace {

// True for sync requests and for their replies alike, since both carry the flag. IsSyncReply asks
// for the response flag as well, and picks out what a waiting caller needs.
bool IsSyncMessage(const Message& message) {
  return message.has_flag(kMessageIsSync);
}

bool IsSyncReply(const Message& message) {
  return message.has_flag(kMessageIsResponse) &&
         message.has_flag(kMessageIsSync);
}

}  // namespace

// Holds the router's lock, when it has one, for the scope.
class MultiplexRouter::ScopedLock {
 public:
  explicit ScopedLock(MultiplexRouter* router) : router_(router) {
    router_->AcquireLock();
  }
  ~ScopedLock() { router_->ReleaseLock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  MultiplexRouter* router_;
};

// Releases the held lock for the scope: around calls that may re-enter.
class MultiplexRouter::ScopedUnlock {
 public:
  explicit ScopedUnlock(MultiplexRouter* router) : router_(router) {
    router_->ReleaseLock();
  }
  ~ScopedUnlock() { router_->AcquireLock(); }
  ScopedUnlock(const ScopedUnlock&) = delete;
  ScopedUnlock& operator=(const ScopedUnlock&) = delete;

 private:
  MultiplexRouter* router_;
};

// One interface id the router knows. Every field but the reference count
// is used under the router's lock.
class MultiplexRouter::RouterEndpoint
    : public EndpointController,
      public std::enable_shared_from_this<RouterEndpoint> {
 public:
  // The router is held as a plain pointer: the router's map owns the endpoint, and a shared
  // pointer back would keep both alive for good.
  RouterEndpoint(MultiplexRouter* router, uint32_t id)
      : router_(router), id_(id) {}
  ~RouterEndpoint() override = default;

  uint32_t id() const { return id_; }
  bool closed() const { return closed_; }
  bool peer_closed() const { return peer_closed_; }
  bool handle_created() const { return handle_created_; }
  void set_closed() { closed_ = true; }
  void set_peer_closed() { peer_closed_ = true; }
  void set_handle_created() { handle_created_ = true; }
  const std::optional<DisconnectReason>& disconnect_reason() const {
    return disconnect_reason_;
  }
  void set_disconnect_reason(const std::optional<DisconnectReason>& reason) {
    disconnect_reason_ = reason;
  }
  base::SequencedTaskRunner* task_runner() const { return task_runner_.get(); }
  const base::TaskRunnerRef<base::SequencedTaskRunner>& task_runner_ref()
      const {
    return task_runner_;
  }
  InterfaceEndpointClient* client() const { return client_; }
  std::set<uint64_t>& external_waiters() { return external_waiters_; }

  void AttachClient(InterfaceEndpointClient* client,
                    base::TaskRunnerRef<base::SequencedTaskRunner> runner) {
    task_runner_ = std::move(runner);
    client_ = client;
  }
  // Once this has run the endpoint has no client, so messages for it stay queued until another
  // client attaches or the endpoint closes, and an error task for it is dropped.
  void DetachClient() {
    task_runner_ = nullptr;
    client_ = nullptr;
    sync_watcher_.reset();
  }

  // Lock held.
  void SignalSyncEvent() {
    if (sync_event_signalled_) return;
    sync_event_signalled_ = true;
    if (sync_watcher_) sync_watcher_->SignalEvent();
  }
  void ResetSyncEvent() {
    if (!sync_event_signalled_) return;
    sync_event_signalled_ = false;
    if (sync_watcher_) sync_watcher_->ResetEvent();
  }
  bool sync_event_signalled() const { return sync_event_signalled_; }

  // EndpointController:
  bool SendMessage(Message* message) override {
    message->set_interface_id(id_);
    // The connector serialises concurrent writers itself.
    return router_->connector_.Accept(message);
  }

  void AllowWakeBySyncWatch() override {
    EnsureSyncWatcher();
    sync_watcher_->AllowWokenByAnyWatch();
  }

  bool SyncWatch(const bool& should_stop) override {
    // A peer's flush in progress holds the pipe back; the wait below also
    // watches the flush pipe and resumes the router when its peer closes,
    // while serving everything else the sequence's sync waits serve.
    // A pipe that does not serve sync waits by itself does for this one.
    router_->connector_.AllowWokenUpBySyncWaits();
    EnsureSyncWatcher();
    SharedSyncEventWatcher* watcher = nullptr;
    {
      ScopedLock hold(router_);
      watcher = sync_watcher_.get();
      // The flag stays as it is: this only makes sure the wait wakes.
      if (peer_closed_) watcher->SignalEvent();
    }
    return watcher->SyncWatch(&should_stop);
  }

  bool SyncWaitExclusive(uint64_t request_id) override {
    return router_->ExclusiveWaitForReply(id_, request_id);
  }

  // Notes a request whose caller waits for the reply outside SyncWatch. Accept looks the id up
  // when a sync reply arrives behind a non-empty queue, and delivers that reply at once. The id is
  // erased as it is matched, so it buys one early delivery.
  void AddExternalWaiter(uint64_t request_id) override {
    ScopedLock hold(router_);
    external_waiters_.insert(request_id);
  }

 private:
  void EnsureSyncWatcher() {
    ScopedLock hold(router_);
    if (sync_watcher_) return;
    sync_watcher_ = std::make_unique<SharedSyncEventWatcher>(base::BindReusable(
        [](RouterEndpoint* endpoint) { endpoint->OnSyncEvent(); }, this));
    // Catches up with what happened before the watcher existed: a queued sync message or the
    // peer's closure must wake the very first wait too.
    if (sync_event_signalled_ || peer_closed_) sync_watcher_->SignalEvent();
  }

  // The watcher's callback, on the endpoint's sequence.
  void OnSyncEvent() {
    // Delivery below lets go of the lock and runs client code, which may drop the last outside
    // references to the router and this endpoint. `router` is declared before the lock so that it
    // outlives it; `self` comes after it, so the endpoint is released while the lock is still
    // held.
    std::shared_ptr<MultiplexRouter> router = router_->shared_from_this();
    ScopedLock hold(router_);
    std::shared_ptr<RouterEndpoint> self;
    if (auto it = router_->endpoints_.find(id_);
        it != router_->endpoints_.end() && it->second.get() == this) {
      self = it->second;
    }
    const bool more = router_->DeliverNextSyncMessage(id_);
    if (!more) {
      ResetSyncEvent();
      // No sync message can come any more; a watch on the stack ends when
      // the stack unwinds to it.
      if (peer_closed_) sync_watcher_.reset();
    } else if (router_->paused_) {
      // Nothing was delivered; resuming signals the endpoint afresh.
      ResetSyncEvent();
    } else if (sync_watcher_) {
      // The sequence's shared event took this watcher out of its ready set
      // to run it: with more to deliver it goes back in, or the next
      // message would wait for a signal that never comes.
      sync_watcher_->SignalEvent();
    }
  }

  MultiplexRouter* router_;
  const uint32_t id_;
  // The two ends of the interface close independently. The map entry stays until both flags are
  // set, which keeps AllocateId from handing out the id again while the other end may still use
  // it.
  bool closed_ = false;
  bool peer_closed_ = false;
  // Separates an id that a message has merely announced from one whose handle was given out.
  // RegisterPeerEndpoints and MakeLocalEndpointHandle refuse an id on which this is set already.
  bool handle_created_ = false;
  std::optional<DisconnectReason> disconnect_reason_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  InterfaceEndpointClient* client_ = nullptr;
  // The state the watcher should be in, kept here because the watcher may not exist. It also turns
  // repeated signals into one, so it has to be cleared before a new signal can have an effect.
  bool sync_event_signalled_ = false;
  std::unique_ptr<SharedSyncEventWatcher> sync_watcher_;
  std::set<uint64_t> external_waiters_;
};

// A message on its way through the queue. Dropped undelivered, it closes
// the associated endpoints it carries: nobody will ever take them out.
struct MultiplexRouter::HeldMessage {
  HeldMessage() = default;
  HeldMessage(MultiplexRouter* router, Message message)
      : router(router), message(std::move(message)) {}
  // The source gives up its router pointer, so of the two objects just the new one can close the
  // carried endpoints.
  HeldMessage(HeldMessage&& other) noexcept
      : router(std::exchange(other.router, nullptr)),
        message(std::move(other.message)) {}
  HeldMessage& operator=(HeldMessage&& other) noexcept {
    router = std::exchange(other.router, nullptr);
    message = std::move(other.message);
    return *this;
  }
  ~HeldMessage() {
    // The router's lock is held wherever a held message goes.
    if (!message.IsNull() && router && !router->being_destroyed_) {
      router->CloseEndpointsOfMessage(&message);
    }
  }

  MultiplexRouter* router = nullptr;
  Message message;
};

// Owned by `tasks_`, while `sync_tasks_` points at the same object without owning it. An error
// task shares ownership of its endpoint, because UpdateEndpointState may take the endpoint out of
// the map before the task runs.
struct MultiplexRouter::RouterTask {
  enum Kind : uint32_t { kMessage = 0, kError = 1 };

  HeldMessage held;
  // Error tasks only.
  std::shared_ptr<RouterEndpoint> endpoint;
  Kind kind = kMessage;
};

std::shared_ptr<MultiplexRouter> MultiplexRouter::Create(
    ScopedHandle pipe, RouterMode mode, bool set_side_bit,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* primary_interface_name) {
  // Shared ownership is required from the start: posted tasks and several methods call
  // shared_from_this. That call doesn't work inside a constructor, which is why receiving starts
  // in a separate step.
  return std::make_shared<MultiplexRouter>(std::move(pipe), mode, set_side_bit,
                                           std::move(task_runner),
                                           primary_interface_name);
}

std::shared_ptr<MultiplexRouter> MultiplexRouter::CreateAndStart(
    ScopedHandle pipe, RouterMode mode, bool set_side_bit,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* primary_interface_name) {
  std::shared_ptr<MultiplexRouter> router =
      Create(std::move(pipe), mode, set_side_bit, std::move(task_runner),
             primary_interface_name);
  router->StartReceiving();
  return router;
}

MultiplexRouter::MultiplexRouter(
    ScopedHandle pipe, RouterMode mode, bool set_side_bit,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* primary_interface_name)
    : mode_(mode),
      set_side_bit_(set_side_bit),
      task_runner_(std::move(task_runner)),
      connector_(std::move(pipe),
                 mode == kMultiInterface ? Connector::kMultiThreadedSend
                                         : Connector::kSingleThreadedSend,
                 primary_interface_name) {
  // In the other modes no lock exists and the connector is set up for single-threaded sending, so
  // those routers have to be used from one sequence.
  if (mode_ == kMultiInterface) lock_.emplace();
  connector_.set_incoming_receiver(&dispatcher_);
  control_handler_.SetPrimaryInterfaceName(primary_interface_name);
}

MultiplexRouter::~MultiplexRouter() {
  ScopedLock hold(this);
  // Set before the queues are cleared, since every message destroyed there would otherwise try to
  // close its endpoints, which may post a task with shared_from_this, and that fails during
  // destruction. `sync_tasks_` goes first because it points into `tasks_`.
  being_destroyed_ = true;
  sync_tasks_.clear();
  tasks_.clear();
  endpoints_.clear();
}

void MultiplexRouter::StartReceiving() {
  // No reference: the connector dies with the router.
  connector_.set_connection_error_handler(base::BindSingleUse(
      [](MultiplexRouter* router) { router->OnPipeError(false); }, this));
  // The error handler is in place before reading starts, so an error met on the first read is
  // reported.
  connector_.StartReceiving(task_runner_, mode_ != kSingleInterface);
}

bool MultiplexRouter::HasEndpointForTesting(uint32_t id) {
  ScopedLock hold(this);
  return endpoints_.count(id) != 0;
}

// Lock held. Counts up and skips ids still in the map: with `next_id_` at 5 and id 5 in use, the
// second pass tries 6. When the counter reaches the side bit it starts again at 1. The bit is
// added last, so the two sides of the pipe draw from separate halves and cannot pick the same id.
uint32_t MultiplexRouter::AllocateId() {
  while (true) {
    if (next_id_ & kInterfaceIdSideBit) next_id_ = 1;
    const uint32_t id = next_id_ | (set_side_bit_ ? kInterfaceIdSideBit : 0);
    ++next_id_;
    if (!endpoints_.count(id)) return id;
  }
}

// Lock held. The plain pointer is good until the lock is released or UpdateEndpointState erases
// the entry.
MultiplexRouter::RouterEndpoint* MultiplexRouter::FindEndpoint(uint32_t id) {
  auto it = endpoints_.find(id);
  return it == endpoints_.end() ? nullptr : it->second.get();
}

MultiplexRouter::RouterEndpoint* MultiplexRouter::FindOrInsertEndpoint(
    uint32_t id, bool* inserted) {
  auto it = endpoints_.find(id);
  if (it != endpoints_.end()) {
    if (inserted) *inserted = false;
    return it->second.get();
  }
  auto endpoint = std::make_shared<RouterEndpoint>(this, id);
  RouterEndpoint* raw = endpoint.get();
  endpoints_.emplace(id, std::move(endpoint));
  if (inserted) *inserted = true;
  return raw;
}

// Lock held. The entry is erased once both ends are closed, and this may destroy `endpoint`. A
// caller that goes on using it needs a shared reference, or must know that one end is still open.
void MultiplexRouter::UpdateEndpointState(RouterEndpoint* endpoint,
                                          EndpointStateUpdateType type) {
  if (type == kEndpointClosed) {
    endpoint->set_closed();
  } else {
    endpoint->set_peer_closed();
    // A sync wait on it wakes.
    endpoint->SignalSyncEvent();
  }
  if (endpoint->closed() && endpoint->peer_closed()) {
    endpoints_.erase(endpoint->id());
  }
}

void MultiplexRouter::AppendErrorTask(RouterEndpoint* endpoint) {
  auto task = std::make_unique<RouterTask>();
  task->kind = RouterTask::kError;
  task->endpoint = endpoint->shared_from_this();
  tasks_.push_back(std::move(task));
}

uint32_t MultiplexRouter::AssignInterfaceId(
    ScopedInterfaceEndpointHandle& handle) {
  if (!handle.IsPendingAssociation()) return kInvalidInterfaceId;
  uint32_t id = kInvalidInterfaceId;
  {
    ScopedLock hold(this);
    id = AllocateId();
    RouterEndpoint* endpoint = FindOrInsertEndpoint(id, nullptr);
    // After a pipe error no closure notice will come for a new id, so it starts out closed by the
    // peer. The entry survives this call because its own end is still open, and the next line may
    // use it.
    if (encountered_error_) UpdateEndpointState(endpoint, kPeerEndpointClosed);
    endpoint->set_handle_created();
  }
  // Called without the lock, as it reaches into the handle and passes it this router. That is also
  // why the failure path looks the endpoint up again instead of keeping the pointer.
  if (!handle.NotifyAssociation(id, shared_from_this())) {
    // The handle's peer, which was to join this router, is gone already.
    {
      ScopedLock hold(this);
      if (RouterEndpoint* endpoint = FindEndpoint(id)) {
        UpdateEndpointState(endpoint, kEndpointClosed);
      }
    }
    control_proxy_.NotifyPeerEndpointClosed(id, handle.DisconnectReason());
  }
  return id;
}

// Turns an id into a handle, once per id. Normally RegisterPeerEndpoints has entered the id
// already; when it hasn't, the entry is made here. An invalid id or one already taken or closed
// yields an empty handle.
ScopedInterfaceEndpointHandle MultiplexRouter::MakeLocalEndpointHandle(
    uint32_t id) {
  if (!IsValidInterfaceId(id)) return ScopedInterfaceEndpointHandle();
  {
    ScopedLock hold(this);
    bool inserted = false;
    RouterEndpoint* endpoint = FindOrInsertEndpoint(id, &inserted);
    if (inserted) {
      if (encountered_error_) {
        UpdateEndpointState(endpoint, kPeerEndpointClosed);
      }
    } else if (endpoint->handle_created() || endpoint->closed()) {
      // A peer that sends the same id twice gets nothing.
      return ScopedInterfaceEndpointHandle();
    }
    endpoint->set_handle_created();
  }
  return ScopedInterfaceEndpointHandle(id, shared_from_this());
}

void MultiplexRouter::CloseEndpoint(
    uint32_t id, const std::optional<DisconnectReason>& reason) {
  if (!IsValidInterfaceId(id)) return;
  ScopedLock hold(this);
  RouterEndpoint* endpoint = FindEndpoint(id);
  if (!endpoint) return;
  // May erase the entry, so `endpoint` is not touched below. If the peer's end is still open the
  // entry stays, marked closed, and DeliverMessage drops what arrives for it.
  UpdateEndpointState(endpoint, kEndpointClosed);
  // The primary endpoint's closure without a reason travels as the pipe's.
  if (id != kPrimaryInterfaceId || reason) {
    ScopedUnlock unlock(this);
    control_proxy_.NotifyPeerEndpointClosed(id, reason);
  }
  // The closure can free a stuck queue: a front message that was waiting for this endpoint's
  // client is now dropped, and the tasks behind it can move on.
  RunQueuedTasks(kNoDirectCalls, nullptr);
}

void MultiplexRouter::NotifyLocalEndpointOfPeerClosure(uint32_t id) {
  // Works on the router's own sequence. From elsewhere it posts itself there, with a shared
  // reference that keeps the router alive until the task has run.
  if (task_runner_->IsOnCurrentSequence()) {
    // Only a peer's control message can be refused; a local closure cannot.
    static_cast<void>(OnPeerEndpointClosed(id, std::nullopt));
    ScopedLock hold(this);
    RunQueuedTasks(kNoDirectCalls, nullptr);
    return;
  }
  task_runner_->PostTask(
      base::SourceLocation("NotifyLocalEndpointOfPeerClosure", __FILE__,
                           __LINE__),
      base::BindSingleUse(
          [](std::shared_ptr<MultiplexRouter> router, uint32_t id) {
            router->NotifyLocalEndpointOfPeerClosure(id);
          },
          shared_from_this(), id));
}

EndpointController* MultiplexRouter::AttachClient(
    const ScopedInterfaceEndpointHandle& handle,
    InterfaceEndpointClient* client,
    base::TaskRunnerRef<base::SequencedTaskRunner> runner) {
  ScopedLock hold(this);
  RouterEndpoint* endpoint = FindEndpoint(handle.Id());
  CHECK(endpoint) << "a client for an endpoint the router does not hold";
  CHECK(!endpoint->client()) << "the endpoint has a client already";
  endpoint->AttachClient(client, std::move(runner));
  // OnPeerEndpointClosed queues an error just for an endpoint that has a client, so a closure that
  // came earlier is reported now. The task goes to the back, behind messages that arrived before.
  if (endpoint->peer_closed()) AppendErrorTask(endpoint);
  // The queue may have been held up by a message for this very endpoint. Without direct calls the
  // client is not entered from inside its own attachment; delivery is posted to its runner.
  RunQueuedTasks(kNoDirectCalls, nullptr);
  return endpoint;
}

void MultiplexRouter::DetachClient(
    const ScopedInterfaceEndpointHandle& handle) {
  ScopedLock hold(this);
  if (RouterEndpoint* endpoint = FindEndpoint(handle.Id())) {
    endpoint->DetachClient();
  }
}

void MultiplexRouter::RaiseError() {
  if (task_runner_->IsOnCurrentSequence()) {
    connector_.RaiseError();
    return;
  }
  task_runner_->PostTask(
      base::SourceLocation("RaiseError", __FILE__, __LINE__),
      base::BindSingleUse(
          [](std::shared_ptr<MultiplexRouter> router) { router->RaiseError(); },
          shared_from_this()));
}

bool MultiplexRouter::WantsSerializedMessages() {
  ScopedLock hold(this);
  return connector_.WantsSerializedMessages();
}

bool MultiplexRouter::OnPeerEndpointClosed(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  ScopedLock hold(this);
  RouterEndpoint* endpoint = FindEndpoint(interface_id);
  if (!endpoint) return true;
  if (reason) endpoint->set_disconnect_reason(reason);
  if (!endpoint->peer_closed()) {
    // The error task comes first because the state update may erase the endpoint, and the task's
    // reference keeps it alive. Checking `peer_closed` around both keeps a repeated notice from
    // queuing a second error here.
    if (endpoint->client()) AppendErrorTask(endpoint);
    UpdateEndpointState(endpoint, kPeerEndpointClosed);
  }
  // The caller runs the queue.
  return true;
}

void MultiplexRouter::OnPipeError(bool force_async) {
  std::shared_ptr<MultiplexRouter> keep_alive = shared_from_this();
  ScopedLock hold(this);
  encountered_error_ = true;
  // UpdateEndpointState can erase entries from `endpoints_`, which would break a loop over the map
  // itself. The copied shared pointers also keep each endpoint alive to the end of its turn.
  std::vector<std::shared_ptr<RouterEndpoint>> endpoints;
  endpoints.reserve(endpoints_.size());
  for (const auto& [id, endpoint] : endpoints_) endpoints.push_back(endpoint);
  for (const std::shared_ptr<RouterEndpoint>& endpoint : endpoints) {
    if (InterfaceEndpointClient* client = endpoint->client()) {
      std::set<uint64_t> waiters;
      // No reply can arrive after the pipe has failed, so the waiting requests are taken out and
      // the client is told to forget them.
      waiters.swap(endpoint->external_waiters());
      for (uint64_t request_id : waiters) client->ForgetAsyncRequest(request_id);
      AppendErrorTask(endpoint.get());
    }
    if (!endpoint->peer_closed()) {
      UpdateEndpointState(endpoint.get(), kPeerEndpointClosed);
    }
  }
  // DeliverErrorTask calls a client directly under kDirectCalls alone. Inside a sync callback, or
  // when the caller asks for it, the error is posted instead, so the client does not hear of it in
  // the middle of another call.
  const ClientCallPolicy policy =
      force_async                              ? kNoDirectCalls
      : connector_.sync_callback_depth() != 0 ? kDirectCallsForSyncOnly
                                              : kDirectCalls;
  RunQueuedTasks(policy, task_runner_.get());
}

void MultiplexRouter::CloseMessagePipe() {
  connector_.CloseMessagePipe();
  // Must come before ResumeIncoming, which does no more than clear a flag while a flush pipe is
  // held and would leave the router paused.
  StopFlush();
  // Nothing more can arrive: a pause, a flush's or the owner's, would only
  // keep the endpoints from learning that the pipe is gone.
  if (paused()) ResumeIncoming();
  OnPipeError(/*force_async=*/true);
}

bool MultiplexRouter::WaitForFlushToComplete(ScopedHandle flush_pipe) {
  if (!task_runner_->IsOnCurrentSequence()) return false;
  flush_watcher_ = std::make_unique<SimpleWatcher>(
      base::SourceLocation("WaitForFlushToComplete", __FILE__, __LINE__),
      SimpleWatcher::ArmingPolicy::kManual, task_runner_);
  // A watch that failed leaves the watcher idle, and the Arm below
  // reports it.
  (void)flush_watcher_->Watch(
      flush_pipe.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED, kSignalsSatisfied,
      // Weak: the router owns the watcher.
      base::BindReusable(
          [](std::weak_ptr<MultiplexRouter> weak, LumoResult,
             const LumoHandleSignalsState&) {
            if (std::shared_ptr<MultiplexRouter> router = weak.lock()) {
              router->OnFlushPipeClosed();
            }
          },
          weak_from_this()));
  if (flush_watcher_->Arm() != LUMO_RESULT_OK) {
    // The other end is closed already: the flush is complete.
    flush_watcher_.reset();
    return true;
  }
  // A flush still in progress is replaced, its watch first.
  flush_sync_watcher_.reset();
  active_flush_pipe_ = std::move(flush_pipe);
  // Weak as well: the router owns this watcher too.
  flush_sync_watcher_ = std::make_unique<SyncWaitHandleWatcher>(
      active_flush_pipe_.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      base::BindReusable(
          [](std::weak_ptr<MultiplexRouter> weak, LumoResult) {
            if (std::shared_ptr<MultiplexRouter> router = weak.lock()) {
              router->OnFlushPipeClosed();
            }
          },
          weak_from_this()));
  flush_sync_watcher_->AllowWokenBySyncWaits();
  // False means that the end of the flush may lift this pause by itself. It does not clear a
  // manual pause set earlier, because PauseIncoming combines the two with an or.
  PauseIncoming(false);
  return true;
}

void MultiplexRouter::OnFlushPipeClosed() {
  // Both watchers may fire for one closure; the first one ends the flush.
  if (!active_flush_pipe_.is_valid()) return;
  StopFlush();
  if (!must_resume_manually_) ResumeIncoming();
}

// The watchers go before the pipe handle they watch.
void MultiplexRouter::StopFlush() {
  flush_watcher_.reset();
  flush_sync_watcher_.reset();
  active_flush_pipe_.reset();
}

void MultiplexRouter::PauseIncoming(bool must_resume_manually) {
  connector_.PauseIncoming();
  ScopedLock hold(this);
  paused_ = true;
  // While paused, DeliverNextSyncMessage holds messages back. A wait left signalled would keep
  // waking with nothing to do.
  for (const auto& [id, endpoint] : endpoints_) endpoint->ResetSyncEvent();
  must_resume_manually_ |= must_resume_manually;
}

// During a flush this just withdraws the owner's demand for a manual resume. For example,
// PauseIncoming(true) during a flush keeps the router paused after the flush pipe closes; if
// ResumeIncoming is called before that, the flag is false again and OnFlushPipeClosed does the
// real resume.
void MultiplexRouter::ResumeIncoming() {
  if (active_flush_pipe_.is_valid()) {
    // The flush's end resumes.
    ScopedLock hold(this);
    must_resume_manually_ = false;
    return;
  }
  connector_.ResumeIncoming();
  ScopedLock hold(this);
  paused_ = false;
  must_resume_manually_ = false;
  // The pause cleared the sync events, so they are rebuilt from the current state. A closed peer
  // counts as well as a queued message, or a wait on that endpoint would not learn of the closure.
  // A queue may be present but empty while its message is being delivered.
  for (const auto& [id, endpoint] : endpoints_) {
    auto queue = sync_tasks_.find(id);
    if (endpoint->peer_closed() ||
        (queue != sync_tasks_.end() && !queue->second.empty())) {
      endpoint->SignalSyncEvent();
    }
  }
  RunQueuedTasks(kNoDirectCalls, nullptr);
}

// Enters the ids a message carries as soon as it arrives, even if the message is then queued. A
// closure notice for one of them may be handled ahead of the queue and must find an entry to mark.
// False rejects the message: an id on this side's half, or one already taken or closed.
bool MultiplexRouter::RegisterPeerEndpoints(Message* message) {
  if (!message->serialized()) return true;
  const uint32_t count = message->payload_num_interface_ids();
  if (!count) return true;
  const uint32_t* ids = message->payload_interface_ids();
  ScopedLock hold(this);
  for (uint32_t i = 0; i < count; ++i) {
    // An id with this side's bit claims to be one this router allocated.
    if (((ids[i] & kInterfaceIdSideBit) != 0) == set_side_bit_) return false;
    RouterEndpoint* endpoint = FindOrInsertEndpoint(ids[i], nullptr);
    if (endpoint->closed() || endpoint->handle_created()) return false;
  }
  return true;
}

bool MultiplexRouter::Accept(Message* message) {
  if (!RegisterPeerEndpoints(message)) return false;
  // Delivery may drop the last other reference. Declared before the lock, so that the lock is
  // released while the router still exists.
  std::shared_ptr<MultiplexRouter> keep_alive = shared_from_this();
  ScopedLock hold(this);
  const ClientCallPolicy policy = connector_.sync_callback_depth() != 0
                                      ? kDirectCallsForSyncOnly
                                      : kDirectCalls;
  const bool is_pipe_control =
      PipeControlMessageHandler::IsPipeControlMessage(message);
  std::optional<uint32_t> closed_id;
  if (is_pipe_control) closed_id = PeerClosedIdOf(*message);
  // A message is tried at once when nothing is queued, since otherwise it would overtake earlier
  // ones. The exceptions are a sync reply someone waits for and a peer's closure. An early closure
  // does not overtake messages from the client's view, because its error task joins the back of
  // the queue.
  bool try_now = false;
  bool ends_wait = false;
  if (exclusive_wait_) {
    // With a wait on interface 3 and request 7, the sync reply 3/7 is delivered and ends the wait,
    // while a reply 3/8 is queued. A closure of interface 5 is handled but the wait goes on; a
    // closure of interface 3 ends it, as no reply can follow.
    if (IsSyncReply(*message) &&
        message->interface_id() == exclusive_wait_->interface_id &&
        message->request_id() == exclusive_wait_->request_id) {
      try_now = true;
      ends_wait = true;
    } else if (closed_id) {
      try_now = true;
      ends_wait = *closed_id == exclusive_wait_->interface_id;
    }
  } else if (tasks_.empty()) {
    try_now = true;
  } else if (IsSyncReply(*message)) {
    RouterEndpoint* endpoint = FindEndpoint(message->interface_id());
    if (endpoint && endpoint->external_waiters().erase(message->request_id())) {
      try_now = true;
    }
  }
  if (!try_now && !exclusive_wait_ && closed_id) try_now = true;

  // Declared after the lock, so if the message is dropped its endpoints are closed with the lock
  // still held.
  HeldMessage held(this, std::move(*message));
  const bool processed =
      try_now && DeliverMessage(&held, policy, connector_.task_runner());
  if (ends_wait) {
    CHECK(exclusive_wait_);
    exclusive_wait_->finished = true;
  }
  if (!processed) {
    auto task = std::make_unique<RouterTask>();
    task->held = std::move(held);
    RouterTask* raw = task.get();
    const bool sync = IsSyncMessage(raw->held.message);
    const uint32_t id = raw->held.message.interface_id();
    tasks_.push_back(std::move(task));
    if (sync) {
      // Appended in the same order as `tasks_`, which RunQueuedTasks checks when it takes a sync
      // task off the front.
      sync_tasks_[id].push_back(raw);
      if (RouterEndpoint* endpoint = FindEndpoint(id)) {
        endpoint->SignalSyncEvent();
      }
    }
  } else if (!tasks_.empty() && !exclusive_wait_) {
    // Delivery may have added error tasks.
    RunQueuedTasks(policy, connector_.task_runner());
  }
  return true;
}

// True means the message is finished with, whether delivered, dropped or refused; false means it
// has to stay queued. Lock held on entry and on return, but released around the handlers.
// `current_runner` is the runner the caller is known to be on, or null, which rules out direct
// delivery of anything but sync messages.
bool MultiplexRouter::DeliverMessage(
    HeldMessage* held, ClientCallPolicy policy,
    base::SequencedTaskRunner* current_runner) {
  Message& message = held->message;
  if (message.IsNull()) return true;
  if (PipeControlMessageHandler::IsPipeControlMessage(&message)) {
    bool ok = false;
    {
      ScopedUnlock unlock(this);
      Message taken = std::move(message);
      if (!taken.ExtractAssociatedEndpoints(this)) taken.Reset();
      ok = !taken.IsNull() && control_handler_.Accept(&taken);
    }
    if (!ok) RaiseError();
    return true;
  }
  RouterEndpoint* endpoint = FindEndpoint(message.interface_id());
  // Dropped: the endpoints it carries close when `held` goes.
  if (!endpoint || endpoint->closed()) return true;
  // It waits for its client.
  if (!endpoint->client()) return false;
  bool direct = false;
  if (IsSyncMessage(message)) {
    // The sync flag is set by the sender and opens a path that may overtake the queue, so a
    // request has to name a method the client itself knows as sync.
    if (!message.has_flag(kMessageIsResponse) &&
        !endpoint->client()->IsSyncMethod(message.name())) {
      RaiseError();
      return true;
    }
    // For a sync message, being on the right sequence is enough. Other messages also need
    // kDirectCalls and the very runner the caller is working for, which keeps them out of nested
    // sync dispatch.
    direct = policy != kNoDirectCalls &&
             endpoint->task_runner()->IsOnCurrentSequence();
  } else {
    direct = policy == kDirectCalls && current_runner &&
             endpoint->task_runner() == current_runner;
  }
  if (!direct) {
    MaybePostToProcessTasks(endpoint->task_runner_ref());
    return false;
  }
  InterfaceEndpointClient* client = endpoint->client();
  bool ok = false;
  {
    // The client may send, close endpoints or attach others from inside the call, and these take
    // the lock. The message is moved out first, so `held` is empty and will not close endpoints
    // that now belong to the client. If they can't be extracted, the message is reset and counts
    // as a failure.
    ScopedUnlock unlock(this);
    Message taken = std::move(message);
    if (!taken.ExtractAssociatedEndpoints(this)) taken.Reset();
    ok = !taken.IsNull() && client->HandleIncomingMessage(&taken);
  }
  if (!ok) RaiseError();
  return true;
}

bool MultiplexRouter::DeliverErrorTask(
    RouterTask* task, ClientCallPolicy policy,
    base::SequencedTaskRunner* current_runner) {
  RouterEndpoint* endpoint = task->endpoint.get();
  if (!endpoint->client()) return true;
  if (policy != kDirectCalls || !current_runner ||
      endpoint->task_runner() != current_runner) {
    MaybePostToProcessTasks(endpoint->task_runner_ref());
    return false;
  }
  // Copied along with the client pointer while the lock is still held, because the endpoint may
  // change once it is released.
  const std::optional<DisconnectReason> reason = endpoint->disconnect_reason();
  InterfaceEndpointClient* client = endpoint->client();
  {
    ScopedUnlock unlock(this);
    client->NotifyError(reason);
  }
  return true;
}

void MultiplexRouter::RunQueuedTasks(
    ClientCallPolicy policy, base::SequencedTaskRunner* current_runner) {
  // A pending post will pick up the work itself. If a run is already on the stack, that run's loop
  // goes on to the tasks added meanwhile; a nested one could deliver them before the task in hand
  // is finished.
  if (posted_ || running_tasks_) return;
  const bool was_running = std::exchange(running_tasks_, true);
  while (!tasks_.empty() && !paused_) {
    // Taken off the queue before delivery, since the lock may be released and others may append. A
    // task that can't be delivered goes back to the front and ends the run, so nothing behind it
    // gets ahead, even for another endpoint.
    std::unique_ptr<RouterTask> task = std::move(tasks_.front());
    tasks_.pop_front();
    const bool sync_message = task->kind == RouterTask::kMessage &&
                              !task->held.message.IsNull() &&
                              IsSyncMessage(task->held.message);
    uint32_t sync_id = 0;
    if (sync_message) {
      sync_id = task->held.message.interface_id();
      std::deque<RouterTask*>& queue = sync_tasks_[sync_id];
      CHECK(!queue.empty() && queue.front() == task.get());
      queue.pop_front();
    }
    const bool processed =
        task->kind == RouterTask::kError
            ? DeliverErrorTask(task.get(), policy, current_runner)
            : DeliverMessage(&task->held, policy, current_runner);
    if (!processed) {
      if (sync_message) sync_tasks_[sync_id].push_front(task.get());
      tasks_.push_front(std::move(task));
      break;
    }
    if (sync_message) {
      // The index was looked up anew because delivery may have changed it. An entry that gained
      // messages in the meantime is kept.
      auto queue = sync_tasks_.find(sync_id);
      if (queue != sync_tasks_.end() && queue->second.empty()) {
        sync_tasks_.erase(queue);
      }
    }
    // A dropped message still held closes its endpoints here.
    task.reset();
  }
  running_tasks_ = was_running;
}

// One post at a time. With a task for runner A in front of one for runner B, the first post goes
// to A; that run delivers the first task, finds the second not its own, and posts to B.
void MultiplexRouter::MaybePostToProcessTasks(
    base::TaskRunnerRef<base::SequencedTaskRunner> runner) {
  if (posted_) return;
  posted_ = true;
  posted_runner_ = runner;
  runner->PostTask(
      base::SourceLocation("MaybePostToProcessTasks", __FILE__, __LINE__),
      base::BindSingleUse(
          [](std::shared_ptr<MultiplexRouter> router) {
            router->RunPostedTasks();
          },
          shared_from_this()));
}

void MultiplexRouter::RunPostedTasks() {
  ScopedLock hold(this);
  // Cleared first, or RunQueuedTasks would return at once. The runner is passed on as the current
  // one, which is what allows direct delivery here.
  posted_ = false;
  base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      std::move(posted_runner_);
  posted_runner_ = nullptr;
  RunQueuedTasks(kDirectCalls, runner.get());
}

void MultiplexRouter::CloseEndpointsOfMessage(Message* message) {
  if (!message->serialized()) return;
  const uint32_t count = message->payload_num_interface_ids();
  if (!count) return;
  const std::vector<uint32_t> ids(message->payload_interface_ids(),
                                  message->payload_interface_ids() + count);
  for (uint32_t id : ids) {
    RouterEndpoint* endpoint = FindEndpoint(id);
    // Ids whose handle was never made are still marked open here by RegisterPeerEndpoints. Each is
    // closed on this side and the peer is told, so its end does not go on waiting for an answer.
    if (endpoint && !endpoint->closed() && !endpoint->handle_created()) {
      UpdateEndpointState(endpoint, kEndpointClosed);
      ScopedUnlock unlock(this);
      control_proxy_.NotifyPeerEndpointClosed(id, std::nullopt);
    } else {
      // A peer that sent the same id twice.
      RaiseError();
    }
  }
  // No direct calls, because this runs from a HeldMessage destructor, where entering a client
  // would be out of place.
  RunQueuedTasks(kNoDirectCalls, nullptr);
}

// Delivers one queued sync message to the interface, ahead of other tasks. The result says whether
// more remain, not whether delivery succeeded; while paused it is true with nothing delivered.
// OnSyncEvent uses it to decide whether the event stays signalled.
bool MultiplexRouter::DeliverNextSyncMessage(uint32_t id) {
  // The queue is left empty, not gone, while the queue run delivers the
  // sync message it just took off it: there is nothing more to deliver.
  auto queue = sync_tasks_.find(id);
  if (queue == sync_tasks_.end() || queue->second.empty()) return false;
  if (paused_) return true;
  RouterTask* task = queue->second.front();
  queue->second.pop_front();
  // The task stays in `tasks_` with a null message, delivered when the
  // queue reaches it.
  HeldMessage held = std::move(task->held);
  // The message was taken out of its task above: delivered or not, the
  // task is done with it.
  (void)DeliverMessage(&held, kDirectCallsForSyncOnly, nullptr);
  // The lock was released during delivery, so the old iterator may point at an erased queue.
  queue = sync_tasks_.find(id);
  if (queue == sync_tasks_.end()) return false;
  if (queue->second.empty()) {
    sync_tasks_.erase(queue);
    return false;
  }
  return true;
}

// Reads the pipe until Accept marks the wait finished, leaving unrelated messages in the queue
// meanwhile. True means the reply came or the peer closed that interface; false means the wrong
// sequence, a failed read or an endpoint that is gone. The lock is not held while reading, as
// Accept takes it.
bool MultiplexRouter::ExclusiveWaitForReply(uint32_t interface_id,
                                            uint64_t request_id) {
  // The pipe is read here directly: only on the router's own sequence.
  if (!task_runner_->IsOnCurrentSequence()) return false;
  std::shared_ptr<MultiplexRouter> keep_alive = shared_from_this();
  {
    ScopedLock hold(this);
    exclusive_wait_ = ExclusiveWait{interface_id, request_id, false};
  }
  while (true) {
    {
      ScopedLock hold(this);
      if (exclusive_wait_->finished) {
        exclusive_wait_.reset();
        break;
      }
    }
    if (!connector_.WaitForIncomingMessage()) {
      ScopedLock hold(this);
      exclusive_wait_.reset();
      return false;
    }
    ScopedLock hold(this);
    if (!endpoints_.count(interface_id)) {
      exclusive_wait_.reset();
      return false;
    }
  }
  ResumeIncoming();
  return true;
}

}  // namespace lumo
