#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_

// Decides when a task of a sequence may run synchronously on a foreign
// thread instead of being posted: only while the owning thread is idle, no
// immediate work waits to be reloaded, synchronous runs are allowed and no
// other synchronous run is in progress. Conversely the owning thread waits
// for the end of such a run before it starts work of its own.
//
// One atomic word carries the whole state; the lock and condition variable
// are used only for the owner's wait.

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"

namespace base {

class WorkTracker;

// Held by the thread that runs a task synchronously; releasing it ends the
// synchronous run. A null authorization grants nothing.
class SyncWorkAuthorization {
 public:
  SyncWorkAuthorization() = default;
  SyncWorkAuthorization(SyncWorkAuthorization&& other) noexcept
      : tracker_(std::exchange(other.tracker_, nullptr)) {}
  SyncWorkAuthorization& operator=(SyncWorkAuthorization&& other) noexcept;
  SyncWorkAuthorization(const SyncWorkAuthorization&) = delete;
  SyncWorkAuthorization& operator=(const SyncWorkAuthorization&) = delete;
  ~SyncWorkAuthorization() { Release(); }

  bool IsValid() const { return tracker_ != nullptr; }
  explicit operator bool() const { return IsValid(); }

  // Ends the synchronous run now (nothing for a null authorization).
  void Release();

 private:
  friend class WorkTracker;
  explicit SyncWorkAuthorization(WorkTracker* tracker) : tracker_(tracker) {}

  WorkTracker* tracker_ = nullptr;
};

class WorkTracker {
 public:
  // Bits of the state word.
  static constexpr uint32_t kImmediateWorkQueueNeedsReload = 1;
  static constexpr uint32_t kIdle = 2;
  static constexpr uint32_t kActiveSyncWork = 4;
  static constexpr uint32_t kSyncWorkSupported = 8;

  WorkTracker();
  WorkTracker(const WorkTracker&) = delete;
  WorkTracker& operator=(const WorkTracker&) = delete;
  ~WorkTracker();

  // Owning thread. Disallowing waits until a synchronous run in progress
  // has ended.
  void SetSyncRunAllowed(bool allowed);

  // Any thread: a task was posted into an empty immediate incoming queue.
  void NoteImmediateQueueNeedsReload();

  // Owning thread: the immediate work queues are being reloaded (clears
  // the reload request and the idle state).
  void BeginReload();

  // Owning thread: work begins; waits until a synchronous run in progress
  // has ended.
  void BeginWork();

  // Owning thread: the thread found no work and runs no task.
  void MarkIdle();

  // Any thread: an authorization when the owner is idle, synchronous runs
  // are allowed, no reload is pending and no synchronous run is active;
  // otherwise a null one.
  SyncWorkAuthorization TryStartSyncRun();

  // Owning thread: stops the process when the tracker is idle.
  void AssertNotIdle() const;

  uint32_t StateForTesting() const { return state_.load(); }

 private:
  friend class SyncWorkAuthorization;

  void EndSyncRun();
  void WaitNoSyncWork();

  std::atomic<uint32_t> state_{kIdle};
  Lock lock_;
  ConditionVariable active_sync_work_cv_{&lock_};
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_
