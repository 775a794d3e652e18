/*
 * Checks the tracker's state word by its numeric values, the owner's wait with a real second
 * thread, and the exclusion of synchronous runs under contention. The tests drive the owner's
 * calls and the foreign thread's calls on one tracker, and mostly judge the outcome by whether
 * TryStartSyncRun grants an authorization.
 */
#include "base/task/sequence_manager/work_tracker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(WorkTrackerTest, SyncRunNeedsIdleAllowedAndNoReload) {
  WorkTracker tracker;
  EXPECT_EQ(tracker.StateForTesting(), WorkTracker::kIdle);
  EXPECT_FALSE(tracker.TryStartSyncRun());

  tracker.SetSyncRunAllowed(true);
  // 10 is kIdle (2) plus kSyncWorkSupported (8), the one value that grants a run.
  EXPECT_EQ(tracker.StateForTesting(), 10u);

  tracker.NoteImmediateQueueNeedsReload();
  EXPECT_EQ(tracker.StateForTesting(), 11u);
  EXPECT_FALSE(tracker.TryStartSyncRun());

  // Clears bits 1 and 2 of 11 and leaves 8, so a run stays refused until MarkIdle.
  tracker.BeginReload();
  EXPECT_EQ(tracker.StateForTesting(), WorkTracker::kSyncWorkSupported);
  EXPECT_FALSE(tracker.TryStartSyncRun());
  tracker.MarkIdle();
  EXPECT_EQ(tracker.StateForTesting(), 10u);

  {
    SyncWorkAuthorization auth = tracker.TryStartSyncRun();
    EXPECT_TRUE(auth);
    // 10 plus kActiveSyncWork (4).
    EXPECT_EQ(tracker.StateForTesting(), 14u);
    // Only one synchronous run at a time.
    EXPECT_FALSE(tracker.TryStartSyncRun());
  }
  EXPECT_EQ(tracker.StateForTesting(), 10u);

  // Working (not idle) refuses synchronous runs.
  tracker.BeginWork();
  EXPECT_FALSE(tracker.TryStartSyncRun());
  tracker.MarkIdle();
  // The temporary authorization dies at the end of this statement, which ends its run.
  EXPECT_TRUE(tracker.TryStartSyncRun());
}

// The owner's BeginWork or SetSyncRunAllowed(false) blocks while another
// thread holds an authorization, and proceeds once it is released.
class WorkTrackerWaitTest : public testing::TestWithParam<bool> {};

TEST_P(WorkTrackerWaitTest, OwnerWaitsForActiveSyncRun) {
  // True exercises SetSyncRunAllowed(false), false exercises BeginWork.
  const bool disallow = GetParam();
  WorkTracker tracker;
  tracker.SetSyncRunAllowed(true);

  SyncWorkAuthorization auth = tracker.TryStartSyncRun();
  ASSERT_TRUE(auth);

  std::atomic<bool> owner_done{false};
  std::thread owner([&] {
    if (disallow)
      tracker.SetSyncRunAllowed(false);
    else
      tracker.BeginWork();
    owner_done = true;
  });
  // Gives the owner time to reach its wait. A late start of that thread cannot fail the next
  // check, since owner_done stays false until the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(owner_done.load());
  auth.Release();
  owner.join();
  EXPECT_TRUE(owner_done.load());
  // Refused in both cases: the word is 2 after disallowing and 8 after BeginWork.
  EXPECT_FALSE(tracker.TryStartSyncRun());
}

INSTANTIATE_TEST_SUITE_P(BeginWorkOrDisallow, WorkTrackerWaitTest,
                         testing::Bool());

TEST(WorkTrackerTest, BeginWorkWithoutSyncRunReturnsAtOnce) {
  WorkTracker tracker;
  tracker.SetSyncRunAllowed(true);
  tracker.BeginWork();
  tracker.AssertNotIdle();
  tracker.SetSyncRunAllowed(false);
  // BeginWork took 2 from 10 and disallowing took the remaining 8.
  EXPECT_EQ(tracker.StateForTesting(), 0u);
}

TEST(WorkTrackerTest, ConcurrentSyncRunsAreExclusive) {
  WorkTracker tracker;
  tracker.SetSyncRunAllowed(true);
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> granted{0};
  std::thread threads[4];
  for (std::thread& thread : threads) {
    thread = std::thread([&] {
      for (int i = 0; i < 5000; ++i) {
        SyncWorkAuthorization auth = tracker.TryStartSyncRun();
        if (!auth)
          continue;
        granted.fetch_add(1);
        // A non-zero previous count means another thread holds an authorization now. The count
        // drops again before `auth` is destroyed, so a correct handover is not taken for an
        // overlap.
        if (running.fetch_add(1) != 0)
          overlaps.fetch_add(1);
        running.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(granted.load(), 0);
  EXPECT_EQ(tracker.StateForTesting(), 10u);
}

TEST(WorkTrackerDeathTest, AssertNotIdleWhenIdle) {
  WorkTracker tracker;
  tracker.BeginWork();
  tracker.MarkIdle();
  EXPECT_DEATH(tracker.AssertNotIdle(), "");
}

}  // namespace
}  // namespace base
