/*
 * Takes the blocking times of contended locks from the Lock hook into one ring per lock kind, and
 * later drains the rings into histograms. RegisterReportingThread has to come first, because
 * ShouldRecord and Report turn away callers on other threads. RecordSample does not repeat that
 * thread test.
 */
#include "base/task/sequence_manager/contended_lock_recorder.h"

#include <algorithm>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/time/time.h"

namespace base {

namespace {

// Indexed by lock kind, as rings_ is, so the order must follow the kind constants.
constexpr const char* kHistogramPrefixes[2] = {
    "Scheduling.ContendedLockAcquisitionTime.BaseLock.",
    "Scheduling.ContendedLockAcquisitionTime.VazerevuzOdizuLock.",
};

}  // namespace

// static
ContendedLockRecorder* ContendedLockRecorder::Get() {
  static ContendedLockRecorder* const recorder = new ContendedLockRecorder;
  return recorder;
}

ContendedLockRecorder::ContendedLockRecorder() = default;

void ContendedLockRecorder::RegisterReportingThread() {
  PlatformThreadId expected = 0;
  const PlatformThreadId self = CurrentThreadId();
  // A failed exchange puts the registered id into expected, so a repeated call from the same
  // thread passes the check.
  if (!registered_thread_.compare_exchange_strong(expected, self))
    CHECK(expected == self) << "a second reporting thread";
  SetContendedLockHook(this);
}

bool ContendedLockRecorder::OnRegisteredThread() const {
  return registered_thread_.load(std::memory_order_relaxed) ==
         CurrentThreadId();
}

bool ContendedLockRecorder::ShouldRecord() {
  // The thread test comes first because busy_ and the sampler's state are unsynchronized and
  // belong to the registered thread.
  return OnRegisteredThread() && !busy_ &&
         sampler_.ShouldSample(kSamplingProbability);
}

void ContendedLockRecorder::RecordSample(int64_t microseconds, int kind) {
  CHECK(kind == kContendedLockKindBase || kind == kContendedLockKindAllocator);
  Ring& ring = rings_[kind];
  // Sample 257 finds count at 256 and so goes to slot 0, over the oldest one.
  ring.samples[ring.count % kRingSize] = microseconds;
  ++ring.count;
}

void ContendedLockRecorder::Report() {
  if (!OnRegisteredThread() || busy_)
    return;
  busy_ = true;
  if (!histogram_names_) {
    const std::string thread_name = CurrentThreadName();
    histogram_names_.emplace();
    for (size_t kind = 0; kind < 2; ++kind)
      (*histogram_names_)[kind] = kHistogramPrefixes[kind] + thread_name;
  }
  for (size_t kind = 0; kind < 2; ++kind) {
    Ring& ring = rings_[kind];
    const size_t stored =
        static_cast<size_t>(std::min<uint64_t>(ring.count, kRingSize));
    for (size_t i = 0; i < stored; ++i) {
      RecordHistogramCustomMicrosecondsTimes(
          (*histogram_names_)[kind],
          TimeDelta::FromMicroseconds(ring.samples[i]),
          TimeDelta::FromMicroseconds(1), TimeDelta::FromSeconds(1), 100);
    }
    // The old values stay in the array but are no longer read, since count limits the loop above.
    ring.count = 0;
  }
  busy_ = false;
}

}  // namespace base
