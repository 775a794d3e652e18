#include "lumo/core/trap.h"

#include <algorithm>

#include "base/check.h"
#include "base/check_op.h"
#include "base/source_location.h"
#include "base/threading/thread_restrictions.h"
#include "lumo/core/core_state.h"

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
  Trigger(nexo::Ref<Trap> trap, LumoHandle portal, LumoHandleSignals signals,
          uint32_t condition, uintptr_t context)
      : trap(std::move(trap)), portal(portal), signals(signals),
        context(context) {
    conditions.size = sizeof(conditions);
    if (condition == kConditionSatisfied) {
      conditions.flags = NEXO_TRAP_DEAD;
      if (signals & LUMO_HANDLE_SIGNAL_READABLE) {
        conditions.flags |= NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS;
      }
      if (signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED) {
        conditions.flags |= NEXO_TRAP_PEER_CLOSED;
      }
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

  const nexo::Ref<Trap> trap;
  const LumoHandle portal;  // Not owned.
  const LumoHandleSignals signals;
  const uintptr_t context;
  NexoTrapConditions conditions{};
  // Both guarded by the trap's lock.
  bool installed = false;
  bool removed = false;
};

Trap::Trap(LumoTrapEventHandler handler)
    : DriverObject(kTrap), handler_(handler) {
  pending_events_.reserve(4);
}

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
  if (PeekBox(handle, &boxed)) {
    // Data-pipe ends are the only boxed objects with signals; they come
    // with the data pipes themselves.
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  auto trigger = nexo::MakeRefCounted<Trigger>(nexo::WrapRefCounted(this),
                                               handle, signals, condition,
                                               context);
  Lock lock(mutex_);
  auto it = std::lower_bound(
      triggers_.begin(), triggers_.end(), context,
      [](const auto& entry, uintptr_t c) { return entry.first < c; });
  if (it != triggers_.end() && it->first == context) {
    return LUMO_RESULT_ALREADY_EXISTS;
  }
  triggers_.insert(it, {context, trigger});
  next_trigger_ = 0;
  NexoTrapConditions removal{};
  removal.size = sizeof(removal);
  removal.flags = NEXO_TRAP_REMOVED;
  CHECK_EQ(GetNexoApi().Trap(trigger->portal, &removal, &HandleRemoval,
                             trigger->RefAsContext(), 0, nullptr, nullptr,
                             nullptr),
           NEXO_RESULT_OK)
      << "a trigger's portal refused its removal watch";
  LumoTrapEvent event;
  if (armed_ && CheckTrigger(*trigger, event)) {
    armed_ = false;
    DispatchOrQueueEvent(lock, trigger, event);
  }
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
  Lock lock(mutex_);
  if (armed_) return LUMO_RESULT_OK;
  if (triggers_.empty()) return LUMO_RESULT_NOT_FOUND;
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
  uint32_t satisfied = 0;
  NexoResult result = api.Trap(trigger.portal, &trigger.conditions,
                               &HandleEvent, trigger.RefAsContext(), 0,
                               nullptr, &satisfied, &status);
  if (result == NEXO_RESULT_OK) {
    trigger.installed = true;
    return false;
  }
  CHECK_EQ(result, NEXO_RESULT_FAILED_PRECONDITION)
      << "a trigger's portal refused its trap";
  Trigger::AdoptContext(reinterpret_cast<uintptr_t>(&trigger));
  event.signals_state = SignalsOfPortalStatus(status);
  event.result = ResultFor(trigger.signals, event.signals_state);
  return true;
}

void Trap::HandleEvent(const NexoTrapEvent* event) {
  TriggerRef trigger = Trigger::AdoptContext(event->context);
  nexo::Ref<Trap> trap = trigger->trap;
  trap->OnEvent(trigger, event->condition_flags, event->status);
}

void Trap::OnEvent(const TriggerRef& trigger, uint32_t fired_flags,
                   const NexoPortalStatus* status) {
  Lock lock(mutex_);
  if (!armed_ || !trigger->installed) {
    trigger->installed = false;
    return;
  }
  trigger->installed = false;
  if (trigger->removed || (fired_flags & NEXO_TRAP_REMOVED)) return;
  armed_ = false;
  LumoTrapEvent event = NewEvent(trigger->context);
  event.flags = (fired_flags & NEXO_TRAP_WITHIN_API_CALL) ? kEventInsideCall
                                                          : 0;
  event.signals_state = SignalsOfPortalStatus(*status);
  event.result = ResultFor(trigger->signals, event.signals_state);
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
  std::vector<std::pair<TriggerRef, LumoTrapEvent>> delivered;
  delivered.swap(pending_events_);
  pending_events_.reserve(4);
  dispatching_ = false;
  dispatching_thread_ = std::thread::id();
  if (waiters_) dispatch_done_.notify_all();
  // `delivered` drops its trigger references under the lock; the caller
  // holds the trap, so none of them can be the trap's last reference.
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
