/*
 * Runs the interceptor on a mock clock, so that completion times can be compared with exact tick
 * counts. The fixture's helpers hand transfers to the interceptor at the current mock time, and
 * their callbacks append to one list, whose order is also the order of completion. Most tests set
 * conditions, start transfers, move the clock and then read that list. The first two tests cover
 * the conditions and the tick length without a clock.
 */
#include "services/network/throttling/throttling_network_interceptor.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/net_errors.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;

// One callback run, as seen by the test.
struct Completion {
  int id;
  int result;
  int64_t remaining;
  TimeDelta at;  // After the test's start.
};

class ThrottlingNetworkInterceptorTest : public testing::Test {
 protected:
  // A callback that records its completions under `id`.
  ThrottleCallback Callback(int id) {
    // Each call makes a distinct callback, even for the same id, because equality compares the
    // shared pointer. A test that cancels must therefore keep the callback it passed in.
    return ThrottleCallback(base::BindReusable(
        [](ThrottlingNetworkInterceptorTest* test, int id, int result,
           int64_t remaining) {
          test->completions_.push_back(
              {id, result, remaining, test->env_.NowTicks() - test->start_});
        },
        this, id));
  }
  int Read(int id, int64_t bytes, bool start = false) {
    // The byte count doubles as the result, so a test can tell an original result from an error
    // put in its place.
    return interceptor_.ThrottleTransfer(static_cast<int>(bytes), bytes,
                                         env_.NowTicks(), start, false,
                                         Callback(id));
  }
  int Write(int id, int64_t bytes) {
    return interceptor_.ThrottleTransfer(static_cast<int>(bytes), bytes,
                                         env_.NowTicks(), false, true,
                                         Callback(id));
  }

  // Declared before the interceptor and so destroyed after it, because the interceptor keeps a
  // pointer to this environment's clock.
  base::MockTimeEnvironment env_;
  base::MonotonicTime start_ = env_.NowTicks();
  ThrottlingNetworkInterceptor interceptor_{env_.GetMockTickClock()};
  std::vector<Completion> completions_;
};

TEST(ThrottlingConditionsTest, NegativeValuesBecomeZeroAndEqualityIsFieldwise) {
  ThrottlingConditions negative(false, -5, -1, -2, -3);
  EXPECT_EQ(negative, ThrottlingConditions());
  EXPECT_FALSE(negative.IsThrottling());
  EXPECT_EQ(ThrottlingConditions(false, 0, 0, 0, 0).latency_ms, 0);
  // 0.0 / 0.0 is NaN, which fails the comparison with 0 and so becomes 0.
  EXPECT_EQ(ThrottlingConditions(false, 0.0 / 0.0, 0, 0).latency_ms, 0);

  // The offline case has every limit set and still does not count as throttling; the others each
  // set a single limit.
  struct Case {
    ThrottlingConditions conditions;
    bool throttling;
  } cases[] = {
      {ThrottlingConditions(true, 10, 10, 10), false},
      {ThrottlingConditions(false, 1, 0, 0), true},
      {ThrottlingConditions(false, 0, 0, 5), true},
      {ThrottlingConditions(false, 0, 0, 0, 0.5), true},
      {ThrottlingConditions(false, 0, 0, 0, 0, 3), true},
      {ThrottlingConditions(false, 0, 0, 0, 0, 0, true), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.conditions.IsThrottling(), c.throttling);
  }
  ThrottlingConditions a(false, 1, 2, 3, 0, 0, false, base::RandomToken(1, 2));
  ThrottlingConditions b = a;
  EXPECT_EQ(a, b);
  // The rule id takes part in equality, both when its value differs and when it is absent.
  b.rule_id = base::RandomToken(1, 3);
  EXPECT_NE(a, b);
  b.rule_id.reset();
  EXPECT_NE(a, b);
}

TEST(ThrottlingTickLengthTest, OnePacketPerTickNeverBelowOneMicrosecond) {
  // At 7 bytes per second the quotient 214,285,714.28 is cut to whole microseconds. At 4e9 it is
  // 0.375 µs, which is raised to 1.
  struct Case {
    double throughput;
    int64_t us;
  } cases[] = {
      {0, 1},          {1500, 1000000}, {3000, 500000},
      {7, 214285714},  {1.5e9, 1},      {4e9, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrottlingNetworkInterceptor::TickLength(c.throughput),
              TimeDelta::FromMicroseconds(c.us))
        << c.throughput;
  }
}

