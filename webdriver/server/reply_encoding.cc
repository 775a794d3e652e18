#include "webdriver/server/reply_encoding.h"

#include <string_view>
#include <utility>

#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "base/system/sys_info.h"
#include "components/version_info/version_info.h"

namespace webdriver {

namespace {

constexpr char kJsonContentType[] = "application/json; charset=utf-8";

std::string WriteReply(const base::DictValue& reply) {
  std::string text;
  if (!base::JsonWriteWithOptions(base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                                  &text, base::JSON_MAX_DEPTH, reply)) {
    // A reply nested past the depth limit: the client gets what was
    // written, and the log says why it is cut short.
    LOG(ERROR) << "reply cannot be written as JSON";
  }
  return text;
}

base::Value ValueOrNull(std::unique_ptr<base::Value> value) {
  if (!value) return base::ValueFromKind(base::ValueKind::kNone);
  return base::ValueFromHeap(std::move(value));
}

// The dialog text of an "unexpected alert open" message, which carries it
// as "{Alert text : <text>}".
std::string AlertTextFromMessage(const std::string& message) {
  size_t first = message.find('{');
  size_t last = message.rfind('}');
  if (first == std::string::npos || last == std::string::npos) return "";
  std::string_view braced(message);
  braced = last > first ? braced.substr(first, last - first) : braced.substr(first);
  size_t colon = braced.find(':');
  if (colon != std::string_view::npos && colon + 2 < braced.size())
    return std::string(braced.substr(colon + 2));
  return std::string(braced);
}

}  // namespace

int HttpStatusForCode(int32_t code) {
  switch (code) {
    case kOk:
      return 200;
    case kInvalidSessionId:
    case kNoSuchElement:
    case kNoSuchFrame:
    case kUnknownCommand:
    case kStaleElementReference:
    case kNoSuchWindow:
    case kNoSuchAlert:
    case kNoSuchCookie:
    case kNoSuchShadowRoot:
    case kDetachedShadowRoot:
    case kTargetDetached:
      return 404;
    case kElementNotVisible:
    case kInvalidElementState:
    case kXPathLookupError:
    case kInvalidCookieDomain:
    case kInvalidSelector:
    case kElementNotInteractable:
    case kInvalidArgument:
    case kElementClickIntercepted:
    case kNoSuchExecutionContext:
      return 400;
  }
  return 500;
}

std::string DriverInfoText() {
  return "Driver info: " + base::LowercaseAscii(version_info::kProductName) +
         "=" + version_info::GetVersionText() +
         ",platform=" + base::GetOperatingSystemName() + " " +
         base::GetOperatingSystemRelease() + " " +
         base::GetOperatingSystemArchitecture();
}

std::unique_ptr<net::ServerResponse> BuildW3cReply(
    const CommandStatus& status, std::unique_ptr<base::Value> value) {
  auto response =
      std::make_unique<net::ServerResponse>(HttpStatusForCode(status.code()));
  base::DictValue reply;
  if (status.IsOk()) {
    base::DictSet(reply, "value", ValueOrNull(std::move(value)));
  } else {
    base::DictValue error;
    base::DictSetCString(error, "error", ErrorNameForCode(status.code()));
    base::DictSetString(error, "message", status.message());
    base::DictSetString(error, "stacktrace", status.stack_trace());
    if (status.code() == kUnexpectedAlertOpen) {
      base::DictSetStringByPath(error, "data.text",
                                AlertTextFromMessage(status.message()));
    }
    base::DictSetDict(reply, "value", std::move(error));
  }
  response->SetBody(WriteReply(reply), kJsonContentType);
  response->AddHeader("cache-control", "no-cache");
  return response;
}

std::unique_ptr<net::ServerResponse> BuildLegacyReply(
    const std::string& trimmed_path, const CommandStatus& status,
    std::unique_ptr<base::Value> value, const std::string& session_id) {
  if (status.code() == kUnknownCommand) {
    auto response = std::make_unique<net::ServerResponse>(501);
    response->SetBody("unimplemented command: " + trimmed_path, "text/plain");
    return response;
  }
  if (status.IsError()) {
    CommandStatus detailed = status;
    detailed.AppendStatusDetails(DriverInfoText());
    base::DictValue message;
    base::DictSetString(message, "message", detailed.message());
    value = base::ValueNewOnHeap(base::ValueFromDict(std::move(message)));
  }
  base::DictValue reply;
  base::DictSetInt(reply, "status", status.code());
  base::DictSet(reply, "value", ValueOrNull(std::move(value)));
  base::DictSetString(reply, "sessionId", session_id);
  auto response = std::make_unique<net::ServerResponse>(200);
  response->SetBody(WriteReply(reply), kJsonContentType);
  return response;
}

}  // namespace webdriver
