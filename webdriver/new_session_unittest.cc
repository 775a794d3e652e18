#include "webdriver/new_session.h"

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/system/sys_info.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/capabilities.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/screencast_recorder.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

base::DictValue Dict(const std::string& json) {
  std::optional<base::DictValue> dict =
      base::JsonReadDict(json, base::JSON_READ_STRICT);
  EXPECT_TRUE(dict) << json;
  return dict ? std::move(*dict) : base::DictValue();
}

TEST(NewSessionTest, IsW3cRequest) {
  struct Case {
    const char* body;
    bool w3c;
  } cases[] = {
      {"{}", true},
      {R"({"capabilities": {}})", true},
      {R"({"desiredCapabilities": {}})", false},
      {R"({"desiredCapabilities": {"talv:vellumOptions": {"w3c": true}}})", true},
      {R"({"desiredCapabilities": {"vellumOptions": {"w3c": true}}})", true},
      {R"({"capabilities": {"alwaysMatch": {"talv:vellumOptions":
           {"w3c": false}}}})",
       false},
      {R"({"capabilities": {"firstMatch": [{"talv:vellumOptions":
           {"w3c": false}}]}})",
       false},
      // Only the first firstMatch entry is looked at.
      {R"({"capabilities": {"firstMatch": [{}, {"talv:vellumOptions":
           {"w3c": false}}]}})",
       true},
      {R"({"capabilities": {}, "desiredCapabilities": {}})", true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.w3c, IsW3cRequest(Dict(test.body))) << test.body;
  }
}

TEST(NewSessionTest, ProcessW3cCapabilities) {
  std::string host = base::LowercaseAscii(base::GetOperatingSystemName());
  std::string host_word = host.substr(0, host.find(' '));
  struct Case {
    std::string body;
    int32_t code;  // 0 for success
    const char* text;  // the error text, or a key of the chosen set
  } cases[] = {
      {"{}", kInvalidArgument, "'capabilities' must be a JSON object"},
      {R"({"capabilities": {}})", 0, ""},
      {R"({"capabilities": {"alwaysMatch": 1}})", kInvalidArgument,
       "'alwaysMatch' must be a JSON object"},
      {R"({"capabilities": {"alwaysMatch": {"foo": 1}}})", kInvalidArgument,
       "unrecognized capability: foo"},
      {R"({"capabilities": {"firstMatch": {}}})", kInvalidArgument,
       "'firstMatch' must be a JSON list"},
      {R"({"capabilities": {"firstMatch": []}})", kInvalidArgument,
       "'firstMatch' must contain at least one entry"},
      {R"({"capabilities": {"firstMatch": [{}, 1]}})", kInvalidArgument,
       "entry 1 of 'firstMatch' must be a JSON object"},
      {R"({"capabilities": {"firstMatch": [{"browserName": ""}]}})",
       kInvalidArgument, "entry 0 of 'firstMatch' is invalid\nfrom invalid "
                         "argument: cannot parse capability: browserName"},
      {R"({"capabilities": {"alwaysMatch": {"browserName": "vellum"},
           "firstMatch": [{"browserName": "vellum"}]}})",
       kInvalidArgument,
       "unable to merge 'alwaysMatch' with entry 0 of 'firstMatch'"},
      {R"({"capabilities": {"firstMatch": [{"browserName": "other"},
           {"acceptInsecureCerts": true}]}})",
       0, "acceptInsecureCerts"},
      {R"({"capabilities": {"firstMatch": [{"browserName": "other"}]}})",
       kSessionNotCreated, "No matching capabilities found"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": ")" + host +
           R"("}}})",
       0, "platformName"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": ")" + host_word +
           R"( desktop"}}})",
       0, "platformName"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": "Nowhere"}}})",
       kSessionNotCreated, "No matching capabilities found"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": "any"}}})", 0,
       "platformName"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": "Nowhere",
           "talv:vellumOptions": {"debuggerAddress": "h:1"}}}})",
       0, "platformName"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": "pelorin",
           "talv:vellumOptions": {"pelorinPackage": "p"}}}})",
       0, "platformName"},
      {R"({"capabilities": {"alwaysMatch": {"platformName": ")" + host +
           R"(", "talv:vellumOptions": {"pelorinPackage": "p"}}}})",
       kSessionNotCreated, "No matching capabilities found"},
      {R"({"capabilities": {"alwaysMatch": {"webauthn:virtualAuthenticators":
           true, "talv:vellumOptions": {"pelorinPackage": "p"}}}})",
       kSessionNotCreated, "No matching capabilities found"},
      {R"({"capabilities": {"alwaysMatch": {"fedcm:accounts": false}}})",
       kSessionNotCreated, "No matching capabilities found"},
      {R"({"capabilities": {"alwaysMatch": {"browserName": null}}})", 0,
       "browserName"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    base::DictValue chosen;
    CommandStatus status = ProcessW3cCapabilities(Dict(test.body), &chosen);
    EXPECT_EQ(test.code, status.code()) << status.message();
    if (test.code == 0) {
      if (*test.text) {
        EXPECT_TRUE(base::DictContains(chosen, test.text));
      }
    } else {
      EXPECT_NE(std::string::npos, status.message().find(test.text))
          << status.message();
    }
  }
}

