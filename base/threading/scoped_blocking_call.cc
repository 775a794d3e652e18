/*
 * Tracks nested blocking scopes per thread and reports them to the thread's observer. Each scope
 * links to the one enclosing it through a thread-local pointer, so scopes must end on the thread
 * that opened them, innermost first. Only a scope with no enclosing one reports a start and an
 * end.
 */
#include "base/threading/scoped_blocking_call.h"

#include <errno.h>

namespace base {

namespace {

thread_local BlockingObserver* g_blocking_observer = nullptr;
thread_local internal::BlockingScope* g_innermost_blocking_scope = nullptr;

}  // namespace

void SetBlockingObserverForCurrentThread(BlockingObserver* observer) {
  g_blocking_observer = observer;
}

BlockingObserver* GetBlockingObserverForCurrentThread() {
  return g_blocking_observer;
}

namespace internal {

// A scope counts as will-block if it or any scope around it is. With WILL_BLOCK outside and
// MAY_BLOCK inside, the inner one inherits the flag, so a WILL_BLOCK nested deeper reports no
// upgrade. The observer is captured here, so the end goes to the observer that heard the start,
// even if another is installed meanwhile.
BlockingScope::BlockingScope(const SourceLocation& location,
                             BlockingType blocking_type,
                             const char* trace_name)
    : observer_(g_blocking_observer),
      enclosing_(g_innermost_blocking_scope),
      is_will_block_(blocking_type == BlockingType::WILL_BLOCK ||
                     (enclosing_ && enclosing_->is_will_block_)) {
  g_innermost_blocking_scope = this;
  if (observer_) {
    if (!enclosing_) {
      observer_->OnBlockingStarted(blocking_type);
    } else if (blocking_type == BlockingType::WILL_BLOCK &&
               !enclosing_->is_will_block_) {
      observer_->OnBlockingUpgraded();
    }
  }
  trace_slice_.emplace("base", trace_name, "location", location);
}

BlockingScope::~BlockingScope() {
  trace_slice_.reset();
  const int saved_errno = errno;
  if (observer_ && !enclosing_)
    observer_->OnBlockingEnded();
  // Undoes whatever the observer's callback did to errno.
  errno = saved_errno;
  g_innermost_blocking_scope = enclosing_;
}

}  // namespace internal

ScopedBlockingCall::ScopedBlockingCall(const SourceLocation& location,
                                       BlockingType blocking_type)
    : BlockingScope(location, blocking_type, "ScopedBlockingCall") {}

ScopedBlockingCall::~ScopedBlockingCall() = default;

ScopedBlockingCallWithBaseSyncPrimitives::
    ScopedBlockingCallWithBaseSyncPrimitives(const SourceLocation& location,
                                             BlockingType blocking_type)
    : BlockingScope(location,
                    blocking_type,
                    "ScopedBlockingCallWithBaseSyncPrimitives") {}

ScopedBlockingCallWithBaseSyncPrimitives::
    ~ScopedBlockingCallWithBaseSyncPrimitives() = default;

}  // namespace base
