#include "lumo/core/trap.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "base/check.h"
#include "base/check_op.h"
#include "base/source_location.h"
#include "base/threading/thread_restrictions.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/lumo_features.h"

namespace lumo::core {

namespace {

constexpr uint32_t kEventInsideCall = 1;
constexpr uint32_t kConditionSatisfied = 1;

LumoTrapEvent NewEvent(uintptr_t context) {
  LumoTrapEvent event{};
  event.struct_size = sizeof(LumoTrapEvent);
  event.flags = kEventInsideCall;
  event.trigger_context = context;
  event.result = LUMO_RESULT_OK;
  return event;
}

// Whether a watched signal is still possible: 0 when it is, 9 otherwise.
LumoResult ResultFor(LumoHandleSignals watched,
                     const LumoHandleSignalsState& state) {
  return watched & (state.satisfied_signals | state.satisfiable_signals)
             ? LUMO_RESULT_OK
             : LUMO_RESULT_FAILED_PRECONDITION;
}

}  // namespace

class Trap::Trigger : public nexo::RefCounted {
 public:
  Trigger(nexo::Ref<Trap> trap, LumoHandle portal, nexo::Ref<DataPipe> pipe,
          LumoHandleSignals signals, uint32_t condition, uintptr_t context)
      : trap(std::move(trap)),
        portal(portal),
        pipe(std::move(pipe)),
        signals(signals),
        condition(condition),
        context(context) {
    conditions.size = sizeof(conditions);
    if (condition == kConditionSatisfied) {
      conditions.flags = NEXO_TRAP_DEAD;
      LumoHandleSignals parcel_signals = LUMO_HANDLE_SIGNAL_READABLE;
      if (this->pipe) {
        // A data-pipe end's signals rise with the peer's notifications.
        parcel_signals |=
            LUMO_HANDLE_SIGNAL_WRITABLE | LUMO_HANDLE_SIGNAL_NEW_DATA_READABLE;
      }
      if (signals & parcel_signals) {
        conditions.flags |= NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS;
      }
      if (signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED) {
        conditions.flags |= NEXO_TRAP_PEER_CLOSED;
      }
    } else if (signals & LUMO_HANDLE_SIGNAL_WRITABLE) {
      // Writability goes away only with the peer; every other watched
      // signal is lowered by calls on the end (NotifySignalsLowered).
      conditions.flags = NEXO_TRAP_PEER_CLOSED;
    }
  }

  // A reference handed to the portal layer as a trap's context.
  uintptr_t RefAsContext() {
    AddRef();
    return reinterpret_cast<uintptr_t>(this);
  }
  static TriggerRef AdoptContext(uint64_t context) {
    return nexo::AdoptRef(reinterpret_cast<Trigger*>(context));
  }
  // The key of the calls that lower this trigger's signals.
  uintptr_t source() const {
    return pipe ? reinterpret_cast<uintptr_t>(pipe.get()) : portal;
  }

  const nexo::Ref<Trap> trap;
  const LumoHandle portal;  // Not owned.
  const nexo::Ref<DataPipe> pipe;  // Null for a message-pipe end.
  const LumoHandleSignals signals;
  const uint32_t condition;
  const uintptr_t context;
  NexoTrapConditions conditions{};
  // Guarded by the trap's lock.
  bool installed = false;
  bool removed = false;
  // A portal-layer trap of a trigger waiting for unsatisfied signals is
  // pending.
  bool portal_trap_pending = false;
  // Guarded by the watches' lock: listed in LoweredSignalWatches.
  bool listed = false;
};

// The triggers waiting for their signals to go away, by the source whose
// calls lower them. Locked after a trap's lock, never before: notifying
// takes the triggers out first and visits their traps with it released.
class Trap::LoweredSignalWatches {
 public:
  static LoweredSignalWatches& Get() {
    static LoweredSignalWatches* watches = new LoweredSignalWatches;
    return *watches;
  }

  void Add(const TriggerRef& trigger) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (trigger->listed) return;
    trigger->listed = true;
    watches_.emplace(trigger->source(), trigger);
    count_.fetch_add(1);
  }

