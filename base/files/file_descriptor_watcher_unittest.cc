/*
 * Drives descriptor watches with a real pipe: the tests feed the write end and watch the read end.
 * In most of them the main thread holds the registration and the controller while a second thread
 * runs the IO pump, so a byte's readiness is seen over there and comes back as a task, which
 * arrives while the main thread's RunLoop is running. One test puts registration, controller and
 * callback on the IO thread itself, and another ends the IO loop while a controller is still
 * alive.
 */
#include "base/files/file_descriptor_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Controller = FileDescriptorWatcher::Controller;

// The client runs on the main thread (a default pump); the watches live on
// a separate IO thread.
class FileDescriptorWatcherTest : public ::testing::Test {
 protected:
  // The IO thread has to be running first, since the registration is built from its task runner.
  void SetUp() override {
    ASSERT_TRUE(io_thread_.Start(ThreadOptions(MessagePumpType::IO, 0)));
    registration_ =
        std::make_unique<FileDescriptorWatcher>(io_thread_.GetTaskRunner());
    ASSERT_TRUE(CreatePipe(&read_end_, &write_end_, true));
  }
  // Controllers are locals of the test bodies and so are gone by now. In the test that stops the
  // IO thread itself, Stop runs here a second time.
  void TearDown() override {
    registration_.reset();
    io_thread_.Stop();
  }

