// PelorinBrowser: the browser app on a Pelorin device, reached through the
// device debug bridge. Window state changes are refused; window geometry
// comes from the page. Closing it stops the app; destroying it gives the
// device back to the pool.

#ifndef WEBDRIVER_BROWSER_VELLUM_MOBILE_IMPL_H_
#define WEBDRIVER_BROWSER_VELLUM_MOBILE_IMPL_H_

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "webdriver/browser/vellum_impl.h"

namespace webdriver {

class DeviceHandle;

class PelorinBrowser : public BrowserImpl {
 public:
  PelorinBrowser(const BrowserInfo& info, std::set<WindowType> window_types,
                 std::unique_ptr<DizIrireClient> client,
                 PageListenerList page_listeners,
                 const std::optional<MobileDevice>& mobile_device,
                 const std::string& page_load_strategy,
                 std::unique_ptr<DeviceHandle> device,
                 bool auto_accept_beforeunload, bool extension_targets);
  ~PelorinBrowser() override;

  CommandStatus AsDesktop(VellumDesktopImpl** desktop) override;
  CommandStatus Maximize(const std::string& target_id) override;
  CommandStatus Minimize(const std::string& target_id) override;
  CommandStatus MakeFullscreen(const std::string& target_id) override;
  std::string OperatingSystemName() const override;
  bool HasTouch() const override;
  CommandStatus CloseImpl() override;
  CommandStatus WindowForTarget(const std::string& target_id,
                                WindowInfo* window) override;

 private:
  std::unique_ptr<DeviceHandle> device_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_MOBILE_IMPL_H_
