/*
 * Exercises the GLib pump in two ways. The fixture tests start a real UI thread, post closures to
 * it and use waitable events to learn when they have run, so results are read on the test thread
 * after a wait. The plain tests need no running loop: they call the pump's watch registration and
 * the timeout calculation directly. Between them they cover task order, context ownership,
 * descriptor watches, nested loops and rounding.
 */
#include "base/message_loop/message_pump_glib.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <vector>

#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class GlibThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_.Start(ThreadOptions(MessagePumpType::UI, 0)));
    ASSERT_TRUE(ui_.WaitUntilThreadStarted());
  }
  void TearDown() override { ui_.Stop(); }

  // Runs `task` on the UI thread and waits for it.
  template <typename F>
  void RunOnUiThread(F task) {
    // The event and whatever `task` captures by reference live on the caller's stack. Waiting
    // below keeps them alive until the closure has finished, so this must not be called from the
    // UI thread, which would wait for itself.
    WaitableEvent done;
    ui_.GetTaskRunner()->PostTask(FROM_HERE, BindSingleUse(
                                                 [](F task, WaitableEvent* done) {
                                                   task();
                                                   done->Signal();
                                                 },
                                                 std::move(task), &done));
    done.Wait();
  }

  Thread ui_{"UiThread"};
};

TEST_F(GlibThreadTest, RunsImmediateAndDelayedTasksPostedFromOtherThreads) {
  WaitableEvent done;
  int order = 0;
  int immediate_at = 0;
  int delayed_at = 0;
  const MonotonicTime start = MonotonicNow();
  ui_.GetTaskRunner()->PostDelayedTask(
      FROM_HERE,
      BindSingleUse(
          [](int* order, int* at, WaitableEvent* done) {
            *at = ++*order;
            done->Signal();
          },
          &order, &delayed_at, &done),
      TimeDelta::FromMilliseconds(20));
  // Posted second but expected first: the other task has 20 ms to wait, so `order` goes to 1 here
  // and to 2 there. Both increments happen on the UI thread, and the test reads the results after
  // `done`.
  ui_.GetTaskRunner()->PostTask(
      FROM_HERE,
      BindSingleUse([](int* order, int* at) { *at = ++*order; }, &order,
                    &immediate_at));
  done.Wait();
  // `start` was taken before posting, so the full delay lies inside the measured span; 19 instead
  // of 20 leaves 1 ms of slack.
  EXPECT_GE(MonotonicNow() - start, TimeDelta::FromMilliseconds(19));
  EXPECT_EQ(immediate_at, 1);
  EXPECT_EQ(delayed_at, 2);
}

TEST_F(GlibThreadTest, UsesAContextOfItsOwnAndRunsItsSources) {
  GMainContext* context = nullptr;
  RunOnUiThread([&] {
    auto* pump =
        static_cast<MessagePumpGlib*>(CurrentSequenceManager()->GetBoundPump());
    context = pump->context();
    EXPECT_EQ(g_main_context_get_thread_default(), context);
    EXPECT_NE(context, g_main_context_default());
  });
  // A GLib source of other code attached to the context runs on the thread.
  // GLib orders the attach before the dispatch with locks of its own, which
  // the thread sanitizer cannot see (GLib is not instrumented); taking
  // `handed_over` on both sides shows it that `idle` is handed over whole.
  struct Idle {
    Lock handed_over;
    WaitableEvent ran;
    bool on_ui_thread = false;
  } idle;
  { AutoLock hold(idle.handed_over); }
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* idle = static_cast<Idle*>(data);
        {
          AutoLock hold(idle->handed_over);
          idle->on_ui_thread = CurrentSequenceManager() != nullptr;
        }
        // Signalled after the lock is released, because the test thread may leave the test and
        // destroy `idle` once its wait returns.
        idle->ran.Signal();
        return G_SOURCE_REMOVE;
      },
      &idle, nullptr);
  g_source_attach(source, context);
  // The context holds its own reference from the attach, and G_SOURCE_REMOVE ends that one after a
  // single run.
  g_source_unref(source);
  idle.ran.Wait();
  EXPECT_TRUE(idle.on_ui_thread);
}

