/*
 * Drives Thread from the test thread through start, posting, stop and restart, and checks which
 * tasks ran and which were dropped. Tasks write into the test's locals through raw pointers, so a
 * result is read only after an event or Stop() has shown that the task is finished. The IO tests
 * send one byte through a pipe and let code on the IO thread report it back.
 */
#include "base/threading/thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/files/file_descriptor_watcher.h"
#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Sets a flag when destroyed: tells whether a task was dropped.
class DestroyFlag {
 public:
  explicit DestroyFlag(bool* flag) : flag_(flag) {}
  // Takes the flag away from the source, so that only the final owner reports. Otherwise the
  // temporary passed to BindSingleUse would set the flag as soon as it died, long before the task
  // was dropped.
  DestroyFlag(DestroyFlag&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)) {}
  ~DestroyFlag() {
    if (flag_) *flag_ = true;
  }

 private:
  bool* flag_;
};

TEST(ThreadTest, RunsPostedTasksOnItsOwnNamedThread) {
  Thread thread("NamedWorker");
  // There is a runner only between Start() and Stop(); the same check is repeated after the stop.
  EXPECT_EQ(thread.GetTaskRunner(), nullptr);
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitUntilThreadStarted());
  std::string name;
  PlatformThreadId id = 0;
  WaitableEvent done;
  thread.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse(
                     [](std::string* name, PlatformThreadId* id,
                        WaitableEvent* done) {
                       *name = CurrentThreadName();
                       *id = CurrentThreadId();
                       // Signalled last, since the test reads name and id as soon as it wakes.
                       done->Signal();
                     },
                     &name, &id, &done));
  done.Wait();
  EXPECT_EQ(name, "NamedWorker");
  EXPECT_EQ(id, thread.GetThreadId());
  EXPECT_NE(id, CurrentThreadId());
  thread.Stop();
  EXPECT_EQ(thread.state(), Thread::State::STOPPED);
  EXPECT_EQ(thread.GetTaskRunner(), nullptr);
}

TEST(ThreadTest, StopRunsDueTasksAndDropsPendingDelayedOnes) {
  Thread thread("StopWorker");
  ASSERT_TRUE(thread.Start());
  int ran = 0;
  bool delayed_destroyed = false;
  for (int i = 0; i < 3; ++i) {
    thread.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse([](int* ran) { ++*ran; }, &ran));
  }
  // The body must not run, so the bound DestroyFlag is what shows that the task was destroyed.
  thread.GetTaskRunner()->PostDelayedTask(
      FROM_HERE,
      BindSingleUse([](DestroyFlag) { ADD_FAILURE() << "delayed task ran"; },
                    DestroyFlag(&delayed_destroyed)),
      TimeDelta::FromHours(1));
  const MonotonicTime start = MonotonicNow();
  thread.Stop();
  // The delayed task is due in an hour, so ending within ten seconds shows that Stop() does not
  // wait for it.
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(10));
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(delayed_destroyed);
}

TEST(ThreadTest, StopIsHarmlessTwiceAndBeforeStart) {
  Thread never("NeverStarted");
  EXPECT_FALSE(never.WaitUntilThreadStarted());
  never.Stop();
  // Stopping a thread that never ran leaves its state alone instead of moving it to STOPPED.
  EXPECT_EQ(never.state(), Thread::State::NOT_STARTED);

  Thread twice("StoppedTwice");
  ASSERT_TRUE(twice.Start());
  twice.Stop();
  twice.Stop();
  EXPECT_EQ(twice.state(), Thread::State::STOPPED);
}

TEST(ThreadTest, StoppedThreadCanStartAgain) {
  Thread thread("Restarted");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(thread.Start());
    bool ran = false;
    // The runner is fetched anew in each round, because Stop() takes the previous one away.
    thread.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran));
    // Also serves as the wait: the posted task is due, so it has run by the time this returns.
    thread.Stop();
    EXPECT_TRUE(ran) << round;
  }
}

TEST(ThreadTest, ThreadThatFailedToStartRefusesPosts) {
  Thread thread("TooBig");
  ThreadOptions options;
  // No address space can hold this stack.
  options.stack_size = size_t{1} << 52;
  EXPECT_FALSE(thread.Start(std::move(options)));
  EXPECT_FALSE(thread.WaitUntilThreadStarted());
  TaskRunnerRef<SingleThreadTaskRunner> runner = thread.GetTaskRunner();
  // After a failed start there is a runner, unlike before any start or after a stop, so callers
  // can post without a null check.
  ASSERT_NE(runner, nullptr);
  bool destroyed = false;
  // A refused post returns false and destroys the task with its bound arguments, rather than
  // keeping it.
  EXPECT_FALSE(runner->PostTask(
      FROM_HERE, BindSingleUse([](DestroyFlag) {}, DestroyFlag(&destroyed))));
  EXPECT_TRUE(destroyed);
  thread.Stop();

  // A later start works.
  ASSERT_TRUE(thread.Start());
  bool ran = false;
  thread.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran));
  thread.Stop();
  EXPECT_TRUE(ran);
}

