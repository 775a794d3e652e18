#include "webdriver/element_command_table.h"

#include <memory>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/dialog_policy.h"
#include "webdriver/element_commands.h"
#include "webdriver/fedcm_commands.h"
#include "webdriver/net/deadline.h"
#include "webdriver/session.h"
#include "webdriver/webauthn_commands.h"

namespace webdriver {

namespace {

using PageCommand = base::ReusableCallback<CommandStatus(
    Session* session, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value)>;
using PageCommandBody = CommandStatus (*)(Session*, WebView*,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>*);
using ElementCommandBody = CommandStatus (*)(Session*, WebView*,
                                             const std::string&,
                                             const base::DictValue&,
                                             std::unique_ptr<base::Value>*);

bool IsRetryCode(int32_t code) {
  return code == kNoSuchExecutionContext || code == kAbortedByNavigation;
}

CommandStatus AwaitNavigations(Session* session, WebView* web_view,
                               const Deadline& outer) {
  return web_view->AwaitPendingNavigations(
      session->GetCurrentFrameId(), Deadline(session->page_load_timeout, &outer),
      true);
}

// Answers a dialog that is already open as the session's policy says.
CommandStatus HandleOpenDialog(Session* session, WebView* web_view) {
  if (!web_view->HasOpenDialog()) return CommandStatus();
  std::string text, type;
  CommandStatus status = web_view->OpenDialogText(&text);
  if (status.IsError()) return status;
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
    return CommandStatus(kUnexpectedAlertOpen, "{Alert text : " + text + "}");
  return CommandStatus();
}

// The frame every command of the current page runs in: lock the page,
// settle an open dialog, wait for navigations around the command and run it
// again (at most three times) when the page navigated under it.
// The window commands have the same frame; one of the two is to go.
CommandStatus RunPageCommand(const PageCommand& command, Session* session,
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

  CommandStatus result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 2) session->SwitchToTopFrame();
    status = AwaitNavigations(session, web_view, outer);
    if (status.IsError()) return status;
    result = command.Run(session, web_view, params, value);
    if (IsRetryCode(result.code()) || result.code() == kTimeout) continue;
    if (result.code() == kUnknownError && web_view->DoesNotWaitForLoads() &&
        result.message().find("Inspected target navigated or closed") !=
            std::string::npos)
      continue;
    if (result.code() == kDisconnected || result.code() == kTargetDetached)
      return result;
    if (result.IsOk()) break;
    bool pending = false;
    status = web_view->HasPendingNavigation(outer, &pending);
    if (status.IsError()) return status;
    if (!pending) break;
  }
  CommandStatus navigation = AwaitNavigations(session, web_view, outer);
  if (result.IsOk() && navigation.IsError() &&
      navigation.code() != kUnexpectedAlertOpen)
    return navigation;
  if (result.code() == kUnexpectedAlertOpen) return CommandStatus();
  if (result.code() == 105)
    return CommandStatus(kUnexpectedAlertOpen, result.message());
  if (IsRetryCode(result.code())) return CommandStatus(kTimeout, result);
  return result;
}

CommandStatus RunElementPageCommand(const ElementCommand& command,
                                    Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value) {
  return RunElementCommand(command, session, web_view, params, value);
}

SessionCommand Page(PageCommandBody body) {
  return base::BindReusable(&RunPageCommand, PageCommand(base::BindReusable(body)));
}

SessionCommand Element(ElementCommandBody body) {
  return base::BindReusable(
      &RunPageCommand,
      PageCommand(base::BindReusable(&RunElementPageCommand,
                                     ElementCommand(base::BindReusable(body)))));
}

SessionCommand WebAuthn(WebAuthnCommand command) {
  return base::BindReusable(&RunWebAuthnCommand, command);
}

}  // namespace

