#ifndef LUMO_BINDINGS_WAIT_SET_H_
#define LUMO_BINDINGS_WAIT_SET_H_

// Blocks one thread on any number of handles and foreign events at once
// and reports which handles became ready and which event fired. Trap
// events may arrive on any thread; they only record readiness and wake
// the waiting thread.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class WaitSet {
 public:
  WaitSet();
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  ~WaitSet();

  // 0; 6 when the handle is in the set already; otherwise the trap's
  // refusal, and the handle stays out.
  [[nodiscard]] LumoResult AddHandle(LumoHandle handle,
                                     LumoHandleSignals signals);
  // 5 when the handle is not in the set.
  [[nodiscard]] LumoResult RemoveHandle(LumoHandle handle);
  // 0, or 6 when present. Neither call wakes a waiting thread.
  [[nodiscard]] LumoResult AddEvent(base::WaitableEvent* event);
  // 0, or 5 when absent.
  [[nodiscard]] LumoResult RemoveEvent(base::WaitableEvent* event);

  // Blocks until a handle is ready or an event fires (at once when the set
  // is empty). `*num_ready_handles` gives the room in the arrays on entry
  // and the number written on return, lowest handle value first;
  // `*ready_event` is the event that fired, or null.
  void Wait(base::WaitableEvent** ready_event, size_t* num_ready_handles,
            LumoHandle* ready_handles, LumoResult* ready_results,
            LumoHandleSignalsState* signals_states = nullptr);

 private:
  struct Context;
  struct Ready {
    LumoResult result;
    LumoHandleSignalsState state;
  };

  static void OnNotification(const LumoTrapEvent* event);
  void HandleNotification(Context* context, const LumoTrapEvent& event);

  ScopedHandle trap_;
  base::Lock lock_;
  // Guarded by `lock_`: the trap handler touches them.
  std::map<Context*, std::shared_ptr<Context>> contexts_;
  std::map<LumoHandle, std::shared_ptr<Context>> handle_to_context_;
  std::map<LumoHandle, Ready> ready_handles_;
  // Contexts whose triggers are gone; never destroyed inside their own
  // notification.
  std::vector<std::shared_ptr<Context>> cancelled_contexts_;
  // The owning thread's only.
  std::set<base::WaitableEvent*> user_events_;
  size_t rotation_index_ = 0;
  base::WaitableEvent handle_event_{base::WaitableEvent::ResetMode::MANUAL};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_WAIT_SET_H_
