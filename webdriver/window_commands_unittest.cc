#include "webdriver/window_commands.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/key_converter.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

base::Value Parse(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value.has_value()) << json;
  return value ? std::move(*value) : base::ValueFromKind(base::ValueKind::kNone);
}

base::DictValue ParseDict(const std::string& json) {
  base::Value value = Parse(json);
  EXPECT_TRUE(base::ValueGetIfDict(value)) << json;
  return base::ValueGetIfDict(value) ? base::ValueTakeDict(value)
                                     : base::DictValue();
}

std::string ToJson(base::ValueRef value) {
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

// --- The window command frame -----------------------------------------------

TEST_F(WindowCommandsTest, FrameRetriesAndMapsCommandStatuses) {
  struct Case {
    int32_t code;
    int expected_runs;
    int32_t expected_code;
    bool frame_reset;
  } cases[] = {
      {kNoSuchExecutionContext, 3, kTimeout, true},
      {kAbortedByNavigation, 3, kTimeout, true},
      {kTimeout, 3, kTimeout, true},
      {kDisconnected, 1, kDisconnected, false},
      {kTargetDetached, 1, kTargetDetached, false},
      {kUnexpectedAlertOpen, 1, kOk, false},
      {105, 1, kUnexpectedAlertOpen, false},
      {kNoSuchElement, 1, kNoSuchElement, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    session_.frames.clear();
    session_.SwitchToSubFrame("frame-1", "marker");
    int runs = 0;
    WindowCommand command = base::BindReusable(
        [](int* runs, int32_t code, Session*, WebView*, const base::DictValue&,
           std::unique_ptr<base::Value>*, Deadline*) {
          ++*runs;
          return CommandStatus(code, "details");
        },
        &runs, c.code);
    std::unique_ptr<base::Value> value;
    CommandStatus status =
        RunWindowCommand(command, &session_, base::DictValue(), &value);
    EXPECT_EQ(c.expected_runs, runs);
    EXPECT_EQ(c.expected_code, status.code());
    EXPECT_EQ(c.frame_reset, session_.frames.empty());
    if (c.code == kNoSuchExecutionContext || c.code == 105) {
      EXPECT_NE(std::string::npos, status.message().find("details"));
    }
    if (c.code == kTimeout) {
      EXPECT_EQ("timeout: details", status.message());
    }
  }
}

TEST_F(WindowCommandsTest, FrameAnswersOpenDialogsByPolicy) {
  WindowCommand ok = base::BindReusable(
      [](Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>* value, Deadline*) {
        *value = base::ValueNewOnHeap(base::ValueFromInt(7));
        return CommandStatus();
      });
  std::unique_ptr<base::Value> value;
  // The W3C default: dismiss and tell the client; the command does not run.
  page_->dialog_type = "alert";
  page_->dialog_text = "hi";
  CommandStatus status =
      RunWindowCommand(ok, &session_, base::DictValue(), &value);
  EXPECT_EQ(kUnexpectedAlertOpen, status.code());
  EXPECT_EQ("unexpected alert open: {Alert text : hi}", status.message());
  ASSERT_EQ(1u, page_->dialog_answers.size());
  EXPECT_FALSE(page_->dialog_answers[0].first);
  EXPECT_FALSE(value);

  // Accept without notice: answered with the pending prompt text, then run.
  session_.unhandled_prompt_behavior.prompt = {PromptHandlerType::kAccept,
                                               false};
  session_.prompt_text = "typed";
  page_->dialog_type = "prompt";
  status = RunWindowCommand(ok, &session_, base::DictValue(), &value);
  EXPECT_TRUE(status.IsOk()) << status.message();
  ASSERT_EQ(2u, page_->dialog_answers.size());
  EXPECT_TRUE(page_->dialog_answers[1].first);
  EXPECT_EQ("typed", page_->dialog_answers[1].second.value_or(""));
  ASSERT_TRUE(value);
  EXPECT_EQ("7", ToJson(*value));
}

TEST_F(WindowCommandsTest, FrameReportsNavigationFailures) {
  int runs = 0;
  WindowCommand count = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus();
      },
      &runs);
  std::unique_ptr<base::Value> value;
  // Before the command: it does not run.
  page_->navigation_results = {CommandStatus(kTimeout, "loading")};
  EXPECT_EQ(kTimeout,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(0, runs);
  // After a successful command: the wait's error replaces the success.
  page_->navigation_results = {CommandStatus(), CommandStatus(kTimeout, "x")};
  EXPECT_EQ(kTimeout,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(1, runs);
  // A failing command with a navigation pending runs again.
  page_->pending_navigation = true;
  WindowCommand fail = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus(kNoSuchElement);
      },
      &runs);
  runs = 0;
  EXPECT_EQ(kNoSuchElement,
            RunWindowCommand(fail, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(3, runs);
}

TEST_F(WindowCommandsTest, FrameNeedsACurrentWindow) {
  session_.window = "gone";
  int runs = 0;
  WindowCommand count = base::BindReusable(
      [](int* runs, Session*, WebView*, const base::DictValue&,
         std::unique_ptr<base::Value>*, Deadline*) {
        ++*runs;
        return CommandStatus();
      },
      &runs);
  std::unique_ptr<base::Value> value;
  EXPECT_EQ(kNoSuchWindow,
            RunWindowCommand(count, &session_, base::DictValue(), &value).code());
  EXPECT_EQ(0, runs);
}

// --- Navigation, window and frames ------------------------------------------

// A navigation that the frame runs again (it ran out of time, or the page
// navigated under it) runs within the first run's page-load deadline: the
// retry finds that deadline with its end, not a new one.
TEST_F(WindowCommandsTest, RetriedNavigationKeepsTheFirstPageLoadDeadline) {
  struct Seen {
    bool limited;
    bool expired;
  };
  std::vector<Seen> runs;
  const base::DictValue params = ParseDict(R"({"url": "http://a.test/"})");
  WindowCommand command = base::BindReusable(&ExecuteNavigate);
  std::unique_ptr<base::Value> value;

  // The first run lasts until its deadline has ended, as a page that does
  // not load does; the later runs must find it ended.
  session_.page_load_timeout = base::TimeDelta::FromMilliseconds(100);
  for (int32_t code : {kTimeout, kAbortedByNavigation, kNoSuchExecutionContext}) {
    SCOPED_TRACE(code);
    runs.clear();
    page_->navigate = [&runs, code](const Deadline& deadline) {
      runs.push_back({deadline.HasLimit(), deadline.IsExpired()});
      while (runs.size() == 1 && deadline.HasLimit() && !deadline.IsExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return CommandStatus(code, "navigation");
    };
    CommandStatus status = RunWindowCommand(command, &session_, params, &value);
    EXPECT_EQ(kTimeout, status.code()) << status.message();
    ASSERT_EQ(3u, runs.size());
    EXPECT_TRUE(runs[0].limited);
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_TRUE(runs[i].limited) << i;
      EXPECT_TRUE(runs[i].expired) << i;
    }
  }

  // The longest page-load time-out a client may set: the retries keep its
  // end (and a deadline that long does not end meanwhile).
  session_.page_load_timeout =
      base::TimeDelta::FromMilliseconds((int64_t{1} << 53) - 1);
  runs.clear();
  page_->navigate = [&runs](const Deadline& deadline) {
    runs.push_back({deadline.HasLimit(), deadline.IsExpired()});
    return CommandStatus(kAbortedByNavigation, "navigation");
  };
  CommandStatus status = RunWindowCommand(command, &session_, params, &value);
  EXPECT_EQ(kTimeout, status.code()) << status.message();
  ASSERT_EQ(3u, runs.size());
  for (const Seen& seen : runs) {
    EXPECT_TRUE(seen.limited);
    EXPECT_FALSE(seen.expired);
  }
  page_->navigate = nullptr;
}

TEST_F(WindowCommandsTest, NavigationResetsTheFrameOnlyOnSuccess) {
  session_.SwitchToSubFrame("frame-1", "m");
  CommandStatus status = Run(&ExecuteNavigate, R"({"url": 5})");
  EXPECT_EQ("invalid argument: 'url' must be a string", status.message());
  EXPECT_TRUE(page_->sent.empty());

  page_->command_result = CommandStatus(kTimeout, "slow");
  EXPECT_EQ(kTimeout, Run(&ExecuteNavigate, R"({"url": "http://a.test/"})").code());
  EXPECT_FALSE(session_.frames.empty());
  page_->command_result = CommandStatus();
  EXPECT_TRUE(Run(&ExecuteNavigate, R"({"url": "http://a.test/"})").IsOk());
  EXPECT_TRUE(session_.frames.empty());
  ASSERT_EQ(2u, page_->sent.size());
  EXPECT_EQ("http://a.test/",
            *base::DictFindString(page_->sent[1].params, "url"));

  session_.SwitchToSubFrame("frame-1", "m");
  EXPECT_TRUE(Run(&ExecuteGoBack).IsOk());
  EXPECT_TRUE(Run(&ExecuteGoForward).IsOk());
  EXPECT_EQ((std::vector<int>{-1, 1}), page_->history_steps);
  EXPECT_TRUE(session_.frames.empty());
}

TEST_F(WindowCommandsTest, UrlAndTitleComeFromTheTopDocument) {
  session_.SwitchToSubFrame("frame-1", "m");
  ASSERT_TRUE(Run(&ExecuteGetUrl).IsOk());
  EXPECT_EQ("\"http://www.example.com/a\"", ValueJson());
  EXPECT_EQ("", page_->calls.back().frame);
  // The network-error page reports the URL that failed.
  page_->document_url = "vellum-error://vellumwebdata/";
  ASSERT_TRUE(Run(&ExecuteGetUrl).IsOk());
  EXPECT_EQ("\"http://unreachable.test/\"", ValueJson());

  page_->answer = [](const std::string&, std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(base::ValueFromString("Title"));
    return CommandStatus();
  };
  ASSERT_TRUE(Run(&ExecuteGetTitle).IsOk());
  EXPECT_EQ("\"Title\"", ValueJson());
  EXPECT_EQ("", page_->calls.back().frame);
  EXPECT_EQ("function() {  return document.title;}", page_->calls.back().script);
  ASSERT_TRUE(Run(&ExecuteGetSource).IsOk());
  EXPECT_EQ("frame-1", page_->calls.back().frame);
  EXPECT_EQ("(document.documentElement || {}).outerHTML || ''",
            page_->calls.back().script);
}

TEST_F(WindowCommandsTest, NewWindowKinds) {
  struct Case {
    const char* params;
    const char* result;
    const char* opened;
  } cases[] = {
      {"{}", R"({"handle":"new-target","type":"tab"})", "page tab background"},
      {R"({"type": "window"})", R"({"handle":"new-target","type":"window"})",
       "page window background"},
      {R"({"type": "popup"})", R"({"handle":"new-target","type":"tab"})",
       "page tab background"},
      {R"({"type": null})", R"({"handle":"new-target","type":"tab"})",
       "page tab background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_TRUE(Run(&ExecuteNewWindow, c.params).IsOk());
    EXPECT_EQ(c.result, ValueJson());
    EXPECT_EQ(c.opened, browser_->opened.back());
  }
  EXPECT_EQ("invalid argument: missing or invalid 'type'",
            Run(&ExecuteNewWindow, R"({"type": 5})").message());
  EXPECT_EQ("page", session_.window);
}

TEST_F(WindowCommandsTest, SwitchToFrameChecksTheId) {
  struct Case {
    bool w3c;
    const char* params;
    const char* error;  // null: success with the XPath argument below
    const char* xpath_args;
  } cases[] = {
      {true, "{}", "missing 'id'", nullptr},
      {true, R"({"id": 0})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[1]"])"},
      {true, R"({"id": 65535})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[65536]"])"},
      {true, R"({"id": 65536})", "'id' out of range", nullptr},
      {true, R"({"id": -1})", "'id' out of range", nullptr},
      {true, R"({"id": "name"})", "'id' can not be string", nullptr},
      {false, R"({"id": "f1"})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[@name=\"f1\" or @id=\"f1\"]"])"},
      {false, R"({"id": "a\"] | //x[\""})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[@name='a\"] | //x[\"' or @id='a\"] | //x[\"']"])"},
      {true, R"({"id": {"ELEMENT": "e"}})", "missing 'ELEMENT'", nullptr},
      {false, R"({"id": {"element-6066-11e4-a52e-4f735466cecf": "e"}})",
       "missing 'ELEMENT'", nullptr},
      {true, R"({"id": true})", "invalid 'id'", nullptr},
      {true, R"({"id": 1.5})", "invalid 'id'", nullptr},
      {true, R"({"id": []})", "invalid 'id'", nullptr},
  };
  page_->answer = [](const std::string& script,
                     std::unique_ptr<base::Value>* value) {
    if (script.find("XPathResult") != std::string::npos)
      *value = base::ValueNewOnHeap(base::ValueFromDict(
          base::DictValue().SetCString("element-6066-11e4-a52e-4f735466cecf",
                                       "f.page.d.L.e.3")));
    return CommandStatus();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    session_.w3c_compliant = c.w3c;
    session_.frames.clear();
    page_->calls.clear();
    CommandStatus status = Run(&ExecuteSwitchToFrame, c.params);
    if (c.error) {
      EXPECT_EQ(std::string("invalid argument: ") + c.error, status.message());
      EXPECT_TRUE(page_->calls.empty());
      EXPECT_TRUE(session_.frames.empty());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    ASSERT_EQ(3u, page_->calls.size());
    EXPECT_EQ(c.xpath_args, page_->calls[0].args);
    EXPECT_EQ(c.xpath_args, page_->calls[1].args);
    ASSERT_EQ(1u, session_.frames.size());
    const FramePathEntry& entry = session_.frames.back();
    EXPECT_EQ("child-frame", entry.frame_id);
    EXPECT_EQ(32u, entry.driver_frame_id.size());
    EXPECT_EQ("function(frame, id) {  frame.setAttribute('ux_frame_id_', id);}",
              page_->calls[2].script);
    EXPECT_NE(std::string::npos,
              page_->calls[2].args.find(entry.driver_frame_id));
  }
  // A null id and the parent frame go back up.
  session_.SwitchToSubFrame("a", "m");
  EXPECT_TRUE(Run(&ExecuteSwitchToFrame, R"({"id": null})").IsOk());
  EXPECT_TRUE(session_.frames.empty());
  EXPECT_TRUE(Run(&ExecuteSwitchToParentFrame).IsOk());
  EXPECT_TRUE(session_.frames.empty());
}

TEST(XPathStringLiteralTest, QuotesEveryText) {
  struct Case {
    const char* text;
    const char* literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"x\"", "'say \"x\"'"},
      {"it's", "\"it's\""},
      {"a\"b'c", "concat(\"a\", '\"', \"b'c\")"},
      {"\"'", "concat(\"\", '\"', \"'\")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.literal, XPathStringLiteral(c.text)) << c.text;
}

// --- Scripts ----------------------------------------------------------------

TEST_F(WindowCommandsTest, ScriptStatusesAndParameters) {
  struct Case {
    Body body;
    int32_t page_code;
    int32_t expected_code;
  } cases[] = {
      {&ExecuteExecuteScript, kTimeout, kScriptTimeout},
      {&ExecuteExecuteScript, kTargetDetached, kScriptTimeout},
      {&ExecuteExecuteScript, kAbortedByNavigation, kAbortedByNavigation},
      {&ExecuteExecuteScript, kJavaScriptError, kJavaScriptError},
      {&ExecuteExecuteAsyncScript, kTimeout, kScriptTimeout},
      {&ExecuteExecuteAsyncScript, kAbortedByNavigation, kScriptTimeout},
      {&ExecuteExecuteAsyncScript, kTargetDetached, kTargetDetached},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_code);
    page_->answer = [code = c.page_code](const std::string&,
                                         std::unique_ptr<base::Value>*) {
      return CommandStatus(code, "page");
    };
    CommandStatus status = Run(c.body, R"({"script": "return 1", "args": []})");
    EXPECT_EQ(c.expected_code, status.code());
    if (c.expected_code == kScriptTimeout) {
      EXPECT_EQ("script timeout", status.message());
    }
  }

  page_->answer = [](const std::string&, std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(base::ValueFromInt(1));
    return CommandStatus();
  };
  session_.SwitchToSubFrame("frame-1", "m");
  ASSERT_TRUE(
      Run(&ExecuteExecuteScript, R"({"script": "return 1 // one", "args": [2]})")
          .IsOk());
  EXPECT_EQ("1", ValueJson());
  EXPECT_EQ("return 1 // one\n", page_->calls.back().script);
  EXPECT_EQ("frame-1", page_->calls.back().frame);
  EXPECT_EQ("[2]", page_->calls.back().args);
  ASSERT_TRUE(
      Run(&ExecuteExecuteAsyncScript, R"js({"script": "arguments[0](1)", "args": []})js")
          .IsOk());
  EXPECT_EQ("async function(){arguments[0](1)}", page_->calls.back().script);

  EXPECT_TRUE(Run(&ExecuteExecuteScript, R"({"script": ":startProfile"})").IsOk());
  for (Body body : {&ExecuteExecuteScript, &ExecuteExecuteAsyncScript}) {
    EXPECT_EQ("invalid argument: 'args' must be a list",
              Run(body, R"({"script": "return 1"})").message());
    EXPECT_EQ("invalid argument: 'script' must be a string",
              Run(body, R"({"script": 1, "args": []})").message());
  }
}

// --- Cookies ----------------------------------------------------------------

TEST_F(WindowCommandsTest, CookiesAreReadAndDeletedByName) {
  page_->cookies_json = R"([
      {"name": "a", "value": "1", "domain": ".example.com", "path": "/",
       "expires": 3000000000, "session": false, "secure": true},
      {"name": "b", "value": "2", "domain": "", "path": "", "session": true,
       "sameSite": "Strict"},
      {"name": "a", "value": "3", "domain": "www.example.com", "path": "/x",
       "expires": 100.9, "httpOnly": true}])";
  ASSERT_TRUE(Run(&ExecuteGetCookies).IsOk());
  EXPECT_EQ(
      R"([{"domain":".example.com","expiry":3000000000.0,"httpOnly":false,"name":"a","path":"/","sameSite":"Lax","secure":true,"value":"1"},)"
      R"({"httpOnly":false,"name":"b","sameSite":"Strict","secure":false,"value":"2"},)"
      R"({"domain":"www.example.com","expiry":100,"httpOnly":true,"name":"a","path":"/x","sameSite":"Lax","secure":false,"value":"3"}])",
      ValueJson());

  ASSERT_TRUE(Run(&ExecuteGetNamedCookie, R"({"name": "a"})").IsOk());
  EXPECT_NE(std::string::npos, ValueJson().find("\"value\":\"1\""));
  EXPECT_EQ(kNoSuchCookie, Run(&ExecuteGetNamedCookie, R"({"name": "z"})").code());
  EXPECT_EQ("invalid argument: missing 'cookie name'",
            Run(&ExecuteGetNamedCookie).message());

  ASSERT_TRUE(Run(&ExecuteDeleteCookie, R"({"name": "a"})").IsOk());
  EXPECT_EQ((std::vector<std::string>{
                "a http://www.example.com/a .example.com /",
                "a http://www.example.com/a www.example.com /x"}),
            page_->removed_cookies);
  page_->removed_cookies.clear();
  ASSERT_TRUE(Run(&ExecuteDeleteAllCookies).IsOk());
  EXPECT_EQ(3u, page_->removed_cookies.size());

  // No cookies: the document URL is read once, for the list only.
  page_->cookies_json = "[]";
  page_->calls.clear();
  ASSERT_TRUE(Run(&ExecuteDeleteAllCookies).IsOk());
  EXPECT_EQ(1u, page_->calls.size());
  page_->cookies_json = "[1]";
  EXPECT_EQ("unknown error: DizIrire returns a non-dictionary cookie",
            Run(&ExecuteGetCookies).message());
}

TEST_F(WindowCommandsTest, AddCookieFollowsTheSessionMode) {
  struct Case {
    bool w3c;
    const char* url;
    const char* cookie;
    const char* error;   // null: set
    const char* sent;
  } cases[] = {
      {true, "http://sub.example.com/", R"({"name": "n", "value": "v"})",
       nullptr, "n=v domain= path=/ sameSite= expiry=-1.000000"},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "example.com", "expiry": 5,
           "secure": true, "sameSite": "None"})",
       nullptr, "n=v domain=.example.com path=/ sameSite=None secure expiry=5.000000"},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "other.com"})",
       "invalid cookie domain: Cookie 'domain' mismatch", nullptr},
      {true, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "expiry": 1.5})",
       "invalid argument: invalid 'expiry'", nullptr},
      {true, "about:blank", R"({"name": "n", "value": "v", "domain": 5})",
       "invalid cookie domain", nullptr},
      {false, "http://sub.example.com/",
       R"({"name": "n", "value": "v", "domain": "other.com", "expiry": 1.5})",
       nullptr, "n=v domain=other.com path=/ sameSite= expiry=1.500000"},
      {true, "http://sub.example.com/", R"({"name": "n"})",
       "invalid argument: missing 'value'", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    session_.w3c_compliant = c.w3c;
    page_->document_url = c.url;
    page_->put_cookies.clear();
    CommandStatus status = Run(
        &ExecuteAddCookie, std::string(R"({"cookie": )") + c.cookie + "}");
    if (c.error) {
      EXPECT_EQ(c.error, status.message());
      EXPECT_TRUE(page_->put_cookies.empty());
    } else {
      ASSERT_TRUE(status.IsOk()) << status.message();
      ASSERT_EQ(1u, page_->put_cookies.size());
      EXPECT_EQ(c.sent, page_->put_cookies[0]);
    }
  }
  EXPECT_EQ("invalid argument: missing 'cookie'",
            Run(&ExecuteAddCookie, R"({"cookie": 1})").message());
}