TEST(NewSessionTest, MatchRefusesNullWebAuthnButIgnoresNullBrowserName) {
  EXPECT_FALSE(MatchCapabilities(
      Dict(R"({"webauthn:extension:largeBlob": null})")));
  EXPECT_TRUE(MatchCapabilities(Dict(R"({"browserName": null})")));
  EXPECT_TRUE(MatchCapabilities(
      Dict(R"({"browserName": "vellum-headless-shell"})")));
}

// A session made through InitSessionHelper with a browser held in memory.
class InitSessionTest : public testing::Test {
 protected:
  InitSessionTest() : session_("0123") {
    session_.host = "127.0.0.1:4444";
    binding_.device_manager = std::make_shared<DeviceManager>(0);
    binding_.start_browser = base::BindReusable(
        [](FakeBrowser** made,
           std::vector<std::unique_ptr<DizIrireEventListener>>* taken,
           const InitSessionParams&, const Capabilities&,
           std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
           base::ReusableClosure, bool, const StartCancelledFlag&,
           std::unique_ptr<Browser>* browser) {
          *taken = std::move(*listeners);
          auto fake = std::make_unique<FakeBrowser>();
          fake->info.browser_version = "150.0";
          fake->info.user_agent = "Mozilla/5.0 Vellum/150.0";
          fake->info.web_socket_debugger_url =
              "ws://127.0.0.1:9333/dizirire/browser/x";
          fake->info.browser_process_id = 42;
          fake->AddView("tab1");
          *made = fake.get();
          *browser = std::move(fake);
          return CommandStatus();
        },
        &browser_, &page_listeners_);
  }

  CommandStatus Init(const std::string& body) {
    return ExecuteInitSession(binding_, &session_, Dict(body), &value_);
  }
  std::string ValueJson() {
    return value_ ? base::JsonWriteToString(base::JSON_MAX_DEPTH, *value_)
                        .value_or("?")
                  : "";
  }

  Session session_;
  InitSessionParams binding_;
  FakeBrowser* browser_ = nullptr;
  // The page event listeners the browser start took over.
  std::vector<std::unique_ptr<DizIrireEventListener>> page_listeners_;
  std::unique_ptr<base::Value> value_;
};

TEST_F(InitSessionTest, W3cReplyCarriesCapabilitiesAndSessionId) {
  ASSERT_TRUE(Init(R"({"capabilities": {"alwaysMatch": {"timeouts":
      {"script": null, "implicit": 5}, "unhandledPromptBehavior": "accept",
      "proxy": {"proxyType": "direct"}}}})")
                  .IsOk());
  const base::DictValue* reply = base::ValueGetIfDict(*value_);
  ASSERT_TRUE(reply);
  EXPECT_EQ("0123", *base::DictFindString(*reply, "sessionId"));
  const base::DictValue* caps = base::DictFindDict(*reply, "capabilities");
  ASSERT_TRUE(caps);
  EXPECT_EQ("vellum", *base::DictFindString(*caps, "browserName"));
  EXPECT_EQ("150.0", *base::DictFindString(*caps, "browserVersion"));
  EXPECT_EQ("linux", *base::DictFindString(*caps, "platformName"));
  EXPECT_EQ("Mozilla/5.0 Vellum/150.0",
            *base::DictFindString(*caps, "userAgent"));
  EXPECT_EQ(base::ValueKind::kNone,
            base::DictFindByPath(*caps, "timeouts.script")->kind());
  EXPECT_EQ(5, base::DictFindIntByPath(*caps, "timeouts.implicit"));
  EXPECT_EQ(300000, base::DictFindIntByPath(*caps, "timeouts.pageLoad"));
  EXPECT_EQ("accept", *base::DictFindString(*caps, "unhandledPromptBehavior"));
  EXPECT_EQ("direct", *base::DictFindStringByPath(*caps, "proxy.proxyType"));
  EXPECT_EQ("127.0.0.1:9333", *base::DictFindStringByPath(
                                  *caps, "talv:vellumOptions.debuggerAddress"));
  EXPECT_EQ(42, base::DictFindInt(*caps, "talv:processID"));
  EXPECT_EQ(true, base::DictFindBool(*caps, "setWindowRect"));
  EXPECT_EQ(true, base::DictFindBool(*caps, "fedcm:accounts"));
  EXPECT_TRUE(base::DictFindStringByPath(*caps, "vellum.ziveziverovuVersion"));
  // A browser that is not a desktop one has no profile or network keys.
  EXPECT_FALSE(base::DictFindByPath(*caps, "vellum.userDataDir"));
  EXPECT_FALSE(base::DictContains(*caps, "networkConnectionEnabled"));
  EXPECT_FALSE(base::DictContains(*caps, "webSocketUrl"));
  EXPECT_EQ("tab1", session_.window);
  EXPECT_TRUE(session_.script_timeout.IsMax());
  EXPECT_EQ(PromptHandlerType::kAccept,
            session_.unhandled_prompt_behavior.alert.type);
  // The driver log keeps WARNING and above unless asked otherwise.
  ASSERT_TRUE(session_.driver_log);
  EXPECT_EQ(LogLevel::kWarning, session_.driver_log->min_level());
  EXPECT_FALSE(session_.quit);
}

