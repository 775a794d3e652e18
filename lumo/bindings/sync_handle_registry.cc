/*
 * Lets a blocked sequence go on serving its pipes and events by running their callbacks from
 * inside the wait. Watchers register with the sequence's SyncWaitRegistry, whose Wait loops: test
 * the stop flags, block on the wait set, dispatch what is ready. A callback may start a nested
 * wait or destroy the watcher that is waiting, so the code copies callbacks before running them
 * and keeps flags and references in locals. SharedSyncEventWatcher builds on this: a signal enters
 * a locked ready set and raises one shared event, whose closure runs the watcher's callback or
 * defers it.
 */
#include "lumo/bindings/sync_handle_registry.h"

#include <algorithm>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/threading/sequence_local_storage_map.h"
#include "lumo/bindings/message.h"

namespace lumo {

namespace {

// Drawn once for the process.
int32_t RegistrySlot() {
  static const int32_t slot = NextSequenceLocalSlot();
  return slot;
}

// Separate from the registry's slot, so Erase can drop the shared state while the sequence keeps
// its registry.
int32_t SharedStateSlot() {
  static const int32_t slot = NextSequenceLocalSlot();
  return slot;
}

// A thread that runs no sequence keeps its shared state here.
thread_local SharedSyncEventState* g_unsequenced_shared_state = nullptr;

}  // namespace

std::unique_ptr<ClosureList::Subscription> ClosureList::Add(
    base::ReusableClosure closure) {
  // Ids only grow and are not reused, so a subscription can erase only its own closure, and the
  // map's order is the order of adding.
  const uint64_t id = next_id_++;
  closures_.emplace(id, std::move(closure));
  return std::make_unique<Subscription>(this, id);
}

void ClosureList::Notify() {
  // Walks a snapshot of ids because closures may add or remove entries. With ids 0, 1, 2, if
  // closure 0 removes 1 and adds 3, this run goes 0, 2, and 3 waits for the next Notify.
  std::vector<uint64_t> ids;
  ids.reserve(closures_.size());
  for (const auto& [id, closure] : closures_) ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = closures_.find(id);
    if (it == closures_.end()) continue;
    // A copy: the closure may remove itself.
    base::ReusableClosure closure = it->second;
    closure.Run();
  }
}

bool SyncCallInterruptsEnabled() { return true; }

// The slot holds the sequence's own reference and callers get a copy of it. Without a sequence,
// two calls give two registries, and a wait in one does not see handles registered in the other.
std::shared_ptr<SyncWaitRegistry> SyncWaitRegistry::Current() {
  if (!base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    return std::make_shared<SyncWaitRegistry>();
  }
  base::SequenceLocalSlotMap& map = base::SequenceLocalSlotMap::Current();
  using Holder = std::shared_ptr<SyncWaitRegistry>;
  void** stored = map.Get(RegistrySlot());
  if (!stored) {
    void* value = map.Set(
        RegistrySlot(),
        base::SequenceLocalSlotMap::ValueHolder::Create<Holder>(
            std::make_shared<SyncWaitRegistry>()));
    return *static_cast<Holder*>(value);
  }
  return *static_cast<Holder*>(*stored);
}

bool SyncWaitRegistry::RegisterHandle(LumoHandle handle,
                                      LumoHandleSignals signals,
                                      HandleCallback callback) {
  if (handles_.count(handle)) return false;
  // The wait set goes first: if it refuses, handles_ stays untouched. Wait relies on both holding
  // the same handles.
  if (wait_set_.AddHandle(handle, signals) != LUMO_RESULT_OK) return false;
  handles_.emplace(handle, std::move(callback));
  return true;
}

void SyncWaitRegistry::UnregisterHandle(LumoHandle handle) {
  // The set holds every registered handle, so the removal finds it.
  if (handles_.erase(handle)) (void)wait_set_.RemoveHandle(handle);
}

// The subscription keeps a raw pointer to this registry, so it must be destroyed while the
// registry is alive.
std::unique_ptr<EventSubscription> SyncWaitRegistry::RegisterEvent(
    base::WaitableEvent* event, base::ReusableClosure closure) {
  // The list may already exist but be empty, when the last closure left during a dispatch that has
  // not ended. The event has left the wait set by then, which is why AddEvent below is called
  // every time and not just for a new list.
  std::unique_ptr<ClosureList>& list = events_[event];
  if (!list) list = std::make_unique<ClosureList>();
  // An event that is there already stays.
  (void)wait_set_.AddEvent(event);
  return std::make_unique<EventSubscription>(
      list->Add(std::move(closure)),
      base::BindSingleUse(
          [](SyncWaitRegistry* registry, base::WaitableEvent* event) {
            registry->OnEventUnsubscribed(event);
          },
          this, event));
}

