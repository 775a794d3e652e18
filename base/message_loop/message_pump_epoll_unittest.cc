#include "base/message_loop/message_pump_epoll.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/run_loop.h"
#include "base/task/common/task_trace_context.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/test/fake_thread_controller.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The event mask the kernel has registered for `fd` in the epoll set
// `epoll_fd`, read from /proc/self/fdinfo; none when `fd` is not in it. The
// kernel always adds EPOLLERR and EPOLLHUP; they are left out.
std::optional<uint32_t> RegisteredMask(int epoll_fd, int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(epoll_fd));
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream in(line);
    std::string tag, events_tag;
    int tfd;
    std::string mask_hex;
    if (!(in >> tag >> tfd >> events_tag >> mask_hex)) continue;
    if (tag == "tfd:" && events_tag == "events:" && tfd == fd)
      return static_cast<uint32_t>(std::stoul(mask_hex, nullptr, 16)) &
             ~uint32_t{EPOLLERR | EPOLLHUP};
  }
  return std::nullopt;
}

struct Pipe {
  Pipe() {
    int fds[2];
    CHECK(pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0);
    read_end = ScopedFile(fds[0]);
    write_end = ScopedFile(fds[1]);
  }
  ScopedFile read_end;
  ScopedFile write_end;
};

struct SocketPair {
  SocketPair() {
    int fds[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0,
                     fds) == 0);
    a = ScopedFile(fds[0]);
    b = ScopedFile(fds[1]);
  }
  ScopedFile a;
  ScopedFile b;
};

void WriteByte(int fd) { CHECK(write(fd, "x", 1) == 1); }

// A watcher whose callbacks log and then run an optional action.
class LoggingWatcher : public FdWatcher {
 public:
  explicit LoggingWatcher(std::vector<std::string>* log) : log_(log) {}

  void OnFileCanReadWithoutBlocking(int) override {
    log_->push_back("read");
    if (on_read) on_read();
  }
  void OnFileCanWriteWithoutBlocking(int) override {
    log_->push_back("write");
    if (on_write) on_write();
  }

  std::function<void()> on_read;
  std::function<void()> on_write;

 private:
  std::vector<std::string>* log_;
};

// Descriptor watching through a real IO thread scheduler on this thread.
class EpollWatchTest : public testing::Test {
 protected:
  MessagePumpEpoll* pump() {
    return static_cast<MessagePumpEpoll*>(
        CurrentSequenceManager()->GetBoundPump());
  }
  std::optional<uint32_t> Mask(int fd) {
    return RegisteredMask(pump()->epoll_fd_for_testing(), fd);
  }

  ThreadTaskExecutor executor_{MessagePumpType::IO};
  std::vector<std::string> log_;
};

TEST_F(EpollWatchTest, PersistentReadWatchReportsUntilStopped) {
  Pipe pipe;
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  watcher.on_read = [&] {
    char byte;
    ASSERT_EQ(read(pipe.read_end.Get(), &byte, 1), 1);
  };
  ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), /*persistent=*/true,
                                  FdInterest::READABLE, &controller, &watcher));
  EXPECT_EQ(Mask(pipe.read_end.Get()), uint32_t{EPOLLIN});

  for (int i = 0; i < 3; ++i) WriteByte(pipe.write_end.Get());
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>(3, "read"));

  controller.StopWatching();
  EXPECT_EQ(Mask(pipe.read_end.Get()), std::nullopt);
  WriteByte(pipe.write_end.Get());
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_.size(), 3u);
}

