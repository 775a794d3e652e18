/*
 * Runs periodic stack sampling for any number of profilers on one shared thread that is started on
 * first use. Start() moves the sampler and builder into a context and posts it to that thread,
 * where each sample task posts the next until the requested count is reached or Stop() removes the
 * collection. The context refers back to the profiler only through its inactive event. Signalling
 * that event is the last step of a collection, and the destructor waits for it, so the event
 * outlives its use.
 */
#include "base/profiler/stack_sampling_profiler.h"

#include <atomic>
#include <limits>
#include <map>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/threading/thread.h"
#include "base/threading/thread_restrictions.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

constexpr char kTraceCategory[] = "disabled-by-default-cpu_profiler";

std::atomic<int> g_next_profiler_id{0};

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // An addition overflows only when both operands have the same sign, so the sign of b alone picks
  // the limit.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max()
                 : std::numeric_limits<int64_t>::min();
  return sum;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  // Here the operands have opposite signs on overflow: subtracting a negative b runs past the
  // maximum, a positive b past the minimum.
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<int64_t>::max()
                 : std::numeric_limits<int64_t>::min();
  return difference;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
  return product;
}

}  // namespace

// Everything one collection needs, owned by the sampling thread once added. `profiling_inactive`
// points into the profiler and must not be touched after it is signalled.
struct StackSamplingProfiler::CollectionContext {
  int id = 0;
  SamplingParams params;
  WaitableEvent* profiling_inactive = nullptr;
  SamplingProfilerThreadToken thread;
  std::unique_ptr<StackSampler> sampler;
  std::unique_ptr<ProfileBuilder> builder;
  MonotonicTime next_sample_time;
  MonotonicTime profile_start_time;
  int sample_count = 0;
  bool stopping = false;
};

class StackSamplingProfiler::SamplingThread {
 public:
  // Never destroyed: collections may run until the process exits.
  static SamplingThread& Get() {
    static SamplingThread* const thread = new SamplingThread;
    return *thread;
  }

  // Hands the collection to the sampling thread; returns its id at once.
  int Add(std::unique_ptr<CollectionContext> context) {
    const int id = context->id;
    GetTaskRunnerForAdd()->PostTask(
        SourceLocation("Add", __FILE__, __LINE__),
        BindSingleUse(
            [](SamplingThread* self, std::unique_ptr<CollectionContext> c) {
              self->AddCollectionTask(std::move(c));
            },
            this, std::move(context)));
    return id;
  }

  void Remove(int id) {
    TaskRunnerRef<SingleThreadTaskRunner> runner;
    {
      // The lock covers just the state check and the copy of the runner; the task is posted after
      // it is released.
      AutoLock guard(lock_);
      // If the thread is not running there is no collection to remove.
      if (state_ != kRunning)
        return;
      runner = runner_;
    }
    runner->PostTask(SourceLocation("Remove", __FILE__, __LINE__),
                     BindSingleUse(
                         [](SamplingThread* self, int id) {
                           self->RemoveCollectionTask(id);
                         },
                         this, id));
  }

 private:
  enum State { kNotStarted = 0, kRunning = 1, kExiting = 2 };

  SamplingThread() = default;

  TaskRunnerRef<SingleThreadTaskRunner> GetTaskRunnerForAdd() {
    AutoLock guard(lock_);
    ++add_events_;
    if (state_ == kRunning)
      return runner_;
    if (state_ == kExiting) {
      ScopedAllowBlocking allow_join;
      thread_.Stop();
    } else {
      // Allocated before the thread starts, so the first sample task already finds it. All
      // collections share this buffer, which works because their tasks run one after another on
      // the same thread.
      stack_buffer_ =
          std::make_unique<StackBuffer>(StackBuffer::ThreadStackSize());
    }
    CHECK(thread_.Start()) << "cannot start the sampling thread";
    runner_ = thread_.GetTaskRunner();
    state_ = kRunning;
    return runner_;
  }

  void AddCollectionTask(std::unique_ptr<CollectionContext> context) {
    const int id = context->id;
    const TimeDelta delay = context->params.initial_delay;
    active_[id] = std::move(context);
    PostSample(id, delay);
  }

  void RemoveCollectionTask(int id) {
    auto it = active_.find(id);
    // Stop() may come after the last sample, when the collection has already removed itself.
    if (it == active_.end())
      return;  // Already finished.
    it->second->stopping = true;
    FinishCollection(id);
  }

  void PostSample(int id, TimeDelta delay) {
    runner_->PostDelayedTask(
        SourceLocation("RecordSampleTask", __FILE__, __LINE__),
        BindSingleUse([](SamplingThread* self,
                         int id) { self->RecordSampleTask(id); },
                      this, id),
        delay);
  }

  void RecordSampleTask(int id) {
    auto it = active_.find(id);
    // A delayed task cannot be withdrawn, so one may still arrive after its collection was
    // removed. Ids come from a counter, so it finds no entry instead of hitting a newer
    // collection.
    if (it == active_.end() || it->second->stopping)
      return;
    CollectionContext& context = *it->second;
    const MonotonicTime now = MonotonicNow();
    // The schedule starts at the first actual sample, not at Start(), so the initial delay and any
    // queueing do not count as missed samples.
    if (context.sample_count == 0) {
      context.profile_start_time = now;
      context.next_sample_time = now;
    }
    // A sample that could not be taken (the thread exited, say) still counts,
    // so a collection always ends after its fixed number of attempts.
    static_cast<void>(context.sampler->RecordStackFrames(
        stack_buffer_.get(), context.thread, context.builder.get()));
    ++context.sample_count;
    // Checked after the attempt, so even a count of 0 or less takes one sample.
    if (context.sample_count >= context.params.samples_per_profile) {
      FinishCollection(id);
      return;
    }
    const MonotonicTime after = MonotonicNow();
    context.next_sample_time = NextSampleTime(
        context.next_sample_time, after, context.params.sampling_interval);
    TimeDelta delay = context.next_sample_time - after;
    if (delay < TimeDelta())
      delay = TimeDelta();
    PostSample(id, delay);
  }

