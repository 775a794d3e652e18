// MessagePumpDefault: the pump of threads that only run tasks. It sleeps on
// an event between DoWork calls; ScheduleWork signals the event.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_

#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"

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
  bool keep_running_ = true;
  WaitableEvent event_{WaitableEvent::ResetMode::AUTO,
                       WaitableEvent::StartState::UNSIGNALED};
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
