/*
 * Turns worker events from many threads into tasks on one sequence, which owns the worker list and
 * the current collection. StartTask posts StartCollection with the scheduler's delay,
 * StartCollection posts EndCollection for its end time, and EndCollection calls StartTask again,
 * so the cycle keeps itself going. The tasks carry a raw pointer to the profiler, which must
 * therefore outlive the last task that runs. Teardown has a fixed order: the sequence stops
 * accepting tasks, Shutdown is called, then the profiler is destroyed.
 */
#include "base/profiler/thread_group_profiler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

std::atomic<bool (*)()> g_profiling_hook{nullptr};

// At least this much of a collection must be left to start sampling a
// worker that became busy during it.
constexpr TimeDelta kMinimumRemainingTime = TimeDelta::FromMicroseconds(1000000);

// The line number is that of this helper for each post, so only the function name tells the posts
// apart.
SourceLocation Here(const char* function) {
  return SourceLocation(function, __FILE__, __LINE__);
}

// Casting a double outside the int64_t range is undefined, so such values are clamped first. NaN
// needs its own test because it fails both comparisons. The maximum rounds up to 2^63 as a double,
// which is why the test is >= and not >. Fractions are cut off: 2.9 becomes 2.
int64_t SaturatedDoubleToMicroseconds(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= static_cast<double>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int64_t>::min()))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

// --- PeriodicScheduler -----------------------------------------------------

ThreadGroupProfiler::PeriodicScheduler::PeriodicScheduler(
    TimeDelta period, TimeDelta collection_duration)
    : PeriodicScheduler(period, collection_duration,
                        BindReusable([] { return MonotonicNow(); }),
                        BindReusable([] { return RandUnitDouble(); })) {}

ThreadGroupProfiler::PeriodicScheduler::PeriodicScheduler(
    TimeDelta period, TimeDelta collection_duration,
    ReusableCallback<MonotonicTime()> now, ReusableCallback<double()> random)
    : period_(period),
      collection_duration_(collection_duration),
      now_(std::move(now)),
      random_(std::move(random)) {}

// With a period of 60 s, collections of 10 s and a random value of 0.5, a call at 200 s returns 25
// s and moves the period start to 260 s. A call at 235 s with 0.2 then adds 10 s to 260 s and
// returns 35 s.
TimeDelta ThreadGroupProfiler::PeriodicScheduler::GetTimeToNextCollection() {
  const MonotonicTime now = now_.Run();
  // A period start that has passed moves up to now, so missed periods are not made up for in a
  // burst.
  period_start_ = std::max(period_start_, now);
  // Leaving the collection's own length out of the random range lets it end within its period,
  // before the next one can start. This needs a duration no longer than the period; equal values
  // give no offset at all.
  const TimeDelta slack = period_ - collection_duration_;
  const TimeDelta offset = TimeDelta::FromMicroseconds(
      SaturatedDoubleToMicroseconds(
          static_cast<double>(slack.InMicroseconds()) * random_.Run()));
  const MonotonicTime next = period_start_ + offset;
  period_start_ = period_start_ + period_;
  return next - now;
}

// --- ThreadGroupProfiler ---------------------------------------------------

bool ThreadGroupProfiler::IsProfilingEnabled() {
  // Loaded once, so that a hook cleared by another thread between the test and the call cannot
  // lead to a call through null.
  bool (*hook)() = g_profiling_hook.load(std::memory_order_acquire);
  return hook && hook();
}

void ThreadGroupProfiler::SetProfilingEnabledHook(bool (*hook)()) {
  g_profiling_hook.store(hook, std::memory_order_release);
}

ThreadGroupProfiler::ThreadGroupProfiler(
    TaskRunnerRef<SequencedTaskRunner> task_runner, ProfilerFactory factory,
    std::unique_ptr<PeriodicScheduler> scheduler)
    : shutdown_event_(WaitableEvent::ResetMode::MANUAL,
                      WaitableEvent::StartState::UNSIGNALED),
      scheduler_(std::move(scheduler)),
      task_runner_(std::move(task_runner)),
      factory_(std::move(factory)) {
  CHECK(scheduler_) << "a thread-group profiler needs a scheduler";
  // Posted rather than called, so that the scheduler is only used on the sequence.
  task_runner_->PostTask(
      Here("ThreadGroupProfiler"),
      BindSingleUse([](ThreadGroupProfiler* self) { self->StartTask(); },
                    this));
}

