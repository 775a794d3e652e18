// MessagePumpDefault: the pump of threads that only run tasks. It sleeps on
// a condition variable between DoWork calls; ScheduleWork sets a flag and
// signals it.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_

#include "base/message_loop/message_pump.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();
  ~MessagePumpDefault() override;

  // Each Run level keeps its own quit state, so a nested Run inside a task
  // and the outer Run quit separately.
  void Run(PumpClient* client) override;
  void Quit() override;
  // Any thread. A signal that arrives while the pump is busy makes its next
  // wait return at once.
  void ScheduleWork() override;
  // Nothing to do: the wait time comes from DoWork.
  void ScheduleDelayedWork(const WorkPlan& plan) override;

 private:
  // Returns when work was scheduled or `max_time` passed, and consumes the
  // request.
  void WaitForWork(TimeDelta max_time);

  bool keep_running_ = true;
  Lock lock_;
  ConditionVariable wake_{&lock_};
  // Guarded by lock_.
  bool work_scheduled_ = false;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
