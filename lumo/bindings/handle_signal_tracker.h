#ifndef LUMO_BINDINGS_HANDLE_SIGNAL_TRACKER_H_
#define LUMO_BINDINGS_HANDLE_SIGNAL_TRACKER_H_

// Keeps an always-current copy of chosen signals of one handle with two
// manual watchers, one for each direction of change, exactly one of them
// armed at a time, and reports every change.

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/simple_watcher.h"

namespace lumo {

class HandleSignalTracker {
 public:
  using NotificationCallback =
      base::ReusableCallback<void(const LumoHandleSignalsState&)>;

  HandleSignalTracker(LumoHandle handle, LumoHandleSignals signals,
                      base::TaskRunnerRef<base::SequencedTaskRunner> runner);
  HandleSignalTracker(const HandleSignalTracker&) = delete;
  HandleSignalTracker& operator=(const HandleSignalTracker&) = delete;
  ~HandleSignalTracker();

  void set_notification_callback(NotificationCallback callback) {
    notification_callback_ = std::move(callback);
  }
  const LumoHandleSignalsState& last_known_signals_state() const {
    return last_known_signals_state_;
  }

 private:
  void OnNotify(LumoResult result, const LumoHandleSignalsState& state);
  void Rearm();

  NotificationCallback notification_callback_;
  LumoHandleSignalsState last_known_signals_state_{};
  SimpleWatcher high_watcher_;
  SimpleWatcher low_watcher_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_HANDLE_SIGNAL_TRACKER_H_
