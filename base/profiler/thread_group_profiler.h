// ThreadGroupProfiler: periodic stack-sampling collections over the worker
// threads of one thread-pool group.
//
// The group tells the profiler which workers exist and which are busy;
// during a collection every busy worker is sampled by a StackSamplingProfiler
// made by the profiler factory. Collections start at a random offset within
// each period, so that processes do not sample in step.
//
// Everything except capturing a worker's identity, the wait of an exiting
// worker and Shutdown runs as tasks on the profiler's sequence, so its
// lists need no lock.

#ifndef BASE_PROFILER_THREAD_GROUP_PROFILER_H_
#define BASE_PROFILER_THREAD_GROUP_PROFILER_H_

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/profiler/stack_sampling_profiler.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"

namespace base {

class ThreadGroupProfiler {
 public:
  // Worker identity as the thread group knows it.
  using Worker = const void*;
  using ProfilerFactory = ReusableCallback<std::unique_ptr<StackSamplingProfiler>(
      const SamplingProfilerThreadToken&)>;

  // When collections happen: one of `collection_duration` in every
  // `period`, at a random offset.
  class PeriodicScheduler {
   public:
    PeriodicScheduler(TimeDelta period, TimeDelta collection_duration);
    // For tests: the clock and the random source in [0, 1).
    PeriodicScheduler(TimeDelta period, TimeDelta collection_duration,
                      ReusableCallback<MonotonicTime()> now,
                      ReusableCallback<double()> random);

    // The delay until the next collection starts; moves on one period.
    TimeDelta GetTimeToNextCollection();
    TimeDelta collection_duration() const { return collection_duration_; }

   private:
    const TimeDelta period_;
    const TimeDelta collection_duration_;
    ReusableCallback<MonotonicTime()> now_;
    ReusableCallback<double()> random_;
    MonotonicTime period_start_;
  };

  // Whether thread groups make a profiler: only when a profiling hook is
  // installed, which this program never does.
  static bool IsProfilingEnabled();
  static void SetProfilingEnabledHook(bool (*hook)());

  // A null scheduler is a fatal check. Posts the first scheduling task.
  ThreadGroupProfiler(TaskRunnerRef<SequencedTaskRunner> task_runner,
                      ProfilerFactory factory,
                      std::unique_ptr<PeriodicScheduler> scheduler);
  ThreadGroupProfiler(const ThreadGroupProfiler&) = delete;
  ThreadGroupProfiler& operator=(const ThreadGroupProfiler&) = delete;
  // Destroying it during a collection is a fatal check.
  ~ThreadGroupProfiler();

  // Called on the worker's own thread as it starts.
  void OnWorkerThreadStarted(Worker worker);
  void OnWorkerThreadActive(Worker worker);
  void OnWorkerThreadIdle(Worker worker);
  // Called on the worker's own thread; returns once the worker is removed
  // or the profiler has shut down.
  void OnWorkerThreadExiting(Worker worker);
  // After the profiler's sequence stopped accepting tasks: ends a running
  // collection and releases exiting workers.
  void Shutdown();

  // For tests (on the profiler's sequence).
  bool collecting() const { return collecting_; }
  size_t worker_count() const { return workers_.size(); }
  size_t profiled_worker_count() const {
    return collection_ ? collection_->profilers.size() : 0;
  }

 private:
  struct WorkerRecord {
    Worker worker;
    SamplingProfilerThreadToken token;
    bool idle;
  };
  struct Collection {
    int id;
    MonotonicTime end_time;
    // Sorted by worker.
    std::vector<std::pair<Worker, std::unique_ptr<StackSamplingProfiler>>>
        profilers;
  };

  void StartTask();
  void StartCollection();
  void EndCollection(int id);
  void AddWorker(Worker worker, SamplingProfilerThreadToken token);
  void SetWorkerIdle(Worker worker, bool idle);
  void RemoveWorkerThread(Worker worker, WaitableEvent* removed);
  void MaybeProfile(const WorkerRecord& record);
  WorkerRecord* FindWorker(Worker worker);
  void PostEndAt(int id, MonotonicTime end_time, const char* poster);

  // Sorted by worker.
  std::vector<WorkerRecord> workers_;
  std::optional<Collection> collection_;
  bool collecting_ = false;
  int next_collection_id_ = 0;
  WaitableEvent shutdown_event_;
  const std::unique_ptr<PeriodicScheduler> scheduler_;
  const TaskRunnerRef<SequencedTaskRunner> task_runner_;
  ProfilerFactory factory_;
};

}  // namespace base

#endif  // BASE_PROFILER_THREAD_GROUP_PROFILER_H_