// --- Web storage --------------------------------------------------------------

TEST_F(WindowCommandsTest, StorageScriptsNameTheirStorage) {
  using StorageBody = CommandStatus (*)(const char*, Session*, WebView*,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*);
  struct Case {
    StorageBody body;
    const char* storage;
    const char* params;
    const char* script;
    const char* args;
  } cases[] = {
      {&ExecuteGetStorageKeys, "localStorage", "{}",
       "var keys = [];var storage = localStorage;for (var i = 0; i < "
       "storage.length; i++) {  keys.push(storage.key(i));}keys",
       ""},
      {&ExecuteSetStorageItem, "localStorage", R"({"key": "a", "value": "1"})",
       "function(key, value) { localStorage[key] = value; }", R"(["a","1"])"},
      {&ExecuteClearStorage, "sessionStorage", "{}", "sessionStorage.clear()",
       ""},
      {&ExecuteGetStorageItem, "sessionStorage", R"({"key": "a"})",
       "function(key) { return sessionStorage[key]; }", R"(["a"])"},
      {&ExecuteRemoveStorageItem, "localStorage", R"({"key": "a"})",
       "function(key) { localStorage.removeItem(key) }", R"(["a"])"},
      {&ExecuteGetStorageSize, "sessionStorage", "{}", "sessionStorage.length",
       ""},
  };
  session_.SwitchToSubFrame("frame-1", "m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Deadline deadline;
    page_->calls.clear();
    ASSERT_TRUE(c.body(c.storage, &session_, page_, ParseDict(c.params),
                       &value_, &deadline)
                    .IsOk());
    ASSERT_EQ(1u, page_->calls.size());
    EXPECT_EQ(c.script, page_->calls[0].script);
    EXPECT_EQ(c.args, page_->calls[0].args);
    EXPECT_EQ("frame-1", page_->calls[0].frame);
  }

  page_->calls.clear();
  Deadline deadline;
  EXPECT_EQ("invalid argument: 'key' must be a string",
            ExecuteSetStorageItem("localStorage", &session_, page_,
                                  ParseDict(R"({"value": 1})"), &value_,
                                  &deadline)
                .message());
  EXPECT_EQ("invalid argument: 'value' must be a string",
            ExecuteSetStorageItem("localStorage", &session_, page_,
                                  ParseDict(R"({"key": "a", "value": 1})"),
                                  &value_, &deadline)
                .message());
  EXPECT_TRUE(page_->calls.empty());
}

