/*
 * Checks thread creation, identity, sleeping, type changes and time conversion against the running
 * POSIX system. The creation tests hand a stack-allocated delegate to a new thread; it stores what
 * it sees there in its own fields and signals an event last, and the test reads those fields after
 * a join or a wait on the event. The first test diverts scheduling requests to a recorder through
 * a file-level pointer, which has to be cleared, and the replaced function put back, before the
 * local vector dies. Fork checks report through the child's exit status, and fatal paths run as
 * death tests.
 */
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <limits>
#include <vector>

#include "base/synchronization/waitable_event.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_name_registry.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Records on which thread it ran and what that thread looked like.
class RecordingDelegate : public ThreadEntryDelegate {
 public:
  void EnterThread() override {
    id = CurrentThreadId();
    handle = CurrentThreadHandle();
    effective_type = CurrentEffectiveThreadType();
    // The name has 15 characters, so with its terminator it exactly fills the 16-byte buffer
    // below, which is also the longest name Linux keeps for a thread.
    SetCurrentThreadName("RecordingWorker");
    // Looked up while the thread is still running, because its entry is expected to be gone after
    // the join.
    name_while_running = ThreadNameRegistry::Instance().NameOf(id);
    char kernel_name[16] = {};
    pthread_getname_np(pthread_self(), kernel_name, sizeof(kernel_name));
    kernel_name_ = kernel_name;
    // Signalled last, so a test that waits on the event finds the fields above already written.
    done.Signal();
  }

  std::atomic<PlatformThreadId> id{0};
  PlatformThreadHandle handle;
  // Starts at a type that no thread here is created with, so a delegate that never ran cannot pass
  // the check for kLow.
  ThreadType effective_type = ThreadType::kRealtime;
  std::string name_while_running;
  std::string kernel_name_;
  WaitableEvent done;
};

std::vector<ThreadType>* g_applied = nullptr;
void RecordScheduling(PlatformThreadId, ThreadType type) {
  // The pointer is set only while a test is recording; requests at other times are dropped.
  if (g_applied)
    g_applied->push_back(type);
}

TEST(PlatformThreadPosixTest, JoinableThreadRunsItsDelegateWithItsType) {
  std::vector<ThreadType> applied;
  g_applied = &applied;
  auto previous =
      internal::SetThreadSchedulingFunctionForTesting(&RecordScheduling);

  RecordingDelegate delegate;
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThreadCreate(0, &delegate, &handle, ThreadType::kLow));
  ASSERT_FALSE(handle.is_null());
  PlatformThreadJoin(handle);

  internal::SetThreadSchedulingFunctionForTesting(previous);
  g_applied = nullptr;

  EXPECT_NE(delegate.id, 0);
  EXPECT_NE(delegate.id, CurrentThreadId());
  EXPECT_EQ(delegate.handle, handle);
  EXPECT_FALSE(delegate.handle == CurrentThreadHandle());
  EXPECT_EQ(delegate.effective_type, ThreadType::kLow);
  // A single entry shows that the type was requested once and that creating the thread requested
  // nothing for its creator.
  EXPECT_EQ(applied, std::vector<ThreadType>{ThreadType::kLow});
  EXPECT_EQ(delegate.name_while_running, "RecordingWorker");
  EXPECT_EQ(delegate.kernel_name_, "RecordingWorker");
  // The thread's entry went with it.
  EXPECT_STREQ(ThreadNameRegistry::Instance().NameOf(delegate.id), "");
}

TEST(PlatformThreadPosixTest, NonJoinableThreadRunsOnItsOwn) {
  RecordingDelegate delegate;
  ASSERT_TRUE(PlatformThreadCreateNonJoinable(0, &delegate));
  EXPECT_TRUE(delegate.done.TimedWait(TimeDelta::FromSeconds(30)));
  EXPECT_NE(delegate.id, CurrentThreadId());
  // Let the detached thread finish with `delegate` before it goes away.
  SleepFor(TimeDelta::FromMilliseconds(20));
}

TEST(PlatformThreadPosixTest, DetachedJoinableThreadCleansUpByItself) {
  RecordingDelegate delegate;
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThreadCreate(256 * 1024, &delegate, &handle));
  PlatformThreadDetach(handle);
  EXPECT_TRUE(delegate.done.TimedWait(TimeDelta::FromSeconds(30)));
  SleepFor(TimeDelta::FromMilliseconds(20));
}

