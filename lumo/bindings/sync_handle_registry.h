#ifndef LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_
#define LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_

// What a synchronous call blocks in: one registry per sequence holds every
// pipe and event that may need the blocked sequence's attention, and one
// wait watches them all, running each ready pipe's callback and each
// signalled event's closures, until the caller's stop flag is set. The
// endpoints of a sequence that take part in sync calls share one event
// (SharedSyncEventWatcher), so a wait watches a single event however many
// endpoints there are.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/wait_set.h"

namespace lumo {

// Whether a sync call may serve other incoming sync messages while it
// waits; nothing turns this off.
bool SyncCallInterruptsEnabled();

// Reusable closures run together; each one leaves the list when the
// subscription that added it is destroyed.
class ClosureList {
 public:
  class Subscription {
   public:
    Subscription(ClosureList* list, uint64_t id) : list_(list), id_(id) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { list_->closures_.erase(id_); }

   private:
    ClosureList* list_;
    uint64_t id_;
  };

  ClosureList() = default;
  ClosureList(const ClosureList&) = delete;
  ClosureList& operator=(const ClosureList&) = delete;

  std::unique_ptr<Subscription> Add(base::ReusableClosure closure);
  // Runs every closure present when it is reached; one removed by an
  // earlier closure of the same run is skipped.
  void Notify();
  bool empty() const { return closures_.empty(); }

 private:
  std::map<uint64_t, base::ReusableClosure> closures_;
  uint64_t next_id_ = 0;
};

class SyncWaitRegistry;

// Keeps one closure on an event of the registry; destroying it removes the
// closure, and the event from the wait when no closure is left.
class EventSubscription {
 public:
  EventSubscription(std::unique_ptr<ClosureList::Subscription> subscription,
                    base::SingleUseClosure on_destroyed)
      : on_destroyed_(std::move(on_destroyed)),
        subscription_(std::move(subscription)) {}
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() {
    subscription_.reset();
    std::move(on_destroyed_).Run();
  }

 private:
  base::SingleUseClosure on_destroyed_;
  std::unique_ptr<ClosureList::Subscription> subscription_;
};

class SyncWaitRegistry {
 public:
  using HandleCallback = base::ReusableCallback<void(LumoResult)>;

  // The calling sequence's registry; a thread without a sequence gets one
  // of its own per call.
  static std::shared_ptr<SyncWaitRegistry> Current();

  SyncWaitRegistry() = default;
  SyncWaitRegistry(const SyncWaitRegistry&) = delete;
  SyncWaitRegistry& operator=(const SyncWaitRegistry&) = delete;

  // False for a handle registered already or one the wait set refuses.
  [[nodiscard]] bool RegisterHandle(LumoHandle handle,
                                    LumoHandleSignals signals,
                                    HandleCallback callback);
  void UnregisterHandle(LumoHandle handle);
  // Every wait also watches `event` and runs `closure` when it is
  // signalled, until the subscription is destroyed.
  std::unique_ptr<EventSubscription> RegisterEvent(
      base::WaitableEvent* event, base::ReusableClosure closure);

  // Runs the callbacks of ready handles and signalled events until one of
  // `stop_flags` is true (checked in order before every wait); then true.
  [[nodiscard]] bool Wait(const bool* const* stop_flags, size_t count);

 private:
  void OnEventUnsubscribed(base::WaitableEvent* event);

  WaitSet wait_set_;
  std::map<LumoHandle, HandleCallback> handles_;
  std::map<base::WaitableEvent*, std::unique_ptr<ClosureList>> events_;
  // Inner waits leave `events_` alone while an outer one walks a list.
  bool is_dispatching_event_callbacks_ = false;
};

// Puts one handle into its sequence's registry, for as long as it lives.
class SyncWaitHandleWatcher {
 public:
  SyncWaitHandleWatcher(LumoHandle handle, LumoHandleSignals signals,
                        SyncWaitRegistry::HandleCallback callback);
  SyncWaitHandleWatcher(const SyncWaitHandleWatcher&) = delete;
  SyncWaitHandleWatcher& operator=(const SyncWaitHandleWatcher&) = delete;
  // Also ends a wait this watcher started, which then answers false.
  ~SyncWaitHandleWatcher();

  // From now on every sync wait on the sequence also serves the handle.
  void AllowWokenBySyncWaits();
  // Serves the sequence's registered handles until `should_stop`: true
  // then, false when the watcher was destroyed meanwhile.
  [[nodiscard]] bool SyncWatch(const bool* should_stop);

  bool registered() const { return registered_; }

