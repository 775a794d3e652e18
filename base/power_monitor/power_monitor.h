#ifndef BASE_POWER_MONITOR_POWER_MONITOR_H_
#define BASE_POWER_MONITOR_POWER_MONITOR_H_

// The process-wide registry of observers of system suspend and resume. The
// program installs no source of power events, so the monitor never notifies
// anyone: it stays "not suspended" for the life of the process. Observers
// must nevertheless be removed before they are destroyed.

#include "base/power_monitor/power_observer.h"
#include "base/power_monitor/thread_safe_observer_list.h"
#include "base/task/task_runner.h"

namespace base {

class PowerMonitor {
 public:
  using SuspendObserverList = ThreadSafeObserverList<PowerSuspendObserver>;

  PowerMonitor();
  PowerMonitor(const PowerMonitor&) = delete;
  PowerMonitor& operator=(const PowerMonitor&) = delete;
  ~PowerMonitor();

  // Registers `observer` on the calling sequence (which must have a current
  // sequenced task runner). Callable from any thread.
  SuspendObserverList::AddResult AddSuspendObserver(
      PowerSuspendObserver* observer);
  SuspendObserverList::RemoveResult RemoveSuspendObserver(
      PowerSuspendObserver* observer);

 private:
  TaskRunnerRef<SuspendObserverList> suspend_observers_;
};

// The process-wide monitor, created on first use and never destroyed.
PowerMonitor& PowerMonitorInstance();

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_MONITOR_H_
