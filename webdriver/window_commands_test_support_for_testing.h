#ifndef WEBDRIVER_WINDOW_COMMANDS_TEST_SUPPORT_FOR_TESTING_H_
#define WEBDRIVER_WINDOW_COMMANDS_TEST_SUPPORT_FOR_TESTING_H_

// What the tests of the window commands share: JSON helpers, a page that
// answers scripts from a callback and records every script, event, cookie
// and capture it is sent, a browser that records the windows it opens and
// their state changes, and the fixture that runs a command on that page in
// a session of its own; a variant of the page answers layout metrics.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/key_converter.h"
#include "webdriver/session.h"
#include "webdriver/window_commands.h"

namespace webdriver {
namespace window_commands_testing {

inline base::Value Parse(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value.has_value()) << json;
  return value ? std::move(*value) : base::ValueFromKind(base::ValueKind::kNone);
}

inline base::DictValue ParseDict(const std::string& json) {
  base::Value value = Parse(json);
  EXPECT_TRUE(base::ValueGetIfDict(value)) << json;
  return base::ValueGetIfDict(value) ? base::ValueTakeDict(value)
                                     : base::DictValue();
}

inline std::string ToJson(base::ValueRef value) {
  return base::JsonWriteToString(200, value).value_or("<unwritable>");
}

// A page that answers scripts from a callback and records what it is sent.
class TestPage : public FakeWebView {
 public:
  TestPage() : FakeWebView("page") {}

  struct Call {
    std::string frame;
    std::string script;
    std::string args;  // JSON
  };
  using ScriptAnswer = std::function<CommandStatus(
      const std::string& script, std::unique_ptr<base::Value>* value)>;

  ScriptAnswer answer = [](const std::string&, std::unique_ptr<base::Value>*) {
    return CommandStatus();
  };
  std::string document_url = "http://www.example.com/a";
  std::vector<Call> calls;
  std::vector<MouseEvent> mouse;
  std::vector<std::vector<TouchEvent>> touches;
  std::vector<KeyEvent> keys;
  std::vector<bool> async_flags;
  std::deque<CommandStatus> screenshot_results;
  int screenshots = 0;
  std::deque<CommandStatus> navigation_results;  // then success
  int navigation_waits = 0;
  std::vector<int> history_steps;
  std::string cookies_json = "[]";
  std::vector<std::string> removed_cookies;
  std::vector<std::string> put_cookies;
  std::string pdf_params;
  CommandStatus page_status;  // the answer of pinning and throttling
  // When set, answers navigations in place of the base page.
  std::function<CommandStatus(const Deadline&)> navigate;

  static base::Value Str(const std::string& text) {
    return base::ValueFromString(text);
  }

