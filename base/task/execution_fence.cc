/*
 * Keeps a process-wide set of manager pointers under one lock, so that managers on different
 * threads can join and leave it; the set neither owns the managers nor looks inside them.
 */
#include "base/task/execution_fence.h"

#include <cstddef>
#include <unordered_set>

#include "base/check.h"
#include "base/check_op.h"
#include "base/synchronization/lock.h"

namespace base {
namespace internal {

namespace {

using Manager = SequenceManagerImpl;

// Created on first use and never destroyed: managers may be destroyed
// during process exit.
struct Registry {
  Lock lock;
  std::unordered_set<const Manager*> managers;
};

Registry& GetRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterFenceAwareManager(Manager* manager) {
  Registry& registry = GetRegistry();
  AutoLock hold(registry.lock);
  // The second member of the result is false when the pointer was already in the set, which leaves
  // the set unchanged.
  const bool inserted = registry.managers.insert(manager).second;
  CHECK(inserted, NotFatalUntil::M145);
}

void UnregisterFenceAwareManager(Manager* manager) {
  Registry& registry = GetRegistry();
  AutoLock hold(registry.lock);
  const size_t erased = registry.managers.erase(manager);
  // A set holds a pointer once at most, so the count is 1 for a registered manager and 0 for an
  // unknown one.
  CHECK_EQ(erased, 1u, NotFatalUntil::M145);
}

bool IsFenceAwareManagerRegisteredForTesting(const Manager* manager) {
  Registry& registry = GetRegistry();
  AutoLock hold(registry.lock);
  return registry.managers.count(manager) == 1;
}

}  // namespace internal
}  // namespace base
