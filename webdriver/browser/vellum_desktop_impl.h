// VellumDesktopImpl: a browser process this server started on this machine,
// with the temporary profile and extension directories made for it. Closing
// it ends and reaps the process and then removes the directories, so that
// a client told its session has ended finds nothing left on disk; a browser
// that ended without a close leaves them for debugging.

#ifndef WEBDRIVER_BROWSER_VELLUM_DESKTOP_IMPL_H_
#define WEBDRIVER_BROWSER_VELLUM_DESKTOP_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/command_line.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "webdriver/browser/vellum_impl.h"
#include "webdriver/common/session_utils.h"

namespace webdriver {

class VellumDesktopImpl : public BrowserImpl {
 public:
  // The paths of existing directories in the two owners move into the
  // browser's own owners.
  VellumDesktopImpl(const BrowserInfo& info, std::set<WindowType> window_types,
                    std::unique_ptr<DizIrireClient> client,
                    PageListenerList page_listeners,
                    const std::optional<MobileDevice>& mobile_device,
                    const std::string& page_load_strategy,
                    base::Process process,
                    const base::CommandLine& command_line,
                    RetryingTempDir* user_data_dir,
                    RetryingTempDir* extension_dir,
                    bool network_connection_enabled,
                    bool auto_accept_beforeunload, bool extension_targets,
                    bool quit_gracefully);
  ~VellumDesktopImpl() override;

  // Browser:
  CommandStatus AsDesktop(VellumDesktopImpl** desktop) override;
  std::string OperatingSystemName() const override;
  bool EmulatesMobile() const override;
  bool HasTouch() const override;
  CommandStatus Close() override;
  CommandStatus CloseImpl() override;

  // Waits for a page whose URL begins with `url_prefix` and for its loading.
  CommandStatus WaitForPageToLoad(const std::string& url_prefix,
                                  base::TimeDelta timeout, bool w3c);
  bool NetworkConnectionEnabled() const { return network_connection_enabled_; }
  int32_t NetworkConnection() const { return network_connection_; }
  void SetNetworkConnection(int32_t type) { network_connection_ = type; }
  const base::CommandLine& BrowserCommandLine() const { return command_line_; }
  base::ProcessId ProcessId() const { return process_.Pid(); }
  // Ends the browser process and its group without reaping it (the close
  // that follows does): SIGTERM, then SIGKILL once `grace` has passed or
  // the process has ended, for a browser whose page never lets its SIGTERM
  // handler run, and for what a wrapper script started beside it. Nothing
  // is sent without a process id of its own.
  void SignalEnd(base::TimeDelta grace);
  // The grace the server gives a browser it ends while shutting down: short
  // enough that its session still reaps it and removes its profile within
  // the shutdown's bound.
  static constexpr base::TimeDelta kEndGrace = base::TimeDelta::FromSeconds(2);
  // `given_up` is set from another thread when the server stops waiting
  // for the session (half-way through its shutdown's bound). A graceful
  // close then stops waiting for the browser to end in order and ends it
  // as SignalEnd does. May be null (nobody gives up).
  void SetGivenUpFlag(std::shared_ptr<const std::atomic<bool>> given_up) {
    given_up_ = std::move(given_up);
  }

 private:
  CommandStatus CloseGracefully();
  bool GivenUp() const;
  // Waits up to `timeout` for the browser to end, without reaping it; stops
  // early once the server has given up. True when it has ended.
  bool AwaitExitUnlessGivenUp(base::TimeDelta timeout);
  // SIGKILL to the browser and its group, then the browser is reaped.
  CommandStatus KillAndReap();

  base::Process process_;
  base::CommandLine command_line_;
  RetryingTempDir user_data_dir_;
  RetryingTempDir extension_dir_;
  bool network_connection_enabled_;
  int32_t network_connection_ = 6;
  bool quit_gracefully_;
  std::shared_ptr<const std::atomic<bool>> given_up_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_DESKTOP_IMPL_H_
