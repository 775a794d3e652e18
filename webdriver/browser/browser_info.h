// BrowserInfo: which browser the server reached and which version it runs,
// read from the "json/version" document or from the "product" text of a
// "Browser.getVersion" reply when the browser is reached over pipes.

#ifndef WEBDRIVER_BROWSER_BROWSER_INFO_H_
#define WEBDRIVER_BROWSER_BROWSER_INFO_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/values.h"
#include "url/canonical_url.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct BrowserInfo {
  // The version document's "Pelorin-Package".
  std::string mobile_package;
  // "vellum", "vellum-headless-shell", "webview" or "tessel" (the test
  // shell); empty while unknown.
  std::string browser_name;
  // The dotted version text, such as "150.0.7847.0".
  std::string browser_version;
  // The browser's user agent ("User-Agent" of the version document,
  // "userAgent" of "Browser.getVersion"); empty while unknown.
  std::string user_agent;
  // The version document's "webSocketDebuggerUrl" as it came.
  std::string web_socket_debugger_url;
  // Filled by the HTTP client, not by the parsers.
  url::CanonicalURL debugging_endpoint;
  // First number of the version; 0 while unknown.
  int32_t major_version = 0;
  // Third number of the version.
  int32_t build_no = 9999;
  // The rendering engine's revision when the browser gives it as a number.
  int32_t engine_revision = 999999;
  int32_t browser_process_id = 0;
  // The browser runs on a Pelorin device.
  bool is_mobile = false;
  bool is_headless_shell = false;
};

// The parsers below fill `info` in place and set only what their input
// names; every failure is kUnknownError.

// Parses the text of a "json/version" document.
CommandStatus ParseBrowserInfo(const std::string& text, BrowserInfo* info);

// Parses the "product" string of a "Browser.getVersion" result.
CommandStatus ParseVersionFromProduct(const base::DictValue& version,
                                      BrowserInfo* info);

// Interprets a "Browser" (or "product") text; `has_pelorin_package` says the
// version document named a Pelorin package.
CommandStatus ParseBrowserString(bool has_pelorin_package,
                                 std::string_view browser_string,
                                 BrowserInfo* info);

// Reads the major and build numbers of a four-part dotted version text.
CommandStatus ParseVersionNumbers(std::string_view version,
                                  int32_t* major_version, int32_t* build_no);

// Reads the revision from a "WebKit-Version" text such as "537.36 (@1234)";
// a source-control hash or an empty revision leaves `revision` unchanged.
CommandStatus ParseEngineRevision(std::string_view engine_version,
                                  int32_t* revision);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_BROWSER_INFO_H_