// --- Screenshots and printing ---------------------------------------------------

TEST_F(WindowCommandsTest, ScreenshotRetriesOnceExceptForDialogs) {
  struct Case {
    std::vector<CommandStatus> results;
    int32_t expected_code;
    int expected_captures;
  } cases[] = {
      {{}, kOk, 1},
      {{CommandStatus(kUnknownError)}, kOk, 2},
      {{CommandStatus(kUnknownError), CommandStatus(kUnexpectedAlertOpen)},
       kUnexpectedAlertOpen, 2},
      {{CommandStatus(kUnexpectedAlertOpen)}, 105, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_code);
    page_->screenshots = 0;
    page_->screenshot_results.assign(c.results.begin(), c.results.end());
    EXPECT_EQ(c.expected_code, Run(&ExecuteScreenshot).code());
    EXPECT_EQ(c.expected_captures, page_->screenshots);
    EXPECT_EQ(c.expected_code == kOk ? "\"iVBORw0KGgo=\"" : "<none>",
              ValueJson());
  }
  EXPECT_EQ("page", browser_->brought_to_front.back());
}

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

TEST_F(WindowCommandsTest, FullPageScreenshotResizesAndRestores) {
  auto owned = std::make_unique<MetricsPage>();
  MetricsPage* page = owned.get();
  page_ = browser_->AddView(std::move(owned));

  auto methods = [page] {
    std::string text;
    for (const FakeWebView::SentCommand& command : page->sent)
      text += command.method + " " + ToJson(command.params) + ";";
    return text;
  };
  ASSERT_TRUE(Run(&ExecuteFullPageScreenshot).IsOk());
  EXPECT_EQ(
      "Page.getLayoutMetrics {};"
      R"(Emulation.setDeviceMetricsOverride {"deviceScaleFactor":1,"height":900,"mobile":false,"width":1281};)"
      "Emulation.clearDeviceMetricsOverride {};",
      methods());

  // A failed capture still puts the page's size back.
  page->sent.clear();
  page->screenshot_results = {CommandStatus(kUnknownError, "one"),
                              CommandStatus(kUnknownError, "two")};
  CommandStatus status = Run(&ExecuteFullPageScreenshot);
  EXPECT_EQ("unknown error: two", status.message());
  EXPECT_NE(std::string::npos,
            methods().find("Emulation.clearDeviceMetricsOverride"));

  struct Case {
    const char* metrics;
    const char* error;
  } cases[] = {
      {R"({"contentSize": {"width": "1", "height": 9}})", "invalid width type"},
      {R"({"contentSize": {"width": 0, "height": 9}})", "invalid width 0"},
      {R"({"contentSize": {"width": 9}})", "invalid height type"},
      {R"({"contentSize": {"width": 9, "height": 0.0}})", "invalid height 0"},
  };
  for (const Case& c : cases) {
    page->metrics = c.metrics;
    EXPECT_EQ(std::string("unknown error: ") + c.error,
              Run(&ExecuteFullPageScreenshot).message());
  }
}

