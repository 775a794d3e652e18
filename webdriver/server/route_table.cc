#include "webdriver/server/route_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/strings/escape.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "webdriver/action_commands.h"
#include "webdriver/alert_commands.h"
#include "webdriver/cookie_commands.h"
#include "webdriver/element_commands.h"
#include "webdriver/emulation_commands.h"
#include "webdriver/fedcm_commands.h"
#include "webdriver/legacy_input_commands.h"
#include "webdriver/navigation_commands.h"
#include "webdriver/network_connection_commands.h"
#include "webdriver/page_emulation_commands.h"
#include "webdriver/screenshot_commands.h"
#include "webdriver/script_commands.h"
#include "webdriver/session_command.h"
#include "webdriver/session_commands.h"
#include "webdriver/storage_commands.h"
#include "webdriver/upload_file.h"
#include "webdriver/webauthn_commands.h"
#include "webdriver/window_commands.h"
#include "webdriver/window_rect_commands.h"

namespace webdriver {

namespace {

// Which server command a server route runs.
enum class ServerRoute { kStatus, kSessions, kQuitAll };

// The body of the new-session route: the create command of RouteCommands.
struct NewSession {};

// The body shapes, one per frame a kind runs its body in.
using SessionBody = CommandStatus (*)(Session*, const base::DictValue&,
                                      std::unique_ptr<base::Value>*);
using WindowBody = CommandStatus (*)(Session*, WebView*, const base::DictValue&,
                                     std::unique_ptr<base::Value>*, Deadline*);
using PageFunction = CommandStatus (*)(Session*, WebView*,
                                       const base::DictValue&,
                                       std::unique_ptr<base::Value>*);
// A window command that does not use the frame's outer deadline.
struct PageBody {
  PageFunction run;
};
// A storage command, bound to the storage it works on.
struct StorageBody {
  CommandStatus (*run)(const char*, Session*, WebView*, const base::DictValue&,
                       std::unique_ptr<base::Value>*, Deadline*);
  const char* storage;
};
using ElementBody = CommandStatus (*)(Session*, WebView*, const std::string&,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>*);
struct AlertBody {
  PageFunction run;
};

using RouteBody =
    std::variant<ServerRoute, NewSession, SessionBody, WindowBody, PageBody,
                 StorageBody, ElementBody, AlertBody, WebAuthnCommand>;

constexpr bool kW3c = true;
constexpr bool kLegacy = false;
constexpr bool kVendor = true;
constexpr bool kNotVendor = false;
constexpr bool kOkWithoutSession = true;

// One line of the table. A vendor route's pattern is its suffix.
struct RouteRow {
  int32_t method;
  const char* pattern;
  const char* command_name;
  RouteKind kind;
  bool w3c;
  RouteBody body;
  bool vendor = kNotVendor;
  // Replies success when the session does not exist (ending a session that
  // is already gone is not an error).
  bool ok_without_session = false;
};

// "Quit" closes the browser even when the session would leave it running;
// "shutdown" quits every session the other way.
CommandStatus QuitClosingDetachedBrowser(Session* session,
                                         const base::DictValue& params,
                                         std::unique_ptr<base::Value>* value) {
  return ExecuteQuit(false, session, params, value);
}

constexpr RouteRow kRouteRows[] = {
    {kPost, "session", "InitSession", RouteKind::kNewSession, kW3c, NewSession{}},
    {kDelete, "session/:sessionId", "Quit", RouteKind::kSession, kW3c, &QuitClosingDetachedBrowser, kNotVendor, kOkWithoutSession},
    {kGet, "status", "", RouteKind::kServer, kW3c, ServerRoute::kStatus},
    {kGet, "session/:sessionId/timeouts", "GetTimeouts", RouteKind::kSession, kW3c, &ExecuteGetTimeouts},
    {kPost, "session/:sessionId/timeouts", "SetTimeouts", RouteKind::kSession, kW3c, &ExecuteSetTimeouts},
    {kPost, "session/:sessionId/url", "Navigate", RouteKind::kWindow, kW3c, &ExecuteNavigate},
    {kGet, "session/:sessionId/url", "GetUrl", RouteKind::kWindow, kW3c, &ExecuteGetUrl},
    {kPost, "session/:sessionId/back", "GoBack", RouteKind::kWindow, kW3c, &ExecuteGoBack},
    {kPost, "session/:sessionId/forward", "GoForward", RouteKind::kWindow, kW3c, &ExecuteGoForward},
    {kPost, "session/:sessionId/refresh", "Refresh", RouteKind::kWindow, kW3c, &ExecuteRefresh},
    {kGet, "session/:sessionId/title", "GetTitle", RouteKind::kWindow, kW3c, &ExecuteGetTitle},
    {kGet, "session/:sessionId/window", "GetWindow", RouteKind::kSession, kW3c, &ExecuteGetWindow},
    {kDelete, "session/:sessionId/window", "CloseWindow", RouteKind::kSession, kW3c, &ExecuteCloseWindow},
    {kPost, "session/:sessionId/window/new", "NewWindow", RouteKind::kWindow, kW3c, &ExecuteNewWindow},
    {kPost, "session/:sessionId/window", "SwitchToWindow", RouteKind::kSession, kW3c, &ExecuteSwitchToWindow},
    {kGet, "session/:sessionId/window/handles", "GetWindows", RouteKind::kSession, kW3c, &ExecuteGetWindows},
    {kPost, "session/:sessionId/frame", "SwitchToFrame", RouteKind::kWindow, kW3c, &ExecuteSwitchToFrame},
    {kPost, "session/:sessionId/frame/parent", "SwitchToParentFrame", RouteKind::kWindow, kW3c, &ExecuteSwitchToParentFrame},
    {kGet, "session/:sessionId/window/rect", "GetWindowRect", RouteKind::kWindow, kW3c, &ExecuteGetWindowRect},
    {kPost, "session/:sessionId/window/rect", "SetWindowRect", RouteKind::kWindow, kW3c, &ExecuteSetWindowRect},
    {kPost, "session/:sessionId/window/maximize", "MaximizeWindow", RouteKind::kWindow, kW3c, &ExecuteMaximizeWindow},
    {kPost, "session/:sessionId/window/minimize", "MinimizeWindow", RouteKind::kWindow, kW3c, &ExecuteMinimizeWindow},
    {kPost, "session/:sessionId/window/fullscreen", "FullscreenWindow", RouteKind::kWindow, kW3c, &ExecuteFullscreenWindow},
    {kGet, "session/:sessionId/element/active", "GetActiveElement", RouteKind::kWindow, kW3c, &ExecuteGetActiveElement},
    {kGet, "session/:sessionId/element/:id/shadow", "GetElementShadowRoot", RouteKind::kElement, kW3c, &ExecuteGetElementShadowRoot},
    {kPost, "session/:sessionId/shadow/:id/element", "FindChildElementFromShadowRoot", RouteKind::kElement, kW3c, &ExecuteFindChildElementFromShadowRoot},
    {kPost, "session/:sessionId/shadow/:id/elements", "FindChildElementsFromShadowRoot", RouteKind::kElement, kW3c, &ExecuteFindChildElementsFromShadowRoot},
    {kPost, "session/:sessionId/element", "FindElement", RouteKind::kWindow, kW3c, &ExecuteFindElement},
    {kPost, "session/:sessionId/elements", "FindElements", RouteKind::kWindow, kW3c, &ExecuteFindElements},
    {kPost, "session/:sessionId/element/:id/element", "FindChildElement", RouteKind::kElement, kW3c, &ExecuteFindChildElement},
    {kPost, "session/:sessionId/element/:id/elements", "FindChildElements", RouteKind::kElement, kW3c, &ExecuteFindChildElements},
    {kGet, "session/:sessionId/element/:id/selected", "IsElementSelected", RouteKind::kElement, kW3c, &ExecuteIsElementSelected},
    {kGet, "session/:sessionId/element/:id/attribute/:name", "GetElementAttribute", RouteKind::kElement, kW3c, &ExecuteGetElementAttribute},
    {kGet, "session/:sessionId/element/:id/property/:name", "GetElementProperty", RouteKind::kElement, kW3c, &ExecuteGetElementProperty},
    {kGet, "session/:sessionId/element/:id/css/:propertyName", "GetElementCSSProperty", RouteKind::kElement, kW3c, &ExecuteGetElementCSSProperty},
    {kGet, "session/:sessionId/element/:id/text", "GetElementText", RouteKind::kElement, kW3c, &ExecuteGetElementText},
    {kGet, "session/:sessionId/element/:id/name", "GetElementTagName", RouteKind::kElement, kW3c, &ExecuteGetElementTagName},
    {kGet, "session/:sessionId/element/:id/rect", "GetElementRect", RouteKind::kElement, kW3c, &ExecuteGetElementRect},
    {kGet, "session/:sessionId/element/:id/enabled", "IsElementEnabled", RouteKind::kElement, kW3c, &ExecuteIsElementEnabled},
    {kGet, "session/:sessionId/element/:id/computedlabel", "GetComputedLabel", RouteKind::kElement, kW3c, &ExecuteGetComputedLabel},
    {kGet, "session/:sessionId/element/:id/computedrole", "GetComputedRole", RouteKind::kElement, kW3c, &ExecuteGetComputedRole},
    {kPost, "session/:sessionId/element/:id/click", "ClickElement", RouteKind::kElement, kW3c, &ExecuteClickElement},
    {kPost, "session/:sessionId/element/:id/clear", "ClearElement", RouteKind::kElement, kW3c, &ExecuteClearElement},
    {kPost, "session/:sessionId/element/:id/value", "TypeElement", RouteKind::kElement, kW3c, &ExecuteTypeElement},
    {kGet, "session/:sessionId/source", "GetSource", RouteKind::kWindow, kW3c, &ExecuteGetSource},
    {kPost, "session/:sessionId/execute/sync", "ExecuteScript", RouteKind::kWindow, kW3c, &ExecuteExecuteScript},
    {kPost, "session/:sessionId/execute/async", "ExecuteAsyncScript", RouteKind::kWindow, kW3c, &ExecuteExecuteAsyncScript},
    {kGet, "session/:sessionId/cookie", "GetCookies", RouteKind::kWindow, kW3c, &ExecuteGetCookies},
    {kGet, "session/:sessionId/cookie/:name", "GetNamedCookie", RouteKind::kWindow, kW3c, &ExecuteGetNamedCookie},
    {kPost, "session/:sessionId/cookie", "AddCookie", RouteKind::kWindow, kW3c, &ExecuteAddCookie},
    {kDelete, "session/:sessionId/cookie/:name", "DeleteCookie", RouteKind::kWindow, kW3c, &ExecuteDeleteCookie},
    {kDelete, "session/:sessionId/cookie", "DeleteAllCookies", RouteKind::kWindow, kW3c, &ExecuteDeleteAllCookies},
    {kPost, "session/:sessionId/actions", "PerformActions", RouteKind::kWindow, kW3c, &ExecutePerformActions},
    {kDelete, "session/:sessionId/actions", "ReleaseActions", RouteKind::kWindow, kW3c, &ExecuteReleaseActions},
    {kPost, "session/:sessionId/alert/dismiss", "DismissAlert", RouteKind::kAlert, kW3c, AlertBody{&ExecuteDismissAlert}},
    {kPost, "session/:sessionId/alert/accept", "AcceptAlert", RouteKind::kAlert, kW3c, AlertBody{&ExecuteAcceptAlert}},
    {kGet, "session/:sessionId/alert/text", "GetAlertMessage", RouteKind::kAlert, kW3c, AlertBody{&ExecuteGetAlertMessage}},
    {kPost, "session/:sessionId/alert/text", "SetAlertPrompt", RouteKind::kAlert, kW3c, AlertBody{&ExecuteSetAlertPrompt}},
    {kGet, "session/:sessionId/screenshot", "Screenshot", RouteKind::kWindow, kW3c, &ExecuteScreenshot},
    {kGet, "session/:sessionId/element/:id/screenshot", "ElementScreenshot", RouteKind::kElement, kW3c, &ExecuteElementScreenshot},
    {kGet, "session/:sessionId/screenshot/full", "FullPageScreenshot", RouteKind::kWindow, kW3c, &ExecuteFullPageScreenshot},
    {kPost, "session/:sessionId/print", "Print", RouteKind::kWindow, kW3c, &ExecutePrint},
    {kGet, "sessions", "", RouteKind::kServer, kW3c, ServerRoute::kSessions},
    {kGet, "session/:sessionId", "GetSessionCapabilities", RouteKind::kSession, kLegacy, &ExecuteGetSessionCapabilities},
    {kPost, "session/:sessionId/timeouts/implicit_wait", "SetImplicitWait", RouteKind::kSession, kLegacy, &ExecuteSetImplicitWait},
    {kPost, "session/:sessionId/timeouts/async_script", "SetScriptTimeout", RouteKind::kSession, kLegacy, &ExecuteSetScriptTimeout},
    {kGet, "session/:sessionId/window_handle", "GetWindow", RouteKind::kSession, kLegacy, &ExecuteGetWindow},
    {kGet, "session/:sessionId/window_handles", "GetWindows", RouteKind::kSession, kLegacy, &ExecuteGetWindows},
    {kPost, "session/:sessionId/execute", "ExecuteScript", RouteKind::kWindow, kLegacy, &ExecuteExecuteScript},
    {kPost, "session/:sessionId/execute_async", "ExecuteAsyncScript", RouteKind::kWindow, kLegacy, &ExecuteExecuteAsyncScript},
    {kPost, "session/:sessionId/window/:windowHandle/size", "SetWindowSize", RouteKind::kSession, kLegacy, &ExecuteSetWindowSize},
    {kGet, "session/:sessionId/window/:windowHandle/size", "GetWindowSize", RouteKind::kSession, kLegacy, &ExecuteGetWindowSize},
    {kPost, "session/:sessionId/window/:windowHandle/position", "SetWindowPosition", RouteKind::kSession, kLegacy, &ExecuteSetWindowPosition},
    {kGet, "session/:sessionId/window/:windowHandle/position", "GetWindowPosition", RouteKind::kSession, kLegacy, &ExecuteGetWindowPosition},
    {kPost, "session/:sessionId/window/:windowHandle/maximize", "MaximizeWindow", RouteKind::kWindow, kLegacy, &ExecuteMaximizeWindow},
    {kPost, "session/:sessionId/element/active", "GetActiveElement", RouteKind::kWindow, kLegacy, &ExecuteGetActiveElement},
    {kPost, "session/:sessionId/element/:id/submit", "SubmitElement", RouteKind::kElement, kLegacy, &ExecuteSubmitElement},
    {kPost, "session/:sessionId/keys", "Type", RouteKind::kWindow, kLegacy, &ExecuteType},
    {kGet, "session/:sessionId/element/:id/equals/:other", "IsElementEqual", RouteKind::kElement, kLegacy, &ExecuteIsElementEqual},
    {kGet, "session/:sessionId/element/:id/displayed", "IsElementDisplayed", RouteKind::kElement, kW3c, &ExecuteIsElementDisplayed},
    {kGet, "session/:sessionId/element/:id/location", "GetElementLocation", RouteKind::kElement, kLegacy, &ExecuteGetElementLocation},
    {kGet, "session/:sessionId/element/:id/location_in_view", "GetElementLocationInView", RouteKind::kElement, kLegacy, &ExecuteGetElementLocationInView},
    {kGet, "session/:sessionId/element/:id/size", "GetElementSize", RouteKind::kElement, kLegacy, &ExecuteGetElementSize},
    {kGet, "session/:sessionId/alert_text", "GetAlertMessage", RouteKind::kAlert, kLegacy, AlertBody{&ExecuteGetAlertMessage}},
    {kPost, "session/:sessionId/alert_text", "SetAlertPrompt", RouteKind::kAlert, kLegacy, AlertBody{&ExecuteSetAlertPrompt}},
    {kPost, "session/:sessionId/accept_alert", "AcceptAlert", RouteKind::kAlert, kLegacy, AlertBody{&ExecuteAcceptAlert}},
    {kPost, "session/:sessionId/dismiss_alert", "DismissAlert", RouteKind::kAlert, kLegacy, AlertBody{&ExecuteDismissAlert}},
    {kPost, "session/:sessionId/moveto", "MouseMove", RouteKind::kWindow, kLegacy, PageBody{&ExecuteMouseMove}},
    {kPost, "session/:sessionId/click", "Click", RouteKind::kWindow, kW3c, PageBody{&ExecuteClick}},
    {kPost, "session/:sessionId/buttondown", "MouseDown", RouteKind::kWindow, kLegacy, PageBody{&ExecuteMouseDown}},
    {kPost, "session/:sessionId/buttonup", "MouseUp", RouteKind::kWindow, kLegacy, PageBody{&ExecuteMouseUp}},
    {kPost, "session/:sessionId/doubleclick", "DoubleClick", RouteKind::kWindow, kLegacy, PageBody{&ExecuteDoubleClick}},
    {kPost, "session/:sessionId/touch/click", "Tap", RouteKind::kElement, kLegacy, &ExecuteTap},
    {kPost, "session/:sessionId/touch/down", "TouchDown", RouteKind::kWindow, kLegacy, PageBody{&ExecuteTouchDown}},
    {kPost, "session/:sessionId/touch/up", "TouchUp", RouteKind::kWindow, kLegacy, PageBody{&ExecuteTouchUp}},
    {kPost, "session/:sessionId/touch/move", "TouchMove", RouteKind::kWindow, kLegacy, PageBody{&ExecuteTouchMove}},
    {kPost, "session/:sessionId/touch/scroll", "TouchScroll", RouteKind::kWindow, kLegacy, PageBody{&ExecuteTouchScroll}},
    {kPost, "session/:sessionId/touch/doubleclick", "TouchDoubleTap", RouteKind::kElement, kLegacy, &ExecuteTouchDoubleTap},
    {kPost, "session/:sessionId/touch/longclick", "TouchLongPress", RouteKind::kElement, kLegacy, &ExecuteTouchLongPress},
    {kPost, "session/:sessionId/touch/flick", "TouchFlick", RouteKind::kElement, kLegacy, &ExecuteTouchFlick},
    {kGet, "session/:sessionId/location", "GetGeolocation", RouteKind::kSession, kW3c, &ExecuteGetGeolocation},
    {kPost, "session/:sessionId/location", "SetGeolocation", RouteKind::kWindow, kW3c, &ExecuteSetGeolocation},
    {kGet, "session/:sessionId/local_storage", "GetLocalStorageKeys", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageKeys, "localStorage"}},
    {kPost, "session/:sessionId/local_storage", "SetLocalStorageKeys", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteSetStorageItem, "localStorage"}},
    {kDelete, "session/:sessionId/local_storage", "ClearLocalStorage", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteClearStorage, "localStorage"}},
    {kGet, "session/:sessionId/local_storage/key/:key", "GetLocalStorageItem", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageItem, "localStorage"}},
    {kDelete, "session/:sessionId/local_storage/key/:key", "RemoveLocalStorageItem", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteRemoveStorageItem, "localStorage"}},
    {kGet, "session/:sessionId/local_storage/size", "GetLocalStorageSize", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageSize, "localStorage"}},
    {kGet, "session/:sessionId/session_storage", "GetSessionStorageKeys", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageKeys, "sessionStorage"}},
    {kPost, "session/:sessionId/session_storage", "SetSessionStorageItem", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteSetStorageItem, "sessionStorage"}},
    {kDelete, "session/:sessionId/session_storage", "ClearSessionStorage", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteClearStorage, "sessionStorage"}},
    {kGet, "session/:sessionId/session_storage/key/:key", "GetSessionStorageItem", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageItem, "sessionStorage"}},
    {kDelete, "session/:sessionId/session_storage/key/:key", "RemoveSessionStorageItem", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteRemoveStorageItem, "sessionStorage"}},
    {kGet, "session/:sessionId/session_storage/size", "GetSessionStorageSize", RouteKind::kWindow, kLegacy, StorageBody{&ExecuteGetStorageSize, "sessionStorage"}},
    {kPost, "session/:sessionId/log", "GetLog", RouteKind::kSession, kW3c, &ExecuteGetLog},
    {kGet, "session/:sessionId/log/types", "GetLogTypes", RouteKind::kSession, kLegacy, &ExecuteGetLogTypes},
    {kGet, "session/:sessionId/application_cache/status", "", RouteKind::kServer, kW3c, ServerRoute::kStatus},
    {kPost, "session/:sessionId/reporting/generate_test_report", "GenerateTestReport", RouteKind::kSession, kW3c, &ExecuteGenerateTestReport},
    {kGet, "session/:sessionId/network_connection", "GetNetworkConnection", RouteKind::kSession, kW3c, &ExecuteGetNetworkConnection},
    {kPost, "session/:sessionId/network_connection", "SetNetworkConnection", RouteKind::kSession, kW3c, &ExecuteSetNetworkConnection},
    {kPost, "session/:sessionId/webauthn/authenticator", "AddVirtualAuthenticator", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kAddVirtualAuthenticator},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId", "RemoveVirtualAuthenticator", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kRemoveVirtualAuthenticator},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/credential", "AddCredential", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kAddCredential},
    {kGet, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials", "GetCredentials", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kGetCredentials},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId", "RemoveCredential", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kRemoveCredential},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials", "RemoveAllCredentials", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kRemoveAllCredentials},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/uv", "SetUserVerified", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kSetUserVerified},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId/props", "SetCredentialProperties", RouteKind::kWebAuthn, kW3c, WebAuthnCommand::kSetCredentialProperties},
    {kPost, "session/:sessionId/secure-payment-confirmation/set-mode", "SetSPCTransactionMode", RouteKind::kSession, kW3c, &ExecuteSetSPCTransactionMode},
    {kPost, "session/:sessionId/fedcm/canceldialog", "CancelDialog", RouteKind::kWindow, kW3c, PageBody{&ExecuteCancelDialog}},
    {kPost, "session/:sessionId/fedcm/selectaccount", "SelectAccount", RouteKind::kWindow, kW3c, PageBody{&ExecuteSelectAccount}},
    {kPost, "session/:sessionId/fedcm/clickdialogbutton", "ClickDialogButton", RouteKind::kWindow, kW3c, PageBody{&ExecuteClickDialogButton}},
    {kGet, "session/:sessionId/fedcm/accountlist", "GetAccounts", RouteKind::kWindow, kW3c, PageBody{&ExecuteGetAccounts}},
    {kGet, "session/:sessionId/fedcm/gettitle", "GetFedCmTitle", RouteKind::kWindow, kW3c, PageBody{&ExecuteGetFedCmTitle}},
    {kGet, "session/:sessionId/fedcm/getdialogtype", "GetDialogType", RouteKind::kWindow, kW3c, PageBody{&ExecuteGetDialogType}},
    {kPost, "session/:sessionId/fedcm/setdelayenabled", "SetDelayEnabled", RouteKind::kWindow, kW3c, PageBody{&ExecuteSetDelayEnabled}},
    {kPost, "session/:sessionId/fedcm/resetcooldown", "ResetCooldown", RouteKind::kWindow, kW3c, PageBody{&ExecuteResetCooldown}},
    {kDelete, "session/:sessionId/storage/run_bounce_tracking_mitigations", "RunBounceTrackingMitigations", RouteKind::kWindow, kW3c, &ExecuteRunBounceTrackingMitigations},
    {kPost, "session/:sessionId/protected_audience/set_k_anonymity", "SetProtectedAudienceKAnonymity", RouteKind::kSession, kW3c, &ExecuteSetProtectedAudienceKAnonymity},
    {kPost, "session/:sessionId/custom-handlers/set-mode", "SetRPHRegistrationMode", RouteKind::kWindow, kW3c, &ExecuteSetRPHRegistrationMode},
    {kPost, "session/:sessionId/sensor", "CreateVirtualSensor", RouteKind::kSession, kW3c, &ExecuteCreateVirtualSensor},
    {kPost, "session/:sessionId/sensor/:type", "UpdateVirtualSensor", RouteKind::kSession, kW3c, &ExecuteUpdateVirtualSensor},
    {kDelete, "session/:sessionId/sensor/:type", "RemoveVirtualSensor", RouteKind::kSession, kW3c, &ExecuteRemoveVirtualSensor},
    {kGet, "session/:sessionId/sensor/:type", "GetVirtualSensorInformation", RouteKind::kSession, kW3c, &ExecuteGetVirtualSensorInformation},
    {kPost, "session/:sessionId/permissions", "SetPermission", RouteKind::kWindow, kW3c, &ExecuteSetPermission},
    {kPost, "session/:sessionId/deviceposture", "SetDevicePosture", RouteKind::kWindow, kW3c, &ExecuteSetDevicePosture},
    {kDelete, "session/:sessionId/deviceposture", "ClearDevicePosture", RouteKind::kWindow, kW3c, &ExecuteClearDevicePosture},
    {kPost, "session/:sessionId/displayfeatures", "SetDisplayFeatures", RouteKind::kWindow, kW3c, &ExecuteSetDisplayFeatures},
    {kDelete, "session/:sessionId/displayfeatures", "ClearDisplayFeatures", RouteKind::kWindow, kW3c, &ExecuteClearDisplayFeatures},
    {kPost, "session/:sessionId/pressuresource", "CreateVirtualPressureSource", RouteKind::kSession, kW3c, &ExecuteCreateVirtualPressureSource},
    {kPost, "session/:sessionId/pressuresource/:type", "UpdateVirtualPressureSource", RouteKind::kSession, kW3c, &ExecuteUpdateVirtualPressureSource},
    {kDelete, "session/:sessionId/pressuresource/:type", "RemoveVirtualPressureSource", RouteKind::kSession, kW3c, &ExecuteRemoveVirtualPressureSource},
    {kPost, "session/:sessionId/se/log", "GetLog", RouteKind::kSession, kW3c, &ExecuteGetLog},
    {kGet, "session/:sessionId/se/log/types", "GetLogTypes", RouteKind::kSession, kW3c, &ExecuteGetLogTypes},
    {kPost, "session/:sessionId/file", "UploadFile", RouteKind::kSession, kW3c, &ExecuteUploadFile},
    {kGet, "session/:sessionId/element/:id/value", "GetElementValue", RouteKind::kElement, kLegacy, &ExecuteGetElementValue},
    {kGet, "shutdown", "", RouteKind::kServer, kW3c, ServerRoute::kQuitAll},
    {kPost, "shutdown", "", RouteKind::kServer, kW3c, ServerRoute::kQuitAll},
    {kPost, "session/:sessionId/time_zone", "SetTimeZone", RouteKind::kSession, kW3c, &ExecuteSetTimeZone},
    {kGet, "session/:sessionId/argentor/heap_snapshot", "HeapSnapshot", RouteKind::kWindow, kW3c, &ExecuteHeapSnapshot},
    {kGet, "session/:sessionId/argentor/network_conditions", "GetNetworkConditions", RouteKind::kSession, kW3c, &ExecuteGetNetworkConditions},
    {kPost, "session/:sessionId/argentor/network_conditions", "SetNetworkConditions", RouteKind::kWindow, kW3c, &ExecuteSetNetworkConditions},
    {kDelete, "session/:sessionId/argentor/network_conditions", "DeleteNetworkConditions", RouteKind::kWindow, kW3c, &ExecuteDeleteNetworkConditions},
    {kPost, "session/:sessionId/argentor/send_command", "SendCommand", RouteKind::kWindow, kW3c, &ExecuteSendCommand},
    {kPost, "ruvo/execute", "ExecuteRUVO", RouteKind::kWindow, kW3c, &ExecuteSendCommandAndGetResult, kVendor},
    // The same handler under the name clients of the protocol's own
    // command know it by.
    {kPost, "vdp/execute", "ExecuteVDP", RouteKind::kWindow, kW3c, &ExecuteSendCommandAndGetResult, kVendor},
    {kPost, "session/:sessionId/argentor/send_command_and_get_result", "SendCommandAndGetResult", RouteKind::kWindow, kW3c, &ExecuteSendCommandAndGetResult},
    {kPost, "page/freeze", "Freeze", RouteKind::kWindow, kW3c, &ExecuteFreeze, kVendor},
    {kPost, "page/resume", "Resume", RouteKind::kWindow, kW3c, &ExecuteResume, kVendor},
    {kPost, "cast/set_sink_to_use", "SetSinkToUse", RouteKind::kWindow, kW3c, &ExecuteSetSinkToUse, kVendor},
    {kPost, "cast/start_desktop_mirroring", "StartDesktopMirroring", RouteKind::kWindow, kW3c, &ExecuteStartDesktopMirroring, kVendor},
    {kPost, "cast/start_tab_mirroring", "StartTabMirroring", RouteKind::kWindow, kW3c, &ExecuteStartTabMirroring, kVendor},
    {kPost, "cast/stop_casting", "StopCasting", RouteKind::kWindow, kW3c, &ExecuteStopCasting, kVendor},
    {kGet, "cast/get_sinks", "GetSinks", RouteKind::kWindow, kW3c, &ExecuteGetSinks, kVendor},
    {kGet, "cast/get_issue_message", "GetIssueMessage", RouteKind::kWindow, kW3c, &ExecuteGetIssueMessage, kVendor},
    {kGet, "session/:sessionId/alert", "IsAlertOpen", RouteKind::kAlert, kW3c, AlertBody{&ExecuteIsAlertOpen}},
    {kGet, "session/:sessionId/is_loading", "IsLoading", RouteKind::kSession, kW3c, &ExecuteIsLoading},
    {kPost, "session/:sessionId/argentor/send_command_from_websocket", "SendCommandFromWebSocket", RouteKind::kWindow, kW3c, &ExecuteSendCommandFromWebSocket},
};

