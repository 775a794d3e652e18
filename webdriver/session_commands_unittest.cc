#include "webdriver/session_commands.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/session.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Dict;
using test_json::Json;

class SessionCommandsTest : public testing::Test {
 protected:
  SessionCommandsTest() : session_("s1") {
    auto browser = std::make_unique<FakeBrowser>();
    browser_ = browser.get();
    session_.browser = std::move(browser);
    page_ = browser_->AddView("w1");
    session_.window = "w1";
  }

  using Body = CommandStatus (*)(Session*, const base::DictValue&,
                                 std::unique_ptr<base::Value>*);
  // Runs `body`; the reply as JSON ("" when none), or "ERROR <message>".
  std::string Run(Body body, const char* params = "{}") {
    std::unique_ptr<base::Value> value;
    CommandStatus status = body(&session_, Dict(params), &value);
    if (status.IsError()) return "ERROR " + status.message();
    return value ? Json(*value) : "";
  }

  Session session_;
  FakeBrowser* browser_;
  FakeWebView* page_;
};

TEST_F(SessionCommandsTest, Timeouts) {
  struct Case {
    const char* body;
    const char* result;    // "" for success
    const char* timeouts;  // GetTimeouts afterwards
  } cases[] = {
      {"{}", "", R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"script": null})", "", R"({"implicit":0,"pageLoad":300000,"script":null})"},
      {R"({"pageLoad": null})",
       "ERROR invalid argument: timeout can not be null",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"foo": 5})", "", R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"foo": -5})",
       "ERROR invalid argument: value must be a non-negative integer",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      // Keys before the failing one keep their values.
      {R"({"implicit": 1, "script": -1})",
       "ERROR invalid argument: value must be a non-negative integer",
       R"({"implicit":1,"pageLoad":300000,"script":30000})"},
      {R"({"pageLoad": 4000000000})", "",
       R"({"implicit":0,"pageLoad":4000000000.0,"script":30000})"},
      {R"({"type": "page load", "ms": -1})", "",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"type": "script", "ms": -1})", "",
       R"({"implicit":0,"pageLoad":300000,"script":-1})"},
      {R"({"type": "implicit", "ms": 2.7})", "",
       R"({"implicit":2,"pageLoad":300000,"script":30000})"},
      {R"({"type": "other", "ms": 1})",
       "ERROR invalid argument: unknown type of timeout:other",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"type": 1, "ms": 1})", "ERROR invalid argument: 'type' must be a string",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      {R"({"ms": "1"})", "ERROR invalid argument: 'ms' must be a double",
       R"({"implicit":0,"pageLoad":300000,"script":30000})"},
      // Past the int32 range a legacy timeout saturates: a long wait stays
      // long instead of wrapping to a negative one.
      {R"({"type": "script", "ms": 3000000000})", "",
       R"({"implicit":0,"pageLoad":300000,"script":2147483647})"},
      {R"({"type": "page load", "ms": 2147483648})", "",
       R"({"implicit":0,"pageLoad":2147483647,"script":30000})"},
      {R"({"type": "implicit", "ms": -3000000000})", "",
       R"({"implicit":-2147483648,"pageLoad":300000,"script":30000})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    session_.implicit_wait = base::TimeDelta();
    session_.page_load_timeout = base::TimeDelta::FromSeconds(300);
    session_.script_timeout = base::TimeDelta::FromSeconds(30);
    EXPECT_EQ(test.result, Run(&ExecuteSetTimeouts, test.body));
    EXPECT_EQ(test.timeouts, Run(&ExecuteGetTimeouts));
  }
  EXPECT_EQ("", Run(&ExecuteSetScriptTimeout, R"({"ms": 1.9})"));
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(1), session_.script_timeout);
  EXPECT_EQ("ERROR invalid argument: 'ms' must be a non-negative number",
            Run(&ExecuteSetImplicitWait, R"({"ms": -1})"));
}

