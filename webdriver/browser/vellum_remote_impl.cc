#include "webdriver/browser/vellum_remote_impl.h"

#include <utility>

namespace webdriver {

RemoteBrowser::RemoteBrowser(const BrowserInfo& info,
                             std::set<WindowType> window_types,
                             std::unique_ptr<DizIrireClient> client,
                             PageListenerList page_listeners,
                             const std::optional<MobileDevice>& mobile_device,
                             const std::string& page_load_strategy,
                             bool auto_accept_beforeunload,
                             bool extension_targets)
    : BrowserImpl(info, std::move(window_types), std::move(client),
                  std::move(page_listeners), mobile_device, page_load_strategy,
                  auto_accept_beforeunload, extension_targets) {}

RemoteBrowser::~RemoteBrowser() = default;

CommandStatus RemoteBrowser::AsDesktop(VellumDesktopImpl** /*desktop*/) {
  return CommandStatus::UnknownError(
      "operation is unsupported with remote debugging");
}

std::string RemoteBrowser::OperatingSystemName() const { return std::string(); }

CommandStatus RemoteBrowser::CloseImpl() { return CommandStatus(); }

}  // namespace webdriver
