#ifndef LUMO_BINDINGS_SIMPLE_WATCHER_H_
#define LUMO_BINDINGS_SIMPLE_WATCHER_H_

// Turns signal changes of one handle into callbacks on one sequence. The
// watcher owns a trap with a single trigger; the core reports events on
// whatever thread changed the handle, and the watcher runs its callback at
// once when the event arrives on its own sequence outside any system call,
// or posts it there.

#include <stdint.h>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class SimpleWatcher {
 public:
  enum class ArmingPolicy : uint32_t {
    // Re-arms itself after each notification.
    kAutomatic = 0,
    // The owner re-arms with ArmOrNotify.
    kManual = 1,
  };

  using ReadyCallback =
      base::ReusableCallback<void(LumoResult, const LumoHandleSignalsState&)>;

  SimpleWatcher(const base::SourceLocation& from_here, ArmingPolicy policy,
                base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
                const char* tag = nullptr);
  SimpleWatcher(const SimpleWatcher&) = delete;
  SimpleWatcher& operator=(const SimpleWatcher&) = delete;
  ~SimpleWatcher();

  // Starts watching `handle` for `signals` under `condition`; the trigger's
  // failure (the watcher stays idle) or 0.
  LumoResult Watch(LumoHandle handle, LumoHandleSignals signals,
                   uint32_t condition, ReadyCallback callback);
  // No callback of the cancelled watch runs afterwards.
  void Cancel();
  // Arms the trap, or posts one notification when the condition is already
  // met or can never be met.
  void ArmOrNotify();
  // One attempt to arm; on 9 the blocking event's result and state.
  [[nodiscard]] LumoResult Arm(LumoResult* ready_result = nullptr,
                               LumoHandleSignalsState* ready_state = nullptr);

  bool IsWatching() const { return context_ != nullptr; }
  LumoHandle handle() const { return handle_; }

 private:
  // Cancel; `detach` leaves no live flag behind, for the destructor, where
  // a fresh one would only be made to be freed.
  void CancelWatch(bool detach);
  class Context;

  void OnHandleReady(int32_t watch_id, LumoResult result,
                     LumoHandleSignalsState state);
  void PostReady(LumoResult result, const LumoHandleSignalsState& state);

  const ArmingPolicy arming_policy_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  bool is_default_task_runner_ = false;
  ScopedHandle trap_;
  Context* context_ = nullptr;
  LumoHandle handle_ = 0;
  int32_t watch_id_ = 0;
  ReadyCallback callback_;
  // Names the watcher's owner (the construction's file when none is given);
  // every notification task is posted with it as its handler tag.
  const char* tag_;
  base::WeakHandleFactory<SimpleWatcher> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_SIMPLE_WATCHER_H_
