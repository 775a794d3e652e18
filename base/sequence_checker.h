#ifndef BASE_SEQUENCE_CHECKER_H_
#define BASE_SEQUENCE_CHECKER_H_

// Checks that an object is used only on the sequence that first used it.
//
//   class Connection {
//     void Send() { CHECK(sequence_check_.IsOnBoundSequence()); ... }
//     base::SequenceBindingCheck sequence_check_;
//   };
//
// The check binds to the constructing thread's current sequence; after
// Unbind the next caller binds it anew. The check itself may be called from
// any thread.

#include <pthread.h>

#include "base/synchronization/lock.h"
#include "base/task/task_tags.h"

namespace base {

class SequenceBindingCheck {
 public:
  // Binds to the calling thread's current sequence.
  SequenceBindingCheck();
  SequenceBindingCheck(const SequenceBindingCheck&) = delete;
  SequenceBindingCheck& operator=(const SequenceBindingCheck&) = delete;
  ~SequenceBindingCheck();

  // Whether the caller runs on the bound sequence; an unbound check binds
  // to the caller first. A thread whose thread-local storage is already torn
  // down (it is exiting) still passes on the bound thread.
  bool IsOnBoundSequence() const;

  // Forgets the binding; the next IsOnBoundSequence binds again.
  void Unbind();

  // Tag helpers shared with the task queues' and the thread pool's own
  // sequence checks.
  static bool IsTagSet(SequenceTag tag) { return !tag.is_none(); }
  static bool TagsMatch(SequenceTag a, SequenceTag b) {
    return IsTagSet(a) && a == b;
  }

 private:
  void BindToCurrentLocked() const;

  mutable Lock lock_;
  // Guarded by `lock_`. Unbound while `bound_thread_` is 0.
  mutable SequenceTag bound_tag_ = SequenceTag::None();
  mutable pthread_t bound_thread_ = 0;
};

}  // namespace base

#endif  // BASE_SEQUENCE_CHECKER_H_
