#include "webdriver/screenshot_commands.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/logging.h"
#include "webdriver/browser/device_emulation_applier.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/print_options.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

using window_command_util::SetResult;

namespace {

CommandStatus CaptureWithRetry(WebView* web_view, std::string* image) {
  CommandStatus status = web_view->TakeScreenshot(base::DictValue(), image);
  if (status.IsOk()) return status;
  if (status.code() == kUnexpectedAlertOpen) {
    LOG(WARNING) << status.message() << ", cancelling screenshot";
    return CommandStatus::DialogOpenedDuringCommand();
  }
  LOG(WARNING) << "screenshot failed, retrying " << status.message();
  return web_view->TakeScreenshot(base::DictValue(), image);
}

// The whole-number ceiling of contentSize.<name> of the layout metrics.
CommandStatus ReadContentSize(const base::DictValue& metrics,
                              const std::string& name, int32_t* size) {
  std::optional<double> number =
      base::DictFindDoubleByPath(metrics, "contentSize." + name);
  if (!number) return CommandStatus::UnknownError("invalid " + name + " type");
  const double rounded = std::ceil(*number);
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max()))
    return CommandStatus::UnknownError("invalid " + name + " type");
  *size = static_cast<int32_t>(rounded);
  if (*size == 0) return CommandStatus::UnknownError("invalid " + name + " 0");
  return CommandStatus();
}

const DeviceMetrics* EmulatedDeviceMetrics(WebView* web_view) {
  DeviceEmulationApplier* applier = web_view->DeviceEmulation();
  return applier ? applier->DeviceMetricsOrNull() : nullptr;
}

// Puts the page's own viewport (or its emulated device) back.
CommandStatus RestoreViewport(WebView* web_view, bool had_device) {
  if (had_device) return web_view->DeviceEmulation()->ApplyOverride();
  std::unique_ptr<base::Value> ignored;
  return web_view->IssueCommandForResult("Emulation.clearDeviceMetricsOverride",
                                         base::DictValue(), &ignored);
}

}  // namespace

CommandStatus ExecuteScreenshot(Session* session, WebView* web_view,
                                const base::DictValue&,
                                std::unique_ptr<base::Value>* value,
                                Deadline*) {
  CommandStatus status = session->browser->BringToFront(web_view->IdText());
  if (status.IsError()) return status;
  std::string image;
  status = CaptureWithRetry(web_view, &image);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromString(std::move(image)));
  return CommandStatus();
}

CommandStatus ExecuteFullPageScreenshot(Session* session, WebView* web_view,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>* value,
                                        Deadline*) {
  CommandStatus status = session->browser->BringToFront(web_view->IdText());
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> metrics;
  status = web_view->IssueCommandForResult("Page.getLayoutMetrics",
                                           base::DictValue(), &metrics);
  if (status.IsError()) return status;
  static const base::DictValue kNoMetrics;
  const base::DictValue* metrics_dict =
      metrics ? base::ValueGetIfDict(*metrics) : nullptr;
  if (!metrics_dict) metrics_dict = &kNoMetrics;
  int32_t width = 0, height = 0;
  status = ReadContentSize(*metrics_dict, "width", &width);
  if (status.IsError()) return status;
  status = ReadContentSize(*metrics_dict, "height", &height);
  if (status.IsError()) return status;

  const DeviceMetrics* device = EmulatedDeviceMetrics(web_view);
  base::DictValue override_params;
  base::DictSetInt(override_params, "width", width);
  base::DictSetInt(override_params, "height", height);
  if (device) {
    base::DictSetDouble(override_params, "deviceScaleFactor",
                        device->device_scale_factor);
    base::DictSetBool(override_params, "mobile", device->mobile);
  } else {
    base::DictSetInt(override_params, "deviceScaleFactor", 1);
    base::DictSetBool(override_params, "mobile", false);
  }
  std::unique_ptr<base::Value> ignored;
  status = web_view->IssueCommandForResult(
      "Emulation.setDeviceMetricsOverride", override_params, &ignored);
  if (status.IsError()) return status;

  std::string image;
  status = CaptureWithRetry(web_view, &image);
  if (status.IsError()) {
    // The page keeps its own size even when the capture failed; the
    // capture's error is the one to report.
    std::ignore = RestoreViewport(web_view, device != nullptr);
    return status;
  }
  SetResult(value, base::ValueFromString(std::move(image)));
  return RestoreViewport(web_view, device != nullptr);
}

CommandStatus ExecutePrint(Session*, WebView* web_view,
                           const base::DictValue& params,
                           std::unique_ptr<base::Value>* value, Deadline*) {
  PrintOptions options;
  CommandStatus status = ParsePrintOptions(params, &options);
  if (status.IsError()) return status;
  std::string pdf;
  status = web_view->RenderPdf(MakePrintParams(options), &pdf);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromString(std::move(pdf)));
  return CommandStatus();
}

}  // namespace webdriver
