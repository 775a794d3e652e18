#include "webdriver/server/route_table.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// The WebDriver interface of this server, one route a line, in table order:
// method, pattern, command name ("-": none), kind, "w3c" or "legacy" ("-"
// for server routes).
constexpr char kExpectedRoutes[] = R"(
POST session InitSession new-session w3c
DELETE session/:sessionId Quit session w3c
GET status - server -
GET session/:sessionId/timeouts GetTimeouts session w3c
POST session/:sessionId/timeouts SetTimeouts session w3c
POST session/:sessionId/url Navigate window w3c
GET session/:sessionId/url GetUrl window w3c
POST session/:sessionId/back GoBack window w3c
POST session/:sessionId/forward GoForward window w3c
POST session/:sessionId/refresh Refresh window w3c
GET session/:sessionId/title GetTitle window w3c
GET session/:sessionId/window GetWindow session w3c
DELETE session/:sessionId/window CloseWindow session w3c
POST session/:sessionId/window/new NewWindow window w3c
POST session/:sessionId/window SwitchToWindow session w3c
GET session/:sessionId/window/handles GetWindows session w3c
POST session/:sessionId/frame SwitchToFrame window w3c
POST session/:sessionId/frame/parent SwitchToParentFrame window w3c
GET session/:sessionId/window/rect GetWindowRect window w3c
POST session/:sessionId/window/rect SetWindowRect window w3c
POST session/:sessionId/window/maximize MaximizeWindow window w3c
POST session/:sessionId/window/minimize MinimizeWindow window w3c
POST session/:sessionId/window/fullscreen FullscreenWindow window w3c
GET session/:sessionId/element/active GetActiveElement window w3c
GET session/:sessionId/element/:id/shadow GetElementShadowRoot element w3c
POST session/:sessionId/shadow/:id/element FindChildElementFromShadowRoot element w3c
POST session/:sessionId/shadow/:id/elements FindChildElementsFromShadowRoot element w3c
POST session/:sessionId/element FindElement window w3c
POST session/:sessionId/elements FindElements window w3c
POST session/:sessionId/element/:id/element FindChildElement element w3c
POST session/:sessionId/element/:id/elements FindChildElements element w3c
GET session/:sessionId/element/:id/selected IsElementSelected element w3c
GET session/:sessionId/element/:id/attribute/:name GetElementAttribute element w3c
GET session/:sessionId/element/:id/property/:name GetElementProperty element w3c
GET session/:sessionId/element/:id/css/:propertyName GetElementCSSProperty element w3c
GET session/:sessionId/element/:id/text GetElementText element w3c
GET session/:sessionId/element/:id/name GetElementTagName element w3c
GET session/:sessionId/element/:id/rect GetElementRect element w3c
GET session/:sessionId/element/:id/enabled IsElementEnabled element w3c
GET session/:sessionId/element/:id/computedlabel GetComputedLabel element w3c
GET session/:sessionId/element/:id/computedrole GetComputedRole element w3c
POST session/:sessionId/element/:id/click ClickElement element w3c
POST session/:sessionId/element/:id/clear ClearElement element w3c
POST session/:sessionId/element/:id/value TypeElement element w3c
GET session/:sessionId/source GetSource window w3c
POST session/:sessionId/execute/sync ExecuteScript window w3c
POST session/:sessionId/execute/async ExecuteAsyncScript window w3c
GET session/:sessionId/cookie GetCookies window w3c
GET session/:sessionId/cookie/:name GetNamedCookie window w3c
POST session/:sessionId/cookie AddCookie window w3c
DELETE session/:sessionId/cookie/:name DeleteCookie window w3c
DELETE session/:sessionId/cookie DeleteAllCookies window w3c
POST session/:sessionId/actions PerformActions window w3c
DELETE session/:sessionId/actions ReleaseActions window w3c
POST session/:sessionId/alert/dismiss DismissAlert alert w3c
POST session/:sessionId/alert/accept AcceptAlert alert w3c
GET session/:sessionId/alert/text GetAlertMessage alert w3c
POST session/:sessionId/alert/text SetAlertPrompt alert w3c
GET session/:sessionId/screenshot Screenshot window w3c
GET session/:sessionId/element/:id/screenshot ElementScreenshot element w3c
GET session/:sessionId/screenshot/full FullPageScreenshot window w3c
POST session/:sessionId/print Print window w3c
GET sessions - server -
GET session/:sessionId GetSessionCapabilities session legacy
POST session/:sessionId/timeouts/implicit_wait SetImplicitWait session legacy
POST session/:sessionId/timeouts/async_script SetScriptTimeout session legacy
GET session/:sessionId/window_handle GetWindow session legacy
GET session/:sessionId/window_handles GetWindows session legacy
POST session/:sessionId/execute ExecuteScript window legacy
POST session/:sessionId/execute_async ExecuteAsyncScript window legacy
POST session/:sessionId/window/:windowHandle/size SetWindowSize session legacy
GET session/:sessionId/window/:windowHandle/size GetWindowSize session legacy
POST session/:sessionId/window/:windowHandle/position SetWindowPosition session legacy
GET session/:sessionId/window/:windowHandle/position GetWindowPosition session legacy
POST session/:sessionId/window/:windowHandle/maximize MaximizeWindow window legacy
POST session/:sessionId/element/active GetActiveElement window legacy
POST session/:sessionId/element/:id/submit SubmitElement element legacy
POST session/:sessionId/keys Type window legacy
GET session/:sessionId/element/:id/equals/:other IsElementEqual element legacy
GET session/:sessionId/element/:id/displayed IsElementDisplayed element w3c
GET session/:sessionId/element/:id/location GetElementLocation element legacy
GET session/:sessionId/element/:id/location_in_view GetElementLocationInView element legacy
GET session/:sessionId/element/:id/size GetElementSize element legacy
GET session/:sessionId/alert_text GetAlertMessage alert legacy
POST session/:sessionId/alert_text SetAlertPrompt alert legacy
POST session/:sessionId/accept_alert AcceptAlert alert legacy
POST session/:sessionId/dismiss_alert DismissAlert alert legacy
POST session/:sessionId/moveto MouseMove window legacy
POST session/:sessionId/click Click window w3c
POST session/:sessionId/buttondown MouseDown window legacy
POST session/:sessionId/buttonup MouseUp window legacy
POST session/:sessionId/doubleclick DoubleClick window legacy
POST session/:sessionId/touch/click Tap element legacy
POST session/:sessionId/touch/down TouchDown window legacy
POST session/:sessionId/touch/up TouchUp window legacy
POST session/:sessionId/touch/move TouchMove window legacy
POST session/:sessionId/touch/scroll TouchScroll window legacy
POST session/:sessionId/touch/doubleclick TouchDoubleTap element legacy
POST session/:sessionId/touch/longclick TouchLongPress element legacy
POST session/:sessionId/touch/flick TouchFlick element legacy
GET session/:sessionId/location GetGeolocation session w3c
POST session/:sessionId/location SetGeolocation window w3c
GET session/:sessionId/local_storage GetLocalStorageKeys window legacy
POST session/:sessionId/local_storage SetLocalStorageKeys window legacy
DELETE session/:sessionId/local_storage ClearLocalStorage window legacy
GET session/:sessionId/local_storage/key/:key GetLocalStorageItem window legacy
DELETE session/:sessionId/local_storage/key/:key RemoveLocalStorageItem window legacy
GET session/:sessionId/local_storage/size GetLocalStorageSize window legacy
GET session/:sessionId/session_storage GetSessionStorageKeys window legacy
POST session/:sessionId/session_storage SetSessionStorageItem window legacy
DELETE session/:sessionId/session_storage ClearSessionStorage window legacy
GET session/:sessionId/session_storage/key/:key GetSessionStorageItem window legacy
DELETE session/:sessionId/session_storage/key/:key RemoveSessionStorageItem window legacy
GET session/:sessionId/session_storage/size GetSessionStorageSize window legacy
POST session/:sessionId/log GetLog session w3c
GET session/:sessionId/log/types GetLogTypes session legacy
GET session/:sessionId/application_cache/status - server -
POST session/:sessionId/reporting/generate_test_report GenerateTestReport session w3c
GET session/:sessionId/network_connection GetNetworkConnection session w3c
POST session/:sessionId/network_connection SetNetworkConnection session w3c
POST session/:sessionId/webauthn/authenticator AddVirtualAuthenticator WebAuthn w3c
DELETE session/:sessionId/webauthn/authenticator/:authenticatorId RemoveVirtualAuthenticator WebAuthn w3c
POST session/:sessionId/webauthn/authenticator/:authenticatorId/credential AddCredential WebAuthn w3c
GET session/:sessionId/webauthn/authenticator/:authenticatorId/credentials GetCredentials WebAuthn w3c
DELETE session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId RemoveCredential WebAuthn w3c
DELETE session/:sessionId/webauthn/authenticator/:authenticatorId/credentials RemoveAllCredentials WebAuthn w3c
POST session/:sessionId/webauthn/authenticator/:authenticatorId/uv SetUserVerified WebAuthn w3c
POST session/:sessionId/webauthn/authenticator/:authenticatorId/credentials/:credentialId/props SetCredentialProperties WebAuthn w3c
POST session/:sessionId/secure-payment-confirmation/set-mode SetSPCTransactionMode session w3c
POST session/:sessionId/fedcm/canceldialog CancelDialog window w3c
POST session/:sessionId/fedcm/selectaccount SelectAccount window w3c
POST session/:sessionId/fedcm/clickdialogbutton ClickDialogButton window w3c
GET session/:sessionId/fedcm/accountlist GetAccounts window w3c
GET session/:sessionId/fedcm/gettitle GetFedCmTitle window w3c
GET session/:sessionId/fedcm/getdialogtype GetDialogType window w3c
POST session/:sessionId/fedcm/setdelayenabled SetDelayEnabled window w3c
POST session/:sessionId/fedcm/resetcooldown ResetCooldown window w3c
DELETE session/:sessionId/storage/run_bounce_tracking_mitigations RunBounceTrackingMitigations window w3c
POST session/:sessionId/protected_audience/set_k_anonymity SetProtectedAudienceKAnonymity session w3c
POST session/:sessionId/custom-handlers/set-mode SetRPHRegistrationMode window w3c
POST session/:sessionId/sensor CreateVirtualSensor session w3c
POST session/:sessionId/sensor/:type UpdateVirtualSensor session w3c
DELETE session/:sessionId/sensor/:type RemoveVirtualSensor session w3c
GET session/:sessionId/sensor/:type GetVirtualSensorInformation session w3c
POST session/:sessionId/permissions SetPermission window w3c
POST session/:sessionId/deviceposture SetDevicePosture window w3c
DELETE session/:sessionId/deviceposture ClearDevicePosture window w3c
POST session/:sessionId/displayfeatures SetDisplayFeatures window w3c
DELETE session/:sessionId/displayfeatures ClearDisplayFeatures window w3c
POST session/:sessionId/pressuresource CreateVirtualPressureSource session w3c
POST session/:sessionId/pressuresource/:type UpdateVirtualPressureSource session w3c
DELETE session/:sessionId/pressuresource/:type RemoveVirtualPressureSource session w3c
POST session/:sessionId/se/log GetLog session w3c
GET session/:sessionId/se/log/types GetLogTypes session w3c
POST session/:sessionId/file UploadFile session w3c
GET session/:sessionId/element/:id/value GetElementValue element legacy
GET shutdown - server -
POST shutdown - server -
POST session/:sessionId/time_zone SetTimeZone session w3c
GET session/:sessionId/argentor/heap_snapshot HeapSnapshot window w3c
GET session/:sessionId/argentor/network_conditions GetNetworkConditions session w3c
POST session/:sessionId/argentor/network_conditions SetNetworkConditions window w3c
DELETE session/:sessionId/argentor/network_conditions DeleteNetworkConditions window w3c
POST session/:sessionId/argentor/send_command SendCommand window w3c
POST session/:sessionId/talv/ruvo/execute ExecuteRUVO window w3c
POST session/:sessionId/argentor/send_command_and_get_result SendCommandAndGetResult window w3c
POST session/:sessionId/talv/page/freeze Freeze window w3c
POST session/:sessionId/talv/page/resume Resume window w3c
POST session/:sessionId/talv/cast/set_sink_to_use SetSinkToUse window w3c
POST session/:sessionId/talv/cast/start_desktop_mirroring StartDesktopMirroring window w3c
POST session/:sessionId/talv/cast/start_tab_mirroring StartTabMirroring window w3c
POST session/:sessionId/talv/cast/stop_casting StopCasting window w3c
GET session/:sessionId/talv/cast/get_sinks GetSinks window w3c
GET session/:sessionId/talv/cast/get_issue_message GetIssueMessage window w3c
GET session/:sessionId/alert IsAlertOpen alert w3c
GET session/:sessionId/is_loading IsLoading session w3c
POST session/:sessionId/argentor/send_command_from_websocket SendCommandFromWebSocket window w3c
)";