TEST_F(SessionCommandsTest, LegacyTimeoutsPastInt32Saturate) {
  struct Case {
    Body body;
    const char* params;
    const char* timeouts;  // GetTimeouts afterwards
  } cases[] = {
      {&ExecuteSetScriptTimeout, R"({"ms": 2147483647})",
       R"({"implicit":0,"pageLoad":300000,"script":2147483647})"},
      {&ExecuteSetScriptTimeout, R"({"ms": 2147483648})",
       R"({"implicit":0,"pageLoad":300000,"script":2147483647})"},
      {&ExecuteSetScriptTimeout, R"({"ms": 1e300})",
       R"({"implicit":0,"pageLoad":300000,"script":2147483647})"},
      {&ExecuteSetImplicitWait, R"({"ms": 3000000000})",
       R"({"implicit":2147483647,"pageLoad":300000,"script":30000})"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.params);
    session_.implicit_wait = base::TimeDelta();
    session_.script_timeout = base::TimeDelta::FromSeconds(30);
    EXPECT_EQ("", Run(test.body, test.params));
    EXPECT_EQ(test.timeouts, Run(&ExecuteGetTimeouts));
  }
}

TEST_F(SessionCommandsTest, WindowHandles) {
  browser_->AddView("w2");
  browser_->AddView("mapper");
  EXPECT_EQ(R"("w1")", Run(&ExecuteGetWindow));
  EXPECT_EQ(R"(["w1","w2","mapper"])", Run(&ExecuteGetWindows));
  // A BiDi session never shows its mapper page.
  session_.web_socket_url = true;
  session_.bidi_mapper_window = "mapper";
  EXPECT_EQ(R"(["w1","w2"])", Run(&ExecuteGetWindows));
}

TEST_F(SessionCommandsTest, SwitchToWindowByHandleOrName) {
  FakeWebView* second = browser_->AddView("w2");
  second->window_name = "named";
  session_.SwitchToSubFrame("F", "f");
  session_.mouse_position = Point(5, 5);
  session_.overridden_network_conditions =
      std::make_unique<NetworkConditions>(NetworkConditions{true, 1, 2, 3});

  EXPECT_EQ("", Run(&ExecuteSwitchToWindow, R"({"handle": "named"})"));
  EXPECT_EQ("w2", session_.window);
  EXPECT_TRUE(session_.frames.empty());
  EXPECT_EQ(0, session_.mouse_position.x);
  ASSERT_TRUE(second->throttle);
  EXPECT_TRUE(second->throttle->offline);
  EXPECT_EQ(std::vector<std::string>{"w2"}, browser_->brought_to_front);

  EXPECT_EQ("", Run(&ExecuteSwitchToWindow, R"({"handle": "w1"})"));
  EXPECT_EQ("w1", session_.window);
  EXPECT_EQ("ERROR no such window", Run(&ExecuteSwitchToWindow,
                                        R"({"handle": "nope"})"));
  EXPECT_EQ("ERROR invalid argument: 'handle' must be a string",
            Run(&ExecuteSwitchToWindow, R"({"name": "w1"})"));
  session_.w3c_compliant = false;
  EXPECT_EQ("ERROR invalid argument: 'name' must be a string",
            Run(&ExecuteSwitchToWindow, R"({"handle": "w2"})"));
  EXPECT_EQ("", Run(&ExecuteSwitchToWindow, R"({"name": "w2"})"));
}

TEST_F(SessionCommandsTest, CloseWindow) {
  browser_->AddView("w2");
  // Not the last window: the rest is returned, the session goes on.
  EXPECT_EQ(R"(["w2"])", Run(&ExecuteCloseWindow));
  EXPECT_FALSE(session_.quit);
  EXPECT_EQ(std::vector<std::string>{"w1"}, browser_->closed_views);

  // An alert under the default W3C policy is dismissed and reported.
  session_.window = "w2";
  FakeWebView* last = browser_->view("w2");
  last->dialog_type = "alert";
  last->dialog_text = "hi";
  EXPECT_EQ("ERROR unexpected alert open: {Alert text : hi}",
            Run(&ExecuteCloseWindow));
  ASSERT_EQ(1u, last->dialog_answers.size());
  EXPECT_FALSE(last->dialog_answers[0].first);
  EXPECT_EQ(0, browser_->close_count);

  // The last window ends the session and the browser.
  EXPECT_EQ("[]", Run(&ExecuteCloseWindow));
  EXPECT_TRUE(session_.quit);
  EXPECT_EQ(1, browser_->close_count);
}

// What became of a page that the browser took away during a command.
struct Departure {
  bool gone = false;
  int uses_after_gone = 0;
};

// A page whose target may go while a command uses it, as a detach event
// makes it go: a locked page is only marked detached and goes when its last
// lock does, an unlocked one goes at once. Gone here means only recorded,
// so that a later call is counted rather than a crash.
class LeavingView : public FakeWebView {
 public:
  LeavingView(std::string id, Departure* departure)
      : FakeWebView(std::move(id)), departure_(departure) {}

