#ifndef WEBDRIVER_BROWSER_MOBILE_DEVICE_H_
#define WEBDRIVER_BROWSER_MOBILE_DEVICE_H_

// The description of an emulated mobile device, the compiled-in device
// presets and the user-agent platform tables the capability parser reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/common/command_status.h"

namespace webdriver {

struct DeviceMetrics {
  int32_t width = 0;
  int32_t height = 0;
  double device_scale_factor = 0;
  bool touch = true;
  bool mobile = true;
};

struct BrandVersion {
  std::string brand;
  std::string version;
};

struct ClientHints {
  std::string architecture;
  std::string bitness;
  std::optional<std::vector<BrandVersion>> brands;
  std::optional<std::vector<BrandVersion>> full_version_list;
  std::string platform;
  std::string platform_version;
  std::string model;
  bool wow64 = false;
  bool mobile = false;
};

struct MobileDevice {
  std::optional<DeviceMetrics> device_metrics;
  std::optional<std::string> user_agent;
  std::optional<ClientHints> client_hints;
};

// Looks `device_name` up in the compiled-in presets; code 13 "must be a
// valid device" for a name that is not there. `device` is changed only on
// success.
CommandStatus FindMobileDevice(const std::string& device_name,
                               MobileDevice* device);

// The names of the compiled-in presets, in name order; empty if the list
// cannot be read.
std::vector<std::string> MobileDevicePresetNames();

// The platform of a user agent by its prefix; false (and `platform`
// unchanged) when no prefix is known.
[[nodiscard]] bool PlatformFromUserAgent(const std::string& user_agent,
                                         std::string* platform);

// The platforms whose user agent can be built from client hints alone.
std::vector<std::string> UserAgentPlatformNames();

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_MOBILE_DEVICE_H_
