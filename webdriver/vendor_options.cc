#include "webdriver/vendor_options.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "webdriver/capabilities.h"
#include "webdriver/browser/target_info.h"

namespace webdriver {

namespace {

// The product word of the vendor option messages.
constexpr char kProductWord[] = "vellum";

enum class LaunchMode { kDesktop, kMobileDevice, kAttach };

using OptionTable = std::map<std::string, CapabilityParser>;

const char* BoolText(bool value) { return value ? "true" : "false"; }

CommandStatus IgnoreCapability(const base::Value&, Capabilities*) {
  return CommandStatus();
}

CapabilityParser IgnoreDeprecatedOption(const std::string& name) {
  return [name](const base::Value&, Capabilities*) {
    LOG(WARNING) << "Deprecated " << kProductWord
                 << " option is ignored: " << name;
    return CommandStatus();
  };
}

CapabilityParser BoolInto(bool Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    return ParseBoolean(&(capabilities->*field), value, capabilities);
  };
}

CapabilityParser StringInto(std::string Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    return ParseString(&(capabilities->*field), value, capabilities);
  };
}

// Runs `each` on the strings of the list `value` in order, stopping at the
// first failure; `not_a_string` is the error for an element that is not one.
CommandStatus ForEachString(
    const base::Value& value, const char* not_a_string,
    const std::function<CommandStatus(const std::string&)>& each) {
  const base::ListValue* list = base::ValueGetIfList(value);
  if (!list) return CommandStatus::InvalidArgument("must be a list");
  for (const base::Value& element : *list) {
    const std::string* text = base::ValueGetIfString(element);
    if (!text) return CommandStatus::InvalidArgument(not_a_string);
    CommandStatus status = each(*text);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus ParseArguments(const base::Value& value,
                             Capabilities* capabilities) {
  return ForEachString(
      value, "each argument must be a string", [&](const std::string& text) {
        std::string argument(base::TrimWhitespaceAscii(text));
        if (argument.empty() || argument == "--")
          return CommandStatus::InvalidArgument("argument is empty");
        capabilities->switches.SetFromArgument(argument);
        return CommandStatus();
      });
}

CommandStatus ParseExcludeSwitches(const base::Value& value,
                                   Capabilities* capabilities) {
  return ForEachString(
      value, "each switch to be removed must be a string",
      [&](const std::string& text) {
        std::string_view name = text;
        if (name.starts_with("--")) name.remove_prefix(2);
        capabilities->exclude_switches.insert(std::string(name));
        return CommandStatus();
      });
}

CommandStatus ParseExtensions(const base::Value& value,
                              Capabilities* capabilities) {
  return ForEachString(value, "each extension must be a base64 encoded string",
                       [&](const std::string& text) {
                         capabilities->extensions.push_back(text);
                         return CommandStatus();
                       });
}

CommandStatus ParseFilePath(const base::Value& value,
                            Capabilities* capabilities) {
  const std::string* text = base::ValueGetIfString(value);
  if (!text) return CommandStatus::InvalidArgument("must be a string");
  capabilities->binary = base::FilePath(*text);
  return CommandStatus();
}

CommandStatus ParseLogPath(const base::Value& value,
                           Capabilities* capabilities) {
  const std::string* text = base::ValueGetIfString(value);
  if (!text) return CommandStatus::InvalidArgument("must be a string");
  capabilities->log_path = *text;
  return CommandStatus();
}

CapabilityParser ParseDictionary(
    std::unique_ptr<base::DictValue> Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    const base::DictValue* dict = base::ValueGetIfDict(value);
    if (!dict) return CommandStatus::InvalidArgument("must be a dictionary");
    capabilities->*field =
        std::make_unique<base::DictValue>(base::DictClone(*dict));
    return CommandStatus();
  };
}

CapabilityParser ParseMilliseconds(base::TimeDelta Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    std::optional<int32_t> ms;
    if (value.kind() == base::ValueKind::kInt) ms = base::ValueGetInt(value);
    if (!ms) return CommandStatus::InvalidArgument("must be an integer");
    if (*ms < 0)
      return CommandStatus::InvalidArgument("must be positive or zero");
    capabilities->*field = base::TimeDelta::FromMilliseconds(*ms);
    return CommandStatus();
  };
}