  // Runs inside this page's event processing.
  std::function<void()> on_events;

  void Leave() {
    if (locks_ > 0)
      detached_ = true;
    else
      departure_->gone = true;
  }

  bool IsDetached() const override {
    Use();
    return detached_;
  }
  CommandStatus PumpPendingEvents() override {
    Use();
    Events();
    return FakeWebView::PumpPendingEvents();
  }
  CommandStatus RunFunction(const std::string& frame, const std::string& function,
                            const base::ListValue& args,
                            std::unique_ptr<base::Value>* value) override {
    Use();
    Events();
    return FakeWebView::RunFunction(frame, function, args, value);
  }
  bool HasOpenDialog() override {
    Use();
    return FakeWebView::HasOpenDialog();
  }
  CommandStatus ApplyNetworkThrottle(const NetworkConditions& conditions) override {
    Use();
    return FakeWebView::ApplyNetworkThrottle(conditions);
  }
  std::string OwningTabId() const override {
    Use();
    return FakeWebView::OwningTabId();
  }
  std::unique_ptr<ScopedViewLock> CreateViewLock() override {
    Use();
    return std::make_unique<Lock>(this);
  }

 private:
  class Lock : public ScopedViewLock {
   public:
    explicit Lock(LeavingView* view) : view_(view) { ++view_->locks_; }
    ~Lock() override {
      if (--view_->locks_ == 0 && view_->detached_) view_->departure_->gone = true;
    }

   private:
    LeavingView* const view_;
  };

  void Use() const {
    if (departure_->gone) ++departure_->uses_after_gone;
  }
  void Events() {
    if (on_events) on_events();
  }

  Departure* const departure_;
  int locks_ = 0;
  bool detached_ = false;
};

// A window whose target goes while the command processes its events, or
// those of another window, is held until the command is done with it.
TEST_F(SessionCommandsTest, WindowsThatGoDuringACommandAreHeldUntilItEnds) {
  {
    Departure closing;
    auto page = std::make_unique<LeavingView>("p1", &closing);
    page->on_events = [view = page.get()] { view->Leave(); };
    browser_->AddView(std::move(page));
    session_.window = "p1";
    EXPECT_EQ(R"(["w1"])", Run(&ExecuteCloseWindow));
    EXPECT_EQ(0, closing.uses_after_gone);
    EXPECT_TRUE(closing.gone);
    EXPECT_EQ(std::vector<std::string>{"p1"}, browser_->closed_views);
  }
  {
    // Asking the first window for its name closes the second, the only one
    // of that name: it is not asked, and no window of the name is left.
    Departure asked, closed;
    auto first = std::make_unique<LeavingView>("a1", &asked);
    auto second = std::make_unique<LeavingView>("b1", &closed);
    second->window_name = "wanted";
    first->on_events = [view = second.get()] { view->Leave(); };
    browser_->AddView(std::move(first));
    browser_->AddView(std::move(second));
    session_.window = "w1";
    session_.overridden_network_conditions =
        std::make_unique<NetworkConditions>(NetworkConditions{true, 1, 2, 3});
    EXPECT_EQ("ERROR no such window",
              Run(&ExecuteSwitchToWindow, R"({"handle": "wanted"})"));
    EXPECT_EQ(0, closed.uses_after_gone);
    EXPECT_TRUE(closed.gone);
    EXPECT_FALSE(asked.gone);
    EXPECT_EQ("w1", session_.window);
  }
}

TEST_F(SessionCommandsTest, CloseOnlyVisibleWindowOfBidiSessionEndsIt) {
  browser_->AddView("mapper");
  session_.web_socket_url = true;
  session_.bidi_mapper_window = "mapper";
  EXPECT_EQ("[]", Run(&ExecuteCloseWindow));
  EXPECT_TRUE(session_.quit);
}

TEST_F(SessionCommandsTest, QuitAndDetach) {
  session_.detach = true;
  EXPECT_EQ("", Run([](Session* s, const base::DictValue& p,
                       std::unique_ptr<base::Value>* v) {
              return ExecuteQuit(true, s, p, v);
            }));
  EXPECT_TRUE(session_.quit);
  EXPECT_EQ(0, browser_->close_count);
  browser_->close_result = CommandStatus::UnknownError("stuck");
  EXPECT_EQ("ERROR unknown error: stuck",
            Run([](Session* s, const base::DictValue& p,
                   std::unique_ptr<base::Value>* v) {
              return ExecuteQuit(false, s, p, v);
            }));
  EXPECT_EQ(1, browser_->close_count);
}

