#include "lumo/bindings/handle_signal_tracker.h"

#include "base/functional/bind.h"

namespace lumo {

HandleSignalTracker::HandleSignalTracker(
    LumoHandle handle, LumoHandleSignals signals,
    base::TaskRunnerRef<base::SequencedTaskRunner> runner)
    : high_watcher_(
          base::SourceLocation("HandleSignalTracker", __FILE__, __LINE__),
          SimpleWatcher::ArmingPolicy::kManual, runner),
      low_watcher_(
          base::SourceLocation("HandleSignalTracker", __FILE__, __LINE__),
          SimpleWatcher::ArmingPolicy::kManual, runner) {
  // The watchers die with the tracker, so they may call it unowned.
  // A handle the trap refuses leaves the watchers idle, and arming them
  // then reports it to whoever rearms.
  (void)high_watcher_.Watch(
      handle, signals, kSignalsSatisfied,
      base::BindReusable(&HandleSignalTracker::OnNotify, this));
  (void)low_watcher_.Watch(
      handle, signals, kSignalsUnsatisfied,
      base::BindReusable(&HandleSignalTracker::OnNotify, this));
  // A handle the core cannot query keeps the empty state: nothing
  // satisfied, nothing satisfiable.
  (void)SystemThunks::QueryHandleSignalsState(handle,
                                              &last_known_signals_state_);
  Rearm();
}

HandleSignalTracker::~HandleSignalTracker() = default;

void HandleSignalTracker::Rearm() {
  // Arming the low watcher fails while the signals are unsatisfied, the
  // high one while they are satisfied; each failure refreshes the state.
  SimpleWatcher* watcher = &low_watcher_;
  while (true) {
    LumoResult ready = LUMO_RESULT_OK;
    const LumoResult armed = watcher->Arm(&ready, &last_known_signals_state_);
    // Armed, or not watching at all (no trigger to arm).
    if (armed != LUMO_RESULT_FAILED_PRECONDITION) return;
    // The signals can never become satisfied: nothing more can change.
    if (watcher == &high_watcher_ && ready == LUMO_RESULT_FAILED_PRECONDITION) {
      return;
    }
    watcher = watcher == &low_watcher_ ? &high_watcher_ : &low_watcher_;
  }
}

void HandleSignalTracker::OnNotify(LumoResult,
                                   const LumoHandleSignalsState& state) {
  last_known_signals_state_ = state;
  Rearm();
  if (notification_callback_) notification_callback_.Run(state);
}

}  // namespace lumo