// Runs after each subscription has removed its closure. With two closures on an event, the first
// removal finds the list non-empty and returns; the second takes the event out of the wait.
void SyncWaitRegistry::OnEventUnsubscribed(base::WaitableEvent* event) {
  auto it = events_.find(event);
  if (it == events_.end() || !it->second->empty()) return;
  // A missing event answers 5, which changes nothing.
  (void)wait_set_.RemoveEvent(event);
  // Outside a dispatch the empty list goes at once; inside one, the
  // outermost dispatch erases it when it is done walking.
  if (!is_dispatching_event_callbacks_) events_.erase(it);
}

bool SyncWaitRegistry::Wait(const bool* const* stop_flags, size_t count) {
  // Callbacks may drop every other reference to the registry.
  std::shared_ptr<SyncWaitRegistry> self_ref;
  if (base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    self_ref = Current();
    if (self_ref.get() != this) self_ref.reset();
  }
  while (true) {
    // Tested before blocking, so a flag that is already true returns at once. The flags must stay
    // readable until Wait returns, and with a count of 0 nothing ends the loop.
    for (size_t i = 0; i < count; ++i) {
      if (*stop_flags[i]) return true;
    }
    base::WaitableEvent* ready_event = nullptr;
    // Room for one handle going in, the number found coming out. A round thus serves at most one
    // handle and one event, and a flag set by the handle's callback is noticed only after the
    // event's closures have run.
    size_t num_ready = 1;
    LumoHandle ready_handle = 0;
    LumoResult ready_result = LUMO_RESULT_OK;
    wait_set_.Wait(&ready_event, &num_ready, &ready_handle, &ready_result);
    if (num_ready == 1) {
      auto it = handles_.find(ready_handle);
      CHECK(it != handles_.end()) << "a ready handle nobody registered";
      // A copy: the callback may unregister its handle.
      HandleCallback callback = it->second;
      callback.Run(ready_result);
    }
    if (ready_event) {
      auto it = events_.find(ready_event);
      CHECK(it != events_.end()) << "a signalled event nobody registered";
      // A closure may call Wait again on this registry. The inner call then sees true here,
      // restores true and skips the erase, since freeing an empty list could free the one the
      // outer Notify is still walking.
      const bool outer_dispatching = is_dispatching_event_callbacks_;
      is_dispatching_event_callbacks_ = true;
      it->second->Notify();
      is_dispatching_event_callbacks_ = outer_dispatching;
      if (!outer_dispatching) {
        std::erase_if(events_,
                      [](const auto& entry) { return entry.second->empty(); });
      }
    }
  }
}

SyncWaitHandleWatcher::SyncWaitHandleWatcher(
    LumoHandle handle, LumoHandleSignals signals,
    SyncWaitRegistry::HandleCallback callback)
    : handle_(handle),
      signals_(signals),
      callback_(std::move(callback)),
      registry_(SyncWaitRegistry::Current()) {}

SyncWaitHandleWatcher::~SyncWaitHandleWatcher() {
  // Only a watcher whose own registration succeeded removes the handle. A second watcher on the
  // same handle was refused, so its destruction leaves the first one's entry in place.
  if (registered_) registry_->UnregisterHandle(handle_);
  *destroyed_ = true;
}

void SyncWaitHandleWatcher::AllowWokenBySyncWaits() {
  ++register_request_count_;
  if (!registered_) {
    registered_ = registry_->RegisterHandle(handle_, signals_, callback_);
  }
}

bool SyncWaitHandleWatcher::SyncWatch(const bool* should_stop) {
  AllowWokenBySyncWaits();
  // Both stay alive across the wait, whatever the callbacks destroy.
  std::shared_ptr<bool> destroyed = destroyed_;
  std::shared_ptr<SyncWaitRegistry> registry = registry_;
  // Wait reads the flags in order, so after the watcher is destroyed it returns before touching
  // should_stop. It answers true for either flag, hence the separate test of destroyed.
  const bool* flags[] = {destroyed.get(), should_stop};
  const bool result = registry->Wait(flags, 2);
  if (*destroyed) return false;
  return result;
}

SyncWaitEventWatcher::SyncWaitEventWatcher(base::WaitableEvent* event,
                                           base::ReusableClosure callback)
    : event_(event),
      callback_(std::move(callback)),
      registry_(SyncWaitRegistry::Current()) {}

SyncWaitEventWatcher::~SyncWaitEventWatcher() {
  *destroyed_ = true;
  // The bool lives on in the copy a running SyncWatch holds. The subscription must go before the
  // registry reference, because its destruction calls back into the registry.
  destroyed_.reset();
  subscription_.reset();
  registry_.reset();
}

