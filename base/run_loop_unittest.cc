/*
 * Runs real loops on the test thread, with tasks, a descriptor watch and a second thread as
 * sources of quits. Most tests append to a log from tasks and compare the whole sequence, which
 * shows both what ran and what was held back. A closing RunUntilIdle drains tasks that an earlier
 * loop left queued. Trace categories are switched on only around the part being examined, and the
 * recorded events are cleared just before it.
 */
#include "base/run_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Log = std::vector<std::string>;

// The closure keeps a raw pointer, so the log has to outlive the task or the task must never run.
SingleUseClosure Append(Log* log, std::string entry) {
  return BindSingleUse([](Log* log, std::string entry) { log->push_back(entry); },
                       log, std::move(entry));
}

// The executor is declared first because `runner_` is initialised from it, and it must exist
// before a test builds a RunLoop, whose constructor requires a delegate on the thread.
class RunLoopTest : public testing::Test {
 public:
  // The IO pump lets native work (a descriptor watch) quit a nested loop
  // that runs no tasks.
  ThreadTaskExecutor executor_{MessagePumpType::IO};
  TaskRunnerRef<SingleThreadTaskRunner> runner_ = executor_.GetTaskRunner();
};

bool Recorded(const char* name) {
  for (const trace_event::TraceEvent& event :
       trace_event::GetTraceEventsForTesting()) {
    if (event.name == name) return true;
  }
  return false;
}

// The flow ids the first event of that name carries, empty when none was
// recorded.
std::vector<uint64_t> FlowsOf(const char* name) {
  for (const trace_event::TraceEvent& event :
       trace_event::GetTraceEventsForTesting()) {
    if (event.name == name) return event.flow_ids;
  }
  return {};
}

// Each of the loop's own events continues the loop's flow, so a trace ties
// the quit to the run it ended.
TEST_F(RunLoopTest, QuitAndExitEventsCarryTheLoopsFlow) {
  trace_event::SetCategoryEnabledForTesting("toplevel.flow", true);
  trace_event::ClearTraceEventsForTesting();
  // Three loops end in three ways: quit before running, quit by a posted closure, and quit when
  // idle. They stay alive to the end of the test so that their addresses, and with them the flow
  // ids, remain distinct.
  RunLoop early;
  early.Quit();
  early.Run();
  RunLoop quit;
  runner_->PostTask(FROM_HERE, quit.QuitClosure());
  quit.Run();
  RunLoop idle;
  idle.QuitWhenIdle();
  idle.Run();
  trace_event::SetCategoryEnabledForTesting("toplevel.flow", false);
  const std::vector<uint64_t> early_flow{
      trace_event::Flow::FromPointer(&early).id};
  const std::vector<uint64_t> quit_flow{
      trace_event::Flow::FromPointer(&quit).id};
  const std::vector<uint64_t> idle_flow{
      trace_event::Flow::FromPointer(&idle).id};
  // FlowsOf returns the first match, which decides the owner expected here. `early` was the first
  // to record RunLoop::Quit, but it left Run too soon to record RunLoop_Exited, so the first of
  // those belongs to `quit`.
  EXPECT_EQ(FlowsOf("RunLoop_ExitedEarly"), early_flow);
  EXPECT_EQ(FlowsOf("RunLoop::Quit"), early_flow);
  EXPECT_EQ(FlowsOf("RunLoop_Exited"), quit_flow);
  EXPECT_EQ(FlowsOf("RunLoop::QuitWhenIdle"), idle_flow);
  EXPECT_EQ(FlowsOf("RunLoop_ExitedOnIdle"), idle_flow);
}

// The task is queued before the loop is quit. That it has not run after Run returns shows that the
// delegate was not entered; a fresh loop then runs it.
TEST_F(RunLoopTest, QuitBeforeRunReturnsAtOnce) {
  bool ran = false;
  runner_->PostTask(FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran));
  RunLoop run_loop;
  run_loop.Quit();
  trace_event::SetCategoryEnabledForTesting("toplevel.flow", true);
  trace_event::ClearTraceEventsForTesting();
  run_loop.Run();
  trace_event::SetCategoryEnabledForTesting("toplevel.flow", false);
  EXPECT_TRUE(Recorded("RunLoop_ExitedEarly"));
  EXPECT_FALSE(Recorded("RunLoop_Exited"));
  EXPECT_FALSE(ran);
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(ran);
}

