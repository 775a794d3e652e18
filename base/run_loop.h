// RunLoop: runs the calling thread's tasks until it is told to stop.
//
//   RunLoop run_loop;
//   runner->PostTask(FROM_HERE, run_loop.QuitClosure());
//   run_loop.Run();
//
// Every thread that can run a RunLoop has one RunLoopDelegate (its thread
// controller) installed. A task may run a nested RunLoop: a DEFAULT nested
// loop runs no application tasks, a RUNS_NESTED_TASKS one does. Only the
// innermost running loop is quit directly; a quit of an outer loop takes
// effect when the nested one returns.
//
// Quit, QuitWhenIdle and the quit closure may be used from any thread: off
// the loop's thread they post to it, and what they post does nothing once
// the RunLoop is gone.

#ifndef BASE_RUN_LOOP_H_
#define BASE_RUN_LOOP_H_

#include <cstddef>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"

namespace base {

class RunLoop;

// Told when a nested run loop begins and ends on the thread.
class RunLoopNestingObserver {
 public:
  virtual void OnNestedLoopBegin() = 0;
  virtual void OnNestedLoopEnd() = 0;

 protected:
  virtual ~RunLoopNestingObserver() = default;
};

// What runs a RunLoop on a thread: its thread controller.
class RunLoopDelegate {
 public:
  RunLoopDelegate();
  RunLoopDelegate(const RunLoopDelegate&) = delete;
  RunLoopDelegate& operator=(const RunLoopDelegate&) = delete;
  // Clears the thread's delegate when this one was installed.
  virtual ~RunLoopDelegate();

  // Runs tasks until Quit. `application_tasks_allowed` is false for a
  // DEFAULT loop nested inside a task; `timeout` (TimeDelta::Max(): none)
  // quits the loop when it passes while idle.
  virtual void Run(bool application_tasks_allowed, TimeDelta timeout) = 0;
  // Makes the innermost Run return after the current work.
  virtual void Quit() = 0;
  // Makes sure the pump looks for work soon.
  virtual void EnsureWorkScheduled() = 0;

  // Makes `delegate` the calling thread's delegate.
  static void Install(RunLoopDelegate* delegate);
  // The calling thread's delegate, or null.
  static RunLoopDelegate* Current();

  // False when no loop runs; else whether the innermost running loop
  // wants to quit once the thread is idle.
  bool QuitWhenIdleRequested();

  size_t active_run_loop_count() const { return active_run_loops_.size(); }

 protected:
  // The delegate's own nesting observers (what RunLoop::AddNestingListener
  // reaches on the delegate's thread).
  void AddNestingObserver(RunLoopNestingObserver* observer) {
    nesting_observers_.Add(observer);
  }
  void RemoveNestingObserver(RunLoopNestingObserver* observer) {
    nesting_observers_.Remove(observer);
  }

 private:
  friend class RunLoop;

  // Nesting observers; entries removed while the list is being walked are
  // only cleared, and compacted when the walk ends.
  class ObserverList {
   public:
    void Add(RunLoopNestingObserver* observer);
    void Remove(RunLoopNestingObserver* observer);
    template <typename F>
    void ForEach(F f);
    size_t size() const { return count_; }

   private:
    std::vector<RunLoopNestingObserver*> observers_;
    size_t count_ = 0;
    int live_iterations_ = 0;
  };

  void NotifyNestedLoopBegin();
  void NotifyNestedLoopEnd();

  std::vector<RunLoop*> active_run_loops_;
  ObserverList nesting_observers_;
  bool bound_ = false;
};

class RunLoop {
 public:
  enum class Type : int32_t {
    DEFAULT = 0,
    RUNS_NESTED_TASKS = 1,
  };

  // Binds to the calling thread's delegate and its current default runner
  // (both must exist).
  explicit RunLoop(Type type = Type::DEFAULT);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  // Pending quit closures become no-ops.
  ~RunLoop();

  // Runs until quit. Returns at once when Quit was called before.
  void Run(const SourceLocation& location = SourceLocation(
               __builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE()));
  // Runs until the thread has no immediate work left.
  void RunUntilIdle();

  // Any thread: makes Run return (after the current task).
  void Quit();
  // Any thread: makes Run return once the thread has no immediate work.
  void QuitWhenIdle();
  // A closure that quits this loop; may be run on any thread, any time,
  // also after the RunLoop is destroyed (it then does nothing).
  SingleUseClosure QuitClosure();

  bool running() const { return running_; }

  // Whether more than one run loop runs on the calling thread.
  static bool IsNested();
  // Add to or remove from the calling thread's delegate's nesting
  // observers. Adding one twice is reported and ignored.
  static void AddNestingListener(RunLoopNestingObserver* observer);
  static void RemoveNestingListener(RunLoopNestingObserver* observer);

 private:
  friend class RunLoopDelegate;

  bool IsOnOriginSequence() const;
  void QuitOnOrigin();
  void QuitWhenIdleOnOrigin();
  // The innermost running loop of the delegate is this one.
  bool IsInnermost() const;

  RunLoopDelegate* const delegate_;
  const Type type_;
  bool quit_called_ = false;
  bool running_ = false;
  bool quit_when_idle_called_ = false;
  // What the delegate reads: set by QuitWhenIdle and by RunUntilIdle.
  bool quit_when_idle_ = false;
  TaskRunnerRef<SingleThreadTaskRunner> origin_task_runner_;
  WeakHandleFactory<RunLoop> weak_factory_{this};
  // Taken on the loop's thread at construction so that other threads only
  // ever copy it.
  const WeakHandle<RunLoop> weak_self_;
};

}  // namespace base

#endif  // BASE_RUN_LOOP_H_