static_assert(std::size(kRouteRows) == 178);

// Whether `body` has the shape the frame of `kind` runs.
constexpr bool BodyFitsKind(RouteKind kind, const RouteBody& body) {
  switch (kind) {
    case RouteKind::kServer:
      return std::holds_alternative<ServerRoute>(body);
    case RouteKind::kNewSession:
      return std::holds_alternative<NewSession>(body);
    case RouteKind::kSession:
      return std::holds_alternative<SessionBody>(body);
    case RouteKind::kWindow:
      return std::holds_alternative<WindowBody>(body) ||
             std::holds_alternative<PageBody>(body) ||
             std::holds_alternative<StorageBody>(body);
    case RouteKind::kElement:
      return std::holds_alternative<ElementBody>(body);
    case RouteKind::kAlert:
      return std::holds_alternative<AlertBody>(body);
    case RouteKind::kWebAuthn:
      return std::holds_alternative<WebAuthnCommand>(body);
  }
  return false;
}

constexpr bool EveryBodyFitsItsKind() {
  for (const RouteRow& row : kRouteRows)
    if (!BodyFitsKind(row.kind, row.body)) return false;
  return true;
}
static_assert(EveryBodyFitsItsKind(), "a route's body does not fit its kind");

CommandStatus RunPageBody(PageFunction body, Session* session,
                          WebView* web_view, const base::DictValue& params,
                          std::unique_ptr<base::Value>* value, Deadline*) {
  return body(session, web_view, params, value);
}