  void Remove(Trigger& trigger) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!trigger.listed) return;
    trigger.listed = false;
    auto [begin, end] = watches_.equal_range(trigger.source());
    for (auto it = begin; it != end; ++it) {
      if (it->second.get() == &trigger) {
        // The caller holds the trigger, so this is not its last reference.
        watches_.erase(it);
        count_.fetch_sub(1);
        return;
      }
    }
  }

  std::vector<TriggerRef> Take(uintptr_t source) {
    std::vector<TriggerRef> taken;
    // Reads and writes on pipes nobody watches this way pay one load.
    if (!count_.load()) return taken;
    std::lock_guard<std::mutex> lock(mutex_);
    auto [begin, end] = watches_.equal_range(source);
    for (auto it = begin; it != end; ++it) {
      it->second->listed = false;
      taken.push_back(std::move(it->second));
    }
    count_.fetch_sub(taken.size());
    watches_.erase(begin, end);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::multimap<uintptr_t, TriggerRef> watches_;
  std::atomic<size_t> count_{0};
};

Trap::Trap(LumoTrapEventHandler handler)
    : DriverObject(kTrap), handler_(handler) {}

Trap::~Trap() = default;

Trap* Trap::FromBoxHandle(LumoHandle handle) {
  DriverObject* object = nullptr;
  if (!PeekBox(handle, &object) || !object || object->kind() != kTrap) {
    return nullptr;
  }
  return static_cast<Trap*>(object);
}

uint32_t Trap::waiters_for_testing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_;
}

LumoResult Trap::AddTrigger(LumoHandle handle, LumoHandleSignals signals,
                            uint32_t condition, uintptr_t context) {
  if (!handle) return LUMO_RESULT_INVALID_ARGUMENT;
  DriverObject* boxed = nullptr;
  nexo::Ref<DataPipe> pipe;
  LumoHandle portal = handle;
  if (PeekBox(handle, &boxed)) {
    // Data-pipe ends are the only boxed objects with signals; they are
    // watched through the portal their notifications travel on.
    if (!boxed || boxed->kind() != kDataPipe) {
      return LUMO_RESULT_INVALID_ARGUMENT;
    }
    pipe = nexo::WrapRefCounted(static_cast<DataPipe*>(boxed));
    portal = pipe->portal_handle();
    if (!portal) return LUMO_RESULT_INVALID_ARGUMENT;
  }
  auto trigger = nexo::MakeRefCounted<Trigger>(nexo::WrapRefCounted(this),
                                               portal, std::move(pipe), signals,
                                               condition, context);
  // The pipe's portal, held open for the removal watch; dropped after the
  // unlock.
  nexo::Ref<nexo::RefCounted> holder;
  Lock lock(mutex_);
  auto it = std::lower_bound(
      triggers_.begin(), triggers_.end(), context,
      [](const auto& entry, uintptr_t c) { return entry.first < c; });
  if (it != triggers_.end() && it->first == context) {
    return LUMO_RESULT_ALREADY_EXISTS;
  }
  it = triggers_.insert(it, {context, trigger});
  next_trigger_ = 0;
  NexoTrapConditions removal{};
  removal.size = sizeof(removal);
  removal.flags = NEXO_TRAP_REMOVED;
  NexoResult watched;
  if (trigger->pipe) {
    watched = trigger->pipe->TrapPortal(removal, &HandleRemoval,
                                        trigger->RefAsContext(), nullptr,
                                        nullptr, &holder);
  } else {
    watched = GetNexoApi().Trap(trigger->portal, &removal, &HandleRemoval,
                                trigger->RefAsContext(), 0, nullptr, nullptr,
                                nullptr);
  }
  if (watched == NEXO_RESULT_NOT_FOUND && trigger->pipe) {
    // The end lost its portal meanwhile: another thread is closing it or
    // writing it into a message.
    Trigger::AdoptContext(reinterpret_cast<uintptr_t>(trigger.get()));
    triggers_.erase(it);
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  CHECK_EQ(watched, NEXO_RESULT_OK)
      << "a trigger's portal refused its removal watch";
  LumoTrapEvent event;
  if (armed_ && CheckTrigger(*trigger, event)) {
    armed_ = false;
    DispatchOrQueueEvent(lock, trigger, event);
  }
  Holders checked = TakeHolders();
  lock.unlock();
  return LUMO_RESULT_OK;
}

LumoResult Trap::RemoveTrigger(uintptr_t context) {
  nexo::Ref<Trap> self = nexo::WrapRefCounted(this);
  Lock lock(mutex_);
  auto it = std::find_if(triggers_.begin(), triggers_.end(),
                         [&](const auto& e) { return e.first == context; });
  if (it == triggers_.end()) return LUMO_RESULT_NOT_FOUND;
  TriggerRef trigger = std::move(it->second);
  triggers_.erase(it);
  next_trigger_ = 0;
  trigger->installed = false;
  CancelTrigger(lock, trigger);
  lock.unlock();
  return LUMO_RESULT_OK;
}

void Trap::Close() {
  nexo::Ref<Trap> self = nexo::WrapRefCounted(this);
  std::vector<std::pair<uintptr_t, TriggerRef>> triggers;
  {
    Lock lock(mutex_);
    triggers.swap(triggers_);
    next_trigger_ = 0;
    for (auto& entry : triggers) {
      entry.second->installed = false;
      CancelTrigger(lock, entry.second);
    }
  }
  // The triggers' references go here, outside the lock.
}

void Trap::CancelTrigger(Lock& lock, const TriggerRef& trigger) {
  LoweredSignalWatches::Get().Remove(*trigger);
  if (trigger->removed) return;
  trigger->removed = true;
  LumoTrapEvent event = NewEvent(trigger->context);
  event.result = LUMO_RESULT_CANCELLED;
  DispatchOrQueueEvent(lock, trigger, event);
}

LumoResult Trap::Arm(uint32_t* num_events, LumoTrapEvent* events) {
  const uint32_t capacity = num_events ? *num_events : 0;
  if (capacity && (!events || events[0].struct_size < sizeof(LumoTrapEvent))) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  Holders holders;
  Lock lock(mutex_);
  if (armed_) return LUMO_RESULT_OK;
  if (triggers_.empty()) return LUMO_RESULT_NOT_FOUND;
  // Whatever the checks held open goes once the lock is released.
  struct TakeOnExit {
    Trap* trap;
    Holders* into;
    ~TakeOnExit() { *into = trap->TakeHolders(); }
  } take_on_exit{this, &holders};
  const size_t n = triggers_.size();
  const size_t start = next_trigger_ % n;
  uint32_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t index = (start + i) % n;
    LumoTrapEvent event;
    if (!CheckTrigger(*triggers_[index].second, event)) continue;
    if (!capacity) return LUMO_RESULT_FAILED_PRECONDITION;
    events[count++] = event;
    if (count == capacity) {
      next_trigger_ = (index + 1) % n;
      *num_events = count;
      return LUMO_RESULT_FAILED_PRECONDITION;
    }
  }
  next_trigger_ = (start + 1) % n;
  if (!count) {
    armed_ = true;
    return LUMO_RESULT_OK;
  }
  *num_events = count;
  return LUMO_RESULT_FAILED_PRECONDITION;
}

