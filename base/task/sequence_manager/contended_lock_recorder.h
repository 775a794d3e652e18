#ifndef BASE_TASK_SEQUENCE_MANAGER_CONTENDED_LOCK_RECORDER_H_
#define BASE_TASK_SEQUENCE_MANAGER_CONTENDED_LOCK_RECORDER_H_

// The process-wide recorder of how long contended Lock acquisitions block.
// One thread (the one whose controller asks for it) is registered; only its
// acquisitions are sampled, at a probability of 0.001, into a ring per lock
// kind, and it reports the rings as histograms when it goes idle. Because
// only that thread writes and reads the rings, they need no lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/rand_util.h"
#include "base/synchronization/contended_lock_hook.h"
#include "base/threading/platform_thread.h"

namespace base {

class ContendedLockRecorder final : public ContendedLockHook {
 public:
  static constexpr size_t kRingSize = 256;
  static constexpr double kSamplingProbability = 0.001;

  // The process-wide recorder, created on first use and never destroyed.
  static ContendedLockRecorder* Get();

  // Made directly only by tests; the process uses Get().
  ContendedLockRecorder();
  ContendedLockRecorder(const ContendedLockRecorder&) = delete;
  ContendedLockRecorder& operator=(const ContendedLockRecorder&) = delete;

  // Makes the calling thread the one that records and reports, and installs
  // the recorder as the Lock sampling hook. A second thread is fatal.
  void RegisterReportingThread();

  // ContendedLockHook:
  bool ShouldRecord() override;
  // `kind` is kContendedLockKindBase or kContendedLockKindAllocator; any
  // other kind is fatal.
  void RecordSample(int64_t microseconds, int kind) override;

  // On the registered thread, not re-entrantly: adds the stored samples to
  // "Scheduling.ContendedLockAcquisitionTime.BaseLock.<thread>" (and the
  // allocator lock's histogram) and empties the rings.
  void Report();

  // For tests: replaces the sampler's state.
  void SeedForTesting(uint64_t s0, uint64_t s1) {
    sampler_ = XorShiftSampler(s0, s1);
  }
  uint64_t WriteCountForTesting(int kind) const { return rings_[kind].count; }

 private:
  struct Ring {
    std::array<int64_t, kRingSize> samples = {};
    uint64_t count = 0;
  };

  bool OnRegisteredThread() const;

  std::array<Ring, 2> rings_;
  XorShiftSampler sampler_;
  // Set while the recorder drains its rings: a Lock taken meanwhile must not
  // record into them.
  bool busy_ = false;
  std::atomic<PlatformThreadId> registered_thread_{0};
  // Built once, from the name of the first thread that reports.
  std::optional<std::array<std::string, 2>> histogram_names_;
};

// Another name for ContendedLockRecorder.
using ContendedLockSampler = ContendedLockRecorder;

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_CONTENDED_LOCK_RECORDER_H_
