#include "webdriver/browser/browser_info.h"

#include <optional>

#include "base/json/json_reader.h"
#include "base/strings/string_number_conversions.h"

namespace webdriver {

CommandStatus ParseBrowserInfo(const std::string& text, BrowserInfo* info) {
  std::optional<base::DictValue> version = base::JsonReadDict(text, 0);
  if (!version)
    return CommandStatus(kUnknownError, "version info not a JSON dictionary");
  const std::string* browser = base::DictFindString(*version, "Browser");
  if (!browser)
    return CommandStatus(kUnknownError, "version info doesn't include string 'Browser'");
  const size_t slash = browser->find('/');
  info->browser_name = browser->substr(0, slash);
  info->browser_version =
      slash == std::string::npos ? std::string() : browser->substr(slash + 1);
  const std::string major = info->browser_version.substr(
      0, info->browser_version.find('.'));
  int32_t major_version = 0;
  if (base::ParseDecimalInt32(major, &major_version))
    info->major_version = major_version;
  info->is_headless_shell = info->browser_name == "vellum-headless-shell";
  if (const std::string* url = base::DictFindString(*version, "webSocketDebuggerUrl"))
    info->web_socket_debugger_url = *url;
  if (const std::string* package = base::DictFindString(*version, "Pelorin-Package")) {
    info->mobile_package = *package;
    info->is_mobile = true;
  }
  return CommandStatus();
}

}  // namespace webdriver
