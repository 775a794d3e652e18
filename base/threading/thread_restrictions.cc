/*
 * Keeps a per-thread permission flag that a scope sets and later puts back, and gives each
 * allowing scope a trace slice that lasts as long as the scope.
 */
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

thread_local bool g_sync_primitives_allowed_outside_blocking_scope = false;

}  // namespace

ScopedAllowBlocking::ScopedAllowBlocking(const SourceLocation& location)
    : trace_slice_("base", "ScopedAllowBlocking", "location", location) {}

ScopedAllowBlocking::~ScopedAllowBlocking() = default;

// The old flag is saved before the body overwrites it, so scopes nest: the outer saves false and
// the inner saves true, so the flag stays true until the outer one ends.
ScopedAllowBaseSyncPrimitivesOutsideBlockingScope::
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(
        const SourceLocation& location)
    : previous_(g_sync_primitives_allowed_outside_blocking_scope),
      trace_slice_("base",
                   "ScopedAllowBaseSyncPrimitivesOutsideBlockingScope",
                   "location",
                   location) {
  g_sync_primitives_allowed_outside_blocking_scope = true;
}

ScopedAllowBaseSyncPrimitivesOutsideBlockingScope::
    ~ScopedAllowBaseSyncPrimitivesOutsideBlockingScope() {
  // Correct only on the constructing thread and with scopes ending in reverse order.
  g_sync_primitives_allowed_outside_blocking_scope = previous_;
}

bool BaseSyncPrimitivesAllowedOutsideBlockingScope() {
  return g_sync_primitives_allowed_outside_blocking_scope;
}

}  // namespace base