TEST_F(WindowCommandsTest, PrintSendsTheCheckedOptions) {
  ASSERT_TRUE(Run(&ExecutePrint).IsOk());
  EXPECT_EQ("\"JVBERi0=\"", ValueJson());
  base::DictValue sent = ParseDict(page_->pdf_params);
  EXPECT_EQ(false, base::DictFindBool(sent, "landscape"));
  EXPECT_EQ(8.5, base::DictFindDouble(sent, "paperWidth"));
  EXPECT_EQ("", *base::DictFindString(sent, "pageRanges"));
  EXPECT_EQ("ReturnAsBase64", *base::DictFindString(sent, "transferMode"));

  page_->pdf_params.clear();
  EXPECT_EQ("invalid argument: 'scale' must not be < 0.1 or > 2",
            Run(&ExecutePrint, R"({"scale": 2.01})").message());
  EXPECT_EQ("", page_->pdf_params);
}

// --- Window rect and state ----------------------------------------------------

TEST_F(WindowCommandsTest, WindowRectCommandsAnswerTheNewRect) {
  ASSERT_TRUE(Run(&ExecuteSetWindowRect,
                  R"({"x": 10, "y": 20, "width": 800.7, "height": 600.2})")
                  .IsOk());
  ASSERT_EQ(1u, browser_->set_bounds.size());
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})",
            ToJson(browser_->set_bounds[0]));
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})", ValueJson());
  EXPECT_EQ("invalid argument: 'x' out of range",
            Run(&ExecuteSetWindowRect, R"({"x": 2147483648, "y": 0})").message());
  EXPECT_EQ(1u, browser_->set_bounds.size());

  ASSERT_TRUE(Run(&ExecuteMaximizeWindow).IsOk());
  EXPECT_EQ((std::vector<std::string>{"maximize page"}), browser_->state_changes);
  EXPECT_EQ(R"({"height":600,"width":800,"x":10,"y":20})", ValueJson());
  EXPECT_EQ(kUnknownError, Run(&ExecuteMinimizeWindow).code());
}

