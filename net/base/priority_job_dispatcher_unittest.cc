/*
 * Drives the dispatcher with jobs that append their name to a shared string when started, so the
 * start order can be compared as text such as "acb". Jobs never finish by themselves: a test calls
 * OnJobFinished to free a slot and then looks at the string and the counts. A null handle from Add
 * means the job started, a non-null one that it waits. The fixture owns the jobs, as the
 * dispatcher does not.
 */
#include "net/base/priority_job_dispatcher.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

using QueueHandle = PriorityJobDispatcher::QueueHandle;

// Records the order in which jobs start, by name.
class NamedJob : public PriorityJobDispatcher::Job {
 public:
  NamedJob(std::string name, std::string* log) : name_(name), log_(log) {}
  ~NamedJob() override = default;
  void Start() override { *log_ += name_; }

 private:
  std::string name_;
  std::string* log_;
};

class PriorityJobDispatcherTest : public testing::Test {
 protected:
  // The returned pointer stays valid as more jobs are made: growing the vector moves the
  // unique_ptrs, not the jobs.
  NamedJob* MakeJob(const std::string& name) {
    jobs_.push_back(std::make_unique<NamedJob>(name, &started_));
    return jobs_.back().get();
  }

  std::string started_;
  // Destroyed after the dispatcher, which is local to a test body, so queued raw pointers do not
  // outlive their jobs.
  std::vector<std::unique_ptr<NamedJob>> jobs_;
};

TEST_F(PriorityJobDispatcherTest, HighestPriorityStartsFirst) {
  // Nothing is reserved, so each of the four priorities has a running limit of 1.
  PriorityJobDispatcher dispatcher(DispatcherLimits(4, 1));
  EXPECT_TRUE(dispatcher.Add(MakeJob("a"), 0).is_null());
  QueueHandle b = dispatcher.Add(MakeJob("b"), 0);
  QueueHandle c = dispatcher.Add(MakeJob("c"), 3);
  EXPECT_FALSE(b.is_null());
  EXPECT_EQ(3, c.priority());
  EXPECT_EQ("a", started_);
  EXPECT_EQ(1u, dispatcher.num_running_jobs());
  EXPECT_EQ(2u, dispatcher.num_queued_jobs());

  // c was added after b but has priority 3, so it takes the freed slot first.
  dispatcher.OnJobFinished();
  EXPECT_EQ("ac", started_);
  dispatcher.OnJobFinished();
  EXPECT_EQ("acb", started_);
  EXPECT_EQ(0u, dispatcher.num_queued_jobs());
  EXPECT_EQ(1u, dispatcher.num_running_jobs());
}

TEST_F(PriorityJobDispatcherTest, FifoWithinPriorityAndAddAtHead) {
  PriorityJobDispatcher dispatcher(DispatcherLimits(2, 1));
  dispatcher.Add(MakeJob("x"), 1);
  dispatcher.Add(MakeJob("a"), 1);
  dispatcher.Add(MakeJob("b"), 1);
  // x is running, so h goes in front of the waiting a and b, and the queue reads h, a, b.
  dispatcher.AddAtHead(MakeJob("h"), 1);
  for (int i = 0; i < 3; ++i) dispatcher.OnJobFinished();
  EXPECT_EQ("xhab", started_);
}

TEST_F(PriorityJobDispatcherTest, ReservedSlotsGiveRunningLimits) {
  // Reservations (0, 1, 2) and total 10: limits 7, 8, 10.
  DispatcherLimits limits(3, 10);
  limits.reserved_slots = {0, 1, 2};
  PriorityJobDispatcher dispatcher(limits);
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(dispatcher.Add(MakeJob("0"), 0).is_null());
  }
  // Seven jobs run, which is the limit of priority 0. Priority 1 still has room for one more (7 <
  // 8), and priority 2 then for two (8 and 9 < 10).
  EXPECT_FALSE(dispatcher.Add(MakeJob("L"), 0).is_null());
  EXPECT_TRUE(dispatcher.Add(MakeJob("1"), 1).is_null());
  EXPECT_FALSE(dispatcher.Add(MakeJob("M"), 1).is_null());
  EXPECT_TRUE(dispatcher.Add(MakeJob("2"), 2).is_null());
  EXPECT_TRUE(dispatcher.Add(MakeJob("2"), 2).is_null());
  EXPECT_FALSE(dispatcher.Add(MakeJob("H"), 2).is_null());
  EXPECT_EQ(10u, dispatcher.num_running_jobs());

  // Each finished job starts the best waiting job that fits under its own
  // priority's limit: H (limit 10) first; then M needs fewer than 8.
  dispatcher.OnJobFinished();
  EXPECT_EQ(std::string(7, '0') + "122H", started_);
  // Leaves 9 running. M needs fewer than 8, so nothing starts and the count stays down.
  dispatcher.OnJobFinished();
  EXPECT_EQ(10u - 1, dispatcher.num_running_jobs());
  EXPECT_EQ(2u, dispatcher.num_queued_jobs());
  dispatcher.OnJobFinished();  // 8 running: M still waits (needs < 8).
  EXPECT_EQ(8u, dispatcher.num_running_jobs());
  dispatcher.OnJobFinished();  // 7 running: M starts.
  EXPECT_EQ(std::string(7, '0') + "122HM", started_);
}

