/*
 * Compares the thread helpers with what the kernel and the system tools report: thread ids with
 * the raw system call, nice values with getpriority, the processor count with nproc. Tests that
 * change or inspect another thread use short-lived std::threads and share results through captured
 * locals, read after a join or through atomics. The last test checks ownership instead, by
 * counting releases and shared references after a stack sampler is refused.
 */
#include "base/threading/platform_thread.h"

#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Asks the kernel directly, so the result cannot come from an id cached in user space.
PlatformThreadId KernelThreadId() {
  return static_cast<PlatformThreadId>(syscall(SYS_gettid));
}

TEST(PlatformThreadTest, CurrentThreadIdIsTheKernelIdOfEachThread) {
  EXPECT_EQ(CurrentThreadId(), KernelThreadId());
  PlatformThreadId other = 0;
  PlatformThreadId other_kernel = 0;
  std::thread([&] {
    other = CurrentThreadId();
    other_kernel = KernelThreadId();
  }).join();
  EXPECT_EQ(other, other_kernel);
  EXPECT_NE(other, CurrentThreadId());
}

TEST(PlatformThreadTest, CurrentThreadIdIsRefreshedAfterFork) {
  const PlatformThreadId parent = CurrentThreadId();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test result, so the answer
  // travels as the exit status.
  if (child == 0) {
    // The child's only thread has the child's process id as its thread id.
    _exit(CurrentThreadId() == getpid() && CurrentThreadId() != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PlatformThreadTest, NiceValues) {
  // Indexed by the numeric value of the thread type, 0 to 5; types 3 and 4 share -8. The next
  // value, 6, must be fatal.
  const int kExpected[] = {10, 2, 0, -8, -8, -10};
  for (int type = 0; type <= 5; ++type)
    EXPECT_EQ(ThreadTypeNiceValue(static_cast<ThreadType>(type)),
              kExpected[type]);
  EXPECT_DEATH(ThreadTypeNiceValue(static_cast<ThreadType>(6)), "");
}

TEST(PlatformThreadTest, SetThreadNiceValueOnOwnAndOtherThreads) {
  // The test may itself run under nice: the caller must keep its own value.
  errno = 0;
  // -1 is a legal nice value, so getpriority signals an error only through errno, which is why
  // errno is cleared first.
  const int caller_nice = getpriority(PRIO_PROCESS, 0);
  // Raising the nice value needs no privilege; do it on throwaway threads.
  std::thread([] {
    ASSERT_TRUE(SetThreadNiceValue(CurrentThreadId(), ThreadType::kLow));
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 2);
  }).join();

  std::atomic<PlatformThreadId> worker_id{0};
  std::atomic<bool> done{false};
  // Publishes its id, then stays alive until told to stop, so that the id still names a live
  // thread while its nice value is changed and read.
  std::thread worker([&] {
    worker_id = CurrentThreadId();
    while (!done)
      sched_yield();
  });
  while (worker_id == 0)
    sched_yield();
  // On Linux a nice value belongs to a single thread, so changing the worker must leave the caller
  // alone. These checks do not return early: leaving with the worker unjoined would terminate the
  // process.
  EXPECT_TRUE(SetThreadNiceValue(worker_id, ThreadType::kBackground));
  EXPECT_EQ(getpriority(PRIO_PROCESS, worker_id), 10);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), caller_nice)
      << "the caller was changed";
  // Must come before the join, which would otherwise wait forever on the spinning worker.
  done = true;
  worker.join();
}

TEST(PlatformThreadTest, DefaultThreadStackSize) {
  const size_t library = internal::LibraryDefaultThreadStackSize();
  // When the library reports 0, the expected size is 4 MiB (4 * 1024 * 1024).
  EXPECT_EQ(DefaultThreadStackSize(), library != 0 ? library : 4194304u);
}

TEST(PlatformThreadTest, ProcessorCountMatchesNproc) {
  FILE* pipe = popen("nproc", "r");
  ASSERT_TRUE(pipe);
  int expected = 0;
  // popen starts a shell, so a missing nproc shows up as empty output here and not as a null pipe.
  const bool read = fscanf(pipe, "%d", &expected) == 1;
  pclose(pipe);
  if (!read)
    GTEST_SKIP() << "nproc is not available";
  EXPECT_EQ(ProcessorCount(), expected);
  EXPECT_EQ(ProcessorCount(), expected);  // Cached.
}

TEST(PlatformThreadTest, ProcessFacts) {
  EXPECT_EQ(ProcessIdForLog(), getpid());
  EXPECT_EQ(CurrentProcessShortType(), 0);
}

// Release only counts and does not delete, so the record can live on the test's stack.
class CountedRecord : public ProfilerRecord {
 public:
  explicit CountedRecord(int* releases) : releases_(releases) {}
  void Release() override { ++*releases_; }

 private:
  int* releases_;
};

TEST(PlatformThreadTest, NoStackSamplerOnThisPlatform) {
  int releases = 0;
  CountedRecord record(&releases);
  auto token = std::make_shared<int>(0);
  ReusableClosure sample = BindReusable([](std::shared_ptr<int>) {}, token);
  ReusableClosure unwind = BindReusable([](std::shared_ptr<int>) {}, token);
  // The local pointer plus one copy bound into each callback.
  ASSERT_EQ(token.use_count(), 3);
  EXPECT_EQ(CreateStackSampler(&record, std::move(sample), std::move(unwind)),
            nullptr);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(token.use_count(), 1) << "the callbacks were kept";
}

}  // namespace
}  // namespace base
