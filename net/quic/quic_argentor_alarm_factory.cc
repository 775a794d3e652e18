#include "net/quic/quic_argentor_alarm_factory.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"

namespace net {

namespace {

// An alarm over a one-shot timer; it is its own tick clock, reading the
// QUIC clock.
class Alarm : public QuicAlarm, public base::MonotonicClockSource {
 public:
  Alarm(std::unique_ptr<Delegate> delegate, const QuicClock* clock,
        base::TaskRunnerRef<base::SequencedTaskRunner> runner)
      : QuicAlarm(std::move(delegate)),
        clock_(clock),
        timer_(std::make_unique<base::OneShotTimer>(this)),
        fire_(base::BindReusable([](Alarm* self) { self->OnAlarm(); }, this)) {
    timer_->SetTaskRunner(std::move(runner));
  }
  ~Alarm() override { timer_.reset(); }

  base::MonotonicTime Now() override {
    return base::MonotonicTime::FromMicroseconds(clock_->Now().ToMicroseconds());
  }

 protected:
  void SetImpl() override {
    const int64_t delay_us = (deadline() - clock_->Now()).ToMicroseconds();
    // The timer holds a share of the task and the alarm owns the timer: the
    // task never runs after the alarm is gone. Bound once, as a busy
    // connection arms its alarm again for nearly every burst it writes.
    timer_->Start(FROM_HERE, base::TimeDelta::FromMicroseconds(delay_us), fire_);
  }
  void CancelImpl() override { timer_->Stop(); }

 private:
  void OnAlarm() {
    // The clock moved back or the timer ran early: wait for the rest.
    if (clock_->Now() < deadline()) {
      SetImpl();
      return;
    }
    Fire();
  }

  const QuicClock* const clock_;
  std::unique_ptr<base::OneShotTimer> timer_;
  const base::ReusableClosure fire_;
};

static_assert(sizeof(Alarm) <= QuicConnectionArena::kAlarmSlot,
              "an alarm fits one arena slot");

}  // namespace

QuicArgentorAlarmFactory::QuicArgentorAlarmFactory(
    base::TaskRunnerRef<base::SequencedTaskRunner> runner, const QuicClock* clock)
    : runner_(std::move(runner)), clock_(clock) {}

QuicArgentorAlarmFactory::~QuicArgentorAlarmFactory() = default;

std::unique_ptr<QuicAlarm> QuicArgentorAlarmFactory::CreateAlarm(
    std::unique_ptr<QuicAlarm::Delegate> delegate) {
  return std::make_unique<Alarm>(std::move(delegate), clock_, runner_);
}

QuicArenaScopedAlarm QuicArgentorAlarmFactory::CreateAlarm(
    std::unique_ptr<QuicAlarm::Delegate> delegate, QuicConnectionArena* arena) {
  if (arena) {
    if (void* slot = arena->Allocate()) {
      return QuicArenaScopedAlarm(
          new (slot) Alarm(std::move(delegate), clock_, runner_), true);
    }
    LOG(ERROR) << "QUIC connection arena full; alarm on the heap";
  }
  return QuicArenaScopedAlarm(new Alarm(std::move(delegate), clock_, runner_),
                              false);
}

}  // namespace net