CommandStatus RunElementBody(const ElementCommand& command, Session* session,
                             WebView* web_view, const base::DictValue& params,
                             std::unique_ptr<base::Value>* value, Deadline*) {
  return RunElementCommand(command, session, web_view, params, value);
}

SessionCommand InWindowFrame(WindowCommand command) {
  return base::BindReusable(&RunWindowCommand, std::move(command));
}

// The window frame's command for a body of the window kind.
WindowCommand WindowCommandFor(const RouteBody& body) {
  if (const PageBody* page = std::get_if<PageBody>(&body))
    return base::BindReusable(&RunPageBody, page->run);
  if (const StorageBody* storage = std::get_if<StorageBody>(&body))
    return base::BindReusable(storage->run, storage->storage);
  return base::BindReusable(std::get<WindowBody>(body));
}

// The window command of a row of the window or element kind.
WindowCommand WindowCommandOfRow(const RouteRow& row) {
  if (row.kind == RouteKind::kElement) {
    return base::BindReusable(
        &RunElementBody,
        ElementCommand(base::BindReusable(std::get<ElementBody>(row.body))));
  }
  return WindowCommandFor(row.body);
}

// The one place where a kind's frame is put around a row's body.
SessionCommand WrapBody(const RouteRow& row) {
  switch (row.kind) {
    case RouteKind::kServer:
    case RouteKind::kNewSession:
      break;
    case RouteKind::kSession:
      return base::BindReusable(std::get<SessionBody>(row.body));
    case RouteKind::kWindow:
    case RouteKind::kElement:
      return InWindowFrame(WindowCommandOfRow(row));
    case RouteKind::kAlert:
      return base::BindReusable(
          &ExecuteAlertCommand,
          AlertCommand(base::BindReusable(std::get<AlertBody>(row.body).run)));
    case RouteKind::kWebAuthn:
      return base::BindReusable(&RunWebAuthnCommand,
                                std::get<WebAuthnCommand>(row.body));
  }
  return SessionCommand();
}

