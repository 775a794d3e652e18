// ReplayBrowser: the desktop browser object over a recorded log played back
// in place of a browser. No process stands behind the recording, so
// closing it sends nothing and ends nothing.

#ifndef WEBDRIVER_REPLAY_BROWSER_H_
#define WEBDRIVER_REPLAY_BROWSER_H_

#include "webdriver/browser/vellum_desktop_impl.h"

namespace webdriver {

class ReplayBrowser : public VellumDesktopImpl {
 public:
  using VellumDesktopImpl::VellumDesktopImpl;
  ~ReplayBrowser() override;

  CommandStatus CloseImpl() override;
};

}  // namespace webdriver

#endif  // WEBDRIVER_REPLAY_BROWSER_H_