// While tracking is on, a descriptor's callbacks run with the name of the
// place that made its watch on the thread's trace context, and only then.
TEST_F(EpollWatchTest, CallbacksRunAsTheWorkOfTheWatchsMaker) {
  Pipe pipe;
  FdWatchController controller(SourceLocation("MadeTheWatch", "f.cc", 7));
  LoggingWatcher watcher(&log_);
  std::vector<std::vector<std::string>> contexts;
  watcher.on_read = [&] {
    char byte;
    ASSERT_EQ(read(pipe.read_end.Get(), &byte, 1), 1);
    std::span<const char* const> tags = TaskTraceContext::Current();
    contexts.emplace_back(tags.begin(), tags.end());
  };
  ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), /*persistent=*/true,
                                  FdInterest::READABLE, &controller, &watcher));
  WriteByte(pipe.write_end.Get());
  RunLoop().RunUntilIdle();
  TaskTraceContext::SetTrackingEnabled(true);
  WriteByte(pipe.write_end.Get());
  RunLoop().RunUntilIdle();
  TaskTraceContext::SetTrackingEnabled(false);
  EXPECT_TRUE(TaskTraceContext::Current().empty());
  EXPECT_EQ(contexts, (std::vector<std::vector<std::string>>{
                          {}, {"MadeTheWatch"}}));
}

TEST_F(EpollWatchTest, OneShotWatchFiresOnceUntilRearmed) {
  Pipe pipe;
  const int fd = pipe.write_end.Get();
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  ASSERT_TRUE(WatchFileDescriptor(fd, /*persistent=*/false,
                                  FdInterest::WRITABLE, &controller, &watcher));
  EXPECT_EQ(Mask(fd), uint32_t{EPOLLOUT | EPOLLONESHOT});

  RunLoop().RunUntilIdle();
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write"}));
  // Still registered, but the kernel disarmed it.
  EXPECT_EQ(Mask(fd), uint32_t{EPOLLONESHOT});

  // The same watch again re-arms the registration.
  ASSERT_TRUE(WatchFileDescriptor(fd, /*persistent=*/false,
                                  FdInterest::WRITABLE, &controller, &watcher));
  EXPECT_EQ(Mask(fd), uint32_t{EPOLLOUT | EPOLLONESHOT});
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write", "write"}));
}

TEST_F(EpollWatchTest, TwoControllersOnOneDescriptorShareItsRegistration) {
  SocketPair sockets;
  const int fd = sockets.a.Get();
  FdWatchController reader(FROM_HERE);
  FdWatchController writer(FROM_HERE);
  std::vector<std::string> reader_log;
  LoggingWatcher read_watcher(&reader_log);
  read_watcher.on_read = [&] {
    char byte;
    ASSERT_EQ(read(fd, &byte, 1), 1);
  };
  LoggingWatcher write_watcher(&log_);
  ASSERT_TRUE(WatchFileDescriptor(fd, /*persistent=*/true,
                                  FdInterest::READABLE, &reader,
                                  &read_watcher));
  ASSERT_TRUE(WatchFileDescriptor(fd, /*persistent=*/false,
                                  FdInterest::WRITABLE, &writer,
                                  &write_watcher));
  // Not every interest is one-shot: no EPOLLONESHOT.
  EXPECT_EQ(Mask(fd), uint32_t{EPOLLIN | EPOLLOUT});
  EXPECT_EQ(pump()->watched_fd_count_for_testing(), 1u);

  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write"}));
  EXPECT_TRUE(reader_log.empty());
  EXPECT_EQ(Mask(fd), uint32_t{EPOLLIN});

  WriteByte(sockets.b.Get());
  RunLoop().RunUntilIdle();
  EXPECT_EQ(reader_log, std::vector<std::string>({"read"}));
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(EpollWatchTest, ReadWriteWatchReportsWriteThenRead) {
  SocketPair sockets;
  WriteByte(sockets.b.Get());  // `a` is readable and writable.
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  watcher.on_read = [&] { controller.StopWatching(); };
  ASSERT_TRUE(WatchFileDescriptor(sockets.a.Get(), /*persistent=*/true,
                                  FdInterest::READABLE_OR_WRITABLE, &controller,
                                  &watcher));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write", "read"}));
}

TEST_F(EpollWatchTest, ControllerDestroyedByWriteCallbackGetsNoRead) {
  SocketPair sockets;
  WriteByte(sockets.b.Get());
  auto controller = std::make_unique<FdWatchController>(FROM_HERE);
  LoggingWatcher watcher(&log_);
  watcher.on_write = [&] { controller.reset(); };
  ASSERT_TRUE(WatchFileDescriptor(sockets.a.Get(), /*persistent=*/true,
                                  FdInterest::READABLE_OR_WRITABLE,
                                  controller.get(), &watcher));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write"}));
  EXPECT_EQ(pump()->watched_fd_count_for_testing(), 0u);
}

TEST_F(EpollWatchTest, CallbackThatStopsAnotherWatchDropsItsPendingEvent) {
  Pipe first;
  Pipe second;
  WriteByte(first.write_end.Get());
  WriteByte(second.write_end.Get());
  FdWatchController first_controller(FROM_HERE);
  FdWatchController second_controller(FROM_HERE);
  LoggingWatcher first_watcher(&log_);
  LoggingWatcher second_watcher(&log_);
  // Both events come in one batch; whichever runs first stops the other.
  first_watcher.on_read = [&] {
    first_controller.StopWatching();
    second_controller.StopWatching();
  };
  second_watcher.on_read = first_watcher.on_read;
  ASSERT_TRUE(WatchFileDescriptor(first.read_end.Get(), true,
                                  FdInterest::READABLE, &first_controller,
                                  &first_watcher));
  ASSERT_TRUE(WatchFileDescriptor(second.read_end.Get(), true,
                                  FdInterest::READABLE, &second_controller,
                                  &second_watcher));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"read"}));
}

