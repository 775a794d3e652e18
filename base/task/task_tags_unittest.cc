/*
 * Checks that tags count up, stay with their thread and come back when a TaskTagScope closes.
 * Tests that need a thread without a tag start a new std::thread, as the tags are thread-local and
 * the test's own thread may already have one. Values passed out of such a thread are read after
 * the join, so plain variables are enough.
 */
#include "base/task/task_tags.h"

#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(TaskTagsTest, CreateCountsUp) {
  SequenceTag a = SequenceTag::Create();
  SequenceTag b = SequenceTag::Create();
  // Not exactly 0, because earlier tests may have drawn from the same counter.
  EXPECT_GE(a.value(), 0);
  // Holds only while no other thread creates a sequence tag between the two calls.
  EXPECT_EQ(b.value(), a.value() + 1);
  TaskTag c = TaskTag::Create();
  TaskTag d = TaskTag::Create();
  EXPECT_EQ(d.value(), c.value() + 1);
}

TEST(TaskTagsTest, LazyThreadIndexIsStablePerThreadAndDiffersAcrossThreads) {
  SequenceTag first = SequenceTag::None();
  SequenceTag again = SequenceTag::None();
  SequenceTag other = SequenceTag::None();
  std::thread([&] {
    first = LazyThreadIndex();
    again = LazyThreadIndex();
  }).join();
  std::thread([&] { other = LazyThreadIndex(); }).join();
  EXPECT_FALSE(first.is_none());
  EXPECT_EQ(first, again);
  // The first thread has ended, yet its tag isn't handed out again, as the counter only goes up.
  EXPECT_NE(first, other);
}

TEST(TaskTagsTest, ScopeInstallsAndRestoresTheTags) {
  std::thread([] {
    // A fresh thread has no tags, is thread-bound, not synchronous.
    EXPECT_TRUE(TaskTag::Current().is_none());
    EXPECT_TRUE(CurrentTaskIsThreadBound());
    EXPECT_FALSE(CurrentTaskRunsSynchronously());
    SequenceTag own = SequenceTag::None();
    {
      TaskTagScope scope(SequenceTag(7), /*thread_bound=*/false,
                         /*runs_synchronously=*/true);
      // LazyThreadIndex finds the installed tag here and creates none.
      EXPECT_EQ(LazyThreadIndex().value(), 7);
      EXPECT_FALSE(TaskTag::Current().is_none());
      EXPECT_FALSE(CurrentTaskIsThreadBound());
      EXPECT_TRUE(CurrentTaskRunsSynchronously());
    }
    // The entry created the thread's own tag; leaving installed it.
    own = LazyThreadIndex();
    EXPECT_NE(own.value(), 7);
    EXPECT_FALSE(own.is_none());
    EXPECT_EQ(LazyThreadIndex(), own);
    EXPECT_TRUE(TaskTag::Current().is_none());
    EXPECT_TRUE(CurrentTaskIsThreadBound());
    EXPECT_FALSE(CurrentTaskRunsSynchronously());
  }).join();
}

TEST(TaskTagsTest, NestedScopesRestoreWhatTheirEntrySaw) {
  // Gives this thread its tag before the scopes open, so the last check can compare with a known
  // value.
  SequenceTag own = LazyThreadIndex();
  TaskTag outer_task = TaskTag::None();
  {
    TaskTagScope outer(SequenceTag(100), true, false);
    outer_task = TaskTag::Current();
    {
      TaskTagScope inner(SequenceTag(200), false, true);
      EXPECT_EQ(LazyThreadIndex().value(), 200);
      EXPECT_NE(TaskTag::Current(), outer_task);
      EXPECT_TRUE(CurrentTaskRunsSynchronously());
    }
    EXPECT_EQ(LazyThreadIndex().value(), 100);
    // The inner scope wrote back what it saved on entry, so the sequence went 100, 200, 100.
    EXPECT_EQ(TaskTag::Current(), outer_task);
    EXPECT_TRUE(CurrentTaskIsThreadBound());
    EXPECT_FALSE(CurrentTaskRunsSynchronously());
  }
  EXPECT_EQ(LazyThreadIndex(), own);
}

TEST(TaskTagsTest, ConsecutiveScopesGetDifferentTaskTags) {
  TaskTag first = TaskTag::None();
  TaskTag second = TaskTag::None();
  {
    TaskTagScope scope(SequenceTag(1), true, false);
    first = TaskTag::Current();
  }
  {
    TaskTagScope scope(SequenceTag(1), true, false);
    second = TaskTag::Current();
  }
  // Both scopes use sequence 1, so only the task tag tells the two runs apart.
  EXPECT_NE(first, second);
  EXPECT_FALSE(CurrentTaskRunsSynchronously());
}

}  // namespace
}  // namespace base