TEST_F(GlibThreadTest, WatchesDescriptorsThroughItsFactory) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ScopedFile read_end(fds[0]);
  ScopedFile write_end(fds[1]);
  struct Reader : FdWatcher {
    void OnFileCanReadWithoutBlocking(int fd) override {
      char byte;
      // Taking the byte makes the pipe unreadable again. A persistent watch would otherwise call
      // back repeatedly for the same byte.
      if (read(fd, &byte, 1) == 1) ++reads;
      done.Signal();
    }
    void OnFileCanWriteWithoutBlocking(int) override { ++writes; }
    std::unique_ptr<FdWatchHandle> handle;
    int reads = 0;
    int writes = 0;
    // Auto reset lets one event serve both rounds of the loop below, since each successful wait
    // clears it.
    WaitableEvent done{WaitableEvent::ResetMode::AUTO};
  } reader;
  RunOnUiThread([&] {
    FdWatchFactory* factory = CurrentFdWatchProvider();
    ASSERT_NE(factory, nullptr);
    reader.handle = factory->WatchFileDescriptor(
        read_end.Get(), FdWatchFactory::kPersistent, FdWatchFactory::kRead,
        &reader, FROM_HERE);
    ASSERT_NE(reader.handle, nullptr);
  });
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(write(write_end.Get(), "x", 1), 1);
    reader.done.Wait();
  }
  // The handle is dropped on the UI thread, where its GLib source is dispatched, so no callback
  // can be running at the same time. The third byte then finds no watch, and `reads` stays at 2.
  RunOnUiThread([&] { reader.handle.reset(); });
  ASSERT_EQ(write(write_end.Get(), "x", 1), 1);
  RunOnUiThread([] {});
  EXPECT_EQ(reader.reads, 2);
  EXPECT_EQ(reader.writes, 0);
}

TEST_F(GlibThreadTest, NestedRunLoopRunsTasksInsideATask) {
  std::vector<int> order;
  RunOnUiThread([&] {
    // This type lets the posted task run although the outer task has not returned. Run returns
    // after that task has pushed 1 and quit the loop, and then 2 is pushed.
    RunLoop nested(RunLoop::Type::RUNS_NESTED_TASKS);
    GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse(
                       [](std::vector<int>* order, RunLoop* nested) {
                         order->push_back(1);
                         nested->Quit();
                       },
                       &order, &nested));
    nested.Run();
    order.push_back(2);
  });
  EXPECT_EQ(order, std::vector<int>({1, 2}));
}

TEST(MessagePumpGlibTest, ControllerKeepsItsDescriptor) {
  MessagePumpGlib pump;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ScopedFile read_end(fds[0]);
  ScopedFile write_end(fds[1]);
  struct NullWatcher : FdWatcher {
    void OnFileCanReadWithoutBlocking(int) override {}
    void OnFileCanWriteWithoutBlocking(int) override {}
  } watcher;
  // Declared after the pump and the descriptors, so it is destroyed first and its source is gone
  // before they are.
  MessagePumpGlib::FdWatchController controller(FROM_HERE);
  EXPECT_TRUE(pump.WatchFileDescriptor(read_end.Get(), true,
                                       FdInterest::READABLE, &controller,
                                       &watcher));
  // More interests on the same descriptor merge; another descriptor fails.
  EXPECT_TRUE(pump.WatchFileDescriptor(read_end.Get(), true,
                                       FdInterest::WRITABLE, &controller,
                                       &watcher));
  EXPECT_EQ(controller.poll_fd().events, G_IO_IN | G_IO_OUT);
  // The controller still watches the read end, so a different descriptor is refused before its
  // state changes, and the merged watch stays in place until StopWatching.
  EXPECT_FALSE(pump.WatchFileDescriptor(write_end.Get(), true,
                                        FdInterest::WRITABLE, &controller,
                                        &watcher));
  EXPECT_TRUE(controller.StopWatching());
  EXPECT_FALSE(controller.is_watching());
}

TEST(MessagePumpGlibTest, PrepareTimeoutRoundsUpToWholeMilliseconds) {
  // One second past zero, so that the null time and `now` minus 1 us both lie in the past.
  const MonotonicTime now = MonotonicTime::FromMicroseconds(1000000);
  auto plan = [](MonotonicTime run_time) {
    WorkPlan plan;
    plan.delayed_run_time = run_time;
    return plan;
  };
  struct Case {
    WorkPlan next;
    int timeout_ms;
  };
  // The rows at 1 us, 1200 us and 2 ms show rounding up without adding to exact values. The last
  // row is 2^32 seconds, or 4294967296000 ms, far beyond an int, so it must come out as the cap of
  // 2147483647.
  const Case cases[] = {
      {plan(MonotonicTime()), 0},                                     // now
      {plan(MonotonicTime::Max()), -1},                               // none
      {plan(now - TimeDelta::FromMicroseconds(1)), 0},                // due
      {plan(now), 0},                                                 // due
      {plan(now + TimeDelta::FromMicroseconds(1)), 1},
      {plan(now + TimeDelta::FromMicroseconds(1200)), 2},
      {plan(now + TimeDelta::FromMilliseconds(2)), 2},
      {plan(now + TimeDelta::FromSeconds(int64_t{1} << 32)), 2147483647},
  };
  for (const Case& c : cases) {
    // The message prints the distance from `now` in microseconds, which tells the failing row
    // apart.
    EXPECT_EQ(GlibPrepareTimeout(c.next, now), c.timeout_ms)
        << (c.next.delayed_run_time - now).InMicroseconds();
  }
}

}  // namespace
}  // namespace base
