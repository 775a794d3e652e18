// How exactly a delayed task must run relative to its run time.

#ifndef BASE_TASK_DELAY_POLICY_H_
#define BASE_TASK_DELAY_POLICY_H_

#include <cstdint>

namespace base {

enum class DelayPolicy : int32_t {
  // May run up to its leeway after its run time, never before. The default.
  MAY_RUN_LATE = 0,
  // May run up to its leeway before its run time.
  MAY_RUN_EARLY = 1,
  // Runs as close to its run time as the thread can manage.
  PRECISE = 2,
};

}  // namespace base

#endif  // BASE_TASK_DELAY_POLICY_H_
