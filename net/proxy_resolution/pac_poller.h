// PacPoller: re-runs the PAC decision of a configuration now and then and
// tells its owner when the decided script changes. After a failure it
// polls soon and then less and less often; after a success twice a day.

#ifndef NET_PROXY_RESOLUTION_PAC_POLLER_H_
#define NET_PROXY_RESOLUTION_PAC_POLLER_H_

#include <cstdint>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/proxy_resolution/pac_file_decider.h"

namespace net {

enum class PacPollMode : int32_t {
  // The next poll runs by itself after the delay.
  kUseTimer = 0,
  // The next poll waits for network activity after the delay.
  kStartAfterActivity = 1,
};

struct PacPollStep {
  base::TimeDelta delay;
  PacPollMode mode = PacPollMode::kUseTimer;
};

// The next delay after a decision that gave `last_error`, the current delay
// being `current_delay` (negative before the first poll).
PacPollStep PacPollSchedule(int last_error, base::TimeDelta current_delay);

class PacPoller {
 public:
  // (result, script data, effective configuration) of a changed decision.
  // Values, not references: the owner's handler may destroy the poller.
  using ChangeCallback =
      base::ReusableCallback<void(int, PacDecision, AnnotatedProxyConfig)>;

  // Starts polling. The fetchers, `net_log` and `clock` (the system clock
  // when null) must outlive the poller.
  PacPoller(ChangeCallback on_change, const AnnotatedProxyConfig& config,
            bool expects_script_bytes, PacScriptFetcher* script_fetcher,
            DhcpPacScriptFetcher* dhcp_script_fetcher, int last_error,
            PacDecision last_script_data, NetLog* net_log,
            bool quick_check_on, base::MonotonicClockSource* clock = nullptr);
  PacPoller(const PacPoller&) = delete;
  PacPoller& operator=(const PacPoller&) = delete;
  // Cancels a poll in progress; posted tasks do nothing after.
  ~PacPoller();

  // Network activity: polls when the schedule waits for it and is due.
  void OnLazyPoll();

  base::TimeDelta next_poll_delay() const { return next_poll_delay_; }
  PacPollMode next_poll_mode() const { return next_poll_mode_; }

 private:
  void StartPollTimer();
  void Poll();
  void OnPacFileDeciderCompleted(int result);
  void NotifyChange(int result);
  void ScheduleNext(base::TimeDelta current_delay);

  ChangeCallback on_change_;
  const AnnotatedProxyConfig config_;
  const bool expects_script_bytes_;
  PacScriptFetcher* const script_fetcher_;
  DhcpPacScriptFetcher* const dhcp_script_fetcher_;
  const int last_error_;
  const PacDecision last_script_data_;
  std::unique_ptr<PacFileDecider> decider_;
  base::TimeDelta next_poll_delay_;
  PacPollMode next_poll_mode_ = PacPollMode::kUseTimer;
  base::MonotonicTime last_poll_time_;
  NetLog* const net_log_;
  const bool quick_check_on_;
  base::MonotonicClockSource* const clock_;
  base::WeakHandleFactory<PacPoller> weak_factory_{this};
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PAC_POLLER_H_