  // One write call must take all the bytes; a short write fails the test.
  void Write(std::string_view bytes) {
    ASSERT_EQ(write(write_end_.Get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Runs the main loop for `delay`.
  void RunFor(TimeDelta delay) {
    // Running the loop, rather than sleeping, lets readiness tasks posted during the delay reach
    // their callbacks. That is what gives the checks for "no further runs" their meaning.
    RunLoop run_loop;
    executor_.GetTaskRunner()->PostDelayedTask(FROM_HERE,
                                               run_loop.QuitClosure(), delay);
    run_loop.Run();
  }

  // Runs `task` on the IO thread and waits for it.
  void RunOnIoThread(SingleUseClosure task) {
    // The task gets a pointer to this local, which the Wait below keeps alive until the signal.
    // Results the task writes through pointers are therefore complete on return. Calling this from
    // the IO thread would block it on a task that it has to run itself.
    WaitableEvent done(WaitableEvent::ResetMode::MANUAL,
                       WaitableEvent::StartState::UNSIGNALED);
    io_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse(
                       [](SingleUseClosure task, WaitableEvent* done) {
                         std::move(task).Run();
                         done->Signal();
                       },
                       std::move(task), &done));
    done.Wait();
  }

  // Declared first, so the main thread has its task runner before the other members exist and
  // keeps it until they are destroyed.
  ThreadTaskExecutor executor_;
  Thread io_thread_{"io"};
  std::unique_ptr<FileDescriptorWatcher> registration_;
  ScopedFile read_end_;
  ScopedFile write_end_;
};

// Reads one byte per readiness event, on the controller's thread; quits
// after `runs_wanted` runs.
struct ReadOneByte {
  ReadOneByte(int fd, int runs_wanted, SingleUseClosure quit)
      : fd(fd), runs_wanted(runs_wanted), quit(std::move(quit)) {}

  int fd;
  int runs_wanted;
  SingleUseClosure quit;
  int runs = 0;
  bool inside = false;
  bool overlapped = false;
  bool wrong_thread = false;
  // Taken at construction, so the object must be built on the thread where the callbacks are
  // expected.
  PlatformThreadId thread = CurrentThreadId();
  std::string read;

  void Run() {
    // A run nested in another would find the flag still set.
    if (inside) overlapped = true;
    inside = true;
    if (CurrentThreadId() != thread) wrong_thread = true;
    char byte;
    // One byte per run leaves the rest in the pipe: after "ab", the "b" keeps the descriptor
    // readable and a second run must follow.
    if (::read(fd, &byte, 1) == 1) read += byte;
    ++runs;
    inside = false;
    // The count passes runs_wanted once, so the single-use closure is spent once; later runs, such
    // as the one for "c", just read and count.
    if (runs == runs_wanted && quit) std::move(quit).Run();
  }
};

TEST_F(FileDescriptorWatcherTest, EachReadinessRunsTheCallbackOnTheCaller) {
  RunLoop run_loop;
  ReadOneByte reader(read_end_.Get(), 2, run_loop.QuitClosure());
  std::unique_ptr<Controller> controller = FileDescriptorWatcher::WatchReadable(
      read_end_.Get(), BindReusable(&ReadOneByte::Run, &reader));
  ASSERT_TRUE(controller);
  Write("ab");
  run_loop.Run();
  EXPECT_EQ(reader.read, "ab");
  EXPECT_FALSE(reader.overlapped);
  EXPECT_FALSE(reader.wrong_thread);
  // Nothing is left to read: no further runs.
  RunFor(TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(reader.runs, 2);
  // A new byte after an idle spell shows that the watch was armed again after the second run.
  Write("c");
  RunFor(TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(reader.read, "abc");
  // With the controller gone, "d" stays in the pipe and the collected text no longer grows.
  controller.reset();
  Write("d");
  RunFor(TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(reader.read, "abc");
}

// The callback destroys the controller that holds it. It is given the address of the unique_ptr
// because the controller does not exist yet when the callback is bound.
TEST_F(FileDescriptorWatcherTest, ControllerMayBeDestroyedByItsCallback) {
  std::unique_ptr<Controller> controller;
  int runs = 0;
  RunLoop run_loop;
  SingleUseClosure quit = run_loop.QuitClosure();
  controller = FileDescriptorWatcher::WatchReadable(
      read_end_.Get(), BindReusable(
                           [](std::unique_ptr<Controller>* controller,
                              int* runs, SingleUseClosure* quit) {
                             ++*runs;
                             controller->reset();
                             // The parameters are plain pointers to the test's locals, so they
                             // remain usable after the reset above has destroyed the controller
                             // and its callback.
                             std::move(*quit).Run();
                           },
                           &controller, &runs, &quit));
  ASSERT_TRUE(controller);
  Write("x");  // Never read: the descriptor stays readable.
  run_loop.Run();
  EXPECT_FALSE(controller);
  RunFor(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(runs, 1);  // Not re-armed.
}

TEST_F(FileDescriptorWatcherTest, RefusedDescriptorsAreReportedAsFailures) {
  ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const FilePath path = temp.GetPath().Append("regular");
  ASSERT_TRUE(WriteFile(path, "data"));
  ScopedFile regular(open(path.value().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(regular.IsValid());
  // epoll refuses regular files.
  EXPECT_EQ(
      FileDescriptorWatcher::WatchReadable(regular.Get(), BindReusable([] {})),
      nullptr);
  // And descriptors that are not open. A number far above the ones in use:
  // a freed low number could be taken again at once by another thread.
  int closed = 4000;
  while (fcntl(closed, F_GETFD) != -1) ++closed;
  EXPECT_EQ(FileDescriptorWatcher::WatchReadable(closed, BindReusable([] {})),
            nullptr);

  // On the IO thread the pump's own answer counts.
  bool refused_on_io = false;
  RunOnIoThread(BindSingleUse(
      [](TaskRunnerRef<SingleThreadTaskRunner> io, int fd, bool* refused) {
        // Names the current thread as the IO thread, so the watch is started directly and the
        // refusal comes from the pump.
        FileDescriptorWatcher registration(io);
        *refused = FileDescriptorWatcher::WatchReadable(
                       fd, BindReusable([] {})) == nullptr;
      },
      io_thread_.GetTaskRunner(), regular.Get(), &refused_on_io));
  EXPECT_TRUE(refused_on_io);
}

TEST_F(FileDescriptorWatcherTest, ControllerOnTheIoThreadWorksSynchronously) {
  // Everything happens on the IO thread: starting, the callback, and the
  // destruction, which must not wait for anyone (it would wait forever).
  WaitableEvent called(WaitableEvent::ResetMode::MANUAL,
                       WaitableEvent::StartState::UNSIGNALED);
  // Keeps both objects between two IO tasks: they are created and destroyed on the IO thread
  // although the struct sits on the main thread's stack.
  struct IoSide {
    std::unique_ptr<FileDescriptorWatcher> registration;
    std::unique_ptr<Controller> controller;
  } io_side;
  RunOnIoThread(BindSingleUse(
      [](IoSide* side, TaskRunnerRef<SingleThreadTaskRunner> io, int fd,
         WaitableEvent* called) {
        side->registration = std::make_unique<FileDescriptorWatcher>(io);
        side->controller = FileDescriptorWatcher::WatchReadable(
            fd, BindReusable(
                    [](int fd, WaitableEvent* called) {
                      char byte;
                      // Reading the byte also empties the pipe, so the descriptor does not stay
                      // readable.
                      if (read(fd, &byte, 1) == 1) called->Signal();
                    },
                    fd, called));
      },
      &io_side, io_thread_.GetTaskRunner(), read_end_.Get(), &called));
  ASSERT_TRUE(io_side.controller);
  Write("z");
  // The main thread blocks here without running its loop, which shows that the callback needs
  // nothing from it.
  EXPECT_TRUE(called.TimedWait(TimeDelta::FromSeconds(10)));
  RunOnIoThread(BindSingleUse(
      [](IoSide* side) {
        side->controller.reset();
        side->registration.reset();
      },
      &io_side));
}

TEST_F(FileDescriptorWatcherTest, DestroyingAfterTheIoLoopEndedReturnsAtOnce) {
  int runs = 0;
  std::unique_ptr<Controller> controller = FileDescriptorWatcher::WatchReadable(
      read_end_.Get(), BindReusable([](int* runs) { ++*runs; }, &runs));
  ASSERT_TRUE(controller);
  io_thread_.Stop();  // The watcher deletes itself with the loop.
  // No event was written, so the time measured is that of the destructor alone. Five seconds
  // leaves room for a slow machine, while a destructor waiting on the ended loop would hang here.
  const MonotonicTime start = MonotonicNow();
  controller.reset();
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(5));
  EXPECT_EQ(runs, 0);
}

// A plain TEST, because the fixture would register the main thread. The executor supplies the
// sequence's default runner, leaving the registration as the one thing missing.
TEST(FileDescriptorWatcherDeathTest, WatchingNeedsARegistration) {
  ThreadTaskExecutor executor;
  EXPECT_DEATH(FileDescriptorWatcher::WatchReadable(0, BindReusable([] {})),
               "");
}

}  // namespace
}  // namespace base