TEST_F(ThrottlingNetworkInterceptorTest, ReadsCompleteAtTheEndOfTheirLastTick) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
  // The read arrives in the middle of the first tick and still finishes when that tick ends, at 1
  // s and not at 1.3 s.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(300));
  EXPECT_EQ(Read(1, 1500), net::ERR_IO_PENDING);
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0].result, 1500);
  EXPECT_EQ(completions_[0].remaining, 0);
  EXPECT_EQ(completions_[0].at, TimeDelta::FromSeconds(1));

  // Both sizes need two packets, since 1,501 bytes spill one byte into a second one. Arriving at
  // 999 ms, the read still gets the tick ending at 1 s and finishes with the next.
  for (int64_t bytes : {1501, 3000}) {
    completions_.clear();
    // Applying the conditions again restarts the tick grid at the current time, so the expected
    // times count from here.
    interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
    start_ = env_.NowTicks();
    env_.FastForwardBy(TimeDelta::FromMilliseconds(999));
    EXPECT_EQ(Read(2, bytes), net::ERR_IO_PENDING);
    env_.FastForwardUntilNoTasksRemain();
    ASSERT_EQ(completions_.size(), 1u) << bytes;
    EXPECT_EQ(completions_[0].result, bytes);
    EXPECT_EQ(completions_[0].at, TimeDelta::FromSeconds(2)) << bytes;
  }
}

TEST_F(ThrottlingNetworkInterceptorTest, TwoReadsShareThePacketsInTurns) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Read(1, 3000), net::ERR_IO_PENDING);
  EXPECT_EQ(Read(2, 1500), net::ERR_IO_PENDING);
  env_.FastForwardUntilNoTasksRemain();
  // Tick 1 serves read 1, tick 2 read 2 (done), tick 3 read 1 (done).
  ASSERT_EQ(completions_.size(), 2u);
  EXPECT_EQ(completions_[0].id, 2);
  EXPECT_EQ(completions_[0].at, TimeDelta::FromSeconds(2));
  EXPECT_EQ(completions_[1].id, 1);
  EXPECT_EQ(completions_[1].at, TimeDelta::FromSeconds(3));
  EXPECT_EQ(completions_[1].remaining, 0);
}

TEST_F(ThrottlingNetworkInterceptorTest, LatencyDelaysOnlyTheFirstRead) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 100, 0, 0));
  EXPECT_EQ(interceptor_.latency_length(), TimeDelta::FromMilliseconds(100));
  // The send time lies 30 ms before the read is handed over, which shows that the latency counts
  // from the sending and not from the read.
  const base::MonotonicTime sent = env_.NowTicks();
  env_.FastForwardBy(TimeDelta::FromMilliseconds(30));
  EXPECT_EQ(interceptor_.ThrottleTransfer(100, 100, sent, true, false,
                                          Callback(1)),
            net::ERR_IO_PENDING);
  // This reaches 99 ms after sending, just short of the 100 ms latency.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(69));
  EXPECT_TRUE(completions_.empty());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(2));
  ASSERT_EQ(completions_.size(), 1u);
  // 100 ms after the request was sent, plus one 1 µs packet tick.
  EXPECT_GE(completions_[0].at, TimeDelta::FromMilliseconds(100));
  EXPECT_LE(completions_[0].at, TimeDelta::FromMicroseconds(100002));

  const TimeDelta before = env_.NowTicks() - start_;
  // Not marked as the first transfer, so it skips the latency and waits for just one tick of 1 µs.
  EXPECT_EQ(Read(2, 100), net::ERR_IO_PENDING);
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(completions_.size(), 2u);
  EXPECT_LE(completions_[1].at - before, TimeDelta::FromMicroseconds(2));
  // Without latency, a direction without a limit is not throttled.
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Write(3, 10), 10);
}

TEST_F(ThrottlingNetworkInterceptorTest, UnthrottlingCompletesEverythingAtOnce) {
  // At 100 bytes per second a tick lasts 15 s, so no transfer has made progress when the
  // conditions change after 10 ms.
  interceptor_.UpdateConditions(ThrottlingConditions(false, 500, 100, 100));
  EXPECT_EQ(Read(1, 5000, /*start=*/true), net::ERR_IO_PENDING);  // Suspended.
  EXPECT_EQ(Read(2, 5000), net::ERR_IO_PENDING);
  EXPECT_EQ(Write(3, 7000), net::ERR_IO_PENDING);
  // One transfer sits in each list: suspended, download and upload.
  EXPECT_EQ(interceptor_.pending_count(), 3u);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(10));
  interceptor_.UpdateConditions(ThrottlingConditions());
  ASSERT_EQ(completions_.size(), 3u);
  // Downloads, then uploads, then the suspended ones; each its own result.
  EXPECT_EQ(completions_[0].id, 2);
  EXPECT_EQ(completions_[0].result, 5000);
  EXPECT_EQ(completions_[1].id, 3);
  EXPECT_EQ(completions_[1].result, 7000);
  EXPECT_EQ(completions_[2].id, 1);
  EXPECT_EQ(completions_[2].result, 5000);
  EXPECT_EQ(interceptor_.pending_count(), 0u);
  // Running the clock on shows that the stopped timer does not complete a transfer a second time.
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(completions_.size(), 3u);
  // Unthrottled, transfers pass straight through.
  EXPECT_EQ(Read(4, 10), 10);
}