// Both descriptors come in one batch; the first callback runs a nested
// loop, whose batch reports the other one again. Handled there, its event
// in the outer batch is dropped: the entry could already be gone by then,
// which the second row makes so by stopping its only watch.
TEST_F(EpollWatchTest, EventHandledInANestedRunIsNotHandledAgainAfterIt) {
  for (const bool stop_in_nested : {false, true}) {
    SCOPED_TRACE(stop_in_nested ? "stopped in the nested run" : "kept");
    log_.clear();
    Pipe first;
    Pipe second;
    WriteByte(first.write_end.Get());
    WriteByte(second.write_end.Get());
    FdWatchController first_controller(FROM_HERE);
    FdWatchController second_controller(FROM_HERE);
    LoggingWatcher first_watcher(&log_);
    LoggingWatcher second_watcher(&log_);
    bool nested = false;
    auto on_read = [&](int fd, FdWatchController& controller) {
      // A read finding nothing (a repeated event) shows in the log below.
      char byte;
      [[maybe_unused]] const ssize_t got = read(fd, &byte, 1);
      if (nested) {
        if (stop_in_nested) controller.StopWatching();
        return;
      }
      nested = true;
      RunLoop(RunLoop::Type::RUNS_NESTED_TASKS).RunUntilIdle();
    };
    first_watcher.on_read = [&] {
      on_read(first.read_end.Get(), first_controller);
    };
    second_watcher.on_read = [&] {
      on_read(second.read_end.Get(), second_controller);
    };
    ASSERT_TRUE(WatchFileDescriptor(first.read_end.Get(), true,
                                    FdInterest::READABLE, &first_controller,
                                    &first_watcher));
    ASSERT_TRUE(WatchFileDescriptor(second.read_end.Get(), true,
                                    FdInterest::READABLE, &second_controller,
                                    &second_watcher));
    RunLoop().RunUntilIdle();
    EXPECT_TRUE(nested);
    // One read each: the outer batch's second event is not handled again
    // once the nested batch has handled it.
    EXPECT_EQ(log_, std::vector<std::string>({"read", "read"}));
  }
}

