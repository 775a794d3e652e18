// Small helpers built on callbacks: a closure that does nothing, and
// ScopedClosure, which runs a closure when its scope ends.

#ifndef BASE_FUNCTIONAL_CALLBACK_HELPERS_H_
#define BASE_FUNCTIONAL_CALLBACK_HELPERS_H_

#include "base/functional/callback.h"

namespace base {

// A closure bound to a function that does nothing.
ReusableClosure DoNothing();

// Runs the held closure, if any, taking it out of the holder first (so the
// holder is empty during the run), and releases it.
void CallbackRunAndRelease(SingleUseClosure& closure);

class ScopedClosure;

// Stores `closure` into the scope, releasing (without running) any closure
// it held before.
void ScopedClosureAdopt(ScopedClosure& scope, SingleUseClosure closure);
// Runs and releases the held closure, if any; the scope becomes empty.
void ScopedClosureRun(ScopedClosure& scope);
// Nothing when both are the same object; otherwise runs and releases the
// target's closure, then takes the source's (the source becomes empty).
void ScopedClosureReplace(ScopedClosure& target, ScopedClosure& source);

// Holds one closure and runs it when the scope ends.
class ScopedClosure {
 public:
  ScopedClosure() = default;
  explicit ScopedClosure(SingleUseClosure closure) {
    ScopedClosureAdopt(*this, std::move(closure));
  }
  ScopedClosure(ScopedClosure&& other) noexcept
      : closure_(std::move(other.closure_)) {}
  ScopedClosure& operator=(ScopedClosure&& other) {
    ScopedClosureReplace(*this, other);
    return *this;
  }
  ScopedClosure(const ScopedClosure&) = delete;
  ScopedClosure& operator=(const ScopedClosure&) = delete;
  ~ScopedClosure() { ScopedClosureRun(*this); }

  // Runs the closure now instead of at the end of the scope.
  void RunAndReset() { ScopedClosureRun(*this); }

  explicit operator bool() const { return static_cast<bool>(closure_); }

 private:
  friend void ScopedClosureAdopt(ScopedClosure&, SingleUseClosure);
  friend void ScopedClosureRun(ScopedClosure&);
  friend void ScopedClosureReplace(ScopedClosure&, ScopedClosure&);

  SingleUseClosure closure_;
};

}  // namespace base

#endif  // BASE_FUNCTIONAL_CALLBACK_HELPERS_H_
