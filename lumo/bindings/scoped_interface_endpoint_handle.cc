/*
 * Keeps an endpoint's ownership in a shared state object behind the handle, and joins pending
 * pairs. Two pending states hold each other until one is sent or closed: NotifyAssociation on the
 * sent one passes the id and controller to its peer, and Close tells the peer that no association
 * will come. Either event reaches the peer's handler on the sequence that set it, directly or as a
 * posted task. A state made pending has a lock, and it calls its peer or runs a handler only after
 * releasing it.
 */
#include "lumo/bindings/scoped_interface_endpoint_handle.h"

#include <utility>

#include "base/functional/bind.h"

namespace lumo {

namespace {

// Holds the state's lock when it has one (only pending states do).
class MaybeAutoLock {
 public:
  // Reading the optional without the lock works because InitPendingState fills it before the pair
  // is handed out and nothing empties it later.
  explicit MaybeAutoLock(std::optional<base::Lock>& lock)
      : lock_(lock ? &*lock : nullptr) {
    if (lock_) lock_->Acquire();
  }
  ~MaybeAutoLock() {
    if (lock_) lock_->Release();
  }
  MaybeAutoLock(const MaybeAutoLock&) = delete;
  MaybeAutoLock& operator=(const MaybeAutoLock&) = delete;