// A controller whose old interest is in a batch stops and watches again,
// a nested run dispatches its new interest, and then it is destroyed: the
// outer batch must learn of it from the nested one and leave the
// controller's memory alone. The controller lives on a page of its own that
// is made inaccessible once it is destroyed, so a late read faults.
TEST_F(EpollWatchTest, ControllerRewatchedInANestedRunThenDestroyed) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  static_assert(sizeof(FdWatchController) <= 4096);
  void* const storage =
      mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
           -1, 0);
  ASSERT_NE(storage, MAP_FAILED);
  Pipe pipe;
  WriteByte(pipe.write_end.Get());
  auto* rewatched = new (storage) FdWatchController(FROM_HERE);
  FdWatchController other(FROM_HERE);
  LoggingWatcher rewatched_watcher(&log_);
  LoggingWatcher other_watcher(&log_);
  bool nested = false;
  bool destroyed = false;
  other_watcher.on_read = [&] {
    char byte;
    ASSERT_EQ(read(pipe.read_end.Get(), &byte, 1), 1);
    if (nested) return;
    nested = true;
    rewatched->StopWatching();
    ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), true,
                                    FdInterest::READABLE, rewatched,
                                    &rewatched_watcher));
    WriteByte(pipe.write_end.Get());
    RunLoop(RunLoop::Type::RUNS_NESTED_TASKS).RunUntilIdle();
    rewatched->~FdWatchController();
    destroyed = true;
    ASSERT_EQ(mprotect(storage, page, PROT_NONE), 0);
  };
  ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), true,
                                  FdInterest::READABLE, rewatched,
                                  &rewatched_watcher));
  ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), true,
                                  FdInterest::READABLE, &other,
                                  &other_watcher));
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(destroyed);
  // The old interest, the other watch, then in the nested run the other
  // watch and the new interest.
  EXPECT_EQ(log_, std::vector<std::string>({"read", "read", "read", "read"}));
  munmap(storage, page);
}

// Several watches of one descriptor get one event; the first callback
// destroys the second controller, stops the third and starts many new
// watches of the same descriptor. The watches left alone still get the
// event, the removed ones do not, and the new ones only get the next one.
// Run with few and with many watches to begin with.
TEST_F(EpollWatchTest, CallbackChangingTheWatchesOfItsDescriptor) {
  struct TaggedWatcher : FdWatcher {
    void OnFileCanReadWithoutBlocking(int) override {
      order->push_back(tag);
      if (action) std::exchange(action, nullptr)();
    }
    void OnFileCanWriteWithoutBlocking(int) override {}
    int tag = 0;
    std::vector<int>* order = nullptr;
    std::function<void()> action;
  };
  constexpr int kAdded = 8;
  for (const int initial : {3, 7}) {
    SCOPED_TRACE(initial);
    Pipe pipe;
    const int fd = pipe.read_end.Get();
    std::vector<int> order;
    std::vector<std::unique_ptr<FdWatchController>> controllers;
    std::vector<std::unique_ptr<TaggedWatcher>> watchers;
    auto watch = [&] {
      const int tag = static_cast<int>(watchers.size());
      watchers.push_back(std::make_unique<TaggedWatcher>());
      watchers.back()->tag = tag;
      watchers.back()->order = &order;
      controllers.push_back(std::make_unique<FdWatchController>(FROM_HERE));
      ASSERT_TRUE(WatchFileDescriptor(fd, /*persistent=*/true,
                                      FdInterest::READABLE,
                                      controllers.back().get(),
                                      watchers.back().get()));
    };
    for (int i = 0; i < initial; ++i) watch();
    watchers[0]->action = [&] {
      char byte;
      ASSERT_EQ(read(fd, &byte, 1), 1);
      controllers[1].reset();
      controllers[2]->StopWatching();
      for (int i = 0; i < kAdded; ++i) watch();
    };

    WriteByte(pipe.write_end.Get());
    RunLoop().RunUntilIdle();
    std::vector<int> expected = {0};
    for (int i = 3; i < initial; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(pump()->watched_fd_count_for_testing(), 1u);

    order.clear();
    watchers[0]->action = [&] {
      char byte;
      ASSERT_EQ(read(fd, &byte, 1), 1);
    };
    WriteByte(pipe.write_end.Get());
    RunLoop().RunUntilIdle();
    expected = {0};
    for (int i = 3; i < initial + kAdded; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);

    controllers.clear();
    EXPECT_EQ(pump()->watched_fd_count_for_testing(), 0u);
  }
}

TEST_F(EpollWatchTest, HangUpReachesAWriteOnlyWatch) {
  SocketPair sockets;
  // Fill `a`'s buffer: it is not writable any more.
  const std::string chunk(4096, 'x');
  while (write(sockets.a.Get(), chunk.data(), chunk.size()) > 0) {
  }
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  watcher.on_write = [&] { controller.StopWatching(); };
  ASSERT_TRUE(WatchFileDescriptor(sockets.a.Get(), /*persistent=*/true,
                                  FdInterest::WRITABLE, &controller, &watcher));
  RunLoop().RunUntilIdle();
  EXPECT_TRUE(log_.empty());

  sockets.b = ScopedFile();  // The peer hangs up.
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_, std::vector<std::string>({"write"}));
}