// --- Actions --------------------------------------------------------------------

class ActionsTest : public WindowCommandsTest {
 protected:
  ActionsTest() {
    page_->answer = [](const std::string& script,
                       std::unique_ptr<base::Value>* value) {
      if (script.find("innerWidth") != std::string::npos)
        *value = base::ValueNewOnHeap(
            Parse(R"({"view_width": 800, "view_height": 600})"));
      return CommandStatus();
    };
  }

  CommandStatus Perform(const std::string& actions_json) {
    return Run(&ExecutePerformActions,
               std::string(R"({"actions": )") + actions_json + "}");
  }
};

TEST_F(ActionsTest, ClicksCountUpToThreeAndMovesStayInTheViewport) {
  const std::string click =
      R"({"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})";
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 10.7, "y": 20}, )" +
                      click + "," + click + "," + click + "," + click + "]}]")
                  .IsOk());
  ASSERT_EQ(9u, page_->mouse.size());
  EXPECT_EQ(kMovedMouseEventType, page_->mouse[0].type);
  EXPECT_EQ(10, page_->mouse[0].x);
  std::vector<int32_t> press_counts;
  for (const MouseEvent& event : page_->mouse) {
    if (event.type == kPressedMouseEventType) {
      press_counts.push_back(event.click_count);
      EXPECT_EQ(1, event.buttons);
      EXPECT_EQ(kLeftMouseButton, event.button);
    }
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 1}), press_counts);

  // The viewport's edge is inside; one pixel beyond is not.
  EXPECT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 800, "y": 600}]}])")
                  .IsOk());
  EXPECT_EQ(kMoveTargetOutOfBounds,
            Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 801, "y": 0}]}])")
                .code());
  // Relative to the pointer, from where the last move left it.
  page_->mouse.clear();
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 100, "y": 100},
      {"type": "pointerMove", "x": -5, "y": 7, "origin": "pointer"}]}])")
                  .IsOk());
  ASSERT_EQ(2u, page_->mouse.size());
  EXPECT_EQ(95, page_->mouse[1].x);
  EXPECT_EQ(107, page_->mouse[1].y);
}

