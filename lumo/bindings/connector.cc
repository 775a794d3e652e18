#include "lumo/bindings/connector.h"

#include <string>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/threading/sequence_local_storage_map.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/wait.h"

namespace lumo {

namespace {

constexpr uint32_t kReadOptions[2] = {8, 0};
constexpr uint32_t kWriteOptions[2] = {8, 0};

// Holds the connector's lock when it has one.
class MaybeAutoLock {
 public:
  explicit MaybeAutoLock(std::optional<base::Lock>& lock)
      : lock_(lock ? &*lock : nullptr) {
    if (lock_) lock_->Acquire();
  }
  ~MaybeAutoLock() {
    if (lock_) lock_->Release();
  }

 private:
  base::Lock* lock_;
};

}  // namespace

// One per sequence with a run loop. Connectors dispatching on it push a
// tracker each; a nested loop re-arms every one of them.
namespace {

// Lives on the stack of a connector's outermost dispatch; the trackers of
// the dispatches under way on a sequence form a chain from the innermost
// outward.
struct DispatchTracker {
  base::WeakHandle<Connector> connector;
  DispatchNestingObserver* nesting_observer;
  DispatchTracker* outer_tracker;
  DispatchTracker* inner_tracker;
};

}  // namespace

class DispatchNestingObserver : public base::RunLoopNestingObserver {
 public:

  // The calling sequence's observer, or null without a run loop.
  static DispatchNestingObserver* Get() {
    base::RunLoopDelegate* delegate = base::RunLoopDelegate::Current();
    if (!delegate || !base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
      return nullptr;
    }
    static const int32_t slot = NextSequenceLocalSlot();
    base::SequenceLocalSlotMap& map = base::SequenceLocalSlotMap::Current();
    if (void** stored = map.Get(slot)) {
      return static_cast<DispatchNestingObserver*>(*stored);
    }
    return static_cast<DispatchNestingObserver*>(map.Set(
        slot, base::SequenceLocalSlotMap::ValueHolder::Create<
                  DispatchNestingObserver>(delegate)));
  }

  explicit DispatchNestingObserver(base::RunLoopDelegate* delegate)
      : delegate_(delegate) {
    base::RunLoop::AddNestingListener(this);
  }
  ~DispatchNestingObserver() override {
    // The loop may have gone first at the sequence's end.
    if (base::RunLoopDelegate::Current() == delegate_) {
      base::RunLoop::RemoveNestingListener(this);
    }
  }

  void Push(DispatchTracker* tracker) {
    tracker->outer_tracker = top_tracker_;
    tracker->inner_tracker = nullptr;
    if (top_tracker_) top_tracker_->inner_tracker = tracker;
    top_tracker_ = tracker;
  }
  void Pop(DispatchTracker* tracker) {
    if (top_tracker_ == tracker) {
      top_tracker_ = tracker->outer_tracker;
    } else if (tracker->inner_tracker) {
      tracker->inner_tracker->outer_tracker = tracker->outer_tracker;
    }
    if (tracker->outer_tracker) {
      tracker->outer_tracker->inner_tracker = tracker->inner_tracker;
    }
  }

  void OnNestedLoopBegin() override {
    for (DispatchTracker* tracker = top_tracker_; tracker;
         tracker = tracker->outer_tracker) {
      if (Connector* connector = tracker->connector.get()) {
        connector->ArmForNestedLoop();
      }
    }
  }
  void OnNestedLoopEnd() override {}