TEST_F(ThrottlingNetworkInterceptorTest, OfflineFailsDownloadsAndPassesUploads) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 500, 100, 100));
  EXPECT_EQ(Read(1, 5000, /*start=*/true), net::ERR_IO_PENDING);
  EXPECT_EQ(Read(2, 5000), net::ERR_IO_PENDING);
  EXPECT_EQ(Write(3, 7000), net::ERR_IO_PENDING);
  interceptor_.UpdateConditions(ThrottlingConditions(true, 0, 0, 0));
  ASSERT_EQ(completions_.size(), 3u);
  // The order is downloads, uploads, suspended. The write keeps its own result, while both reads
  // fail, including the suspended one.
  EXPECT_EQ(completions_[0].result, net::ERR_INTERNET_DISCONNECTED);
  EXPECT_EQ(completions_[1].result, 7000);
  EXPECT_EQ(completions_[2].result, net::ERR_INTERNET_DISCONNECTED);

  // New transfers: downloads fail at once, uploads pass, errors stay.
  EXPECT_EQ(Read(4, 10), net::ERR_INTERNET_DISCONNECTED);
  EXPECT_EQ(Write(5, 10), 10);
  // A transfer that has already failed keeps its own error and does not become
  // ERR_INTERNET_DISCONNECTED.
  EXPECT_EQ(interceptor_.ThrottleTransfer(net::ERR_FAILED, 0, env_.NowTicks(),
                                          false, false, Callback(6)),
            net::ERR_FAILED);

  // Held while offline: the download waits, without a timer, until the
  // conditions change.
  completions_.clear();
  interceptor_.HoldDownloadsWhenOffline(true);
  EXPECT_EQ(Read(7, 10), net::ERR_IO_PENDING);
  env_.FastForwardBy(TimeDelta::FromSeconds(60));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_TRUE(completions_.empty());
  // New throttling conditions start a fresh tick grid and arm the timer, so the held read now
  // finishes after one tick.
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0].id, 7);
  EXPECT_EQ(completions_[0].result, 10);
}

TEST_F(ThrottlingNetworkInterceptorTest, CancelForgetsOnlyThatCallback) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 200, 1500, 1500));
  // Kept in a variable because cancelling needs a copy of the very callback that was handed in.
  ThrottleCallback one = Callback(1);
  // The same callback goes into two lists: this read waits for the latency, and the write below
  // waits for throughput. Cancelling must find both.
  EXPECT_EQ(interceptor_.ThrottleTransfer(10, 10, env_.NowTicks(), true,
                                          false, one),
            net::ERR_IO_PENDING);
  EXPECT_EQ(interceptor_.ThrottleTransfer(10, 10, env_.NowTicks(), false,
                                          true, one),
            net::ERR_IO_PENDING);
  // This read shares the download direction but has its own callback, so it must survive the
  // cancellation.
  EXPECT_EQ(Read(2, 10), net::ERR_IO_PENDING);
  interceptor_.CancelThrottle(one);
  EXPECT_EQ(interceptor_.pending_count(), 1u);
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_EQ(completions_[0].id, 2);
}

TEST_F(ThrottlingNetworkInterceptorTest, ACallbackMayDestroyTheInterceptor) {
  auto interceptor =
      std::make_unique<ThrottlingNetworkInterceptor>(env_.GetMockTickClock());
  interceptor->UpdateConditions(ThrottlingConditions(false, 0, 1500, 0));
  int runs = 0;
  // The callback deletes the interceptor while OnTimer is still running it, so OnTimer must notice
  // through its weak handle and touch no member afterwards.
  ThrottleCallback destroy(base::BindReusable(
      [](std::unique_ptr<ThrottlingNetworkInterceptor>* owner, int* runs, int,
         int64_t) {
        ++*runs;
        owner->reset();
      },
      &interceptor, &runs));
  // Two one-packet reads finish on ticks 1 and 2, so the second is still pending when the first
  // callback runs.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(interceptor->ThrottleTransfer(10, 10, env_.NowTicks(), false,
                                            false, destroy),
              net::ERR_IO_PENDING);
  }
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(interceptor, nullptr);
  // The second read goes away with the interceptor, and its callback does not run.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace network
