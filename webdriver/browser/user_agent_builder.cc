#include "webdriver/browser/user_agent_builder.h"

namespace webdriver {

namespace {

struct UserAgentPlatform {
  const char* name;
  const char* user_agent_text;
  bool allows_mobile_marker;
};

constexpr UserAgentPlatform kPlatforms[] = {
    {"Pelorin", "Linux; Pelorin 10; K", true},
    {"Vellum OS", "X11; VeOS x86_64 14541.0.0", false},
    {"Argentor OS", "X11; VeOS x86_64 14541.0.0", false},
    {"macOS", "Macintosh; Intel Mac OS X 10_15_7", false},
    {"Windows", "Windows NT 10.0; Win64; x64", false},
    {"Mauvine", "Mauvine", false},
    {"Linux", "X11; Linux x86_64", false},
};

}  // namespace

CommandStatus BuildUserAgent(const MobileDevice& device,
                             const std::string& major_version,
                             std::string* user_agent) {
  if (!device.client_hints) {
    return CommandStatus::UnknownError(
        "unable to construct userAgent without client hints");
  }
  const ClientHints& hints = *device.client_hints;
  for (const UserAgentPlatform& platform : kPlatforms) {
    if (hints.platform != platform.name)
      continue;
    const char* marker =
        hints.mobile && platform.allows_mobile_marker ? "Mobile " : "";
    *user_agent = std::string("Mozilla/5.0 (") + platform.user_agent_text +
                  ") AppleWebKit/537.36 (KHTML, like Gecko) Vellum/" +
                  major_version + ".0.0.0 " + marker + "Safari/537.36";
    return CommandStatus();
  }
  return CommandStatus(
      kUnknownError,
      "unable to construct userAgent for platform: \"" + hints.platform + "\"");
}

}  // namespace webdriver