TEST(PlatformThreadPosixTest, CreationFailureIsReportedAndReturnsNoHandle) {
  RecordingDelegate delegate;
  // Starts out non-null, so the null check below proves that the failed call cleared it.
  PlatformThreadHandle handle(pthread_self());
  testing::internal::CaptureStderr();
  // No system can map a stack that large.
  const bool created = PlatformThreadCreate(
      std::numeric_limits<size_t>::max() / 2, &delegate, &handle);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(created);
  EXPECT_TRUE(handle.is_null());
  EXPECT_NE(output.find("pthread_create: "), std::string::npos) << output;
  // Still the initial 0: the delegate was never entered.
  EXPECT_EQ(delegate.id, 0);
}

TEST(PlatformThreadPosixTest, MainThreadIdIsTheProcessId) {
  // Tests run on the process's main thread.
  EXPECT_EQ(CurrentThreadId(), getpid());
}

TEST(PlatformThreadPosixTest, ForkFromAnotherThreadRefreshesItsIdToo) {
  // -1 does not decode as a normal exit, so a waitpid that stores nothing makes the test fail.
  int status = -1;
  std::thread([&] {
    CurrentThreadId();  // Cache the parent's id for this thread.
    // The child has only a copy of the forking thread, and that thread's id equals the child's
    // process id. An id still cached from the parent would differ and give exit status 1.
    const pid_t child = fork();
    if (child == 0)
      _exit(CurrentThreadId() == getpid() ? 0 : 1);
    waitpid(child, &status, 0);
  }).join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformThreadPosixTest, SleepForSleepsAtLeastTheDuration) {
  const MonotonicTime start = MonotonicNow();
  SleepFor(TimeDelta::FromMilliseconds(30));
  const TimeDelta slept = MonotonicNow() - start;
  EXPECT_GE(slept, TimeDelta::FromMilliseconds(30));
  // The wide limit tolerates a busy machine yet catches a wrong unit: 30 taken as seconds would
  // exceed it.
  EXPECT_LT(slept, TimeDelta::FromSeconds(10));
  SleepFor(TimeDelta::FromMilliseconds(-5));  // Returns at once.
}

TEST(PlatformThreadPosixDeathTest, SleepingForeverIsFatal) {
  EXPECT_DEATH(SleepFor(TimeDelta::Max()), "");
}

TEST(PlatformThreadPosixDeathTest, JoiningTwiceIsFatal) {
  // The thread is created inside the statement because that runs in a child process, and a fork
  // carries over only the calling thread.
  EXPECT_DEATH(
      {
        RecordingDelegate delegate;
        PlatformThreadHandle handle;
        ASSERT_TRUE(PlatformThreadCreate(0, &delegate, &handle));
        PlatformThreadJoin(handle);
        PlatformThreadDetach(handle);
      },
      "");
}

TEST(PlatformThreadPosixTest, MayChangeThreadType) {
  EXPECT_TRUE(MayChangeThreadType(ThreadType::kHigh,
                                  ThreadType::kLow));
  EXPECT_TRUE(MayChangeThreadType(ThreadType::kDefault, ThreadType::kDefault));
  // Going down or staying put is allowed to any user, while reaching kRealtime from kDefault is
  // expected exactly when the effective user is root.
  EXPECT_EQ(MayChangeThreadType(ThreadType::kDefault, ThreadType::kRealtime),
            geteuid() == 0);
  if (geteuid() == 0) {
    EXPECT_TRUE(
        MayChangeThreadType(ThreadType::kBackground, ThreadType::kHigher));
  }
}

// Both parts are expected to carry the sign of the time, with the division rounding toward zero:
// -2500001 microseconds gives -2 and -500001, not -3 and 499999. A default-constructed time
// converts like the epoch, and the maximum time saturates the seconds and gives 999999
// microseconds.
TEST(PlatformThreadPosixTest, WallTimeToTimeval) {
  struct Case {
    WallTime time;
    int64_t seconds;
    int64_t microseconds;
  } cases[] = {
      {WallTime(), 0, 0},
      {WallTime::UnixEpoch(), 0, 0},
      {WallTime::UnixEpoch() - TimeDelta::FromMicroseconds(1), 0, -1},
      {WallTime::UnixEpoch() + TimeDelta::FromMicroseconds(2500001), 2,
       500001},
      {WallTime::UnixEpoch() - TimeDelta::FromMicroseconds(2500001), -2,
       -500001},
      {WallTime::Max(), std::numeric_limits<int64_t>::max(), 999999},
  };
  for (const Case& c : cases) {
    const timeval value = WallTimeToTimeval(c.time);
    EXPECT_EQ(value.tv_sec, c.seconds) << c.time.ToMicroseconds();
    EXPECT_EQ(value.tv_usec, c.microseconds) << c.time.ToMicroseconds();
  }
}

}  // namespace
}  // namespace base