CommandStatus ParsePositiveInt(const base::Value& value, int32_t* out) {
  if (value.kind() != base::ValueKind::kInt)
    return CommandStatus::InvalidArgument("must be an integer");
  int32_t number = base::ValueGetInt(value);
  if (number <= 0) return CommandStatus::InvalidArgument("must be positive");
  *out = number;
  return CommandStatus();
}

CommandStatus ParsePortNumber(const base::Value& value,
                              Capabilities* capabilities) {
  int32_t port = 0;
  CommandStatus status = ParsePositiveInt(value, &port);
  if (status.IsError()) return status;
  if (port > 65535)
    return CommandStatus::InvalidArgument("must be less than or equal to " +
                                          base::FormatDecimal(int32_t{65535}));
  capabilities->pelorin_dizirire_port = port;
  return CommandStatus();
}

CommandStatus ParseDebuggerAddress(const base::Value& value,
                                   Capabilities* capabilities) {
  const std::string* text = base::ValueGetIfString(value);
  if (!text) return CommandStatus::InvalidArgument("must be 'host:port'");
  std::vector<std::string> pieces;
  if (text->starts_with("[")) {
    size_t close = text->find(']');
    if (close == std::string::npos)
      return CommandStatus::InvalidArgument(
          "ipv6 address must be terminated with ']'");
    pieces.push_back(text->substr(0, close + 1));
    for (std::string& rest : base::SplitText(
             std::string_view(*text).substr(close + 1), ":",
             base::WhitespaceHandling::kTrimWhitespace,
             base::SplitResultMode::kDropEmpty)) {
      pieces.push_back(std::move(rest));
    }
  } else {
    pieces = base::SplitText(*text, ":",
                             base::WhitespaceHandling::kTrimWhitespace,
                             base::SplitResultMode::kKeepEmpty);
  }
  if (pieces.size() != 2)
    return CommandStatus::InvalidArgument("must be 'host:port'");
  // Like the C library's reading: the leading digits count, trailing
  // characters are ignored.
  int32_t port = 0;
  std::string_view digits = pieces[1];
  size_t end = 0;
  while (end < digits.size() && (digits[end] >= '0' && digits[end] <= '9')) ++end;
  if (!base::ParseDecimalInt32(digits.substr(0, end), &port) || port <= 0)
    return CommandStatus::InvalidArgument("port must be > 0");
  capabilities->debugger_address = NetAddress(pieces[0], port);
  return CommandStatus();
}

CommandStatus ParseDizIrireEventsToLog(const base::Value& value,
                                       Capabilities* capabilities) {
  const base::ListValue* list = base::ValueGetIfList(value);
  if (!list) return CommandStatus::InvalidArgument("must be a list");
  if (list->empty())
    return CommandStatus::InvalidArgument("list must contain values");
  capabilities->dizirire_events_to_log = base::ValueClone(value);
  return CommandStatus();
}

CommandStatus ParseWindowTypes(const base::Value& value,
                               Capabilities* capabilities) {
  std::set<WindowType> types;
  CommandStatus status = ForEachString(
      value, "each window type must be a string", [&](const std::string& name) {
        WindowType type;
        CommandStatus parsed = ParseTargetType(name, &type);
        if (parsed.IsOk()) types.insert(type);
        return parsed;
      });
  if (status.IsError()) return status;
  capabilities->window_types = std::move(types);
  return CommandStatus();
}

CapabilityParser PerfIntervalParser() {
  return [](const base::Value& value, Capabilities* capabilities) {
    return ParsePositiveInt(
        value, &capabilities->perf_logging_prefs.buffer_usage_reporting_interval);
  };
}

