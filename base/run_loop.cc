/*
 * Implements the run loop as a thin layer over the thread's delegate, which does the actual
 * running. Run pushes the loop on the delegate's stack, blocks in the delegate and pops it again;
 * the stack decides which loop is nested and which one a quit may stop. Quits from other threads
 * are posted to the loop's own thread through a weak handle, so the quit flags change only there.
 * Nesting observers are told around each nested run, from a list that tolerates additions and
 * removals while it is walked.
 */
#include "base/run_loop.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/observer_list_checks.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// What the waits, posts and log lines here name as their place: a fixed
// file and line each, so that traces and logs show the same place however
// the code here moves.
constexpr char kFixedFile[] = "../../base/run_loop.cc";

// Not owned. Null until Install runs on this thread, and again once the installed delegate is
// destroyed here.
thread_local RunLoopDelegate* g_current_delegate = nullptr;

// Runs `inner` on `runner`'s sequence: at once when already there, else by
// posting it (a refused post drops it).
void ProxyToTaskRunner(TaskRunnerRef<SingleThreadTaskRunner> runner,
                       SingleUseClosure inner) {
  CHECK(inner);
  if (runner->RunsTasksInCurrentSequence()) {
    std::move(inner).Run();
    return;
  }
  runner->PostTask(SourceLocation("ProxyToTaskRunner", kFixedFile, 34),
                   std::move(inner));
}

}  // namespace

// RunLoopDelegate::ObserverList ----------------------------------------------

void RunLoopDelegate::ObserverList::Add(RunLoopNestingObserver* observer) {
  CHECK(observer);
  // A slot cleared by Remove during a walk does not match, so an observer removed and added again
  // in one walk gets a new slot at the end.
  if (std::find(observers_.begin(), observers_.end(), observer) !=
      observers_.end()) {
    internal::ReportDuplicateObserver();
    return;
  }
  ++count_;
  observers_.push_back(observer);
}

void RunLoopDelegate::ObserverList::Remove(RunLoopNestingObserver* observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return;
  --count_;
  // During a walk the slot is only cleared: erasing would shift later observers down and make the
  // walk skip one. `count_` drops at once, so it can be lower than the vector's size until the
  // walk ends.
  if (live_iterations_ == 0)
    observers_.erase(it);
  else
    *it = nullptr;
}

template <typename F>
void RunLoopDelegate::ObserverList::ForEach(F f) {
  // Observers must not start another walk of the list from a notification.
  internal::CheckObserverListWalk(
      /*check_reentrancy=*/true,
      ObserverListReentrancyPolicy::kDisallowReentrancy, live_iterations_,
      /*fatal=*/false);
  ++live_iterations_;
  // Observers added during the walk are not told this time.
  const size_t end = observers_.size();
  // Walks by index because an Add from a notification may reallocate the vector and invalidate
  // iterators.
  for (size_t i = 0; i < end && i < observers_.size(); ++i) {
    if (observers_[i]) f(observers_[i]);
  }
  // Only the outermost walk compacts; an inner one would move the slots that the outer index still
  // refers to.
  if (--live_iterations_ == 0)
    std::erase(observers_, nullptr);
}

// RunLoopDelegate -------------------------------------------------------------

RunLoopDelegate::RunLoopDelegate() = default;

RunLoopDelegate::~RunLoopDelegate() {
  // The comparison keeps a delegate that is not this thread's current one from clearing another's
  // entry.
  if (bound_ && g_current_delegate == this) g_current_delegate = nullptr;
}

// static
void RunLoopDelegate::Install(RunLoopDelegate* delegate) {
  CHECK(delegate);
  // One delegate per thread.
  CHECK(!g_current_delegate || g_current_delegate == delegate);
  g_current_delegate = delegate;
  delegate->bound_ = true;
}

// static
RunLoopDelegate* RunLoopDelegate::Current() { return g_current_delegate; }

// Reads only the innermost loop's flag, so an outer loop's wish to quit when idle waits until the
// nested loop has returned. The exit event is recorded only when the answer is yes.
bool RunLoopDelegate::QuitWhenIdleRequested() {
  if (active_run_loops_.empty()) return false;
  const bool quit = active_run_loops_.back()->quit_when_idle_;
  if (quit) TRACE_EVENT("toplevel.flow", "RunLoop_ExitedOnIdle",
                          trace_event::Flow::FromPointer(active_run_loops_.back()));
  return quit;
}

void RunLoopDelegate::NotifyNestedLoopBegin() {
  nesting_observers_.ForEach(
      [](RunLoopNestingObserver* observer) { observer->OnNestedLoopBegin(); });
}

void RunLoopDelegate::NotifyNestedLoopEnd() {
  nesting_observers_.ForEach(
      [](RunLoopNestingObserver* observer) { observer->OnNestedLoopEnd(); });
}

// RunLoop ---------------------------------------------------------------------

RunLoop::RunLoop(Type type)
    : delegate_(RunLoopDelegate::Current()),
      type_(type),
      origin_task_runner_(GetCurrentSingleThreadTaskRunner()),
      weak_self_(weak_factory_.GetWeakHandle()) {
  // A RunLoop needs a thread that can run one.
  CHECK(delegate_);
}

