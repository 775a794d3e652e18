/*
 * Blocks until a watched handle has a result or a user's event is signalled. One trap watches the
 * handles; its handler records results in `ready_handles_` and signals `handle_event_`, which Wait
 * lists beside the user's events. The handler takes `lock_`, so calls that may run it are made
 * without the lock. `user_events_` and the rotation index are used outside the lock, so AddEvent,
 * RemoveEvent and Wait must not overlap.
 */
#include "lumo/bindings/wait_set.h"

#include <algorithm>

#include "base/check.h"

namespace lumo {

struct WaitSet::Context {
  WaitSet* set;
  LumoHandle handle;
};

WaitSet::WaitSet() {
  CHECK_EQ(CreateTrap(&WaitSet::OnNotification, trap_), LUMO_RESULT_OK);
}

WaitSet::~WaitSet() {
  // Cancels every trigger; their last events arrive inside the close.
  trap_.reset();
  base::AutoLock lock(lock_);
  cancelled_contexts_.clear();
}

LumoResult WaitSet::AddHandle(LumoHandle handle, LumoHandleSignals signals) {
  auto context = std::make_shared<Context>(Context{this, handle});
  {
    base::AutoLock lock(lock_);
    if (handle_to_context_.count(handle)) return LUMO_RESULT_ALREADY_EXISTS;
    handle_to_context_[handle] = context;
    // Registered before the trigger exists, since an event may arrive during AddTrigger and the
    // handler must find the context in both maps.
    contexts_[context.get()] = context;
  }
  // Outside the lock: adding may deliver events to the handler.
  const LumoResult result = SystemThunks::AddTrigger(
      trap_.get(), handle, signals, kSignalsSatisfied,
      reinterpret_cast<uintptr_t>(context.get()), nullptr);
  if (result != LUMO_RESULT_OK) {
    base::AutoLock lock(lock_);
    handle_to_context_.erase(handle);
    contexts_.erase(context.get());
  }
  return result;
}

LumoResult WaitSet::RemoveHandle(LumoHandle handle) {
  // This reference keeps the context alive through RemoveTrigger, even if another thread clears
  // `cancelled_contexts_` meanwhile.
  std::shared_ptr<Context> context;
  {
    base::AutoLock lock(lock_);
    cancelled_contexts_.clear();
    auto it = handle_to_context_.find(handle);
    if (it == handle_to_context_.end()) return LUMO_RESULT_NOT_FOUND;
    context = std::move(it->second);
    handle_to_context_.erase(it);
    // A result recorded before the removal must not be handed out by a later Wait.
    ready_handles_.erase(handle);
  }
  // The cancelled event removes the context from `contexts_`.
  return SystemThunks::RemoveTrigger(
      trap_.get(), reinterpret_cast<uintptr_t>(context.get()), nullptr);
}

LumoResult WaitSet::AddEvent(base::WaitableEvent* event) {
  return user_events_.insert(event).second ? LUMO_RESULT_OK
                                           : LUMO_RESULT_ALREADY_EXISTS;
}

LumoResult WaitSet::RemoveEvent(base::WaitableEvent* event) {
  return user_events_.erase(event) ? LUMO_RESULT_OK : LUMO_RESULT_NOT_FOUND;
}

void WaitSet::OnNotification(const LumoTrapEvent* event) {
  auto* context = reinterpret_cast<Context*>(event->trigger_context);
  context->set->HandleNotification(context, *event);
}

void WaitSet::HandleNotification(Context* context, const LumoTrapEvent& event) {
  base::AutoLock lock(lock_);
  auto handle = handle_to_context_.find(context->handle);
  // The handle may have been removed and added again with a new context before an old event gets
  // here. Comparing the context too keeps that event from being credited to the new trigger.
  const bool in_set =
      handle != handle_to_context_.end() && handle->second.get() == context;
  if (in_set) {
    ready_handles_[context->handle] = Ready{event.result, event.signals_state};
    handle_event_.Signal();
  }
  if (event.result != LUMO_RESULT_CANCELLED) return;
  auto it = contexts_.find(context);
  if (it == contexts_.end()) return;
  // The handle was closed rather than removed.
  if (in_set) handle_to_context_.erase(handle);
  // Parked rather than freed, so the context outlives this handler; RemoveHandle or the destructor
  // drops it later.
  cancelled_contexts_.push_back(std::move(it->second));
  contexts_.erase(it);
}

void WaitSet::Wait(base::WaitableEvent** ready_event,
                   size_t* num_ready_handles, LumoHandle* ready_handles,
                   LumoResult* ready_results,
                   LumoHandleSignalsState* signals_states) {
  const size_t room = *num_ready_handles;
  {
    base::AutoLock lock(lock_);
    if (ready_handles_.empty()) {
      // Reset under the lock and before arming: a stale signal cannot end this wait, and a
      // notification that follows the arming signals after the reset.
      handle_event_.Reset();
      std::vector<LumoTrapEvent> events(std::max<size_t>(room, 1));
      for (LumoTrapEvent& event : events) event.struct_size = sizeof(event);
      uint32_t num_events = static_cast<uint32_t>(events.size());
      // Arming calls no handler; what is ready already comes back here.
      const LumoResult armed = SystemThunks::ArmTrap(trap_.get(), nullptr,
                                                     &num_events, events.data());
      if (armed == LUMO_RESULT_NOT_FOUND) {
        // No triggers: an empty set does not block.
        if (user_events_.empty()) handle_event_.Signal();
      } else if (armed == LUMO_RESULT_FAILED_PRECONDITION) {
        handle_event_.Signal();
        for (uint32_t i = 0; i < num_events; ++i) {
          auto it = contexts_.find(
              reinterpret_cast<Context*>(events[i].trigger_context));
          CHECK(it != contexts_.end()) << "an event for an unknown trigger";
          ready_handles_[it->second->handle] =
              Ready{events[i].result, events[i].signals_state};
        }
      }
    }
  }
  // `handle_event_` takes a rotating place so that no source starves.
  const size_t size = user_events_.size() + 1;
  std::vector<base::WaitableEvent*> list(size);
  // With two user events `size` is 3, and the handle event takes places 0, 1, 2 and then 0 again,
  // as 3 fails the test. At index 1 the user events fill places 2 and 0.
  const size_t index = rotation_index_ < size ? rotation_index_ : 0;
  rotation_index_ = index + 1;
  list[index] = &handle_event_;
  size_t position = index;
  for (base::WaitableEvent* event : user_events_) {
    position = (position + 1) % size;
    list[position] = event;
  }
  // The lock must be free here, because the handler needs it to record a result and signal.
  const size_t fired = base::WaitableEvent::WaitMany(list.data(), size);
  base::AutoLock lock(lock_);
  // Ready handles are returned even when a user event ended the wait. With three ready and room
  // for two, the third stays, and the next Wait skips arming.
  const size_t count = std::min(ready_handles_.size(), room);
  for (size_t i = 0; i < count; ++i) {
    auto first = ready_handles_.begin();
    ready_handles[i] = first->first;
    ready_results[i] = first->second.result;
    if (signals_states) signals_states[i] = first->second.state;
    ready_handles_.erase(first);
  }
  *num_ready_handles = count;
  *ready_event = list[fired] == &handle_event_ ? nullptr : list[fired];
}

}  // namespace lumo
