// WebViewImpl: the one implementation of WebView. A view owns the protocol
// client of its target and the per-page listeners registered on it. Four
// kinds exist: page view, tab view (owns its pages through a page tracker),
// service-worker view (no listeners) and frame view (an out-of-process frame
// of a page, linked to its parent view).

#ifndef WEBDRIVER_BROWSER_WEB_VIEW_IMPL_H_
#define WEBDRIVER_BROWSER_WEB_VIEW_IMPL_H_

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/browser/browser_info.h"
#include "webdriver/browser/mobile_device.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/browser/web_view.h"

namespace webdriver {

class SilenceWatch;

class CastSinkWatcher;
class DizIrireEventListener;
class DownloadDirSetter;
class GeolocationPinner;
class HeapSnapshotCollector;
class LoadWaitPolicy;
class NetworkThrottleApplier;

// The listeners every page client of a browser receives, in order.
using PageListenerList = std::vector<std::unique_ptr<DizIrireEventListener>>;

class WebViewImpl : public WebView {
 public:
  // The page form. `parent` set: a frame view, which gets no load-wait
  // policy of its own.
  WebViewImpl(std::string id, bool w3c, WebViewImpl* parent,
              WebViewImpl* tab, const BrowserInfo* browser_info,
              std::unique_ptr<DizIrireClient> client,
              std::optional<MobileDevice> device,
              std::string page_load_strategy, bool auto_accept_beforeunload);
  ~WebViewImpl() override;

  WebViewImpl(const WebViewImpl&) = delete;
  WebViewImpl& operator=(const WebViewImpl&) = delete;

  static std::unique_ptr<WebViewImpl> CreateServiceWorkerView(
      std::string id, bool w3c, const BrowserInfo* browser_info,
      std::unique_ptr<DizIrireClient> client);
  static std::unique_ptr<WebViewImpl> CreateTabView(
      std::string id, bool w3c, const BrowserInfo* browser_info,
      std::unique_ptr<DizIrireClient> client,
      std::optional<MobileDevice> device, std::string page_load_strategy,
      bool auto_accept_beforeunload, const PageListenerList* page_listeners);
  static std::unique_ptr<WebViewImpl> CreatePageView(
      std::string id, bool w3c, WebViewImpl* tab,
      const BrowserInfo* browser_info, std::unique_ptr<DizIrireClient> client,
      std::optional<MobileDevice> device, std::string page_load_strategy,
      bool auto_accept_beforeunload);

  // The page view of a new page target of `tab` (used by its page tracker).
  static std::unique_ptr<WebViewImpl> MakeChildPageView(
      WebViewImpl* tab, const std::string& session_id,
      const std::string& target_id, bool without_device);
  // The view of an out-of-process frame of `parent` (used by its frame
  // tracker).
  static std::unique_ptr<WebViewImpl> MakeFrameView(
      WebViewImpl* parent, const std::string& session_id,
      const std::string& frame_target_id);
  static CommandStatus AttachClientToParent(WebViewImpl* view,
                                            DizIrireClient* parent_client);
  static CommandStatus AttachClientToRootParent(WebViewImpl* new_view,
                                                WebViewImpl* existing_view);
  // Other names of the constructors and attachments above, as the frame and
  // target trackers and the browser use them.
  static std::unique_ptr<WebViewImpl> CreateChildView(
      WebViewImpl* owner, const std::string& session_id,
      const std::string& target_id) {
    return MakeFrameView(owner, session_id, target_id);
  }
  static std::unique_ptr<WebViewImpl> CreateTabPageView(
      WebViewImpl* tab, const std::string& session_id,
      const std::string& target_id, WindowType type) {
    return MakeChildPageView(tab, session_id, target_id,
                             type == WindowType::kBackgroundPage);
  }
  static CommandStatus AttachChildClient(WebViewImpl* owner,
                                         WebViewImpl* child) {
    return AttachClientToRootParent(child, owner);
  }
  CommandStatus AttachTo(DizIrireClient* browser_client) {
    return AttachClientToParent(this, browser_client);
  }

  bool IsLocked() const { return locked_; }
  // The target went away: the view only waits for its outermost lock.
  void MarkDetached();
  // Another name for MarkDetached.
  void SetDetached() { MarkDetached(); }

  DizIrireClient* client() const { return client_.get(); }
  WebViewImpl* parent() const { return parent_; }
  // The tab view whose page tracker made this page, or null.
  WebViewImpl* owning_tab() const { return owning_tab_; }
  bool w3c() const { return w3c_; }
  const std::string& id() const { return id_; }
  // Follows `parent` to the top.
  WebViewImpl* Root();
  // The root's owning tab, else the root.
  WebViewImpl* Tab();
  LoadWaitPolicy* load_wait_policy() const { return load_wait_policy_.get(); }

