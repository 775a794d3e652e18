/*
 * Forwards free functions to the process-wide ThreadPool. Posting and creating runners go through
 * Instance(), which ends the process when no pool is installed, while the two dropping calls look
 * the pool up themselves and do nothing without one. The reply variant captures the caller's
 * current runner before it posts.
 */
#include "base/task/thread_pool.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/post_and_reply_relay.h"
#include "base/task/thread_pool/thread_pool_instance.h"

namespace base {

namespace {

// Looks the pool up on each call instead of caching it, so no pointer is kept here from one call
// to the next.
ThreadPool* Instance() {
  ThreadPool* pool = ThreadPool::Get();
  CHECK(pool) << "no thread pool: ThreadPool::CreateAndStartInstance first";
  return pool;
}

}  // namespace

bool PostDelayedTaskToThreadPool(const SourceLocation& from_here,
                                 SingleUseClosure task, TimeDelta delay) {
  return Instance()->PostTaskWithTraits(from_here, TaskTraits(),
                                        std::move(task), delay);
}

bool PostTaskToThreadPool(const SourceLocation& from_here,
                          const TaskTraits& traits, SingleUseClosure task) {
  return Instance()->PostTaskWithTraits(from_here, traits, std::move(task),
                                        TimeDelta());
}

bool PostTaskToThreadPoolAndReply(const SourceLocation& from_here,
                                  const TaskTraits& traits,
                                  SingleUseClosure task,
                                  SingleUseClosure reply) {
  ThreadPool* pool = Instance();
  // Asked first because GetCurrentSequencedTaskRunner dies when there is no default.
  const bool has_origin = HasCurrentSequencedTaskRunner();
  TaskRunnerRef<SequencedTaskRunner> reply_runner;
  if (has_origin) reply_runner = GetCurrentSequencedTaskRunner();
  // Task, reply and origin runner travel in one closure, so the pool accepts or refuses them
  // together.
  const bool posted = pool->PostTaskWithTraits(
      from_here, traits,
      BindSingleUse(&PostAndReplyRelay::RunTaskAndPostReply,
                    PostAndReplyRelay(from_here, std::move(task),
                                      std::move(reply),
                                      std::move(reply_runner))),
      TimeDelta());
  // A reply needs a sequence to go back to.
  CHECK(!posted || has_origin);
  // False means the pool refused the post, which is tolerated even without an origin; an accepted
  // post without one has already failed the check.
  return posted;
}

TaskRunnerRef<TaskRunner> CreateThreadPoolTaskRunner(const TaskTraits& traits) {
  return Instance()->CreateTaskRunner(traits);
}

TaskRunnerRef<SequencedTaskRunner> CreateThreadPoolSequencedTaskRunner(
    const TaskTraits& traits) {
  return Instance()->CreateSequencedTaskRunner(traits);
}

void BeginDroppingBlockShutdownTasks() {
  if (ThreadPool* pool = ThreadPool::Get())
    pool->BeginDroppingBlockShutdownTasks();
}

void EndDroppingBlockShutdownTasks() {
  if (ThreadPool* pool = ThreadPool::Get())
    pool->EndDroppingBlockShutdownTasks();
}

}  // namespace base