const Command& ServerCommandFor(const RouteCommands& commands,
                                ServerRoute server) {
  switch (server) {
    case ServerRoute::kStatus:
      return commands.server_status;
    case ServerRoute::kSessions:
      return commands.get_sessions;
    case ServerRoute::kQuitAll:
      break;
  }
  return commands.quit_all;
}

RouteEntry MakeEntry(const RouteCommands& commands, const RouteRow& row) {
  RouteEntry entry =
      row.vendor ? MakeVendorRoute(row.method, row.pattern,
                                   std::strlen(row.pattern), RouteHandler())
                 : MakeRouteEntry(row.method, row.pattern, RouteHandler());
  entry.command_name = row.command_name;
  entry.kind = row.kind;
  entry.w3c = row.w3c;
  entry.ok_without_session = row.ok_without_session;
  if (row.kind == RouteKind::kServer) {
    entry.handler = ServerCommandFor(commands, std::get<ServerRoute>(row.body));
  } else if (row.kind == RouteKind::kNewSession) {
    entry.handler = commands.create_session;
  } else if ((row.kind == RouteKind::kWindow ||
              row.kind == RouteKind::kElement) &&
             !row.ok_without_session) {
    const WindowCommand command = WindowCommandOfRow(row);
    entry.session_command = InWindowFrame(command);
    entry.handler = BindSessionRoute(commands.session_thread_map,
                                     entry.command_name, command, entry.w3c);
  } else {
    entry.session_command = WrapBody(row);
    entry.handler = BindSessionCommand(
        commands.session_thread_map, entry.command_name,
        entry.session_command, entry.w3c, entry.ok_without_session);
  }
  return entry;
}

