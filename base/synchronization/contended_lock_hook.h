#ifndef BASE_SYNCHRONIZATION_CONTENDED_LOCK_HOOK_H_
#define BASE_SYNCHRONIZATION_CONTENDED_LOCK_HOOK_H_

// The seam through which the process-wide recorder of contended lock
// acquisitions samples Lock. Lock's slow path asks the installed hook, after
// spinning in vain, whether to time the blocking acquisition; when it says
// yes, the elapsed monotonic time is handed back as a sample.
//
// Until a hook is installed no acquisition is timed, which matches a recorder
// that has no registered thread yet: install the hook when the recorder's
// thread is registered.

#include <cstdint>

namespace base {

// Kinds of sampled locks.
inline constexpr int kContendedLockKindBase = 0;
inline constexpr int kContendedLockKindAllocator = 1;

class ContendedLockHook {
 public:
  // Called on the acquiring thread before it blocks: true when this
  // acquisition is to be timed (the recorder's thread, not re-entered, and a
  // successful draw).
  virtual bool ShouldRecord() = 0;
  // The blocking acquisition took `microseconds`; `kind` is one of the kinds
  // above.
  virtual void RecordSample(int64_t microseconds, int kind) = 0;

 protected:
  ~ContendedLockHook() = default;
};

// Installs the process-wide hook (null removes it). The hook must outlive
// every Lock acquisition that may still see it, so in practice it lives
// until the process ends.
void SetContendedLockHook(ContendedLockHook* hook);
ContendedLockHook* GetContendedLockHook();

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_CONTENDED_LOCK_HOOK_H_
