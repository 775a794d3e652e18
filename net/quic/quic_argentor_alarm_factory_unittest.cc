/*
 * Drives alarms from the factory on a mock clock and checks when their delegates run. The
 * fixture's delegates add to one shared counter, fired_, so a test moves time forward and compares
 * the count. LaggingClock lets the QUIC time fall behind the mock time, which is how an early
 * timer is produced. The last test leaves the factory out and records which hooks the QuicAlarm
 * base class calls.
 */
#include "net/quic/quic_argentor_alarm_factory.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// The QUIC clock follows the mock clock, minus a lag the test sets.
class LaggingClock : public QuicClock {
 public:
  explicit LaggingClock(base::MockTimeEnvironment* env) : env_(env) {}
  // With the mock clock at 1,010,000 microseconds and a lag of 5 this reads 1,009,995.
  QuicTime Now() const override {
    return QuicTime::FromMicroseconds(
        (env_->NowTicks() - base::MonotonicTime()).InMicroseconds() - lag_us);
  }
  int64_t lag_us = 0;

 private:
  base::MockTimeEnvironment* const env_;
};

class CountingDelegate : public QuicAlarm::Delegate {
 public:
  explicit CountingDelegate(int* fired) : fired_(fired) {}
  void OnAlarm() override { ++*fired_; }

 private:
  int* const fired_;
};

class QuicAlarmFactoryTest : public testing::Test {
 protected:
  std::unique_ptr<QuicAlarm::Delegate> Delegate() {
    return std::make_unique<CountingDelegate>(&fired_);
  }
  QuicTime In(int64_t us) const {
    return clock_.Now() + QuicTimeDelta::FromMicroseconds(us);
  }

  // The order matters: the clock and the factory take what was declared above them, and
  // destruction runs the other way round.
  base::MockTimeEnvironment env_;
  LaggingClock clock_{&env_};
  QuicArgentorAlarmFactory factory_{env_.runner(), &clock_};
  int fired_ = 0;
};

TEST_F(QuicAlarmFactoryTest, FiresAtTheDeadline) {
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  std::unique_ptr<QuicAlarm> alarm = factory_.CreateAlarm(Delegate());
  alarm->Set(In(10000));
  // One microsecond short of the deadline, to pin the exact moment.
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(9999));
  EXPECT_EQ(0, fired_);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(1, fired_);
  EXPECT_FALSE(alarm->IsSet());
}

// A timer that runs before the QUIC clock reaches the deadline arms again
// for the rest.
TEST_F(QuicAlarmFactoryTest, EarlyTimerReArms) {
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  std::unique_ptr<QuicAlarm> alarm = factory_.CreateAlarm(Delegate());
  alarm->Set(In(10000));
  // Set after arming, so 10000 microseconds later the QUIC clock still stands 5 short of the
  // deadline; the alarm must stay set and fire after those 5.
  clock_.lag_us = 5;
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(10000));
  EXPECT_EQ(0, fired_);
  EXPECT_TRUE(alarm->IsSet());
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(5));
  EXPECT_EQ(1, fired_);
}

TEST_F(QuicAlarmFactoryTest, CancelAndUpdate) {
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  std::unique_ptr<QuicAlarm> alarm = factory_.CreateAlarm(Delegate());
  alarm->Set(In(1000));
  alarm->Cancel();
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(0, fired_) << "a cancelled alarm leaves its delegate alone";

  alarm->Set(In(1000));
  // A move of 4000 microseconds is past the granularity of 100, so the timer is moved and the
  // first deadline passes silently.
  alarm->Update(In(5000), QuicTimeDelta::FromMicroseconds(100));
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1000));
  EXPECT_EQ(0, fired_) << "moved later";
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(4000));
  EXPECT_EQ(1, fired_);
}

