// WebView: one debuggable target of the browser (a page, a tab, a frame that
// runs in its own target, a service worker) and every per-page operation the
// WebDriver commands use: scripts, navigation, input, cookies, dialogs,
// captures and the waits for loading. Everything runs on the session thread;
// the client's messages are read inside the waiting operations.
//
// Frame ids: "" is the view's main frame, whose id equals the view's id.

#ifndef WEBDRIVER_BROWSER_WEB_VIEW_H_
#define WEBDRIVER_BROWSER_WEB_VIEW_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DeviceEmulationApplier;
class FedCmDialogWatcher;
class FrameContextTracker;
class TargetListTracker;
class WebViewImpl;
struct Geoposition;
struct KeyEvent;
struct MouseEvent;
struct NetworkConditions;
struct TouchEvent;

// Keeps a page object and its ancestors in place for its lifetime.
class ScopedViewLock {
 public:
  virtual ~ScopedViewLock() = default;
};

// Marks a view, its ancestors and its tab as in use. A target that goes
// away while they are marked only marks the view detached; the outermost
// lock deletes a detached view when it is released. Locks nest.
class WebViewLock final : public ScopedViewLock {
 public:
  // A null view gives an empty lock.
  explicit WebViewLock(WebViewImpl* view);
  ~WebViewLock() override;

  WebViewLock(const WebViewLock&) = delete;
  WebViewLock& operator=(const WebViewLock&) = delete;

 private:
  // Each view with its `locked` flag as it was before this lock.
  std::vector<std::pair<WebViewImpl*, bool>> entries_;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual bool IsServiceWorker() const = 0;
  virtual bool IsTab() const = 0;
  virtual std::string IdText() const = 0;
  virtual std::string FlatSessionId() const = 0;
  virtual bool HasCrashed() const = 0;
  virtual CommandStatus PumpUntil(const DizIrireClient::PumpCondition& condition,
                                  const Deadline& deadline) = 0;
  virtual CommandStatus PumpPendingEvents() = 0;

  // Navigation and history.
  virtual CommandStatus CurrentUrl(std::string* url) = 0;
  virtual CommandStatus Navigate(const std::string& url,
                                 const Deadline& deadline) = 0;
  virtual CommandStatus ReloadPage(const Deadline& deadline) = 0;
  virtual CommandStatus FreezePage(const Deadline& deadline) = 0;
  virtual CommandStatus ThawPage(const Deadline& deadline) = 0;

  // BiDi.
  virtual CommandStatus InjectBidiMapper(std::string mapper_script,
                                         bool inherit_permissions) = 0;
  virtual CommandStatus PostBidiOverChannel(base::DictValue message) = 0;
  virtual CommandStatus RelayBidiCommand(const base::DictValue& command,
                                         const Deadline& deadline,
                                         base::DictValue* reply) = 0;

  // Raw protocol commands.
  virtual CommandStatus IssueCommand(const std::string& method,
                                     const base::DictValue& params) = 0;
  virtual CommandStatus IssueCommandForSocketClient(
      const std::string& method, const base::DictValue& params,
      int client_command_id) = 0;
  // On success `*value` becomes the whole result dictionary.
  virtual CommandStatus IssueCommandForResult(
      const std::string& method, const base::DictValue& params,
      std::unique_ptr<base::Value>* value) = 0;

  virtual CommandStatus StepHistory(int delta, const Deadline& deadline) = 0;

  // Scripts. A successful call replaces `*value`.
  virtual CommandStatus EvalScript(const std::string& frame,
                                   const std::string& expression,
                                   bool await_promise,
                                   std::unique_ptr<base::Value>* value) = 0;
  virtual CommandStatus RunFunction(const std::string& frame,
                                    const std::string& function,
                                    const base::ListValue& args,
                                    std::unique_ptr<base::Value>* value) = 0;
  virtual CommandStatus RunAsyncFunction(
      const std::string& frame, const std::string& function,
      const base::ListValue& args, base::TimeDelta timeout,
      std::unique_ptr<base::Value>* value) = 0;
  virtual CommandStatus RunUserScript(const std::string& frame,
                                      const std::string& script,
                                      const base::ListValue& args,
                                      base::TimeDelta timeout,
                                      std::unique_ptr<base::Value>* value) = 0;
  virtual CommandStatus GetFrameByFunction(const std::string& frame,
                                           const std::string& function,
                                           const base::ListValue& args,
                                           std::string* out_frame) = 0;

  // Input.
  virtual CommandStatus SendMouseEvents(const std::vector<MouseEvent>& events,
                                        const std::string& frame,
                                        bool async) = 0;
  virtual CommandStatus SendTouchEvent(const TouchEvent& event, bool async) = 0;
  virtual CommandStatus SendTouchEvents(const std::vector<TouchEvent>& events,
                                        bool async) = 0;
  virtual CommandStatus SendMultiTouchEvent(
      const std::vector<TouchEvent>& events, bool async) = 0;
  virtual CommandStatus SendKeyEvents(const std::vector<KeyEvent>& events,
                                      bool async) = 0;