TEST_F(InitSessionTest, LegacyReplyIsTheCapabilitiesThemselves) {
  ASSERT_TRUE(Init(R"({"desiredCapabilities": {"loggingPrefs":
      {"driver": "INFO", "performance": "ALL"}}})")
                  .IsOk());
  const base::DictValue* caps = base::ValueGetIfDict(*value_);
  ASSERT_TRUE(caps);
  EXPECT_FALSE(base::DictContains(*caps, "sessionId"));
  EXPECT_EQ("150.0", *base::DictFindString(*caps, "version"));
  EXPECT_EQ("Linux", *base::DictFindString(*caps, "platform"));
  EXPECT_EQ("ignore", *base::DictFindString(*caps, "unexpectedAlertBehaviour"));
  EXPECT_EQ(true, base::DictFindBool(*caps, "takesScreenshot"));
  EXPECT_EQ(false, base::DictFindBool(*caps, "rotatable"));
  EXPECT_FALSE(session_.w3c_compliant);
  EXPECT_EQ(LogLevel::kInfo, session_.driver_log->min_level());
  // The browser log exists without a preference for it.
  ASSERT_EQ(2u, session_.logs.size());
  EXPECT_EQ("performance", session_.logs[0]->type());
  EXPECT_EQ("browser", session_.logs[1]->type());
  EXPECT_EQ(1u, session_.command_observers.size());
}

TEST_F(InitSessionTest, BidiSessionStartsTheMapper) {
  // The second first-match entry is the one that matches.
  ASSERT_TRUE(Init(R"({"capabilities": {"alwaysMatch": {"webSocketUrl": true},
      "firstMatch": [{"browserName": "none", "unhandledPromptBehavior":
      "accept"}, {"unhandledPromptBehavior": "ignore"}]}})")
                  .IsOk())
      << ValueJson();
  EXPECT_EQ("ws://127.0.0.1:4444/session/0123",
            *base::DictFindStringByPath(*base::ValueGetIfDict(*value_),
                                        "capabilities.webSocketUrl"));
  EXPECT_EQ("mapper", session_.bidi_mapper_window);
  FakeWebView* mapper = browser_->view("mapper");
  ASSERT_TRUE(mapper);
  ASSERT_EQ(1u, mapper->relayed_bidi.size());
  EXPECT_EQ("session.new",
            *base::DictFindString(mapper->relayed_bidi[0], "method"));
  EXPECT_EQ("/init-bidi-session",
            *base::DictFindString(mapper->relayed_bidi[0], "talv:channel"));
  // The mapper is given the capabilities as matched, not the request's.
  const base::DictValue* given = base::DictFindDictByPath(
      mapper->relayed_bidi[0], "params.capabilities");
  ASSERT_TRUE(given);
  EXPECT_FALSE(base::DictContains(*given, "firstMatch"));
  EXPECT_EQ("ignore", *base::DictFindStringByPath(
                          *given, "alwaysMatch.unhandledPromptBehavior"));
  EXPECT_EQ(true, base::DictFindBoolByPath(*given, "alwaysMatch.webSocketUrl"));
  EXPECT_EQ("Page.navigate", browser_->view("tab1")->sent[0].method);
}

// What the page listeners make of a "sendBidiResponse" binding call whose
// payload (already parsed by the protocol client) is `payload_json`: the
// texts sent to the session's BiDi connections 7 and 8.
std::vector<std::string> RoutedToConnections(
    Session* session,
    std::vector<std::unique_ptr<DizIrireEventListener>>& listeners,
    const std::string& payload_json) {
  std::vector<std::string> sent;
  session->bidi_connections.clear();
  for (int32_t id : {7, 8}) {
    session->AddBidiConnection(
        id,
        base::BindReusable(
            [](std::vector<std::string>* sent, int32_t id,
               const std::string& text) {
              sent->push_back(base::FormatDecimal(id) + " " + text);
            },
            &sent, id),
        base::BindReusable([] {}));
  }
  base::DictValue params;
  base::DictSetCString(params, "name", "sendBidiResponse");
  base::DictSetDict(params, "payload", Dict(payload_json));
  for (const std::unique_ptr<DizIrireEventListener>& listener : listeners) {
    EXPECT_TRUE(
        listener->OnProtocolEvent(nullptr, "Runtime.bindingCalled", params)
            .IsOk());
  }
  session->bidi_connections.clear();
  return sent;
}