// An IO thread registers itself, so code running on it can watch a
// descriptor through FileDescriptorWatcher without any set-up of its own.
TEST(ThreadTest, IoThreadRegistersAFileDescriptorWatcher) {
  Thread io("IoWatcher");
  ASSERT_TRUE(io.Start(ThreadOptions(MessagePumpType::IO, 0)));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ScopedFile read_end(fds[0]);
  ScopedFile write_end(fds[1]);

  // Shared by the test thread and the IO thread; the two events order their accesses.
  struct State {
    std::unique_ptr<FileDescriptorWatcher::Controller> controller;
    bool started = false;
    char got = 0;
    WaitableEvent watching;
    WaitableEvent done;
  } state;
  io.GetTaskRunner()->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](State* state, int fd) {
            state->controller = FileDescriptorWatcher::WatchReadable(
                fd, BindReusable(
                        [](State* state, int fd) {
                          char byte = 0;
                          if (read(fd, &byte, 1) == 1) state->got = byte;
                          // Ends the watch from inside its own callback, on the thread that
                          // created it, and before the signal lets the test go on to stop the
                          // thread.
                          state->controller.reset();
                          state->done.Signal();
                        },
                        state, fd));
            state->started = state->controller != nullptr;
            state->watching.Signal();
          },
          &state, read_end.Get()));
  // Checking the result before writing makes a failed watch a test failure, not an endless wait
  // for done.
  state.watching.Wait();
  ASSERT_TRUE(state.started);
  ASSERT_EQ(write(write_end.Get(), "w", 1), 1);
  state.done.Wait();
  io.Stop();
  EXPECT_EQ(state.got, 'w');
}

TEST(ThreadTest, OnlyIoThreadsWatchDescriptors) {
  Thread io("IoWorker");
  Thread plain("PlainWorker");
  ASSERT_TRUE(io.Start(ThreadOptions(MessagePumpType::IO, 0)));
  ASSERT_TRUE(plain.Start());

  // Starts true, so a false result proves that the task ran and found no provider.
  bool plain_has_factory = true;
  plain.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse(
                     [](bool* has) { *has = CurrentFdWatchProvider() != nullptr; },
                     &plain_has_factory));
  plain.Stop();
  EXPECT_FALSE(plain_has_factory);

  // On the IO thread: watch a pipe, and report the byte written to it.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ScopedFile read_end(fds[0]);
  ScopedFile write_end(fds[1]);
  struct Reader : FdWatcher {
    void OnFileCanReadWithoutBlocking(int fd) override {
      char byte = 0;
      if (read(fd, &byte, 1) == 1) got = byte;
      // The watch is persistent, so it goes on after the first event until its handle is dropped.
      // That happens here, on the IO thread, before the test is woken.
      handle.reset();
      done.Signal();
    }
    // Must be defined because the interface asks for it; the watch below requests reads only.
    void OnFileCanWriteWithoutBlocking(int) override {}
    std::unique_ptr<FdWatchHandle> handle;
    char got = 0;
    WaitableEvent done;
  } reader;
  io.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse(
                     [](Reader* reader, int fd) {
                       reader->handle =
                           CurrentFdWatchProvider()->WatchFileDescriptor(
                               fd, FdWatchFactory::kPersistent,
                               FdWatchFactory::kRead, reader, FROM_HERE);
                     },
                     &reader, read_end.Get()));
  // No need to wait for the watch here: the byte stays in the pipe and is reported even when the
  // watch is set up after the write.
  ASSERT_EQ(write(write_end.Get(), "!", 1), 1);
  reader.done.Wait();
  io.Stop();
  EXPECT_EQ(reader.got, '!');
}

class HookedThread : public Thread {
 public:
  HookedThread() : Thread("Hooked") {}
  // Stops here and not just in the base class: the hooks run on the other thread and use log,
  // which is gone once this destructor has finished.
  ~HookedThread() override { Stop(); }
  std::string log;

 protected:
  void BeforeRun() override { log += "before "; }
  void Run(RunLoop* run_loop) override {
    log += "run ";
    // Hands over to the base implementation, which runs the loop; the override only adds its log
    // entry in front.
    Thread::Run(run_loop);
  }
  void AfterRun() override { log += "after"; }
};

TEST(ThreadTest, HooksRunAroundTheLoop) {
  HookedThread thread;
  ASSERT_TRUE(thread.Start());
  thread.Stop();
  // Read without a lock, which is fine because Stop() has already waited for the thread to end.
  EXPECT_EQ(thread.log, "before run after");
}

}  // namespace
}  // namespace base