CapabilityParser ParseDomainLoggingFlag(DomainLoggingStatus PerfLoggingPrefs::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    std::optional<bool> enabled = base::ValueGetIfBool(value);
    if (!enabled) return CommandStatus::InvalidArgument("must be a boolean");
    capabilities->perf_logging_prefs.*field =
        *enabled ? kDomainExplicitlyEnabled : kDomainExplicitlyDisabled;
    return CommandStatus();
  };
}

CommandStatus ParsePerfLoggingPrefs(const base::Value& value,
                                    Capabilities* capabilities) {
  const base::DictValue* prefs = base::ValueGetIfDict(value);
  if (!prefs) return CommandStatus::InvalidArgument("must be a dictionary");
  OptionTable table;
  table["bufferUsageReportingInterval"] = PerfIntervalParser();
  table["enableNetwork"] = ParseDomainLoggingFlag(&PerfLoggingPrefs::network);
  table["enablePage"] = ParseDomainLoggingFlag(&PerfLoggingPrefs::page);
  table["traceCategories"] = [](const base::Value& value,
                                Capabilities* capabilities) {
    return ParseString(&capabilities->perf_logging_prefs.trace_categories,
                       value, capabilities);
  };
  for (const auto& [name, entry] : *prefs) {
    auto parser = table.find(name);
    if (parser == table.end())
      return CommandStatus::InvalidArgument(
          "unrecognized performance logging option: " + name);
    CommandStatus status = parser->second(entry, capabilities);
    if (status.IsError())
      return CommandStatus::InvalidArgument("cannot parse " + name, status);
  }
  return CommandStatus();
}

OptionTable BuildOptionTable(LaunchMode mode) {
  const bool desktop = mode == LaunchMode::kDesktop;
  const bool mobile = mode == LaunchMode::kMobileDevice;
  const bool attach = mode == LaunchMode::kAttach;
  OptionTable table;
  table["args"] = attach ? CapabilityParser(&IgnoreCapability)
                         : CapabilityParser(&ParseArguments);
  table["binary"] = desktop ? CapabilityParser(&ParseFilePath)
                            : CapabilityParser(&IgnoreCapability);
  table["dizIrireEventsToLog"] = &ParseDizIrireEventsToLog;
  table["enableExtensionTargets"] =
      BoolInto(&Capabilities::enable_extension_targets);
  table["extensions"] = desktop ? CapabilityParser(&ParseExtensions)
                                : CapabilityParser(&IgnoreCapability);
  table["localState"] = ParseDictionary(&Capabilities::local_state);
  table["perfLoggingPrefs"] = &ParsePerfLoggingPrefs;
  table["prefs"] = ParseDictionary(&Capabilities::prefs);
  table["w3c"] = &IgnoreCapability;
  table["windowTypes"] = &ParseWindowTypes;
  if (!attach) {
    table["excludeSwitches"] = &ParseExcludeSwitches;
    table["loadAsync"] = IgnoreDeprecatedOption("loadAsync");
  }
  if (desktop) {
    table["browserStartupTimeout"] =
        ParseMilliseconds(&Capabilities::browser_startup_timeout);
    table["detach"] = BoolInto(&Capabilities::detach);
    table["extensionLoadTimeout"] =
        ParseMilliseconds(&Capabilities::extension_load_timeout);
    table["logPath"] = &ParseLogPath;
    table["minidumpPath"] = StringInto(&Capabilities::minidump_path);
    table["mobileEmulation"] = &ParseMobileEmulation;
    table["quitGracefully"] = BoolInto(&Capabilities::quit_gracefully);
    table["useAutomationExtension"] =
        IgnoreDeprecatedOption("useAutomationExtension");
  }
  if (attach) table["debuggerAddress"] = &ParseDebuggerAddress;
  if (mobile) {
    table["pelorinActivity"] = StringInto(&Capabilities::pelorin_activity);
    table["pelorinDizIrirePort"] = &ParsePortNumber;
    table["pelorinDeviceSerial"] =
        StringInto(&Capabilities::pelorin_device_serial);
    table["pelorinDeviceSocket"] =
        StringInto(&Capabilities::pelorin_device_socket);
    table["pelorinExecName"] = StringInto(&Capabilities::pelorin_exec_name);
    table["pelorinKeepAppDataDir"] =
        BoolInto(&Capabilities::pelorin_keep_app_data_dir);
    table["pelorinPackage"] = StringInto(&Capabilities::pelorin_package);
    table["pelorinProcess"] = StringInto(&Capabilities::pelorin_process);
    table["pelorinUseRunningApp"] =
        BoolInto(&Capabilities::pelorin_use_running_app);
  }
  return table;
}