void SyncWaitEventWatcher::Register() {
  subscription_ = registry_->RegisterEvent(event_, callback_);
}

void SyncWaitEventWatcher::AllowWokenBySyncWaits() {
  // This request is never given back, so the count stays above zero and the event stays registered
  // for the watcher's lifetime.
  if (register_request_count_++ == 0) Register();
}

bool SyncWaitEventWatcher::SyncWatch(const bool* const* stop_flags,
                                     size_t count) {
  // The count lets nested waits share one registration: 0 to 1 registers, an inner wait makes it
  // 2, and its return brings it back to 1 with the event still watched. The outermost return
  // reaches 0 and unsubscribes.
  if (register_request_count_++ == 0) Register();
  std::shared_ptr<bool> destroyed = destroyed_;
  std::shared_ptr<SyncWaitRegistry> registry = registry_;
  std::vector<const bool*> flags;
  flags.reserve(count + 1);
  flags.push_back(destroyed.get());
  flags.insert(flags.end(), stop_flags, stop_flags + count);
  const bool result = registry->Wait(flags.data(), flags.size());
  if (*destroyed) return false;
  // Members may be touched again only after the destroyed test above has passed.
  if (--register_request_count_ == 0) subscription_.reset();
  return result;
}

SharedSyncEventState::SharedSyncEventState()
    : event_watcher_(&event_, base::BindReusable(
                                  [](SharedSyncEventState* state) {
                                    state->OnEventSignaled();
                                  },
                                  this)) {
  // Every blocking wait on the sequence watches the shared event.
  event_watcher_.AllowWokenBySyncWaits();
}

SharedSyncEventState::~SharedSyncEventState() {
  // From here on weak handles read as invalid, which tells an OnEventSignaled or SyncWatch still
  // on the stack not to touch this state again.
  weak_factory_.InvalidateAll();
}

SharedSyncEventState* SharedSyncEventState::Get(bool create) {
  if (!base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    if (!g_unsequenced_shared_state && create) {
      g_unsequenced_shared_state = new SharedSyncEventState();
    }
    return g_unsequenced_shared_state;
  }
  base::SequenceLocalSlotMap& map = base::SequenceLocalSlotMap::Current();
  if (void** stored = map.Get(SharedStateSlot())) {
    return static_cast<SharedSyncEventState*>(*stored);
  }
  if (!create) return nullptr;
  return static_cast<SharedSyncEventState*>(map.Set(
      SharedStateSlot(),
      base::SequenceLocalSlotMap::ValueHolder::Create<SharedSyncEventState>()));
}

void SharedSyncEventState::Erase() {
  if (!base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    // The pointer is cleared before the destructor runs, so Get cannot return a state that is
    // being destroyed.
    delete std::exchange(g_unsequenced_shared_state, nullptr);
    return;
  }
  base::SequenceLocalSlotMap::Current().Reset(SharedStateSlot());
}

// Drains the ready set in rounds until it is empty, so a watcher signalled by a closure is served
// in the next round without going back to the wait.
void SharedSyncEventState::OnEventSignaled() {
  while (true) {
    std::vector<SharedSyncEventWatcher*> ready;
    {
      base::AutoLock hold(ready_lock_);
      // Taken out under the lock but run outside it, because a closure may call SignalEvent, which
      // takes the same lock.
      ready.swap(ready_watchers_);
      if (ready.empty()) {
        // Done while the lock is held: a SignalEvent that comes later finds the set empty and
        // raises the event again, so its signal is not lost.
        event_.Reset();
        return;
      }
    }
    base::WeakHandle<SharedSyncEventState> self = weak_factory_.GetWeakHandle();
    for (SharedSyncEventWatcher* watcher : ready) {
      // A watcher that a closure of this run destroyed is gone from the map.
      if (!watchers_.count(watcher)) continue;
      // Example: A waits, and a callback starts a wait for B. If A is signalled now and does not
      // allow any watch, it is deferred here and signalled again when B's SyncWatch returns to A.
      // With no watcher on top, it stays deferred until its own next SyncWatch.
      if (watcher != top_watcher_ && !watcher->can_wake_up_during_any_watch_) {
        if (std::find(deferred_watchers_.begin(), deferred_watchers_.end(),
                      watcher) == deferred_watchers_.end()) {
          deferred_watchers_.push_back(watcher);
        }
        continue;
      }
      base::ReusableClosure closure = watcher->callback_;
      closure.Run();
      // The closure may have destroyed the last watcher and with it this state, so members are off
      // limits once the handle is invalid.
      if (!self.IsValid()) return;
    }
  }
}