TEST_F(SessionCommandsTest, WindowGeometry) {
  EXPECT_EQ(R"({"x":10,"y":20})", Run(&ExecuteGetWindowPosition));
  EXPECT_EQ(R"({"height":600,"width":800})", Run(&ExecuteGetWindowSize));
  EXPECT_EQ("", Run(&ExecuteSetWindowSize, R"({"width": 640.9, "height": 480})"));
  ASSERT_EQ(1u, browser_->set_bounds.size());
  EXPECT_EQ(R"({"height":480,"width":640})",
            Json(base::ValueFromDict(std::move(browser_->set_bounds[0]))));
  EXPECT_EQ("ERROR invalid argument: missing or invalid 'x' or 'y'",
            Run(&ExecuteSetWindowPosition, R"({"x": 1})"));
}

TEST_F(SessionCommandsTest, Logs) {
  session_.logs.push_back(
      std::make_unique<ClientLogBuffer>("browser", LogLevel::kAll));
  session_.driver_log = std::make_unique<ClientLogBuffer>("driver", LogLevel::kAll);
  session_.logs[0]->AddEntry(LogLevel::kInfo, "one");
  EXPECT_EQ(R"(["browser","driver"])", Run(&ExecuteGetLogTypes));
  std::string first = Run(&ExecuteGetLog, R"({"type": "browser"})");
  EXPECT_NE(std::string::npos, first.find(R"("message":"one")")) << first;
  EXPECT_EQ("[]", Run(&ExecuteGetLog, R"({"type": "browser"})"));
  // The page was asked to deliver what it had queued.
  ASSERT_FALSE(page_->sent.empty());
  EXPECT_EQ("Runtime.evaluate", page_->sent.back().method);
  EXPECT_EQ("ERROR invalid argument: log type 'performance' not found",
            Run(&ExecuteGetLog, R"({"type": "performance"})"));
  EXPECT_EQ("ERROR invalid argument: missing or invalid 'type'",
            Run(&ExecuteGetLog, R"({})"));
}

TEST_F(SessionCommandsTest, ForwardBidiCommand) {
  FakeWebView* mapper = browser_->AddView("mapper");
  session_.bidi_mapper_window = "mapper";
  EXPECT_EQ("", Run(&ExecuteForwardBidiCommand,
                    R"({"bidiCommand": {"id": 3, "talv:channel": "c"},
                        "connectionId": 7})"));
  EXPECT_EQ("", Run(&ExecuteForwardBidiCommand,
                    R"({"bidiCommand": {"id": 4}, "connectionId": 7})"));
  ASSERT_EQ(2u, mapper->posted_bidi.size());
  EXPECT_EQ("c/7/chan", *base::DictFindString(mapper->posted_bidi[0],
                                              "talv:channel"));
  EXPECT_EQ("/7/chan", *base::DictFindString(mapper->posted_bidi[1],
                                             "talv:channel"));
  // A package the browser could not load is refused before the mapper.
  EXPECT_EQ(
      "ERROR invalid web extension: cannot read the archive /no/such.zip",
      Run(&ExecuteForwardBidiCommand,
          R"({"bidiCommand": {"id": 5, "method": "webExtension.install",
              "params": {"extensionData": {"type": "archivePath",
                                           "path": "/no/such.zip"}}},
              "connectionId": 7})"));
  EXPECT_EQ(2u, mapper->posted_bidi.size());
  EXPECT_EQ("ERROR unknown error: bidiCommand is missing in params",
            Run(&ExecuteForwardBidiCommand, R"({"connectionId": 7})"));
  EXPECT_EQ("ERROR unknown command: connectionId is missing in params",
            Run(&ExecuteForwardBidiCommand, R"({"bidiCommand": {}})"));
  std::unique_ptr<base::Value> value;
  EXPECT_EQ("invalid argument: session not found",
            ExecuteForwardBidiCommand(nullptr, base::DictValue(), &value)
                .message());
}

TEST_F(SessionCommandsTest, CapabilitiesAndLoading) {
  session_.capabilities = std::make_unique<base::DictValue>(
      Dict(R"({"browserName": "vellum"})"));
  EXPECT_EQ(R"({"browserName":"vellum"})", Run(&ExecuteGetSessionCapabilities));
  page_->pending_navigation = true;
  EXPECT_EQ("true", Run(&ExecuteIsLoading));
}

}  // namespace
}  // namespace webdriver
