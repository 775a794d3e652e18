// Taking one sample of another thread's call stack.
//
// A StackSampler copies the target thread's stack into a StackBuffer and
// unwinds the copy into frames, which it hands to a ProfileBuilder. The
// profiler (stack_sampling_profiler.h) calls it from its sampling thread.
//
// SignalStackSampler is the sampler of this platform (Linux on x86-64): it
// interrupts the target thread with a signal whose handler copies the
// thread's registers and the live part of its stack, then walks the frame
// pointer chain of the copy. Code built without frame pointers yields
// shorter stacks (the sampled program counter is always there); so does a
// leaf function, whose frame the compiler omits: its caller is missing.

#ifndef BASE_PROFILER_STACK_SAMPLER_H_
#define BASE_PROFILER_STACK_SAMPLER_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "base/profiler/loaded_module_cache.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base {

// The identity of a thread to sample, captured on that thread.
struct SamplingProfilerThreadToken {
  PlatformThreadId id = 0;
  pthread_t pthread_id{};
  // The highest address of the thread's stack (stacks grow down).
  uintptr_t stack_top = 0;
};

SamplingProfilerThreadToken GetSamplingProfilerCurrentThreadToken();

// A 16-byte aligned block as large as a thread's stack.
class StackBuffer {
 public:
  explicit StackBuffer(size_t size);
  StackBuffer(const StackBuffer&) = delete;
  StackBuffer& operator=(const StackBuffer&) = delete;
  ~StackBuffer();

  uintptr_t* buffer() const { return buffer_; }
  size_t size() const { return size_; }

  // The process's thread stack size: the threading library's default for
  // new threads, else 4 MiB.
  static size_t ThreadStackSize();

 private:
  uintptr_t* const buffer_;
  const size_t size_;
};

struct Frame {
  uintptr_t instruction_pointer = 0;
  // The module holding the address, or null when none does.
  const LoadedModuleCache::Module* module = nullptr;
};

// Receives the samples of one profile.
class ProfileBuilder {
 public:
  virtual ~ProfileBuilder() = default;
  virtual LoadedModuleCache* GetModuleCache() = 0;
  // One sample, innermost frame first.
  virtual void OnSampleCompleted(std::vector<Frame> frames,
                                 MonotonicTime sample_time) = 0;
  // The profile ended (all samples taken, or stopped).
  virtual void OnProfileCompleted(TimeDelta profile_duration,
                                  TimeDelta sampling_period) = 0;
};

class StackSampler {
 public:
  virtual ~StackSampler() = default;
  // Takes one sample of `thread` into `builder`; false when the thread
  // could not be sampled (it exited, say).
  [[nodiscard]] virtual bool RecordStackFrames(StackBuffer* stack_buffer,
                                 const SamplingProfilerThreadToken& thread,
                                 ProfileBuilder* builder) = 0;
};

class SignalStackSampler : public StackSampler {
 public:
  // Whether this platform can sample (Linux on x86-64).
  static bool IsSupported();

  SignalStackSampler();
  ~SignalStackSampler() override;

  [[nodiscard]] bool RecordStackFrames(StackBuffer* stack_buffer,
                         const SamplingProfilerThreadToken& thread,
                         ProfileBuilder* builder) override;

  // At most this many frames are recorded per sample.
  static constexpr size_t kMaxFrames = 128;
};

}  // namespace base

#endif  // BASE_PROFILER_STACK_SAMPLER_H_
