#ifndef BASE_THREADING_THREAD_RESTRICTIONS_H_
#define BASE_THREADING_THREAD_RESTRICTIONS_H_

// Declarations of what the enclosed code does or must not do. The allowing
// scopes show in the trace ("base" category) with their location; the
// forbidding ones are declarations only: nothing tests them, so a blocking
// call made under them still runs.


#include "base/source_location.h"
#include "base/trace_event/trace_event.h"

namespace base {

// The enclosed code may block.
class ScopedAllowBlocking {
 public:
  explicit ScopedAllowBlocking(const SourceLocation& location = SourceLocation(
                                   __builtin_FUNCTION(), __builtin_FILE(),
                                   __builtin_LINE()));
  ScopedAllowBlocking(const ScopedAllowBlocking&) = delete;
  ScopedAllowBlocking& operator=(const ScopedAllowBlocking&) = delete;
  ~ScopedAllowBlocking();

 private:
  trace_event::ScopedTraceSlice trace_slice_;
};

// The enclosed code may wait on locks, condition variables and events
// outside a blocking scope. Sets the calling thread's permission and
// restores the previous one at its end.
class ScopedAllowBaseSyncPrimitivesOutsideBlockingScope {
 public:
  explicit ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(
      const SourceLocation& location = SourceLocation(__builtin_FUNCTION(),
                                                      __builtin_FILE(),
                                                      __builtin_LINE()));
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(
      const ScopedAllowBaseSyncPrimitivesOutsideBlockingScope&) = delete;
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope& operator=(
      const ScopedAllowBaseSyncPrimitivesOutsideBlockingScope&) = delete;
  ~ScopedAllowBaseSyncPrimitivesOutsideBlockingScope();

 private:
  const bool previous_;
  trace_event::ScopedTraceSlice trace_slice_;
};

// Whether the calling thread is inside a
// ScopedAllowBaseSyncPrimitivesOutsideBlockingScope.
bool BaseSyncPrimitivesAllowedOutsideBlockingScope();

// Declarations: the enclosed code does not block / wait on sync primitives /
// create process-wide singletons; or it may wait on sync primitives.
class ScopedForbidBlocking {
 public:
  ScopedForbidBlocking() = default;
  ScopedForbidBlocking(const ScopedForbidBlocking&) = delete;
  ScopedForbidBlocking& operator=(const ScopedForbidBlocking&) = delete;
};

class ScopedAllowSyncPrimitives {
 public:
  ScopedAllowSyncPrimitives() = default;
  ScopedAllowSyncPrimitives(const ScopedAllowSyncPrimitives&) = delete;
  ScopedAllowSyncPrimitives& operator=(const ScopedAllowSyncPrimitives&) =
      delete;
};

class ScopedForbidSyncPrimitives {
 public:
  ScopedForbidSyncPrimitives() = default;
  ScopedForbidSyncPrimitives(const ScopedForbidSyncPrimitives&) = delete;
  ScopedForbidSyncPrimitives& operator=(const ScopedForbidSyncPrimitives&) =
      delete;
};

class ScopedForbidSingletons {
 public:
  ScopedForbidSingletons() = default;
  ScopedForbidSingletons(const ScopedForbidSingletons&) = delete;
  ScopedForbidSingletons& operator=(const ScopedForbidSingletons&) = delete;
};

// Declares that the calling thread creates no process-wide singletons for
// the rest of its life (detached threads may outlive them).
inline void ForbidSingletons() {}

}  // namespace base

#endif  // BASE_THREADING_THREAD_RESTRICTIONS_H_
