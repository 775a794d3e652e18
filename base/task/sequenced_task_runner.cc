/*
 * Supplies the default behaviour of sequenced runners on top of the virtual posting calls, and
 * keeps each thread's current default runner. Cancelable posts wrap the task with a token that the
 * returned handle owns, and deletions travel as ordinary bound tasks. The default runner is found
 * through a thread-local chain of scope objects, where the newest scope hides the older ones until
 * it is destroyed.
 */
#include "base/task/sequenced_task_runner.h"

#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/thread_pool.h"

namespace base {

namespace {

// Innermost scope of this thread; older ones are reached through previous_. The scopes themselves
// are not owned here.
thread_local CurrentSequencedRunnerScope* g_current_sequenced_scope = nullptr;

void RunDeleter(SequencedTaskRunner::DeleterFunction deleter,
                const void* object) {
  deleter(object);
}

}  // namespace

SequencedTaskRunner::~SequencedTaskRunner() = default;

DelayedTaskHandle SequencedTaskRunner::PostCancelableDelayedTask(
    const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay) {
  auto token = std::make_unique<WeakCancelToken>();
  // A refused task may be kept undestroyed (the pool keeps them at
  // shutdown), so the token is cancelled rather than left pending for ever.
  if (!PostDelayedTask(from_here, token->Wrap(std::move(task)), delay))
    token->Cancel();
  return DelayedTaskHandle(std::move(token));
}

DelayedTaskHandle SequencedTaskRunner::PostCancelableDelayedTaskAt(
    const SourceLocation& from_here, SingleUseClosure task,
    MonotonicTime run_time, DelayPolicy policy) {
  auto token = std::make_unique<WeakCancelToken>();
  if (!PostDelayedTaskAt(from_here, token->Wrap(std::move(task)), run_time,
                         policy))
    token->Cancel();
  return DelayedTaskHandle(std::move(token));
}

bool SequencedTaskRunner::RunOrPostTask(const SourceLocation& from_here,
                                        SingleUseClosure task) {
  return PostTask(from_here, std::move(task));
}

bool SequencedTaskRunner::PostDeleteOrRelease(const SourceLocation& from_here,
                                              DeleterFunction deleter,
                                              const void* object) {
  // A deletion must not hold up shutdown: once shutdown has begun, a runner
  // that blocks it refuses the post and the object is leaked instead.
  BeginDroppingBlockShutdownTasks();
  // Non-nestable, so the object is not deleted inside a nested run loop while an outer task on the
  // stack may still be using it.
  const bool posted = PostNonNestableDelayedTask(
      from_here, BindSingleUse(&RunDeleter, deleter, object), TimeDelta());
  EndDroppingBlockShutdownTasks();
  return posted;
}

CurrentSequencedRunnerScope::CurrentSequencedRunnerScope(
    TaskRunnerRef<SequencedTaskRunner> runner)
    : CurrentSequencedRunnerScope(std::move(runner), Override()) {
  // The delegated constructor has already filled in previous_. A previous scope with a null runner
  // may be shadowed here without the Override tag.
  CHECK(previous_ == nullptr || !previous_->runner_);
}

CurrentSequencedRunnerScope::CurrentSequencedRunnerScope(
    TaskRunnerRef<SequencedTaskRunner> runner, Override)
    : runner_(std::move(runner)), previous_(g_current_sequenced_scope) {
  g_current_sequenced_scope = this;
}

CurrentSequencedRunnerScope::~CurrentSequencedRunnerScope() {
  // Catches a scope destroyed out of order or on another thread, which would otherwise leave the
  // thread's pointer naming the wrong record.
  CHECK(g_current_sequenced_scope == this);
  g_current_sequenced_scope = previous_;
}

TaskRunnerRef<SequencedTaskRunner> GetCurrentSequencedTaskRunner() {
  CurrentSequencedRunnerScope* scope = g_current_sequenced_scope;
  CHECK(scope && scope->runner_);
  return scope->runner_;
}

bool HasCurrentSequencedTaskRunner() {
  CurrentSequencedRunnerScope* scope = g_current_sequenced_scope;
  // A scope with a null runner counts as no default, even when an outer scope has one.
  return scope != nullptr && scope->runner_;
}

}  // namespace base
