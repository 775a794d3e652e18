/*
 * Takes the stamps at both ends of a task run: a repeated end keeps the first end's times, while a
 * new start reopens a finished record.
 */
#include "base/task/sequence_manager/task_timing_record.h"

namespace base {

void TaskTimingRecord::RecordTaskStart(CachedNow* now) {
  state_ = State::RUNNING;
  if (has_wall_time_)
    start_time_ = now->Get();
  if (has_thread_time_)
    start_thread_time_ = ThreadCpuNow();
}

void TaskTimingRecord::RecordTaskEnd(CachedNow* now) {
  if (state_ == State::FINISHED)
    return;
  state_ = State::FINISHED;
  if (has_wall_time_)
    end_time_ = now->Get();
  if (has_thread_time_)
    end_thread_time_ = ThreadCpuNow();
}

}  // namespace base
