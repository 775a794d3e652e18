/*
 * Two in-memory doubles work together: FakeBrowser owns the pages and hands out raw pointers,
 * while FakeWebView answers from public fields and appends what it is told to public vectors. A
 * test adds pages, sets their fields, runs code against the Browser and WebView interfaces, then
 * reads the records back through the pointer AddView returned. Such a pointer lasts until the page
 * is removed, closed or replaced under the same id, or the browser is destroyed. Methods with
 * nothing to answer from fail with an error or give a fixed result such as null, false or plain
 * success.
 */
#ifndef WEBDRIVER_FAKE_BROWSER_FOR_TESTING_H_
#define WEBDRIVER_FAKE_BROWSER_FOR_TESTING_H_

// A browser and its pages held in memory, for the tests of the session
// commands: pages answer from fields the test sets and record the protocol
// commands they are sent.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/key_converter.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"

namespace webdriver {

// Dialog behaviour hangs on dialog_type alone: while it holds a value the page has an open dialog,
// and AnswerDialog clears it. Protocol traffic is logged in `sent` before command_result is
// returned, so a command that is made to fail still shows up there.
class FakeWebView : public WebView {
 public:
  explicit FakeWebView(std::string id) : id_(std::move(id)) {}

  // One logged call. The params are the log's own copy, so they stay readable after the caller's
  // dictionary is gone.
  struct SentCommand {
    std::string method;
    base::DictValue params;
  };

  // What the page reports.
  std::string window_name;
  bool crashed = false;
  // Reported by HasPendingNavigation but not consulted by AwaitPendingNavigations, which looks at
  // the dialog instead.
  bool pending_navigation = false;
  // Presence is what opens the dialog; the string is just what OpenDialogType hands back. Setting
  // dialog_text without this leaves the page with no dialog.
  std::optional<std::string> dialog_type;  // open dialog, if any
  std::string dialog_text;
  // Read afresh at each call, so a test can change it between two commands. Left alone it is a
  // default CommandStatus, which counts as success. InjectBidiMapper and the two BiDi methods
  // ignore it.
  CommandStatus command_result;  // the answer to every protocol command
  // What the page was told.
  std::vector<SentCommand> sent;
  // One (accept, prompt text) pair per dialog answered, oldest first. The text is nullopt when the
  // caller gave none, which keeps that case apart from a prompt answered with some text.
  std::vector<std::pair<bool, std::optional<std::string>>> dialog_answers;
  std::vector<base::DictValue> posted_bidi;
  std::vector<base::DictValue> relayed_bidi;
  // The starting marker lets a test tell that SetWatchedFrame was not called from a call that
  // passed a frame.
  std::string current_frame = "<unset>";
  // Stays nullopt until conditions are applied; a later call overwrites the earlier one, so just
  // the last is seen. download_dir works the same way.
  std::optional<NetworkConditions> throttle;
  std::optional<std::string> download_dir;
  int pump_count = 0;
  size_t key_events_sent = 0;