bool Trap::CheckTrigger(Trigger& trigger, LumoTrapEvent& event) {
  if (trigger.installed || trigger.removed) return false;
  event = NewEvent(trigger.context);
  if (!trigger.signals) {
    event.result = LUMO_RESULT_FAILED_PRECONDITION;
    return true;
  }
  if (trigger.condition != kConditionSatisfied) {
    return CheckUnsatisfied(trigger, event);
  }
  if (trigger.pipe) return CheckDataPipe(trigger, event);
  const NexoAPI& api = GetNexoApi();
  if (trigger.signals & LUMO_HANDLE_SIGNAL_WRITABLE) {
    // Writability never waits inside one process: answer from the status.
    NexoPortalStatus status{};
    status.size = sizeof(status);
    if (api.QueryPortalStatus(trigger.portal, 0, nullptr, &status) ==
        NEXO_RESULT_OK) {
      event.signals_state = SignalsOfPortalStatus(status);
      event.result = ResultFor(trigger.signals, event.signals_state);
    }
    return true;
  }
  NexoPortalStatus status{};
  status.size = sizeof(status);
  NexoResult result = InstallPortalTrap(trigger, nullptr, &status);
  if (result == NEXO_RESULT_OK) {
    trigger.installed = true;
    return false;
  }
  CHECK_EQ(result, NEXO_RESULT_FAILED_PRECONDITION)
      << "a trigger's portal refused its trap";
  event.signals_state = SignalsOfPortalStatus(status);
  event.result = ResultFor(trigger.signals, event.signals_state);
  return true;
}

