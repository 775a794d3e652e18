#include "webdriver/window_commands.h"

#include <cstdint>
#include <string>

#include "webdriver/browser/web_view.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/element_util.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/send_keys.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

using window_command_util::IsRetryCode;

namespace {

// Answers a dialog that is already open as the session's policy says; code
// 26 when the policy wants the client told.
CommandStatus HandleOpenDialog(Session* session, WebView* web_view) {
  if (!web_view->HasOpenDialog()) return CommandStatus();
  std::string message;
  CommandStatus status = web_view->OpenDialogText(&message);
  if (status.IsError()) return status;
  std::string type;
  status = web_view->OpenDialogType(&type);
  if (status.IsError()) return status;
  PromptHandlerConfiguration handler;
  status = GetPromptHandlerConfiguration(session->unhandled_prompt_behavior,
                                         type, &handler);
  if (status.IsError()) return status;
  if (handler.type != PromptHandlerType::kIgnore) {
    status = web_view->AnswerDialog(handler.type == PromptHandlerType::kAccept,
                                    session->prompt_text);
    if (status.IsError()) return status;
  }
  if (handler.notify)
    return CommandStatus::UnexpectedAlertOpen("{Alert text : " + message + "}");
  return CommandStatus();
}

CommandStatus AwaitNavigations(Session* session, WebView* web_view,
                               const Deadline& outer) {
  Deadline deadline(session->page_load_timeout, &outer);
  return web_view->AwaitPendingNavigations(session->GetCurrentFrameId(),
                                           deadline, true);
}

// How long the check for a pending navigation after a failed command may
// wait for the page. A page that does not answer it in this time is hung
// (a script in an endless loop, say): the command's own failure is the
// answer, and waiting for its navigations would wait on it again.
constexpr base::TimeDelta kFailedCommandCheckWait =
    base::TimeDelta::FromSeconds(3);

enum class AttemptOutcome { kRetry, kDone, kReturnNow, kFail };

// What the frame does after one run of the command.
AttemptOutcome ClassifyAttempt(const CommandStatus& status, WebView* web_view,
                               const Deadline& outer, CommandStatus* failure) {
  const int32_t code = status.code();
  if (IsRetryCode(code) || code == kTimeout) return AttemptOutcome::kRetry;
  if (code == kUnknownError && web_view->DoesNotWaitForLoads() &&
      status.message().find("Inspected target navigated or closed") !=
          std::string::npos)
    return AttemptOutcome::kRetry;
  if (code == kDisconnected || code == kTargetDetached)
    return AttemptOutcome::kReturnNow;
  if (status.IsOk()) return AttemptOutcome::kDone;
  bool pending = false;
  const Deadline check_deadline(kFailedCommandCheckWait, &outer);
  CommandStatus pending_status =
      web_view->HasPendingNavigation(check_deadline, &pending);
  if (pending_status.code() == kTimeout) return AttemptOutcome::kReturnNow;
  if (pending_status.IsError()) {
    *failure = pending_status;
    return AttemptOutcome::kFail;
  }
  return pending ? AttemptOutcome::kRetry : AttemptOutcome::kDone;
}

}  // namespace

CommandStatus RunWindowCommand(const WindowCommand& command, Session* session,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value) {
  Deadline outer;
  WebView* web_view = nullptr;
  CommandStatus status = session->GetTargetWindow(&web_view);
  if (status.IsError()) return status;
  std::unique_ptr<WebViewLock> lock = web_view->MakeViewLock();

  status = web_view->PumpPendingEvents();
  if (status.IsError()) return status;
  status = HandleOpenDialog(session, web_view);
  if (status.IsError()) return status;

  CommandStatus command_status;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The last run targets the top-level document.
    if (attempt == 2) session->SwitchToTopFrame();
    status = AwaitNavigations(session, web_view, outer);
    if (status.IsError()) return status;
    command_status = command.Run(session, web_view, params, value, &outer);
    CommandStatus failure;
    AttemptOutcome outcome =
        ClassifyAttempt(command_status, web_view, outer, &failure);
    if (outcome == AttemptOutcome::kReturnNow) return command_status;
    if (outcome == AttemptOutcome::kFail) return failure;
    if (outcome == AttemptOutcome::kDone) break;
  }

  CommandStatus navigation_status = AwaitNavigations(session, web_view, outer);
  if (command_status.IsOk() && navigation_status.IsError() &&
      navigation_status.code() != kUnexpectedAlertOpen)
    return navigation_status;
  if (command_status.code() == kUnexpectedAlertOpen) return CommandStatus();
  // A command saw a dialog open while it ran, and leaves it open.
  if (command_status.code() == kDialogOpenedDuringCommand)
    return CommandStatus::UnexpectedAlertOpen(command_status.message());
  if (IsRetryCode(command_status.code()))
    return CommandStatus::Timeout(command_status);
  return command_status;
}

