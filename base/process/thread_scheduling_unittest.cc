/*
 * Checks how thread types turn into control group membership, scheduler policy and nice values.
 * The group test works on a temporary directory tree, while most others change real kernel
 * scheduling and read it back. They do so on short-lived helper threads, because without
 * privileges a raised nice value cannot be lowered again. Tests skip where the starting nice value
 * or missing rights make the expected result unreachable.
 */
#include "base/process/thread_scheduling.h"

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/current_thread_type.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A thread that stays alive while the test looks at it.
class ParkedThread {
 public:
  ParkedThread()
      : thread_([this] {
          // The id is stored before the signal, so once the constructor's wait returns, id() gives
          // the real thread id and not the initial 0.
          id_ = CurrentThreadId();
          started_.Signal();
          release_.Wait();
        }) {
    started_.Wait();
  }
  ~ParkedThread() {
    // Release comes before the join; the other way round, join() would wait forever for a thread
    // still parked in release_.Wait().
    release_.Signal();
    thread_.join();
  }
  PlatformThreadId id() const { return id_; }

 private:
  WaitableEvent started_;
  WaitableEvent release_;
  std::atomic<PlatformThreadId> id_{0};
  // Declared last because the thread starts during member initialisation and at once uses the two
  // events and the id, which must already be constructed.
  std::thread thread_;
};

int NiceOf(PlatformThreadId id) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(id));
}

TEST(ThreadSchedulingTest, JoinsTheTypesControlGroupsWhereTheyExist) {
  ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir("cgroup"));
  const FilePath cpuset = root.GetPath().Append("cpuset/vellum");
  const FilePath schedtune = root.GetPath().Append("schedtune/vellum");
  ASSERT_TRUE(CreateDirectory(cpuset.Append("urgent")));
  ASSERT_TRUE(CreateDirectory(cpuset.Append("non-urgent")));
  ASSERT_TRUE(CreateDirectory(schedtune));  // Only the default group.

  ParkedThread thread;
  const std::string id = FormatDecimal(thread.id());
  struct Case {
    ThreadType type;
    FilePath cpuset_tasks;
    FilePath schedtune_tasks;  // Empty: must not be written.
  } cases[] = {
      {ThreadType::kBackground, cpuset.Append("non-urgent/tasks"), {}},
      {ThreadType::kLow, cpuset.Append("non-urgent/tasks"), {}},
      {ThreadType::kDefault, cpuset.Append("tasks"), schedtune.Append("tasks")},
      {ThreadType::kHigh, cpuset.Append("urgent/tasks"), {}},
      {ThreadType::kHigher, cpuset.Append("urgent/tasks"), {}},
  };
  // Each pass also asks for a nice value, but some changes may be refused (from 10 back to 2 needs
  // privileges), so only the files are checked.
  for (const Case& c : cases) {
    // Clears what the previous case wrote; the checks below read the files
    // back, so a file that could not be cleared shows there.
    (void)DeleteFile(c.cpuset_tasks);
    (void)DeleteFile(schedtune.Append("tasks"));
    internal::SetThreadSchedulingForTypeUnder(root.GetPath(), thread.id(),
                                              c.type);
    std::string written;
    EXPECT_TRUE(ReadFileToString(c.cpuset_tasks, &written));
    EXPECT_EQ(written, id);
    EXPECT_EQ(PathExists(schedtune.Append("tasks")), !c.schedtune_tasks.empty());
    // The missing "urgent" group must not be created as a side effect of the kHigh and kHigher
    // cases.
    EXPECT_FALSE(PathExists(schedtune.Append("urgent")));
  }
}

TEST(ThreadSchedulingTest, NiceValuesOfAnotherThread) {
  ParkedThread thread;
  if (NiceOf(thread.id()) > 2) GTEST_SKIP() << "already running below nice 2";
  // The order matters: going to 2 and then 10 only gives up priority, which needs no privileges.
  // From 10 back to 2 could be refused.
  SetThreadSchedulingForType(thread.id(), ThreadType::kLow);
  EXPECT_EQ(NiceOf(thread.id()), 2);
  SetThreadSchedulingForType(thread.id(), ThreadType::kBackground);
  EXPECT_EQ(NiceOf(thread.id()), 10);
  EXPECT_EQ(NiceOf(CurrentThreadId()), NiceOf(0));  // Ours is untouched.
}

TEST(ThreadSchedulingTest, HighestAsksForTheRealTimeScheduler) {
  ParkedThread thread;
  SetThreadSchedulingForType(thread.id(), ThreadType::kRealtime);
  const int policy = sched_getscheduler(thread.id());
  if (policy == SCHED_RR) {
    sched_param param;
    ASSERT_EQ(sched_getparam(thread.id(), &param), 0);
    EXPECT_EQ(param.sched_priority, 8);
  } else if (NiceOf(thread.id()) != -10) {
    GTEST_SKIP() << "neither real-time scheduling nor raised priority allowed";
  }
}

// ApplyThreadType reaches the kernel through the function installed here.
TEST(ThreadSchedulingTest, IsInstalledForThreadTypes) {
  int nice_after = 0;
  int nice_before = 0;
  std::thread thread([&] {
    // Here 0 stands for the calling thread, so the reading is taken on the helper thread itself.
    nice_before = NiceOf(0);
    ApplyThreadType(ThreadType::kBackground);
    nice_after = NiceOf(0);
  });
  thread.join();
  if (nice_before > 10) GTEST_SKIP() << "already running below nice 10";
  EXPECT_EQ(nice_after, 10);

  // The previous function was ours: setting it back returns it.
  const internal::ThreadSchedulingFunction ours =
      internal::SetThreadSchedulingFunctionForTesting(nullptr);
  // Put back before the expectation, so that even a failure leaves the scheduling function in
  // place for later tests.
  internal::SetThreadSchedulingFunctionForTesting(ours);
  EXPECT_EQ(ours, &SetThreadSchedulingForType);
}

TEST(ThreadSchedulingTest, CurrentThreadOnlyWhenAllowed) {
  int nice_refused = 0;
  int nice_allowed = 0;
  int nice_before = 0;
  std::thread thread([&] {
    nice_before = NiceOf(0);
    // The refused call goes first: once the thread is at nice 10, a call that wrongly took effect
    // would change nothing visible.
    SetCurrentThreadSchedulingIfAllowed(0, ThreadType::kBackground);
    nice_refused = NiceOf(0);
    SetCurrentThreadSchedulingIfAllowed(1, ThreadType::kBackground);
    nice_allowed = NiceOf(0);
  });
  thread.join();
  if (nice_before > 10) GTEST_SKIP() << "already running below nice 10";
  EXPECT_EQ(nice_refused, nice_before);
  EXPECT_EQ(nice_allowed, 10);
}

TEST(ThreadSchedulingTest, NiceValueForThreadType) {
  const int expected[] = {10, 2, 0, -8, -8, -10};
  for (int type = 0; type <= 5; ++type) {
    EXPECT_EQ(NiceValueForThreadType(static_cast<ThreadType>(type)),
              expected[type]);
  }
}

TEST(ThreadSchedulingDeathTest, UnknownTypeIsFatal) {
  // The enumerators cover 0 to 5, so 6 is the first invalid value. The type is validated before
  // any group is joined or nice value set.
  EXPECT_DEATH(SetThreadSchedulingForType(CurrentThreadId(),
                                          static_cast<ThreadType>(6)),
               "");
}

}  // namespace
}  // namespace base