  void FinishCollection(int id) {
    auto it = active_.find(id);
    // Taken out of the map first, so the collection is no longer active while the builder is told
    // of its end.
    std::unique_ptr<CollectionContext> context = std::move(it->second);
    active_.erase(it);
    context->builder->OnProfileCompleted(
        context->next_sample_time - context->profile_start_time,
        context->params.sampling_interval);
    // The profiler may be destroyed as soon as this is signalled.
    WaitableEvent* inactive = context->profiling_inactive;
    // The sampler and builder are destroyed before the signal, so whoever waits on the profiler
    // can rely on both being gone. The event pointer was saved because the context that held it is
    // now freed.
    context.reset();
    inactive->Signal();
  }

  Thread thread_{"StackSamplingProfiler"};
  Lock lock_;
  State state_ = kNotStarted;                 // Guarded by `lock_`.
  TaskRunnerRef<SingleThreadTaskRunner> runner_;  // Guarded by `lock_`.
  int add_events_ = 0;                        // Guarded by `lock_`.
  // Used on the sampling thread only.
  std::map<int, std::unique_ptr<CollectionContext>> active_;
  std::unique_ptr<StackBuffer> stack_buffer_;
};

StackSamplingProfiler::StackSamplingProfiler(
    const SamplingProfilerThreadToken& thread, const SamplingParams& params,
    std::unique_ptr<ProfileBuilder> profile_builder,
    std::unique_ptr<StackSampler> sampler)
    : thread_(thread),
      params_(params),
      profile_builder_(std::move(profile_builder)),
      sampler_(std::move(sampler)),
      profiling_inactive_(WaitableEvent::ResetMode::MANUAL,
                          WaitableEvent::StartState::SIGNALED) {
  CHECK(profile_builder_);
  CHECK(sampler_);
}

StackSamplingProfiler::~StackSamplingProfiler() {
  // Stop() only posts a request, so the wait below is what ensures the collection has ended.
  // Running this on the sampling thread while the collection is active would deadlock, as that
  // thread has to finish it.
  Stop();
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow_wait;
  profiling_inactive_.Wait();
}

void StackSamplingProfiler::Start() {
  // Moving the sampler into the context leaves this pointer null, so a profiler can be started
  // only once.
  if (!sampler_)
    return;  // Started before.
  TRACE_EVENT(kTraceCategory, "StackSamplingProfiler::Start");
  {
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow_wait;
    profiling_inactive_.Wait();
  }
  // Must come before Add(): a very short collection could otherwise signal first, the reset would
  // erase that signal, and the destructor would wait forever.
  profiling_inactive_.Reset();
  auto context = std::make_unique<CollectionContext>();
  // Relaxed order is enough, as the counter only has to give out distinct ids and publishes no
  // other data.
  context->id = g_next_profiler_id.fetch_add(1, std::memory_order_relaxed);
  context->params = params_;
  context->profiling_inactive = &profiling_inactive_;
  context->thread = thread_;
  context->sampler = std::move(sampler_);
  context->builder = std::move(profile_builder_);
  profiler_id_ = SamplingThread::Get().Add(std::move(context));
  TRACE_EVENT_INSTANT(kTraceCategory, "StackSamplingProfiler::Started",
                      "profiler_id", profiler_id_);
}

void StackSamplingProfiler::Stop() {
  TRACE_EVENT(kTraceCategory, "StackSamplingProfiler::Stop", "profiler_id",
              profiler_id_);
  if (profiler_id_ >= 0)
    SamplingThread::Get().Remove(profiler_id_);
  // Makes a repeated Stop(), such as the one in the destructor, post nothing.
  profiler_id_ = -1;
}

// static
MonotonicTime StackSamplingProfiler::NextSampleTime(MonotonicTime scheduled,
                                                    MonotonicTime now,
                                                    TimeDelta interval) {
  const int64_t step = interval.InMicroseconds();
  // Without a positive interval there is no grid to align to, so the next sample is due at once.
  if (step <= 0)
    return now;
  // Picks the first grid point at least half an interval after `now`, skipping missed ones without
  // catching up. With scheduled = 1000 and step = 100, now = 1030 gives due = 80, one slot and
  // 1100; now = 1060 gives due = 110, two slots and 1200, as 1100 would be only 40 away.
  const int64_t due =
      SaturatingSub(SaturatingAdd(now.ToMicroseconds(), step / 2),
                    scheduled.ToMicroseconds());
  // ceil(due / step), division truncating towards zero.
  int64_t slots = due / step;
  // Only a positive remainder rounds up. A negative `due` already truncates towards zero, which is
  // its ceiling: now = 900 in the example gives -50, no slots and the unchanged time 1000.
  if (due > 0 && due % step != 0)
    ++slots;
  return MonotonicTime::FromMicroseconds(
      SaturatingAdd(scheduled.ToMicroseconds(), SaturatingMul(step, slots)));
}

}  // namespace base
