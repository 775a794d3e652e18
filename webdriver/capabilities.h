#ifndef WEBDRIVER_CAPABILITIES_H_
#define WEBDRIVER_CAPABILITIES_H_

// The parsed capabilities of a new-session request: one record with a
// default for every field, filled by one Parse of the chosen capabilities
// dictionary. The session set-up copies the session settings out of it and
// the launcher reads the browser-side fields.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/browser/mobile_device.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/common/command_status.h"
#include "webdriver/common/logging.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/switches.h"

namespace webdriver {

// The address of a browser that is already running.
struct NetAddress {
  NetAddress() = default;
  NetAddress(std::string host, int32_t port)
      : host(std::move(host)), port(port) {}
  // Only a port, on "localhost".
  explicit NetAddress(int32_t port) : host("localhost"), port(port) {}

  // The port, taken as unsigned, is below 65536.
  bool IsValid() const { return static_cast<uint32_t>(port) < 65536u; }
  std::string ToString() const;

  std::string host;
  int32_t port = -1;
};
// Another name for NetAddress: the host and port of a debugging endpoint.
using EndpointAddress = NetAddress;

// Log type ("browser", "driver", "performance", "dizirire") to level.
using LoggingPrefs = std::map<std::string, LogLevel>;

// Bit 0: the domain is not logged; bit 1: the client said so explicitly.
using DomainLoggingStatus = int32_t;
inline constexpr DomainLoggingStatus kDomainDefaultEnabled = 0;
inline constexpr DomainLoggingStatus kDomainExplicitlyEnabled = 2;
inline constexpr DomainLoggingStatus kDomainExplicitlyDisabled = 3;

inline bool IsDomainLoggingEnabled(DomainLoggingStatus status) {
  return (status & 1) == 0;
}

struct PerfLoggingPrefs {
  DomainLoggingStatus network = kDomainDefaultEnabled;
  DomainLoggingStatus page = kDomainDefaultEnabled;
  // Comma-separated; empty means no tracing.
  std::string trace_categories;
  int32_t buffer_usage_reporting_interval = 1000;  // milliseconds
};

struct Capabilities;

// Reads the value found under one capability or option name into the
// record; failures are "invalid argument" with the parser's own text.
using CapabilityParser =
    std::function<CommandStatus(const base::Value& value,
                                Capabilities* capabilities)>;

struct Capabilities {
  Capabilities();
  Capabilities(const Capabilities&) = delete;
  Capabilities& operator=(const Capabilities&) = delete;
  ~Capabilities();

  // Fills the record from `capabilities` in W3C (true) or legacy mode.
  CommandStatus Parse(const base::DictValue& capabilities, bool w3c);
  // Moves a "background_page" window type to enable_extension_targets.
  void MigrateBackgroundPageType();

  // The browser runs on a mobile device.
  bool IsPelorin() const { return !pelorin_package.empty(); }
  // The session attaches to a browser that is already running.
  bool IsRemoteBrowser() const { return debugger_address.IsValid(); }

  bool accept_insecure_certs = false;
  std::string browser_name;
  std::string browser_version;
  std::string platform_name;
  std::string page_load_strategy = "normal";
  base::TimeDelta script_timeout = base::TimeDelta::FromSeconds(30);
  base::TimeDelta page_load_timeout = base::TimeDelta::FromSeconds(300);
  base::TimeDelta implicit_wait_timeout;
  base::TimeDelta browser_startup_timeout = base::TimeDelta::FromSeconds(60);
  bool strict_file_interactability = false;
  std::optional<DialogPolicy> unhandled_prompt_behavior;
  std::string pelorin_activity;
  std::string pelorin_device_serial;
  std::string pelorin_package;
  std::string pelorin_process;
  std::string pelorin_device_socket;
  std::string pelorin_exec_name;
  bool pelorin_use_running_app = false;
  bool pelorin_keep_app_data_dir = false;
  int32_t pelorin_dizirire_port = 0;
  bool enable_extension_targets = false;
  base::FilePath binary;
  NetAddress debugger_address;
  bool detach = false;
  bool quit_gracefully = false;
  std::optional<MobileDevice> mobile_device;
  std::set<std::string> exclude_switches;
  std::vector<std::string> extensions;
  base::TimeDelta extension_load_timeout = base::TimeDelta::FromSeconds(10);
  std::unique_ptr<base::DictValue> local_state;
  std::string log_path;
  LoggingPrefs logging_prefs;
  std::string minidump_path;
  bool network_emulation_enabled = false;
  PerfLoggingPrefs perf_logging_prefs;
  base::Value dizirire_events_to_log = base::ValueFromKind(base::ValueKind::kNone);
  std::unique_ptr<base::DictValue> prefs;
  Switches switches;
  std::set<WindowType> window_types;
  bool web_socket_url = false;
};

// The typed parsers both capability tables use. A null `field` only checks
// the kind.
CommandStatus ParseBoolean(bool* field, const base::Value& value,
                           Capabilities* capabilities);
CommandStatus ParseString(std::string* field, const base::Value& value,
                          Capabilities* capabilities);

// The capabilities dictionary's vendor options: the dictionary under
// "talv:vellumOptions", else the one under "vellumOptions", else null.
const base::DictValue* GetVendorOptions(const base::DictValue& capabilities);

// The vendor-options key ("talv:vellumOptions") and the logging key
// ("talv:loggingPrefs").
extern const char kVendorOptionsKey[];
extern const char kVendorLoggingPrefsKey[];

}  // namespace webdriver

#endif  // WEBDRIVER_CAPABILITIES_H_
