/*
 * Arbitrates between an owning thread and foreign threads that want to run one of its tasks in
 * place, through atomic updates of one state word. TryStartSyncRun sets the active bit and returns
 * an authorization whose release reaches EndSyncRun, which clears the bit and wakes the owner.
 * BeginWork and SetSyncRunAllowed(false) first clear a bit that a new run needs, then wait if a
 * run was already active.
 */
#include "base/task/sequence_manager/work_tracker.h"

#include "base/check.h"
#include "base/source_location.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

// Equals 10 (2 | 8). TryStartSyncRun compares the whole word with it, so one test refuses both a
// pending reload (11) and an active run (14).
constexpr uint32_t kSyncRunReady =
    WorkTracker::kIdle | WorkTracker::kSyncWorkSupported;

SourceLocation WaitNoSyncWorkLocation() {
  return SourceLocation("WaitNoSyncWork",
                        "base/task/sequence_manager/work_tracker.cc", __LINE__);
}

}  // namespace

SyncWorkAuthorization& SyncWorkAuthorization::operator=(
    SyncWorkAuthorization&& other) noexcept {
  if (this != &other) {
    Release();
    tracker_ = std::exchange(other.tracker_, nullptr);
  }
  return *this;
}

void SyncWorkAuthorization::Release() {
  if (WorkTracker* tracker = std::exchange(tracker_, nullptr))
    tracker->EndSyncRun();
}

WorkTracker::WorkTracker() = default;

WorkTracker::~WorkTracker() = default;

void WorkTracker::SetSyncRunAllowed(bool allowed) {
  if (allowed) {
    state_.fetch_or(kSyncWorkSupported);
    return;
  }
  uint32_t state = state_.load();
  // After the loop `state` holds the value from just before the bit was cleared, so a run that
  // started earlier is seen below, and a later attempt fails its comparison.
  while (!state_.compare_exchange_weak(state, state & ~kSyncWorkSupported)) {
  }
  if (state & kActiveSyncWork)
    WaitNoSyncWork();
}

void WorkTracker::NoteImmediateQueueNeedsReload() {
  state_.fetch_or(kImmediateWorkQueueNeedsReload);
}

void WorkTracker::BeginReload() {
  state_.fetch_and(~(kImmediateWorkQueueNeedsReload | kIdle));
}

void WorkTracker::BeginWork() {
  uint32_t state = state_.load();
  while (!state_.compare_exchange_weak(state, state & ~kIdle)) {
  }
  if (state & kActiveSyncWork)
    WaitNoSyncWork();
}

void WorkTracker::MarkIdle() {
  state_.fetch_or(kIdle);
}

SyncWorkAuthorization WorkTracker::TryStartSyncRun() {
  uint32_t expected = kSyncRunReady;
  // The strong exchange matters because there is no retry: a spurious failure would refuse an idle
  // sequence.
  if (state_.load() == kSyncRunReady &&
      state_.compare_exchange_strong(expected,
                                     kSyncRunReady | kActiveSyncWork)) {
    return SyncWorkAuthorization(this);
  }
  return SyncWorkAuthorization();
}

void WorkTracker::AssertNotIdle() const {
  CHECK(!(state_.load() & kIdle));
}

void WorkTracker::EndSyncRun() {
  {
    // Clearing the bit under the lock means the owner cannot miss the
    // signal between its test of the bit and its wait.
    AutoLock hold(lock_);
    state_.fetch_and(~kActiveSyncWork);
  }
  active_sync_work_cv_.Signal();
}

void WorkTracker::WaitNoSyncWork() {
  // A task posted while waiting must not try to run synchronously on this
  // sequence, and the owner may wait here outside any blocking scope.
  DeferredPostingScope defer_posting;
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow_wait(
      WaitNoSyncWorkLocation());
  AutoLock hold(lock_);
  while (state_.load() & kActiveSyncWork)
    active_sync_work_cv_.Wait(WaitNoSyncWorkLocation());
}

}  // namespace base