void AddElementCommands(std::map<std::string, SessionCommand>* table) {
  std::map<std::string, SessionCommand>& t = *table;
  t["FindChildElement"] = Element(&ExecuteFindChildElement);
  t["FindChildElements"] = Element(&ExecuteFindChildElements);
  t["FindChildElementFromShadowRoot"] =
      Element(&ExecuteFindChildElementFromShadowRoot);
  t["FindChildElementsFromShadowRoot"] =
      Element(&ExecuteFindChildElementsFromShadowRoot);
  t["GetElementShadowRoot"] = Element(&ExecuteGetElementShadowRoot);
  t["ClickElement"] = Element(&ExecuteClickElement);
  t["Tap"] = Element(&ExecuteTap);
  t["TouchDoubleTap"] = Element(&ExecuteTouchDoubleTap);
  t["TouchLongPress"] = Element(&ExecuteTouchLongPress);
  t["TouchFlick"] = Element(&ExecuteTouchFlick);
  t["ClearElement"] = Element(&ExecuteClearElement);
  t["TypeElement"] = Element(&ExecuteTypeElement);
  t["SubmitElement"] = Element(&ExecuteSubmitElement);
  t["IsElementSelected"] = Element(&ExecuteIsElementSelected);
  t["IsElementEnabled"] = Element(&ExecuteIsElementEnabled);
  t["IsElementDisplayed"] = Element(&ExecuteIsElementDisplayed);
  t["GetElementAttribute"] = Element(&ExecuteGetElementAttribute);
  t["GetElementProperty"] = Element(&ExecuteGetElementProperty);
  t["GetElementCSSProperty"] = Element(&ExecuteGetElementCSSProperty);
  t["GetElementText"] = Element(&ExecuteGetElementText);
  t["GetElementTagName"] = Element(&ExecuteGetElementTagName);
  t["GetElementValue"] = Element(&ExecuteGetElementValue);
  t["GetComputedLabel"] = Element(&ExecuteGetComputedLabel);
  t["GetComputedRole"] = Element(&ExecuteGetComputedRole);
  t["GetElementRect"] = Element(&ExecuteGetElementRect);
  t["GetElementLocation"] = Element(&ExecuteGetElementLocation);
  t["GetElementLocationInView"] = Element(&ExecuteGetElementLocationInView);
  t["GetElementSize"] = Element(&ExecuteGetElementSize);
  t["IsElementEqual"] = Element(&ExecuteIsElementEqual);
  t["ElementScreenshot"] = Element(&ExecuteElementScreenshot);

  t["CancelDialog"] = Page(&ExecuteCancelDialog);
  t["SelectAccount"] = Page(&ExecuteSelectAccount);
  t["ClickDialogButton"] = Page(&ExecuteClickDialogButton);
  t["GetAccounts"] = Page(&ExecuteGetAccounts);
  t["GetFedCmTitle"] = Page(&ExecuteGetFedCmTitle);
  t["GetDialogType"] = Page(&ExecuteGetDialogType);
  t["SetDelayEnabled"] = Page(&ExecuteSetDelayEnabled);
  t["ResetCooldown"] = Page(&ExecuteResetCooldown);

  t["AddVirtualAuthenticator"] =
      WebAuthn(WebAuthnCommand::kAddVirtualAuthenticator);
  t["RemoveVirtualAuthenticator"] =
      WebAuthn(WebAuthnCommand::kRemoveVirtualAuthenticator);
  t["AddCredential"] = WebAuthn(WebAuthnCommand::kAddCredential);
  t["GetCredentials"] = WebAuthn(WebAuthnCommand::kGetCredentials);
  t["RemoveCredential"] = WebAuthn(WebAuthnCommand::kRemoveCredential);
  t["RemoveAllCredentials"] = WebAuthn(WebAuthnCommand::kRemoveAllCredentials);
  t["SetUserVerified"] = WebAuthn(WebAuthnCommand::kSetUserVerified);
  t["SetCredentialProperties"] =
      WebAuthn(WebAuthnCommand::kSetCredentialProperties);
}

}  // namespace webdriver
