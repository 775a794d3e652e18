// The debuggable targets of a browser as "json/list" describes them.

#ifndef WEBDRIVER_BROWSER_TARGET_INFO_H_
#define WEBDRIVER_BROWSER_TARGET_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/browser/command_status.h"

namespace webdriver {

enum class WindowType : int32_t {
  kApp = 0,
  kBackgroundPage = 1,
  kBrowser = 2,
  kExternal = 3,
  kIframe = 4,
  kOther = 5,
  kPage = 6,
  kServiceWorker = 7,
  kSharedWorker = 8,
  kWebView = 9,
  kWorker = 10,
  kTab = 11,
};

struct TargetInfo {
  std::string id;
  std::string debugger_url;
  std::string url;
  WindowType type = WindowType::kOther;
};

using TargetList = std::vector<TargetInfo>;

// Any other non-empty name is kOther; an empty one fails.
CommandStatus ParseTargetType(const std::string& name, WindowType* type);

// Builds the list from the elements of a "json/list" document.
CommandStatus ParseTargetList(const base::ListValue& list, TargetList* targets);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_TARGET_INFO_H_
