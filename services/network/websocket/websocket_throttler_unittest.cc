/*
 * Checks the throttler's cap, tracker counting, delay formula and statistics roll-over without any
 * network. Tests create load by holding trackers, make failures by destroying attached ones, and
 * read the counts back through RecordForTesting. The random factor is pinned where a delay above
 * zero is possible, and mock time drives the 120-second tick.
 */
#include "services/network/websocket/websocket_throttler.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include <gtest/gtest.h>

namespace network {
namespace {

constexpr int32_t kProcess = 7;

class WebSocketThrottlerTest : public testing::Test {
 protected:
  // Pins the random factor of the delay.
  void SetFactor(int32_t factor) {
    throttler_.SetFactorSourceForTesting(
        base::BindReusable([factor] { return factor; }));
  }
  // Needs an existing record: the first tracker issued for the process makes it, and an idle tick
  // drops it. Do not keep the reference across such a tick.
  const WebSocketPerProcessThrottler& Record() {
    const WebSocketPerProcessThrottler* record =
        throttler_.RecordForTesting(kProcess);
    EXPECT_NE(record, nullptr);
    return *record;
  }

  // Declared before the throttler so that it is constructed first and destroyed last, around the
  // whole life of the throttler's timer.
  base::MockTimeEnvironment env_;
  WebSocketThrottler throttler_;
};

TEST_F(WebSocketThrottlerTest, The255thPendingConnectionPassesAndThe256thIsRefused) {
  // Holding the trackers keeps their connections pending. When the vector grows it moves them, and
  // moved-from trackers count nothing, so the count stays exact.
  std::vector<PendingConnection> trackers;
  for (int i = 0; i < 254; ++i) {
    ASSERT_FALSE(throttler_.HasTooManyPendingConnections(kProcess));
    trackers.push_back(*throttler_.IssuePendingConnectionTracker(kProcess));
  }
  // 254 are pending: the 255th is still accepted.
  EXPECT_FALSE(throttler_.HasTooManyPendingConnections(kProcess));
  trackers.push_back(*throttler_.IssuePendingConnectionTracker(kProcess));
  // 255 are pending: the 256th is refused.
  EXPECT_TRUE(throttler_.HasTooManyPendingConnections(kProcess));
  EXPECT_EQ(Record().pending(), 255);
  // Another process and the browser are not affected.
  EXPECT_FALSE(throttler_.HasTooManyPendingConnections(kProcess + 1));
  EXPECT_FALSE(throttler_.HasTooManyPendingConnections(std::nullopt));
  // Completing one handshake lowers the count from 255 to 254, which frees a place under the cap
  // at once.
  trackers.back().OnCompleteHandshake();
  EXPECT_FALSE(throttler_.HasTooManyPendingConnections(kProcess));
}

TEST_F(WebSocketThrottlerTest, TrackerCountsSuccessFailureAndMoves) {
  std::optional<PendingConnection> a =
      throttler_.IssuePendingConnectionTracker(kProcess);
  std::optional<PendingConnection> b =
      throttler_.IssuePendingConnectionTracker(kProcess);
  EXPECT_EQ(Record().pending(), 2);
  a->OnCompleteHandshake();
  a.reset();  // Already detached: no failure.
  EXPECT_EQ(Record().pending(), 1);
  EXPECT_EQ(Record().current_succeeded(), 1);
  EXPECT_EQ(Record().current_failed(), 0);
  PendingConnection moved = std::move(*b);
  // The optional still holds a tracker after the move, only a detached one, so it may be asked.
  EXPECT_FALSE(b->IsAttached());
  b.reset();  // The moved-from tracker counts nothing.
  EXPECT_EQ(Record().pending(), 1);
  EXPECT_EQ(Record().current_failed(), 0);
  { PendingConnection gone = std::move(moved); }
  // The tracker in the inner scope was destroyed while attached, which turns the last pending
  // connection into the single failure.
  EXPECT_EQ(Record().pending(), 0);
  EXPECT_EQ(Record().current_failed(), 1);
}

TEST_F(WebSocketThrottlerTest, BrowserIsNeverTrackedOrDelayed) {
  EXPECT_FALSE(throttler_.IssuePendingConnectionTracker(std::nullopt));
  EXPECT_FALSE(throttler_.IsStatisticsTimerRunningForTesting());
  EXPECT_EQ(throttler_.CalculateDelay(std::nullopt), base::TimeDelta());
  // This process has no record yet, so the delay is zero before the random factor is even drawn.
  EXPECT_EQ(throttler_.CalculateDelay(kProcess), base::TimeDelta());
}

TEST_F(WebSocketThrottlerTest, DelayDoublesWithEachUnitOfLoad) {
  // Eight pending (the new one among them), no failures: p = 8.
  std::vector<PendingConnection> pending;
  for (int i = 0; i < 8; ++i) {
    pending.push_back(*throttler_.IssuePendingConnectionTracker(kProcess));
  }
  SetFactor(1000);
  // 1000 shifted by 8 is 256,000; divided by 65536 that is 3.9, cut to 3. With 5000 it is 19.5,
  // cut to 19.
  EXPECT_EQ(throttler_.CalculateDelay(kProcess).InMilliseconds(), 3);
  SetFactor(5000);
  EXPECT_EQ(throttler_.CalculateDelay(kProcess).InMilliseconds(), 19);
  pending.clear();  // Eight failures now.
  // One pending and fourteen failures without success: p = 1 + 14 = 15.
  for (int i = 0; i < 6; ++i) {
    (void)throttler_.IssuePendingConnectionTracker(kProcess);
  }
  std::optional<PendingConnection> one =
      throttler_.IssuePendingConnectionTracker(kProcess);
  // Eight failures come from clearing the vector and six from trackers discarded as soon as they
  // were issued.
  ASSERT_EQ(Record().current_failed(), 14);
  SetFactor(1000);
  // 1000 shifted by 15 is 32,768,000, and a 65536th of that is 500.
  EXPECT_EQ(throttler_.CalculateDelay(kProcess).InMilliseconds(), 500);
  SetFactor(5000);
  EXPECT_EQ(throttler_.CalculateDelay(kProcess).InMilliseconds(), 2500);
}

TEST_F(WebSocketThrottlerTest, LowLoadNeverWaitsAndHighLoadIsCapped) {
  std::vector<PendingConnection> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(*throttler_.IssuePendingConnectionTracker(kProcess));
  }
  SetFactor(5000);
  // With p = 3 even the largest factor gives 40,000 / 65536, which is cut to zero. The first wait
  // comes at p = 4: 80,000 / 65536 = 1 ms.
  EXPECT_EQ(throttler_.CalculateDelay(kProcess), base::TimeDelta());
  for (int i = 0; i < 40; ++i) {
    pending.push_back(*throttler_.IssuePendingConnectionTracker(kProcess));
  }
  // p = 43 shifts by 16 at most: the factor itself in milliseconds.
  EXPECT_EQ(throttler_.CalculateDelay(kProcess).InMilliseconds(), 5000);
  pending.clear();
}

TEST_F(WebSocketThrottlerTest, StatisticsRollOverEvery120SecondsAndDropIdleRecords) {
  std::optional<PendingConnection> tracker =
      throttler_.IssuePendingConnectionTracker(kProcess);
  tracker->OnCompleteHandshake();
  (void)throttler_.IssuePendingConnectionTracker(kProcess);  // A failure.
  EXPECT_TRUE(throttler_.IsStatisticsTimerRunningForTesting());
  // One second short of the tick, so the counts must still be in the current period.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(119));
  EXPECT_EQ(Record().current_succeeded(), 1);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(Record().current_succeeded(), 0);
  // The first tick moved the success and the failure to the previous period. The success is what
  // keeps the record for one more period.
  EXPECT_EQ(Record().previous_succeeded(), 1);
  EXPECT_EQ(Record().previous_failed(), 1);
  // The next period has nothing new: the record goes and the timer stops.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(120));
  // The second tick overwrote the previous counts with zeros, and with nothing pending the record
  // was erased.
  EXPECT_EQ(throttler_.RecordForTesting(kProcess), nullptr);
  EXPECT_FALSE(throttler_.IsStatisticsTimerRunningForTesting());
  // A record with a pending connection survives idle periods.
  std::optional<PendingConnection> late =
      throttler_.IssuePendingConnectionTracker(kProcess);
  // Issuing the tracker started the stopped timer again, so this spans two ticks; the pending
  // connection alone keeps the record through both.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(240));
  EXPECT_EQ(Record().pending(), 1);
}

TEST_F(WebSocketThrottlerTest, TrackerOutlivingItsThrottlerDoesNothing) {
  // A throttler of the test's own, because the fixture's cannot be destroyed halfway through.
  auto throttler = std::make_unique<WebSocketThrottler>();
  std::optional<PendingConnection> tracker =
      throttler->IssuePendingConnectionTracker(kProcess);
  throttler.reset();
  EXPECT_FALSE(tracker->IsAttached());
  // With the record gone, neither this call nor the destructor below has a count to change; both
  // must simply return.
  tracker->OnCompleteHandshake();
  tracker.reset();
}

}  // namespace
}  // namespace network
