// SignalFlagSet: flags that any thread raises with one atomic instruction
// and that the owning thread later collects, running for each raised flag
// the callback it was reserved with.
//
//   SignalFlag flag = set.ReserveFlag(BindReusable(&Reload, queue));
//   flag.SetRaised(true);        // any thread, lock-free
//   set.RunRaisedCallbacks();    // owner: runs Reload(queue) once
//
// Flags live in groups of 64 slots: raising touches only the group's active
// word, and collecting a whole group is one atomic exchange.

#ifndef BASE_TASK_SEQUENCE_MANAGER_SIGNAL_FLAG_H_
#define BASE_TASK_SEQUENCE_MANAGER_SIGNAL_FLAG_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "base/functional/callback.h"
#include "base/task/sequence_manager/tasks.h"

namespace base {

class SignalFlagSet;

namespace internal {
struct SignalFlagGroup;
}  // namespace internal

// A reserved flag. Move-only; releasing it (or destroying it) frees its
// slot, on the owner's thread.
class SignalFlag {
 public:
  SignalFlag() = default;
  SignalFlag(SignalFlag&& other) noexcept
      : set_(other.set_),
        group_(std::exchange(other.group_, nullptr)),
        mask_(other.mask_) {}
  SignalFlag& operator=(SignalFlag&& other) noexcept;
  SignalFlag(const SignalFlag&) = delete;
  SignalFlag& operator=(const SignalFlag&) = delete;
  ~SignalFlag() { Release(); }

  // Any thread: raises or lowers the flag.
  void SetRaised(bool raised);

  // Owner's thread: frees the slot; the handle becomes empty.
  void Release();

  bool is_empty() const { return group_ == nullptr; }

 private:
  friend class SignalFlagSet;
  SignalFlag(SignalFlagSet* set, internal::SignalFlagGroup* group,
             uint64_t mask)
      : set_(set), group_(group), mask_(mask) {}

  SignalFlagSet* set_ = nullptr;
  internal::SignalFlagGroup* group_ = nullptr;
  uint64_t mask_ = 0;
};

class SignalFlagSet {
 public:
  explicit SignalFlagSet(std::shared_ptr<BoundThreadId> bound_thread);
  SignalFlagSet(const SignalFlagSet&) = delete;
  SignalFlagSet& operator=(const SignalFlagSet&) = delete;
  // Every flag must have been released.
  ~SignalFlagSet();

  // Reserves a free slot for `callback`.
  SignalFlag ReserveFlag(ReusableClosure callback);

  // Runs, once each, the callbacks of all raised flags and lowers them. A
  // flag raised after its group was collected stays raised for next time.
  void RunRaisedCallbacks();

 private:
  friend class SignalFlag;
  void ReleaseFlag(internal::SignalFlagGroup* group, uint64_t mask);
  // Unlinks and deletes an empty group.
  void FreeGroup(internal::SignalFlagGroup* group);

  void PushPartiallyFree(internal::SignalFlagGroup* group);
  void RemovePartiallyFree(internal::SignalFlagGroup* group);

  std::shared_ptr<BoundThreadId> bound_thread_;
  // Most recently created group first; the list owns the groups.
  internal::SignalFlagGroup* allocation_head_ = nullptr;
  // Groups with at least one free slot.
  internal::SignalFlagGroup* partially_free_head_ = nullptr;
  bool running_callbacks_ = false;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_SIGNAL_FLAG_H_
