/*
 * Follows a relay along its two ways home: the ordinary one, where the task runs on another thread
 * and the reply on the posting thread, and the one taken when the relay is dropped before it ran.
 * The first two tests use a real second thread. The third uses a runner that only stores closures,
 * so that it can count the posts and decide when the caller counts as being at home. Thread ids
 * written through pointers show where a closure ran or was destroyed, and 0 means that it has not
 * happened yet.
 */
#include "base/task/post_and_reply_relay.h"

#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Records on which thread it was destroyed.
class DestroyedOn {
 public:
  explicit DestroyedOn(PlatformThreadId* out) : out_(out) {}
  // Takes the pointer over, so the emptied objects left behind while the reply is bound and moved
  // report nothing; the last holder alone writes the thread id.
  DestroyedOn(DestroyedOn&& other) noexcept
      : out_(std::exchange(other.out_, nullptr)) {}
  ~DestroyedOn() {
    if (out_) *out_ = CurrentThreadId();
  }

 private:
  PlatformThreadId* out_;
};

// A runner of no thread that keeps what is posted to it.
class HoldingRunner : public SequencedTaskRunner {
 public:
  bool PostDelayedTask(const SourceLocation&, SingleUseClosure task,
                       TimeDelta) override {
    tasks.push_back(std::move(task));
    return true;
  }
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    // The relay's delete-on-sequence post arrives here, so this count tells it apart from a plain
    // PostTask.
    ++non_nestable_posts;
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostDelayedTaskAt(const SourceLocation& from_here, SingleUseClosure task,
                         MonotonicTime, DelayPolicy) override {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  bool IsOnCurrentSequence() const override { return current; }

  // Whether the caller counts as running on this runner's sequence.
  bool current = false;
  std::vector<SingleUseClosure> tasks;
  int non_nestable_posts = 0;
};

TEST(PostAndReplyRelayTest, ReplyRunsOnThePostingSequence) {
  ThreadTaskExecutor executor;
  Thread target("ReplyTarget");
  ASSERT_TRUE(target.Start());

  PlatformThreadId task_thread = 0;
  PlatformThreadId reply_thread = 0;
  RunLoop run_loop;
  PostAndReplyRelay relay(
      FROM_HERE,
      BindSingleUse([](PlatformThreadId* id) { *id = CurrentThreadId(); },
                    &task_thread),
      BindSingleUse(
          [](PlatformThreadId* id, SingleUseClosure quit) {
            *id = CurrentThreadId();
            std::move(quit).Run();
          },
          &reply_thread, run_loop.QuitClosure()),
      executor.GetTaskRunner());
  // The relay moves into the closure. The local one is left without a reply, and its destructor at
  // the end of the test sends nothing.
  target.GetTaskRunner()->PostTask(
      FROM_HERE,
      BindSingleUse(&PostAndReplyRelay::RunTaskAndPostReply, std::move(relay)));
  // Returns once the reply has run the quit closure. The reply is posted after the task has run,
  // so both ids are written by then.
  run_loop.Run();
  target.Stop();
  EXPECT_NE(task_thread, 0);
  EXPECT_NE(task_thread, CurrentThreadId());
  EXPECT_EQ(reply_thread, CurrentThreadId());
}

TEST(PostAndReplyRelayTest, RelayDroppedElsewhereDestroysItsReplyAtHome) {
  ThreadTaskExecutor executor;
  Thread target("ReplyTarget");
  ASSERT_TRUE(target.Start());

  PlatformThreadId reply_destroyed_on = 0;
  PostAndReplyRelay relay(
      FROM_HERE, BindSingleUse([] { ADD_FAILURE() << "task ran"; }),
      BindSingleUse([](DestroyedOn) { ADD_FAILURE() << "reply ran"; },
                    DestroyedOn(&reply_destroyed_on)),
      executor.GetTaskRunner());
  // Never due: the target drops it when it stops.
  target.GetTaskRunner()->PostDelayedTask(
      FROM_HERE,
      BindSingleUse(&PostAndReplyRelay::RunTaskAndPostReply, std::move(relay)),
      TimeDelta::FromHours(1));
  target.Stop();
  EXPECT_EQ(reply_destroyed_on, 0);  // It travelled back instead.

  // Runs the deletion that the dropped relay posted to this thread, and the reply is destroyed
  // with it.
  RunLoop().RunUntilIdle();
  EXPECT_EQ(reply_destroyed_on, CurrentThreadId());
}

TEST(PostAndReplyRelayTest, OnlyARelayHoldingItsReplyTravels) {
  auto runner = MakeTaskRunnerRef<HoldingRunner>();
  PlatformThreadId reply_destroyed_on = 0;
  {
    PostAndReplyRelay with_reply(FROM_HERE, BindSingleUse([] {}),
                                 BindSingleUse([](DestroyedOn) {},
                                               DestroyedOn(&reply_destroyed_on)),
                                 runner);
    // Three relays end with this scope, but the move leaves with_reply empty and without_reply
    // never had a reply, so moved alone has something to send home.
    PostAndReplyRelay moved(std::move(with_reply));
    EXPECT_FALSE(with_reply.has_reply());
    PostAndReplyRelay without_reply(FROM_HERE, BindSingleUse([] {}),
                                    SingleUseClosure(), runner);
  }
  // One delete-on-sequence post, for the relay that kept its reply.
  EXPECT_EQ(runner->non_nestable_posts, 1);
  ASSERT_EQ(runner->tasks.size(), 1u);
  EXPECT_EQ(reply_destroyed_on, 0);
  // The heap relay's destructor now finds itself on the reply's sequence and destroys the reply in
  // place; with false it would post itself once more.
  runner->current = true;
  std::move(runner->tasks.front()).Run();
  EXPECT_EQ(runner->tasks.size(), 1u);  // Nothing posted again.
  EXPECT_EQ(reply_destroyed_on, CurrentThreadId());
}

}  // namespace
}  // namespace base
