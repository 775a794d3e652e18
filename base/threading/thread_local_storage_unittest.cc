/*
 * Exercises slots from short-lived threads, since destructors run at thread exit and join() marks
 * the point after which their effects can be read. Slot destructors are plain function pointers
 * that capture nothing, so they reach the slots and the log through file-level pointers, which a
 * test sets before it starts its thread. A slot never gives its index back, so most of the slots
 * here are function-local statics.
 */
#include "base/threading/thread_local_storage.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ThreadLocalStorageTest, ValuesArePerThread) {
  static ThreadLocalStorageSlot slot(nullptr);
  int value = 0;
  slot.Set(&value);
  EXPECT_EQ(slot.Get(), &value);
  // Starts non-null, so the null seen below proves that the new thread ran and read its own empty
  // slot.
  void* seen_elsewhere = &value;
  std::thread([&] {
    seen_elsewhere = slot.Get();
    int other = 0;
    slot.Set(&other);
    EXPECT_EQ(slot.Get(), &other);
  }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(slot.Get(), &value);
  // The slot and the calling thread outlive this test, so the pointer to its local is removed.
  slot.Set(nullptr);
  EXPECT_EQ(slot.Get(), nullptr);
}

// What the destructors saw, in order, for one thread.
std::vector<std::string>* g_log = nullptr;

ThreadLocalStorageSlot* g_first = nullptr;
ThreadLocalStorageSlot* g_second = nullptr;
ThreadLocalStorageSlot* g_third = nullptr;

// The second entry shows that the teardown flag is already set while destructors are still
// running.
void LogFirst(void* value) {
  g_log->push_back(std::string("first:") + static_cast<const char*>(value));
  g_log->push_back(ThreadLocalStorageHasBeenDestroyed() ? "destroying"
                                                        : "alive");
}

// Given "b", it leaves "again" in the slot, which calls for another pass. Given "again", it sets
// the slot and clears it, so the passes come to an end.
void LogSecond(void* value) {
  g_log->push_back(std::string("second:") + static_cast<const char*>(value));
  // Setting a slot from a destructor is picked up by the next pass.
  static char again[] = "again";
  g_second->Set(again);
  if (std::string(static_cast<const char*>(value)) == "again")
    g_second->Set(nullptr);
}

void LogThird(void* value) {
  g_log->push_back(std::string("third:") + static_cast<const char*>(value));
}

const char* TextOf(const ThreadLocalStorageSlot& slot) {
  return slot.Get() ? static_cast<const char*>(slot.Get()) : "null";
}

void LogThirdSeeingOthers(void* value) {
  LogThird(value);
  // The other slots are still readable while the thread's slots are torn
  // down; this one was cleared before its destructor ran.
  g_log->push_back(std::string("third sees ") + TextOf(*g_first) + "," +
                   TextOf(*g_second) + "," + TextOf(*g_third));
}

TEST(ThreadLocalStorageTest, DestructorsRunNewestSlotFirstInPasses) {
  // The order of these three lines is what the test relies on: slots are claimed first, second,
  // third and therefore destroyed third, second, first.
  static ThreadLocalStorageSlot first(&LogFirst);
  static ThreadLocalStorageSlot second(&LogSecond);
  static ThreadLocalStorageSlot third(&LogThirdSeeingOthers);
  g_first = &first;
  g_second = &second;
  g_third = &third;
  std::vector<std::string> log;
  g_log = &log;
  static char a[] = "a", b[] = "b", c[] = "c";

  std::thread([] {
    g_first->Set(a);
    g_second->Set(b);
    g_third->Set(c);
    EXPECT_FALSE(ThreadLocalStorageHasBeenDestroyed());
  }).join();

  // Pass 1: third, second (which sets itself again), first. Pass 2:
  // second's new value. Pass 3 finds nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"third:c", "third sees a,b,null",
                                           "second:b", "first:a", "destroying",
                                           "second:again"}));
  // The log is a local of this test, so the global must not keep its address.
  g_log = nullptr;
}

TEST(ThreadLocalStorageTest, SlotWithoutDestructorIsSimplyDropped) {
  static ThreadLocalStorageSlot slot(nullptr);
  // Its entry proves that the exit pass took place, so the log holding nothing else means the
  // other slot was passed over.
  static ThreadLocalStorageSlot observer(&LogThird);
  std::vector<std::string> log;
  g_log = &log;
  static char x[] = "x";
  std::thread([] {
    int value = 0;
    slot.Set(&value);
    observer.Set(x);
  }).join();
  EXPECT_EQ(log, std::vector<std::string>{"third:x"});
  g_log = nullptr;
}

ThreadLocalStorageSlot* g_stubborn = nullptr;
// Refills the slot on each pass, so the passes never run out of work by themselves.
void SetAgainForever(void* value) { g_stubborn->Set(value); }

TEST(ThreadLocalStorageDeathTest, DestructorThatAlwaysSetsAgainIsFatal) {
  EXPECT_DEATH(
      {
        static ThreadLocalStorageSlot stubborn(&SetAgainForever);
        g_stubborn = &stubborn;
        std::thread([] {
          static int value;
          g_stubborn->Set(&value);
        }).join();
      },
      "");
}

// The loop runs in the death test's child process, so the parent's slots are not used up. However
// many slots exist already, 257 more must exceed the limit of 256.
TEST(ThreadLocalStorageDeathTest, The257thSlotIsFatal) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < 257; ++i)
          new ThreadLocalStorageSlot(nullptr);
      },
      "");
}

}  // namespace
}  // namespace base
