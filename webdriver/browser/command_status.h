#ifndef WEBDRIVER_BROWSER_COMMAND_STATUS_H_
#define WEBDRIVER_BROWSER_COMMAND_STATUS_H_

// The result of every WebDriver command and of every operation against the
// browser: a code, a message and, for errors, the call stack where the error
// was made. Errors nest: a status built from a cause chains the cause's
// message after "\nfrom " and keeps the cause's stack trace, so a reply
// shows the whole path and where the innermost error happened.

#include <stdint.h>

#include <string>

namespace webdriver {

enum CommandStatusCode : int32_t {
  kOk = 0,
  kInvalidSessionId = 6,
  kNoSuchElement = 7,
  kNoSuchFrame = 8,
  kUnknownCommand = 9,
  kStaleElementReference = 10,
  kElementNotVisible = 11,
  kInvalidElementState = 12,
  kUnknownError = 13,
  kJavaScriptError = 17,
  kXPathLookupError = 19,
  kTimeout = 21,
  kNoSuchWindow = 23,
  kInvalidCookieDomain = 24,
  kUnableToSetCookie = 25,
  kUnexpectedAlertOpen = 26,
  kNoSuchAlert = 27,
  kScriptTimeout = 28,
  kInvalidSelector = 32,
  kSessionNotCreated = 33,
  kMoveTargetOutOfBounds = 34,
  kElementNotInteractable = 60,
  kInvalidArgument = 61,
  kNoSuchCookie = 62,
  kElementClickIntercepted = 64,
  kNoSuchShadowRoot = 65,
  kDetachedShadowRoot = 66,
  kVellumNotReachable = 100,
  kNoSuchExecutionContext = 101,
  kDisconnected = 102,
  kTabCrashed = 103,
  kTargetDetached = 104,
  kAbortedByNavigation = 106,
  kTestError = 107,
  kUnsupportedOperation = 405,
};

// The W3C error name of `code` ("<unknown>" for codes outside the enum).
// The text is a constant with static storage.
const char* ErrorNameForCode(int32_t code);

class CommandStatus {
 public:
  // Success.
  CommandStatus();
  // message = the code's error name.
  explicit CommandStatus(int32_t code);
  // message = error name + ": " + details.
  CommandStatus(int32_t code, const std::string& details);
  // message = error name + "\nfrom " + cause's message.
  CommandStatus(int32_t code, const CommandStatus& cause);
  // message = error name + ": " + details + "\nfrom " + cause's message.
  CommandStatus(int32_t code, const std::string& details,
                const CommandStatus& cause);

  CommandStatus(const CommandStatus&) = default;
  CommandStatus& operator=(const CommandStatus&) = default;
  CommandStatus(CommandStatus&&) = default;
  CommandStatus& operator=(CommandStatus&&) = default;

  // Appends "\n  (details)" to the message; code and stack trace stay.
  void AppendStatusDetails(const std::string& details);

  bool IsOk() const { return code_ == kOk; }
  bool IsError() const { return code_ != kOk; }
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& stack_trace() const { return stack_trace_; }

 private:
  int32_t code_ = kOk;
  std::string message_;
  std::string stack_trace_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_COMMAND_STATUS_H_
