#include "lumo/bindings/wait.h"

#include <atomic>

#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"

namespace lumo {

namespace {

// One per Wait call; shared by the caller and the trap's trigger.
class WaitContext {
 public:
  void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static void OnNotification(const LumoTrapEvent* event) {
    auto* context = reinterpret_cast<WaitContext*>(event->trigger_context);
    {
      // Only the first event counts.
      base::AutoLock lock(context->lock_);
      if (context->result_ == LUMO_RESULT_UNKNOWN) {
        context->result_ = event->result;
        context->state_ = event->signals_state;
      }
    }
    context->event_.Signal();
    if (event->result == LUMO_RESULT_CANCELLED) context->Release();
  }

  void WaitForEvent(LumoResult* result, LumoHandleSignalsState* state) {
    event_.Wait();
    base::AutoLock lock(lock_);
    *result = result_;
    *state = state_;
  }

 private:
  std::atomic<int32_t> ref_count_{0};
  base::WaitableEvent event_{base::WaitableEvent::ResetMode::AUTO};
  base::Lock lock_;
  LumoResult result_ = LUMO_RESULT_UNKNOWN;
  LumoHandleSignalsState state_{};
};

}  // namespace

LumoResult Wait(LumoHandle handle, LumoHandleSignals signals,
                uint32_t condition, LumoHandleSignalsState* state) {
  ScopedHandle trap;
  LumoResult result = CreateTrap(&WaitContext::OnNotification, trap);
  if (result != LUMO_RESULT_OK) return result;
  auto* context = new WaitContext();
  context->AddRef();  // the trigger's
  context->AddRef();  // ours
  result =
      SystemThunks::AddTrigger(trap.get(), handle, signals, condition,
                               reinterpret_cast<uintptr_t>(context), nullptr);
  LumoHandleSignalsState out{};
  if (result != LUMO_RESULT_OK) {
    // Any refusal, not only 3, leaves no trigger to wait for.
    context->Release();
  } else {
    uint32_t num_events = 1;
    LumoTrapEvent event{};
    event.struct_size = sizeof(event);
    result = SystemThunks::ArmTrap(trap.get(), nullptr, &num_events, &event);
    if (result == LUMO_RESULT_FAILED_PRECONDITION) {
      result = event.result;
      out = event.signals_state;
    } else if (result == LUMO_RESULT_OK || result == LUMO_RESULT_NOT_FOUND) {
      // No trigger left to arm means the handle was closed after the
      // trigger went in: its cancellation is delivered (or on its way) and
      // signals the event, so the wait ends with that result.
      context->WaitForEvent(&result, &out);
    }
  }
  if (state) *state = out;
  context->Release();
  return result;
}

}  // namespace lumo
