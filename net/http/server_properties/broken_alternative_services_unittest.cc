/*
 * Checks how long a broken alternative service stays broken, how repeated breaks grow, and how
 * entries leave the table. Time is mocked: a test marks services, fast-forwards the environment so
 * that the expiry timer fires, then asks the table or reads what the delegate recorded. The
 * fixture is itself the delegate, so expiries land in one vector in the order they are reported.
 * The lifetime test builds its own environment and delegate, because there the table must be
 * destroyed before time advances.
 */
#include "net/http/server_properties/broken_alternative_services.h"

#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace net {
namespace {

class BrokenAlternativeServicesTest
    : public testing::Test,
      public BrokenAlternativeServices::Delegate {
 protected:
  void OnExpireBrokenAlternativeService(
      const AlternativeService& service,
      const NetworkAnonymizationKey&) override {
    expired_.push_back(service);
  }

  // Keys differ only in port, so a test picks distinct services by number.
  static BrokenAlternativeService Key(uint16_t port) {
    return BrokenAlternativeService(
        AlternativeService(NextProto::kProtoQUIC, "alt.example", port),
        NetworkAnonymizationKey(), false);
  }

  // How long the next break of `key` lasts.
  base::TimeDelta NextBreak(const BrokenAlternativeService& key) {
    // Advancing by exactly the reported duration leaves the key expired but still counted, so the
    // next call measures the following step of the backoff.
    broken_.MarkBroken(key);
    base::MonotonicTime until;
    EXPECT_TRUE(broken_.IsBroken(key, &until));
    const base::TimeDelta lasts = until - env_.NowTicks();
    env_.FastForwardBy(lasts);
    EXPECT_FALSE(broken_.IsBroken(key));
    return lasts;
  }

  base::MockTimeEnvironment env_;
  std::vector<AlternativeService> expired_;
  // Members are initialised in declaration order and destroyed in reverse, so env_ must stay above
  // broken_, which takes its clock.
  BrokenAlternativeServices broken_{200, this, env_.GetMockTickClock()};
};

TEST_F(BrokenAlternativeServicesTest, BreaksDoubleUpToTwoDays) {
  const BrokenAlternativeService key = Key(443);
  std::vector<int64_t> seconds;
  for (int i = 0; i < 12; ++i) seconds.push_back(NextBreak(key).InSeconds());
  // 300 s doubles nine times to 153600 s; the next doubling, 307200 s, is cut to 172800 s, which
  // is two days.
  EXPECT_EQ((std::vector<int64_t>{300, 600, 1200, 2400, 4800, 9600, 19200,
                                  38400, 76800, 153600, 172800, 172800}),
            seconds);
  // A break that expired stays recently broken; confirming forgets it.
  EXPECT_TRUE(broken_.WasRecentlyBroken(key));
  broken_.Confirm(key);
  EXPECT_FALSE(broken_.WasRecentlyBroken(key));
  EXPECT_EQ(300, NextBreak(key).InSeconds());
}

TEST_F(BrokenAlternativeServicesTest, InitialDelayIsClamped) {
  struct Case {
    base::TimeDelta initial;
    std::optional<bool> exponential;
    std::vector<int64_t> ms;
  };
  // 500 ms is raised to 1 s and 10 min lowered to 5 min. With exponential set to false only the
  // first break uses the 2 s; the second lasts 300 s and doubling goes on from there.
  const Case cases[] = {
      {base::TimeDelta::FromMilliseconds(500), std::nullopt, {1000, 2000}},
      {base::TimeDelta::FromMinutes(10), std::nullopt, {300000, 600000}},
      {base::TimeDelta::FromSeconds(2), false, {2000, 300000, 600000}},
  };
  // A fresh port for each case keeps the break count of earlier cases out of the result.
  uint16_t port = 1;
  for (const Case& c : cases) {
    broken_.SetDelayParams(c.initial, c.exponential);
    const BrokenAlternativeService key = Key(port++);
    std::vector<int64_t> ms;
    for (size_t i = 0; i < c.ms.size(); ++i)
      ms.push_back(NextBreak(key).InMilliseconds());
    EXPECT_EQ(c.ms, ms) << c.initial.InMilliseconds();
  }
}

TEST_F(BrokenAlternativeServicesTest, RemarkingKeepsExpiryButGrowsNextBreak) {
  const BrokenAlternativeService key = Key(443);
  broken_.MarkBroken(key);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(100));
  broken_.MarkBroken(key);
  // 100 s plus 200 s reaches the expiry set by the first mark; had the second mark restarted the
  // break, it would end at 400 s.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(200));
  EXPECT_FALSE(broken_.IsBroken(key));
  // Two earlier breaks: the third lasts four times the first.
  EXPECT_EQ(1200, NextBreak(key).InSeconds());
}

TEST_F(BrokenAlternativeServicesTest, EqualExpiriesExpireInMarkingOrder) {
  // Marked out of port order, so a table that broke ties by port would fail here.
  broken_.MarkBroken(Key(3));
  broken_.MarkBroken(Key(1));
  broken_.MarkBroken(Key(2));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(300));
  EXPECT_EQ((std::vector<AlternativeService>{Key(3).alternative_service,
                                             Key(1).alternative_service,
                                             Key(2).alternative_service}),
            expired_);
}

TEST_F(BrokenAlternativeServicesTest, NetworkChangeUnbreaksOnlyItsServices) {
  EXPECT_FALSE(broken_.OnDefaultNetworkChanged());
  broken_.MarkBrokenUntilDefaultNetworkChanges(Key(1));
  broken_.MarkBroken(Key(2));
  EXPECT_TRUE(broken_.OnDefaultNetworkChanged());
  EXPECT_FALSE(broken_.IsBroken(Key(1)));
  EXPECT_FALSE(broken_.WasRecentlyBroken(Key(1)));
  EXPECT_TRUE(broken_.IsBroken(Key(2)));
  EXPECT_FALSE(broken_.OnDefaultNetworkChanged());
}

TEST(BrokenAlternativeServicesLifetimeTest, TimerAfterDestructionDoesNothing) {
  base::MockTimeEnvironment env;
  struct Counter : BrokenAlternativeServices::Delegate {
    void OnExpireBrokenAlternativeService(
        const AlternativeService&, const NetworkAnonymizationKey&) override {
      ++count;
    }
    int count = 0;
  } counter;
  {
    BrokenAlternativeServices broken(200, &counter, env.GetMockTickClock());
    broken.MarkBroken(BrokenAlternativeService(
        AlternativeService(NextProto::kProtoQUIC, "", 443),
        NetworkAnonymizationKey(), false));
  }
  env.FastForwardBy(base::TimeDelta::FromSeconds(600));
  EXPECT_EQ(0, counter.count);
}

}  // namespace
}  // namespace net
