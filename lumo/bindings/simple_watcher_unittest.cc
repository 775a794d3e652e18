/*
 * Drives a SimpleWatcher over a real message pipe: tests write to a_, watch b_ and run the loop
 * until idle to collect what the callbacks saw. Notifications start either from arming on a
 * condition already met or unreachable, or from a trap event once armed, and the tests cover both
 * routes. Manual watchers are used where a single notification is wanted, since an automatic one
 * arms again after its callback and would report an unread message repeatedly. The remaining cases
 * cover how a watch ends: a closed handle, Cancel, and destruction from inside the callback.
 */
#include "lumo/bindings/simple_watcher.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/common/task_annotator.h"
#include "base/task/common/task_trace_context.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

using Policy = SimpleWatcher::ArmingPolicy;

class SimpleWatcherTest : public testing::Test {
 public:
  void SetUp() override {
    test::UseCoreThunks();
    ASSERT_EQ(CreateMessagePipe(a_, b_), LUMO_RESULT_OK);
  }

  std::unique_ptr<SimpleWatcher> MakeWatcher(Policy policy) {
    return std::make_unique<SimpleWatcher>(FROM_HERE, policy,
                                           executor_.GetTaskRunner());
  }

  // Binds a raw pointer to results_, which stays valid because the tests' watchers are locals and
  // die before the fixture. The message is left unread, so the pipe remains readable after this
  // callback.
  SimpleWatcher::ReadyCallback Record() {
    return base::BindReusable(
        [](std::vector<LumoResult>* results, LumoResult result,
           const LumoHandleSignalsState&) { results->push_back(result); },
        &results_);
  }

  void Send(LumoHandle pipe) {
    Message message(1, 0, 0);
    ASSERT_EQ(
        SystemThunks::WriteMessage(pipe, message.TakeSystemMessage(), nullptr),
        LUMO_RESULT_OK);
  }

  // Reads until the pipe yields nothing more, destroying each raw message, so that a later arm
  // does not find an old message still there.
  void Drain(LumoHandle pipe) {
    LumoMessageHandle raw = 0;
    while (SystemThunks::ReadMessage(pipe, nullptr, &raw) == LUMO_RESULT_OK) {
      EXPECT_EQ(SystemThunks::DestroyMessage(raw), LUMO_RESULT_OK);
    }
  }

  // Declared first and so destroyed last, after the pipe ends and the results.
  base::ThreadTaskExecutor executor_;
  ScopedHandle a_, b_;
  std::vector<LumoResult> results_;
};

TEST_F(SimpleWatcherTest, WatchOfAnInvalidHandleFails) {
  // Handle 0 makes AddTrigger fail. Watch then drops both context references and leaves context_
  // null, which is why IsWatching stays false and no task is queued.
  auto watcher = MakeWatcher(Policy::kAutomatic);
  EXPECT_EQ(watcher->Watch(0, LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                           Record()),
            LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_FALSE(watcher->IsWatching());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(results_.empty());
}

TEST_F(SimpleWatcherTest, MetConditionPostsAndRearms) {
  auto watcher = MakeWatcher(Policy::kAutomatic);
  // Written before Watch, so the automatic arm inside Watch finds the condition already met and
  // goes through PostReady.
  Send(a_.get());
  ASSERT_EQ(
      watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                     base::BindReusable(
                         [](SimpleWatcherTest* test, LumoResult result,
                            const LumoHandleSignalsState& state) {
                           test->results_.push_back(result);
                           EXPECT_TRUE(state.satisfied_signals &
                                       LUMO_HANDLE_SIGNAL_READABLE);
                           // Needed before the callback returns: the watcher arms again right
                           // after it, and an unread message would make that arm post another
                           // notification, round after round, so the loop would never go idle.
                           test->Drain(test->b_.get());
                         },
                         this)),
      LUMO_RESULT_OK);
  // Posted, not run inside Watch.
  EXPECT_TRUE(results_.empty());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(results_, std::vector<LumoResult>{LUMO_RESULT_OK});
  // Re-armed after the callback: a message from another thread arrives
  // through a posted task.
  base::Thread writer("writer");
  ASSERT_TRUE(writer.Start());
  writer.GetTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](SimpleWatcherTest* test) { test->Send(test->a_.get()); }, this));
  // Waits for the writer thread to finish, so the message has been sent before this thread's loop
  // runs.
  writer.Stop();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(results_,
            (std::vector<LumoResult>{LUMO_RESULT_OK, LUMO_RESULT_OK}));
  EXPECT_TRUE(watcher->IsWatching());
}

