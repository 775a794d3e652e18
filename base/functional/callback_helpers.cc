/*
 * Implements the do-nothing closure and the operations behind ScopedClosure, which run its closure
 * through CallbackRunAndRelease so that it is emptied first.
 */
#include "base/functional/callback_helpers.h"

#include <utility>

#include "base/functional/bind.h"

namespace base {

namespace {
void NoOp() {}
}  // namespace

ReusableClosure DoNothing() { return BindReusable(&NoOp); }

void CallbackRunAndRelease(SingleUseClosure& closure) {
  if (closure.is_null()) return;
  // Taking it out first leaves the holder empty while the closure runs.
  SingleUseClosure taken = std::move(closure);
  std::move(taken).Run();
}

void ScopedClosureAdopt(ScopedClosure& scope, SingleUseClosure closure) {
  scope.closure_ = std::move(closure);
}

void ScopedClosureRun(ScopedClosure& scope) {
  CallbackRunAndRelease(scope.closure_);
}

void ScopedClosureReplace(ScopedClosure& target, ScopedClosure& source) {
  // Without this check, self-assignment would run the closure early and leave the scope empty.
  if (&target == &source) return;
  ScopedClosureRun(target);
  target.closure_ = std::move(source.closure_);
}

}  // namespace base
