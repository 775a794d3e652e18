// Network emulation settings and the compiled-in presets.

#ifndef WEBDRIVER_BROWSER_NETWORK_CONDITIONS_H_
#define WEBDRIVER_BROWSER_NETWORK_CONDITIONS_H_

#include <string>

#include "webdriver/common/command_status.h"

namespace webdriver {

struct NetworkConditions {
  bool offline = false;
  double latency = 0;  // milliseconds
  // Bytes per second; negative: not throttled.
  double download_throughput = 0;
  double upload_throughput = 0;
};

// The preset whose title (not id) is `name`, throughputs in bytes/s.
CommandStatus FindNetworkConditions(const std::string& name,
                                    NetworkConditions* conditions);
// Another name for FindNetworkConditions.
inline CommandStatus FindPresetNetwork(const std::string& title,
                                       NetworkConditions* conditions) {
  return FindNetworkConditions(title, conditions);
}

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_NETWORK_CONDITIONS_H_
