/*
 * Runs the profiler end to end with a recording builder, first with a fake sampler that needs no
 * real stack, then with the signal sampler against a thread that spins in a known function. The
 * builder and the sampler write into a Profile owned by the test, on the sampling thread, while
 * the test polls it under the Profile's lock. Each test declares its Profile outside the scope
 * that holds the profiler: the profiler's destructor waits for the collection, so the raw pointers
 * never outlive the data and the final checks see finished results.
 */
#include "base/profiler/stack_sampling_profiler.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/elf_symbols.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

struct Profile {
  Lock lock;
  std::vector<std::vector<Frame>> samples;
  std::vector<PlatformThreadId> sampler_threads;
  bool completed = false;
  TimeDelta duration;
};

class RecordingBuilder : public ProfileBuilder {
 public:
  explicit RecordingBuilder(Profile* profile) : profile_(profile) {}
  LoadedModuleCache* GetModuleCache() override { return &modules_; }
  void OnSampleCompleted(std::vector<Frame> frames, MonotonicTime) override {
    AutoLock guard(profile_->lock);
    profile_->samples.push_back(std::move(frames));
  }
  void OnProfileCompleted(TimeDelta duration, TimeDelta) override {
    AutoLock guard(profile_->lock);
    profile_->completed = true;
    profile_->duration = duration;
  }

 private:
  Profile* const profile_;
  LoadedModuleCache modules_;
};

// Records one fake frame per sample, and the thread it ran on.
class FakeSampler : public StackSampler {
 public:
  explicit FakeSampler(Profile* profile) : profile_(profile) {}
  bool RecordStackFrames(StackBuffer* buffer,
                         const SamplingProfilerThreadToken&,
                         ProfileBuilder* builder) override {
    EXPECT_GE(buffer->size(), size_t{64 * 1024});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->buffer()) % 16, 0u);
    {
      // Released before the builder is called below, because OnSampleCompleted takes the same lock
      // on this same thread and would deadlock.
      AutoLock guard(profile_->lock);
      profile_->sampler_threads.push_back(CurrentThreadId());
    }
    builder->OnSampleCompleted({Frame{0x1234, nullptr}}, MonotonicNow());
    return true;
  }

 private:
  Profile* const profile_;
};

MonotonicTime At(int64_t us) { return MonotonicTime::FromMicroseconds(us); }

TEST(StackSamplingProfilerTest, NextSampleTimeSkipsMissedSlots) {
  // Each expected value is the slot nearest to now, plus one interval. 149 is nearest to 100,
  // which gives 200; 151 is nearest to 200, which gives 300.
  const TimeDelta interval = TimeDelta::FromMicroseconds(100);
  struct Case {
    int64_t scheduled, now, next;
  } cases[] = {
      {0, 0, 100},    // On time.
      {0, 49, 100},   // A little late.
      {0, 149, 200},  // Up to half an interval late: the next slot.
      {0, 151, 300},  // More: that slot is skipped.
      {1000, 1990, 2100},  // The slot at 2000 is within half an interval.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StackSamplingProfiler::NextSampleTime(At(c.scheduled), At(c.now),
                                                    interval),
              At(c.next))
        << c.scheduled << " " << c.now;
  }
  // Adding 100 to max - 10 would overflow int64_t, so the result has to stop at the largest time.
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(StackSamplingProfiler::NextSampleTime(At(max - 10), At(max - 5),
                                                  interval),
            At(max))
      << "saturates";
}

TEST(StackSamplingProfilerTest, TakesTheConfiguredSamplesOnTheSamplingThread) {
  Profile profile;
  {
    StackSamplingProfiler::SamplingParams params;
    params.samples_per_profile = 5;
    params.sampling_interval = TimeDelta::FromMilliseconds(1);
    StackSamplingProfiler profiler(GetSamplingProfilerCurrentThreadToken(),
                                   params,
                                   std::make_unique<RecordingBuilder>(&profile),
                                   std::make_unique<FakeSampler>(&profile));
    profiler.Start();
    profiler.Start();  // A second start does nothing.
    // Running out of polls is no failure by itself. The destructor then stops the profiler, which
    // also completes the profile, and the sample count below shows that it was cut short.
    for (int i = 0; i < 2000; ++i) {
      {
        AutoLock guard(profile.lock);
        if (profile.completed)
          break;
      }
      SleepFor(TimeDelta::FromMilliseconds(1));
    }
  }
  AutoLock guard(profile.lock);
  EXPECT_TRUE(profile.completed);
  EXPECT_EQ(profile.samples.size(), 5u);
  // With an empty list the loop below would compare nothing and pass.
  ASSERT_FALSE(profile.sampler_threads.empty());
  for (PlatformThreadId id : profile.sampler_threads) {
    EXPECT_EQ(id, profile.sampler_threads[0]);
    EXPECT_NE(id, CurrentThreadId());
  }
  // Five samples have four gaps of 1 ms between them, hence 4 and not 5. There is no upper bound,
  // since a loaded machine can stretch the run.
  EXPECT_GE(profile.duration, TimeDelta::FromMilliseconds(4));
}