TEST_F(ActionsTest, KeysAndPointerShareTicksAndModifiers) {
  ASSERT_TRUE(Perform(R"([
      {"type": "key", "id": "k", "actions": [
          {"type": "keyDown", "value": "\uE008"}, {"type": "pause"},
          {"type": "keyUp", "value": "\uE008"}]},
      {"type": "pointer", "id": "m", "actions": [
          {"type": "pointerMove", "x": 5, "y": 5},
          {"type": "pointerDown", "button": 2}]}])")
                  .IsOk());
  ASSERT_EQ(2u, page_->mouse.size());
  EXPECT_EQ(kPressedMouseEventType, page_->mouse[1].type);
  EXPECT_EQ(kRightMouseButton, page_->mouse[1].button);
  EXPECT_EQ(2, page_->mouse[1].buttons);  // the DOM bit of the right button
  EXPECT_EQ(8, page_->mouse[1].modifiers);  // Shift held since tick 0
  ASSERT_FALSE(page_->keys.empty());
  EXPECT_EQ("Shift", page_->keys.front().key);
  EXPECT_EQ(KeyEvent::kKeyUp, page_->keys.back().type);
  EXPECT_EQ(0, session_.sticky_modifiers);
  // Tick 0: the key is dispatched without waiting, the move (the last
  // non-pause action) waits.
  ASSERT_GE(page_->async_flags.size(), 2u);
  EXPECT_TRUE(page_->async_flags[0]);
  EXPECT_FALSE(page_->async_flags[1]);

  // The right button, still held, is carried into the next command as the
  // right button, and released once.
  page_->mouse.clear();
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 6, "y": 6}]}])")
                  .IsOk());
  ASSERT_EQ(1u, page_->mouse.size());
  EXPECT_EQ(2, page_->mouse[0].buttons);
  page_->mouse.clear();
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  ASSERT_EQ(1u, page_->mouse.size());
  EXPECT_EQ(kReleasedMouseEventType, page_->mouse[0].type);
  EXPECT_EQ(kRightMouseButton, page_->mouse[0].button);
  EXPECT_EQ(0u, base::DictSize(session_.input_state_table));
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  EXPECT_EQ(1u, page_->mouse.size());
}

