// MessagePumpDefault: the pump of threads that only run tasks. It sleeps
// on a futex word between DoWork calls; ScheduleWork sets the word and
// enters the kernel only when the pump's thread sleeps on it.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_

#include <atomic>
#include <cstdint>

#include "base/message_loop/message_pump.h"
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
  // kNoWork, kWorkScheduled, or kSleeping: the pump's thread waits in the
  // kernel on this word, and the ScheduleWork that finds it so wakes it.
  std::atomic<uint32_t> wake_state_{0};
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
