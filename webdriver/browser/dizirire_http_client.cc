#include "webdriver/browser/dizirire_http_client.h"

#include <algorithm>
#include <optional>

#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/threading/platform_thread.h"
#include "url/url_replacements.h"
#include "webdriver/browser/protocol_log.h"
#include "webdriver/net/deadline.h"
#include "webdriver/net/http_fetch.h"

namespace webdriver {

namespace {

constexpr int kListReadOptions = base::JSON_READ_COMMENTS |
                                 base::JSON_READ_HEX_ESCAPE |
                                 base::JSON_READ_RAW_NEWLINES;
constexpr base::TimeDelta kVersionPollInterval =
    base::TimeDelta::FromMilliseconds(50);
// One read of the endpoint, unless the caller's time runs out first.
constexpr base::TimeDelta kFetchLimit = base::TimeDelta::FromSeconds(10);

}  // namespace

DebuggerEndpoint::DebuggerEndpoint(int port)
    : DebuggerEndpoint(NetworkAddress("localhost", port)) {}

DebuggerEndpoint::DebuggerEndpoint(const NetworkAddress& address)
    : url_("http://" + address.host + ":" + std::to_string(address.port)) {}

std::string DebuggerEndpoint::BrowserDebuggerUrl() const {
  url::CanonicalURL resolved = url_.ResolveRelative("dizirire/browser/");
  const std::string scheme = url_.HasScheme("https") ? "wss" : "ws";
  url::URLReplacements replacements;
  replacements.SetText(url::SCHEME, scheme);
  return resolved.WithReplacedComponents(replacements).spec();
}

std::string DebuggerEndpoint::VersionUrl() const {
  return url_.ResolveRelative("json/version").spec();
}

std::string DebuggerEndpoint::ListUrl() const {
  return url_.ResolveRelative("json/list").spec();
}

CommandStatus ParseTargetList(const std::string& text, TargetList* targets) {
  std::optional<base::Value> value = base::JsonReadValue(text, kListReadOptions, 200);
  if (!value)
    return CommandStatus::UnknownError("DizIrire returned invalid JSON");
  const base::ListValue* list = base::ValueGetIfList(*value);
  if (!list) return CommandStatus::UnknownError("DizIrire did not return list");
  return ParseTargetList(*list, targets);
}

DizIrireHttpClient::DizIrireHttpClient(const DebuggerEndpoint& endpoint,
                                       URLLoaderFactoryWrapper* url_loader_factory)
    : url_loader_factory_(url_loader_factory), endpoint_(endpoint) {}

DizIrireHttpClient::~DizIrireHttpClient() = default;

CommandStatus DizIrireHttpClient::Init(base::TimeDelta timeout) {
  if (!endpoint_.url().is_valid()) return CommandStatus::VellumNotReachable();
  browser_info_.debugging_endpoint = endpoint_.url();
  const Deadline deadline(timeout);
  const std::string version_url = endpoint_.VersionUrl();
  while (true) {
    std::string body;
    // A silent endpoint must not hold the caller past its own time; a
    // caller out of time still gets one short read.
    const base::TimeDelta limit = std::min(
        kFetchLimit,
        std::max(deadline.RemainingTime(), kVersionPollInterval));
    if (FetchUrlAndLog(version_url, &body, limit) && !body.empty())
      return ParseBrowserInfo(body, &browser_info_);
    if (deadline.IsExpired()) return CommandStatus::VellumNotReachable();
    if (pause_for_testing_)
      pause_for_testing_.Run(kVersionPollInterval);
    else
      base::SleepFor(kVersionPollInterval);
  }
}

CommandStatus DizIrireHttpClient::GetTargetList(TargetList* targets) {
  std::string body;
  if (!FetchUrlAndLog(endpoint_.ListUrl(), &body, kFetchLimit))
    return CommandStatus::VellumNotReachable();
  return ParseTargetList(body, targets);
}

bool DizIrireHttpClient::FetchUrlAndLog(const std::string& url,
                                        std::string* body,
                                        base::TimeDelta limit) {
  VLOG(1) << "DizIrire HTTP Request: " << url;
  const bool fetched = FetchUrlText(url, url_loader_factory_, body, limit);
  if (fetched)
    VLOG(1) << "DizIrire HTTP Response: " << WithoutUrlCredentials(*body);
  else
    VLOG(1) << "DizIrire HTTP Request failed";
  return fetched;
}

}  // namespace webdriver
