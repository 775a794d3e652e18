#ifndef WEBDRIVER_WINDOW_COMMANDS_H_
#define WEBDRIVER_WINDOW_COMMANDS_H_

// The commands of the session's current page: navigation, frames, scripts,
// actions, cookies, storage, captures, window geometry, emulation and the
// raw protocol passthrough. Each runs inside RunWindowCommand, which finds
// the page, deals with an open dialog, waits for pending navigations before
// and after, and runs the command again (up to three times) when the page
// navigated or lost its script context underneath it.

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/browser/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

struct Session;
class WebView;

// A command of the current page. `deadline` is the frame's outer deadline
// (no end unless the command gives it one).
using WindowCommand = base::ReusableCallback<CommandStatus(
    Session* session, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value, Deadline* deadline)>;

CommandStatus RunWindowCommand(const WindowCommand& command, Session* session,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value);

// The URL of the document of `frame` ("" for the top-level document).
CommandStatus ReadDocumentUrl(WebView* web_view, const std::string& frame,
                              std::string* url);

// The XPath string literal of `text`: quoted with " or ', or built with
// concat() when it holds both.
std::string XPathStringLiteral(const std::string& text);

#define ZV_WINDOW_COMMAND(name)                                       \
  CommandStatus name(Session* session, WebView* web_view,             \
                     const base::DictValue& params,                   \
                     std::unique_ptr<base::Value>* value, Deadline* deadline)

// Navigation, window and frames.
ZV_WINDOW_COMMAND(ExecuteNavigate);
ZV_WINDOW_COMMAND(ExecuteGetUrl);
ZV_WINDOW_COMMAND(ExecuteGoBack);
ZV_WINDOW_COMMAND(ExecuteGoForward);
ZV_WINDOW_COMMAND(ExecuteRefresh);
ZV_WINDOW_COMMAND(ExecuteFreeze);
ZV_WINDOW_COMMAND(ExecuteResume);
ZV_WINDOW_COMMAND(ExecuteGetTitle);
ZV_WINDOW_COMMAND(ExecuteGetSource);
ZV_WINDOW_COMMAND(ExecuteNewWindow);
ZV_WINDOW_COMMAND(ExecuteSwitchToFrame);
ZV_WINDOW_COMMAND(ExecuteSwitchToParentFrame);
ZV_WINDOW_COMMAND(ExecuteFindElement);
ZV_WINDOW_COMMAND(ExecuteFindElements);

// Scripts.
ZV_WINDOW_COMMAND(ExecuteExecuteScript);
ZV_WINDOW_COMMAND(ExecuteExecuteAsyncScript);

// Actions.
ZV_WINDOW_COMMAND(ExecutePerformActions);
ZV_WINDOW_COMMAND(ExecuteReleaseActions);

// Passthrough and forwarding. SendCommandAndGetResult also serves the
// vendor protocol route.
ZV_WINDOW_COMMAND(ExecuteSendCommand);
ZV_WINDOW_COMMAND(ExecuteSendCommandAndGetResult);
ZV_WINDOW_COMMAND(ExecuteSendCommandFromWebSocket);
ZV_WINDOW_COMMAND(ExecuteGetActiveElement);
ZV_WINDOW_COMMAND(ExecuteSendKeysOnWindow);
ZV_WINDOW_COMMAND(ExecuteHeapSnapshot);

// Screenshots and printing.
ZV_WINDOW_COMMAND(ExecuteScreenshot);
ZV_WINDOW_COMMAND(ExecuteFullPageScreenshot);
ZV_WINDOW_COMMAND(ExecutePrint);

// Cookies.
ZV_WINDOW_COMMAND(ExecuteGetCookies);
ZV_WINDOW_COMMAND(ExecuteGetNamedCookie);
ZV_WINDOW_COMMAND(ExecuteAddCookie);
ZV_WINDOW_COMMAND(ExecuteDeleteCookie);
ZV_WINDOW_COMMAND(ExecuteDeleteAllCookies);

// Window rect and state.
ZV_WINDOW_COMMAND(ExecuteGetWindowRect);
ZV_WINDOW_COMMAND(ExecuteSetWindowRect);
ZV_WINDOW_COMMAND(ExecuteMaximizeWindow);
ZV_WINDOW_COMMAND(ExecuteMinimizeWindow);
ZV_WINDOW_COMMAND(ExecuteFullscreenWindow);

// Emulation, permissions and browser features.
ZV_WINDOW_COMMAND(ExecuteSetGeolocation);
ZV_WINDOW_COMMAND(ExecuteSetNetworkConditions);
ZV_WINDOW_COMMAND(ExecuteDeleteNetworkConditions);
ZV_WINDOW_COMMAND(ExecuteSetPermission);
ZV_WINDOW_COMMAND(ExecuteSetDevicePosture);
ZV_WINDOW_COMMAND(ExecuteClearDevicePosture);
ZV_WINDOW_COMMAND(ExecuteSetDisplayFeatures);
ZV_WINDOW_COMMAND(ExecuteClearDisplayFeatures);
ZV_WINDOW_COMMAND(ExecuteRunBounceTrackingMitigations);
ZV_WINDOW_COMMAND(ExecuteSetRPHRegistrationMode);
ZV_WINDOW_COMMAND(ExecuteSetSinkToUse);
ZV_WINDOW_COMMAND(ExecuteStartDesktopMirroring);
ZV_WINDOW_COMMAND(ExecuteStartTabMirroring);
ZV_WINDOW_COMMAND(ExecuteStopCasting);
ZV_WINDOW_COMMAND(ExecuteGetSinks);
ZV_WINDOW_COMMAND(ExecuteGetIssueMessage);

#undef ZV_WINDOW_COMMAND

// Web storage: `storage` is "localStorage" or "sessionStorage", bound with
// the route.
#define ZV_STORAGE_COMMAND(name)                                             \
  CommandStatus name(const char* storage, Session* session, WebView* web_view, \
                     const base::DictValue& params,                          \
                     std::unique_ptr<base::Value>* value, Deadline* deadline)

ZV_STORAGE_COMMAND(ExecuteGetStorageKeys);
ZV_STORAGE_COMMAND(ExecuteSetStorageItem);
ZV_STORAGE_COMMAND(ExecuteClearStorage);
ZV_STORAGE_COMMAND(ExecuteGetStorageItem);
ZV_STORAGE_COMMAND(ExecuteRemoveStorageItem);
ZV_STORAGE_COMMAND(ExecuteGetStorageSize);

#undef ZV_STORAGE_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_WINDOW_COMMANDS_H_