// Each step posts the next, so the queue never holds more than one link of the chain. The loop
// must not take the gap between two links for idleness, while a task due in an hour must not keep
// it alive.
TEST_F(RunLoopTest, QuitWhenIdleWaitsForImmediateWorkToRunOut) {
  struct Chain {
    static void Step(TaskRunnerRef<SingleThreadTaskRunner> runner, int* count) {
      // Step number 100 finds 100 < 100 false and posts nothing, which ends the chain.
      if (++*count < 100)
        runner->PostTask(FROM_HERE, BindSingleUse(&Chain::Step, runner, count));
    }
  };
  int count = 0;
  runner_->PostTask(FROM_HERE, BindSingleUse(&Chain::Step, runner_, &count));
  bool delayed_ran = false;
  runner_->PostDelayedTask(
      FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &delayed_ran),
      TimeDelta::FromHours(1));
  RunLoop run_loop;
  // Requested before Run: the flag is already set when the delegate first asks whether to quit on
  // idle.
  run_loop.QuitWhenIdle();
  run_loop.Run();
  EXPECT_EQ(count, 100);
  EXPECT_FALSE(delayed_ran);
}

// Reuses one loop. If RunUntilIdle left its flag set, the second Run would return at the first
// idle moment, before the 20 ms had passed, and the log would be empty.
TEST_F(RunLoopTest, RunUntilIdleLeavesQuitWhenIdleCleared) {
  RunLoop run_loop;
  run_loop.RunUntilIdle();
  Log log;
  runner_->PostDelayedTask(FROM_HERE, Append(&log, "delayed"),
                           TimeDelta::FromMilliseconds(20));
  runner_->PostDelayedTask(FROM_HERE, run_loop.QuitClosure(),
                           TimeDelta::FromMilliseconds(20));
  run_loop.Run();
  EXPECT_EQ(log, Log({"delayed"}));
}

// Quits `loop` from native work: a descriptor watch, not a task.
class QuitOnWritable : public FdWatcher {
 public:
  QuitOnWritable(RunLoop* loop, Log* log) : loop_(loop), log_(log) {}
  void OnFileCanReadWithoutBlocking(int) override {}
  void OnFileCanWriteWithoutBlocking(int) override {
    // Logged before the quit so that the sequence shows what ended the nested loop.
    log_->push_back("watcher");
    loop_->Quit();
  }

 private:
  RunLoop* loop_;
  Log* log_;
};

// A task starts a DEFAULT loop while another task is already waiting. The nested loop must leave
// that task alone, yet still serve the descriptor watch, which is the only thing that can end it.
// The waiting task then runs in the outer loop.
TEST_F(RunLoopTest, DefaultNestedLoopRunsNoApplicationTasks) {
  Log log;
  runner_->PostTask(FROM_HERE, BindSingleUse(
                                   [](RunLoopTest* test, Log* log) {
                                     log->push_back("outer task");
                                     test->runner_->PostTask(
                                         FROM_HERE, Append(log, "app task"));
                                     int fds[2];
                                     ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
                                     // Both ends stay open while the loop runs. The pipe is empty,
                                     // so its write end is writable from the start and the watch
                                     // fires without anyone reading.
                                     ScopedFile read_end(fds[0]);
                                     ScopedFile write_end(fds[1]);
                                     RunLoop nested;
                                     QuitOnWritable watcher(&nested, log);
                                     // Declared last so that it is destroyed first, ending the
                                     // watch before the watcher and the descriptors go.
                                     FdWatchController controller(FROM_HERE);
                                     ASSERT_TRUE(WatchFileDescriptor(
                                         write_end.Get(), /*persistent=*/false,
                                         FdInterest::WRITABLE, &controller,
                                         &watcher));
                                     // Constructing a loop does not nest it; only Run puts it on
                                     // the delegate's stack.
                                     EXPECT_FALSE(RunLoop::IsNested());
                                     nested.Run();
                                     log->push_back("nested done");
                                   },
                                   this, &log));
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  RunLoop().RunUntilIdle();
  trace_event::SetCategoryEnabledForTesting("base", false);
  EXPECT_EQ(log, Log({"outer task", "watcher", "nested done", "app task"}));
  // The nested loop's pump cycles said why they ran nothing.
  EXPECT_TRUE(Recorded("ThreadController: application tasks disallowed"));
}