TEST_F(InitSessionTest, BidiSessionRoutesMapperMessagesToItsConnections) {
  ASSERT_TRUE(
      Init(R"({"capabilities": {"alwaysMatch": {"webSocketUrl": true}}})")
          .IsOk())
      << ValueJson();
  struct Case {
    const char* payload;
    std::vector<std::string> sent;
  } cases[] = {
      {R"({"id": 3, "type": "success", "result": {},
           "talv:channel": "/8/chan"})",
       {R"(8 {"id":3,"result":{},"type":"success"})"}},
      {R"({"id": 4, "type": "success", "talv:channel": "client/7/chan"})",
       {R"(7 {"id":4,"talv:channel":"client","type":"success"})"}},
      {R"({"type": "event", "method": "log.entryAdded", "params": {},
           "talv:channel": "/7/chan"})",
       {R"(7 {"method":"log.entryAdded","params":{},"type":"event"})"}},
      // Answers the session's own relayed commands wait for are not routed.
      {R"({"id": 1, "type": "success", "talv:channel": "/init-bidi-session"})",
       {}},
      // A connection that has gone gets nothing.
      {R"({"id": 5, "type": "success", "talv:channel": "/9/chan"})", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.payload);
    EXPECT_EQ(test.sent,
              RoutedToConnections(&session_, page_listeners_, test.payload));
  }
}

// The mapper is told where recordings go, and hands over their frames on a
// channel of their own: the stop writes the file there, and no client
// connection hears of it.
TEST_F(InitSessionTest, BidiSessionWritesTheMapperScreencasts) {
  ASSERT_TRUE(
      Init(R"({"capabilities": {"alwaysMatch": {"webSocketUrl": true}}})")
          .IsOk())
      << ValueJson();
  FakeWebView* mapper = browser_->view("mapper");
  ASSERT_TRUE(mapper);
  ASSERT_EQ(1u, mapper->relayed_bidi.size());
  const base::DictValue* params =
      base::DictFindDict(mapper->relayed_bidi[0], "params");
  ASSERT_TRUE(params);
  const std::string* directory =
      base::DictFindString(*params, "talv:screencastDirectory");
  ASSERT_TRUE(directory);
  EXPECT_EQ(session_.temp_dir.GetPath().value(), *directory);

  const std::string id = "0a1b2c3d-0000-4000-8000-000000000001";
  // One grey pixel.
  const std::string pixel =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCB"
      "d81ytgAAAABJRU5ErkJggg==";
  EXPECT_EQ(std::vector<std::string>(),
            RoutedToConnections(
                &session_, page_listeners_,
                R"({"talv:channel": "/screencast", "method": "frame",
                    "params": {"screencast": ")" + id + R"(", "data": ")" +
                    pixel + R"(", "timestamp": 1.5}})"));
  EXPECT_EQ(std::vector<std::string>(),
            RoutedToConnections(
                &session_, page_listeners_,
                R"({"talv:channel": "/screencast", "method": "stop",
                    "params": {"screencast": ")" + id + R"("}})"));
  std::string written;
  ASSERT_TRUE(base::ReadFileToString(
      ScreencastRecorder::PathFor(base::FilePath(*directory), id), &written));
  EXPECT_EQ(std::string("\x89PNG", 4), written.substr(0, 4));
  EXPECT_NE(std::string::npos, written.find("acTL"));
}

TEST_F(InitSessionTest, SessionWithoutBidiRoutesNoMapperMessages) {
  ASSERT_TRUE(Init(R"({"capabilities": {"alwaysMatch": {}}})").IsOk());
  EXPECT_EQ(std::vector<std::string>(),
            RoutedToConnections(&session_, page_listeners_,
                                R"({"id": 3, "talv:channel": "/8/chan"})"));
}

TEST_F(InitSessionTest, FailuresEndTheSession) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"desiredCapabilities": 1})",
       "session not created: Missing or invalid capabilities"},
      {R"({"capabilities": {"alwaysMatch": {"browserName": "x"}}})",
       "session not created: No matching capabilities found"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    session_.quit = false;
    EXPECT_EQ(test.message, Init(test.body).message());
    EXPECT_TRUE(session_.quit);
  }
  binding_.device_manager.reset();
  EXPECT_EQ("session not created: device manager cannot be null",
            Init(R"({"capabilities": {}})").message());
}

}  // namespace
}  // namespace webdriver
