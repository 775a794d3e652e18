#include "webdriver/server/route_table.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "base/strings/escape.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "webdriver/server/session_command.h"

namespace webdriver {

namespace {

// Which server command a server route runs.
enum class ServerRoute { kNone, kStatus, kSessions, kQuitAll };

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
  ServerRoute server = ServerRoute::kNone;
  bool vendor = kNotVendor;
  // Replies success when the session does not exist (ending a session that
  // is already gone is not an error).
  bool ok_without_session = false;
};

constexpr RouteRow kRouteRows[] = {
    {kPost, "session", "InitSession", RouteKind::kNewSession, kW3c},
    {kDelete, "session/:sessionId", "Quit", RouteKind::kSession, kW3c, ServerRoute::kNone, kNotVendor, kOkWithoutSession},
    {kGet, "status", "", RouteKind::kServer, kW3c, ServerRoute::kStatus},
    {kGet, "session/:sessionId/timeouts", "GetTimeouts", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/timeouts", "SetTimeouts", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/url", "Navigate", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/url", "GetUrl", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/back", "GoBack", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/forward", "GoForward", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/refresh", "Refresh", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/title", "GetTitle", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/window", "GetWindow", RouteKind::kSession, kW3c},
    {kDelete, "session/:sessionId/window", "CloseWindow", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/window/new", "NewWindow", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/window", "SwitchToWindow", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/window/handles", "GetWindows", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/frame", "SwitchToFrame", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/frame/parent", "SwitchToParentFrame", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/window/rect", "GetWindowRect", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/window/rect", "SetWindowRect", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/window/maximize", "MaximizeWindow", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/window/minimize", "MinimizeWindow", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/window/fullscreen", "FullscreenWindow", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/element/active", "GetActiveElement", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/element/:id/shadow", "GetElementShadowRoot", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/shadow/:id/element", "FindChildElementFromShadowRoot", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/shadow/:id/elements", "FindChildElementsFromShadowRoot", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/element", "FindElement", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/elements", "FindElements", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/element/:id/element", "FindChildElement", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/element/:id/elements", "FindChildElements", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/selected", "IsElementSelected", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/attribute/:name", "GetElementAttribute", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/property/:name", "GetElementProperty", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/css/:propertyName", "GetElementCSSProperty", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/text", "GetElementText", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/name", "GetElementTagName", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/rect", "GetElementRect", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/enabled", "IsElementEnabled", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/computedlabel", "GetComputedLabel", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/computedrole", "GetComputedRole", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/element/:id/click", "ClickElement", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/element/:id/clear", "ClearElement", RouteKind::kElement, kW3c},
    {kPost, "session/:sessionId/element/:id/value", "TypeElement", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/source", "GetSource", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/execute/sync", "ExecuteScript", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/execute/async", "ExecuteAsyncScript", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/cookie", "GetCookies", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/cookie/:name", "GetNamedCookie", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/cookie", "AddCookie", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/cookie/:name", "DeleteCookie", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/cookie", "DeleteAllCookies", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/actions", "PerformActions", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/actions", "ReleaseActions", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/alert/dismiss", "DismissAlert", RouteKind::kAlert, kW3c},
    {kPost, "session/:sessionId/alert/accept", "AcceptAlert", RouteKind::kAlert, kW3c},
    {kGet, "session/:sessionId/alert/text", "GetAlertMessage", RouteKind::kAlert, kW3c},
    {kPost, "session/:sessionId/alert/text", "SetAlertPrompt", RouteKind::kAlert, kW3c},
    {kGet, "session/:sessionId/screenshot", "Screenshot", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/element/:id/screenshot", "ElementScreenshot", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/screenshot/full", "FullPageScreenshot", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/print", "Print", RouteKind::kWindow, kW3c},
    {kGet, "sessions", "", RouteKind::kServer, kW3c, ServerRoute::kSessions},
    {kGet, "session/:sessionId", "GetSessionCapabilities", RouteKind::kSession, kLegacy},
    {kPost, "session/:sessionId/timeouts/implicit_wait", "SetImplicitWait", RouteKind::kSession, kLegacy},
    {kPost, "session/:sessionId/timeouts/async_script", "SetScriptTimeout", RouteKind::kSession, kLegacy},
    {kGet, "session/:sessionId/window_handle", "GetWindow", RouteKind::kSession, kLegacy},
    {kGet, "session/:sessionId/window_handles", "GetWindows", RouteKind::kSession, kLegacy},
    {kPost, "session/:sessionId/execute", "ExecuteScript", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/execute_async", "ExecuteAsyncScript", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/window/:windowHandle/size", "SetWindowSize", RouteKind::kSession, kLegacy},
    {kGet, "session/:sessionId/window/:windowHandle/size", "GetWindowSize", RouteKind::kSession, kLegacy},
    {kPost, "session/:sessionId/window/:windowHandle/position", "SetWindowPosition", RouteKind::kSession, kLegacy},
    {kGet, "session/:sessionId/window/:windowHandle/position", "GetWindowPosition", RouteKind::kSession, kLegacy},
    {kPost, "session/:sessionId/window/:windowHandle/maximize", "MaximizeWindow", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/element/active", "GetActiveElement", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/element/:id/submit", "SubmitElement", RouteKind::kElement, kLegacy},
    {kPost, "session/:sessionId/keys", "Type", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/element/:id/equals/:other", "IsElementEqual", RouteKind::kElement, kLegacy},
    {kGet, "session/:sessionId/element/:id/displayed", "IsElementDisplayed", RouteKind::kElement, kW3c},
    {kGet, "session/:sessionId/element/:id/location", "GetElementLocation", RouteKind::kElement, kLegacy},
    {kGet, "session/:sessionId/element/:id/location_in_view", "GetElementLocationInView", RouteKind::kElement, kLegacy},
    {kGet, "session/:sessionId/element/:id/size", "GetElementSize", RouteKind::kElement, kLegacy},
    {kGet, "session/:sessionId/alert_text", "GetAlertMessage", RouteKind::kAlert, kLegacy},
    {kPost, "session/:sessionId/alert_text", "SetAlertPrompt", RouteKind::kAlert, kLegacy},
    {kPost, "session/:sessionId/accept_alert", "AcceptAlert", RouteKind::kAlert, kLegacy},
    {kPost, "session/:sessionId/dismiss_alert", "DismissAlert", RouteKind::kAlert, kLegacy},
    {kPost, "session/:sessionId/moveto", "MouseMove", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/click", "Click", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/buttondown", "MouseDown", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/buttonup", "MouseUp", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/doubleclick", "DoubleClick", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/touch/click", "Tap", RouteKind::kElement, kLegacy},
    {kPost, "session/:sessionId/touch/down", "TouchDown", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/touch/up", "TouchUp", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/touch/move", "TouchMove", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/touch/scroll", "TouchScroll", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/touch/doubleclick", "TouchDoubleTap", RouteKind::kElement, kLegacy},
    {kPost, "session/:sessionId/touch/longclick", "TouchLongPress", RouteKind::kElement, kLegacy},
    {kPost, "session/:sessionId/touch/flick", "TouchFlick", RouteKind::kElement, kLegacy},
    {kGet, "session/:sessionId/location", "GetGeolocation", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/location", "SetGeolocation", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/local_storage", "GetLocalStorageKeys", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/local_storage", "SetLocalStorageKeys", RouteKind::kWindow, kLegacy},
    {kDelete, "session/:sessionId/local_storage", "ClearLocalStorage", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/local_storage/key/:key", "GetLocalStorageItem", RouteKind::kWindow, kLegacy},
    {kDelete, "session/:sessionId/local_storage/key/:key", "RemoveLocalStorageItem", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/local_storage/size", "GetLocalStorageSize", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/session_storage", "GetSessionStorageKeys", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/session_storage", "SetSessionStorageItem", RouteKind::kWindow, kLegacy},
    {kDelete, "session/:sessionId/session_storage", "ClearSessionStorage", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/session_storage/key/:key", "GetSessionStorageItem", RouteKind::kWindow, kLegacy},
    {kDelete, "session/:sessionId/session_storage/key/:key", "RemoveSessionStorageItem", RouteKind::kWindow, kLegacy},
    {kGet, "session/:sessionId/session_storage/size", "GetSessionStorageSize", RouteKind::kWindow, kLegacy},
    {kPost, "session/:sessionId/log", "GetLog", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/log/types", "GetLogTypes", RouteKind::kSession, kLegacy},
    {kGet, "session/:sessionId/application_cache/status", "", RouteKind::kServer, kW3c, ServerRoute::kStatus},
    {kPost, "session/:sessionId/reporting/generate_test_report", "GenerateTestReport", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/network_connection", "GetNetworkConnection", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/network_connection", "SetNetworkConnection", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/webauthn/authenticator", "AddVirtualAuthenticator", RouteKind::kWebAuthn, kW3c},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId", "RemoveVirtualAuthenticator", RouteKind::kWebAuthn, kW3c},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/credential", "AddCredential", RouteKind::kWebAuthn, kW3c},
    {kGet, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials", "GetCredentials", RouteKind::kWebAuthn, kW3c},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId", "RemoveCredential", RouteKind::kWebAuthn, kW3c},
    {kDelete, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials", "RemoveAllCredentials", RouteKind::kWebAuthn, kW3c},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/uv", "SetUserVerified", RouteKind::kWebAuthn, kW3c},
    {kPost, "session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId/props", "SetCredentialProperties", RouteKind::kWebAuthn, kW3c},
    {kPost, "session/:sessionId/secure-payment-confirmation/set-mode", "SetSPCTransactionMode", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/fedcm/canceldialog", "CancelDialog", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/fedcm/selectaccount", "SelectAccount", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/fedcm/clickdialogbutton", "ClickDialogButton", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/fedcm/accountlist", "GetAccounts", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/fedcm/gettitle", "GetFedCmTitle", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/fedcm/getdialogtype", "GetDialogType", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/fedcm/setdelayenabled", "SetDelayEnabled", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/fedcm/resetcooldown", "ResetCooldown", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/storage/run_bounce_tracking_mitigations", "RunBounceTrackingMitigations", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/protected_audience/set_k_anonymity", "SetProtectedAudienceKAnonymity", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/custom-handlers/set-mode", "SetRPHRegistrationMode", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/sensor", "CreateVirtualSensor", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/sensor/:type", "UpdateVirtualSensor", RouteKind::kSession, kW3c},
    {kDelete, "session/:sessionId/sensor/:type", "RemoveVirtualSensor", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/sensor/:type", "GetVirtualSensorInformation", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/permissions", "SetPermission", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/deviceposture", "SetDevicePosture", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/deviceposture", "ClearDevicePosture", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/displayfeatures", "SetDisplayFeatures", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/displayfeatures", "ClearDisplayFeatures", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/pressuresource", "CreateVirtualPressureSource", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/pressuresource/:type", "UpdateVirtualPressureSource", RouteKind::kSession, kW3c},
    {kDelete, "session/:sessionId/pressuresource/:type", "RemoveVirtualPressureSource", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/se/log", "GetLog", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/se/log/types", "GetLogTypes", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/file", "UploadFile", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/element/:id/value", "GetElementValue", RouteKind::kElement, kLegacy},
    {kGet, "shutdown", "", RouteKind::kServer, kW3c, ServerRoute::kQuitAll},
    {kPost, "shutdown", "", RouteKind::kServer, kW3c, ServerRoute::kQuitAll},
    {kPost, "session/:sessionId/time_zone", "SetTimeZone", RouteKind::kSession, kW3c},
    {kGet, "session/:sessionId/argentor/heap_snapshot", "HeapSnapshot", RouteKind::kWindow, kW3c},
    {kGet, "session/:sessionId/argentor/network_conditions", "GetNetworkConditions", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/argentor/network_conditions", "SetNetworkConditions", RouteKind::kWindow, kW3c},
    {kDelete, "session/:sessionId/argentor/network_conditions", "DeleteNetworkConditions", RouteKind::kWindow, kW3c},
    {kPost, "session/:sessionId/argentor/send_command", "SendCommand", RouteKind::kWindow, kW3c},
    {kPost, "ruvo/execute", "ExecuteRUVO", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "session/:sessionId/argentor/send_command_and_get_result", "SendCommandAndGetResult", RouteKind::kWindow, kW3c},
    {kPost, "page/freeze", "Freeze", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "page/resume", "Resume", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "cast/set_sink_to_use", "SetSinkToUse", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "cast/start_desktop_mirroring", "StartDesktopMirroring", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "cast/start_tab_mirroring", "StartTabMirroring", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kPost, "cast/stop_casting", "StopCasting", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kGet, "cast/get_sinks", "GetSinks", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kGet, "cast/get_issue_message", "GetIssueMessage", RouteKind::kWindow, kW3c, ServerRoute::kNone, kVendor},
    {kGet, "session/:sessionId/alert", "IsAlertOpen", RouteKind::kAlert, kW3c},
    {kGet, "session/:sessionId/is_loading", "IsLoading", RouteKind::kSession, kW3c},
    {kPost, "session/:sessionId/argentor/send_command_from_websocket", "SendCommandFromWebSocket", RouteKind::kWindow, kW3c},
};

static_assert(std::size(kRouteRows) == 177);

CommandStatus RunUnavailableCommand(const char* command_name, Session*,
                                    const base::DictValue&,
                                    std::unique_ptr<base::Value>*) {
  return CommandStatus(kUnknownCommand, std::string("the command ") +
                                            command_name +
                                            " is not available yet");
}

const Command& ServerCommandFor(const RouteCommands& commands,
                                ServerRoute server) {
  switch (server) {
    case ServerRoute::kStatus:
      return commands.server_status;
    case ServerRoute::kSessions:
      return commands.get_sessions;
    case ServerRoute::kQuitAll:
    case ServerRoute::kNone:
      break;
  }
  return commands.quit_all;
}

RouteHandler MakeHandler(const RouteCommands& commands, const RouteRow& row) {
  switch (row.kind) {
    case RouteKind::kServer:
      return ServerCommandFor(commands, row.server);
    case RouteKind::kNewSession:
      return commands.create_session;
    case RouteKind::kSession:
    case RouteKind::kWindow:
    case RouteKind::kElement:
    case RouteKind::kAlert:
    case RouteKind::kWebAuthn:
      break;
  }
  return BindSessionCommand(commands.session_thread_map, row.command_name,
                            MakeUnavailableSessionCommand(row.command_name),
                            row.w3c, row.ok_without_session);
}

}  // namespace

SessionCommand MakeUnavailableSessionCommand(const char* command_name) {
  return base::BindReusable(&RunUnavailableCommand, command_name);
}

RouteEntry MakeVendorRoute(int32_t method, const char* suffix, size_t length,
                           RouteHandler handler) {
  RouteEntry entry;
  entry.method = method;
  entry.path_pattern = std::string("session/:sessionId/") + kVendorPrefix +
                       "/" + std::string(suffix, length);
  entry.handler = std::move(handler);
  return entry;
}

bool MatchRoute(const std::string& method, const std::string& trimmed_path,
                const RouteEntry& entry, std::string* session_id,
                base::DictValue* params) {
  std::string lower_method = base::LowercaseAscii(method);
  bool method_matches = false;
  switch (entry.method) {
    case kGet:
      method_matches = lower_method == "get";
      break;
    case kPost:
      method_matches = lower_method == "post" || lower_method == "put";
      break;
    case kDelete:
      method_matches = lower_method == "delete";
      break;
  }
  if (!method_matches) return false;

  std::vector<std::string_view> path_segments = base::SplitTextViews(
      trimmed_path, "/", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  std::vector<std::string_view> pattern_segments = base::SplitTextViews(
      entry.path_pattern, "/", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  if (path_segments.size() != pattern_segments.size()) return false;

  base::DictValue found;
  for (size_t i = 0; i < pattern_segments.size(); ++i) {
    std::string_view pattern_segment = pattern_segments[i];
    if (pattern_segment.starts_with(':')) {
      std::string value = DecodePathParameter(path_segments[i]);
      std::string_view name = pattern_segment.substr(1);
      if (name == "sessionId") {
        *session_id = std::move(value);
      } else {
        base::DictSetString(found, name, std::move(value));
      }
    } else if (pattern_segment != path_segments[i]) {
      return false;
    }
  }
  base::DictMerge(*params, std::move(found));
  return true;
}

std::string DecodePathParameter(std::string_view segment) {
  std::string decoded =
      base::UnescapeAllBytes(segment, base::UnescapeRules::None);
  base::ReplaceAllSubstringsFrom(&decoded, 0, "%%", "%");
  return decoded;
}

std::vector<RouteEntry> BuildRouteTable(const RouteCommands& commands) {
  std::vector<RouteEntry> routes;
  routes.reserve(std::size(kRouteRows));
  for (const RouteRow& row : kRouteRows) {
    RouteHandler handler = MakeHandler(commands, row);
    RouteEntry entry;
    if (row.vendor) {
      entry = MakeVendorRoute(row.method, row.pattern, std::strlen(row.pattern),
                              std::move(handler));
    } else {
      entry.method = row.method;
      entry.path_pattern = row.pattern;
      entry.handler = std::move(handler);
    }
    entry.command_name = row.command_name;
    entry.kind = row.kind;
    entry.w3c = row.w3c;
    routes.push_back(std::move(entry));
  }
  return routes;
}

}  // namespace webdriver