TEST_F(EpollWatchTest, RegularFilesCannotBeWatched) {
  char path[] = "/tmp/pump_epoll_test_XXXXXX";
  ScopedFile file(mkstemp(path));
  ASSERT_TRUE(file.IsValid());
  unlink(path);
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  EXPECT_FALSE(WatchFileDescriptor(file.Get(), true, FdInterest::READABLE,
                                   &controller, &watcher));
  EXPECT_FALSE(controller.is_watching());
  EXPECT_EQ(pump()->watched_fd_count_for_testing(), 0u);
}

// A task posted by a descriptor callback needs no wake-up of its own pump:
// DoWork follows the batch of events. The loop below blocks with nothing
// else to wake it, so a task left waiting would only run at the guard.
TEST_F(EpollWatchTest, TaskPostedByACallbackRunsAfterTheBatch) {
  Pipe pipe;
  FdWatchController controller(FROM_HERE);
  LoggingWatcher watcher(&log_);
  RunLoop loop;
  bool posted_task_ran = false;
  watcher.on_read = [&] {
    char byte;
    ASSERT_EQ(read(pipe.read_end.Get(), &byte, 1), 1);
    GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse(
                       [](bool* ran, SingleUseClosure quit) {
                         *ran = true;
                         std::move(quit).Run();
                       },
                       &posted_task_ran, loop.QuitClosure()));
  };
  ASSERT_TRUE(WatchFileDescriptor(pipe.read_end.Get(), /*persistent=*/true,
                                  FdInterest::READABLE, &controller, &watcher));
  GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), TimeDelta::FromSeconds(10));
  WriteByte(pipe.write_end.Get());
  loop.Run();
  EXPECT_TRUE(posted_task_ran);
  EXPECT_EQ(log_, std::vector<std::string>({"read"}));
}

TEST_F(EpollWatchTest, FactoryHandlesWatchUntilDestroyed) {
  FdWatchFactory* factory = CurrentFdWatchProvider();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(CurrentFdWatchProvider(), factory);

  Pipe pipe;
  LoggingWatcher watcher(&log_);
  std::unique_ptr<FdWatchHandle> handle = factory->WatchFileDescriptor(
      pipe.read_end.Get(), FdWatchFactory::kPersistent, FdWatchFactory::kRead,
      &watcher, FROM_HERE);
  ASSERT_NE(handle, nullptr);
  WriteByte(pipe.write_end.Get());
  RunLoop loop;
  watcher.on_read = [&] { loop.Quit(); };
  loop.Run();
  EXPECT_EQ(log_, std::vector<std::string>({"read"}));

  handle.reset();
  EXPECT_EQ(Mask(pipe.read_end.Get()), std::nullopt);
  RunLoop().RunUntilIdle();
  EXPECT_EQ(log_.size(), 1u);

  char path[] = "/tmp/pump_epoll_test_XXXXXX";
  ScopedFile file(mkstemp(path));
  unlink(path);
  EXPECT_EQ(factory->WatchFileDescriptor(file.Get(), FdWatchFactory::kOneShot,
                                         FdWatchFactory::kRead, &watcher,
                                         FROM_HERE),
            nullptr);
}