std::vector<std::string_view> SplitSegments(std::string_view text) {
  return base::SplitTextViews(text, "/",
                              base::WhitespaceHandling::kTrimWhitespace,
                              base::SplitResultMode::kKeepEmpty);
}

// The number of segments SplitSegments gives `text`.
size_t CountSegments(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<size_t>(std::count(text.begin(), text.end(), '/')) + 1;
}

// Walks the segments of a path in place, as SplitSegments gives them.
class SegmentWalker {
 public:
  explicit SegmentWalker(std::string_view text)
      : rest_(text), done_(text.empty()) {}

  // The next segment; false after the last.
  bool Next(std::string_view* segment) {
    if (done_) return false;
    const size_t end = rest_.find('/');
    std::string_view piece = rest_.substr(0, end);
    if (end == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(end + 1);
    *segment = base::TrimAsciiWhitespace(piece, base::kTrimAll);
    return true;
  }

 private:
  std::string_view rest_;
  bool done_;
};

bool MethodMatches(const std::string& lower_method, int32_t route_method) {
  switch (route_method) {
    case kGet:
      return lower_method == "get";
    case kPost:
      return lower_method == "post" || lower_method == "put";
    case kDelete:
      return lower_method == "delete";
  }
  return false;
}

// `path_segment_count` is CountSegments(trimmed_path).
bool MatchSegments(std::string_view trimmed_path, size_t path_segment_count,
                   const RouteEntry& entry, std::string* session_id,
                   base::DictValue* params) {
  const std::vector<std::string>& pattern_segments = entry.pattern_segments;
  if (path_segment_count != pattern_segments.size()) return false;

  base::DictValue found;
  SegmentWalker path(trimmed_path);
  for (std::string_view pattern_segment : pattern_segments) {
    std::string_view path_segment;
    CHECK(path.Next(&path_segment));
    if (pattern_segment.starts_with(':')) {
      std::string value = DecodePathParameter(path_segment);
      std::string_view name = pattern_segment.substr(1);
      if (name == "sessionId") {
        *session_id = std::move(value);
      } else {
        base::DictSetString(found, name, std::move(value));
      }
    } else if (pattern_segment != path_segment) {
      return false;
    }
  }
  base::DictMerge(*params, std::move(found));
  return true;
}

}  // namespace

