// ReplayBrowser: the desktop browser object over a connection that plays a
// recorded server log back. No browser process stands behind a recording,
// so closing the browser sends no command and ends no process; everything
// else is the desktop browser's.

#ifndef WEBDRIVER_LOG_REPLAY_REPLAY_BROWSER_H_
#define WEBDRIVER_LOG_REPLAY_REPLAY_BROWSER_H_

#include "webdriver/browser/vellum_desktop_impl.h"

namespace webdriver {

class ReplayBrowser : public VellumDesktopImpl {
 public:
  using VellumDesktopImpl::VellumDesktopImpl;
  ~ReplayBrowser() override;

  CommandStatus CloseImpl() override;
};

}  // namespace webdriver

#endif  // WEBDRIVER_LOG_REPLAY_REPLAY_BROWSER_H_
