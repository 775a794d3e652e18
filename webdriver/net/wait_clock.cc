#include "webdriver/net/wait_clock.h"

#include <atomic>

#include "base/threading/platform_thread.h"

namespace webdriver {

namespace {

class SystemWaitClock final : public WaitClock {
 public:
  base::MonotonicTime NowOnClock() override { return base::MonotonicNow(); }
  void SleepOnClock(base::TimeDelta duration) override {
    base::SleepFor(duration);
  }
};

SystemWaitClock g_system_clock;
std::atomic<WaitClock*> g_clock{&g_system_clock};

}  // namespace

base::MonotonicTime WaitClock::Now() {
  return g_clock.load(std::memory_order_acquire)->NowOnClock();
}

void WaitClock::Sleep(base::TimeDelta duration) {
  g_clock.load(std::memory_order_acquire)->SleepOnClock(duration);
}

ScopedWaitClockForTesting::ScopedWaitClockForTesting(WaitClock* clock)
    : previous_(g_clock.exchange(clock, std::memory_order_acq_rel)) {}

ScopedWaitClockForTesting::~ScopedWaitClockForTesting() {
  g_clock.store(previous_, std::memory_order_release);
}

SteppingWaitClock::SteppingWaitClock() : start_(base::MonotonicNow()) {}

base::MonotonicTime SteppingWaitClock::NowOnClock() { return start_ + slept_; }

void SteppingWaitClock::SleepOnClock(base::TimeDelta duration) {
  slept_ = slept_ + duration;
  ++sleep_count_;
}

base::TimeDelta SteppingWaitClock::slept() const { return slept_; }
int SteppingWaitClock::sleep_count() const { return sleep_count_; }

}  // namespace webdriver
