/*
 * Each test but the last builds its own registry, so ids and names from one test cannot show up in
 * another. Naming acts on the calling thread, so it is done on fresh threads, which leaves the
 * test thread's own name alone. A std::thread is unknown to these registries until the test
 * registers it, and several tests use exactly that to reach the main-thread record.
 */
#include "base/threading/thread_name_registry.h"

#include <thread>

#include "base/task/common/task_trace_context.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Handles that no real thread has; the registry only compares them.
constexpr PlatformThreadHandle kOldHandle(0x1000);
constexpr PlatformThreadId kReusedId = 1 << 30;

TEST(ThreadNameRegistryTest, UnknownIdsHaveTheEmptyName) {
  ThreadNameRegistry registry;
  EXPECT_STREQ(registry.NameOf(kReusedId), "");
  // Zero is also the initial main-thread id, so this checks that a registry without a main thread
  // does not match it.
  EXPECT_STREQ(registry.NameOf(0), "");
}

TEST(ThreadNameRegistryTest, AThreadNamedTwiceKeepsTheSecondName) {
  ThreadNameRegistry registry;
  PlatformThreadId id = 0;
  const char* first = nullptr;
  const char* second = nullptr;
  std::thread([&] {
    id = CurrentThreadId();
    // Must come before the naming: otherwise the names would go to the main-thread record and
    // RemoveThread would hit its fatal check.
    registry.RegisterThread(CurrentThreadHandle(), id);
    EXPECT_STREQ(registry.NameOf(id), "");
    first = registry.SetCurrentName("First");
    second = registry.SetCurrentName("Second");
    EXPECT_STREQ(registry.NameOf(id), "Second");
    registry.RemoveThread(CurrentThreadHandle(), id);
  }).join();
  EXPECT_STREQ(first, "First");  // Interned names outlive their threads.
  EXPECT_STREQ(second, "Second");
  EXPECT_STREQ(registry.NameOf(id), "");
}

TEST(ThreadNameRegistryTest, EqualNamesAreInternedOnce) {
  ThreadNameRegistry registry;
  const char* a = nullptr;
  const char* b = nullptr;
  std::thread([&] { a = registry.SetCurrentName("Same"); }).join();
  std::thread([&] { b = registry.SetCurrentName("Same"); }).join();
  // Compares addresses, not text: the second call has to find the stored string rather than add
  // one.
  EXPECT_EQ(a, b);
}

// Naming a thread hands the interned name to the thread's trace context,
// which keeps it only while tracking is on.
TEST(ThreadNameRegistryTest, TheTraceContextRecordsNamesWhileTracking) {
  ThreadNameRegistry registry;
  // Starts non-null, so a null afterwards was really read from the trace context.
  const char* untracked = "not run";
  const char* interned = nullptr;
  const char* tracked = nullptr;
  const char* after_off = nullptr;
  std::thread([&] {
    registry.SetCurrentName("Quiet");
    untracked = TaskTraceContext::ThreadName();
    TaskTraceContext::SetTrackingEnabled(true);
    interned = registry.SetCurrentName("Traced");
    tracked = TaskTraceContext::ThreadName();
    TaskTraceContext::SetTrackingEnabled(false);
    registry.SetCurrentName("Later");
    after_off = TaskTraceContext::ThreadName();
  }).join();
  EXPECT_EQ(untracked, nullptr);
  // The interned text itself, which outlives the thread.
  EXPECT_EQ(tracked, interned);
  EXPECT_STREQ(tracked, "Traced");
  // Switching tracking off leaves "Traced" in place, and "Later" does not replace it.
  EXPECT_EQ(after_off, interned);
}

TEST(ThreadNameRegistryTest, AnUnregisteredThreadIsRecordedAsTheMainThread) {
  ThreadNameRegistry registry;
  PlatformThreadId id = 0;
  std::thread([&] {
    id = CurrentThreadId();
    registry.SetCurrentName("Main");
  }).join();
  // Still found after the thread has ended, because the main-thread record is not tied to a
  // registered handle.
  EXPECT_STREQ(registry.NameOf(id), "Main");
}

TEST(ThreadNameRegistryTest, RemovingAnOldThreadKeepsTheNewerOneWithItsId) {
  ThreadNameRegistry registry;
  std::thread([&] {
    const PlatformThreadId id = CurrentThreadId();
    // An exited thread had this id before; this thread reuses it.
    registry.RegisterThread(kOldHandle, id);
    // Points the id at the current handle, while the old handle keeps its own name entry until it
    // is removed.
    registry.RegisterThread(CurrentThreadHandle(), id);
    registry.SetCurrentName("Newer");
    // The id now belongs to the other handle, so this erases the old handle's name entry alone.
    registry.RemoveThread(kOldHandle, id);
    EXPECT_STREQ(registry.NameOf(id), "Newer");
    registry.RemoveThread(CurrentThreadHandle(), id);
    EXPECT_STREQ(registry.NameOf(id), "");
  }).join();
}

TEST(ThreadNameRegistryDeathTest, RemovingAnUnknownHandleIsFatal) {
  ThreadNameRegistry registry;
  EXPECT_DEATH(registry.RemoveThread(kOldHandle, kReusedId), "");
}

TEST(ThreadNameRegistryTest, CurrentThreadNameFollowsSetCurrentThreadName) {
  std::thread([] {
    // A fresh thread's name pointer is null, which is reported as "" so that callers can use the
    // result as a string.
    EXPECT_STREQ(CurrentThreadName(), "");
    SetCurrentThreadName("Named");
    EXPECT_STREQ(CurrentThreadName(), "Named");
  }).join();
}

}  // namespace
}  // namespace base