TEST(EpollWatchFactoryTest, DefaultPumpThreadsHaveNoFactory) {
  ThreadTaskExecutor executor(MessagePumpType::DEFAULT);
  EXPECT_EQ(CurrentFdWatchProvider(), nullptr);
  EXPECT_EQ(CurrentSequenceManager()->GetBoundPump()->GetFdWatcher(), nullptr);
}

// Drives the pump directly: each DoWork call is answered by `do_work`.
class ScriptedClient : public PumpClient {
 public:
  explicit ScriptedClient(std::function<WorkPlan(int call)> do_work)
      : do_work_(std::move(do_work)) {}

  WorkPlan DoWork() override {
    do_work_times.push_back(MonotonicNow());
    return do_work_(static_cast<int>(do_work_times.size()));
  }
  void DoIdleWork() override { ++idle_calls; }
  void AboutToSleep() override { ++sleeps; }
  void NativeBatchBegins() override { ++native_batches; }
  int32_t LoopDepth() override { return 1; }
  void WorkItemBegins() override {}
  void WorkItemEnds(int32_t) override {}

  std::vector<MonotonicTime> do_work_times;
  int idle_calls = 0;
  int sleeps = 0;
  int native_batches = 0;

 private:
  std::function<WorkPlan(int)> do_work_;
};

WorkPlan NoDelayedWork() {
  WorkPlan plan;
  plan.delayed_run_time = MonotonicTime::Max();
  plan.recent_now = MonotonicNow();
  return plan;
}

TEST(MessagePumpEpollTest, ManyWakeUpsBeforeRunMakeOneDoWork) {
  MessagePumpEpoll pump;
  Thread other("WakeUpThread");
  ASSERT_TRUE(other.Start());
  other.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse(
                     [](MessagePumpEpoll* pump) {
                       for (int i = 0; i < 1000; ++i) pump->ScheduleWork();
                     },
                     &pump));
  other.Stop();

  ScriptedClient client([&](int call) {
    if (call == 2) pump.Quit();
    return NoDelayedWork();
  });
  pump.Run(&client);
  EXPECT_EQ(client.do_work_times.size(), 2u);
  EXPECT_EQ(client.native_batches, 1);
  EXPECT_EQ(client.sleeps, 0);

  // The wake-ups were all consumed: now the pump sleeps until a delayed
  // wake-up 50 ms ahead.
  ScriptedClient delayed([&](int call) {
    if (call == 2) pump.Quit();
    WorkPlan plan;
    plan.recent_now = MonotonicNow();
    plan.delayed_run_time = plan.recent_now + TimeDelta::FromMilliseconds(50);
    return plan;
  });
  pump.Run(&delayed);
  ASSERT_EQ(delayed.do_work_times.size(), 2u);
  EXPECT_EQ(delayed.native_batches, 0);
  EXPECT_EQ(delayed.sleeps, 1);
  const TimeDelta waited = delayed.do_work_times[1] - delayed.do_work_times[0];
  EXPECT_GE(waited, TimeDelta::FromMilliseconds(49));
  EXPECT_LT(waited, TimeDelta::FromSeconds(5));
}

TEST(MessagePumpEpollTest, WakeUpFromAnotherThreadEndsAnUnlimitedWait) {
  MessagePumpEpoll pump;
  ScriptedClient client([&](int call) {
    if (call == 2) pump.Quit();
    return NoDelayedWork();
  });
  Thread other("WakeUpThread");
  ASSERT_TRUE(other.Start());
  other.GetTaskRunner()->PostDelayedTask(
      FROM_HERE,
      BindSingleUse([](MessagePumpEpoll* pump) { pump->ScheduleWork(); }, &pump),
      TimeDelta::FromMilliseconds(20));
  pump.Run(&client);
  EXPECT_EQ(client.do_work_times.size(), 2u);
  EXPECT_EQ(client.sleeps, 1);
  EXPECT_EQ(client.idle_calls, 1);
  other.Stop();
}