RouteEntry MakeRouteEntry(int32_t method, std::string path_pattern,
                          RouteHandler handler) {
  RouteEntry entry;
  entry.method = method;
  entry.path_pattern = std::move(path_pattern);
  for (std::string_view segment : SplitSegments(entry.path_pattern))
    entry.pattern_segments.emplace_back(segment);
  entry.handler = std::move(handler);
  return entry;
}

RouteEntry MakeVendorRoute(int32_t method, const char* suffix, size_t length,
                           RouteHandler handler) {
  return MakeRouteEntry(method,
                        std::string("session/:sessionId/") + kVendorPrefix +
                            "/" + std::string(suffix, length),
                        std::move(handler));
}

bool MatchRoute(const std::string& method, const std::string& trimmed_path,
                const RouteEntry& entry, std::string* session_id,
                base::DictValue* params) {
  if (!MethodMatches(base::LowercaseAscii(method), entry.method)) return false;
  return MatchSegments(trimmed_path, CountSegments(trimmed_path), entry,
                       session_id, params);
}

const RouteEntry* FindRoute(const std::vector<RouteEntry>& routes,
                            const std::string& method,
                            const std::string& trimmed_path,
                            std::string* session_id,
                            base::DictValue* params) {
  const std::string lower_method = base::LowercaseAscii(method);
  const size_t path_segment_count = CountSegments(trimmed_path);
  for (const RouteEntry& entry : routes) {
    if (MethodMatches(lower_method, entry.method) &&
        MatchSegments(trimmed_path, path_segment_count, entry, session_id,
                      params)) {
      return &entry;
    }
  }
  return nullptr;
}

RouteHandler BindSessionRoute(SessionThreadMap* session_thread_map,
                              const char* command_name,
                              const WindowCommand& command, bool w3c) {
  return BindSessionCommand(session_thread_map, command_name,
                            InWindowFrame(command), w3c,
                            /*return_ok_without_session=*/false);
}

std::string DecodePathParameter(std::string_view segment) {
  std::string decoded =
      base::UnescapeAllBytes(segment, base::UnescapeRules::None);
  base::ReplaceAllAfter(&decoded, 0, "%%", "%");
  return decoded;
}

std::vector<RouteEntry> BuildRouteTable(const RouteCommands& commands) {
  std::vector<RouteEntry> routes;
  routes.reserve(std::size(kRouteRows));
  for (const RouteRow& row : kRouteRows)
    routes.push_back(MakeEntry(commands, row));
  return routes;
}

SessionCommand RouteSessionCommandForTesting(std::string_view command_name) {
  for (const RouteRow& row : kRouteRows)
    if (command_name == row.command_name) return WrapBody(row);
  return SessionCommand();
}

}  // namespace webdriver