  // WebView:
  bool IsServiceWorker() const override;
  bool IsTab() const override;
  std::string IdText() const override;
  std::string FlatSessionId() const override;
  bool HasCrashed() const override;
  CommandStatus PumpUntil(const DizIrireClient::PumpCondition& condition,
                          const Deadline& deadline) override;
  CommandStatus PumpPendingEvents() override;
  CommandStatus CurrentUrl(std::string* url) override;
  CommandStatus Navigate(const std::string& url,
                         const Deadline& deadline) override;
  CommandStatus ReloadPage(const Deadline& deadline) override;
  CommandStatus FreezePage(const Deadline& deadline) override;
  CommandStatus ThawPage(const Deadline& deadline) override;
  CommandStatus InjectBidiMapper(std::string mapper_script,
                                 bool inherit_permissions) override;
  CommandStatus PostBidiOverChannel(base::DictValue message) override;
  CommandStatus RelayBidiCommand(const base::DictValue& command,
                                 const Deadline& deadline,
                                 base::DictValue* reply) override;
  CommandStatus IssueCommand(const std::string& method,
                             const base::DictValue& params) override;
  CommandStatus IssueCommandForSocketClient(const std::string& method,
                                            const base::DictValue& params,
                                            int client_command_id) override;
  CommandStatus IssueCommandForResult(
      const std::string& method, const base::DictValue& params,
      std::unique_ptr<base::Value>* value) override;
  CommandStatus StepHistory(int delta, const Deadline& deadline) override;
  CommandStatus EvalScript(const std::string& frame,
                           const std::string& expression, bool await_promise,
                           std::unique_ptr<base::Value>* value) override;
  CommandStatus RunFunction(const std::string& frame,
                            const std::string& function,
                            const base::ListValue& args,
                            std::unique_ptr<base::Value>* value) override;
  CommandStatus RunAsyncFunction(const std::string& frame,
                                 const std::string& function,
                                 const base::ListValue& args,
                                 base::TimeDelta timeout,
                                 std::unique_ptr<base::Value>* value) override;
  CommandStatus RunUserScript(const std::string& frame,
                              const std::string& script,
                              const base::ListValue& args,
                              base::TimeDelta timeout,
                              std::unique_ptr<base::Value>* value) override;
  CommandStatus GetFrameByFunction(const std::string& frame,
                                   const std::string& function,
                                   const base::ListValue& args,
                                   std::string* out_frame) override;
  CommandStatus SendMouseEvents(const std::vector<MouseEvent>& events,
                                const std::string& frame, bool async) override;
  CommandStatus SendTouchEvent(const TouchEvent& event, bool async) override;
  CommandStatus SendTouchEvents(const std::vector<TouchEvent>& events,
                                bool async) override;
  CommandStatus SendMultiTouchEvent(const std::vector<TouchEvent>& events,
                                    bool async) override;
  CommandStatus SendKeyEvents(const std::vector<KeyEvent>& events,
                              bool async) override;
  CommandStatus ListCookies(std::unique_ptr<base::Value>* cookies,
                            const std::string& current_url) override;
  CommandStatus RemoveCookie(const std::string& name, const std::string& url,
                             const std::string& domain,
                             const std::string& path) override;
  CommandStatus PutCookie(const std::string& name, const std::string& url,
                          const std::string& value, const std::string& domain,
                          const std::string& path,
                          const std::string& same_site, bool secure,
                          bool http_only, double expiry) override;
  CommandStatus AwaitPendingNavigations(const std::string& frame,
                                        const Deadline& deadline,
                                        bool stop_load_on_timeout) override;
  CommandStatus HasPendingNavigation(const Deadline& deadline,
                                     bool* pending) override;
  CommandStatus AwaitActivePage(const Deadline& deadline) override;
  CommandStatus HasActivePage(const Deadline& deadline,
                              bool* has_page) override;
  DeviceEmulationApplier* DeviceEmulation() override;
  CommandStatus PinGeolocation(const Geoposition& position) override;
  CommandStatus ApplyNetworkThrottle(
      const NetworkConditions& conditions) override;
  CommandStatus ApplyDownloadDir(const std::string& directory) override;
  CommandStatus TakeScreenshot(const base::DictValue& params,
                               std::string* image) override;
  CommandStatus RenderPdf(const base::DictValue& params,
                          std::string* pdf) override;
  CommandStatus AttachFilesToInput(const std::string& frame,
                                   const base::Value& element,
                                   const std::vector<base::FilePath>& files,
                                   bool append) override;
  CommandStatus CollectHeapSnapshot(
      std::unique_ptr<base::Value>* snapshot) override;
  CommandStatus BeginCpuProfile() override;
  CommandStatus FinishCpuProfile(
      std::unique_ptr<base::Value>* profile) override;
  CommandStatus EmulateTap(int32_t x, int32_t y, int32_t tap_count,
                           bool long_press) override;
  CommandStatus EmulateScroll(int32_t x, int32_t y, int32_t x_offset,
                              int32_t y_offset) override;
  bool DoesNotWaitForLoads() override;
  FrameContextTracker* FrameTracker() const override;
  TargetListTracker* PageTracker() const override;
  std::string OwningTabId() const override;
  CommandStatus FindActivePage(WebView** page) override;
  CommandStatus FedCmWatcher(FedCmDialogWatcher** watcher) override;
  std::unique_ptr<base::Value> CastWatcher() override;
  std::unique_ptr<base::Value> CastIssueMessage() override;
  void SetWatchedFrame(const std::string& frame) override;
  CommandStatus NodeIdForElement(const std::string& frame,
                                 const base::Value& element,
                                 int32_t* backend_node_id) override;
  CommandStatus ElementIdForFrame(const std::string& child_frame,
                                  const std::string& parent_frame,
                                  std::string* element_id) override;
  bool IsDetached() const override;
  CommandStatus RunFunctionWithDeadline(
      const std::string& frame, const std::string& function,
      const base::ListValue& args, base::TimeDelta timeout,
      bool include_shadow_root, std::unique_ptr<base::Value>* value) override;
  bool HasOpenDialog() override;
  CommandStatus OpenDialogText(std::string* text) override;
  CommandStatus OpenDialogType(std::string* type) override;
  CommandStatus AnswerDialog(
      bool accept, const std::optional<std::string>& prompt_text) override;
  WebView* ViewForFrame(const std::string& frame) override;
  std::unique_ptr<WebViewLock> MakeViewLock() override;
  std::unique_ptr<ScopedViewLock> CreateViewLock() override;

