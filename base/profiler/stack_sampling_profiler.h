// StackSamplingProfiler: samples the call stack of one thread at a fixed
// interval for a fixed number of samples, handing each sample to a profile
// builder.
//
//   StackSamplingProfiler profiler(token, params, std::move(builder),
//                                  std::make_unique<SignalStackSampler>());
//   profiler.Start();
//   ...
//   profiler.Stop();   // or let it take all its samples
//
// All sampling runs on one process-wide thread ("StackSamplingProfiler"),
// created on first use. A profiler runs once: Start after the first does
// nothing. The builder is called on the sampling thread; its
// OnProfileCompleted is the last call it gets.

#ifndef BASE_PROFILER_STACK_SAMPLING_PROFILER_H_
#define BASE_PROFILER_STACK_SAMPLING_PROFILER_H_

#include <stdint.h>

#include <memory>

#include "base/profiler/stack_sampler.h"
#include "base/synchronization/waitable_event.h"
#include "base/time/time.h"

namespace base {

class StackSamplingProfiler {
 public:
  struct SamplingParams {
    // Before the first sample.
    TimeDelta initial_delay;
    int samples_per_profile = 300;
    TimeDelta sampling_interval = TimeDelta::FromMilliseconds(100);
  };

  StackSamplingProfiler(const SamplingProfilerThreadToken& thread,
                        const SamplingParams& params,
                        std::unique_ptr<ProfileBuilder> profile_builder,
                        std::unique_ptr<StackSampler> sampler);
  StackSamplingProfiler(const StackSamplingProfiler&) = delete;
  StackSamplingProfiler& operator=(const StackSamplingProfiler&) = delete;
  // Stops, then waits until the sampling thread no longer uses this
  // profiler's collection.
  ~StackSamplingProfiler();

  void Start();
  void Stop();

  // The time of the next sample after a sample scheduled at `scheduled`
  // and taken at `now`: slots missed while the thread was busy are
  // skipped rather than run late.
  static MonotonicTime NextSampleTime(MonotonicTime scheduled,
                                      MonotonicTime now, TimeDelta interval);

  class SamplingThread;
  struct CollectionContext;

 private:
  const SamplingProfilerThreadToken thread_;
  const SamplingParams params_;
  std::unique_ptr<ProfileBuilder> profile_builder_;
  std::unique_ptr<StackSampler> sampler_;  // Until handed over by Start.
  // Signalled while no collection of this profiler runs.
  WaitableEvent profiling_inactive_;
  int profiler_id_ = -1;
};

}  // namespace base

#endif  // BASE_PROFILER_STACK_SAMPLING_PROFILER_H_