TEST_F(SimpleWatcherTest, EachCallbackIsATopLevelTraceSlice) {
  base::trace_event::SetCategoryEnabledForTesting("toplevel", true);
  base::trace_event::ClearTraceEventsForTesting();
  // Manual, because Record leaves the message unread and an automatic watcher would keep adding
  // slices.
  auto watcher = MakeWatcher(Policy::kManual);
  Send(a_.get());
  ASSERT_EQ(watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                           kSignalsSatisfied, Record()),
            LUMO_RESULT_OK);
  watcher->ArmOrNotify();
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(results_, std::vector<LumoResult>{LUMO_RESULT_OK});
  // The task that runs the callback is a top-level slice of its own.
  int watcher_slices = 0;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // Counts begin events alone, so a slice with a begin and an end counts once.
    if (event.category == "toplevel" &&
        event.phase == base::trace_event::TracePhase::kBegin &&
        event.name == std::string("SimpleWatcher::OnHandleReady")) {
      ++watcher_slices;
    }
  }
  base::trace_event::SetCategoryEnabledForTesting("toplevel", false);
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(watcher_slices, 1);
}

// The task that runs a callback carries the watcher's tag as its handler
// tag: the given one, or the file of the watcher's construction. Both the
// notification posted by arming an already readable pipe and the one a
// trap event posts from inside a write carry it.
TEST_F(SimpleWatcherTest, NotificationTasksCarryTheWatchersTag) {
  static constexpr char kTag[] = "test.TaggedInterface";
  // Kept in a variable so that the expected default tag comes from the same location the watcher
  // is given.
  const base::SourceLocation here = FROM_HERE;
  struct Case {
    const char* what;
    const char* given;
    const char* expected;
    // Chooses the route: true makes ArmOrNotify post through PostReady, false lets the arm succeed
    // and leaves the posting to the trap's event handler. Each route sets the tag in its own code.
    bool ready_before_watching;
  } cases[] = {
      {"given tag, met when armed", kTag, kTag, true},
      {"given tag, met by a later write", kTag, kTag, false},
      {"default tag, met when armed", nullptr, here.file_name(), true},
      {"default tag, met by a later write", nullptr, here.file_name(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleWatcher watcher(here, Policy::kManual, executor_.GetTaskRunner(),
                          c.given);
    std::vector<std::string> tags;
    if (c.ready_before_watching) Send(a_.get());
    ASSERT_EQ(watcher.Watch(
                  b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                  base::BindReusable(
                      [](std::vector<std::string>* tags, LumoResult,
                         const LumoHandleSignalsState&) {
                        // The tag is read from the task being run; "(none)" stands in for a
                        // missing task or name, so a failure shows up as a mismatch and not as a
                        // string built from null.
                        const base::TaskRecord* task =
                            base::TaskAnnotator::CurrentTaskForThread();
                        tags->push_back(task && task->message_context_name
                                            ? task->message_context_name
                                            : "(none)");
                      },
                      &tags)),
              LUMO_RESULT_OK);
    watcher.ArmOrNotify();
    if (!c.ready_before_watching) Send(a_.get());
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(tags, std::vector<std::string>{c.expected});
    watcher.Cancel();
    // The callback left its message in b_. Without this, a following "later write" case would find
    // the pipe readable when it arms and take the other route.
    Drain(b_.get());
    base::RunLoop().RunUntilIdle();
  }
}

// While the process tracks whose work a thread does, a callback runs with
// the watcher's tag pushed on its thread's trace context, and only then.
TEST_F(SimpleWatcherTest, CallbacksRunUnderTheTagWhileTrackingIsOn) {
  static constexpr char kTag[] = "test.TrackedInterface";
  for (bool tracking : {true, false}) {
    SCOPED_TRACE(tracking);
    base::TaskTraceContext::SetTrackingEnabled(tracking);
    SimpleWatcher watcher(FROM_HERE, Policy::kManual,
                          executor_.GetTaskRunner(), kTag);
    std::vector<std::vector<std::string>> seen;
    ASSERT_EQ(watcher.Watch(
                  b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                  base::BindReusable(
                      [](std::vector<std::vector<std::string>>* seen,
                         LumoResult, const LumoHandleSignalsState&) {
                        std::span<const char* const> tags =
                            base::TaskTraceContext::Current();
                        // Copies the tags into strings, since the scope that pushed them ends when
                        // OnHandleReady returns, before the test compares them.
                        seen->emplace_back(tags.begin(), tags.end());
                      },
                      &seen)),
              LUMO_RESULT_OK);
    watcher.ArmOrNotify();
    Send(a_.get());
    base::RunLoop().RunUntilIdle();
    // Switched off before the checks, so a failing ASSERT_EQ below cannot leave tracking on for
    // later tests.
    base::TaskTraceContext::SetTrackingEnabled(false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], tracking ? std::vector<std::string>{kTag}
                                : std::vector<std::string>{});
    EXPECT_TRUE(base::TaskTraceContext::Current().empty());
    watcher.Cancel();
    Drain(b_.get());
    base::RunLoop().RunUntilIdle();
  }
}

TEST_F(SimpleWatcherTest, ClosingTheHandleEndsTheWatchOnce) {
  auto watcher = MakeWatcher(Policy::kAutomatic);
  ASSERT_EQ(watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                           kSignalsSatisfied, Record()),
            LUMO_RESULT_OK);
  // The automatic watcher is armed on an empty pipe, so closing the handle is the first event it
  // sees. OnHandleReady clears context_ before running its copy of the callback, hence one
  // CANCELLED result and no further arm.
  b_.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(results_, std::vector<LumoResult>{LUMO_RESULT_CANCELLED});
  EXPECT_FALSE(watcher->IsWatching());
}

