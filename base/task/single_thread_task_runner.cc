/*
 * Keeps two kinds of default runner: one per thread, held in a thread-local chain of scopes, and
 * one for the process's main thread, held in globals under a lock. A per-thread scope also
 * installs its runner as the sequenced default, so both lookups on that thread agree while it is
 * the innermost scope.
 */
#include "base/task/single_thread_task_runner.h"

#include <utility>

#include "base/check.h"
#include "base/synchronization/lock.h"

namespace base {

namespace {

thread_local CurrentSingleThreadRunnerScope* g_current_single_thread_scope =
    nullptr;

// The main-thread record is read from any thread; the lock keeps a reader
// from copying a runner that its scope is releasing.
Lock& MainThreadLock() {
  // Allocated once and never deleted, so threads still running during process exit can lock it.
  static Lock* lock = new Lock();
  return *lock;
}
MainThreadRunnerScope* g_main_thread_scope = nullptr;
// Holds no reference of its own; the publishing scope's runner_ keeps the object alive. Changed
// only together with g_main_thread_scope, under the lock.
SingleThreadTaskRunner* g_main_thread_runner = nullptr;

}  // namespace

SingleThreadTaskRunner::~SingleThreadTaskRunner() = default;

bool SingleThreadTaskRunner::IsOnBoundThread() const {
  return IsOnCurrentSequence();
}

CurrentSingleThreadRunnerScope::CurrentSingleThreadRunnerScope(
    TaskRunnerRef<SingleThreadTaskRunner> runner)
    : runner_(std::move(runner)) {
  Install(/*strict=*/true);
}

CurrentSingleThreadRunnerScope::CurrentSingleThreadRunnerScope(
    TaskRunnerRef<SingleThreadTaskRunner> runner, Override)
    : runner_(std::move(runner)) {
  Install(/*strict=*/false);
}

void CurrentSingleThreadRunnerScope::Install(bool strict) {
  // Override limits the strict check to single-thread defaults: an existing sequenced default may
  // be shadowed in either mode.
  sequenced_.emplace(TaskRunnerRef<SequencedTaskRunner>(runner_),
                     CurrentSequencedRunnerScope::Override());
  previous_ = g_current_single_thread_scope;
  g_current_single_thread_scope = this;
  if (strict) CHECK(previous_ == nullptr || !previous_->runner_);
}

CurrentSingleThreadRunnerScope::~CurrentSingleThreadRunnerScope() {
  CHECK(g_current_single_thread_scope == this);
  g_current_single_thread_scope = previous_;
  sequenced_.reset();
  // Released last, so if this destroys the runner, neither default of the thread still names it.
  runner_.Reset();
}

TaskRunnerRef<SingleThreadTaskRunner> GetCurrentSingleThreadTaskRunner() {
  CurrentSingleThreadRunnerScope* scope = g_current_single_thread_scope;
  CHECK(scope && scope->runner_);
  return scope->runner_;
}

bool HasCurrentSingleThreadTaskRunner() {
  CurrentSingleThreadRunnerScope* scope = g_current_single_thread_scope;
  return scope != nullptr && scope->runner_;
}

MainThreadRunnerScope::MainThreadRunnerScope(
    TaskRunnerRef<SingleThreadTaskRunner> runner)
    : runner_(std::move(runner)) {
  AutoLock hold(MainThreadLock());
  CHECK(g_main_thread_scope == nullptr);
  previous_ = g_main_thread_scope;
  g_main_thread_scope = this;
  g_main_thread_runner = runner_.get();
}

MainThreadRunnerScope::~MainThreadRunnerScope() {
  {
    AutoLock hold(MainThreadLock());
    g_main_thread_scope = previous_;
    g_main_thread_runner = previous_ ? previous_->runner_.get() : nullptr;
  }
  // Done after the lock is dropped: destroying the runner may run code that asks for the
  // main-thread runner, which would deadlock on the held lock.
  runner_.Reset();
}

TaskRunnerRef<SingleThreadTaskRunner> GetMainThreadTaskRunner() {
  AutoLock hold(MainThreadLock());
  CHECK(g_main_thread_runner);
  // The new reference is added before `hold` is released, so the scope cannot drop the last one in
  // between.
  return TaskRunnerRef<SingleThreadTaskRunner>(g_main_thread_runner);
}

bool HasMainThreadTaskRunner() {
  AutoLock hold(MainThreadLock());
  return g_main_thread_runner != nullptr;
}

}  // namespace base