TEST_F(ActionsTest, CancelIsNoPressAndReleaseUndoesOnlyHeldInput) {
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "m", "actions": [
      {"type": "pointerCancel"}]}])")
                  .IsOk());
  EXPECT_TRUE(page_->mouse.empty());
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  EXPECT_TRUE(page_->mouse.empty());

  // Touch: a move before the finger is down sends nothing; a press is ended
  // by the release.
  ASSERT_TRUE(Perform(R"([{"type": "pointer", "id": "t",
      "parameters": {"pointerType": "touch"}, "actions": [
      {"type": "pointerMove", "x": 3, "y": 4},
      {"type": "pointerDown"},
      {"type": "pointerMove", "x": 30, "y": 40, "width": 4}]}])")
                  .IsOk());
  ASSERT_EQ(2u, page_->touches.size());
  EXPECT_EQ(kTouchStart, page_->touches[0][0].type);
  EXPECT_EQ(3, page_->touches[0][0].x);
  EXPECT_EQ(kTouchMove, page_->touches[1][0].type);
  EXPECT_EQ(2.0, page_->touches[1][0].radius_x);
  ASSERT_TRUE(Run(&ExecuteReleaseActions).IsOk());
  ASSERT_EQ(3u, page_->touches.size());
  EXPECT_EQ(kTouchEnd, page_->touches[2][0].type);
}

TEST_F(ActionsTest, RequestErrors) {
  struct Case {
    const char* params;
    const char* message;
  } cases[] = {
      {R"({"actions": {}})", "invalid argument: 'actions' must be a list"},
      {R"({"actions": [1]})", "invalid argument: each argument must be a dictionary"},
      {R"({"actions": [{"type": "mouse", "id": "x", "actions": []}]})",
       "invalid argument\nfrom invalid argument: 'type' must be one of the "
       "strings 'key', 'pointer', 'wheel' or 'none'"},
      {R"({"actions": [
          {"type": "key", "id": "k", "actions": [{"type": "keyDown", "value": "a"}]},
          {"type": "key", "id": "k", "actions": [{"type": "keyUp", "value": "a"}]}]})",
       "invalid argument: 'id' already exists"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, Run(&ExecutePerformActions, c.params).message());
  // The first sequence's tick-0 action went out before the duplicate failed.
  EXPECT_FALSE(page_->keys.empty());
}

TEST_F(ActionsTest, WheelScrollsFromThePointerPosition) {
  ASSERT_TRUE(Perform(R"([{"type": "wheel", "id": "w", "actions": [
      {"type": "scroll", "x": 10, "y": 20, "deltaX": 3, "deltaY": -4}]}])")
                  .IsOk());
  ASSERT_EQ(1u, page_->mouse.size());
  const MouseEvent& event = page_->mouse[0];
  EXPECT_EQ(kWheelMouseEventType, event.type);
  EXPECT_EQ(10, event.x);
  EXPECT_EQ(20, event.y);
  EXPECT_EQ(3, event.delta_x);
  EXPECT_EQ(-4, event.delta_y);
  EXPECT_EQ(10, session_.mouse_position.x);
}

// --- Passthrough ---------------------------------------------------------------------