 private:
  friend class WebViewLock;
  enum class Kind { kPage, kTab, kServiceWorker };

  // The bare view; the factories add what each kind owns.
  WebViewImpl(Kind kind, std::string id, bool w3c,
              const BrowserInfo* browser_info,
              std::unique_ptr<DizIrireClient> client);

  std::unique_ptr<LoadWaitPolicy> MakeLoadWaitPolicy(
      const std::string& strategy);
  // The view that owns `frame` when it is another one, else null; sets
  // `*status` to 104 when that view is detached.
  WebViewImpl* RedirectTarget(const std::string& frame, CommandStatus* status);
  // Steps of the function call after the frame has been chosen.
  CommandStatus CallFunctionInFrame(const std::string& frame,
                                    const std::string& function,
                                    const base::ListValue& args,
                                    base::TimeDelta timeout,
                                    bool include_shadow_root,
                                    std::unique_ptr<base::Value>* value);
  CommandStatus ReadLoaderAndContext(const std::string& frame,
                                     const Deadline& deadline,
                                     std::string* loader_id,
                                     std::string* context_id);
  CommandStatus SettleCondition(const std::string& frame,
                                const Deadline& deadline, bool* done);
  CommandStatus MouseEventsAsTouch(const std::vector<MouseEvent>& events);
  CommandStatus SendInputCommand(const std::string& method,
                                 const base::DictValue& params, bool wait);

  std::string id_;
  bool w3c_ = false;
  const BrowserInfo* browser_info_ = nullptr;
  bool locked_ = false;
  bool detached_ = false;
  WebViewImpl* parent_ = nullptr;
  WebViewImpl* owning_tab_ = nullptr;
  std::unique_ptr<DizIrireClient> client_;
  std::unique_ptr<FrameContextTracker> frame_tracker_;
  std::unique_ptr<TargetListTracker> page_tracker_;
  std::unique_ptr<LoadWaitPolicy> load_wait_policy_;
  std::unique_ptr<DeviceEmulationApplier> device_emulation_;
  std::unique_ptr<GeolocationPinner> geolocation_;
  std::unique_ptr<NetworkThrottleApplier> network_throttle_;
  std::unique_ptr<DownloadDirSetter> download_dir_;
  std::unique_ptr<HeapSnapshotCollector> heap_snapshot_;
  std::unique_ptr<CastSinkWatcher> cast_watcher_;
  std::unique_ptr<FedCmDialogWatcher> fedcm_watcher_;
  std::unique_ptr<SilenceWatch> silence_watch_;
  const PageListenerList* page_listeners_ = nullptr;
  std::optional<MobileDevice> mobile_device_;
  std::string page_load_strategy_;
  bool is_service_worker_ = false;
  bool is_tab_ = false;
  bool auto_accept_beforeunload_ = false;
};

// Drops the page at `it` from `views` unless a command still holds it: then
// the page is only marked detached, and a later pass drops it once free.
// Answers the position after `it`.
template <typename Views>
typename Views::iterator DropOrMarkDetached(Views& views,
                                            typename Views::iterator it,
                                            WebViewImpl* view) {
  if (!view->IsLocked())
    return views.erase(it);
  view->MarkDetached();
  return std::next(it);
}

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_WEB_VIEW_IMPL_H_
