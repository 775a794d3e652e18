#include "webdriver/capabilities.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/vendor_options.h"
#include "webdriver/w3c_timeout.h"

namespace webdriver {

const char kVendorOptionsKey[] = "talv:vellumOptions";
const char kVendorLoggingPrefsKey[] = "talv:loggingPrefs";

namespace {

constexpr char kLegacyVendorOptionsKey[] = "vellumOptions";

using CapabilityTable = std::map<std::string, CapabilityParser>;

CapabilityParser BoolInto(bool Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    return ParseBoolean(&(capabilities->*field), value, capabilities);
  };
}

CapabilityParser CheckBool() {
  return [](const base::Value& value, Capabilities* capabilities) {
    return ParseBoolean(nullptr, value, capabilities);
  };
}

CapabilityParser StringInto(std::string Capabilities::*field) {
  return [field](const base::Value& value, Capabilities* capabilities) {
    return ParseString(&(capabilities->*field), value, capabilities);
  };
}

CommandStatus ParsePageLoadStrategy(const base::Value& value,
                                    Capabilities* capabilities) {
  const std::string* strategy = base::ValueGetIfString(value);
  if (!strategy)
    return CommandStatus::InvalidArgument(
        "'pageLoadStrategy' must be a string");
  capabilities->page_load_strategy = *strategy;
  if (*strategy == "none" || *strategy == "eager" || *strategy == "normal")
    return CommandStatus();
  return CommandStatus::InvalidArgument("invalid 'pageLoadStrategy'");
}

// The manual proxy's server list: "ftp=...;http=...;https=...;socks=...".
CommandStatus BuildManualProxyServers(const base::DictValue& proxy,
                                      std::string* servers) {
  struct ProxyKey {
    const char* key;
    const char* scheme;
  };
  constexpr ProxyKey kProxyKeys[] = {{"ftpProxy", "ftp"},
                                     {"httpProxy", "http"},
                                     {"sslProxy", "https"},
                                     {"socksProxy", "socks"}};
  for (const ProxyKey& entry : kProxyKeys) {
    const base::Value* value = base::DictFind(proxy, entry.key);
    if (!value || value->kind() == base::ValueKind::kNone) continue;
    const std::string* text = base::ValueGetIfString(*value);
    if (!text)
      return CommandStatus::InvalidArgument(std::string("'") + entry.key +
                                            "' must be a string");
    std::string address = *text;
    if (std::string_view(entry.key) == "socksProxy") {
      std::optional<int32_t> version = base::DictFindInt(proxy, "socksVersion");
      if (!version || *version < 0 || *version > 255)
        return CommandStatus::InvalidArgument(
            "'socksVersion' must be between 0 and 255");
      address = "socks" + base::FormatDecimal(*version) + "://" + address;
    }
    if (!servers->empty()) *servers += ';';
    *servers += std::string(entry.scheme) + "=" + address;
  }
  return CommandStatus();
}

CommandStatus ReadNoProxy(const base::DictValue& proxy, std::string* bypass) {
  const base::Value* value = base::DictFind(proxy, "noProxy");
  if (!value || value->kind() == base::ValueKind::kNone) return CommandStatus();
  if (const std::string* text = base::ValueGetIfString(*value)) {
    *bypass = *text;
    return CommandStatus();
  }
  const base::ListValue* list = base::ValueGetIfList(*value);
  if (!list)
    return CommandStatus::InvalidArgument(
        "'noProxy' must be a list or a string");
  std::vector<std::string> hosts;
  for (const base::Value& element : *list) {
    const std::string* host = base::ValueGetIfString(element);
    if (!host)
      return CommandStatus::InvalidArgument(
          "'noProxy' must be a list of strings");
    hosts.push_back(*host);
  }
  *bypass = base::JoinWithSeparator(hosts, ",");
  return CommandStatus();
}

CommandStatus ParseProxy(bool w3c, const base::Value& value,
                         Capabilities* capabilities) {
  const base::DictValue* proxy = base::ValueGetIfDict(value);
  if (!proxy) return CommandStatus::InvalidArgument("must be a dictionary");
  const std::string* type_text = base::DictFindString(*proxy, "proxyType");
  if (!type_text)
    return CommandStatus::InvalidArgument("'proxyType' must be a string");
  std::string type = w3c ? *type_text : base::LowercaseAscii(*type_text);
  Switches& switches = capabilities->switches;
  if (type == "direct") {
    switches.SetSwitch("no-proxy-server");
  } else if (type == "system") {
    // The browser's own settings apply.
  } else if (type == "autodetect") {
    switches.SetSwitch("proxy-auto-detect");
  } else if (type == "pac") {
    const std::string* url = base::DictFindString(*proxy, "proxyAutoconfigUrl");
    if (!url)
      return CommandStatus::InvalidArgument(
          "'proxyAutoconfigUrl' must be a string");
    switches.SetSwitch("proxy-pac-url", *url);
  } else if (type == "manual") {
    std::string servers;
    CommandStatus status = BuildManualProxyServers(*proxy, &servers);
    if (status.IsError()) return status;
    std::string bypass;
    status = ReadNoProxy(*proxy, &bypass);
    if (status.IsError()) return status;
    if (!servers.empty()) switches.SetSwitch("proxy-server", servers);
    if (!bypass.empty()) switches.SetSwitch("proxy-bypass-list", bypass);
  } else {
    return CommandStatus::InvalidArgument("unrecognized proxy type: " + type);
  }
  return CommandStatus();
}

CommandStatus ParseTimeouts(const base::Value& value,
                            Capabilities* capabilities) {
  const base::DictValue* timeouts = base::ValueGetIfDict(value);
  if (!timeouts)
    return CommandStatus::InvalidArgument("'timeouts' must be a JSON object");
  for (const auto& [key, entry] : *timeouts) {
    base::TimeDelta duration;
    CommandStatus status = ParseW3cTimeout(key, entry, &duration);
    if (status.IsError()) return status;
    if (key == "script") {
      capabilities->script_timeout = duration;
    } else if (key == "pageLoad") {
      capabilities->page_load_timeout = duration;
    } else if (key == "implicit") {
      capabilities->implicit_wait_timeout = duration;
    } else {
      return CommandStatus::InvalidArgument("unrecognized 'timeouts' option: " +
                                            key);
    }
  }
  return CommandStatus();
}

CommandStatus ParseUnhandledPromptBehaviorCapability(
    bool w3c, const base::Value& value, Capabilities* capabilities) {
  DialogPolicy policy(w3c);
  CommandStatus status = ParseUnhandledPromptBehavior(value, w3c, &policy);
  if (status.IsError()) return status;
  capabilities->unhandled_prompt_behavior = std::move(policy);
  return CommandStatus();
}

CommandStatus ParseLoggingPrefs(const base::Value& value,
                                Capabilities* capabilities) {
  const base::DictValue* prefs = base::ValueGetIfDict(value);
  if (!prefs) return CommandStatus::InvalidArgument("must be a dictionary");
  for (const auto& [type, level_value] : *prefs) {
    const std::string* name = base::ValueGetIfString(level_value);
    LogLevel level;
    if (!name || !LogLevelFromName(*name, &level))
      return CommandStatus::InvalidArgument("invalid log level for '" + type +
                                            "' log");
    capabilities->logging_prefs[type] = level;
  }
  return CommandStatus();
}

CommandStatus ParseSeOptions(const base::Value& value,
                             Capabilities* capabilities) {
  const base::DictValue* options = base::ValueGetIfDict(value);
  if (!options) return CommandStatus::InvalidArgument("must be a dictionary");
  for (const auto& [name, entry] : *options) {
    if (name != "loggingPrefs") continue;
    CommandStatus status = ParseLoggingPrefs(entry, capabilities);
    if (status.IsError())
      return CommandStatus::InvalidArgument("cannot parse " + name, status);
  }
  return CommandStatus();
}

CapabilityTable BuildCapabilityTable(const base::DictValue& dict, bool w3c) {
  using namespace std::placeholders;
  CapabilityTable table;
  table["acceptInsecureCerts"] = BoolInto(&Capabilities::accept_insecure_certs);
  table["browserName"] = StringInto(&Capabilities::browser_name);
  table["browserVersion"] = StringInto(&Capabilities::browser_version);
  table["fedcm:accounts"] = CheckBool();
  table["pageLoadStrategy"] = &ParsePageLoadStrategy;
  table["platformName"] = StringInto(&Capabilities::platform_name);
  table["proxy"] = std::bind(&ParseProxy, w3c, _1, _2);
  table["strictFileInteractability"] =
      BoolInto(&Capabilities::strict_file_interactability);
  table["timeouts"] = &ParseTimeouts;
  table["unhandledPromptBehavior"] =
      std::bind(&ParseUnhandledPromptBehaviorCapability, w3c, _1, _2);
  table["webSocketUrl"] = BoolInto(&Capabilities::web_socket_url);
  table["webauthn:extension:largeBlob"] = CheckBool();
  table["webauthn:virtualAuthenticators"] = CheckBool();
  if (!w3c) {
    table["unexpectedAlertBehaviour"] =
        std::bind(&ParseUnhandledPromptBehaviorCapability, w3c, _1, _2);
  }

  const base::DictValue* vendor = GetVendorOptions(dict);
  if (vendor && base::DictFindDict(*vendor, "mobileEmulation")) {
    table["networkConnectionEnabled"] =
        BoolInto(&Capabilities::network_emulation_enabled);
  }

  const bool vendor_logging_dict =
      base::DictFindDict(dict, kVendorLoggingPrefsKey) != nullptr;
  const base::Value* se_logging =
      base::DictFindByPath(dict, "se:options.loggingPrefs");
  if (se_logging && se_logging->kind() == base::ValueKind::kDict) {
    table["se:options"] = &ParseSeOptions;
  } else if (w3c || vendor_logging_dict) {
    table[kVendorLoggingPrefsKey] = &ParseLoggingPrefs;
  } else {
    table["loggingPrefs"] = &ParseLoggingPrefs;
  }

  if (w3c || base::DictFindDict(dict, kVendorOptionsKey)) {
    table[kVendorOptionsKey] = &ParseVendorOptions;
  } else {
    table[kLegacyVendorOptionsKey] = &ParseVendorOptions;
  }
  return table;
}

// The entries' names in key order, except that the vendor options come
// before "proxy": when both set the same switch, the proxy's value stands.
std::vector<std::string> CapabilityWalkOrder(const base::DictValue& dict) {
  std::vector<std::string> names;
  for (const auto& [name, value] : dict) names.push_back(name);
  auto proxy = std::find(names.begin(), names.end(), "proxy");
  if (proxy == names.end()) return names;
  std::vector<std::string> ordered;
  for (const std::string& name : names) {
    if (name == "proxy") {
      for (const std::string& vendor : {std::string(kVendorOptionsKey),
                                        std::string(kLegacyVendorOptionsKey)}) {
        if (base::DictContains(dict, vendor)) ordered.push_back(vendor);
      }
      ordered.push_back(name);
    } else if (name != kVendorOptionsKey && name != kLegacyVendorOptionsKey) {
      ordered.push_back(name);
    }
  }
  return ordered;
}

bool IsLogTypeEnabled(const LoggingPrefs& prefs, const std::string& type) {
  auto it = prefs.find(type);
  return it != prefs.end() && it->second != LogLevel::kOff;
}

}  // namespace