bool Trap::CheckDataPipe(Trigger& trigger, LumoTrapEvent& event) {
  LumoHandleSignalsState state{};
  if (trigger.pipe->GetSignals(state)) {
    event.signals_state = state;
    if (trigger.signals & state.satisfied_signals) return true;
    if (!(trigger.signals & state.satisfiable_signals)) {
      event.result = LUMO_RESULT_FAILED_PRECONDITION;
      return true;
    }
  }
  NexoPortalStatus status{};
  status.size = sizeof(status);
  NexoResult result = InstallPortalTrap(trigger, nullptr, &status);
  if (result == NEXO_RESULT_OK) {
    trigger.installed = true;
    return false;
  }
  // No portal: the end is closing, which the removal watch reports, or it
  // was written into a message and has not been read yet. Its old portal
  // is not this trap's to watch.
  if (result == NEXO_RESULT_NOT_FOUND) return false;
  CHECK_EQ(result, NEXO_RESULT_FAILED_PRECONDITION)
      << "a trigger's portal refused its trap";
  if (!trigger.pipe->GetSignals(state)) state = {};
  event.signals_state = state;
  event.result = ResultFor(trigger.signals, state);
  return true;
}

bool Trap::CheckUnsatisfied(Trigger& trigger, LumoTrapEvent& event) {
  // Listed before the signals are read, so a call that lowers them in
  // between still finds the trigger.
  LoweredSignalWatches::Get().Add(nexo::WrapRefCounted(&trigger));
  if (trigger.conditions.flags && !trigger.portal_trap_pending) {
    // Failure is fine: 9 means the peer is gone, which the signals below
    // show, and 5 that the end is closing.
    if (InstallPortalTrap(trigger, nullptr, nullptr) == NEXO_RESULT_OK) {
      trigger.portal_trap_pending = true;
    }
  }
  LumoHandleSignalsState state{};
  if (!ReadSignals(trigger, state)) {
    LoweredSignalWatches::Get().Remove(trigger);
    return false;
  }
  if (trigger.signals & state.satisfied_signals) {
    trigger.installed = true;
    return false;
  }
  LoweredSignalWatches::Get().Remove(trigger);
  event.signals_state = state;
  return true;
}

bool Trap::ReadSignals(Trigger& trigger, LumoHandleSignalsState& state) {
  if (trigger.pipe) return trigger.pipe->GetSignals(state);
  NexoPortalStatus status{};
  status.size = sizeof(status);
  if (GetNexoApi().QueryPortalStatus(trigger.portal, 0, nullptr, &status) !=
      NEXO_RESULT_OK) {
    return false;
  }
  state = SignalsOfPortalStatus(status);
  return true;
}

NexoResult Trap::InstallPortalTrap(Trigger& trigger, uint32_t* satisfied,
                                   NexoPortalStatus* status) {
  const uintptr_t context = trigger.RefAsContext();
  NexoResult result;
  if (trigger.pipe) {
    holders_.emplace_back();
    result = trigger.pipe->TrapPortal(trigger.conditions, &HandleEvent, context,
                                      satisfied, status, &holders_.back());
  } else {
    result =
        GetNexoApi().Trap(trigger.portal, &trigger.conditions, &HandleEvent,
                          context, 0, nullptr, satisfied, status);
  }
  // Only an installed trap keeps the reference it was given.
  if (result != NEXO_RESULT_OK) Trigger::AdoptContext(context);
  return result;
}

void Trap::HandleEvent(const NexoTrapEvent* event) {
  TriggerRef trigger = Trigger::AdoptContext(event->context);
  nexo::Ref<Trap> trap = trigger->trap;
  trap->OnEvent(trigger, event->condition_flags, event->status);
}

void Trap::OnEvent(const TriggerRef& trigger, uint32_t fired_flags,
                   const NexoPortalStatus* status) {
  Holders holders;
  Lock lock(mutex_);
  const bool unsatisfied = trigger->condition != kConditionSatisfied;
  if (unsatisfied) trigger->portal_trap_pending = false;
  if (!armed_ || !trigger->installed) {
    trigger->installed = false;
    return;
  }
  trigger->installed = false;
  if (trigger->removed || (fired_flags & NEXO_TRAP_REMOVED)) return;
  const uint32_t flags =
      (fired_flags & NEXO_TRAP_WITHIN_API_CALL) ? kEventInsideCall : 0;
  LumoTrapEvent event = NewEvent(trigger->context);
  if (unsatisfied) {
    // The peer went: writability may be gone with it.
    const bool met = CheckTrigger(*trigger, event);
    holders = TakeHolders();
    if (!met) return;
    event.flags = flags;
    armed_ = false;
    DispatchOrQueueEvent(lock, trigger, event);
    return;
  }
  event.flags = flags;
  if (trigger->pipe) {
    // The end's own signals; a notification that raised nothing visible
    // yet still wakes the owner, who re-reads and re-arms. Without the fix
    // such a notification is swallowed: the trap stays armed with nothing
    // installed, and the owner sleeps through later changes.
    LumoHandleSignalsState state{};
    const bool known = trigger->pipe->GetSignals(state);
    const bool satisfied = known && (trigger->signals & state.satisfied_signals);
    const bool hopeless =
        known && !(trigger->signals &
                   (state.satisfied_signals | state.satisfiable_signals));
    if (!satisfied && !hopeless && !IsLumoFeatureEnabled(kFixDataPipeTrapBug)) {
      return;
    }
    if (known) event.signals_state = state;
    if (hopeless) event.result = LUMO_RESULT_FAILED_PRECONDITION;
  } else {
    event.signals_state = SignalsOfPortalStatus(*status);
    event.result = ResultFor(trigger->signals, event.signals_state);
  }
  armed_ = false;
  DispatchOrQueueEvent(lock, trigger, event);
}

