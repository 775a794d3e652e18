#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_TIMING_RECORD_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_TIMING_RECORD_H_

// The wall and thread (CPU) times of one task run, as far as they are
// wanted: the sequence manager decides per task whether to measure either.

#include <cstdint>

#include "base/task/sequence_manager/cached_now.h"
#include "base/time/time.h"

namespace base {

class TaskTimingRecord {
 public:
  enum class State : int32_t { NOT_STARTED = 0, RUNNING = 1, FINISHED = 2 };

  TaskTimingRecord(bool has_wall_time, bool has_thread_time)
      : has_wall_time_(has_wall_time), has_thread_time_(has_thread_time) {}

  // Sets RUNNING and reads the wanted clocks (the wall clock through `now`).
  void RecordTaskStart(CachedNow* now);
  // Sets FINISHED and reads the wanted clocks; nothing when already
  // FINISHED.
  void RecordTaskEnd(CachedNow* now);

  State state() const { return state_; }
  bool has_wall_time() const { return has_wall_time_; }
  bool has_thread_time() const { return has_thread_time_; }
  MonotonicTime start_time() const { return start_time_; }
  MonotonicTime end_time() const { return end_time_; }
  // end - start, saturating.
  TimeDelta wall_duration() const { return end_time_ - start_time_; }
  TimeDelta thread_duration() const {
    return end_thread_time_ - start_thread_time_;
  }

 private:
  State state_ = State::NOT_STARTED;
  bool has_wall_time_;
  bool has_thread_time_;
  MonotonicTime start_time_;
  MonotonicTime end_time_;
  TimeDelta start_thread_time_;
  TimeDelta end_thread_time_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_TIMING_RECORD_H_
