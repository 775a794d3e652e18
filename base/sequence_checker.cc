#include "base/sequence_checker.h"

#include "base/check.h"
#include "base/threading/thread_local_storage.h"

namespace base {

SequenceBindingCheck::SequenceBindingCheck() {
  AutoLock hold(lock_);
  BindToCurrentLocked();
}

SequenceBindingCheck::~SequenceBindingCheck() = default;

void SequenceBindingCheck::BindToCurrentLocked() const {
  bound_tag_ = LazyThreadIndex();
  bound_thread_ = pthread_self();
  CHECK(bound_thread_ != 0);
}

bool SequenceBindingCheck::IsOnBoundSequence() const {
  AutoLock hold(lock_);
  if (bound_thread_ == 0)
    BindToCurrentLocked();

  if (TagsMatch(bound_tag_, LazyThreadIndex()))
    return true;

  // An exiting thread may no longer know its sequence: accept it on the
  // bound thread, and forget the tag so that the thread-only answer sticks.
  if (ThreadLocalStorageHasBeenDestroyed() &&
      pthread_equal(bound_thread_, pthread_self())) {
    bound_tag_ = SequenceTag::None();
    return true;
  }
  return false;
}

void SequenceBindingCheck::Unbind() {
  AutoLock hold(lock_);
  bound_tag_ = SequenceTag::None();
  bound_thread_ = 0;
}

}  // namespace base