// mobileEmulation ----------------------------------------------------------

// The client-hints members that follow `platform` and `mobile`, in the
// order they are read. Each is either present with a value of its kind or
// absent, in which case it takes its default and the parse says so in an
// information line; `platform` and `mobile` decide more than that and are
// read on their own.
enum class HintKind { kString, kBrandList, kBool };

struct ClientHintField {
  const char* key;
  HintKind kind;
  const char* wrong_kind;   // the error for a value of another kind
  const char* when_absent;  // the information line for an absent member
  // Brand lists: the errors for an entry that is not a dictionary, or whose
  // `brand` or `version` is not a string.
  const char* entry_not_object = nullptr;
  const char* entry_without_brand = nullptr;
  const char* entry_without_version = nullptr;
  // Where the value goes; the one matching `kind` is set.
  std::string ClientHints::*text = nullptr;
  std::optional<std::vector<BrandVersion>> ClientHints::*brands = nullptr;
  bool ClientHints::*flag = nullptr;
  // Runs after the member is read.
  void (*after_read)(const ClientHints&) = nullptr;
};

void NoteModelOfNonMobilePlatform(const ClientHints& hints) {
  if (!hints.mobile && !hints.model.empty())
    VLOG(0) << "User provides 'clientHints.model' for a non-mobile platform "
               "as indicated by 'clientHints.mobile'";
}

constexpr ClientHintField kClientHintFields[] = {
    {.key = "architecture",
     .kind = HintKind::kString,
     .wrong_kind = "'clientHints.architecture' must be a string",
     .when_absent = "Inferring 'clientHints.architecture' as an empty string.",
     .text = &ClientHints::architecture},
    {.key = "bitness",
     .kind = HintKind::kString,
     .wrong_kind = "'clientHints.bitness' must be a string",
     .when_absent = "Inferring 'clientHints.bitness' as an empty string.",
     .text = &ClientHints::bitness},
    {.key = "brands",
     .kind = HintKind::kBrandList,
     .wrong_kind = "'clientHints.brands' must be an array of objects",
     .when_absent = "Inferring 'clientHints.brands' as browser defined.",
     .entry_not_object = "each 'clientHints.brands' entry must be an object",
     .entry_without_brand = "each 'clientHints.brands' entry must have a "
                            "'brand' field of type string",
     .entry_without_version = "each 'clientHints.brands' entry must have a "
                              "'version' field of type string",
     .brands = &ClientHints::brands},
    {.key = "fullVersionList",
     .kind = HintKind::kBrandList,
     .wrong_kind = "'clientHints.fullVersionList' must be an array of objects",
     .when_absent =
         "Inferring 'clientHints.fullversionList' as browser defined.",
     .entry_not_object =
         "each 'clientHints.fullVersionList' entry must be an object",
     .entry_without_brand = "each 'clientHints.fullVersionList' entry must "
                            "have a 'brand' field of type string",
     .entry_without_version = "each 'clientHints.fullVersionList' entry must "
                              "have a 'version' field of type string",
     .brands = &ClientHints::full_version_list},
    {.key = "model",
     .kind = HintKind::kString,
     .wrong_kind = "'clientHints.model' must be a string",
     .when_absent = "Inferring 'clientHints.model' as an empty string.",
     .text = &ClientHints::model,
     .after_read = &NoteModelOfNonMobilePlatform},
    {.key = "platformVersion",
     .kind = HintKind::kString,
     .wrong_kind = "'clientHints.platformVersion' must be a string",
     .when_absent =
         "Inferring 'clientHints.platformVersion' as an empty string.",
     .text = &ClientHints::platform_version},
    {.key = "wow64",
     .kind = HintKind::kBool,
     .wrong_kind = "'clientHints.wow64' must be a boolean",
     .when_absent = "Inferring 'clientHints.wow64' as false.",
     .flag = &ClientHints::wow64},
};

