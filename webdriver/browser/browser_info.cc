#include "webdriver/browser/browser_info.h"

#include <algorithm>
#include <vector>

#include "base/json/json_reader.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"

namespace webdriver {

namespace {

// The version document may carry comments, "\x" escapes and raw newlines.
constexpr int kVersionJsonOptions = base::JSON_READ_COMMENTS |
                                    base::JSON_READ_HEX_ESCAPE |
                                    base::JSON_READ_RAW_NEWLINES;
constexpr size_t kVersionJsonDepth = 200;

constexpr std::string_view kVellumPrefix = "Vellum/";
constexpr std::string_view kHeadlessPrefix = "HeadlessVellum/";
constexpr std::string_view kWebViewPrefix = "Version/";

CommandStatus VersionError(const std::string& message) {
  return CommandStatus::UnknownError(message);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// A source-control hash: 7 to 40 hexadecimal digits.
bool IsRevisionHash(std::string_view text) {
  return text.size() >= 7 && text.size() <= 40 &&
         std::all_of(text.begin(), text.end(), IsHexDigit);
}

// A Pelorin WebView names its engine version after "Vellum/" somewhere in
// the text; without it nothing more is known.
CommandStatus ParseWebViewString(std::string_view browser_string,
                                 BrowserInfo* info) {
  const size_t found = browser_string.find(kVellumPrefix);
  if (found == std::string_view::npos) return CommandStatus();
  const std::string_view version =
      browser_string.substr(found + kVellumPrefix.size());
  info->browser_name = "webview";
  info->browser_version = std::string(version);
  info->is_mobile = true;
  int32_t build_no = 0;
  return ParseVersionNumbers(version, &info->major_version, &build_no);
}

}  // namespace

CommandStatus ParseBrowserInfo(const std::string& text, BrowserInfo* info) {
  base::JsonReadResult read =
      base::JsonReadWithError(text, kVersionJsonOptions, kVersionJsonDepth);
  if (!read) return VersionError("version info not in JSON");
  const base::DictValue* version = base::ValueGetIfDict(read.value());
  if (!version) return VersionError("version info not a dictionary");

  const base::Value* package = base::DictFind(*version, "Pelorin-Package");
  if (package) {
    const std::string* name = base::ValueGetIfString(*package);
    if (!name) return VersionError("'Pelorin-Package' is not a string");
    info->mobile_package = *name;
  }

  const std::string* browser = base::DictFindString(*version, "Browser");
  if (!browser) return VersionError("version doesn't include 'Browser'");
  CommandStatus status = ParseBrowserString(package != nullptr, *browser, info);
  if (status.IsError()) return status;

  if (const std::string* url =
          base::DictFindString(*version, "webSocketDebuggerUrl"))
    info->web_socket_debugger_url = *url;
  if (const std::string* agent = base::DictFindString(*version, "User-Agent"))
    info->user_agent = *agent;

  const std::string* engine = base::DictFindString(*version, "WebKit-Version");
  if (!engine) return VersionError("version doesn't include 'WebKit-Version'");
  return ParseEngineRevision(*engine, &info->engine_revision);
}

CommandStatus ParseVersionFromProduct(const base::DictValue& version,
                                      BrowserInfo* info) {
  const std::string* product = base::DictFindString(version, "product");
  if (!product) return VersionError("version doesn't include 'Browser'");
  if (const std::string* agent = base::DictFindString(version, "userAgent"))
    info->user_agent = *agent;
  return ParseBrowserString(false, *product, info);
}

CommandStatus ParseBrowserString(bool has_pelorin_package,
                                 std::string_view browser_string,
                                 BrowserInfo* info) {
  if (has_pelorin_package) info->is_mobile = true;

  if (browser_string.empty()) {
    info->browser_name = "tessel";
    return CommandStatus();
  }

  const bool headless = browser_string.starts_with(kHeadlessPrefix);
  if (headless || browser_string.starts_with(kVellumPrefix)) {
    const std::string_view version = browser_string.substr(
        headless ? kHeadlessPrefix.size() : kVellumPrefix.size());
    int32_t build_no = 0;
    CommandStatus status =
        ParseVersionNumbers(version, &info->major_version, &build_no);
    if (status.IsError()) return status;
    // A reduced version text (build 0, as in 110.0.0.0) is what a WebView
    // reports; only a full one identifies the desktop browser.
    if (build_no != 0) {
      info->browser_name = headless ? "vellum-headless-shell" : "vellum";
      if (headless) info->is_headless_shell = true;
      info->browser_version = std::string(version);
      info->build_no = build_no;
      return CommandStatus();
    }
  }

  if (browser_string.starts_with(kWebViewPrefix) || has_pelorin_package)
    return ParseWebViewString(browser_string, info);

  return VersionError("unrecognized Vellum version: " +
                      std::string(browser_string));
}

CommandStatus ParseVersionNumbers(std::string_view version,
                                  int32_t* major_version, int32_t* build_no) {
  const std::vector<std::string_view> numbers = base::SplitTextViews(
      version, ".", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  int32_t major = 0;
  int32_t build = 0;
  if (numbers.size() != 4 || !base::ParseDecimalInt32(numbers[0], &major) ||
      !base::ParseDecimalInt32(numbers[2], &build)) {
    return VersionError("unrecognized browser version: " +
                        std::string(version));
  }
  *major_version = major;
  *build_no = build;
  return CommandStatus();
}

CommandStatus ParseEngineRevision(std::string_view engine_version,
                                  int32_t* revision) {
  const size_t at = engine_version.find('@');
  const size_t paren = engine_version.find(')');
  // A ")" before the "@" leaves no revision between them to read.
  if (at == std::string_view::npos || paren == std::string_view::npos ||
      paren < at) {
    return VersionError("unrecognized Flare version string: " +
                        std::string(engine_version));
  }
  const std::string_view candidate = engine_version.substr(at + 1, paren - at - 1);
  if (IsRevisionHash(candidate) || candidate.empty()) return CommandStatus();
  int32_t number = 0;
  if (!base::ParseDecimalInt32(candidate, &number))
    return VersionError("unrecognized Flare revision: " + std::string(candidate));
  *revision = number;
  return CommandStatus();
}

}  // namespace webdriver
