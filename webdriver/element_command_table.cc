/*
 * Fills the command table with element, pointer, touch, FedCM and WebAuthn commands, each bound to
 * the one signature the table stores. Element and page bodies are wrapped twice: an inner adapter
 * drops the deadline argument and, for elements, goes through RunElementCommand to get the element
 * id, while RunWindowCommand forms the outer layer. WebAuthn commands skip both adapters and are
 * told apart by an enum value bound into a shared function.
 */
#include "webdriver/element_command_table.h"

#include <memory>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/element_commands.h"
#include "webdriver/fedcm_commands.h"
#include "webdriver/legacy_input_commands.h"
#include "webdriver/net/deadline.h"
#include "webdriver/session.h"
#include "webdriver/webauthn_commands.h"
#include "webdriver/window_commands.h"

namespace webdriver {

namespace {

using PageCommandBody = CommandStatus (*)(Session*, WebView*,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>*);
using ElementCommandBody = CommandStatus (*)(Session*, WebView*,
                                             const std::string&,
                                             const base::DictValue&,
                                             std::unique_ptr<base::Value>*);

// These commands do not use the window frame's outer deadline.
CommandStatus RunPageBody(PageCommandBody body, Session* session,
                          WebView* web_view, const base::DictValue& params,
                          std::unique_ptr<base::Value>* value, Deadline*) {
  return body(session, web_view, params, value);
}

// Bridges the window frame's argument list to RunElementCommand, which takes the element id out of
// `params` and passes it on to `command`.
CommandStatus RunElementBody(const ElementCommand& command, Session* session,
                             WebView* web_view, const base::DictValue& params,
                             std::unique_ptr<base::Value>* value, Deadline*) {
  return RunElementCommand(command, session, web_view, params, value);
}

// For bodies that get no element id. A call runs RunWindowCommand, then RunPageBody, then `body`;
// the first two receive their next step as a bound argument, so the order of the bound arguments
// has to match the leading parameters of those functions.
SessionCommand Page(PageCommandBody body) {
  return base::BindReusable(
      &RunWindowCommand, WindowCommand(base::BindReusable(&RunPageBody, body)));
}

// One layer more than Page: RunWindowCommand, RunElementBody, RunElementCommand and then `body`. A
// body bound here can count on an id string being present; a request without one fails before the
// body is reached.
SessionCommand Element(ElementCommandBody body) {
  return base::BindReusable(
      &RunWindowCommand,
      WindowCommand(base::BindReusable(
          &RunElementBody, ElementCommand(base::BindReusable(body)))));
}

// Bound straight to RunWebAuthnCommand, so no window frame is added at this point. The enum value
// is what tells the shared function which operation was asked for.
SessionCommand WebAuthn(WebAuthnCommand command) {
  return base::BindReusable(&RunWebAuthnCommand, command);
}

}  // namespace

// Assigning through operator[] means that the last writer of a name wins: calling this after
// another filler replaces equal names, calling it before lets the other one replace these. The
// keys must match the route table's names letter for letter, as the map lookup is case-sensitive.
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

  // Legacy pointer and touch commands go through Page, so any element they refer to is for the
  // body to read from the parameters. The element-based "Tap" and "TouchFlick" are bound above
  // with Element instead.
  t["MouseMove"] = Page(&ExecuteMouseMove);
  t["Click"] = Page(&ExecuteClick);
  t["MouseDown"] = Page(&ExecuteMouseDown);
  t["MouseUp"] = Page(&ExecuteMouseUp);
  t["DoubleClick"] = Page(&ExecuteDoubleClick);
  t["TouchDown"] = Page(&ExecuteTouchDown);
  t["TouchUp"] = Page(&ExecuteTouchUp);
  t["TouchMove"] = Page(&ExecuteTouchMove);
  t["TouchScroll"] = Page(&ExecuteTouchScroll);

  // The FedCM commands concern a dialog and not an element, hence Page here too.
  t["CancelDialog"] = Page(&ExecuteCancelDialog);
  t["SelectAccount"] = Page(&ExecuteSelectAccount);
  t["ClickDialogButton"] = Page(&ExecuteClickDialogButton);
  t["GetAccounts"] = Page(&ExecuteGetAccounts);
  t["GetFedCmTitle"] = Page(&ExecuteGetFedCmTitle);
  t["GetDialogType"] = Page(&ExecuteGetDialogType);
  t["SetDelayEnabled"] = Page(&ExecuteSetDelayEnabled);
  t["ResetCooldown"] = Page(&ExecuteResetCooldown);

  // Eight names share one entry function. Adding another takes an enum value as well as a line
  // here.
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