TEST(StackSamplingProfilerTest, StopEndsTheProfileEarly) {
  Profile profile;
  {
    StackSamplingProfiler::SamplingParams params;
    params.samples_per_profile = 1000;
    // The second sample is due only after 10 s, far beyond the Stop at about 20 ms. The first may
    // or may not have been taken by then, so zero and one sample both pass.
    params.sampling_interval = TimeDelta::FromSeconds(10);
    StackSamplingProfiler profiler(GetSamplingProfilerCurrentThreadToken(),
                                   params,
                                   std::make_unique<RecordingBuilder>(&profile),
                                   std::make_unique<FakeSampler>(&profile));
    profiler.Start();
    SleepFor(TimeDelta::FromMilliseconds(20));
    profiler.Stop();
  }  // The destructor waits for the collection to finish.
  AutoLock guard(profile.lock);
  EXPECT_TRUE(profile.completed);
  EXPECT_LE(profile.samples.size(), 1u);
}

// The noinline attribute and the asm statement, which counts as touching all memory, keep this a
// real call with a real store.
__attribute__((noinline)) void Pause(uint64_t* spins) {
  ++*spins;
  asm volatile("" ::: "memory");
}

// Spins in a function of its own until told to stop. It calls another
// function now and then, so that it keeps a frame of its own (the compiler
// drops the frame of leaf functions, and with it their caller in samples).
__attribute__((noinline)) void SpinUntil(const std::atomic<bool>* stop) {
  uint64_t spins = 0;
  for (uint64_t i = 0; !stop->load(std::memory_order_relaxed); ++i) {
    // True at i = 0 and then once in 16,777,216 turns, so that a sample hardly ever lands in Pause
    // instead of in SpinUntil.
    if (i % (1u << 24) == 0)
      Pause(&spins);
    asm volatile("" ::: "memory");
  }
}

__attribute__((noinline)) void BusyThreadBody(
    std::atomic<bool>* stop, std::atomic<bool>* started,
    SamplingProfilerThreadToken* token) {
  *token = GetSamplingProfilerCurrentThreadToken();
  // Publishes the token. The test reads it only after it has seen true here, and the default
  // memory order makes the earlier write visible to it.
  started->store(true);
  SpinUntil(stop);
  asm volatile("" ::: "memory");  // Keeps the call from becoming a jump.
}

// An address without a symbol gives an empty string, which matches no search. Callers look for a
// substring, so a mangled name matches too.
std::string NameOf(uintptr_t pc) {
  char name[256];
  return SymbolizeAddress(pc, name, sizeof(name)) ? name : "";
}

TEST(StackSamplingProfilerTest, SamplesABusyThread) {
  // Skipping returns from the test, so it has to happen before the thread exists: destroying a
  // joinable std::thread ends the process.
  if (!SignalStackSampler::IsSupported())
    GTEST_SKIP() << "no stack sampler on this platform";
  std::atomic<bool> stop{false}, started{false};
  SamplingProfilerThreadToken token;
  std::thread busy(&BusyThreadBody, &stop, &started, &token);
  while (!started.load())
    SleepFor(TimeDelta::FromMilliseconds(1));

  Profile profile;
  {
    StackSamplingProfiler::SamplingParams params;
    params.samples_per_profile = 10;
    params.sampling_interval = TimeDelta::FromMilliseconds(5);
    StackSamplingProfiler profiler(token, params,
                                   std::make_unique<RecordingBuilder>(&profile),
                                   std::make_unique<SignalStackSampler>());
    profiler.Start();
    for (int i = 0; i < 10000; ++i) {
      {
        AutoLock guard(profile.lock);
        if (profile.completed)
          break;
      }
      SleepFor(TimeDelta::FromMilliseconds(1));
    }
  }
  // The thread spins until the profiler is gone, so the token names a live thread during all
  // sampling. The join comes before the first ASSERT, which could otherwise return with the thread
  // still joinable.
  stop = true;
  busy.join();

  AutoLock guard(profile.lock);
  ASSERT_TRUE(profile.completed);
  ASSERT_GE(profile.samples.size(), 8u) << "samples lost";
  int in_spin = 0, with_caller = 0;
  for (const std::vector<Frame>& frames : profile.samples) {
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames[0].module, nullptr) << "pc in no module";
    if (NameOf(frames[0].instruction_pointer).find("SpinUntil") !=
        std::string::npos) {
      ++in_spin;
    }
    // Starts behind the innermost frame and stops at the first match, so a sample counts at most
    // once however deep its stack is.
    for (size_t i = 1; i < frames.size(); ++i) {
      if (NameOf(frames[i].instruction_pointer).find("BusyThreadBody") !=
          std::string::npos) {
        ++with_caller;
        break;
      }
    }
  }
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer runs signal handlers late, from inside its own
  // runtime (built without frame pointers): the samples are taken, but
  // their frames are the runtime's.
  (void)in_spin;
  (void)with_caller;
#else
  // Up to two of the ten samples may miss, for example by landing in Pause.
  EXPECT_GE(in_spin, 8) << "the innermost frame is the spinning function";
  EXPECT_GE(with_caller, 8) << "the frame-pointer walk reaches its caller";
#endif
}

}  // namespace
}  // namespace base
