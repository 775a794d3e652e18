/*
 * Turns the command line into a ServerSettings and builds the texts shown at start-up.
 * ParseServerSettings checks one switch after another, stops at the first bad value and leaves the
 * message in the caller's string. It splits list values with SplitList and leaves the IP allowlist
 * to ParseAllowedIps. StartBanner reads the filled settings, so it belongs after a successful
 * parse, while UsageText, SecurityNotice and StartLinesSilenced need no settings at all.
 */
#include "webdriver/server/server_settings.h"

#include <stdarg.h>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/stringprintf.h"
#include "components/version_info/version_info.h"

namespace webdriver {

namespace {

// Pieces are trimmed before empty ones are dropped, so blank pieces vanish too: " , " gives an
// empty list.
std::vector<std::string> SplitList(const std::string& value) {
  return base::SplitText(value, ",", base::WhitespaceHandling::kTrimWhitespace,
                         base::SplitResultMode::kDropEmpty);
}

// Each entry is admitted in both of its forms (IPv4 and IPv4-mapped IPv6),
// since a dual-stack listener may see either; loopback is always admitted.
bool ParseAllowedIps(const std::string& value,
                     std::vector<net::IPAddress>* allowed_ips,
                     std::string* error) {
  const std::vector<std::string> entries = SplitList(value);
  for (const std::string& entry : entries) {
    // Only this view loses its brackets; `entry` stays as written for the error message.
    std::string_view literal = entry;
    // Takes the brackets off an address: "[fe80::1]" has nine characters, so substr(1, 7) leaves
    // "fe80::1". The size test keeps size() - 2 from wrapping below zero.
    if (literal.size() >= 2 && literal.front() == '[' &&
        literal.back() == ']') {
      literal = literal.substr(1, literal.size() - 2);
    }
    net::IPAddress address;
    if (!net::ParseIPAddressLiteral(literal, &address)) {
      *error = base::StringPrintf("Invalid IP address %s. Exiting...\n", entry.c_str());
      return false;
    }
    allowed_ips->push_back(address);
    if (address.IsIPv4())
      allowed_ips->push_back(net::ConvertIPv4ToMapped(address));
    else if (net::IsIPv4Mapped(address))
      allowed_ips->push_back(net::ConvertMappedToIPv4(address));
  }
  // An empty list has to stay empty, since that stands for every peer. With loopback added it
  // would admit local peers only, and StartBanner would report an allowlist.
  if (!entries.empty()) {
    allowed_ips->push_back(net::IPAddress::IPv4Localhost());
    allowed_ips->push_back(net::IPAddress::IPv6Localhost());
    allowed_ips->push_back(
        net::ConvertIPv4ToMapped(net::IPAddress::IPv4Localhost()));
  }
  return true;
}

}  // namespace

ServerSettings::ServerSettings() = default;
ServerSettings::ServerSettings(const ServerSettings&) = default;
ServerSettings& ServerSettings::operator=(const ServerSettings&) = default;
ServerSettings::~ServerSettings() = default;

std::string NormalizeUrlBase(std::string url_base) {
  // This turns an empty input into "/", so back() below has a character to read and no second
  // slash is added.
  if (url_base.empty() || url_base.front() != '/')
    url_base.insert(url_base.begin(), '/');
  if (url_base.back() != '/')
    url_base.push_back('/');
  return url_base;
}

// A field whose switch is absent keeps the value it came with, and the allowlist is appended to,
// so callers pass a fresh ServerSettings. After a failure the fields read before the bad switch
// stay changed.
bool ParseServerSettings(const base::CommandLine& line,
                         ServerSettings* settings, std::string* error) {
  if (base::CommandLineHasSwitch(line, "port")) {
    int32_t port = 0;
    // The value is read into 32 bits and checked before it is narrowed: 65536 cast straight to
    // uint16_t would become 0, which is a valid setting with another meaning.
    if (!base::ParseDecimalInt32(base::CommandLineGetSwitchValue(line, "port"),
                                 &port) ||
        port < 0 || port > 65535) {
      *error = "Invalid port. Exiting...\n";
      return false;
    }
    settings->port = static_cast<uint16_t>(port);
  }
  // Comes after "port" so that it overrides a given number; a malformed "port" has already failed
  // by then.
  if (base::CommandLineHasSwitch(line, "ignore-explicit-port"))
    settings->port = 0;
  if (base::CommandLineHasSwitch(line, "pdk-port")) {
    // A port the bridge's socket can take: larger numbers would wrap.
    int32_t pdk_port = 0;
    // Unlike "port", 0 is refused here.
    if (!base::ParseDecimalInt32(
            base::CommandLineGetSwitchValue(line, "pdk-port"), &pdk_port) ||
        pdk_port < 1 || pdk_port > 65535) {
      *error = "Invalid pdk-port. Exiting...\n";
      return false;
    }
    settings->pdk_port = pdk_port;
  }
  if (base::CommandLineHasSwitch(line, "url-base")) {
    settings->url_base =
        NormalizeUrlBase(base::CommandLineGetSwitchValue(line, "url-base"));
  }
  // "allowed-ips" wins when both names are given, and the other switch's value is then not read.
  // The pointer stays null when neither is there, which leaves remote access off.
  const char* allowlist_switch = nullptr;
  if (base::CommandLineHasSwitch(line, "allowed-ips"))
    allowlist_switch = "allowed-ips";
  else if (base::CommandLineHasSwitch(line, "whitelisted-ips"))
    allowlist_switch = "whitelisted-ips";
  if (allowlist_switch) {
    settings->allow_remote = true;
    // The text is kept before parsing because the parsed list holds added forms and loopback,
    // which the banner should not show.
    settings->allowed_ips_text =
        base::CommandLineGetSwitchValue(line, allowlist_switch);
    if (!ParseAllowedIps(settings->allowed_ips_text, &settings->allowed_ips,
                         error)) {
      return false;
    }
  }
  // Origins are stored as plain text without any check, "*" included, and have no effect on
  // `allow_remote`.
  if (base::CommandLineHasSwitch(line, "allowed-origins")) {
    settings->allowed_origins =
        SplitList(base::CommandLineGetSwitchValue(line, "allowed-origins"));
  }
  return true;
}

std::string UsageText(const std::string& program) {
  static constexpr const char* kOptions[][2] = {
      {"port=PORT", "port to listen on"},
      {"pdk-port=PORT", "pdk server port"},
      {"log-path=FILE",
       "write server log to file instead of stderr, increases log level to "
       "INFO"},
      {"log-level=LEVEL",
       "set log level: ALL, DEBUG, INFO, WARNING, SEVERE, OFF"},
      {"verbose", "log verbosely (equivalent to --log-level=ALL)"},
      {"silent", "log nothing (equivalent to --log-level=OFF)"},
      {"append-log", "append log file instead of rewriting"},
      {"replayable",
       "(experimental) log verbosely and don't truncate long strings so that "
       "the log can be replayed."},
      {"version", "print the version number and exit"},
      {"url-base", "base URL path prefix for commands, e.g. wd/url"},
      {"readable-timestamp", "add readable timestamps to log"},
      {"enable-vellum-logs",
       "show logs from the browser (overrides other logging options)"},
      {"bidi-mapper-path=PATH", "custom bidi mapper path"},
      {"disable-dev-shm-usage",
       "do not use /dev/shm (add this switch if seeing errors related to "
       "shared memory)"},
      {"ignore-explicit-port",
       "(experimental) ignore the port specified explicitly, find a free port "
       "instead"},
  };
  std::string options;
  for (const auto& [name, description] : kOptions)
    options += base::StringPrintf("  --%-30s%s\n", name, description);
  // These two lines stand apart from the table because their text takes the product name as an
  // argument; the same 30-column padding keeps them aligned with it.
  options += base::StringPrintf(
      "  --%-30scomma-separated allowlist of remote IP addresses which are "
      "allowed to connect to %s\n",
      "allowed-ips=LIST", version_info::kProductName);
  options += base::StringPrintf(
      "  --%-30scomma-separated allowlist of request origins which are "
      "allowed to connect to %s. Using `*` to allow any host origin is "
      "dangerous!\n",
      "allowed-origins=LIST", version_info::kProductName);
  // Switches the server reads that the list above leaves out; they come
  // last so that the lines above keep their order.
  static constexpr const char* kMoreOptions[][2] = {
      {"help", "print this help and exit"},
      {"dizirire-replay=FILE",
       "(experimental) play a log written with --replayable back in place of "
       "a browser"},
      {"vmodule=LIST",
       "comma-separated PATTERN=LEVEL pairs of verbose log levels by source "
       "file (replaces the server's own)"},
  };
  for (const auto& [name, description] : kMoreOptions)
    options += base::StringPrintf("  --%-30s%s\n", name, description);
  // The collected lines go in as an argument, not as part of the format, so a percent sign in them
  // would be printed as it is.
  return base::StringPrintf("Usage: %s [OPTIONS]\n\nOptions\n%s", program.c_str(),
                options.c_str());
}

const std::string& SecurityNotice() {
  // Built on the first call and never deleted, so the returned reference stays valid until the
  // process ends, even while other statics are being destroyed.
  static const std::string* const notice = new std::string(
      std::string("Please see "
                  "https://ziveziverovu.invalid/security-considerations"
                  " for suggestions on keeping ") +
      version_info::kProductName + " safe.");
  return *notice;
}

std::string StartBanner(const ServerSettings& settings) {
  // The port is the one in the settings: 0 is printed as 0, not as the port the system picks
  // later.
  std::string banner =
      base::StringPrintf("Starting %s %s on port %u\n", version_info::kProductName,
             version_info::GetVersionText().c_str(),
             static_cast<unsigned>(settings.port));
  // `allow_remote` has to be tested first, because the address list is empty both when only local
  // peers may connect and when every peer may.
  if (!settings.allow_remote) {
    banner += "Only local connections are allowed.\n";
  } else if (settings.allowed_ips.empty()) {
    banner += "All remote connections are allowed. Use an allowlist instead!\n";
  } else {
    banner += base::StringPrintf("Remote connections are allowed by an allowlist (%s).\n",
                     settings.allowed_ips_text.c_str());
  }
  banner += SecurityNotice() + "\n";
  return banner;
}

// The level is compared exactly, so "off" in lower case does not silence the lines.
bool StartLinesSilenced(const base::CommandLine& line) {
  return base::CommandLineHasSwitch(line, "silent") ||
         base::CommandLineGetSwitchValue(line, "log-level") == "OFF";
}

}  // namespace webdriver