 private:
  LumoHandle handle_;
  LumoHandleSignals signals_;
  SyncWaitRegistry::HandleCallback callback_;
  bool registered_ = false;
  uint64_t register_request_count_ = 0;
  std::shared_ptr<SyncWaitRegistry> registry_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

// Puts one event into its sequence's registry while a wait needs it.
class SyncWaitEventWatcher {
 public:
  SyncWaitEventWatcher(base::WaitableEvent* event,
                       base::ReusableClosure callback);
  SyncWaitEventWatcher(const SyncWaitEventWatcher&) = delete;
  SyncWaitEventWatcher& operator=(const SyncWaitEventWatcher&) = delete;
  // Also ends a wait this watcher started, which then answers false.
  ~SyncWaitEventWatcher();

  // From now on every sync wait on the sequence also watches the event.
  void AllowWokenBySyncWaits();
  // Serves the sequence's registered handles and events until one of
  // `stop_flags` is true: true then, false when the watcher was destroyed
  // meanwhile.
  [[nodiscard]] bool SyncWatch(const bool* const* stop_flags, size_t count);

 private:
  void Register();

  base::WaitableEvent* event_;
  base::ReusableClosure callback_;
  std::shared_ptr<SyncWaitRegistry> registry_;
  std::unique_ptr<EventSubscription> subscription_;
  uint64_t register_request_count_ = 0;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

class SharedSyncEventState;

// One sync-capable endpoint's share of its sequence's single event. Any
// thread may signal it; the closure runs on the owning sequence, from a
// sync wait whose top watcher this is, or from any sync wait when the
// watcher allows that.
class SharedSyncEventWatcher {
 public:
  explicit SharedSyncEventWatcher(base::ReusableClosure callback);
  SharedSyncEventWatcher(const SharedSyncEventWatcher&) = delete;
  SharedSyncEventWatcher& operator=(const SharedSyncEventWatcher&) = delete;
  ~SharedSyncEventWatcher();

  // Any thread.
  void SignalEvent();
  void ResetEvent();
  void AllowWokenByAnyWatch() { can_wake_up_during_any_watch_ = true; }
  // Blocks until `*should_stop`: true then; false when this watcher or the
  // sequence's shared state went away meanwhile.
  [[nodiscard]] bool SyncWatch(const bool* should_stop);

  struct WatcherState {
    bool watcher_destroyed = false;
  };

  // Ties the watcher to its sequence's shared state.
  class Registration {
   public:
    explicit Registration(SharedSyncEventWatcher* watcher);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    SharedSyncEventState* state() const { return weak_state_.get(); }
    const std::shared_ptr<WatcherState>& watcher_state() const {
      return watcher_state_;
    }

   private:
    base::WeakHandle<SharedSyncEventState> weak_state_;
    SharedSyncEventState* state_;
    SharedSyncEventWatcher* watcher_;
    std::shared_ptr<WatcherState> watcher_state_;
  };

 private:
  friend class SharedSyncEventState;

  std::unique_ptr<Registration> registration_;
  base::ReusableClosure callback_;
  bool can_wake_up_during_any_watch_ = false;
};

// The event all SharedSyncEventWatchers of one sequence share, with the
// set of watchers that signalled it.
class SharedSyncEventState {
 public:
  SharedSyncEventState();
  SharedSyncEventState(const SharedSyncEventState&) = delete;
  SharedSyncEventState& operator=(const SharedSyncEventState&) = delete;
  ~SharedSyncEventState();

  // The calling sequence's state; `create` makes it on first use.
  static SharedSyncEventState* Get(bool create);
  // Removes the calling sequence's state, destroying it.
  static void Erase();

 private:
  friend class SharedSyncEventWatcher;

  void OnEventSignaled();
  // Puts `watcher` back into the ready set when a wait it could not run
  // in passed its signal over.
  void RestoreDeferred(SharedSyncEventWatcher* watcher);

  base::WaitableEvent event_{base::WaitableEvent::ResetMode::MANUAL};
  SyncWaitEventWatcher event_watcher_;
  std::map<SharedSyncEventWatcher*,
           std::shared_ptr<SharedSyncEventWatcher::WatcherState>>
      watchers_;
  SharedSyncEventWatcher* top_watcher_ = nullptr;
  std::shared_ptr<SharedSyncEventWatcher::WatcherState> top_watcher_state_;
  base::Lock ready_lock_;
  // Sorted by address, no duplicates; guarded by `ready_lock_`.
  std::vector<SharedSyncEventWatcher*> ready_watchers_;
  // Signalled watchers that a wait passed over because another watcher was
  // on top; the owning sequence's only. Each goes back into the ready set
  // when it is on top again, so that its signal is not lost.
  std::vector<SharedSyncEventWatcher*> deferred_watchers_;
  base::WeakHandleFactory<SharedSyncEventState> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_
