#ifndef WEBDRIVER_COMMON_COMMAND_STATUS_H_
#define WEBDRIVER_COMMON_COMMAND_STATUS_H_

// The result of every WebDriver command and of every operation against the
// browser: a code, a message and, for errors, the call stack where the error
// was made. Errors nest: a status built from a cause chains the cause's
// message after "\nfrom " and keeps the cause's stack trace, so a reply
// shows the whole path and where the innermost error happened.
//
// The stack trace is the text of the reply's "stacktrace": one line per
// frame, "#<n> <function> [<file>:<line>:<column>]", from the code that
// made the error out to the task that ran it. It names no code address (a
// client would learn where the program is loaded) and no path of the
// machine that built it: files are named relative to the source tree
// (SourceLocationForReply). A refusal of the request itself has none
// (CommandStatus::Refusal).
//
// A status is [[nodiscard]]: an error nobody looks at is a bug hidden. A
// caller that means to drop one writes `std::ignore = ...` and says why.

#include <stdint.h>

#include <string>
#include <string_view>

namespace webdriver {

// Every code: its name (the enum has k<Name>, CommandStatus has a factory
// <Name>()), its number and its error name. Codes 105 and 108 are the
// server's own signals between its layers; they have no error name of their
// own and read "<unknown>" like any code outside the table.
#define WEBDRIVER_COMMAND_STATUS_CODES(X)                       \
  X(Ok, 0, "ok")                                                \
  X(InvalidSessionId, 6, "invalid session id")                  \
  X(NoSuchElement, 7, "no such element")                        \
  X(NoSuchFrame, 8, "no such frame")                            \
  X(UnknownCommand, 9, "unknown command")                       \
  X(StaleElementReference, 10, "stale element reference")       \
  X(ElementNotVisible, 11, "element not interactable")          \
  X(InvalidElementState, 12, "invalid element state")           \
  X(UnknownError, 13, "unknown error")                          \
  X(JavaScriptError, 17, "javascript error")                    \
  X(XPathLookupError, 19, "invalid selector")                   \
  X(Timeout, 21, "timeout")                                     \
  X(NoSuchWindow, 23, "no such window")                         \
  X(InvalidCookieDomain, 24, "invalid cookie domain")           \
  X(UnableToSetCookie, 25, "unable to set cookie")              \
  X(UnexpectedAlertOpen, 26, "unexpected alert open")           \
  X(NoSuchAlert, 27, "no such alert")                           \
  X(ScriptTimeout, 28, "script timeout")                        \
  X(InvalidSelector, 32, "invalid selector")                    \
  X(SessionNotCreated, 33, "session not created")               \
  X(MoveTargetOutOfBounds, 34, "move target out of bounds")     \
  X(ElementNotInteractable, 60, "element not interactable")     \
  X(InvalidArgument, 61, "invalid argument")                    \
  X(NoSuchCookie, 62, "no such cookie")                         \
  X(ElementClickIntercepted, 64, "element click intercepted")   \
  X(NoSuchShadowRoot, 65, "no such shadow root")                \
  X(DetachedShadowRoot, 66, "detached shadow root")             \
  X(VellumNotReachable, 100, "vellum not reachable")            \
  X(NoSuchExecutionContext, 101, "no such execution context")   \
  X(Disconnected, 102, "disconnected")                          \
  X(TabCrashed, 103, "tab crashed")                             \
  X(TargetDetached, 104, "target frame detached")               \
  /* A dialog opened while a screenshot was being taken. */     \
  X(DialogOpenedDuringCommand, 105, "<unknown>")                \
  X(AbortedByNavigation, 106, "aborted by navigation")          \
  X(TestError, 107, "test error")                               \
  /* The browser knows no page that is active at the moment. */ \
  X(ActivePageNotFound, 108, "<unknown>")                       \
  X(InvalidWebExtension, 109, "invalid web extension")          \
  X(UnsupportedOperation, 405, "unsupported operation")

enum CommandStatusCode : int32_t {
#define WEBDRIVER_STATUS_ENUM(name, value, text) k##name = value,
  WEBDRIVER_COMMAND_STATUS_CODES(WEBDRIVER_STATUS_ENUM)
#undef WEBDRIVER_STATUS_ENUM
};

// The W3C error name of `code` ("<unknown>" for codes outside the enum).
// The text is a constant with static storage.
const char* ErrorNameForCode(int32_t code);

class [[nodiscard]] CommandStatus {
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

  // One factory per code, in the four forms of the constructors:
  // CommandStatus::InvalidArgument("bad x") is
  // CommandStatus(kInvalidArgument, "bad x").
#define WEBDRIVER_STATUS_FACTORY(name, value, text)              \
  static CommandStatus name() { return CommandStatus(k##name); } \
  static CommandStatus name(const std::string& details) {        \
    return CommandStatus(k##name, details);                      \
  }                                                              \
  static CommandStatus name(const CommandStatus& cause) {        \
    return CommandStatus(k##name, cause);                        \
  }                                                              \
  static CommandStatus name(const std::string& details,          \
                            const CommandStatus& cause) {        \
    return CommandStatus(k##name, details, cause);               \
  }
  WEBDRIVER_COMMAND_STATUS_CODES(WEBDRIVER_STATUS_FACTORY)
#undef WEBDRIVER_STATUS_FACTORY

  // The refusal of a request as it was sent: malformed, naming no command,
  // without the parameters it needs. The message (error name + ": " +
  // details) says all there is to know, and the server's stack would only
  // show where requests are parsed, so none is recorded.
  static CommandStatus Refusal(int32_t code, const std::string& details);

  // Appends "\n  (details)" to the message; code and stack trace stay.
  void AppendStatusDetails(const std::string& details);

  bool IsOk() const { return code_ == kOk; }
  bool IsError() const { return code_ != kOk; }
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& stack_trace() const { return stack_trace_; }

 private:
  struct WithoutStackTrace {};
  CommandStatus(int32_t code, const std::string& details, WithoutStackTrace);

  int32_t code_ = kOk;
  std::string message_;
  std::string stack_trace_;
};

// A frame's source location ("<path>:<line>:<column>") as a reply shows it:
// the build records paths relative to its own directory, so the leading
// "../" steps that lead out of it are dropped ("../../webdriver/x.cc:3:1"
// becomes "webdriver/x.cc:3:1"), and a file outside the source tree (an
// absolute path, such as a system header) keeps only its name.
std::string SourceLocationForReply(std::string_view location);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMON_COMMAND_STATUS_H_