TEST_F(SimpleWatcherTest, CallbackMayDestroyItsWatcher) {
  // Automatic on purpose: after the callback, OnHandleReady would normally arm again. It tests its
  // weak handle before touching any member, so a watcher destroyed by its callback is not used.
  std::unique_ptr<SimpleWatcher> watcher = MakeWatcher(Policy::kAutomatic);
  int runs = 0;
  ASSERT_EQ(
      watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                     base::BindReusable(
                         [](std::unique_ptr<SimpleWatcher>* owner, int* runs,
                            LumoResult, const LumoHandleSignalsState&) {
                           ++*runs;
                           owner->reset();
                         },
                         &watcher, &runs)),
      LUMO_RESULT_OK);
  Send(a_.get());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(watcher, nullptr);
}

TEST_F(SimpleWatcherTest, ManualWatcherReportsAnUnreachableCondition) {
  auto watcher = MakeWatcher(Policy::kManual);
  ASSERT_EQ(watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                           kSignalsSatisfied, Record()),
            LUMO_RESULT_OK);
  // Never armed: a message changes nothing.
  Send(a_.get());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(results_.empty());
  // With the message gone, closing a_ makes READABLE impossible for good. Were it left in place,
  // the condition would still be met and the blocking event would not be FAILED_PRECONDITION.
  Drain(b_.get());
  a_.reset();
  // Starts as OK, so the check below proves that Arm filled it in.
  LumoResult ready = LUMO_RESULT_OK;
  LumoHandleSignalsState state{};
  // The same code carries two meanings here: as the return value it says the trap could not be
  // armed, and in `ready` it says the condition can never be met.
  EXPECT_EQ(watcher->Arm(&ready, &state), LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(ready, LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  watcher->ArmOrNotify();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(results_, std::vector<LumoResult>{LUMO_RESULT_FAILED_PRECONDITION});
}

TEST_F(SimpleWatcherTest, CancelDropsQueuedNotifications) {
  auto watcher = MakeWatcher(Policy::kAutomatic);
  Send(a_.get());
  ASSERT_EQ(watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                           kSignalsSatisfied, Record()),
            LUMO_RESULT_OK);
  // Watch has already queued a notification, as b_ was readable. Cancel invalidates the weak
  // handle that task is bound to, so the task does nothing when the loop reaches it.
  watcher->Cancel();
  EXPECT_FALSE(watcher->IsWatching());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(results_.empty());
}

TEST_F(SimpleWatcherTest, ArmFailurePostsTheRealResult) {
  test::FakeSystemThunks fake;
  // Manual, so Watch does not arm and the first ArmTrap call is the one that takes the queued
  // failure.
  auto watcher = MakeWatcher(Policy::kManual);
  ASSERT_EQ(watcher->Watch(b_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                           kSignalsSatisfied, Record()),
            LUMO_RESULT_OK);
  // Neither OK, NOT_FOUND nor FAILED_PRECONDITION, so ArmOrNotify falls through to its last branch
  // and posts this code with an empty signal state.
  fake.arm_results.push_back(LUMO_RESULT_INVALID_ARGUMENT);
  watcher->ArmOrNotify();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(results_, std::vector<LumoResult>{LUMO_RESULT_INVALID_ARGUMENT});
}

}  // namespace
}  // namespace lumo