std::string NetAddress::ToString() const {
  return host + ":" + base::FormatDecimal(port);
}

Capabilities::Capabilities() = default;
Capabilities::~Capabilities() = default;

CommandStatus ParseBoolean(bool* field, const base::Value& value,
                           Capabilities*) {
  std::optional<bool> result = base::ValueGetIfBool(value);
  if (!result) return CommandStatus::InvalidArgument("must be a boolean");
  if (field) *field = *result;
  return CommandStatus();
}

CommandStatus ParseString(std::string* field, const base::Value& value,
                          Capabilities*) {
  const std::string* text = base::ValueGetIfString(value);
  if (!text) return CommandStatus::InvalidArgument("must be a string");
  if (text->empty()) return CommandStatus::InvalidArgument("cannot be empty");
  if (field) *field = *text;
  return CommandStatus();
}

const base::DictValue* GetVendorOptions(const base::DictValue& capabilities) {
  if (const base::DictValue* options =
          base::DictFindDict(capabilities, kVendorOptionsKey))
    return options;
  return base::DictFindDict(capabilities, kLegacyVendorOptionsKey);
}

CommandStatus Capabilities::Parse(const base::DictValue& capabilities,
                                  bool w3c) {
  CapabilityTable table = BuildCapabilityTable(capabilities, w3c);
  for (const std::string& name : CapabilityWalkOrder(capabilities)) {
    const base::Value& value = *base::DictFind(capabilities, name);
    if (value.kind() == base::ValueKind::kNone) continue;
    auto parser = table.find(name);
    if (parser == table.end()) {
      if (!w3c || name.find(':') != std::string::npos) continue;
      return CommandStatus::InvalidArgument("unrecognized capability: " + name);
    }
    CommandStatus status = parser->second(value, this);
    if (status.IsError())
      return CommandStatus::InvalidArgument("cannot parse capability: " + name,
                                            status);
  }

  const base::DictValue* vendor = GetVendorOptions(capabilities);
  if (vendor && !IsLogTypeEnabled(logging_prefs, "performance") &&
      base::DictContains(*vendor, "perfLoggingPrefs")) {
    return CommandStatus::InvalidArgument(
        "perfLoggingPrefs specified, but performance logging was not enabled");
  }
  if (vendor && !IsLogTypeEnabled(logging_prefs, "dizirire") &&
      base::DictContains(*vendor, "dizIrireEventsToLog")) {
    return CommandStatus::InvalidArgument(
        "dizIrireEventsToLog specified, but dizirire events logging was not "
        "enabled");
  }
  MigrateBackgroundPageType();
  return CommandStatus();
}

void Capabilities::MigrateBackgroundPageType() {
  if (window_types.erase(WindowType::kBackgroundPage) == 0) return;
  enable_extension_targets = true;
  LOG(WARNING) << "Injecting \"background_page\" windowType is deprecated. "
                  "Use enableExtensionTargets option instead.";
}

}  // namespace webdriver
