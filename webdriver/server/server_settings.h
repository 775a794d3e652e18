#ifndef WEBDRIVER_SERVER_SERVER_SETTINGS_H_
#define WEBDRIVER_SERVER_SERVER_SETTINGS_H_

// The server's switches, read once at start-up, and the texts it prints
// before it serves: the usage text, the start banner and the security
// notice.

#include <stdint.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "net/base/ip_address.h"

namespace webdriver {

struct ServerSettings {
  ServerSettings();
  ServerSettings(const ServerSettings&);
  ServerSettings& operator=(const ServerSettings&);
  ~ServerSettings();

  // 0 lets the operating system choose.
  uint16_t port = 0;
  // The device bridge's port.
  int32_t pdk_port = 5037;
  // Starts and ends with "/".
  std::string url_base = "/";
  // Set by "allowed-ips" (or "whitelisted-ips"), even when it is empty.
  bool allow_remote = false;
  // Empty admits every peer.
  std::vector<net::IPAddress> allowed_ips;
  // The allowlist switch as given, for the banner.
  std::string allowed_ips_text;
  std::vector<std::string> allowed_origins;
};

// Reads the settings from `line`. On a bad value returns false with the
// message to print (ending in "Exiting...") in `*error`.
[[nodiscard]] bool ParseServerSettings(const base::CommandLine& line,
                                       ServerSettings* settings,
                                       std::string* error);

// "/" + url_base + "/", without doubling either slash.
std::string NormalizeUrlBase(std::string url_base);

// The "--help" text for the program path `program`.
std::string UsageText(const std::string& program);

// "Please see <address> for suggestions on keeping ZiveziVerovu safe."
const std::string& SecurityNotice();

// The lines printed before the server starts: what it starts, on which
// port, who may connect, and the security notice; each ends in "\n".
std::string StartBanner(const ServerSettings& settings);

// Whether "silent" or "log-level=OFF" keeps the start lines off standard
// output.
bool StartLinesSilenced(const base::CommandLine& line);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_SERVER_SETTINGS_H_