// A wait standing in for epoll_wait: the first `g_failing_waits` calls
// fail with `g_wait_errno`, later ones wait for real.
int g_failing_waits = 0;
int g_wait_errno = 0;
int g_wait_calls = 0;
int FailingWait(int epoll_fd, epoll_event* events, int max_events,
                int timeout_ms) {
  if (g_wait_calls++ < g_failing_waits) {
    errno = g_wait_errno;
    return -1;
  }
  return epoll_wait(epoll_fd, events, max_events, timeout_ms);
}

TEST(MessagePumpEpollTest, WaitCutShortBySignalIsWaitedAgain) {
  g_failing_waits = 1;
  g_wait_errno = EINTR;
  g_wait_calls = 0;
  MessagePumpEpoll pump;
  pump.set_wait_for_testing(&FailingWait);
  pump.ScheduleWork();
  ScriptedClient client([&](int call) {
    if (call == 2) pump.Quit();
    return NoDelayedWork();
  });
  pump.Run(&client);
  // The poll failed; the blocking wait then found the wake-up.
  EXPECT_EQ(g_wait_calls, 2);
  EXPECT_EQ(client.do_work_times.size(), 2u);
  EXPECT_EQ(client.native_batches, 1);
}

// A wait that keeps failing would make the pump spin without ever
// dispatching again: it stops the process at the first such failure. (A
// pump that loops on it reaches the third DoWork, which quits.)
TEST(MessagePumpEpollDeathTest, WaitFailingOtherwiseStopsTheProcess) {
  // The child runs the test alone: threads of earlier tests hold no lock
  // it needs. The style is this test's only; later ones keep theirs.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        g_failing_waits = 1000;
        g_wait_errno = EBADF;
        g_wait_calls = 0;
        MessagePumpEpoll pump;
        pump.set_wait_for_testing(&FailingWait);
        ScriptedClient client([&](int call) {
          if (call == 3) pump.Quit();
          return NoDelayedWork();
        });
        pump.Run(&client);
      },
      "epoll_wait");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

int64_t WatchedDescriptorSamples() {
  int64_t total = 0;
  for (const auto& [sample, count] : GetHistogramSamplesForTesting(
           "MessagePumpEpoll.WatchedFileDescriptors"))
    total += count;
  return total;
}

// An idle thread's client reads no clock. Once the metrics interval has
// passed, the pump records once and sleeps until the next interval; it must
// not fall into polling with a zero timeout.
TEST(MessagePumpEpollTest, IdlePumpPastTheMetricsIntervalStillSleeps) {
  const auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  ManualClock clock;
  MessagePumpEpoll pump(&clock);
  std::vector<int> timeouts;
  struct IdleClient : PumpClient {
    MessagePumpEpoll* pump;
    std::vector<int>* timeouts;
    ManualClock* clock;
    WorkPlan DoWork() override {
      if (timeouts->size() == 3) pump->Quit();
      WorkPlan plan;
      plan.delayed_run_time = MonotonicTime::Max();
      return plan;  // No recent_now: the client did not read the clock.
    }
    void DoIdleWork() override {}
    void AboutToSleep() override {
      timeouts->push_back(pump->sleep_timeout_ms_for_testing());
      // Lets the wait return at once; time then moves on by 45 s.
      pump->ScheduleWork();
      clock->Advance(TimeDelta::FromSeconds(45));
    }
    void NativeBatchBegins() override {}
    int32_t LoopDepth() override { return 1; }
    void WorkItemBegins() override {}
    void WorkItemEnds(int32_t) override {}
  } client;
  client.pump = &pump;
  client.timeouts = &timeouts;
  client.clock = &clock;

  clock.Advance(TimeDelta::FromSeconds(61));
  pump.Run(&client);
  // 61 s: recorded, next at 120 s (59 s away). 106 s: 14 s away.
  // 151 s: recorded again, next at 180 s.
  EXPECT_EQ(timeouts, (std::vector<int>{59'000, 14'000, 29'000}));
  EXPECT_EQ(WatchedDescriptorSamples(), 2);
}

}  // namespace
}  // namespace base