  CommandStatus RunFunction(const std::string& frame,
                            const std::string& function,
                            const base::ListValue& args,
                            std::unique_ptr<base::Value>* value) override {
    calls.push_back({frame, function, ToJson(args)});
    if (function == "function() { return document.URL; }") {
      *value = base::ValueNewOnHeap(Str(document_url));
      return CommandStatus();
    }
    return answer(function, value);
  }
  CommandStatus EvalScript(const std::string& frame,
                           const std::string& expression, bool,
                           std::unique_ptr<base::Value>* value) override {
    calls.push_back({frame, expression, ""});
    return answer(expression, value);
  }
  CommandStatus RunUserScript(const std::string& frame,
                              const std::string& script,
                              const base::ListValue& args, base::TimeDelta,
                              std::unique_ptr<base::Value>* value) override {
    calls.push_back({frame, script, ToJson(args)});
    return answer(script, value);
  }
  CommandStatus RunAsyncFunction(const std::string& frame,
                                 const std::string& function,
                                 const base::ListValue& args, base::TimeDelta,
                                 std::unique_ptr<base::Value>* value) override {
    calls.push_back({frame, function, ToJson(args)});
    return answer(function, value);
  }
  CommandStatus GetFrameByFunction(const std::string& frame,
                                   const std::string& function,
                                   const base::ListValue& args,
                                   std::string* out_frame) override {
    calls.push_back({frame, function, ToJson(args)});
    *out_frame = "child-frame";
    return CommandStatus();
  }
  CommandStatus CurrentUrl(std::string* url) override {
    *url = "http://unreachable.test/";
    return CommandStatus();
  }
  CommandStatus Navigate(const std::string& url,
                         const Deadline& deadline) override {
    if (navigate) return navigate(deadline);
    return FakeWebView::Navigate(url, deadline);
  }
  CommandStatus StepHistory(int delta, const Deadline&) override {
    history_steps.push_back(delta);
    return command_result;
  }
  CommandStatus SendMouseEvents(const std::vector<MouseEvent>& events,
                                const std::string&, bool async) override {
    mouse.insert(mouse.end(), events.begin(), events.end());
    async_flags.push_back(async);
    return CommandStatus();
  }
  CommandStatus SendMultiTouchEvent(const std::vector<TouchEvent>& events,
                                    bool) override {
    touches.push_back(events);
    return CommandStatus();
  }
  CommandStatus SendTouchEvents(const std::vector<TouchEvent>& events,
                                bool) override {
    touches.push_back(events);
    return CommandStatus();
  }
  CommandStatus SendKeyEvents(const std::vector<KeyEvent>& events,
                              bool async) override {
    keys.insert(keys.end(), events.begin(), events.end());
    async_flags.push_back(async);
    return CommandStatus();
  }
  CommandStatus TakeScreenshot(const base::DictValue&,
                               std::string* image) override {
    ++screenshots;
    CommandStatus status;
    if (!screenshot_results.empty()) {
      status = screenshot_results.front();
      screenshot_results.pop_front();
    }
    if (status.IsOk()) *image = "iVBORw0KGgo=";
    return status;
  }
  CommandStatus RenderPdf(const base::DictValue& params,
                          std::string* pdf) override {
    pdf_params = ToJson(params);
    *pdf = "JVBERi0=";
    return CommandStatus();
  }
  CommandStatus AwaitPendingNavigations(const std::string&, const Deadline&,
                                        bool) override {
    ++navigation_waits;
    if (navigation_results.empty()) return CommandStatus();
    CommandStatus status = navigation_results.front();
    navigation_results.pop_front();
    return status;
  }
  CommandStatus ListCookies(std::unique_ptr<base::Value>* cookies,
                            const std::string&) override {
    *cookies = base::ValueNewOnHeap(Parse(cookies_json));
    return CommandStatus();
  }
  CommandStatus RemoveCookie(const std::string& name, const std::string& url,
                             const std::string& domain,
                             const std::string& path) override {
    removed_cookies.push_back(name + " " + url + " " + domain + " " + path);
    return CommandStatus();
  }
  CommandStatus PutCookie(const std::string& name, const std::string&,
                          const std::string& value, const std::string& domain,
                          const std::string& path, const std::string& same_site,
                          bool secure, bool http_only, double expiry) override {
    put_cookies.push_back(name + "=" + value + " domain=" + domain +
                          " path=" + path + " sameSite=" + same_site +
                          (secure ? " secure" : "") +
                          (http_only ? " httpOnly" : "") +
                          " expiry=" + std::to_string(expiry));
    return CommandStatus();
  }
  CommandStatus PinGeolocation(const Geoposition&) override {
    return page_status;
  }
  CommandStatus ApplyNetworkThrottle(const NetworkConditions&) override {
    return page_status;
  }
  CommandStatus BeginCpuProfile() override { return CommandStatus(); }
};

// Layout metrics from IssueCommandForResult.
class MetricsPage : public TestPage {
 public:
  std::string metrics = R"({"contentSize": {"width": 1280.2, "height": 900}})";
  CommandStatus IssueCommandForResult(
      const std::string& method, const base::DictValue& params,
      std::unique_ptr<base::Value>* value) override {
    sent.push_back({method, base::DictClone(params)});
    *value = base::ValueNewOnHeap(method == "Page.getLayoutMetrics"
                                      ? Parse(metrics)
                                      : Parse("{}"));
    return CommandStatus();
  }
};

class TestBrowser : public FakeBrowser {
 public:
  std::vector<std::string> opened;
  std::vector<std::string> state_changes;

  CommandStatus OpenWindow(const std::string& current, bool is_tab,
                           bool background, bool,
                           std::string* handle) override {
    opened.push_back(current + (is_tab ? " tab" : " window") +
                     (background ? " background" : ""));
    *handle = "new-target";
    return CommandStatus();
  }
  CommandStatus Maximize(const std::string& id) override {
    state_changes.push_back("maximize " + id);
    return CommandStatus();
  }
};

class WindowCommandsTest : public testing::Test {
 protected:
  WindowCommandsTest() : session_(NextSessionId()) {
    auto browser = std::make_unique<TestBrowser>();
    browser_ = browser.get();
    page_ = browser->AddView(std::make_unique<TestPage>());
    session_.browser = std::move(browser);
    session_.window = "page";
  }

  static std::string NextSessionId() {
    static int count = 0;
    return "window-commands-test-" + std::to_string(++count);
  }

  using Body = CommandStatus (*)(Session*, WebView*, const base::DictValue&,
                                 std::unique_ptr<base::Value>*, Deadline*);
  CommandStatus Run(Body body, const std::string& params_json = "{}") {
    value_.reset();
    Deadline deadline;
    return body(&session_, page_, ParseDict(params_json), &value_, &deadline);
  }
  std::string ValueJson() const {
    return value_ ? ToJson(*value_) : "<none>";
  }

  Session session_;
  TestBrowser* browser_ = nullptr;
  TestPage* page_ = nullptr;
  std::unique_ptr<base::Value> value_;
};

}  // namespace window_commands_testing
}  // namespace webdriver

#endif  // WEBDRIVER_WINDOW_COMMANDS_TEST_SUPPORT_FOR_TESTING_H_
