/*
 * Checks the watcher with real signals raised in the test process, and in child processes where
 * the signal is meant to kill. The fixture supplies the threads that descriptor watching needs and
 * records what the callback receives. Signal actions belong to the whole process, so the tests set
 * them before starting a watcher, compare them after it goes, and leave the default ones behind.
 */
#include "webdriver/server/shutdown_signals.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/files/file_descriptor_watcher.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

void (*HandlerOf(int signal))(int) {
  struct sigaction action = {};
  // A null new action makes this a pure query, so looking at the handler leaves it in place.
  EXPECT_EQ(0, sigaction(signal, nullptr, &action));
  return action.sa_handler;
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  ASSERT_EQ(0, sigaction(signal, &action, nullptr));
}

// Stands for whatever action the process had before the watcher.
void EarlierHandler(int) {}

// As in the server: the main thread watches through an IO thread.
class ShutdownSignalWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    // Needs the IO thread's task runner, so the thread has to be started first. Without this
    // registration the watcher could not watch its pipe.
    registration_ = std::make_unique<base::FileDescriptorWatcher>(
        io_thread_.GetTaskRunner());
  }
  void TearDown() override {
    // Put back even when a test stopped early, so that no test inherits another's ignored or
    // replaced signal.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) SetHandler(signal, SIG_DFL);
    registration_.reset();
    io_thread_.Stop();
  }

  // The callback keeps bare pointers to the fixture and the loop, so the loop must outlive the
  // watcher. The tests declare it first for that reason.
  std::unique_ptr<ShutdownSignalWatcher> StartRecording(
      base::RunLoop* run_loop) {
    return ShutdownSignalWatcher::Start(base::BindReusable(
        [](ShutdownSignalWatcherTest* test, base::RunLoop* run_loop,
           int signal) {
          test->received_.push_back(signal);
          run_loop->Quit();
        },
        this, run_loop));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT};
  base::Thread io_thread_{"io"};
  std::unique_ptr<base::FileDescriptorWatcher> registration_;
  std::vector<int> received_;
};

TEST_F(ShutdownSignalWatcherTest, SignalRunsCallbackAndKeepsCatchingSignals) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    for (int each : {SIGTERM, SIGINT, SIGHUP})
      SetHandler(each, &EarlierHandler);
    received_.clear();
    base::RunLoop run_loop;
    std::unique_ptr<ShutdownSignalWatcher> watcher = StartRecording(&run_loop);
    ASSERT_TRUE(watcher);
    // The recorded signal is a process-wide value, so from the second round on this shows that
    // Start cleared it. Left at SIGTERM, it would make the SIGINT of the next round count as a
    // second signal and end the process.
    EXPECT_EQ(0, watcher->received_signal());

    // The handler runs before raise returns.
    ASSERT_EQ(0, raise(signal));
    EXPECT_EQ(signal, watcher->received_signal());
    // A second signal of any of the three is caught too: it ends the
    // process at once, after the end-at-once function.
    for (int each : {SIGTERM, SIGINT, SIGHUP}) {
      EXPECT_NE(SIG_DFL, HandlerOf(each));
      EXPECT_NE(&EarlierHandler, HandlerOf(each));
    }

    // The callback has not run yet at this point: the byte in the pipe is noticed once the loop
    // runs, and the callback then quits it.
    run_loop.Run();
    EXPECT_EQ(std::vector<int>{signal}, received_);

    watcher.reset();
    for (int each : {SIGTERM, SIGINT, SIGHUP})
      EXPECT_EQ(&EarlierHandler, HandlerOf(each));
  }
}

TEST_F(ShutdownSignalWatcherTest, IgnoredSignalStaysIgnored) {
  SetHandler(SIGHUP, SIG_IGN);
  base::RunLoop run_loop;
  std::unique_ptr<ShutdownSignalWatcher> watcher = StartRecording(&run_loop);
  ASSERT_TRUE(watcher);
  EXPECT_EQ(SIG_IGN, HandlerOf(SIGHUP));
  // Has no effect because the watcher left SIGHUP ignored; no handler runs, so the recorded signal
  // stays 0.
  ASSERT_EQ(0, raise(SIGHUP));
  EXPECT_EQ(0, watcher->received_signal());
  EXPECT_NE(SIG_DFL, HandlerOf(SIGTERM));

  watcher.reset();
  EXPECT_EQ(SIG_IGN, HandlerOf(SIGHUP));
  EXPECT_EQ(SIG_DFL, HandlerOf(SIGTERM));
}

// Stands for the server's end of its browsers: says that it ran.
void WriteEndedAtOnce() {
  const char text[] = "ended at once\n";
  // Goes to stderr because that is the stream a death test matches its pattern against. It uses
  // write as it runs inside a signal handler.
  const ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
  static_cast<void>(written);
}

// Runs a watcher and sends the process `first`, then `second`.
void SignalTwice(int first, int second) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::DEFAULT};
  base::Thread io_thread{"io"};
  if (!io_thread.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)))
    _exit(2);
  base::FileDescriptorWatcher registration(io_thread.GetTaskRunner());
  std::unique_ptr<ShutdownSignalWatcher> watcher = ShutdownSignalWatcher::Start(
      base::BindReusable([](int) {}), &WriteEndedAtOnce);
  if (!watcher) _exit(3);
  // The loop is never run, so the callback plays no part: the first signal is just recorded, and
  // the second ends the process from within the handler.
  raise(first);
  raise(second);
  // Not reached when the second signal ended the process.
  _exit(4);
}

TEST(ShutdownSignalWatcherDeathTest,
     SecondSignalRunsTheEndAtOnceFunctionAndEndsByIt) {
  // The mixed pairs show which signal counts: after SIGTERM then SIGINT the process must be
  // reported as killed by SIGINT.
  for (const auto& [first, second] : {std::pair{SIGTERM, SIGTERM},
                                      std::pair{SIGTERM, SIGINT},
                                      std::pair{SIGHUP, SIGTERM}}) {
    SCOPED_TRACE(testing::Message() << first << " then " << second);
    // An ordinary exit, such as the codes 2, 3 and 4 above, does not satisfy KilledBySignal, so a
    // failed setup cannot pass for the expected end.
    EXPECT_EXIT(SignalTwice(first, second), testing::KilledBySignal(second),
                "ended at once");
  }
}

}  // namespace
}  // namespace webdriver