  bool IsServiceWorker() const override {
    return false;
  }
  bool IsTab() const override {
    return false;
  }
  std::string IdText() const override {
    return id_;
  }
  // Derived from the page id so that two pages have different sessions: id "w1" gives
  // "session-w1".
  std::string FlatSessionId() const override {
    return "session-" + id_;
  }
  bool HasCrashed() const override {
    return crashed;
  }
  CommandStatus PumpUntil(const DizIrireClient::PumpCondition&, const Deadline&) override {
    return Unsupported();
  }
  CommandStatus PumpPendingEvents() override {
    ++pump_count;
    return CommandStatus();
  }
  CommandStatus CurrentUrl(std::string*) override {
    return Unsupported();
  }
  // Logged under the protocol method name, so navigations and commands sent through IssueCommand
  // share one ordered list. The URL is not kept as the current one: CurrentUrl still fails.
  CommandStatus Navigate(const std::string& url, const Deadline&) override {
    sent.push_back({"Page.navigate", base::DictValue().SetString("url", url)});
    return command_result;
  }
  CommandStatus ReloadPage(const Deadline&) override {
    return Unsupported();
  }
  CommandStatus FreezePage(const Deadline&) override {
    return Unsupported();
  }
  CommandStatus ThawPage(const Deadline&) override {
    return Unsupported();
  }
  // Notes that the injection happened, and where it falls among the other commands, but drops both
  // arguments. The name logged is this method's, not a protocol method.
  CommandStatus InjectBidiMapper(std::string, bool) override {
    sent.push_back({"InjectBidiMapper", base::DictValue()});
    return CommandStatus();
  }
  // Takes the message over by move, while RelayBidiCommand must clone because it gets a const
  // reference. The separate lists show which of the two routes a message took.
  CommandStatus PostBidiOverChannel(base::DictValue message) override {
    posted_bidi.push_back(std::move(message));
    return CommandStatus();
  }
  // Succeeds without touching the response pointer, so a caller finds its response dictionary as
  // it was before the call.
  CommandStatus RelayBidiCommand(const base::DictValue& command, const Deadline&, base::DictValue*) override {
    relayed_bidi.push_back(base::DictClone(command));
    return CommandStatus();
  }
  CommandStatus IssueCommand(const std::string& method, const base::DictValue& params) override {
    sent.push_back({method, base::DictClone(params)});
    return command_result;
  }
  CommandStatus IssueCommandForSocketClient(const std::string&, const base::DictValue&, int) override {
    return Unsupported();
  }
  // Echoes the method name as the result: "Foo.bar" is answered with {"answered": "Foo.bar"},
  // which lets a test check that a result was passed through. `value` must not be null, and it is
  // filled even when command_result is an error.
  CommandStatus IssueCommandForResult(const std::string& method, const base::DictValue& params, std::unique_ptr<base::Value>* value) override {
    sent.push_back({method, base::DictClone(params)});
    *value = base::ValueNewOnHeap(base::ValueFromDict(base::DictValue().SetString("answered", method)));
    return command_result;
  }
  CommandStatus StepHistory(int, const Deadline&) override {
    return Unsupported();
  }
  // Logs the expression and leaves the result pointer unset, so a caller that reads a result after
  // success must cope with its own pointer still being null.
  CommandStatus EvalScript(const std::string&, const std::string& expression, bool, std::unique_ptr<base::Value>*) override {
    sent.push_back({"Runtime.evaluate", base::DictValue().SetString("expression", expression)});
    return command_result;
  }
  // Whatever the function is, the result is window_name as a string; the function text is logged
  // but not run, and the arguments are dropped. Code that expects another kind of value needs a
  // subclass that overrides this.
  CommandStatus RunFunction(const std::string&, const std::string& function, const base::ListValue&, std::unique_ptr<base::Value>* value) override {
    sent.push_back({"Runtime.callFunctionOn", base::DictValue().SetString("function", function)});
    *value = base::ValueNewOnHeap(base::ValueFromString(window_name));
    return command_result;
  }
  CommandStatus RunAsyncFunction(const std::string&, const std::string&, const base::ListValue&, base::TimeDelta, std::unique_ptr<base::Value>*) override {
    return Unsupported();
  }
  CommandStatus RunUserScript(const std::string&, const std::string&, const base::ListValue&, base::TimeDelta, std::unique_ptr<base::Value>*) override {
    return Unsupported();
  }
  CommandStatus GetFrameByFunction(const std::string&, const std::string&, const base::ListValue&, std::string*) override {
    return Unsupported();
  }
  CommandStatus SendMouseEvents(const std::vector<MouseEvent>&, const std::string&, bool) override {
    return Unsupported();
  }
  CommandStatus SendTouchEvent(const TouchEvent&, bool) override {
    return Unsupported();
  }
  CommandStatus SendTouchEvents(const std::vector<TouchEvent>&, bool) override {
    return Unsupported();
  }
  CommandStatus SendMultiTouchEvent(const std::vector<TouchEvent>&, bool) override {
    return Unsupported();
  }
  // Adds up events over all calls, not calls: batches of 2 and 3 leave 5. They are counted even if
  // command_result makes the call fail.
  CommandStatus SendKeyEvents(const std::vector<KeyEvent>& events,
                              bool) override {
    key_events_sent += events.size();
    return command_result;
  }
  CommandStatus ListCookies(std::unique_ptr<base::Value>*, const std::string&) override {
    return Unsupported();
  }
  CommandStatus RemoveCookie(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return Unsupported();
  }
  CommandStatus PutCookie(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, bool, bool, double) override {
    return Unsupported();
  }
  // Does not wait. An open dialog is reported as an error at once, which lets a test reach the
  // caller's alert handling by setting dialog_type.
  CommandStatus AwaitPendingNavigations(const std::string&, const Deadline&, bool) override {
    if (dialog_type) return CommandStatus::UnexpectedAlertOpen();
    return CommandStatus();
  }
  CommandStatus HasPendingNavigation(const Deadline&, bool* pending) override {
    *pending = pending_navigation;
    return CommandStatus();
  }
  CommandStatus AwaitActivePage(const Deadline&) override {
    return Unsupported();
  }
  CommandStatus HasActivePage(const Deadline&, bool*) override {
    return Unsupported();
  }
  DeviceEmulationApplier* DeviceEmulation() override {
    return nullptr;
  }
  CommandStatus PinGeolocation(const Geoposition&) override {
    return CommandStatus();
  }
  CommandStatus ApplyNetworkThrottle(const NetworkConditions& conditions) override {
    throttle = conditions;
    return CommandStatus();
  }
  CommandStatus ApplyDownloadDir(const std::string& directory) override {
    download_dir = directory;
    return CommandStatus();
  }
  CommandStatus TakeScreenshot(const base::DictValue&, std::string*) override {
    return Unsupported();
  }
  CommandStatus RenderPdf(const base::DictValue&, std::string*) override {
    return Unsupported();
  }
  CommandStatus AttachFilesToInput(const std::string&, const base::Value&, const std::vector<base::FilePath>&, bool) override {
    return Unsupported();
  }
  CommandStatus CollectHeapSnapshot(std::unique_ptr<base::Value>*) override {
    return Unsupported();
  }
  CommandStatus BeginCpuProfile() override {
    return Unsupported();
  }
  CommandStatus FinishCpuProfile(std::unique_ptr<base::Value>*) override {
    return Unsupported();
  }
  CommandStatus EmulateTap(int32_t, int32_t, int32_t, bool) override {
    return Unsupported();
  }
  CommandStatus EmulateScroll(int32_t, int32_t, int32_t, int32_t) override {
    return Unsupported();
  }
  bool DoesNotWaitForLoads() override {
    return false;
  }
  FrameContextTracker* FrameTracker() const override {
    return nullptr;
  }
  TargetListTracker* PageTracker() const override {
    return nullptr;
  }
  std::string OwningTabId() const override {
    return std::string();
  }
  CommandStatus FindActivePage(WebView**) override {
    return Unsupported();
  }
  CommandStatus FedCmWatcher(FedCmDialogWatcher**) override {
    return Unsupported();
  }
  std::unique_ptr<base::Value> CastWatcher() override {
    return nullptr;
  }
  std::unique_ptr<base::Value> CastIssueMessage() override {
    return nullptr;
  }
  void SetWatchedFrame(const std::string& frame) override {
    current_frame = frame;
  }
  CommandStatus NodeIdForElement(const std::string&, const base::Value&, int32_t*) override {
    return Unsupported();
  }
  CommandStatus ElementIdForFrame(const std::string&, const std::string&, std::string*) override {
    return Unsupported();
  }
  bool IsDetached() const override {
    return false;
  }
  CommandStatus RunFunctionWithDeadline(const std::string&, const std::string&, const base::ListValue&, base::TimeDelta, bool, std::unique_ptr<base::Value>*) override {
    return Unsupported();
  }
  bool HasOpenDialog() override {
    return dialog_type.has_value();
  }
  // Writes the output only when a dialog is open; on NoSuchAlert the caller's string keeps its old
  // content.
  CommandStatus OpenDialogText(std::string* text) override {
    if (!dialog_type) return CommandStatus::NoSuchAlert();
    *text = dialog_text;
    return CommandStatus();
  }
  CommandStatus OpenDialogType(std::string* type) override {
    if (!dialog_type) return CommandStatus::NoSuchAlert();
    *type = *dialog_type;
    return CommandStatus();
  }
  // Answering closes the dialog, so a second answer gets NoSuchAlert and is not recorded. To model
  // a chain of dialogs, the test must set dialog_type again.
  CommandStatus AnswerDialog(bool accept, const std::optional<std::string>& prompt_text) override {
    if (!dialog_type) return CommandStatus::NoSuchAlert();
    dialog_answers.emplace_back(accept, prompt_text);
    dialog_type.reset();
    return CommandStatus();
  }
  WebView* ViewForFrame(const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<WebViewLock> MakeViewLock() override {
    return nullptr;
  }
  std::unique_ptr<ScopedViewLock> CreateViewLock() override {
    return std::make_unique<ScopedViewLock>();
  }

 private:
  // Gives an error rather than a quiet success, so code that strays into a method with no fake
  // behaviour shows up in the test.
  static CommandStatus Unsupported() {
    return CommandStatus::UnknownError("not supported by the fake page");
  }

  // Const because FakeBrowser files the page under this id; a change would break the match between
  // page and map key.
  const std::string id_;
};

// order_ and views_ describe the same pages and must change together. The map finds a page by id
// but sorts its keys, so order_ keeps the order of adding: after "b" then "a", ListViewIds gives
// b, a and FirstTabViewId gives b.
class FakeBrowser : public Browser {
 public:
  // Adds a top-level page; the first one is the first window.
  FakeWebView* AddView(const std::string& id) {
    // Ids are expected to be distinct. Adding one again destroys the earlier page, while order_
    // then lists the id twice.
    order_.push_back(id);
    auto view = std::make_unique<FakeWebView>(id);
    FakeWebView* raw = view.get();
    views_[id] = std::move(view);
    return raw;
  }
  // Adds a page of a FakeWebView subclass.
  template <typename View>
  View* AddView(std::unique_ptr<View> view) {
    // The raw pointer is taken before the move because `view` is null afterwards, and it keeps the
    // subclass type for the test. The page passed in must not be null.
    View* raw = view.get();
    order_.push_back(raw->IdText());
    views_[raw->IdText()] = std::move(view);
    return raw;
  }
  // Destroys the page, so pointers to it die here, along with its records. An unknown id changes
  // nothing.
  void RemoveView(const std::string& id) {
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    views_.erase(id);
  }
  // Gives null for an unknown id, which ViewById and ActiveViewById turn into their own errors.
  // The browser keeps ownership.
  FakeWebView* view(const std::string& id) {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.get();
  }