const char* MethodName(int32_t method) {
  switch (method) {
    case kGet:
      return "GET";
    case kPost:
      return "POST";
    case kDelete:
      return "DELETE";
  }
  return "?";
}

const char* KindName(RouteKind kind) {
  switch (kind) {
    case RouteKind::kServer:
      return "server";
    case RouteKind::kNewSession:
      return "new-session";
    case RouteKind::kSession:
      return "session";
    case RouteKind::kWindow:
      return "window";
    case RouteKind::kElement:
      return "element";
    case RouteKind::kAlert:
      return "alert";
    case RouteKind::kWebAuthn:
      return "WebAuthn";
  }
  return "?";
}

std::string Describe(const RouteEntry& entry) {
  std::string name = *entry.command_name ? entry.command_name : "-";
  std::string flag = entry.kind == RouteKind::kServer
                         ? "-"
                         : (entry.w3c ? "w3c" : "legacy");
  return std::string(MethodName(entry.method)) + " " + entry.path_pattern +
         " " + name + " " + KindName(entry.kind) + " " + flag;
}

std::vector<std::string> ExpectedLines() {
  std::vector<std::string> lines;
  std::istringstream in(kExpectedRoutes);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void NoReply(const base::DictValue&, const std::string&,
             const CommandReplyCallback&) {}

RouteCommands FakeCommands(SessionThreadMap* map) {
  RouteCommands commands;
  commands.session_thread_map = map;
  commands.server_status = base::BindReusable(&NoReply);
  commands.get_sessions = base::BindReusable(&NoReply);
  commands.quit_all = base::BindReusable(&NoReply);
  commands.create_session = base::BindReusable(&NoReply);
  return commands;
}

TEST(RouteTableTest, EveryRouteInOrder) {
  SessionThreadMap map;
  std::vector<RouteEntry> routes = BuildRouteTable(FakeCommands(&map));
  std::vector<std::string> expected = ExpectedLines();
  ASSERT_EQ(177u, expected.size());
  ASSERT_EQ(expected.size(), routes.size());
  std::map<int32_t, int> per_method;
  for (size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(expected[i], Describe(routes[i])) << "route " << i + 1;
    EXPECT_TRUE(routes[i].handler) << "route " << i + 1;
    ++per_method[routes[i].method];
  }
  EXPECT_EQ(62, per_method[kGet]);
  EXPECT_EQ(97, per_method[kPost]);
  EXPECT_EQ(18, per_method[kDelete]);
}

TEST(RouteTableTest, NoTwoRoutesOfOneMethodMatchTheSamePath) {
  SessionThreadMap map;
  std::vector<RouteEntry> routes = BuildRouteTable(FakeCommands(&map));
  // A path made from each pattern (parameters replaced by a value) must be
  // matched by its own route first.
  for (size_t i = 0; i < routes.size(); ++i) {
    std::string path = routes[i].path_pattern;
    for (size_t pos; (pos = path.find(':')) != std::string::npos;) {
      size_t end = path.find('/', pos);
      path.replace(pos, end == std::string::npos ? std::string::npos
                                                 : end - pos, "v");
    }
    for (size_t j = 0; j < routes.size(); ++j) {
      if (routes[j].method != routes[i].method) continue;
      std::string session_id;
      base::DictValue params;
      bool matched = MatchRoute(MethodName(routes[i].method), path, routes[j],
                                &session_id, &params);
      EXPECT_EQ(i == j, matched) << path << " against " << Describe(routes[j]);
    }
  }
}

RouteEntry Entry(int32_t method, const std::string& pattern) {
  RouteEntry entry;
  entry.method = method;
  entry.path_pattern = pattern;
  return entry;
}

TEST(RouteTableTest, MatchRouteMethods) {
  struct Case {
    int32_t route_method;
    const char* request_method;
    bool matches;
  } cases[] = {
      {kGet, "GET", true},     {kGet, "Get", true},
      {kGet, "POST", false},   {kPost, "POST", true},
      {kPost, "put", true},    {kPost, "PATCH", false},
      {kDelete, "DELETE", true}, {kDelete, "GET", false},
      {kGet, "HEAD", false},
  };
  for (const Case& c : cases) {
    std::string session_id;
    base::DictValue params;
    EXPECT_EQ(c.matches, MatchRoute(c.request_method, "status",
                                    Entry(c.route_method, "status"),
                                    &session_id, &params))
        << c.request_method;
  }
}

TEST(RouteTableTest, MatchRoutePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* session_id;
    const char* id;  // the ":id" parameter, when the route has one
  } cases[] = {
      {"status", "status", true, "", nullptr},
      {"status", "status/", false, "", nullptr},
      {"status", "status?x=1", false, "", nullptr},
      {"status", "Status", false, "", nullptr},
      {"session/:sessionId/url", "session/abc/url", true, "abc", nullptr},
      {"session/:sessionId/url", "session/abc%2Fdef/url", true, "abc/def",
       nullptr},
      {"session/:sessionId/url", "session/a%25%25b/url", true, "a%b", nullptr},
      {"session/:sessionId/url", "session/%zz/url", true, "%zz", nullptr},
      // UTF-8 stays whole: "é" and "日".
      {"session/:sessionId/url", "session/%C3%A9%E6%97%A5/url", true,
       "\xC3\xA9\xE6\x97\xA5", nullptr},
      // A failed attempt still leaves the session id it read.
      {"session/:sessionId/url", "session/abc/nosuch", false, "abc", nullptr},
      {"session/:sessionId/element/:id/text", "session/s/element/e%201/text",
       true, "s", "e 1"},
      {"session/:sessionId/talv/page/freeze",
       "session/s/other/page/freeze", false, "s", nullptr},
  };
  for (const Case& c : cases) {
    std::string session_id;
    base::DictValue params;
    EXPECT_EQ(c.matches, MatchRoute("GET", c.path, Entry(kGet, c.pattern),
                                    &session_id, &params))
        << c.path;
    EXPECT_EQ(c.session_id, session_id) << c.path;
    const std::string* id = base::DictFindString(params, "id");
    if (c.id) {
      ASSERT_TRUE(id) << c.path;
      EXPECT_EQ(c.id, *id);
    } else {
      EXPECT_FALSE(id) << c.path;
    }
  }
}

}  // namespace
}  // namespace webdriver