void Trap::NotifySignalsLowered(uintptr_t source) {
  for (const TriggerRef& trigger : LoweredSignalWatches::Get().Take(source)) {
    trigger->trap->OnSignalsLowered(trigger);
  }
}

void Trap::OnSignalsLowered(const TriggerRef& trigger) {
  Holders holders;
  Lock lock(mutex_);
  if (!armed_ || !trigger->installed || trigger->removed) {
    trigger->installed = false;
    return;
  }
  trigger->installed = false;
  LumoTrapEvent event;
  const bool met = CheckTrigger(*trigger, event);
  holders = TakeHolders();
  if (!met) return;
  armed_ = false;
  DispatchOrQueueEvent(lock, trigger, event);
}

void Trap::HandleRemoval(const NexoTrapEvent* event) {
  TriggerRef trigger = Trigger::AdoptContext(event->context);
  nexo::Ref<Trap> trap = trigger->trap;
  trap->OnRemoval(trigger);
}

void Trap::OnRemoval(const TriggerRef& trigger) {
  std::vector<std::pair<uintptr_t, TriggerRef>> erased;
  Lock lock(mutex_);
  if (!trigger->removed) {
    for (auto it = triggers_.begin(); it != triggers_.end();) {
      if (it->first == trigger->context) {
        erased.push_back(std::move(*it));
        it = triggers_.erase(it);
      } else {
        ++it;
      }
    }
    CancelTrigger(lock, trigger);
  }
  next_trigger_ = 0;
  lock.unlock();
}

void Trap::DispatchOrQueueEvent(Lock& lock, TriggerRef trigger,
                                const LumoTrapEvent& event) {
  const std::thread::id self = std::this_thread::get_id();
  if (dispatching_ && dispatching_thread_ == self) {
    pending_events_.emplace_back(std::move(trigger), event);
    return;
  }
  while (dispatching_) {
    base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
        base::SourceLocation("DispatchOrQueueEvent", __FILE__, __LINE__));
    ++waiters_;
    dispatch_done_.wait(lock);
    --waiters_;
  }
  dispatching_ = true;
  dispatching_thread_ = self;
  Deliver(lock, trigger, event);
  for (size_t i = 0; i < pending_events_.size(); ++i) {
    std::pair<TriggerRef, LumoTrapEvent> next = pending_events_[i];
    Deliver(lock, next.first, next.second);
  }
  // Emptied in place, so a trap whose handlers raise events finds its room
  // made at the next dispatch (most never queue one, and never allocate);
  // only a burst that made the queue large gives its room back. The
  // trigger references go here, under the lock; the caller holds the trap,
  // so none of them can be the trap's last reference.
  constexpr size_t kKeptRoom = 16;
  if (pending_events_.capacity() > kKeptRoom) {
    std::vector<std::pair<TriggerRef, LumoTrapEvent>>().swap(pending_events_);
  } else {
    pending_events_.clear();
  }
  dispatching_ = false;
  dispatching_thread_ = std::thread::id();
  if (waiters_) dispatch_done_.notify_all();
}

void Trap::Deliver(Lock& lock, const TriggerRef& trigger,
                   const LumoTrapEvent& event) {
  // A removed trigger still gets its one cancellation, and nothing else.
  if (trigger->removed && event.result != LUMO_RESULT_CANCELLED) return;
  lock.unlock();
  handler_(&event);
  lock.lock();
}

}  // namespace lumo::core
