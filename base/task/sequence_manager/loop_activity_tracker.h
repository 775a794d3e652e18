#ifndef BASE_TASK_SEQUENCE_MANAGER_LOOP_ACTIVITY_TRACKER_H_
#define BASE_TASK_SEQUENCE_MANAGER_LOOP_ACTIVITY_TRACKER_H_

// Follows what a thread controller's thread is doing (run loops starting
// and ending, work items, going idle) and turns the transitions between
// idle and active into "ThreadController active" trace slices and, for a
// sample of the active intervals, timing histograms. Observation only: no
// scheduling decision depends on it. Used on the controller's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/task/sequence_manager/cached_now.h"
#include "base/time/time.h"

namespace base {

class LoopActivityTracker;

// One running run loop (or one native work item nested inside a work
// item).
class LoopActivityLevel {
 public:
  enum State : int32_t {
    ASLEEP = 0,
    BETWEEN_ITEMS = 1,
    IN_ITEM = 2,
  };

  // Created ASLEEP and moved to `initial_state` at once.
  LoopActivityLevel(LoopActivityTracker* tracker, State initial_state,
                    bool nested, CachedNow& now);
  // A level's address names its trace track, so a level never moves.
  LoopActivityLevel(const LoopActivityLevel&) = delete;
  LoopActivityLevel& operator=(const LoopActivityLevel&) = delete;
  // A level that was not closed moves to ASLEEP, reading the tracker's
  // clock.
  ~LoopActivityLevel();

  void ChangeState(State new_state, CachedNow& now);
  // Moves the level to ASLEEP with `now`; the destructor then does nothing.
  void Close(CachedNow& now);

  State state() const { return state_; }
  bool nested() const { return nested_; }
  TimeDelta total_idle() const { return total_idle_; }

 private:
  void BecomeActive(CachedNow& now);
  void BecomeIdle(CachedNow& now);

  MonotonicTime idle_start_;
  MonotonicTime active_start_;
  TimeDelta active_start_thread_time_;
  TimeDelta total_idle_;
  TimeDelta total_active_;
  TimeDelta total_on_cpu_;
  TimeDelta total_off_cpu_;
  State state_ = ASLEEP;
  bool nested_;
  LoopActivityTracker* tracker_;
  // Closed levels do nothing when destroyed.
  bool closed_ = false;
};

class LoopActivityTracker {
 public:
  // `time_source` is the controller's clock (not owned); `thread_name` is
  // the last component of histogram names ("Other" when empty).
  explicit LoopActivityTracker(TimeSource* time_source,
                               std::string thread_name = std::string());
  LoopActivityTracker(const LoopActivityTracker&) = delete;
  LoopActivityTracker& operator=(const LoopActivityTracker&) = delete;
  ~LoopActivityTracker();

  // The controller calls this whenever its own clock is replaced.
  void SetTimeSource(TimeSource* time_source) { time_source_ = time_source; }

  // A run loop starts (Run passes BETWEEN_ITEMS) / ends.
  void PushLoop(LoopActivityLevel::State initial_state, CachedNow& now);
  void PopLoop();

  // A work item begins. One that begins inside a running work item (native
  // work nested in a task) opens a nested level.
  void ItemBegan(CachedNow& now);
  // Only a phase time keeper would use this; none is set up.
  void TaskChosen(MonotonicTime queue_time, CachedNow& now);
  // A work item ends; `depth` is LoopDepth() at its start, so a level the
  // item opened is closed.
  void ItemEnded(CachedNow& now, int32_t depth);
  // The thread is about to sleep.
  void WentIdle(CachedNow& now);

  int32_t LoopDepth() const { return static_cast<int32_t>(levels_.size()); }

  // From ScheduleWork: records the wake-up trace events, a flow from other
  // threads and "ScheduleWorkToSelf" from the controller's own thread.
  void NoteWakeRequest(bool from_bound_thread);

  // Every active interval is measured (rather than 1 in 1000).
  void SetRecordAllMetricsForTesting(bool record_all) {
    record_all_metrics_ = record_all;
  }

  const std::string& histogram_thread_name() const { return histogram_name_; }
  TimeSource* time_source() const { return time_source_; }
  bool record_all_metrics() const { return record_all_metrics_; }
  // The id of this tracker's wake-up flows.
  uint64_t FlowId() const;

 private:
  std::string histogram_name_;
  bool record_all_metrics_ = false;
  TimeSource* time_source_;
  // Innermost last. Each level is allocated on its own so that it keeps its
  // address (its slices' track) while levels are pushed and popped.
  std::vector<std::unique_ptr<LoopActivityLevel>> levels_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_LOOP_ACTIVITY_TRACKER_H_