  // Cookies.
  virtual CommandStatus ListCookies(std::unique_ptr<base::Value>* cookies,
                                    const std::string& current_url) = 0;
  virtual CommandStatus RemoveCookie(const std::string& name,
                                     const std::string& url,
                                     const std::string& domain,
                                     const std::string& path) = 0;
  // `expiry` in seconds since the Unix epoch; negative for none.
  virtual CommandStatus PutCookie(const std::string& name,
                                  const std::string& url,
                                  const std::string& value,
                                  const std::string& domain,
                                  const std::string& path,
                                  const std::string& same_site, bool secure,
                                  bool http_only, double expiry) = 0;

  // Loading.
  virtual CommandStatus AwaitPendingNavigations(const std::string& frame,
                                                const Deadline& deadline,
                                                bool stop_load_on_timeout) = 0;
  virtual CommandStatus HasPendingNavigation(const Deadline& deadline,
                                             bool* pending) = 0;
  virtual CommandStatus AwaitActivePage(const Deadline& deadline) = 0;
  virtual CommandStatus HasActivePage(const Deadline& deadline,
                                      bool* has_page) = 0;

  // Overrides.
  virtual DeviceEmulationApplier* DeviceEmulation() = 0;
  virtual CommandStatus PinGeolocation(const Geoposition& position) = 0;
  virtual CommandStatus ApplyNetworkThrottle(
      const NetworkConditions& conditions) = 0;
  virtual CommandStatus ApplyDownloadDir(const std::string& directory) = 0;

  // Captures (base64 text as the browser sends it).
  virtual CommandStatus TakeScreenshot(const base::DictValue& params,
                                       std::string* image) = 0;
  virtual CommandStatus RenderPdf(const base::DictValue& params,
                                  std::string* pdf) = 0;

  virtual CommandStatus AttachFilesToInput(
      const std::string& frame, const base::Value& element,
      const std::vector<base::FilePath>& files, bool append) = 0;

  virtual CommandStatus CollectHeapSnapshot(
      std::unique_ptr<base::Value>* snapshot) = 0;
  virtual CommandStatus BeginCpuProfile() = 0;
  virtual CommandStatus FinishCpuProfile(
      std::unique_ptr<base::Value>* profile) = 0;

  virtual CommandStatus EmulateTap(int32_t x, int32_t y, int32_t tap_count,
                                   bool long_press) = 0;
  virtual CommandStatus EmulateScroll(int32_t x, int32_t y, int32_t x_offset,
                                      int32_t y_offset) = 0;

  virtual bool DoesNotWaitForLoads() = 0;
  // May be null (tab and service-worker views).
  virtual FrameContextTracker* FrameTracker() const = 0;
  // Null unless a tab view.
  virtual TargetListTracker* PageTracker() const = 0;
  virtual std::string OwningTabId() const = 0;
  // The id of the page's top-level window: its tab's, else its own.
  std::string TopLevelId() const {
    std::string tab = OwningTabId();
    return tab.empty() ? IdText() : tab;
  }
  virtual CommandStatus FindActivePage(WebView** page) = 0;

  virtual CommandStatus FedCmWatcher(FedCmDialogWatcher** watcher) = 0;
  // New values owned by the caller.
  virtual std::unique_ptr<base::Value> CastWatcher() = 0;
  virtual std::unique_ptr<base::Value> CastIssueMessage() = 0;
  // Another name for CastWatcher: a copy of the sinks value.
  std::unique_ptr<base::Value> CastSinks() { return CastWatcher(); }

  virtual void SetWatchedFrame(const std::string& frame) = 0;

  virtual CommandStatus NodeIdForElement(const std::string& frame,
                                         const base::Value& element,
                                         int32_t* backend_node_id) = 0;
  virtual CommandStatus ElementIdForFrame(const std::string& child_frame,
                                          const std::string& parent_frame,
                                          std::string* element_id) = 0;
  virtual bool IsDetached() const = 0;

  virtual CommandStatus RunFunctionWithDeadline(
      const std::string& frame, const std::string& function,
      const base::ListValue& args, base::TimeDelta timeout,
      bool include_shadow_root, std::unique_ptr<base::Value>* value) = 0;

  // Dialogs.
  virtual bool HasOpenDialog() = 0;
  virtual CommandStatus OpenDialogText(std::string* text) = 0;
  virtual CommandStatus OpenDialogType(std::string* type) = 0;
  virtual CommandStatus AnswerDialog(
      bool accept, const std::optional<std::string>& prompt_text) = 0;

  // This view for "", else the view that owns the frame, or null.
  virtual WebView* ViewForFrame(const std::string& frame) = 0;
  virtual std::unique_ptr<WebViewLock> MakeViewLock() = 0;

  // The lock as the protocol client takes it while it dispatches a message.
  virtual std::unique_ptr<ScopedViewLock> CreateViewLock() = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_WEB_VIEW_H_
