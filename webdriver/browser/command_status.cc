#include "webdriver/browser/command_status.h"

#include "base/debug/stack_trace.h"

namespace webdriver {

namespace {

// Success and a crashed tab carry no stack: capturing one is costly and a
// crashed tab is reported again and again while the page is gone.
bool RecordsStackTrace(int32_t code) {
  return code != kOk && code != kTabCrashed;
}

std::string CurrentStackTraceText() {
  return base::StackTrace(base::StackTrace::kMaxFrames).ToString();
}

}  // namespace

const char* ErrorNameForCode(int32_t code) {
  switch (code) {
    case kOk: return "ok";
    case kInvalidSessionId: return "invalid session id";
    case kNoSuchElement: return "no such element";
    case kNoSuchFrame: return "no such frame";
    case kUnknownCommand: return "unknown command";
    case kStaleElementReference: return "stale element reference";
    case kElementNotVisible: return "element not interactable";
    case kInvalidElementState: return "invalid element state";
    case kUnknownError: return "unknown error";
    case kJavaScriptError: return "javascript error";
    case kXPathLookupError: return "invalid selector";
    case kTimeout: return "timeout";
    case kNoSuchWindow: return "no such window";
    case kInvalidCookieDomain: return "invalid cookie domain";
    case kUnableToSetCookie: return "unable to set cookie";
    case kUnexpectedAlertOpen: return "unexpected alert open";
    case kNoSuchAlert: return "no such alert";
    case kScriptTimeout: return "script timeout";
    case kInvalidSelector: return "invalid selector";
    case kSessionNotCreated: return "session not created";
    case kMoveTargetOutOfBounds: return "move target out of bounds";
    case kElementNotInteractable: return "element not interactable";
    case kInvalidArgument: return "invalid argument";
    case kNoSuchCookie: return "no such cookie";
    case kElementClickIntercepted: return "element click intercepted";
    case kNoSuchShadowRoot: return "no such shadow root";
    case kDetachedShadowRoot: return "detached shadow root";
    case kVellumNotReachable: return "vellum not reachable";
    case kNoSuchExecutionContext: return "no such execution context";
    case kDisconnected: return "disconnected";
    case kTabCrashed: return "tab crashed";
    case kTargetDetached: return "target frame detached";
    case kAbortedByNavigation: return "aborted by navigation";
    case kTestError: return "test error";
    case kUnsupportedOperation: return "unsupported operation";
  }
  return "<unknown>";
}

CommandStatus::CommandStatus() : CommandStatus(kOk) {}

CommandStatus::CommandStatus(int32_t code)
    : code_(code), message_(ErrorNameForCode(code)) {
  if (RecordsStackTrace(code))
    stack_trace_ = CurrentStackTraceText();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details) {
  if (RecordsStackTrace(code))
    stack_trace_ = CurrentStackTraceText();
}

CommandStatus::CommandStatus(int32_t code, const CommandStatus& cause)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + "\nfrom " +
               cause.message()) {
  if (RecordsStackTrace(code))
    stack_trace_ = cause.stack_trace();
}

CommandStatus::CommandStatus(int32_t code, const std::string& details,
                             const CommandStatus& cause)
    : code_(code),
      message_(std::string(ErrorNameForCode(code)) + ": " + details +
               "\nfrom " + cause.message()) {
  if (RecordsStackTrace(code))
    stack_trace_ = cause.stack_trace();
}

void CommandStatus::AppendStatusDetails(const std::string& details) {
  message_ += "\n  (" + details + ")";
}

}  // namespace webdriver
