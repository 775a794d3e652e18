/*
 * Forwards suspend registrations to one reference-counted observer list and gives out a single
 * process-wide monitor.
 */
#include "base/power_monitor/power_monitor.h"

namespace base {

PowerMonitor::PowerMonitor()
    : suspend_observers_(MakeTaskRunnerRef<SuspendObserverList>()) {}

PowerMonitor::~PowerMonitor() = default;

PowerMonitor::SuspendObserverList::AddResult PowerMonitor::AddSuspendObserver(
    PowerSuspendObserver* observer) {
  return suspend_observers_->AddObserver(observer);
}

PowerMonitor::SuspendObserverList::RemoveResult
PowerMonitor::RemoveSuspendObserver(PowerSuspendObserver* observer) {
  return suspend_observers_->RemoveObserver(observer);
}

PowerMonitor& PowerMonitorInstance() {
  // Initialization of a local static is thread-safe, so racing first callers all get the same
  // monitor.
  static PowerMonitor* monitor = new PowerMonitor;  // Never destroyed.
  return *monitor;
}

}  // namespace base
