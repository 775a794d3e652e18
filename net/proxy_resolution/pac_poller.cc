#include "net/proxy_resolution/pac_poller.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"

namespace net {

PacPollStep PacPollSchedule(int last_error, base::TimeDelta current_delay) {
  if (last_error == OK) {
    return {base::TimeDelta::FromHours(12), PacPollMode::kStartAfterActivity};
  }
  if (current_delay.IsNegative()) {
    return {base::TimeDelta::FromSeconds(8), PacPollMode::kUseTimer};
  }
  switch (current_delay.InSeconds()) {
    case 8:
      return {base::TimeDelta::FromSeconds(32),
              PacPollMode::kStartAfterActivity};
    case 32:
      return {base::TimeDelta::FromSeconds(120),
              PacPollMode::kStartAfterActivity};
    default:
      return {base::TimeDelta::FromHours(4), PacPollMode::kStartAfterActivity};
  }
}

PacPoller::PacPoller(ChangeCallback on_change,
                     const AnnotatedProxyConfig& config,
                     bool expects_script_bytes,
                     PacScriptFetcher* script_fetcher,
                     DhcpPacScriptFetcher* dhcp_script_fetcher,
                     int last_error, PacDecision last_script_data,
                     NetLog* net_log, bool quick_check_on,
                     base::MonotonicClockSource* clock)
    : on_change_(std::move(on_change)),
      config_(config),
      expects_script_bytes_(expects_script_bytes),
      script_fetcher_(script_fetcher),
      dhcp_script_fetcher_(dhcp_script_fetcher),
      last_error_(last_error),
      last_script_data_(std::move(last_script_data)),
      net_log_(net_log),
      quick_check_on_(quick_check_on),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  last_poll_time_ = clock_->Now();
  ScheduleNext(base::TimeDelta::FromSeconds(-1));
}

PacPoller::~PacPoller() = default;

void PacPoller::ScheduleNext(base::TimeDelta current_delay) {
  PacPollStep step = PacPollSchedule(last_error_, current_delay);
  next_poll_delay_ = step.delay;
  next_poll_mode_ = step.mode;
  if (next_poll_mode_ == PacPollMode::kUseTimer) StartPollTimer();
}

void PacPoller::StartPollTimer() {
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&PacPoller::Poll, weak_factory_.GetWeakHandle()),
      next_poll_delay_);
}

void PacPoller::OnLazyPoll() {
  if (next_poll_mode_ != PacPollMode::kStartAfterActivity || decider_) return;
  if (clock_->Now() - last_poll_time_ < next_poll_delay_) return;
  Poll();
}

void PacPoller::Poll() {
  last_poll_time_ = clock_->Now();
  decider_ = std::make_unique<PacFileDecider>(script_fetcher_,
                                              dhcp_script_fetcher_, net_log_);
  decider_->set_quick_check_on(quick_check_on_);
  int rv = decider_->Start(
      config_, base::TimeDelta(), expects_script_bytes_,
      base::BindSingleUse(&PacPoller::OnPacFileDeciderCompleted, this));
  if (rv != ERR_IO_PENDING) OnPacFileDeciderCompleted(rv);
}

void PacPoller::OnPacFileDeciderCompleted(int result) {
  const PacDecision& found = decider_->script_data();
  bool changed = result != last_error_;
  if (!changed && result == OK) {
    changed = !found.data || !last_script_data_.data ||
              !found.data->Equals(*last_script_data_.data) ||
              found.from_auto_detect != last_script_data_.from_auto_detect;
  }
  if (changed) {
    // The decider stays: its results go with the change, and no further
    // poll is scheduled until the owner replaces this poller.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&PacPoller::NotifyChange,
                                       weak_factory_.GetWeakHandle(), result));
    return;
  }
  decider_.reset();
  ScheduleNext(next_poll_delay_);
}

void PacPoller::NotifyChange(int result) {
  ChangeCallback on_change = on_change_;
  on_change.Run(result, decider_->script_data(), decider_->effective_config());
}

}  // namespace net
