/*
 * Runs the commands with which a client reads, fills in, accepts or dismisses an open dialog.
 * ExecuteAlertCommand prepares the target page and then calls one of the other Execute functions
 * with it. Prompt text is handled in two steps: ExecuteSetAlertPrompt only stores it in the
 * session, and the later accept or dismiss hands it to the page.
 */
#include "webdriver/alert_commands.h"

#include <string>

#include "webdriver/net/deadline.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

// Answers the prompt with the text a "SetAlertPrompt" left, which is then
// forgotten whatever the answer's outcome.
CommandStatus AnswerAlert(bool accept, Session* session,
                          WebView* web_view) {
  // The text is passed on for a dismissal too. Without an earlier "SetAlertPrompt" it is an unset
  // optional, which differs from an empty text.
  CommandStatus status = web_view->AnswerDialog(accept, session->prompt_text);
  session->prompt_text.reset();
  return status;
}

}  // namespace

CommandStatus ExecuteAlertCommand(const AlertCommand& command, Session* session,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>* value) {
  WebView* web_view = nullptr;
  CommandStatus status = session->GetTargetWindow(&web_view);
  if (status.IsError()) return status;
  // Held until return, so it also covers the run of the command itself.
  std::unique_ptr<ScopedViewLock> lock = web_view->CreateViewLock();
  status = web_view->PumpPendingEvents();
  if (status.IsError()) return status;
  status = web_view->AwaitPendingNavigations(
      session->GetCurrentFrameId(), Deadline(session->page_load_timeout), true);
  // An open dialog is what these commands work on, so that status must pass here. It is then
  // dropped: the caller gets the status of the command.
  if (status.IsError() && status.code() != kUnexpectedAlertOpen) return status;
  return command.Run(session, web_view, params, value);
}

CommandStatus ExecuteIsAlertOpen(Session*, WebView* web_view,
                                 const base::DictValue&,
                                 std::unique_ptr<base::Value>* value) {
  *value = base::ValueNewOnHeap(base::ValueFromBool(web_view->HasOpenDialog()));
  return CommandStatus();
}

CommandStatus ExecuteGetAlertMessage(Session*, WebView* web_view,
                                     const base::DictValue&,
                                     std::unique_ptr<base::Value>* value) {
  std::string message;
  CommandStatus status = web_view->OpenDialogText(&message);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(base::ValueFromString(std::move(message)));
  return CommandStatus();
}

CommandStatus ExecuteSetAlertPrompt(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*) {
  // Null both for an absent key and for a value of another type, so {"text": 1} is refused. This
  // comes before the dialog check, so a bad argument is reported even when nothing is open.
  const std::string* text = base::DictFindString(params, "text");
  if (!text) return CommandStatus::InvalidArgument("missing or invalid 'text'");
  if (!web_view->HasOpenDialog()) return CommandStatus::NoSuchAlert();
  std::string type;
  CommandStatus status = web_view->OpenDialogType(&type);
  if (status.IsError()) return status;
  if (type == "alert" || type == "confirm")
    return CommandStatus::ElementNotInteractable(
        "User dialog does not have a text box input field.");
  if (type != "prompt")
    return CommandStatus::UnsupportedOperation(
        "Text can only be sent to window.prompt dialogs.");
  // A second call before the answer replaces the earlier text.
  session->prompt_text = *text;
  return CommandStatus();
}

CommandStatus ExecuteAcceptAlert(Session* session, WebView* web_view,
                                 const base::DictValue&,
                                 std::unique_ptr<base::Value>*) {
  return AnswerAlert(true, session, web_view);
}

CommandStatus ExecuteDismissAlert(Session* session, WebView* web_view,
                                  const base::DictValue&,
                                  std::unique_ptr<base::Value>*) {
  return AnswerAlert(false, session, web_view);
}

}  // namespace webdriver