TEST_F(PriorityJobDispatcherTest, GetLimitsReportsReservationsAboveLowest) {
  DispatcherLimits limits(3, 5);
  // Reserves 3 of 5 and leaves 2 spare, so the lowest limit is 2 + 2 = 4. Those 4 slots read back
  // as reservation 0, since the split between reserved and spare is not kept.
  limits.reserved_slots = {2, 1, 0};
  PriorityJobDispatcher dispatcher(limits);
  DispatcherLimits got = dispatcher.GetLimits();
  EXPECT_EQ(5u, got.total_jobs);
  EXPECT_EQ((std::vector<size_t>{0, 1, 0}), got.reserved_slots);
  // Running limits 4, 5, 5: four priority-0 jobs run, the fifth waits.
  for (int i = 0; i < 4; ++i) dispatcher.Add(MakeJob("a"), 0);
  EXPECT_FALSE(dispatcher.Add(MakeJob("b"), 0).is_null());
  // Four jobs run and priority 2 allows 5, so c starts although b is waiting. That fills the last
  // slot and d has to queue.
  EXPECT_TRUE(dispatcher.Add(MakeJob("c"), 2).is_null());
  EXPECT_FALSE(dispatcher.Add(MakeJob("d"), 2).is_null());

  // Round trip: the reported limits give the same running limits.
  PriorityJobDispatcher copy(got);
  EXPECT_EQ(got.reserved_slots, copy.GetLimits().reserved_slots);
  EXPECT_EQ(got.total_jobs, copy.GetLimits().total_jobs);
}

TEST_F(PriorityJobDispatcherTest, EvictOldestLowest) {
  // With a total of 0 each added job is queued, so eviction can be seen without any job starting.
  PriorityJobDispatcher dispatcher(DispatcherLimits(3, 0));
  EXPECT_EQ(nullptr, dispatcher.EvictOldestLowest());
  NamedJob* high = MakeJob("h");
  NamedJob* low_old = MakeJob("o");
  NamedJob* low_new = MakeJob("n");
  dispatcher.Add(high, 2);
  dispatcher.Add(low_old, 1);
  dispatcher.Add(low_new, 1);
  // Lowest priority first, then oldest: both jobs of priority 1 go before the one of priority 2.
  EXPECT_EQ(low_old, dispatcher.EvictOldestLowest());
  EXPECT_EQ(low_new, dispatcher.EvictOldestLowest());
  EXPECT_EQ(high, dispatcher.EvictOldestLowest());
  EXPECT_EQ(nullptr, dispatcher.EvictOldestLowest());
  EXPECT_EQ("", started_);
}

TEST_F(PriorityJobDispatcherTest, CancelAndChangePriority) {
  DispatcherLimits limits(3, 2);
  limits.reserved_slots = {0, 0, 1};  // Limits 1, 1, 2.
  PriorityJobDispatcher dispatcher(limits);
  // r takes the one slot open to priorities 0 and 1, so a, b and c all wait.
  dispatcher.Add(MakeJob("r"), 0);
  QueueHandle a = dispatcher.Add(MakeJob("a"), 0);
  QueueHandle b = dispatcher.Add(MakeJob("b"), 0);
  QueueHandle c = dispatcher.Add(MakeJob("c"), 1);

  // Same priority: unchanged.
  QueueHandle same = dispatcher.ChangePriority(a, 0);
  EXPECT_EQ(a.job(), same.job());
  EXPECT_EQ(0, same.priority());

  // Priority 1's limit (1) is reached: b only moves, behind c.
  QueueHandle moved = dispatcher.ChangePriority(b, 1);
  EXPECT_EQ(1, moved.priority());
  EXPECT_EQ(2u, dispatcher.num_queued_jobs_at(1));

  // Priority 2 has room: c starts at once.
  EXPECT_TRUE(dispatcher.ChangePriority(c, 2).is_null());
  EXPECT_EQ("rc", started_);

  // Cancels through the handle that ChangePriority returned; the old handle b died when the job
  // moved.
  dispatcher.Cancel(moved);
  EXPECT_EQ(1u, dispatcher.num_queued_jobs());
  // r and c are running. The first finish leaves one, which still blocks a (limit 1); the second
  // leaves none and a starts.
  dispatcher.OnJobFinished();
  dispatcher.OnJobFinished();
  EXPECT_EQ("rca", started_);
}

TEST_F(PriorityJobDispatcherTest, SetLimitsToZeroThenRaise) {
  PriorityJobDispatcher dispatcher(DispatcherLimits(3, 5));
  dispatcher.SetLimitsToZero();
  dispatcher.Add(MakeJob("a"), 0);
  dispatcher.Add(MakeJob("b"), 1);
  dispatcher.Add(MakeJob("c"), 2);
  dispatcher.Add(MakeJob("d"), 2);
  EXPECT_EQ("", started_);
  EXPECT_EQ(0u, dispatcher.GetLimits().total_jobs);

  // A single call fills all three slots, highest priority first and oldest first within a
  // priority: c, d, then b. The job a stays queued.
  dispatcher.SetLimits(DispatcherLimits(3, 3));
  EXPECT_EQ("cdb", started_);
  EXPECT_EQ(1u, dispatcher.num_queued_jobs());
}

TEST_F(PriorityJobDispatcherTest, PriorityOutOfRangeIsFatal) {
  PriorityJobDispatcher dispatcher(DispatcherLimits(2, 1));
  EXPECT_DEATH(dispatcher.Add(MakeJob("a"), 2), "");
  DispatcherLimits too_many(2, 1);
  // Reserves 2 slots out of a total of 1.
  too_many.reserved_slots = {1, 1};
  EXPECT_DEATH(PriorityJobDispatcher bad(too_many), "");
  // A sum that wraps around past the largest size_t is too many as well.
  too_many.reserved_slots = {SIZE_MAX, 2};
  // SIZE_MAX + 2 wraps to 1, which equals the total, so a plain sum would let this through.
  // Matching on the name of the check shows that it is the one that fired.
  EXPECT_DEATH(PriorityJobDispatcher bad(too_many), "ReservationsFit");
}

}  // namespace
}  // namespace net
