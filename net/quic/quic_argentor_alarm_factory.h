// QuicArgentorAlarmFactory: the QUIC library's alarms on the network
// thread's task runner, each over a one-shot timer that reads the QUIC
// clock.

#ifndef NET_QUIC_QUIC_ARGENTOR_ALARM_FACTORY_H_
#define NET_QUIC_QUIC_ARGENTOR_ALARM_FACTORY_H_

#include <memory>

#include "base/task/sequenced_task_runner.h"
#include "net/quic/quic_alarm.h"
#include "net/quic/quic_time.h"

namespace net {

class QuicArgentorAlarmFactory : public QuicAlarmFactory {
 public:
  QuicArgentorAlarmFactory(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
                           const QuicClock* clock);
  ~QuicArgentorAlarmFactory() override;

  std::unique_ptr<QuicAlarm> CreateAlarm(
      std::unique_ptr<QuicAlarm::Delegate> delegate) override;
  QuicArenaScopedAlarm CreateAlarm(std::unique_ptr<QuicAlarm::Delegate> delegate,
                                   QuicConnectionArena* arena) override;

 private:
  base::TaskRunnerRef<base::SequencedTaskRunner> runner_;
  const QuicClock* const clock_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ARGENTOR_ALARM_FACTORY_H_
