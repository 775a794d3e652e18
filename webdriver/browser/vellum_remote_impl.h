// RemoteBrowser: a browser that was running before the session attached to
// it through its debugging address. Closing it leaves it running.

#ifndef WEBDRIVER_BROWSER_VELLUM_REMOTE_IMPL_H_
#define WEBDRIVER_BROWSER_VELLUM_REMOTE_IMPL_H_

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "webdriver/browser/vellum_impl.h"

namespace webdriver {

class RemoteBrowser : public BrowserImpl {
 public:
  RemoteBrowser(const BrowserInfo& info, std::set<WindowType> window_types,
                std::unique_ptr<DizIrireClient> client,
                PageListenerList page_listeners,
                const std::optional<MobileDevice>& mobile_device,
                const std::string& page_load_strategy,
                bool auto_accept_beforeunload, bool extension_targets);
  ~RemoteBrowser() override;

  CommandStatus AsDesktop(VellumDesktopImpl** desktop) override;
  std::string OperatingSystemName() const override;
  CommandStatus CloseImpl() override;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_REMOTE_IMPL_H_
