#ifndef BASE_TASK_EXECUTION_FENCE_H_
#define BASE_TASK_EXECUTION_FENCE_H_

// The process-wide registry of sequence managers that take part in
// execution fences. A manager made with fence-aware settings registers
// itself for its lifetime.

namespace base {

class SequenceManagerImpl;

namespace internal {

// Registering a manager twice, or unregistering one that is not registered,
// stops the process.
void RegisterFenceAwareManager(
    SequenceManagerImpl* manager);
void UnregisterFenceAwareManager(
    SequenceManagerImpl* manager);

bool IsFenceAwareManagerRegisteredForTesting(
    const SequenceManagerImpl* manager);

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_EXECUTION_FENCE_H_
