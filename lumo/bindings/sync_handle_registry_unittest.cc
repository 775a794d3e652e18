/*
 * Drives synchronous waits on one sequence through three kinds of watcher: on a pipe handle, on a
 * waitable event, and on the event that a sequence's watchers share. Each test makes something
 * ready, usually before it waits, then calls SyncWatch or Wait and checks which callbacks ran. A
 * wait ends with true once a stop flag is set and with false once its watcher is destroyed. The
 * callbacks themselves set the flags, so a lost wake-up shows as a test that never returns.
 */
#include "lumo/bindings/sync_handle_registry.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

// The executor is a member, so it exists before SetUp installs the core's table and outlives the
// handles and watchers local to a test body.
class SyncWaitRegistryTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }

  // Sends a message without payload, enough to make the other end of `pipe` readable. A failed
  // ASSERT returns from this helper only: the test goes on, and its wait may then have nothing to
  // wake it.
  void WriteEmpty(LumoHandle pipe) {
    LumoMessageHandle message = 0;
    ASSERT_EQ(SystemThunks::CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    ASSERT_EQ(SystemThunks::WriteMessage(pipe, message, nullptr),
              LUMO_RESULT_OK);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(SyncWaitRegistryTest, OneRegistryPerSequenceAndOneEntryPerHandle) {
  std::shared_ptr<SyncWaitRegistry> registry = SyncWaitRegistry::Current();
  EXPECT_EQ(registry, SyncWaitRegistry::Current());
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  // Nothing is written to the pipe in this test, so the closure only fills the callback argument.
  auto ignore = base::BindReusable([](LumoResult) {});
  EXPECT_TRUE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                       ignore));
  // The handle is already registered, so a second entry is refused until UnregisterHandle has
  // removed the first.
  EXPECT_FALSE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                        ignore));
  registry->UnregisterHandle(a.get());
  EXPECT_TRUE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                       ignore));
  registry->UnregisterHandle(a.get());
  // A stop flag set already: no wait at all.
  const bool stop = true;
  // The wait takes pointers to flags and their count, so that a callback can change a flag while
  // the wait runs.
  const bool* flags[] = {&stop};
  // The handle was unregistered above, so a wait that did block here would have no pipe of this
  // test to wake it.
  EXPECT_TRUE(registry->Wait(flags, 1));
}

TEST_F(SyncWaitRegistryTest, WaitServesEveryRegisteredHandle) {
  // The handles, like `served` and `stop` below, are declared before the watchers and so are
  // destroyed after them.
  ScopedHandle a, a_peer, b, b_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(b, b_peer), LUMO_RESULT_OK);
  std::vector<LumoHandle> served;
  bool stop = false;
  // Stops once both pipes were served, in whichever order they come.
  auto drain = [](std::vector<LumoHandle>* served, bool* stop,
                  LumoHandle handle, LumoResult) {
    // The message has to be taken out: left in the pipe, it would keep the handle readable, and
    // one handle could be served twice, giving {b, b} and a stop without a.
    LumoMessageHandle message = 0;
    ASSERT_EQ(SystemThunks::ReadMessage(handle, nullptr, &message),
              LUMO_RESULT_OK);
    EXPECT_EQ(SystemThunks::DestroyMessage(message), LUMO_RESULT_OK);
    served->push_back(handle);
    *stop = served->size() == 2;
  };
  // Another pipe of the sequence wakes the wait too.
  SyncWaitHandleWatcher other(
      b.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(drain, &served, &stop, b.get()));
  // Only `own` calls SyncWatch, so `other` needs this permission to be served during that wait.
  // Without b's callback `served` would stay at one entry and `stop` would stay false.
  other.AllowWokenBySyncWaits();
  SyncWaitHandleWatcher own(
      a.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(drain, &served, &stop, a.get()));
  // Both pipes are readable before the wait starts, the one of the other watcher first.
  WriteEmpty(b_peer.get());
  WriteEmpty(a_peer.get());
  EXPECT_TRUE(own.SyncWatch(&stop));
  // Neither the order of service nor the order of the handle values is fixed, so both lists are
  // sorted before they are compared.
  std::sort(served.begin(), served.end());
  std::vector<LumoHandle> want = {a.get(), b.get()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(served, want);
}

TEST_F(SyncWaitRegistryTest, AWatcherDestroyedInItsCallbackEndsItsWait) {
  ScopedHandle a, a_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  // Declared empty first, because the callback is bound to the address of this pointer before the
  // watcher exists.
  std::unique_ptr<SyncWaitHandleWatcher> watcher;
  watcher = std::make_unique<SyncWaitHandleWatcher>(
      a.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(
          [](std::unique_ptr<SyncWaitHandleWatcher>* watcher, LumoResult) {
            // This destroys the watcher while its own SyncWatch is still on the stack, so after
            // the callback returns SyncWatch must not touch the watcher's members.
            watcher->reset();
          },
          &watcher));
  WriteEmpty(a_peer.get());
  // Nothing can set this flag, so only the destruction can end the wait, and the result is false.
  const bool never = false;
  EXPECT_FALSE(watcher->SyncWatch(&never));
  EXPECT_EQ(watcher, nullptr);
}