// The non-nestable tasks are posted first but must be held back while the nested loop runs. Once
// it returns they run in their posting order, ahead of a task that was posted later from inside
// the nested loop.
TEST_F(RunLoopTest, NestableLoopRunsTasksAndNonNestableOnesWaitInOrder) {
  Log log;
  runner_->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](RunLoopTest* test, Log* log) {
            log->push_back("outer task");
            auto& runner = test->runner_;
            runner->PostNonNestableDelayedTask(FROM_HERE,
                                               Append(log, "non-nestable 1"),
                                               TimeDelta());
            runner->PostNonNestableDelayedTask(FROM_HERE,
                                               Append(log, "non-nestable 2"),
                                               TimeDelta());
            RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
            runner->PostTask(
                FROM_HERE,
                BindSingleUse(
                    [](Log* log, TaskRunnerRef<SingleThreadTaskRunner> runner,
                       RunLoop* nested) {
                      EXPECT_TRUE(RunLoop::IsNested());
                      log->push_back("nested task");
                      // Posted just before the quit: the loop stops after the current task, so
                      // this one is left for the outer loop.
                      runner->PostTask(FROM_HERE, Append(log, "later task"));
                      nested->Quit();
                    },
                    log, runner, &nested));
            nested.Run();
            log->push_back("nested done");
          },
          this, &log));
  trace_event::SetCategoryEnabledForTesting("base", true);
  trace_event::ClearTraceEventsForTesting();
  RunLoop().RunUntilIdle();
  trace_event::SetCategoryEnabledForTesting("base", false);
  EXPECT_EQ(log, Log({"outer task", "nested task", "nested done",
                      "non-nestable 1", "non-nestable 2", "later task"}));
  // A RUNS_NESTED_TASKS loop is allowed to run tasks, so the event that the DEFAULT case records
  // must be absent.
  EXPECT_FALSE(Recorded("ThreadController: application tasks disallowed"));
}

// The outer loop is quit by a task that runs inside the nested one. The quit may neither stop the
// nested loop nor get lost: it takes effect once the nested loop has returned, before the outer
// loop runs another task.
TEST_F(RunLoopTest, OuterQuitFromNestedLoopTakesEffectWhenItReturns) {
  Log log;
  RunLoop outer;
  runner_->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](RunLoopTest* test, Log* log, RunLoop* outer) {
            RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
            // The raw pointer is good here because `outer` cannot leave Run while this task is
            // still on the stack.
            test->runner_->PostTask(
                FROM_HERE, BindSingleUse(&RunLoop::Quit, outer));
            test->runner_->PostTask(FROM_HERE,
                                    Append(log, "nested keeps running"));
            test->runner_->PostTask(FROM_HERE, nested.QuitClosure());
            nested.Run();
            log->push_back("nested done");
            // Posted after the nested loop has passed the pending quit on, so the outer loop ends
            // with this task still queued.
            test->runner_->PostTask(FROM_HERE, Append(log, "after outer"));
          },
          this, &log, &outer));
  outer.Run();
  EXPECT_EQ(log, Log({"nested keeps running", "nested done"}));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log.back(), "after outer");
}

// Two closures outlive their loop. The one run here reaches a dead weak handle at once; the other
// runs on a second thread, which posts the inner closure back, where it meets the same dead
// handle.
TEST_F(RunLoopTest, QuitClosureRunAfterTheLoopIsGoneDoesNothing) {
  SingleUseClosure same_thread_quit;
  SingleUseClosure other_thread_quit;
  {
    RunLoop gone;
    same_thread_quit = gone.QuitClosure();
    other_thread_quit = gone.QuitClosure();
  }
  std::move(same_thread_quit).Run();

  Thread other("QuitClosureThread");
  ASSERT_TRUE(other.Start());
  other.GetTaskRunner()->PostTask(FROM_HERE, std::move(other_thread_quit));
  other.Stop();  // The closure has posted its quit back here by now.

  // The stale quit must not end this loop: only its own delayed quit does.
  Log log;
  RunLoop run_loop;
  // The 30 ms leave time for the stale quit to be handled first. If it did end this loop, the log
  // would still be empty.
  runner_->PostDelayedTask(FROM_HERE, Append(&log, "own quit"),
                           TimeDelta::FromMilliseconds(30));
  runner_->PostDelayedTask(FROM_HERE, run_loop.QuitClosure(),
                           TimeDelta::FromMilliseconds(30));
  run_loop.Run();
  EXPECT_EQ(log, Log({"own quit"}));
}

// The quit is posted to this thread's runner, so it is carried out by the running loop itself. It
// therefore does not matter whether the other thread calls Quit before or after Run has begun.
TEST_F(RunLoopTest, QuitFromAnotherThread) {
  Thread other("QuitThread");
  ASSERT_TRUE(other.Start());
  RunLoop run_loop;
  other.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse([](RunLoop* loop) { loop->Quit(); }, &run_loop));
  run_loop.Run();  // Returns only through the quit from `other`.
  other.Stop();
}

