#ifndef BASE_POWER_MONITOR_POWER_OBSERVER_H_
#define BASE_POWER_MONITOR_POWER_OBSERVER_H_

namespace base {

// Told on its own sequence when the system suspends and resumes.
class PowerSuspendObserver {
 public:
  virtual void OnSuspend() {}
  virtual void OnResume() {}

 protected:
  virtual ~PowerSuspendObserver() = default;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_OBSERVER_H_
