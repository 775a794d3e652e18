#include "base/task/task_runner.h"

#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"

namespace base {

namespace {

// Carries a task and its reply between the two sequences. A relay that is
// destroyed away from the reply's sequence while it still holds the reply
// sends itself back there to be destroyed; if that post fails it is leaked,
// so the reply is never destroyed on a foreign thread.
class ReplyRelay {
 public:
  ReplyRelay(const SourceLocation& from_here, SingleUseClosure task,
             SingleUseClosure reply,
             TaskRunnerRef<SequencedTaskRunner> reply_runner)
      : from_here_(from_here),
        task_(std::move(task)),
        reply_(std::move(reply)),
        reply_runner_(std::move(reply_runner)) {}
  ReplyRelay(ReplyRelay&& other) noexcept
      : from_here_(other.from_here_),
        task_(std::move(other.task_)),
        reply_(std::move(other.reply_)),
        reply_runner_(std::move(other.reply_runner_)) {}
  ReplyRelay& operator=(ReplyRelay&&) = delete;

  ~ReplyRelay() {
    if (reply_ && reply_runner_ && !reply_runner_->IsOnCurrentSequence()) {
      SequencedTaskRunner* runner = reply_runner_.get();
      auto* copy = new ReplyRelay(std::move(*this));
      runner->PostDeleteOrRelease(copy->from_here_, &DeleteRelay, copy);
      // `this` is empty now; a refused post leaks `copy` on purpose.
    }
  }

  // Step on the target sequence: run the task, then send the reply back.
  static void RunTaskAndPostReply(ReplyRelay relay) {
    CHECK(relay.task_);
    std::move(relay.task_).Run();
    SequencedTaskRunner* reply_runner = relay.reply_runner_.get();
    if (reply_runner == nullptr) return;
    const SourceLocation from_here = relay.from_here_;
    reply_runner->PostDelayedTask(
        from_here, BindSingleUse(&ReplyRelay::RunReply, std::move(relay)),
        TimeDelta());
  }

  // Step on the origin sequence.
  static void RunReply(ReplyRelay relay) {
    CHECK(relay.reply_);
    std::move(relay.reply_).Run();
  }

 private:
  static void DeleteRelay(const void* relay) {
    delete static_cast<const ReplyRelay*>(relay);
  }

  SourceLocation from_here_;
  SingleUseClosure task_;
  SingleUseClosure reply_;
  TaskRunnerRef<SequencedTaskRunner> reply_runner_;
};

}  // namespace

TaskRunner::~TaskRunner() = default;

bool TaskRunner::PostTask(const SourceLocation& from_here,
                          SingleUseClosure task) {
  return PostDelayedTask(from_here, std::move(task), TimeDelta());
}

bool TaskRunner::PostTaskWithReply(const SourceLocation& from_here,
                                   SingleUseClosure task,
                                   SingleUseClosure reply) {
  const bool has_origin = HasCurrentSequencedTaskRunner();
  TaskRunnerRef<SequencedTaskRunner> reply_runner;
  if (has_origin) reply_runner = GetCurrentSequencedTaskRunner();
  const bool posted = PostDelayedTask(
      from_here,
      BindSingleUse(&ReplyRelay::RunTaskAndPostReply,
                    ReplyRelay(from_here, std::move(task), std::move(reply),
                               std::move(reply_runner))),
      TimeDelta());
  // A reply needs a sequence to go back to.
  CHECK(!posted || has_origin);
  return posted;
}

void TaskRunner::AddReference() const {
  const int32_t previous = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(previous != std::numeric_limits<int32_t>::max());
}

void TaskRunner::ReleaseReference() const {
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
