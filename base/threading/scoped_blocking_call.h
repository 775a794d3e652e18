#ifndef BASE_THREADING_SCOPED_BLOCKING_CALL_H_
#define BASE_THREADING_SCOPED_BLOCKING_CALL_H_

// Scopes that announce that the current thread is about to block.
//
//   {
//     base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::MAY_BLOCK);
//     read(fd, ...);
//   }
//
// The thread's BlockingObserver (a thread-pool worker installs one) hears of
// the outermost scope and of the one upgrade from MAY_BLOCK to WILL_BLOCK;
// nested scopes otherwise stay silent. Every scope is a trace slice in the
// "base" category carrying its location. errno set inside a scope survives
// its end.

#include <optional>

#include "base/source_location.h"
#include "base/trace_event/trace_event.h"

namespace base {

enum class BlockingType {
  // The call might block (e.g. a file read that may hit the cache).
  MAY_BLOCK = 0,
  // The call will block (e.g. a wait on another thread).
  WILL_BLOCK = 1,
};

// Told about the blocking periods of the thread that installed it. Called on
// that thread.
class BlockingObserver {
 public:
  virtual ~BlockingObserver() = default;
  virtual void OnBlockingStarted(BlockingType blocking_type) = 0;
  // A WILL_BLOCK scope opened inside a MAY_BLOCK one.
  virtual void OnBlockingUpgraded() = 0;
  virtual void OnBlockingEnded() = 0;
};

// Installs `observer` (may be null) for the calling thread. Not owned.
void SetBlockingObserverForCurrentThread(BlockingObserver* observer);
BlockingObserver* GetBlockingObserverForCurrentThread();

namespace internal {

// The bookkeeping shared by both scope kinds.
class BlockingScope {
 public:
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 protected:
  BlockingScope(const SourceLocation& location, BlockingType blocking_type,
                const char* trace_name);
  ~BlockingScope();

 private:
  BlockingObserver* const observer_;
  BlockingScope* const enclosing_;
  const bool is_will_block_;
  std::optional<trace_event::ScopedTraceSlice> trace_slice_;
};

}  // namespace internal

// Around a blocking file, process or system call.
class ScopedBlockingCall : public internal::BlockingScope {
 public:
  ScopedBlockingCall(const SourceLocation& location,
                     BlockingType blocking_type);
  ~ScopedBlockingCall();
};

// Around a wait on a synchronisation primitive (events, condition variables,
// thread joins).
class ScopedBlockingCallWithBaseSyncPrimitives
    : public internal::BlockingScope {
 public:
  ScopedBlockingCallWithBaseSyncPrimitives(const SourceLocation& location,
                                           BlockingType blocking_type);
  ~ScopedBlockingCallWithBaseSyncPrimitives();
};

}  // namespace base

#endif  // BASE_THREADING_SCOPED_BLOCKING_CALL_H_
