#ifndef BASE_THREADING_THREAD_LOCAL_STORAGE_H_
#define BASE_THREADING_THREAD_LOCAL_STORAGE_H_

// Process-wide thread-local slots with destructors, all kept behind one
// POSIX key. Up to 256 slots exist per process; creating another one is a
// fatal check. At thread exit the destructors of the thread's non-null slots
// run, most recently created slot first; a destructor may set slots again,
// which are then destroyed in a further pass.
//
//   static base::ThreadLocalStorageSlot* slot =
//       new base::ThreadLocalStorageSlot(&DeleteMyState);
//   slot->Set(new MyState);
//   auto* state = static_cast<MyState*>(slot->Get());

#include <cstdint>

namespace base {

class ThreadLocalStorageSlot {
 public:
  // Called at thread exit with the thread's non-null value.
  using Destructor = void (*)(void* value);

  // An uninitialised slot; call Init before use.
  constexpr ThreadLocalStorageSlot() = default;
  explicit ThreadLocalStorageSlot(Destructor destructor) { Init(destructor); }
  ThreadLocalStorageSlot(const ThreadLocalStorageSlot&) = delete;
  ThreadLocalStorageSlot& operator=(const ThreadLocalStorageSlot&) = delete;

  // Claims a process-wide slot; `destructor` may be null. Call once.
  void Init(Destructor destructor);

  // The calling thread's value; null when it never set one (or its slots
  // are already torn down).
  void* Get() const;
  void Set(void* value);

 private:
  int64_t index_ = -1;
  uint32_t version_ = 0;
};

// Whether the calling thread's slots are being or have been torn down at
// thread exit; slots must not be used then.
bool ThreadLocalStorageHasBeenDestroyed();

namespace internal {
// The key's thread-exit handler, run by the C library.
void ThreadLocalStorageOnThreadExit(void* value);
}  // namespace internal

}  // namespace base

#endif  // BASE_THREADING_THREAD_LOCAL_STORAGE_H_
