// The load-wait policy of a top-level page: whether a navigation is still
// pending in the frame the session's commands address.
//
// LoadStateTracker keeps a loading state per frame from protocol events,
// resets the current frame after navigation commands and, while the state is
// unknown, settles it by probing the page. NoWaitPolicy never waits.

#ifndef WEBDRIVER_BROWSER_NAVIGATION_TRACKER_H_
#define WEBDRIVER_BROWSER_NAVIGATION_TRACKER_H_

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DizIrireClient;
class WebView;

class LoadWaitPolicy : public DizIrireEventListener {
 public:
  ~LoadWaitPolicy() override = default;

  virtual CommandStatus HasPendingNavigation(const Deadline& deadline,
                                             bool* is_pending) = 0;
  // Set while the page stops a load after a time-out.
  virtual void SetTimedOut(bool timed_out) = 0;
  // The frame later waits are about; empty for the main frame.
  virtual void SetCurrentFrame(const std::string& frame_id) = 0;
  virtual bool DoesNotWaitForLoads() const = 0;
};

enum class LoadingState : int32_t {
  Unknown = 0,
  Loading = 1,
  NotLoading = 2,
};

class LoadStateTracker : public LoadWaitPolicy {
 public:
  // Registers itself on `client`; `page` evaluates document.readyState.
  LoadStateTracker(DizIrireClient* client, WebView* page, bool eager);
  ~LoadStateTracker() override;

  LoadStateTracker(const LoadStateTracker&) = delete;
  LoadStateTracker& operator=(const LoadStateTracker&) = delete;

  // DizIrireEventListener:
  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // LoadWaitPolicy:
  CommandStatus HasPendingNavigation(const Deadline& deadline,
                                     bool* is_pending) override;
  void SetTimedOut(bool timed_out) override;
  void SetCurrentFrame(const std::string& frame_id) override;
  bool DoesNotWaitForLoads() const override;

 private:
  void ResetToMainFrame(LoadingState state);
  void UntrackCurrentFrame();
  CommandStatus CheckReadyState(const Deadline& deadline);
  CommandStatus ProbeDocument(const Deadline& deadline, bool* decided,
                              bool* is_pending);

  DizIrireClient* client_;
  WebView* page_;
  const std::string main_frame_id_;
  std::string current_frame_id_;
  const bool eager_;
  bool timed_out_ = false;
  std::unordered_map<std::string, LoadingState> frame_states_;
  // Written while no frame is tracked; never decides an answer.
  LoadingState spare_state_ = LoadingState::Unknown;
  LoadingState* current_state_ = &spare_state_;
};

class NoWaitPolicy : public LoadWaitPolicy {
 public:
  NoWaitPolicy() = default;
  ~NoWaitPolicy() override = default;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  CommandStatus HasPendingNavigation(const Deadline& deadline,
                                     bool* is_pending) override;
  void SetTimedOut(bool timed_out) override;
  void SetCurrentFrame(const std::string& frame_id) override;
  bool DoesNotWaitForLoads() const override;
};

// Network error codes keyed by name without the "ERR_" prefix
// ("NAME_NOT_RESOLVED" -> -105). Built once per process.
const std::unordered_map<std::string, int32_t>& NetErrorCodesByName();

// Probe failures the page's wait understands pass through; anything else
// becomes "cannot determine loading status" with `status` as its cause.
CommandStatus MakeLoadStatusError(const CommandStatus& status);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_NAVIGATION_TRACKER_H_