 private:
  base::RunLoopDelegate* delegate_;
  // The innermost dispatch's tracker.
  DispatchTracker* top_tracker_ = nullptr;
};

void Connector::ArmForNestedLoop() {
  if (handle_watcher_) handle_watcher_->ArmOrNotify();
}

Connector::Connector(ScopedHandle message_pipe, ConnectorConfig config,
                     const char* interface_name)
    : message_pipe_(std::move(message_pipe)),
      interface_name_(interface_name),
      header_validator_(MessageHeaderValidator::ForInterface(interface_name)),
      weak_self_(weak_factory_.GetWeakHandle()) {
  if (config == kMultiThreadedSend) lock_.emplace();
}

Connector::~Connector() {
  if (watching_) StopWatching();
}

void Connector::StartReceiving(
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    bool allow_woken_up_by_others) {
  task_runner_ = std::move(task_runner);
  allow_woken_up_by_others_ = allow_woken_up_by_others;
  if (task_runner_->IsOnCurrentSequence()) {
    WaitToReadMore();
    return;
  }
  task_runner_->PostTask(
      base::SourceLocation("StartReceiving", __FILE__, __LINE__),
      base::BindSingleUse(&Connector::WaitToReadMore, weak_self_));
}

void Connector::WaitToReadMore() {
  CHECK(!paused_);
  if (!nesting_observer_) nesting_observer_ = DispatchNestingObserver::Get();
  handle_watcher_ = std::make_unique<SimpleWatcher>(
      base::SourceLocation("WaitToReadMore", __FILE__, __LINE__),
      SimpleWatcher::ArmingPolicy::kManual, task_runner_, interface_name_);
  const LumoResult result = handle_watcher_->Watch(
      message_pipe_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
      base::BindReusable(&Connector::OnWatcherReady, weak_self_));
  if (result != LUMO_RESULT_OK) {
    // Handled from a fresh task, not re-entrantly.
    task_runner_->PostTask(
        base::SourceLocation("WaitToReadMore", __FILE__, __LINE__),
        base::BindSingleUse(&Connector::OnHandleReady, weak_self_, result));
  } else {
    handle_watcher_->ArmOrNotify();
  }
  watching_ = true;
  if (allow_woken_up_by_others_) {
    EnsureSyncWatcher();
    sync_watcher_->AllowWokenBySyncWaits();
  }
}

void Connector::AllowWokenUpBySyncWaits() {
  if (allow_woken_up_by_others_ || !task_runner_ ||
      !task_runner_->IsOnCurrentSequence()) {
    return;
  }
  allow_woken_up_by_others_ = true;
  if (watching_ && message_pipe_.is_valid()) {
    EnsureSyncWatcher();
    sync_watcher_->AllowWokenBySyncWaits();
  }
}

void Connector::EnsureSyncWatcher() {
  if (sync_watcher_) return;
  sync_watcher_ = std::make_unique<SyncWaitHandleWatcher>(
      message_pipe_.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(
          [](base::WeakHandle<Connector> connector, LumoResult result) {
            if (Connector* self = connector.get()) {
              self->OnSyncWatcherReady(result);
            }
          },
          weak_self_));
}

void Connector::OnSyncWatcherReady(LumoResult result) {
  base::WeakHandle<Connector> self = weak_self_;
  ++sync_callback_depth_;
  OnHandleReady(result);
  if (self.IsValid()) --sync_callback_depth_;
}

bool Connector::SyncWatch(const bool& should_stop) {
  if (encountered_error() || !message_pipe_.is_valid()) return false;
  // A paused connector reads nothing, so a wait would never end.
  if (paused_) return false;
  EnsureSyncWatcher();
  return sync_watcher_->SyncWatch(&should_stop);
}

void Connector::OnWatcherReady(LumoResult result,
                               const LumoHandleSignalsState&) {
  OnHandleReady(result);
}

void Connector::OnHandleReady(LumoResult result) {
  if (result == LUMO_RESULT_OK) {
    ReadAvailableMessages();
    return;
  }
  // 9: the peer is gone and nothing is left to read.
  ProcessError(result != LUMO_RESULT_FAILED_PRECONDITION, false);
}

LumoResult Connector::ReadMessage(LumoMessageHandle* raw) {
  return SystemThunks::ReadMessage(message_pipe_.get(), kReadOptions, raw);
}

void Connector::HandleReadResult(LumoResult result) {
  ProcessError(result != LUMO_RESULT_FAILED_PRECONDITION, false);
}

void Connector::ReadAvailableMessages() {
  if (paused_ || encountered_error()) return;
  base::WeakHandle<Connector> self = weak_self_;
  while (true) {
    LumoMessageHandle raw = 0;
    const LumoResult result = ReadMessage(&raw);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      if (handle_watcher_) handle_watcher_->ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      HandleReadResult(result);
      return;
    }
    if (!DispatchMessage(raw) || !self.IsValid() || paused_) return;
    // Inside a sync wait the pipe is drained in this one call.
    if (sync_callback_depth_ == 0) break;
  }
  // One message per task: the rest of the queue gets a task each, so that
  // other work on the sequence interleaves with dispatch.
  uint64_t queued = 0;
  if (SystemThunks::QueryQuota(message_pipe_.get(), 0, nullptr, nullptr,
                               &queued) != LUMO_RESULT_OK) {
    queued = 0;
  }
  if (queued == 0) {
    if (handle_watcher_) handle_watcher_->ArmOrNotify();
    return;
  }
  while (pending_dispatch_tasks_ < queued) {
    ++pending_dispatch_tasks_;
    task_runner_->PostTask(
        base::SourceLocation("PostDispatchNextMessageFromPipe", __FILE__,
                             __LINE__),
        base::BindSingleUse(&Connector::DispatchNextMessageFromPipe,
                            weak_self_));
  }
}

void Connector::DispatchNextMessageFromPipe() {
  CHECK_GT(pending_dispatch_tasks_, 0u);
  --pending_dispatch_tasks_;
  ReadAvailableMessages();
}

bool Connector::DispatchMessage(LumoMessageHandle raw) {
  Message message(raw);
  if (message.IsNull()) {
    // The report is all the sender can be told; the connection fails
    // below whatever the core made of it.
    (void)NotifyBadMessage(raw,
                           std::string(interface_name_ ? interface_name_ : "") +
                               " One or more handle attachments were invalid.");
    SystemThunks::DestroyMessage(raw);
    ProcessError(true, false);
    return false;
  }
  if (!header_validator_.Accept(&message)) {
    ProcessError(true, false);
    return false;
  }
  base::WeakHandle<Connector> self = weak_self_;
  // Only the outermost dispatch of this connector is tracked.
  DispatchTracker tracker{self, nesting_observer_, nullptr, nullptr};
  const bool tracked = !is_dispatching_ && nesting_observer_;
  if (tracked) {
    is_dispatching_ = true;
    nesting_observer_->Push(&tracker);
  }
  // The slice spans the receiver's handling and ends before the message
  // (declared first) is destroyed.
  TRACE_EVENT("disabled-by-default-lumom", "Connector::DispatchMessage");
  if (connection_group_) {
    message.set_receiver_connection_group(&connection_group_);
  }
  const bool accepted =
      incoming_receiver_ && incoming_receiver_->Accept(&message);
  // Unlinked even when the connector is gone.
  if (tracked) tracker.nesting_observer->Pop(&tracker);
  if (!self.IsValid()) return accepted;
  if (tracked) is_dispatching_ = false;
  if (!accepted) {
    ProcessError(true, false);
    return false;
  }
  return true;
}