CommandStatus ReadDocumentUrl(WebView* web_view, const std::string& frame,
                              std::string* url) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->RunFunction(
      frame, std::string(js::kDocumentUrl), base::ListValue(), &result);
  if (status.IsError()) return status;
  const std::string* text = result ? base::ValueGetIfString(*result) : nullptr;
  if (!text)
    return CommandStatus::UnknownError("javascript failed to return the url");
  *url = *text;
  return CommandStatus();
}

std::string XPathStringLiteral(const std::string& text) {
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  // XPath 1.0 literals have no escapes: join the pieces between the double
  // quotes with '"'.
  std::string literal = "concat(";
  size_t start = 0;
  while (true) {
    size_t quote = text.find('"', start);
    literal += "\"" + text.substr(start, quote - start) + "\"";
    if (quote == std::string::npos) break;
    literal += ", '\"', ";
    start = quote + 1;
  }
  return literal + ")";
}

// The raw protocol passthrough and the window-wide forwarding commands.

namespace {

CommandStatus ReadProtocolCommand(const base::DictValue& params,
                                  const char* method_key,
                                  const std::string** method,
                                  const base::DictValue** command_params) {
  *method = base::DictFindString(params, method_key);
  if (!*method) return CommandStatus::InvalidArgument("command not passed");
  *command_params = base::DictFindDict(params, "params");
  if (!*command_params)
    return CommandStatus::InvalidArgument("params not passed");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSendCommand(Session*, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*, Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "cmd", &method, &command_params);
  if (status.IsError()) return status;
  return web_view->IssueCommand(*method, *command_params);
}

CommandStatus ExecuteSendCommandAndGetResult(
    Session*, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value, Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "cmd", &method, &command_params);
  if (status.IsError()) return status;
  return web_view->IssueCommandForResult(*method, *command_params, value);
}

CommandStatus ExecuteSendCommandFromWebSocket(Session*, WebView* web_view,
                                              const base::DictValue& params,
                                              std::unique_ptr<base::Value>*,
                                              Deadline*) {
  const std::string* method = nullptr;
  const base::DictValue* command_params = nullptr;
  CommandStatus status =
      ReadProtocolCommand(params, "method", &method, &command_params);
  if (status.IsError()) return status;
  const base::Value* id = base::DictFind(params, "id");
  if (!id || id->kind() != base::ValueKind::kInt || base::ValueGetInt(*id) >= 0)
    return CommandStatus::InvalidArgument("command id must be negative");
  return web_view->IssueCommandForSocketClient(*method, *command_params,
                                               base::ValueGetInt(*id));
}

CommandStatus ExecuteGetActiveElement(Session* session, WebView* web_view,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>* value,
                                      Deadline*) {
  return LookUpActiveElement(session, web_view, value);
}

CommandStatus ExecuteType(Session* session, WebView* web_view,
                          const base::DictValue& params,
                          std::unique_ptr<base::Value>*,
                          Deadline*) {
  const base::ListValue* keys = base::DictFindList(params, "value");
  if (!keys) return CommandStatus::InvalidArgument("'value' must be a list");
  return SendKeysToPage(web_view, *keys, false, &session->sticky_modifiers);
}

CommandStatus ExecuteHeapSnapshot(Session*, WebView* web_view,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return web_view->CollectHeapSnapshot(value);
}

}  // namespace webdriver
