// Claiming the creation of lazily created process-wide instances.
//
// A lazy instance is named by a pointer-sized atomic state word:
// 0 = not created, 1 = being created, anything else = the instance's
// address. Exactly one thread wins the right to create it:
//
//   if (LazyInstanceBegin(&state)) {
//     Thing* thing = new Thing;
//     LazyInstanceComplete(&state, thing, &DeleteThing, thing);
//   }
//   Thing* thing = reinterpret_cast<Thing*>(state.load());

#ifndef BASE_LAZY_INSTANCE_H_
#define BASE_LAZY_INSTANCE_H_

#include <atomic>
#include <cstdint>

namespace base {

using LazyInstanceState = std::atomic<uintptr_t>;

// True when the caller must create the instance and then call
// LazyInstanceComplete; false when it exists (after waiting for a thread
// that is creating it).
[[nodiscard]] bool LazyInstanceBegin(LazyInstanceState* state);

// Publishes `instance` in the state word (a null instance sets it back to
// "not created", so the next LazyInstanceBegin claims creation again). When
// both the instance and `destructor` are given, registers
// destructor(argument) with AtExitRegister.
void LazyInstanceComplete(LazyInstanceState* state, void* instance,
                          void (*destructor)(void*) = nullptr,
                          void* argument = nullptr);

}  // namespace base

#endif  // BASE_LAZY_INSTANCE_H_
