#ifndef BASE_THREADING_SCOPED_THREAD_TYPE_BOOST_H_
#define BASE_THREADING_SCOPED_THREAD_TYPE_BOOST_H_

// The record of a temporary raise of the calling thread's scheduling type.
// The task-scheduling code that raises a thread creates one on that thread
// (after applying the raised type) and destroys it there when the boost ends;
// destruction puts the saved type back. Records nest through a thread-local
// current-boost pointer.

#include "base/threading/platform_thread.h"

namespace base {

class ScopedThreadTypeBoost {
 public:
  // `saved_type` is the type to restore; `boosted` tells whether the thread
  // was actually raised; `may_change_type` whether the process may change
  // its type back (MayChangeThreadType). A null `owner` restores nothing.
  ScopedThreadTypeBoost(const void* owner,
                        ThreadType saved_type,
                        bool boosted,
                        bool may_change_type);
  ScopedThreadTypeBoost(const ScopedThreadTypeBoost&) = delete;
  ScopedThreadTypeBoost& operator=(const ScopedThreadTypeBoost&) = delete;
  ~ScopedThreadTypeBoost();

  // The innermost live record on the calling thread, or null.
  static ScopedThreadTypeBoost* Current();

  bool boosted() const { return boosted_; }

 private:
  const ThreadType saved_type_;
  bool boosted_;
  const bool may_change_type_;
  ScopedThreadTypeBoost* const previous_;
  const void* owner_;
};

}  // namespace base

#endif  // BASE_THREADING_SCOPED_THREAD_TYPE_BOOST_H_