CommandStatus ReadBrandList(const ClientHintField& field,
                            const base::Value& value,
                            std::optional<std::vector<BrandVersion>>* out) {
  const base::ListValue* list = base::ValueGetIfList(value);
  if (!list) return CommandStatus::InvalidArgument(field.wrong_kind);
  std::vector<BrandVersion> brands;
  for (const base::Value& element : *list) {
    const base::DictValue* dict = base::ValueGetIfDict(element);
    if (!dict) return CommandStatus::InvalidArgument(field.entry_not_object);
    const std::string* brand = base::DictFindString(*dict, "brand");
    if (!brand)
      return CommandStatus::InvalidArgument(field.entry_without_brand);
    const std::string* version = base::DictFindString(*dict, "version");
    if (!version)
      return CommandStatus::InvalidArgument(field.entry_without_version);
    brands.push_back({*brand, *version});
  }
  *out = std::move(brands);
  return CommandStatus();
}

// Reads one member of `kClientHintFields` from `dict` into `hints`.
CommandStatus ReadHintField(const ClientHintField& field,
                            const base::DictValue& dict, ClientHints* hints) {
  const base::Value* value = base::DictFind(dict, field.key);
  if (!value) {
    VLOG(0) << field.when_absent;
    switch (field.kind) {
      case HintKind::kString:
        (hints->*field.text).clear();
        break;
      case HintKind::kBrandList:
        (hints->*field.brands).reset();
        break;
      case HintKind::kBool:
        hints->*field.flag = false;
        break;
    }
    return CommandStatus();
  }
  switch (field.kind) {
    case HintKind::kString: {
      const std::string* text = base::ValueGetIfString(*value);
      if (!text) return CommandStatus::InvalidArgument(field.wrong_kind);
      hints->*field.text = *text;
      return CommandStatus();
    }
    case HintKind::kBrandList:
      return ReadBrandList(field, *value, &(hints->*field.brands));
    case HintKind::kBool: {
      std::optional<bool> flag = base::ValueGetIfBool(*value);
      if (!flag) return CommandStatus::InvalidArgument(field.wrong_kind);
      hints->*field.flag = *flag;
      return CommandStatus();
    }
  }
  NOTREACHED();
}

struct EmulationInput {
  std::optional<std::string> user_agent;
  bool user_agent_is_mobile = false;
  std::optional<DeviceMetrics> metrics;
};

CommandStatus ParseDeviceMetrics(const base::Value& value,
                                 EmulationInput* input) {
  const base::DictValue* dict = base::ValueGetIfDict(value);
  if (!dict)
    return CommandStatus::InvalidArgument(
        "'deviceMetrics' must be a dictionary");
  DeviceMetrics metrics;
  if (const base::Value* width = base::DictFind(*dict, "width")) {
    if (width->kind() != base::ValueKind::kInt)
      return CommandStatus::InvalidArgument("'width' must be an integer");
    metrics.width = base::ValueGetInt(*width);
  }
  if (const base::Value* height = base::DictFind(*dict, "height")) {
    if (height->kind() != base::ValueKind::kInt)
      return CommandStatus::InvalidArgument("'height' must be an integer");
    metrics.height = base::ValueGetInt(*height);
  }
  std::optional<double> pixel_ratio;
  if (const base::Value* ratio = base::DictFind(*dict, "pixelRatio")) {
    pixel_ratio = base::ValueGetIfDouble(*ratio);
    if (!pixel_ratio)
      return CommandStatus::InvalidArgument("'pixelRatio' must be a double");
  }
  std::optional<bool> touch;
  if (const base::Value* value = base::DictFind(*dict, "touch")) {
    touch = base::ValueGetIfBool(*value);
    if (!touch)
      return CommandStatus::InvalidArgument("'touch' must be a boolean");
  }
  std::optional<bool> mobile;
  if (const base::Value* value = base::DictFind(*dict, "mobile")) {
    mobile = base::ValueGetIfBool(*value);
    if (!mobile)
      return CommandStatus::InvalidArgument("'mobile' must be a boolean");
  }
  if (!mobile) {
    VLOG(0) << "Inferring 'deviceMetrics.mobile' as true";
    mobile = true;
  }
  if (input->user_agent && input->user_agent_is_mobile && !*mobile)
    VLOG(1) << "The mobility in 'userAgent' contradicts "
               "'deviceMetrics.mobile' value.";
  if (!touch) {
    VLOG(0) << "Inferring 'deviceMetrics.touch' as true.";
    touch = true;
  }
  if (!pixel_ratio) {
    VLOG(0) << "Inferring 'deviceMetrics.pixelRatio' as 0.";
    pixel_ratio = 0;
  }
  metrics.device_scale_factor = *pixel_ratio;
  metrics.touch = *touch;
  metrics.mobile = *mobile;
  input->metrics = metrics;
  return CommandStatus();
}