TEST_F(SyncWaitRegistryTest, EventClosuresRunUntilTheirSubscriptionGoes) {
  // With manual reset the event stays signalled until the closure resets it; otherwise it would go
  // on waking the wait.
  base::WaitableEvent event(base::WaitableEvent::ResetMode::MANUAL);
  int runs = 0;
  bool stop = false;
  SyncWaitEventWatcher watcher(
      &event, base::BindReusable(
                  [](base::WaitableEvent* event, int* runs, bool* stop) {
                    // The first run makes `runs` 1, leaves `stop` false and signals again. The
                    // second makes it 2, sets `stop` and leaves the event unsignalled.
                    event->Reset();
                    *stop = ++*runs == 2;
                    if (!*stop) event->Signal();
                  },
                  &event, &runs, &stop));
  event.Signal();
  const bool* flags[] = {&stop};
  EXPECT_TRUE(watcher.SyncWatch(flags, 1));
  EXPECT_EQ(runs, 2);
  // Its wait over and no standing request, the event is out of the wait:
  // a signalled event no longer wakes a wait on another handle.
  ScopedHandle a, a_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  bool read = false;
  SyncWaitHandleWatcher pipe_watcher(
      a.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable([](bool* read, LumoResult) { *read = true; }, &read));
  // The event is signalled ahead of the pipe. Were it still part of the wait, its closure could
  // run again and raise `runs` to 3.
  event.Signal();
  WriteEmpty(a_peer.get());
  EXPECT_TRUE(pipe_watcher.SyncWatch(&read));
  EXPECT_EQ(runs, 2);
}

class SharedSyncEventWatcherTest : public SyncWaitRegistryTest {};

TEST_F(SharedSyncEventWatcherTest, OnlyTheTopWatcherRunsUnlessOthersMayWake) {
  std::vector<int> runs;
  bool stop = false;
  SharedSyncEventWatcher other(
      base::BindReusable([](std::vector<int>* runs) { runs->push_back(2); },
                         &runs));
  SharedSyncEventWatcher top(base::BindReusable(
      [](std::vector<int>* runs, bool* stop) {
        runs->push_back(1);
        *stop = true;
      },
      &runs, &stop));
  // Both are signalled before the wait, the other one first, so it is not for lack of a signal
  // that it stays out of `runs`.
  other.SignalEvent();
  top.SignalEvent();
  EXPECT_TRUE(top.SyncWatch(&stop));
  EXPECT_EQ(runs, std::vector<int>{1});

  // Allowed to wake during any watch, the other one runs too.
  runs.clear();
  // A flag still true from the last part would end the next wait at once.
  stop = false;
  other.AllowWokenByAnyWatch();
  // The other watcher's signal from the first part was passed over, not run. Signalled again, it
  // still runs once: {1, 2}, not {1, 2, 2}.
  other.SignalEvent();
  top.SignalEvent();
  EXPECT_TRUE(top.SyncWatch(&stop));
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<int>{1, 2}));

  // A watcher that reset its signal is not run.
  runs.clear();
  stop = false;
  other.SignalEvent();
  // The permission to wake during any watch still stands, so the reset alone keeps this watcher
  // from running.
  other.ResetEvent();
  top.SignalEvent();
  EXPECT_TRUE(top.SyncWatch(&stop));
  EXPECT_EQ(runs, std::vector<int>{1});
}

TEST_F(SharedSyncEventWatcherTest, NestedWatchesKeepTheInnermostOnTop) {
  std::vector<std::string> log;
  bool outer_stop = false, inner_stop = false;
  // Both pointers are declared before either watcher is made, since each closure reaches the other
  // watcher through its pointer.
  std::unique_ptr<SharedSyncEventWatcher> inner;
  std::unique_ptr<SharedSyncEventWatcher> outer;
  outer = std::make_unique<SharedSyncEventWatcher>(base::BindReusable(
      [](std::vector<std::string>* log, bool* outer_stop, bool* inner_stop,
         std::unique_ptr<SharedSyncEventWatcher>* inner,
         std::unique_ptr<SharedSyncEventWatcher>* outer) {
        log->push_back("outer");
        // The log has one entry on the first run, which goes on to the nested wait. On the second
        // run it has three, outer, inner and outer, so the closure ends the outer wait.
        if (log->size() > 1) {
          *outer_stop = true;
          return;
        }
        // A wait inside the outer one's closure: only the inner watcher
        // runs now; the outer one's signal meanwhile is passed over.
        (*inner)->SignalEvent();
        EXPECT_TRUE((*inner)->SyncWatch(inner_stop));
        // On top again, the outer one runs its next signal.
        (*outer)->SignalEvent();
      },
      &log, &outer_stop, &inner_stop, &inner, &outer));
  inner = std::make_unique<SharedSyncEventWatcher>(base::BindReusable(
      [](std::vector<std::string>* log, bool* inner_stop,
         std::unique_ptr<SharedSyncEventWatcher>* outer) {
        log->push_back("inner");
        (*outer)->SignalEvent();
        *inner_stop = true;
      },
      &log, &inner_stop, &outer));
  outer->SignalEvent();
  EXPECT_TRUE(outer->SyncWatch(&outer_stop));
  // The outer watcher is signalled twice after its first run, by the inner closure and after the
  // nested wait, yet one more run is all the log holds.
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "outer"}));
}

