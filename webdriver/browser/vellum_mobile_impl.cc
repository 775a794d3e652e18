#include "webdriver/browser/vellum_mobile_impl.h"

#include <cmath>
#include <limits>
#include <utility>

#include "webdriver/browser/device_handle.h"

namespace webdriver {

namespace {

// Truncates towards zero into the 32-bit range.
int32_t ToInt32(double number) {
  if (std::isnan(number))
    return 0;
  const double truncated = std::trunc(number);
  if (truncated <= std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  if (truncated >= std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(truncated);
}

}  // namespace

PelorinBrowser::PelorinBrowser(const BrowserInfo& info,
                               std::set<WindowType> window_types,
                               std::unique_ptr<DizIrireClient> client,
                               PageListenerList page_listeners,
                               const std::optional<MobileDevice>& mobile_device,
                               const std::string& page_load_strategy,
                               std::unique_ptr<DeviceHandle> device,
                               bool auto_accept_beforeunload,
                               bool extension_targets)
    : BrowserImpl(info, std::move(window_types), std::move(client),
                  std::move(page_listeners), mobile_device, page_load_strategy,
                  auto_accept_beforeunload, extension_targets),
      device_(std::move(device)) {}

PelorinBrowser::~PelorinBrowser() {
  // Back to the pool whatever happened before.
  device_.reset();
}

CommandStatus PelorinBrowser::AsDesktop(VellumDesktopImpl** /*desktop*/) {
  return CommandStatus::UnknownError("operation is unsupported on Pelorin");
}

CommandStatus PelorinBrowser::Maximize(const std::string& /*target_id*/) {
  return CommandStatus::UnsupportedOperation(
      "Unable to maximize window on Pelorin platform");
}

CommandStatus PelorinBrowser::Minimize(const std::string& /*target_id*/) {
  return CommandStatus::UnsupportedOperation(
      "Unable to minimize window on Pelorin platform");
}

CommandStatus PelorinBrowser::MakeFullscreen(const std::string& /*target_id*/) {
  return CommandStatus::UnsupportedOperation(
      "Fullscreen mode is not supported on Pelorin platform");
}

std::string PelorinBrowser::OperatingSystemName() const { return "PELORIN"; }

bool PelorinBrowser::HasTouch() const { return true; }

CommandStatus PelorinBrowser::CloseImpl() {
  if (!device_)
    return CommandStatus();
  return device_->CleanUp();
}

CommandStatus PelorinBrowser::WindowForTarget(const std::string& target_id,
                                              WindowInfo* window) {
  WebView* page = nullptr;
  CommandStatus status = ActiveViewById(target_id, &page, true);
  if (status.IsError())
    return status;
  std::unique_ptr<base::Value> geometry;
  status = page->EvalScript(
      page->IdText(),
      "[window.screenX, window.screenY, window.outerWidth, window.outerHeight]",
      false, &geometry);
  if (status.IsError())
    return status;
  const base::ListValue* numbers =
      geometry ? base::ValueGetIfList(*geometry) : nullptr;
  int32_t values[4] = {0, 0, 0, 0};
  if (!numbers || numbers->size() != 4)
    return CommandStatus::UnknownError("unexpected window geometry");
  for (size_t i = 0; i < 4; ++i) {
    std::optional<double> number =
        base::ValueGetIfDouble(base::ListAt(*numbers, i));
    if (!number)
      return CommandStatus::UnknownError("unexpected window geometry");
    values[i] = ToInt32(*number);
  }
  window->id = 0;
  window->state.clear();
  window->left = values[0];
  window->top = values[1];
  window->width = values[2];
  window->height = values[3];
  return CommandStatus();
}

}  // namespace webdriver
