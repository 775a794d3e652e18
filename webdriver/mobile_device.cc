#include "webdriver/mobile_device.h"

#include <optional>
#include <string_view>

#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/values.h"

namespace webdriver {

namespace {

// The preset list, in the shape of the full device catalogue: device name
// to {"userAgent", "deviceMetrics", "type", optional "clientHints"}.
constexpr char kMobileDevicePresets[] = R"json({
  "Generic Phone": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Mobile Safari/537.36",
    "deviceMetrics": {"width": 360, "height": 640, "deviceScaleFactor": 3,
                      "mobile": true, "touch": true},
    "type": "phone",
    "clientHints": {"platform": "Pelorin", "platformVersion": "10",
                    "architecture": "", "model": "Generic Phone",
                    "bitness": "", "mobile": true, "wow64": false}
  },
  "Generic Tablet": {
    "userAgent": "Mozilla/5.0 (Linux; Pelorin 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Vellum/%s Safari/537.36",
    "deviceMetrics": {"width": 800, "height": 1280, "deviceScaleFactor": 2.5,
                      "mobile": true, "touch": true},
    "type": "tablet"
  },
  "Generic Notebook": {
    "userAgent": "",
    "deviceMetrics": {"width": 1280, "height": 800, "deviceScaleFactor": 1,
                      "mobile": false, "touch": true},
    "type": "notebook"
  }
})json";

struct UserAgentPrefix {
  std::string_view prefix;
  const char* platform;
};

constexpr UserAgentPrefix kUserAgentPrefixes[] = {
    {"Mozilla/5.0 (Lin", "Pelorin"},
    {"Mozilla/5.0 (Win", "Windows"},
    {"Mozilla/5.0 (Mac", "macOS"},
    {"Mozilla/5.0 (X11; C", "Vellum OS"},
    {"Mozilla/5.0 (X11; L", "Linux"},
    {"Mozilla/5.0 (Mauvine", "Mauvine"},
};

constexpr const char* kUserAgentPlatforms[] = {
    "Pelorin", "Vellum OS", "Argentor OS", "macOS",
    "Windows", "Mauvine",   "Linux"};

CommandStatus Malformed(const char* what) {
  return CommandStatus(kUnknownError, what);
}

CommandStatus ReadMetrics(const base::DictValue& preset,
                          DeviceMetrics* metrics) {
  const base::DictValue* dict = base::DictFindDict(preset, "deviceMetrics");
  if (!dict) return Malformed("malformed deviceMetrics: should be a dictionary");
  std::optional<int32_t> width = base::DictFindInt(*dict, "width");
  if (!width) return Malformed("malformed device width: should be an integer");
  std::optional<int32_t> height = base::DictFindInt(*dict, "height");
  if (!height)
    return Malformed("malformed device height: should be an integer");
  std::optional<double> scale = base::DictFindDouble(*dict, "deviceScaleFactor");
  if (!scale) return Malformed("malformed device scale factor: should be a double");
  std::optional<bool> touch = base::DictFindBool(*dict, "touch");
  if (!touch) return Malformed("malformed touch: should be a bool");
  std::optional<bool> mobile = base::DictFindBool(*dict, "mobile");
  if (!mobile) return Malformed("malformed mobile: should be a bool");
  *metrics = {*width, *height, *scale, *touch, *mobile};
  return CommandStatus();
}

CommandStatus ReadClientHints(const base::DictValue& preset,
                              ClientHints* hints) {
  const base::Value* value = base::DictFind(preset, "clientHints");
  if (!value) {
    const std::string* type = base::DictFindString(preset, "type");
    hints->brands.emplace();
    hints->full_version_list.emplace();
    hints->mobile = !type || *type == "phone";
    LOG(INFO) << "No 'clientHints' found. Emulation might be inadequate. "
              << "Inferring clientHints as: {architecture='', bitness='', "
              << "brands=[], fullVersionList=[], mobile="
              << (hints->mobile ? "true" : "false")
              << ", model='', platform='', platformVersion='', wow64=false}";
    return CommandStatus();
  }
  const base::DictValue* dict = base::ValueGetIfDict(*value);
  if (!dict) return Malformed("malformed clientHints: should be a dictionary");
  std::optional<bool> mobile = base::DictFindBool(*dict, "mobile");
  if (!mobile)
    return Malformed("malformed clientHints.mobile: should be a boolean");
  hints->mobile = *mobile;
  struct StringField {
    const char* key;
    const char* error;
    std::string* field;
  };
  const StringField fields[] = {
      {"platform", "malformed clientHints.platform: should be a string",
       &hints->platform},
      {"platformVersion",
       "malformed clientHints.platformVersion: should be a string",
       &hints->platform_version},
      {"architecture", "malformed clientHints.architecture: should be a string",
       &hints->architecture},
      {"model", "malformed clientHints.model: should be a string",
       &hints->model},
      {"bitness", "malformed clientHints.bitness: should be a string",
       &hints->bitness},
  };
  for (const StringField& field : fields) {
    const std::string* text = base::DictFindString(*dict, field.key);
    if (!text) return Malformed(field.error);
    *field.field = *text;
  }
  std::optional<bool> wow64 = base::DictFindBool(*dict, "wow64");
  if (!wow64)
    return Malformed("malformed clientHints.wow64: should be a boolean");
  hints->wow64 = *wow64;
  return CommandStatus();
}

}  // namespace

CommandStatus FindMobileDevice(const std::string& device_name,
                               MobileDevice* device) {
  base::JsonReadResult parsed = base::JsonReadWithErrorDefaultDepth(
      kMobileDevicePresets, base::JSON_READ_STRICT);
  if (!parsed.has_value())
    return CommandStatus(kUnknownError,
                         "could not parse mobile device list because " +
                             parsed.error().message);
  const base::DictValue* presets = base::ValueGetIfDict(parsed.value());
  if (!presets) return Malformed("malformed device metrics dictionary");
  const base::DictValue* preset = base::DictFindDict(*presets, device_name);
  if (!preset) return Malformed("must be a valid device");

  MobileDevice found;
  const std::string* user_agent = base::DictFindString(*preset, "userAgent");
  if (!user_agent)
    return Malformed("malformed device user agent: should be a string");
  found.user_agent = *user_agent;
  DeviceMetrics metrics;
  CommandStatus status = ReadMetrics(*preset, &metrics);
  if (status.IsError()) return status;
  found.device_metrics = metrics;
  ClientHints hints;
  status = ReadClientHints(*preset, &hints);
  if (status.IsError()) return status;
  found.client_hints = std::move(hints);
  *device = std::move(found);
  return CommandStatus();
}

bool PlatformFromUserAgent(const std::string& user_agent,
                           std::string* platform) {
  for (const UserAgentPrefix& row : kUserAgentPrefixes) {
    if (user_agent.starts_with(row.prefix)) {
      *platform = row.platform;
      return true;
    }
  }
  return false;
}

std::vector<std::string> UserAgentPlatformNames() {
  return std::vector<std::string>(std::begin(kUserAgentPlatforms),
                                  std::end(kUserAgentPlatforms));
}

}  // namespace webdriver