  BrowserInfo info;
  CommandStatus close_result;
  // An error here makes ListViewIds fail before it writes the list; FirstTabViewId and ViewCount
  // do not look at it.
  CommandStatus list_result;
  int close_count = 0;
  std::vector<std::string> brought_to_front;
  std::vector<std::string> closed_views;
  std::vector<base::DictValue> set_bounds;
  WindowRect bounds{10, 20, 800, 600};

  CommandStatus AsDesktop(VellumDesktopImpl**) override {
    return CommandStatus::UnknownError("operation unsupported");
  }
  // Returns a reference to the public field, so a later edit by the test is seen even by code that
  // kept the reference.
  const BrowserInfo& Info() const override { return info; }
  bool AnyViewCrashed() override {
    for (auto& [id, view] : views_) {
      if (view->crashed) return true;
    }
    return false;
  }
  int ViewCount() const override { return static_cast<int>(views_.size()); }
  CommandStatus FirstTabViewId(std::string* id, bool) override {
    if (order_.empty()) return CommandStatus::UnknownError("no tab");
    *id = order_.front();
    return CommandStatus();
  }
  CommandStatus ListViewIds(std::vector<std::string>* ids, bool) override {
    if (list_result.IsError()) return list_result;
    *ids = order_;
    return CommandStatus();
  }
  CommandStatus ViewById(const std::string& id, WebView** out) override {
    FakeWebView* found = view(id);
    if (!found) return CommandStatus::NoSuchWindow("web view not found");
    *out = found;
    return CommandStatus();
  }
  // Same lookup as ViewById with a different error code, so a test can tell which of the two a
  // command relied on.
  CommandStatus ActiveViewById(const std::string& id, WebView** out,
                               bool) override {
    FakeWebView* found = view(id);
    if (!found)
      return CommandStatus::ActivePageNotFound("active page not found");
    *out = found;
    return CommandStatus();
  }
  CommandStatus OpenWindow(const std::string&, bool, bool, bool,
                           std::string*) override {
    return Unsupported();
  }
  // The page gets the fixed id "mapper" whatever URL is asked for. It joins the ordinary pages, so
  // ViewCount and ListViewIds include it, and view("mapper") reaches its records.
  CommandStatus OpenHiddenTarget(const std::string&, bool,
                                 std::string* new_id) override {
    *new_id = "mapper";
    AddView("mapper");
    return CommandStatus();
  }
  CommandStatus WindowBounds(const std::string&, WindowRect* rect) override {
    *rect = bounds;
    return CommandStatus();
  }
  // Records the request without applying it: WindowBounds goes on returning `bounds`, for any
  // window id, until the test changes that field.
  CommandStatus SetWindowBounds(const std::string&,
                                const base::DictValue& params) override {
    set_bounds.push_back(base::DictClone(params));
    return CommandStatus();
  }
  CommandStatus Maximize(const std::string&) override { return Unsupported(); }
  CommandStatus Minimize(const std::string&) override { return Unsupported(); }
  CommandStatus MakeFullscreen(const std::string&) override {
    return Unsupported();
  }
  // The id is recorded before the page goes, and is recorded even if no such page exists. Unlike
  // Close(), this really drops the page.
  CommandStatus CloseView(const std::string& id) override {
    closed_views.push_back(id);
    RemoveView(id);
    return CommandStatus();
  }
  CommandStatus BringToFront(const std::string& id) override {
    brought_to_front.push_back(id);
    return CommandStatus();
  }
  CommandStatus AllowInsecureCerts() override { return CommandStatus(); }
  CommandStatus GrantPermission(base::DictValue, PermissionState, WebView*,
                                const std::string&) override {
    return Unsupported();
  }
  std::string OperatingSystemName() const override { return "Linux"; }
  bool EmulatesMobile() const override { return false; }
  bool HasTouch() const override { return false; }
  std::string PageLoadStrategy() const override { return "normal"; }
  // Counts the call and leaves the pages in place, so they can still be inspected afterwards.
  // CloseImpl is not counted.
  CommandStatus Close() override {
    ++close_count;
    return close_result;
  }
  DizIrireClient* BrowserClient() override { return nullptr; }
  CommandStatus CloseImpl() override { return CommandStatus(); }
  CommandStatus WindowForTarget(const std::string&, WindowInfo*) override {
    return Unsupported();
  }

 private:
  static CommandStatus Unsupported() {
    return CommandStatus::UnknownError("not supported by the fake browser");
  }

  std::vector<std::string> order_;
  std::map<std::string, std::unique_ptr<FakeWebView>> views_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_FAKE_BROWSER_FOR_TESTING_H_
