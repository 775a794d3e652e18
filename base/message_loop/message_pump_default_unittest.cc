#include "base/message_loop/message_pump_default.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class ScriptedClient : public PumpClient {
 public:
  ScriptedClient(std::function<WorkPlan(int)> do_work,
                 std::function<void(int)> do_idle_work)
      : do_work_(std::move(do_work)), do_idle_work_(std::move(do_idle_work)) {}

  WorkPlan DoWork() override {
    do_work_times.push_back(MonotonicNow());
    return do_work_(static_cast<int>(do_work_times.size()));
  }
  void DoIdleWork() override { do_idle_work_(++idle_calls); }
  void AboutToSleep() override {}
  void NativeBatchBegins() override {}
  int32_t LoopDepth() override { return 1; }
  void WorkItemBegins() override {}
  void WorkItemEnds(int32_t) override {}

  std::vector<MonotonicTime> do_work_times;
  int idle_calls = 0;

 private:
  std::function<WorkPlan(int)> do_work_;
  std::function<void(int)> do_idle_work_;
};

WorkPlan NoDelayedWork() {
  WorkPlan plan;
  plan.delayed_run_time = MonotonicTime::Max();
  return plan;
}

TEST(MessagePumpDefaultTest, WakeUpsBeforeTheWaitCollapseIntoOne) {
  MessagePumpDefault pump;
  Thread waker("Waker");
  ASSERT_TRUE(waker.Start());
  ScriptedClient client(
      [&](int call) {
        if (call == 3) pump.Quit();
        return NoDelayedWork();
      },
      [&](int idle) {
        if (idle == 1) {
          // Both signals land before the wait: one early return only.
          pump.ScheduleWork();
          pump.ScheduleWork();
        } else {
          waker.GetTaskRunner()->PostDelayedTask(
              FROM_HERE,
              BindSingleUse([](MessagePump* pump) { pump->ScheduleWork(); },
                            &pump),
              TimeDelta::FromMilliseconds(30));
        }
      });
  pump.Run(&client);
  waker.Stop();
  ASSERT_EQ(client.do_work_times.size(), 3u);
  EXPECT_LT(client.do_work_times[1] - client.do_work_times[0],
            TimeDelta::FromSeconds(5));
  // The third DoWork waited for the other thread's wake-up.
  EXPECT_GE(client.do_work_times[2] - client.do_work_times[1],
            TimeDelta::FromMilliseconds(29));
}

// Another thread wakes the pump once after each DoWork. In every other
// round the pump's idle work waits for that wake-up, so that it lands
// before the pump goes to sleep; in the others it lands wherever the pump
// then is, mostly asleep. Every wake-up must end exactly one wait: a
// DoWork with no wake-up before it is a wait ended twice, and a lost
// wake-up leaves the pump asleep, which a watchdog ends as a failure.
TEST(MessagePumpDefaultTest, EveryWakeUpFromAnotherThreadEndsOneWait) {
  constexpr int kRounds = 2000;
  MessagePumpDefault pump;
  std::atomic<int> done_calls{0};
  std::atomic<int> requests{0};   // Raised just before each ScheduleWork.
  std::atomic<int> wake_ups{0};   // Raised once each ScheduleWork returned.
  std::atomic<int> unwoken_calls{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> lost{false};
  std::thread waker([&] {
    for (int round = 1; round <= kRounds && !lost.load(); ++round) {
      while (done_calls.load() < round && !lost.load())
        std::this_thread::yield();
      requests.store(round);
      pump.ScheduleWork();
      wake_ups.store(round);
    }
  });
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (finished.load()) return;
    lost.store(true);
    while (!finished.load()) {
      pump.ScheduleWork();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ScriptedClient client(
      [&](int call) {
        if (call >= 2 && requests.load() < call - 1) unwoken_calls.fetch_add(1);
        if (call == kRounds + 1 || lost.load()) pump.Quit();
        done_calls.store(call);
        return NoDelayedWork();
      },
      [&](int idle) {
        if (idle % 2 == 0) {
          while (wake_ups.load() < idle && !lost.load())
            std::this_thread::yield();
        }
      });
  pump.Run(&client);
  finished.store(true);
  waker.join();
  watchdog.join();
  EXPECT_FALSE(lost.load()) << "a wake-up was lost after "
                            << client.do_work_times.size() << " DoWork calls";
  EXPECT_EQ(unwoken_calls.load(), 0) << "waits ended without a wake-up";
  EXPECT_EQ(client.do_work_times.size(), static_cast<size_t>(kRounds + 1));
}

TEST(MessagePumpDefaultTest, QuitFromDoWorkSkipsIdleWork) {
  MessagePumpDefault pump;
  ScriptedClient client(
      [&](int) {
        pump.Quit();
        return WorkPlan();  // Immediate work would follow.
      },
      [](int) {});
  pump.Run(&client);
  EXPECT_EQ(client.do_work_times.size(), 1u);
  EXPECT_EQ(client.idle_calls, 0);
}

TEST(MessagePumpDefaultTest, DelayedWakeUpEndsTheWait) {
  MessagePumpDefault pump;
  ScriptedClient client(
      [&](int call) {
        if (call == 2) pump.Quit();
        WorkPlan plan;
        plan.recent_now = MonotonicNow();
        plan.delayed_run_time = plan.recent_now + TimeDelta::FromMilliseconds(20);
        return plan;
      },
      [](int) {});
  pump.Run(&client);
  ASSERT_EQ(client.do_work_times.size(), 2u);
  const TimeDelta waited = client.do_work_times[1] - client.do_work_times[0];
  EXPECT_GE(waited, TimeDelta::FromMilliseconds(19));
  EXPECT_LT(waited, TimeDelta::FromSeconds(5));
}

TEST(MessagePumpDefaultTest, NestedRunsQuitSeparately) {
  MessagePumpDefault pump;
  int outer_calls = 0;
  ScriptedClient inner(
      [&](int) {
        pump.Quit();
        return WorkPlan();
      },
      [](int) {});
  ScriptedClient outer(
      [&](int call) {
        ++outer_calls;
        if (call == 1) pump.Run(&inner);  // A nested loop inside a task.
        if (call == 2) pump.Quit();
        return WorkPlan();
      },
      [](int) {});
  pump.Run(&outer);
  EXPECT_EQ(inner.do_work_times.size(), 1u);
  EXPECT_EQ(outer_calls, 2);
}

TEST(MakePumpTest, MakesThePumpOfEachType) {
  EXPECT_NE(dynamic_cast<MessagePumpDefault*>(
                MakePump(MessagePumpType::DEFAULT).get()),
            nullptr);
  EXPECT_FALSE(MakePump(MessagePumpType::DEFAULT)->RunsNativeEventLoop());
  EXPECT_TRUE(MakePump(MessagePumpType::UI)->RunsNativeEventLoop());
  EXPECT_DEATH(MakePump(MessagePumpType::CUSTOM), "");
  EXPECT_EQ(DefaultLeeway(), TimeDelta::FromMilliseconds(8));
}

}  // namespace
}  // namespace base