ThreadGroupProfiler::~ThreadGroupProfiler() {
  CHECK(!collecting_) << "destroyed during a collection";
}

void ThreadGroupProfiler::StartTask() {
  task_runner_->PostDelayedTask(
      Here("StartTask"),
      BindSingleUse([](ThreadGroupProfiler* self) { self->StartCollection(); },
                    this),
      scheduler_->GetTimeToNextCollection());
}

void ThreadGroupProfiler::StartCollection() {
  if (collecting_ || shutdown_event_.IsSignaled())
    return;
  collecting_ = true;
  // Set before the loop, because MaybeProfile adds to this collection's list.
  collection_ = Collection{next_collection_id_++,
                           MonotonicNow() + scheduler_->collection_duration(),
                           {}};
  for (const WorkerRecord& record : workers_) {
    if (!record.idle)
      MaybeProfile(record);
  }
  PostEndAt(collection_->id, collection_->end_time, "StartCollection");
}

// Posted tasks are named after the operation that posts them.
void ThreadGroupProfiler::PostEndAt(int id, MonotonicTime end_time,
                                    const char* poster) {
  // Starting the profilers takes time, so the end may already have passed; it is then posted
  // without delay.
  TimeDelta delay = end_time - MonotonicNow();
  if (delay < TimeDelta())
    delay = TimeDelta();
  task_runner_->PostDelayedTask(
      Here(poster),
      BindSingleUse(
          [](ThreadGroupProfiler* self, int id) { self->EndCollection(id); },
          this, id),
      delay);
}

// One collection can have two end tasks, from StartCollection and from RemoveWorkerThread. The
// first to run ends it; the second finds no collection or a newer id. Without the id it would cut
// the next collection short and start a second cycle beside the first.
void ThreadGroupProfiler::EndCollection(int id) {
  if (!collection_ || collection_->id != id)
    return;  // Ended already.
  // Each profiler's destructor waits for the sampling thread, so this can block the sequence for a
  // moment.
  collection_.reset();  // Stops every profiler.
  collecting_ = false;
  StartTask();
}

void ThreadGroupProfiler::MaybeProfile(const WorkerRecord& record) {
  auto& profilers = collection_->profilers;
  // Serves both as the check for a worker already profiled and as the insert position that keeps
  // the list sorted. Nothing may change the list before the insert below. A worker that goes idle
  // keeps its profiler, so becoming busy again finds it here.
  auto it = std::lower_bound(
      profilers.begin(), profilers.end(), record.worker,
      [](const auto& entry, Worker worker) { return entry.first < worker; });
  if (it != profilers.end() && it->first == record.worker)
    return;
  std::unique_ptr<StackSamplingProfiler> profiler = factory_.Run(record.token);
  if (!profiler)
    return;
  profiler->Start();
  profilers.insert(it, {record.worker, std::move(profiler)});
}

// The pointer leads into the vector and is good only until a worker is added or removed.
ThreadGroupProfiler::WorkerRecord* ThreadGroupProfiler::FindWorker(
    Worker worker) {
  auto it = std::lower_bound(
      workers_.begin(), workers_.end(), worker,
      [](const WorkerRecord& record, Worker w) { return record.worker < w; });
  return it != workers_.end() && it->worker == worker ? &*it : nullptr;
}

void ThreadGroupProfiler::AddWorker(Worker worker,
                                    SamplingProfilerThreadToken token) {
  auto it = std::lower_bound(
      workers_.begin(), workers_.end(), worker,
      [](const WorkerRecord& record, Worker w) { return record.worker < w; });
  // New workers count as idle and are not sampled until they report being active.
  workers_.insert(it, WorkerRecord{worker, token, /*idle=*/true});
}

