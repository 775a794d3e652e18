// The stack of callbacks that tear down process-wide objects at exit.
//
// The program's entry function creates one AtExitStack at its start; when
// it is destroyed, the registered callbacks run on that thread, last
// registered first. Creating another stack makes it current until it is
// destroyed, so stacks nest (tests use this to get a clean stack).

#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <deque>

#include "base/functional/callback.h"
#include "base/synchronization/lock.h"

namespace base {

class AtExitStack {
 public:
  // Becomes the current stack, remembering the previous one.
  AtExitStack();
  AtExitStack(const AtExitStack&) = delete;
  AtExitStack& operator=(const AtExitStack&) = delete;
  // Runs the callbacks and makes the previous stack current again. Stops the
  // process when no stack is current.
  ~AtExitStack();

 private:
  friend void AtExitRegister(void (*function)(void*), void* argument);
  friend void AtExitRunCallbacks();

  Lock lock_;
  std::deque<SingleUseClosure> callbacks_;  // Used as a stack.
  AtExitStack* previous_;
};

// Registers `function(argument)` on the current stack. May be called on any
// thread; stops the process when no stack is current.
void AtExitRegister(void (*function)(void*), void* argument);

// Whether a stack is current, for code that registers only when the program
// has one (a process may run without).
bool AtExitStackIsCurrent();

// Runs and empties the current stack, last registered first. Callbacks
// registered meanwhile stay for a later pass. Stops the process when no
// stack is current.
void AtExitRunCallbacks();

}  // namespace base

#endif  // BASE_AT_EXIT_H_