TEST_F(WindowCommandsTest, PassthroughChecksItsParameters) {
  struct Case {
    Body body;
    const char* params;
    const char* error;  // null: sent
  } cases[] = {
      {&ExecuteSendCommand, "{}", "command not passed"},
      {&ExecuteSendCommand, R"({"cmd": "Page.enable"})", "params not passed"},
      {&ExecuteSendCommand, R"({"cmd": "Page.enable", "params": {}})", nullptr},
      {&ExecuteSendCommandAndGetResult, R"({"cmd": "A.b", "params": {"x": 1}})",
       nullptr},
      {&ExecuteSendCommandFromWebSocket,
       R"({"method": "A.b", "params": {}, "id": 0})",
       "command id must be negative"},
      {&ExecuteSendCommandFromWebSocket,
       R"({"method": "A.b", "params": {}, "id": -1.5})",
       "command id must be negative"},
      {&ExecuteSendCommandFromWebSocket, R"({"method": "A.b", "params": {}})",
       "command id must be negative"},
      {&ExecuteSendKeysOnWindow, R"({"value": "abc"})", "'value' must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    page_->sent.clear();
    CommandStatus status = Run(c.body, c.params);
    if (c.error) {
      EXPECT_EQ(std::string("invalid argument: ") + c.error, status.message());
      EXPECT_TRUE(page_->sent.empty());
    } else {
      EXPECT_TRUE(status.IsOk());
      EXPECT_EQ(1u, page_->sent.size());
    }
  }
  ASSERT_TRUE(Run(&ExecuteSendCommandAndGetResult,
                  R"({"cmd": "A.b", "params": {}})")
                  .IsOk());
  EXPECT_EQ(R"({"answered":"A.b"})", ValueJson());
}

// --- Emulation -------------------------------------------------------------------

TEST_F(WindowCommandsTest, RefusedOverridesAreNotKept) {
  page_->page_status = CommandStatus(kUnknownError, "refused");
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteSetGeolocation,
                R"({"location": {"latitude": 51, "longitude": 0}})")
                .code());
  EXPECT_FALSE(session_.overridden_geoposition);
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteSetNetworkConditions,
                R"({"network_conditions": {"latency": 5, "throughput": 500}})")
                .code());
  EXPECT_FALSE(session_.overridden_network_conditions);

  page_->page_status = CommandStatus();
  ASSERT_TRUE(Run(&ExecuteSetGeolocation,
                  R"({"location": {"latitude": 51, "longitude": 0}})")
                  .IsOk());
  ASSERT_TRUE(session_.overridden_geoposition);
  EXPECT_EQ(100.0, session_.overridden_geoposition->accuracy);
  ASSERT_TRUE(Run(&ExecuteSetNetworkConditions,
                  R"({"network_conditions": {"latency": 5, "throughput": 500}})")
                  .IsOk());
  ASSERT_TRUE(session_.overridden_network_conditions);
  EXPECT_EQ(500, session_.overridden_network_conditions->upload_throughput);
  ASSERT_TRUE(Run(&ExecuteDeleteNetworkConditions).IsOk());
  EXPECT_FALSE(session_.overridden_network_conditions);
}

TEST_F(WindowCommandsTest, EmulationParameterErrors) {
  struct Case {
    Body body;
    const char* params;
    const char* error;
  } cases[] = {
      {&ExecuteSetGeolocation, R"({"location": {"latitude": "1", "longitude": 0}})",
       "missing or invalid 'location.latitude'"},
      {&ExecuteSetGeolocation,
       R"({"location": {"latitude": 1, "longitude": 0, "accuracy": null}})",
       "invalid 'accuracy'"},
      {&ExecuteSetNetworkConditions,
       R"({"network_name": 5})",
       "either 'network_conditions' or 'network_name' must be supplied"},
      {&ExecuteSetNetworkConditions,
       R"({"network_conditions": {"latency": 5, "download_throughput": 100}})",
       "invalid 'network_conditions' is missing 'throughput' or "
       "'download_throughput'/'upload_throughput' pair"},
      {&ExecuteSetNetworkConditions,
       R"({"network_conditions": {"latency": 5, "throughput": "1",
           "download_throughput": 1, "upload_throughput": 1}})",
       "invalid 'throughput'"},
      {&ExecuteSetPermission, R"({"state": "granted"})", "no descriptor dictionary"},
      {&ExecuteSetPermission, R"({"descriptor": {"name": "x"}, "state": "Granted"})",
       "unrecognized permission state"},
      {&ExecuteSetDisplayFeatures,
       R"({"features": [{"maskLength": 0, "offset": -1, "orientation": "vertical"}]})",
       "a feature must have a positive offset attribute"},
      {&ExecuteSetDisplayFeatures,
       R"({"features": [{"maskLength": 1.5, "offset": 1, "orientation": "vertical"}]})",
       "a feature must contain the maskLength attribute"},
      {&ExecuteSetDevicePosture, R"({"posture": 1})", "'posture' must be a string"},
      {&ExecuteSetRPHRegistrationMode, "{}", "missing parameter 'mode'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    page_->sent.clear();
    EXPECT_EQ(std::string("invalid argument: ") + c.error,
              Run(c.body, c.params).message());
    EXPECT_TRUE(page_->sent.empty());
  }
  ASSERT_TRUE(Run(&ExecuteSetDisplayFeatures, R"({"features": []})").IsOk());
  ASSERT_EQ(1u, page_->sent.size());
  EXPECT_EQ("Emulation.setDisplayFeaturesOverride", page_->sent[0].method);
  EXPECT_EQ(R"({"features":[]})", ToJson(page_->sent[0].params));
}

TEST_F(WindowCommandsTest, BounceTrackingNeedsAnAnswer) {
  // The fake page answers {"answered": ...} without "deletedSites".
  ASSERT_TRUE(Run(&ExecuteRunBounceTrackingMitigations).IsOk());
  EXPECT_EQ("[]", ValueJson());
  auto owned = std::make_unique<MetricsPage>();
  page_ = browser_->AddView(std::move(owned));
  CommandStatus status = Run(&ExecuteRunBounceTrackingMitigations);
  EXPECT_EQ(kUnsupportedOperation, status.code());
}

}  // namespace
}  // namespace webdriver