void ThreadGroupProfiler::SetWorkerIdle(Worker worker, bool idle) {
  WorkerRecord* record = FindWorker(worker);
  if (!record)
    return;  // Not (or no longer) known.
  // Recorded outside collections too, since StartCollection picks its workers by this flag. A
  // worker that turns busy with 0.9 s left gets no profiler now, but is picked up by the next
  // collection if still busy.
  record->idle = idle;
  if (!idle && collecting_ && collection_ &&
      collection_->end_time - MonotonicNow() >= kMinimumRemainingTime) {
    MaybeProfile(*record);
  }
}

void ThreadGroupProfiler::RemoveWorkerThread(Worker worker,
                                             WaitableEvent* removed) {
  if (collection_) {
    auto& profilers = collection_->profilers;
    auto it = std::find_if(profilers.begin(), profilers.end(),
                           [worker](const auto& e) { return e.first == worker; });
    if (it != profilers.end()) {
      // Destroys the profiler, which waits until sampling has ended. That has to come before the
      // signal below, which lets the worker's thread go on to exit.
      profilers.erase(it);
      if (profilers.empty())
        PostEndAt(collection_->id, collection_->end_time, "RemoveWorkerThread");
    }
  }
  std::erase_if(workers_, [worker](const WorkerRecord& record) {
    return record.worker == worker;
  });
  removed->Signal();
}

void ThreadGroupProfiler::OnWorkerThreadStarted(Worker worker) {
  // Taken here and not in the task, which would get the token of the thread running the sequence.
  const SamplingProfilerThreadToken token =
      GetSamplingProfilerCurrentThreadToken();
  task_runner_->PostTask(
      Here("OnWorkerThreadStarted"),
      BindSingleUse(
          [](ThreadGroupProfiler* self, Worker worker,
             SamplingProfilerThreadToken token) {
            self->AddWorker(worker, token);
          },
          this, worker, token));
}

// Tasks posted by one worker run in the order posted, so its record from OnWorkerThreadStarted is
// there before this one looks for it.
void ThreadGroupProfiler::OnWorkerThreadActive(Worker worker) {
  task_runner_->PostTask(
      Here("OnWorkerThreadActive"),
      BindSingleUse([](ThreadGroupProfiler* self,
                       Worker worker) { self->SetWorkerIdle(worker, false); },
                    this, worker));
}

void ThreadGroupProfiler::OnWorkerThreadIdle(Worker worker) {
  task_runner_->PostTask(
      Here("OnWorkerThreadIdle"),
      BindSingleUse([](ThreadGroupProfiler* self,
                       Worker worker) { self->SetWorkerIdle(worker, true); },
                    this, worker));
}

void ThreadGroupProfiler::OnWorkerThreadExiting(Worker worker) {
  // Shared with the task: after a shutdown the wait may end first.
  auto removed = std::make_shared<WaitableEvent>(
      WaitableEvent::ResetMode::MANUAL, WaitableEvent::StartState::UNSIGNALED);
  const bool posted = task_runner_->PostTask(
      Here("OnWorkerThreadExiting"),
      BindSingleUse(
          [](ThreadGroupProfiler* self, Worker worker,
             std::shared_ptr<WaitableEvent> removed) {
            self->RemoveWorkerThread(worker, removed.get());
          },
          this, worker, removed));
  // A refused task never signals the event.
  if (!posted)
    return;
  // An accepted task may still be dropped when the sequence stops, so the shutdown event has to
  // end the wait as well.
  WaitableEvent* events[] = {removed.get(), &shutdown_event_};
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow_wait;
  WaitableEvent::WaitMany(events, 2);
}

void ThreadGroupProfiler::Shutdown() {
  // The empty task is a probe: its refusal shows that the sequence has stopped, which is what lets
  // this thread touch the collection without a lock.
  const bool posted =
      task_runner_->PostTask(Here("Shutdown"), BindSingleUse([] {}));
  CHECK(!posted) << "Shutdown while the profiler's sequence still runs tasks";
  collection_.reset();
  collecting_ = false;
  // Comes last, so that sampling has ended before waiting workers are released. The event is never
  // reset, so workers that exit later pass as well.
  shutdown_event_.Signal();
}

}  // namespace base