RunLoop::~RunLoop() = default;

void RunLoop::Run(const SourceLocation& location) {
  TRACE_EVENT("test", "RunLoop::Run", "location", location);
  CHECK(IsOnOriginSequence());

  // Nothing resets `quit_called_`, so once a loop has been quit, each later Run returns here
  // without touching the stack or the observers.
  if (quit_called_) {
    TRACE_EVENT("toplevel.flow", "RunLoop_ExitedEarly",
                trace_event::Flow::FromPointer(this));
    return;
  }
  std::vector<RunLoop*>& active = delegate_->active_run_loops_;
  // Pushed before the observers are told, so that IsNested is already true inside
  // OnNestedLoopBegin.
  active.push_back(this);
  const bool nested = active.size() > 1;
  if (nested) {
    delegate_->NotifyNestedLoopBegin();
    // Tasks queued before this loop began must be picked up by it, so the pump is asked to look
    // again.
    if (type_ == Type::RUNS_NESTED_TASKS) delegate_->EnsureWorkScheduled();
  }
  running_ = true;

  // Blocks until the delegate is told to quit or finds the loop wants to quit when idle. An
  // outermost loop may run application tasks whatever its type; a nested one only as
  // RUNS_NESTED_TASKS.
  delegate_->Run(/*application_tasks_allowed=*/!nested ||
                     type_ == Type::RUNS_NESTED_TASKS,
                 TimeDelta::Max());

  running_ = false;
  TRACE_EVENT("toplevel.flow", "RunLoop_Exited",
              trace_event::Flow::FromPointer(this));
  // Loops end in the reverse order of their start; a nested run must have popped itself by now.
  CHECK(!active.empty() && active.back() == this);
  active.pop_back();
  if (!active.empty()) {
    delegate_->NotifyNestedLoopEnd();
    // A quit of the outer loop that came while this one ran.
    if (active.back()->quit_called_) delegate_->Quit();
  }
}

void RunLoop::RunUntilIdle() {
  quit_when_idle_ = true;
  Run(SourceLocation("RunUntilIdle", kFixedFile, 144));
  // Clears the flag so that a later Run does not stop at the first idle moment. An explicit
  // QuitWhenIdle made before or during the run stays in force.
  if (!quit_called_ && !quit_when_idle_called_) quit_when_idle_ = false;
}

void RunLoop::Quit() {
  if (!IsOnOriginSequence()) {
    // Bound to a weak handle: the loop may be gone when the task runs.
    origin_task_runner_->PostTask(
        SourceLocation("Quit", kFixedFile, 161),
        BindSingleUse(&RunLoop::QuitOnOrigin, weak_self_));
    return;
  }
  QuitOnOrigin();
}

void RunLoop::QuitWhenIdle() {
  if (!IsOnOriginSequence()) {
    origin_task_runner_->PostTask(
        SourceLocation("QuitWhenIdle", kFixedFile, 187),
        BindSingleUse(&RunLoop::QuitWhenIdleOnOrigin, weak_self_));
    return;
  }
  QuitWhenIdleOnOrigin();
}

// The weak handle sits inside the inner closure and is used only on the loop's thread, where
// ProxyToTaskRunner brings it. Run on that thread, the closure quits at once without posting.
SingleUseClosure RunLoop::QuitClosure() {
  return BindSingleUse(&ProxyToTaskRunner, origin_task_runner_,
                       BindSingleUse(&RunLoop::QuitOnOrigin, weak_self_));
}

void RunLoop::QuitOnOrigin() {
  TRACE_EVENT("toplevel.flow", "RunLoop::Quit",
              trace_event::Flow::FromPointer(this));
  // Recorded even when the loop is not running, which is how a quit before Run takes effect.
  quit_called_ = true;
  if (running_ && IsInnermost()) delegate_->Quit();
}

void RunLoop::QuitWhenIdleOnOrigin() {
  TRACE_EVENT("toplevel.flow", "RunLoop::QuitWhenIdle",
              trace_event::Flow::FromPointer(this));
  // Does not call the delegate: the flag is read when the delegate next asks
  // QuitWhenIdleRequested.
  quit_when_idle_called_ = true;
  quit_when_idle_ = true;
}

bool RunLoop::IsOnOriginSequence() const {
  return origin_task_runner_->RunsTasksInCurrentSequence();
}

bool RunLoop::IsInnermost() const {
  return !delegate_->active_run_loops_.empty() &&
         delegate_->active_run_loops_.back() == this;
}

// static
bool RunLoop::IsNested() {
  RunLoopDelegate* delegate = RunLoopDelegate::Current();
  return delegate && delegate->active_run_loops_.size() > 1;
}

// static
void RunLoop::AddNestingListener(RunLoopNestingObserver* observer) {
  RunLoopDelegate* delegate = RunLoopDelegate::Current();
  CHECK(delegate);
  delegate->AddNestingObserver(observer);
}

// static
void RunLoop::RemoveNestingListener(RunLoopNestingObserver* observer) {
  RunLoopDelegate* delegate = RunLoopDelegate::Current();
  CHECK(delegate);
  delegate->RemoveNestingObserver(observer);
}

}  // namespace base