 private:
  base::Lock* lock_;
};

}  // namespace

class ScopedInterfaceEndpointHandle::State
    : public std::enable_shared_from_this<State> {
 public:
  State() = default;
  State(uint32_t id, std::shared_ptr<EndpointGroupController> controller)
      : id_(id), group_controller_(std::move(controller)) {}

  // Peers point at each other with shared pointers, a cycle that would keep both alive. Close and
  // NotifyAssociation break it by moving peer_state_ out, and the peer drops its own link when
  // told.
  void InitPendingState(std::shared_ptr<State> peer) {
    lock_.emplace();
    pending_association_ = true;
    peer_state_ = std::move(peer);
  }

  void Close(const std::optional<lumo::DisconnectReason>& reason) {
    std::shared_ptr<EndpointGroupController> controller;
    uint32_t cached_id = kInvalidInterfaceId;
    std::shared_ptr<State> peer;
    // Declared outside the locked block, so whatever the handler has bound is destroyed after the
    // lock is released and may use this state without a deadlock.
    AssociationEventCallback dropped_handler;
    {
      MaybeAutoLock hold(lock_);
      if (association_event_handler_) {
        dropped_handler = std::move(association_event_handler_);
        runner_ = nullptr;
      }
      if (pending_association_) {
        pending_association_ = false;
        peer = std::move(peer_state_);
      } else if (IsValidInterfaceId(id_)) {
        // The controller stays, so that code still holding the state keeps
        // seeing it.
        controller = group_controller_;
        // With the id gone, a second Close finds nothing to do, so the router hears of the closure
        // once.
        cached_id = std::exchange(id_, kInvalidInterfaceId);
      }
    }
    if (controller) {
      controller->CloseEndpoint(cached_id, reason);
    } else if (peer) {
      peer->OnPeerClosedBeforeAssociation(reason);
    }
  }

  void SetAssociationEventHandler(AssociationEventCallback handler) {
    MaybeAutoLock hold(lock_);
    // A state that was closed or sent away gets no event, so the handler is dropped.
    if (!pending_association_ && !IsValidInterfaceId(id_)) return;
    association_event_handler_ = std::move(handler);
    if (!association_event_handler_) {
      runner_ = nullptr;
      return;
    }
    runner_ = base::GetCurrentSequencedTaskRunner();
    if (!pending_association_) {
      PostHandler("SetAssociationEventHandler", kAssociated);
    } else if (!peer_state_) {
      PostHandler("SetAssociationEventHandler", kPeerClosedBeforeAssociation);
    }
    // Pending with a live peer: the event comes later.
  }

  // Run on the handle being sent, which itself ends up with no id. Sending handle0 as id 5 leaves
  // handle0 neither pending nor valid, so its later Close does nothing, while handle1 becomes 5. A
  // second call returns false, as the first moved the peer link out.
  bool NotifyAssociation(uint32_t id,
                         std::shared_ptr<EndpointGroupController> controller) {
    std::shared_ptr<State> peer;
    {
      MaybeAutoLock hold(lock_);
      pending_association_ = false;
      peer = std::move(peer_state_);
    }
    if (!peer) return false;
    peer->OnAssociated(id, std::move(controller));
    return true;
  }

  // A pending state counts as valid even though its id is still kInvalidInterfaceId, and stays so
  // when the peer closes first.
  bool IsValid() {
    MaybeAutoLock hold(lock_);
    return pending_association_ || IsValidInterfaceId(id_);
  }
  bool pending_association() {
    MaybeAutoLock hold(lock_);
    return pending_association_;
  }
  uint32_t id() {
    MaybeAutoLock hold(lock_);
    return id_;
  }
  EndpointGroupController* group_controller() {
    MaybeAutoLock hold(lock_);
    return group_controller_.get();
  }
  // Set only when the peer of a pending state closes first; a reason given to this state's own
  // Close is passed on and not kept here.
  std::optional<lumo::DisconnectReason> disconnect_reason() {
    MaybeAutoLock hold(lock_);
    return disconnect_reason_;
  }

 private:
  void OnAssociated(uint32_t id,
                    std::shared_ptr<EndpointGroupController> controller) {
    AssociationEventCallback run_now;
    {
      MaybeAutoLock hold(lock_);
      // Closed here in the meantime: the controller goes unused.
      if (!pending_association_) return;
      pending_association_ = false;
      peer_state_.reset();
      id_ = id;
      group_controller_ = std::move(controller);
      // A set handler comes with a set runner, so runner_ needs no null check. On its own sequence
      // the handler is taken out under the lock and run after it; otherwise both stay in place for
      // the posted task to claim.
      if (association_event_handler_) {
        if (runner_->IsOnCurrentSequence()) {
          runner_ = nullptr;
          run_now = std::move(association_event_handler_);
        } else {
          PostHandler("OnAssociated", kAssociated);
        }
      }
    }
    if (run_now) std::move(run_now).Run(kAssociated);
  }

  void OnPeerClosedBeforeAssociation(
      const std::optional<lumo::DisconnectReason>& reason) {
    AssociationEventCallback run_now;
    {
      MaybeAutoLock hold(lock_);
      if (!pending_association_) return;
      // The state stays pending, with the reason.
      disconnect_reason_ = reason;
      peer_state_.reset();
      if (association_event_handler_) {
        if (runner_->IsOnCurrentSequence()) {
          runner_ = nullptr;
          run_now = std::move(association_event_handler_);
        } else {
          PostHandler("OnPeerClosedBeforeAssociation",
                      kPeerClosedBeforeAssociation);
        }
      }
    }
    if (run_now) std::move(run_now).Run(kPeerClosedBeforeAssociation);
  }

  // Lock held.
  void PostHandler(const char* where, AssociationEvent event) {
    // The task holds a shared pointer, so the state is still there when it runs even if the handle
    // was destroyed, and it carries the runner to compare with the current one.
    runner_->PostTask(
        base::SourceLocation(where, __FILE__, __LINE__),
        base::BindSingleUse(
            [](std::shared_ptr<State> state,
               base::TaskRunnerRef<base::SequencedTaskRunner> posted_runner,
               AssociationEvent event) {
              state->RunAssociationEventHandler(posted_runner, event);
            },
            shared_from_this(), runner_, event));
  }

  void RunAssociationEventHandler(
      const base::TaskRunnerRef<base::SequencedTaskRunner>& posted_runner,
      AssociationEvent event) {
    AssociationEventCallback handler;
    {
      MaybeAutoLock hold(lock_);
      // A handler replaced or cleared after the post does not run.
      if (runner_.get() != posted_runner.get()) return;
      // Two handlers set in a row on an associated state post two tasks. The first one that
      // matches takes the latest handler and clears the runner, so a task after it stops at the
      // check above.
      runner_ = nullptr;
      handler = std::move(association_event_handler_);
    }
    if (handler) std::move(handler).Run(event);
  }

  std::optional<base::Lock> lock_;
  bool pending_association_ = false;
  std::optional<lumo::DisconnectReason> disconnect_reason_;
  std::shared_ptr<State> peer_state_;
  AssociationEventCallback association_event_handler_;
  base::TaskRunnerRef<base::SequencedTaskRunner> runner_;
  uint32_t id_ = kInvalidInterfaceId;
  std::shared_ptr<EndpointGroupController> group_controller_;
};

// An empty handle holds no state: a state that is neither pending nor
// associated answers and closes as nothing, so none is made for it.
ScopedInterfaceEndpointHandle::ScopedInterfaceEndpointHandle() = default;

ScopedInterfaceEndpointHandle::ScopedInterfaceEndpointHandle(
    uint32_t id, std::shared_ptr<EndpointGroupController> controller)
    : state_(std::make_shared<State>(id, std::move(controller))) {}

ScopedInterfaceEndpointHandle::ScopedInterfaceEndpointHandle(
    ScopedInterfaceEndpointHandle&& other) noexcept
    : state_(std::move(other.state_)) {}

ScopedInterfaceEndpointHandle& ScopedInterfaceEndpointHandle::operator=(
    ScopedInterfaceEndpointHandle&& other) noexcept {
  // Without this check a self-assignment would close the endpoint. Reset leaves state_ empty, so
  // the swap leaves the other handle empty.
  if (this != &other) {
    Reset();
    std::swap(state_, other.state_);
  }
  return *this;
}

ScopedInterfaceEndpointHandle::~ScopedInterfaceEndpointHandle() {
  if (state_) state_->Close(std::nullopt);
}

void ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(
    ScopedInterfaceEndpointHandle* handle0,
    ScopedInterfaceEndpointHandle* handle1) {
  // Built in locals first, so the output handles close whatever they held only when the finished
  // pair is moved in.
  ScopedInterfaceEndpointHandle result0;
  ScopedInterfaceEndpointHandle result1;
  result0.state_ = std::make_shared<State>();
  result1.state_ = std::make_shared<State>();
  result0.state_->InitPendingState(result1.state_);
  result1.state_->InitPendingState(result0.state_);
  *handle0 = std::move(result0);
  *handle1 = std::move(result1);
}

bool ScopedInterfaceEndpointHandle::IsValid() const {
  return state_ && state_->IsValid();
}

bool ScopedInterfaceEndpointHandle::IsPendingAssociation() const {
  return state_ && state_->pending_association();
}

uint32_t ScopedInterfaceEndpointHandle::Id() const {
  return state_ ? state_->id() : kInvalidInterfaceId;
}

EndpointGroupController* ScopedInterfaceEndpointHandle::GroupController()
    const {
  return state_ ? state_->group_controller() : nullptr;
}

std::optional<DisconnectReason>
ScopedInterfaceEndpointHandle::DisconnectReason() const {
  if (!state_) return std::nullopt;
  return state_->disconnect_reason();
}

void ScopedInterfaceEndpointHandle::SetAssociationEventHandler(
    AssociationEventCallback handler) {
  // An empty handle is never associated: its handler is dropped.
  if (state_) state_->SetAssociationEventHandler(std::move(handler));
}

void ScopedInterfaceEndpointHandle::Reset() { ResetInternal(std::nullopt); }

void ScopedInterfaceEndpointHandle::ResetWithReason(
    uint32_t custom_reason, const std::string& description) {
  // Written with lumo:: because inside this class DisconnectReason names the method.
  ResetInternal(lumo::DisconnectReason{custom_reason, description});
}

void ScopedInterfaceEndpointHandle::ResetInternal(
    const std::optional<lumo::DisconnectReason>& reason) {
  // The handle is empty from here on, already while its old state closes.
  if (std::shared_ptr<State> closing = std::move(state_)) closing->Close(reason);
}

bool ScopedInterfaceEndpointHandle::NotifyAssociation(
    uint32_t id, std::shared_ptr<EndpointGroupController> controller) {
  return state_ && state_->NotifyAssociation(id, std::move(controller));
}

}  // namespace lumo