void Connector::ProcessError(bool force_pipe_reset, bool force_async) {
  if (encountered_error() || !message_pipe_.is_valid()) return;
  const bool async = force_async || paused_;
  watching_ = false;
  if (force_pipe_reset || async) {
    StopWatching();
    MaybeAutoLock lock(lock_);
    // The peer sees the old pipe closed; the dummy reports its own peer
    // closed to whoever watches it next.
    ScopedHandle dummy_peer;
    ScopedHandle dummy;
    message_pipe_.reset();
    // On failure both ends are invalid, and an invalid pipe serves as
    // well: nothing is read from it either.
    (void)CreateMessagePipe(dummy, dummy_peer);
    message_pipe_ = std::move(dummy);
  } else {
    StopWatching();
  }
  if (async) {
    if (!paused_) WaitToReadMore();
    return;
  }
  error_.exchange(true);
  if (connection_error_handler_) std::move(connection_error_handler_).Run();
}

void Connector::StopWatching() {
  watching_ = false;
  peer_remoteness_tracker_.reset();
  handle_watcher_.reset();
  // Ends a sync wait this connector runs.
  sync_watcher_.reset();
}

bool Connector::WantsSerializedMessages() {
  return peer_remoteness_tracker_ &&
         (peer_remoteness_tracker_->last_known_signals_state()
              .satisfied_signals &
          LUMO_HANDLE_SIGNAL_PEER_REMOTE) != 0;
}

bool Connector::Accept(Message* message) {
  if (encountered_error()) return false;
  MaybeAutoLock lock(lock_);
  if (!message_pipe_.is_valid() || drop_writes_) return true;
  if (!message->serialized() && !peer_remoteness_tracker_ && task_runner_) {
    peer_remoteness_tracker_ = std::make_unique<HandleSignalTracker>(
        message_pipe_.get(), LUMO_HANDLE_SIGNAL_PEER_REMOTE, task_runner_);
  }
  message->AttachHandlesForSend();
  const LumoResult result = SystemThunks::WriteMessage(
      message_pipe_.get(), message->TakeSystemMessage(), kWriteOptions);
  switch (result) {
    case LUMO_RESULT_OK:
      return true;
    case LUMO_RESULT_FAILED_PRECONDITION:
      // The peer is gone; the read side reports the closure.
      drop_writes_ = true;
      return true;
    case LUMO_RESULT_BUSY:
      CHECK(false) << "a handle in the message is in use or is the pipe";
      return false;
    case LUMO_RESULT_SHOULD_WAIT:
    default:
      // The route will not take more (or refused the message otherwise): a
      // message was lost, so the pipe is broken for both sides rather than
      // silently short of one message.
      if (task_runner_) {
        task_runner_->PostTask(
            base::SourceLocation("RaiseError", __FILE__, __LINE__),
            base::BindSingleUse(&Connector::RaiseError, weak_self_));
      }
      return false;
  }
}

void Connector::PauseIncoming() {
  if (paused_) return;
  paused_ = true;
  StopWatching();
}

void Connector::ResumeIncoming() {
  if (!paused_) return;
  paused_ = false;
  WaitToReadMore();
}

bool Connector::WaitForIncomingMessage() {
  if (encountered_error()) return false;
  ResumeIncoming();
  LumoResult result =
      Wait(message_pipe_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied);
  if (result != LUMO_RESULT_OK) {
    HandleReadResult(result);
    return false;
  }
  LumoMessageHandle raw = 0;
  result = ReadMessage(&raw);
  if (result != LUMO_RESULT_OK) {
    HandleReadResult(result);
    return false;
  }
  return DispatchMessage(raw);
}

void Connector::RaiseError() { ProcessError(true, true); }

ScopedHandle Connector::TakeMessagePipe() {
  StopWatching();
  MaybeAutoLock lock(lock_);
  ScopedHandle pipe = std::move(message_pipe_);
  weak_factory_.InvalidateAll();
  weak_self_ = weak_factory_.GetWeakHandle();
  sync_callback_depth_ = 0;
  return pipe;
}

void Connector::CloseMessagePipe() { TakeMessagePipe().reset(); }

void Connector::SetConnectionGroup(ConnectionGroup::Ref group) {
  if (connection_group_) group.SetParentGroup(std::move(connection_group_));
  connection_group_ = std::move(group);
}

}  // namespace lumo