ClientHints InferLegacyClientHints(const EmulationInput& input) {
  ClientHints hints;
  // An agent without a known platform leaves it empty, and the inferred
  // hints say so.
  (void)PlatformFromUserAgent(*input.user_agent, &hints.platform);
  hints.mobile = hints.platform == "Pelorin" && input.user_agent_is_mobile;
  VLOG(0) << "No 'clientHints' found. Operating in legacy mode. "
          << "Inferring clientHints as: " << "{architecture='"
          << hints.architecture << "'" << ", bitness='" << hints.bitness
          << "'" << ", brands=<browser-defined>"
          << ", fullVersionList=<browser-defined>"
          << ", mobile=" << BoolText(hints.mobile) << ", model='"
          << hints.model << "'" << ", platform='" << hints.platform << "'"
          << ", platformVersion='" << hints.platform_version << "'"
          << ", wow64=" << BoolText(hints.wow64) << "}";
  return hints;
}

CommandStatus ParseClientHints(const base::Value& value,
                               const EmulationInput& input,
                               ClientHints* hints) {
  const base::DictValue* dict = base::ValueGetIfDict(value);
  if (!dict)
    return CommandStatus::InvalidArgument("'clientHints' must be a dictionary");
  const base::Value* platform = base::DictFind(*dict, "platform");
  if (!platform)
    return CommandStatus::InvalidArgument(
        "'clientHints.platform' must be provided");
  const std::string* platform_text = base::ValueGetIfString(*platform);
  if (!platform_text)
    return CommandStatus::InvalidArgument(
        "'clientHints.platform' must be a string");
  hints->platform = *platform_text;
  if (!input.user_agent) {
    std::vector<std::string> platforms = UserAgentPlatformNames();
    if (std::find(platforms.begin(), platforms.end(), hints->platform) ==
        platforms.end()) {
      return CommandStatus::InvalidArgument(
          "'userAgent' is required for platforms other than: " +
          base::JoinWithSeparator(platforms, ", "));
    }
  }
  if (const base::Value* mobile = base::DictFind(*dict, "mobile")) {
    std::optional<bool> flag = base::ValueGetIfBool(*mobile);
    if (!flag)
      return CommandStatus::InvalidArgument(
          "'clientHints.mobile' must be a boolean");
    hints->mobile = *flag;
  } else if (base::UppercaseAscii(hints->platform) == "PELORIN" &&
             input.user_agent) {
    hints->mobile = input.user_agent_is_mobile;
    VLOG(0) << "Inferring 'clientHints.mobile' from 'userAgent' as "
            << BoolText(hints->mobile);
  } else {
    hints->mobile = false;
    VLOG(0) << "Inferring 'clientHints.mobile' as false";
  }
  if (input.metrics && !input.metrics->mobile && hints->mobile)
    VLOG(1) << "The mobility in 'clientHints.mobile' contradicts "
               "'deviceMetrics.mobile' value.";
  for (const ClientHintField& field : kClientHintFields) {
    CommandStatus status = ReadHintField(field, *dict, hints);
    if (status.IsError()) return status;
    if (field.after_read) field.after_read(*hints);
  }
  return CommandStatus();
}

