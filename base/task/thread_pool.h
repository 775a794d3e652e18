// Posting to the process-wide thread pool without holding it.
//
//   PostTaskToThreadPool(FROM_HERE, {MayBlock(), TaskPriority::BEST_EFFORT},
//                        BindSingleUse(&WriteFile, path));
//   TaskRunnerRef<SequencedTaskRunner> runner =
//       CreateThreadPoolSequencedTaskRunner({MayBlock()});
//
// The pool must have been installed (ThreadPool::CreateAndStartInstance)
// before any of these is used; posting without one is a fatal check. A post
// the pool refuses returns false.

#ifndef BASE_TASK_THREAD_POOL_H_
#define BASE_TASK_THREAD_POOL_H_

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/time/time.h"

namespace base {

// With default traits.
bool PostDelayedTaskToThreadPool(const SourceLocation& from_here,
                                 SingleUseClosure task, TimeDelta delay);
bool PostTaskToThreadPool(const SourceLocation& from_here,
                          const TaskTraits& traits, SingleUseClosure task);
// Runs `task` in the pool, then `reply` on the calling sequence (which must
// have a current sequenced runner). The reply is only ever run or destroyed
// there.
bool PostTaskToThreadPoolAndReply(const SourceLocation& from_here,
                                  const TaskTraits& traits,
                                  SingleUseClosure task,
                                  SingleUseClosure reply);

// Each post of a parallel runner may run concurrently with the others.
TaskRunnerRef<TaskRunner> CreateThreadPoolTaskRunner(const TaskTraits& traits);
// Tasks of a sequenced runner run one at a time, in posting order.
TaskRunnerRef<SequencedTaskRunner> CreateThreadPoolSequencedTaskRunner(
    const TaskTraits& traits);

// While the calling thread's count is above zero, its posts after shutdown
// began are refused even when they block shutdown. Without a pool these do
// nothing.
void BeginDroppingBlockShutdownTasks();
void EndDroppingBlockShutdownTasks();

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_H_
