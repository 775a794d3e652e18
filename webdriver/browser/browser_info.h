// BrowserInfo: what "json/version" says about the browser, as the browser
// object, the session and the new-session reply read it.

#ifndef WEBDRIVER_BROWSER_BROWSER_INFO_H_
#define WEBDRIVER_BROWSER_BROWSER_INFO_H_

#include <cstdint>
#include <string>

#include "url/canonical_url.h"
#include "webdriver/browser/command_status.h"

namespace webdriver {

struct BrowserInfo {
  // The version reply's "Pelorin-Package".
  std::string mobile_package;
  std::string browser_name;
  std::string browser_version;
  // The version reply's "webSocketDebuggerUrl" as it came.
  std::string web_socket_debugger_url;
  url::CanonicalURL debugging_endpoint;
  int32_t major_version = 0;
  int32_t build_no = 9999;
  int32_t engine_revision = 999999;
  int32_t browser_process_id = 0;
  bool is_mobile = false;
  bool is_headless_shell = false;
};

// Fills `info` from the text of "json/version": "Browser" as
// "<name>/<version>", "webSocketDebuggerUrl" and "Pelorin-Package".
CommandStatus ParseBrowserInfo(const std::string& text, BrowserInfo* info);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_BROWSER_INFO_H_