// A delegate that arms its alarm again, as a connection does after each
// expiry: every arming fires once, at its own deadline, and an alarm
// destroyed while armed never runs its delegate.
TEST_F(QuicAlarmFactoryTest, ReArmedFromItsDelegateFiresEachTime) {
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  class ReArming : public QuicAlarm::Delegate {
   public:
    explicit ReArming(int* fired) : fired_(fired) {}
    void OnAlarm() override {
      ++*fired_;
      // Setting the alarm from its own delegate works because Fire clears the deadline first;
      // otherwise Set's check for an unset alarm would fail.
      if (*fired_ < 3) rearm();
    }
    std::function<void()> rearm;

   private:
    int* const fired_;
  };
  auto owned = std::make_unique<ReArming>(&fired_);
  // The factory call below takes ownership of the delegate; this pointer is good as long as the
  // alarm lives.
  ReArming* delegate = owned.get();
  std::unique_ptr<QuicAlarm> alarm = factory_.CreateAlarm(std::move(owned));
  delegate->rearm = [&] { alarm->Set(In(1000)); };
  alarm->Set(In(1000));
  for (int expected = 1; expected <= 3; ++expected) {
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(999));
    EXPECT_EQ(expected - 1, fired_);
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(expected, fired_);
  }
  EXPECT_FALSE(alarm->IsSet());
  alarm->Set(In(1000));
  alarm.reset();
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(3, fired_);
}

// Five alarms fit the arena; from an offset past 264 they go to the heap
// and work the same.
TEST_F(QuicAlarmFactoryTest, ArenaHoldsFiveAlarms) {
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  QuicConnectionArena arena;
  std::vector<QuicArenaScopedAlarm> alarms;
  for (int i = 0; i < 6; ++i) {
    alarms.push_back(factory_.CreateAlarm(Delegate(), &arena));
    EXPECT_EQ(i < 5, alarms.back().is_in_arena()) << i;
  }
  // Five slots of 56 bytes. The sixth request found 280 past the last possible start, 320 - 56 =
  // 264, and left the offset alone.
  EXPECT_EQ(280u, arena.offset());
  QuicConnectionArena nearly_full;
  nearly_full.set_offset_for_testing(264);
  alarms.push_back(factory_.CreateAlarm(Delegate(), &nearly_full));
  EXPECT_TRUE(alarms.back().is_in_arena()) << "264 still leaves one slot";
  nearly_full.set_offset_for_testing(265);
  alarms.push_back(factory_.CreateAlarm(Delegate(), &nearly_full));
  EXPECT_FALSE(alarms.back().is_in_arena());
  alarms.push_back(factory_.CreateAlarm(Delegate(), nullptr));
  EXPECT_FALSE(alarms.back().is_in_arena());
  for (QuicArenaScopedAlarm& alarm : alarms) alarm->Set(In(100));
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(100));
  // Six alarms from the loop and three made after it.
  EXPECT_EQ(9, fired_);
  // nearly_full was declared after the vector and so dies before it; the alarm built in it must be
  // destroyed while that memory still exists.
  alarms.clear();
}

// The base's update of a set alarm runs UpdateImpl, whose default disarms
// and arms again; an unset alarm is only armed, and a move within the
// granularity changes nothing.
TEST(QuicAlarmTest, UpdateGoesThroughUpdateImpl) {
  class RecordingAlarm : public QuicAlarm {
   public:
    explicit RecordingAlarm(std::vector<std::string>* calls)
        : QuicAlarm(nullptr), calls_(calls) {}

   protected:
    void SetImpl() override { calls_->push_back("set " + Deadline()); }
    void CancelImpl() override { calls_->push_back("cancel"); }
    void UpdateImpl() override {
      calls_->push_back("update");
      QuicAlarm::UpdateImpl();
    }

   private:
    std::string Deadline() const {
      return std::to_string(deadline().ToMicroseconds());
    }
    std::vector<std::string>* const calls_;
  };
  std::vector<std::string> calls;
  RecordingAlarm alarm(&calls);
  const QuicTimeDelta granularity = QuicTimeDelta::FromMicroseconds(100);
  // Unset, so this arms at 1000. The move to 1050 is 50, under the granularity, and leaves no
  // trace; the move to 2000 gives update, cancel and set, the last already reading the new
  // deadline.
  alarm.Update(QuicTime::FromMicroseconds(1000), granularity);
  alarm.Update(QuicTime::FromMicroseconds(1050), granularity);
  alarm.Update(QuicTime::FromMicroseconds(2000), granularity);
  alarm.Update(QuicTime::Zero(), granularity);
  EXPECT_EQ((std::vector<std::string>{"set 1000", "update", "cancel",
                                      "set 2000", "cancel"}),
            calls);
  EXPECT_FALSE(alarm.IsSet());
}

}  // namespace
}  // namespace net
