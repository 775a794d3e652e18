#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_ITEM_COUNTER_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_ITEM_COUNTER_H_

// A per-thread counter that the thread controller advances at every
// work-item boundary, so observers can tell whether the thread made
// progress between two looks. It never holds 0 after an advance.

#include <cstdint>

namespace base {

class WorkItemCounter {
 public:
  constexpr WorkItemCounter() = default;
  WorkItemCounter(const WorkItemCounter&) = delete;
  WorkItemCounter& operator=(const WorkItemCounter&) = delete;

  // The calling thread's counter, created on first use and freed when the
  // thread ends.
  static WorkItemCounter* ForThread();

  // Adds 1, skipping 0 (from -1 the next value is 1). A long-running thread
  // reaches the largest value, so the sum wraps in unsigned arithmetic and
  // the next value after it is the smallest one.
  constexpr void Advance() {
    value_ = static_cast<int32_t>(static_cast<uint32_t>(value_) + 1u);
    if (value_ == 0)
      value_ = 1;
  }

  constexpr int32_t value() const { return value_; }
  constexpr void SetValueForTesting(int32_t value) { value_ = value; }

 private:
  int32_t value_ = 0;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_ITEM_COUNTER_H_