TEST_F(SharedSyncEventWatcherTest, ASignalPassedOverByAnInnerWaitIsNotLost) {
  bool outer_stop = false, inner_stop = false;
  int outer_runs = 0;
  std::unique_ptr<SharedSyncEventWatcher> inner;
  SharedSyncEventWatcher outer(base::BindReusable(
      [](bool* outer_stop, int* outer_runs) {
        ++*outer_runs;
        *outer_stop = true;
      },
      &outer_stop, &outer_runs));
  inner = std::make_unique<SharedSyncEventWatcher>(base::BindReusable(
      [](SharedSyncEventWatcher* outer, bool* inner_stop) {
        // Signalled while the inner watcher is on top, the outer one is
        // passed over now and must run once its own wait resumes.
        outer->SignalEvent();
        *inner_stop = true;
      },
      &outer, &inner_stop));
  // An outer wait whose first wake-up starts the inner one.
  SharedSyncEventWatcher starter(base::BindReusable(
      [](SharedSyncEventWatcher* inner, bool* inner_stop, int* outer_runs) {
        // This runs inside the outer watcher's SyncWatch, so the inner wait is nested in it and
        // the inner watcher is now on top.
        inner->SignalEvent();
        EXPECT_TRUE(inner->SyncWatch(inner_stop));
        // The inner closure has signalled the outer watcher by now, but it must not have run yet.
        EXPECT_EQ(*outer_runs, 0);
      },
      inner.get(), &inner_stop, &outer_runs));
  // The wait belongs to `outer`, so `starter` may run in it only with this permission.
  starter.AllowWokenByAnyWatch();
  starter.SignalEvent();
  // The outer watcher has no signal when its wait begins. The only one arrives during the inner
  // wait, and if it were dropped this call would not return.
  EXPECT_TRUE(outer.SyncWatch(&outer_stop));
  EXPECT_EQ(outer_runs, 1);
}

TEST_F(SharedSyncEventWatcherTest, DestroyingTheLastWatcherEndsItsWait) {
  std::unique_ptr<SharedSyncEventWatcher> watcher;
  int runs = 0;
  watcher = std::make_unique<SharedSyncEventWatcher>(base::BindReusable(
      [](std::unique_ptr<SharedSyncEventWatcher>* watcher, int* runs) {
        ++*runs;
        // The shared state of the sequence goes with its last watcher.
        watcher->reset();
      },
      &watcher, &runs));
  watcher->SignalEvent();
  // As the flag stays false, the result below can only come from the watcher's destruction.
  const bool never = false;
  EXPECT_FALSE(watcher->SyncWatch(&never));
  EXPECT_EQ(runs, 1);
  // A new watcher starts a fresh state and works as before.
  bool stop = false;
  SharedSyncEventWatcher next(
      base::BindReusable([](bool* stop) { *stop = true; }, &stop));
  next.SignalEvent();
  EXPECT_TRUE(next.SyncWatch(&stop));
}

TEST_F(SharedSyncEventWatcherTest, ASignalFromAnotherThreadWakesTheWait) {
  bool stop = false;
  SharedSyncEventWatcher watcher(
      base::BindReusable([](bool* stop) { *stop = true; }, &stop));
  base::Thread thread("signaller");
  ASSERT_TRUE(thread.Start());
  // The task holds a plain pointer, so the watcher must outlive it. The signal may come before or
  // after the wait has begun, and it must end the wait either way.
  thread.GetTaskRunner()->PostTask(
      base::SourceLocation("Signal", __FILE__, __LINE__),
      base::BindSingleUse(
          [](SharedSyncEventWatcher* watcher) { watcher->SignalEvent(); },
          &watcher));
  EXPECT_TRUE(watcher.SyncWatch(&stop));
  // Joins the thread, so the task is done with `watcher` before the watcher is destroyed.
  thread.Stop();
}

}  // namespace
}  // namespace lumo