// Unlike the closure case, Quit is called on a live loop here, and the loop is destroyed between
// the post and its execution.
TEST_F(RunLoopTest, QuitFromAnotherThreadAfterTheLoopIsGoneDoesNothing) {
  Thread other("QuitThread");
  ASSERT_TRUE(other.Start());
  {
    auto gone = std::make_unique<RunLoop>();
    WaitableEvent posted;
    other.GetTaskRunner()->PostTask(FROM_HERE,
                                    BindSingleUse(
                                        [](RunLoop* loop, WaitableEvent* posted) {
                                          loop->Quit();
                                          posted->Signal();
                                        },
                                        gone.get(), &posted));
    // The other thread uses the raw pointer until it signals, so the loop must not be destroyed
    // before this returns.
    posted.Wait();
    // The quit is queued here now; the loop goes before it runs.
  }
  Log log;
  RunLoop run_loop;
  runner_->PostDelayedTask(FROM_HERE, Append(&log, "own quit"),
                           TimeDelta::FromMilliseconds(30));
  runner_->PostDelayedTask(FROM_HERE, run_loop.QuitClosure(),
                           TimeDelta::FromMilliseconds(30));
  run_loop.Run();
  EXPECT_EQ(log, Log({"own quit"}));
  other.Stop();
}

class CountingNestingObserver : public RunLoopNestingObserver {
 public:
  void OnNestedLoopBegin() override { ++begins; }
  void OnNestedLoopEnd() override { ++ends; }
  int begins = 0;
  int ends = 0;
};

// The outer RunUntilIdle is not nested and brings no notice, so each round has exactly one nested
// loop to report. A duplicate entry would make the first counts 2.
TEST_F(RunLoopTest, NestingObserversAreToldOnceEvenWhenAddedTwice) {
  CountingNestingObserver observer;
  RunLoop::AddNestingListener(&observer);
  RunLoop::AddNestingListener(&observer);  // Reported and ignored.
  runner_->PostTask(FROM_HERE, BindSingleUse([] {
                      RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
                      nested.QuitWhenIdle();
                      nested.Run();
                    }));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(observer.begins, 1);
  EXPECT_EQ(observer.ends, 1);
  // One removal is enough after two adds, because the second was not stored. The counter staying
  // at 1 through another nested run confirms it.
  RunLoop::RemoveNestingListener(&observer);
  runner_->PostTask(FROM_HERE, BindSingleUse([] {
                      RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
                      nested.QuitWhenIdle();
                      nested.Run();
                    }));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(observer.begins, 1);
}

// An observer that starts a nested loop of its own from its first begin
// notice, so that the list is walked again while its walk runs.
class NestingAgainObserver : public RunLoopNestingObserver {
 public:
  void OnNestedLoopBegin() override {
    // Without this guard each notice would start another loop, and that loop another notice,
    // without end.
    if (++begins > 1) return;
    RunLoop again(RunLoop::Type::RUNS_NESTED_TASKS);
    again.QuitWhenIdle();
    again.Run();
  }
  void OnNestedLoopEnd() override { ++ends; }
  int begins = 0;
  int ends = 0;
};

// A walk of the nesting observers started from inside a walk is reported
// as the failed reentrancy check of every observer list, and both walks
// still reach the observer.
TEST_F(RunLoopTest, NestingObserversWalkedAgainFromANoticeAreReported) {
  NestingAgainObserver observer;
  RunLoop::AddNestingListener(&observer);
  std::string output;
  runner_->PostTask(FROM_HERE, BindSingleUse([&output] {
                      // Capturing starts inside the task, so the output holds just what the nested
                      // loops write. `output` is captured by reference and read after the outer
                      // loop has returned.
                      testing::internal::CaptureStderr();
                      RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
                      nested.QuitWhenIdle();
                      nested.Run();
                      output = testing::internal::GetCapturedStderr();
                    }));
  RunLoop().RunUntilIdle();
  RunLoop::RemoveNestingListener(&observer);
  EXPECT_NE(output.find("Check failed: !check_reentrancy || reentrancy != "
                        "ObserverListReentrancyPolicy::kDisallowReentrancy || "
                        "list_.IsOnlyRemainingNode()"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("observer_list.h"), std::string::npos) << output;
  // `nested` brings the first begin and `again`, started from that notice, the second. `again`
  // ends first, still inside the first walk, and `nested` ends afterwards, giving two ends.
  EXPECT_EQ(observer.begins, 2);
  EXPECT_EQ(observer.ends, 2);
}

}  // namespace
}  // namespace base