CommandStatus ParseDescribedDevice(const base::DictValue& emulation,
                                   MobileDevice* device) {
  EmulationInput input;
  if (const base::Value* agent = base::DictFind(emulation, "userAgent")) {
    const std::string* text = base::ValueGetIfString(*agent);
    if (!text)
      return CommandStatus::InvalidArgument("'userAgent' must be a string");
    input.user_agent = *text;
    input.user_agent_is_mobile = text->find("Mobile") != std::string::npos;
  }
  if (const base::Value* metrics = base::DictFind(emulation, "deviceMetrics")) {
    CommandStatus status = ParseDeviceMetrics(*metrics, &input);
    if (status.IsError()) return status;
  } else if (input.user_agent && input.user_agent_is_mobile) {
    VLOG(0) << "The 'userAgent' value corresponds to a mobile UserAgent but "
               "'deviceMetrics' is not provided.";
  }
  std::optional<ClientHints> hints;
  if (const base::Value* value = base::DictFind(emulation, "clientHints")) {
    ClientHints parsed;
    CommandStatus status = ParseClientHints(*value, input, &parsed);
    if (status.IsError()) return status;
    hints = std::move(parsed);
  } else if (input.user_agent) {
    VLOG(0) << "Operating in legacy emulation mode as 'mobileEmulation' "
               "contains no 'clientHints'.";
    hints = InferLegacyClientHints(input);
  }
  device->user_agent = input.user_agent;
  device->device_metrics = input.metrics;
  device->client_hints = std::move(hints);
  return CommandStatus();
}

}  // namespace

CommandStatus ParseMobileEmulation(const base::Value& value,
                                   Capabilities* capabilities) {
  const base::DictValue* emulation = base::ValueGetIfDict(value);
  if (!emulation)
    return CommandStatus::InvalidArgument(
        "'mobileEmulation' must be a dictionary");
  MobileDevice device;
  if (const base::Value* name = base::DictFind(*emulation, "deviceName")) {
    if (base::DictSize(*emulation) >= 2)
      return CommandStatus::InvalidArgument("'deviceName' must be used alone");
    const std::string* text = base::ValueGetIfString(*name);
    if (!text)
      return CommandStatus::InvalidArgument("'deviceName' must be a string");
    CommandStatus status = FindMobileDevice(*text, &device);
    if (status.IsError())
      return CommandStatus::InvalidArgument(
          "'" + *text + "' must be a valid device", status);
  } else {
    CommandStatus status = ParseDescribedDevice(*emulation, &device);
    if (status.IsError()) return status;
  }
  capabilities->mobile_device = std::move(device);
  return CommandStatus();
}

CommandStatus ParseVendorOptions(const base::Value& value,
                                 Capabilities* capabilities) {
  const base::DictValue* options = base::ValueGetIfDict(value);
  if (!options) return CommandStatus::InvalidArgument("must be a dictionary");
  LaunchMode mode = LaunchMode::kDesktop;
  if (base::DictContains(*options, "pelorinPackage")) {
    mode = LaunchMode::kMobileDevice;
  } else if (base::DictContains(*options, "debuggerAddress")) {
    mode = LaunchMode::kAttach;
  }
  OptionTable table = BuildOptionTable(mode);
  for (const auto& [name, entry] : *options) {
    auto parser = table.find(name);
    if (parser == table.end())
      return CommandStatus::InvalidArgument(std::string("unrecognized ") +
                                            kProductWord + " option: " + name);
    CommandStatus status = parser->second(entry, capabilities);
    if (status.IsError())
      return CommandStatus::InvalidArgument("cannot parse " + name, status);
  }
  return CommandStatus();
}

}  // namespace webdriver
