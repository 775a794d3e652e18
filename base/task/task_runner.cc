/*
 * Implements the shared parts of a task runner: zero-delay posting, posting with a reply, and the
 * reference count that decides its lifetime. Immediate posts and replies both go through the
 * virtual PostDelayedTask.
 */
#include "base/task/task_runner.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/post_and_reply_relay.h"
#include "base/task/sequenced_task_runner.h"

namespace base {

TaskRunner::~TaskRunner() = default;

bool TaskRunner::PostTask(const SourceLocation& from_here,
                          SingleUseClosure task) {
  return PostDelayedTask(from_here, std::move(task), TimeDelta());
}

bool TaskRunner::PostTaskWithReply(const SourceLocation& from_here,
                                   SingleUseClosure task,
                                   SingleUseClosure reply) {
  // A missing origin is tolerated until the result of the post is known, because a refused post
  // needs no sequence for its reply.
  const bool has_origin = HasCurrentSequencedTaskRunner();
  TaskRunnerRef<SequencedTaskRunner> reply_runner;
  if (has_origin) reply_runner = GetCurrentSequencedTaskRunner();
  const bool posted = PostDelayedTask(
      from_here,
      BindSingleUse(
          &PostAndReplyRelay::RunTaskAndPostReply,
          PostAndReplyRelay(from_here, std::move(task), std::move(reply),
                            std::move(reply_runner))),
      TimeDelta());
  // A reply needs a sequence to go back to.
  CHECK(!posted || has_origin);
  return posted;
}

void TaskRunner::AddReference() const {
  // Relaxed order is enough, as taking a reference publishes no data.
  const int32_t previous = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(previous != std::numeric_limits<int32_t>::max());
}

void TaskRunner::ReleaseReference() const {
  // A previous value of 1 marks the last holder; acquire-release order makes the other holders'
  // earlier writes visible before destruction.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    DestroyOnLastRelease();
}

void TaskRunner::DestroyOnLastRelease() const { delete this; }

bool PostTask(TaskRunner* runner, const SourceLocation& from_here,
              SingleUseClosure task) {
  CHECK(runner);
  return runner->PostTask(from_here, std::move(task));
}

}  // namespace base
