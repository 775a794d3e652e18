#include "base/task/post_and_reply_relay.h"

#include <utility>

#include "base/check.h"
#include "base/debug/leak_annotations.h"
#include "base/functional/bind.h"
#include "base/task/thread_pool.h"

namespace base {

PostAndReplyRelay::PostAndReplyRelay(
    const SourceLocation& from_here, SingleUseClosure task,
    SingleUseClosure reply,
    TaskRunnerRef<SequencedTaskRunner> reply_task_runner)
    : from_here_(from_here),
      task_(std::move(task)),
      reply_(std::move(reply)),
      reply_task_runner_(std::move(reply_task_runner)) {}

PostAndReplyRelay::PostAndReplyRelay(PostAndReplyRelay&& other) noexcept
    : from_here_(other.from_here_),
      task_(std::move(other.task_)),
      reply_(std::move(other.reply_)),
      reply_task_runner_(std::move(other.reply_task_runner_)) {}

PostAndReplyRelay::~PostAndReplyRelay() {
  if (reply_ && reply_task_runner_ &&
      !reply_task_runner_->RunsTasksInCurrentSequence()) {
    auto* relay = new PostAndReplyRelay(std::move(*this));
    // Our own reference: the relay may be deleted on the reply's sequence
    // before the post returns, and the runner with it.
    TaskRunnerRef<SequencedTaskRunner> runner = relay->reply_task_runner_;
    // The reply must not hold up shutdown. When the post is refused the relay
    // is leaked on purpose rather than destroyed off its sequence.
    BeginDroppingBlockShutdownTasks();
    const bool posted = runner->PostDeleteOrRelease(
        relay->from_here_, &PostAndReplyRelay::Delete, relay);
    EndDroppingBlockShutdownTasks();
    if (!posted) AnnotateLeakedObject(relay);
  }
  reply_task_runner_.Reset();
  reply_.Reset();
  task_.Reset();
}

// static
void PostAndReplyRelay::Delete(const void* relay) {
  delete static_cast<const PostAndReplyRelay*>(relay);
}

// static
void PostAndReplyRelay::RunTaskAndPostReply(PostAndReplyRelay relay) {
  CHECK(relay.task_);
  std::move(relay.task_).Run();
  if (!relay.reply_task_runner_) return;
  TaskRunnerRef<SequencedTaskRunner> runner = relay.reply_task_runner_;
  const SourceLocation from_here = relay.from_here_;
  // A refused post destroys the relay here; it then tries to send itself
  // back for destruction (and is leaked when that is refused too).
  runner->PostTask(from_here, BindSingleUse(&PostAndReplyRelay::RunReply,
                                            std::move(relay)));
}

// static
void PostAndReplyRelay::RunReply(PostAndReplyRelay relay) {
  CHECK(relay.reply_);
  std::move(relay.reply_).Run();
}

}  // namespace base
