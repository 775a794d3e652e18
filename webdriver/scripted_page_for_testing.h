#ifndef WEBDRIVER_SCRIPTED_PAGE_FOR_TESTING_H_
#define WEBDRIVER_SCRIPTED_PAGE_FOR_TESTING_H_

// A fake page for the tests of the element and input commands: its scripts
// answer by their text, and it records the scripts run (with their frames)
// and the input it is sent.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json_reader.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/fake_browser_for_testing.h"

namespace webdriver {

using ScriptAnswer = std::function<CommandStatus(
    const base::ListValue& args, std::unique_ptr<base::Value>* value)>;

inline base::Value ParseJsonForTesting(const char* text) {
  std::optional<base::Value> value =
      base::JsonReadValue(text, base::JSON_READ_STRICT);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value)
               : base::ValueFromKind(base::ValueKind::kNone);
}

inline ScriptAnswer Returns(const char* json) {
  std::string text = json;
  return [text](const base::ListValue&, std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(ParseJsonForTesting(text.c_str()));
    return CommandStatus();
  };
}

inline ScriptAnswer Fails(int32_t code) {
  return [code](const base::ListValue&, std::unique_ptr<base::Value>*) {
    return CommandStatus(code, "from the page");
  };
}

class ScriptedPage : public FakeWebView {
 public:
  ScriptedPage() : FakeWebView("page") {}
  explicit ScriptedPage(std::string id) : FakeWebView(std::move(id)) {}

  struct Tap {
    int32_t x, y, tap_count;
    bool long_press;
  };
  struct Scroll {
    int32_t x, y, xoffset, yoffset;
  };

  std::map<std::string, ScriptAnswer> answers;
  std::vector<std::string> scripts_run;
  std::vector<std::string> frames_run;  // the frame of each script run
  std::vector<MouseEvent> mouse_events;
  std::vector<TouchEvent> touch_events;
  std::vector<Tap> taps;
  std::vector<Scroll> scrolls;
  std::vector<std::string> evaluated;
  CommandStatus mouse_result;
  CommandStatus touch_result;
  FedCmDialogWatcher* fedcm_watcher = nullptr;

  void On(std::string_view script, ScriptAnswer answer) {
    answers[std::string(script)] = std::move(answer);
  }
  int Runs(std::string_view script) const {
    return static_cast<int>(std::count(scripts_run.begin(), scripts_run.end(),
                                       std::string(script)));
  }

  CommandStatus RunFunction(const std::string& frame,
                            const std::string& function,
                            const base::ListValue& args,
                            std::unique_ptr<base::Value>* value) override {
    scripts_run.push_back(function);
    frames_run.push_back(frame);
    auto it = answers.find(function);
    if (it == answers.end())
      return CommandStatus::UnknownError("unexpected script " + function);
    return it->second(args, value);
  }
  CommandStatus RunFunctionWithDeadline(
      const std::string& frame, const std::string& function,
      const base::ListValue& args, base::TimeDelta, bool,
      std::unique_ptr<base::Value>* value) override {
    return RunFunction(frame, function, args, value);
  }
  CommandStatus EvalScript(const std::string&, const std::string& expression,
                           bool, std::unique_ptr<base::Value>* value) override {
    evaluated.push_back(expression);
    return RunFunction("", expression, base::ListValue(), value);
  }
  CommandStatus SendMouseEvents(const std::vector<MouseEvent>& events,
                                const std::string&, bool) override {
    mouse_events.insert(mouse_events.end(), events.begin(), events.end());
    return mouse_result;
  }
  CommandStatus SendTouchEvent(const TouchEvent& event, bool) override {
    touch_events.push_back(event);
    return touch_result;
  }
  CommandStatus SendTouchEvents(const std::vector<TouchEvent>& events,
                                bool) override {
    touch_events.insert(touch_events.end(), events.begin(), events.end());
    return touch_result;
  }
  CommandStatus EmulateTap(int32_t x, int32_t y, int32_t tap_count,
                           bool long_press) override {
    taps.push_back({x, y, tap_count, long_press});
    return touch_result;
  }
  CommandStatus EmulateScroll(int32_t x, int32_t y, int32_t xoffset,
                              int32_t yoffset) override {
    scrolls.push_back({x, y, xoffset, yoffset});
    return touch_result;
  }
  // The owner element of frame F is "owner-F".
  CommandStatus ElementIdForFrame(const std::string& frame, const std::string&,
                                  std::string* element_id) override {
    *element_id = "owner-" + frame;
    return CommandStatus();
  }
  CommandStatus FedCmWatcher(FedCmDialogWatcher** watcher) override {
    if (!fedcm_watcher) return CommandStatus::UnknownError("no watcher");
    *watcher = fedcm_watcher;
    return CommandStatus();
  }
  WebView* ViewForFrame(const std::string&) override { return this; }
};

}  // namespace webdriver

#endif  // WEBDRIVER_SCRIPTED_PAGE_FOR_TESTING_H_