void SharedSyncEventState::RestoreDeferred(SharedSyncEventWatcher* watcher) {
  auto it =
      std::find(deferred_watchers_.begin(), deferred_watchers_.end(), watcher);
  if (it == deferred_watchers_.end()) return;
  deferred_watchers_.erase(it);
  watcher->SignalEvent();
}

SharedSyncEventWatcher::Registration::Registration(
    SharedSyncEventWatcher* watcher)
    : watcher_(watcher) {
  // Binds the watcher to the sequence it is constructed on, creating the state for the first
  // watcher there.
  state_ = SharedSyncEventState::Get(/*create=*/true);
  weak_state_ = state_->weak_factory_.GetWeakHandle();
  auto inserted = state_->watchers_.try_emplace(
      watcher, std::make_shared<WatcherState>());
  watcher_state_ = inserted.first->second;
}

// Must run on the owning sequence, since Erase drops the state of the calling one. The lock's
// scope ends before that because the lock is a member of the state.
SharedSyncEventWatcher::Registration::~Registration() {
  if (SharedSyncEventState* state = weak_state_.get()) {
    if (state->top_watcher_ == watcher_) {
      // Ends the SyncWatch of this watcher that is on the stack.
      watcher_state_->watcher_destroyed = true;
      state->top_watcher_state_.reset();
      state->top_watcher_ = nullptr;
    }
    {
      base::AutoLock hold(state->ready_lock_);
      std::erase(state->ready_watchers_, watcher_);
      if (state->ready_watchers_.empty()) state->event_.Reset();
    }
    std::erase(state->deferred_watchers_, watcher_);
    state->watchers_.erase(watcher_);
    if (state->watchers_.empty()) SharedSyncEventState::Erase();
  }
  watcher_state_.reset();
}

SharedSyncEventWatcher::SharedSyncEventWatcher(base::ReusableClosure callback)
    : registration_(std::make_unique<Registration>(this)),
      callback_(std::move(callback)) {}

// Members are destroyed in reverse order, which would drop callback_ first; the explicit reset
// unregisters the watcher while its callback still exists.
SharedSyncEventWatcher::~SharedSyncEventWatcher() { registration_.reset(); }

void SharedSyncEventWatcher::SignalEvent() {
  SharedSyncEventState* state = registration_->state();
  if (!state) return;
  bool was_empty = false;
  {
    base::AutoLock hold(state->ready_lock_);
    was_empty = state->ready_watchers_.empty();
    // Keeps the vector sorted and free of duplicates, so signalling twice before a drain runs the
    // callback once.
    auto pos = std::lower_bound(state->ready_watchers_.begin(),
                                state->ready_watchers_.end(), this);
    if (pos == state->ready_watchers_.end() || *pos != this) {
      state->ready_watchers_.insert(pos, this);
    }
  }
  // When the set was not empty the event is signalled already.
  if (was_empty) state->event_.Signal();
}

void SharedSyncEventWatcher::ResetEvent() {
  SharedSyncEventState* state = registration_->state();
  if (!state) return;
  base::AutoLock hold(state->ready_lock_);
  std::erase(state->ready_watchers_, this);
  // The event stays raised while other watchers are still in the set, as it is shared by them all.
  if (state->ready_watchers_.empty()) state->event_.Reset();
}

bool SharedSyncEventWatcher::SyncWatch(const bool* should_stop) {
  SharedSyncEventState* state = registration_->state();
  if (!state) return false;
  SharedSyncEventWatcher* saved_top = state->top_watcher_;
  std::shared_ptr<WatcherState> saved_top_state = state->top_watcher_state_;
  // A copy, because the watcher may be destroyed during the wait; nothing after the wait reads a
  // member of this object.
  std::shared_ptr<WatcherState> own_state = registration_->watcher_state();
  state->top_watcher_state_ = own_state;
  state->top_watcher_ = this;
  // A signal deferred earlier returns to the ready set before blocking, so the wait below wakes
  // for it at once.
  state->RestoreDeferred(this);
  const bool* flags[] = {should_stop, &own_state->watcher_destroyed};
  base::WeakHandle<SharedSyncEventState> weak_state =
      state->weak_factory_.GetWeakHandle();
  const bool result = state->event_watcher_.SyncWatch(flags, 2);
  if (!weak_state.IsValid()) return false;
  state->top_watcher_state_ = std::move(saved_top_state);
  state->top_watcher_ = saved_top;
  // A signal the inner wait passed over reaches the outer watcher now.
  if (saved_top) state->RestoreDeferred(saved_top);
  // A watcher destroyed during its own wait answers false.
  if (own_state->watcher_destroyed) return false;
  return result;
}

}  // namespace lumo
