// BrowserImpl: the part of every browser object that does not depend on how
// the browser was reached. It owns the browser-wide client, a page object
// for each target the session works with, the listeners every page client
// receives and the watcher that drops page objects of detached targets.
// The desktop, mobile-device and remote browsers derive from it.
//
// Everything runs on the session thread. Events are dispatched while any
// command waits, so page objects may disappear during any operation that
// talks to the browser.

#ifndef WEBDRIVER_BROWSER_VELLUM_IMPL_H_
#define WEBDRIVER_BROWSER_VELLUM_IMPL_H_

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/mobile_device.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {

class TargetDetachWatcher;

class BrowserImpl : public Browser {
 public:
  ~BrowserImpl() override;

  BrowserImpl(const BrowserImpl&) = delete;
  BrowserImpl& operator=(const BrowserImpl&) = delete;

  // Browser:
  CommandStatus AsDesktop(VellumDesktopImpl** desktop) override;
  const BrowserInfo& Info() const override;
  bool AnyViewCrashed() override;
  int ViewCount() const override;
  CommandStatus FirstTabViewId(std::string* id, bool w3c) override;
  CommandStatus ListViewIds(std::vector<std::string>* ids, bool w3c) override;
  CommandStatus ViewById(const std::string& id, WebView** view) override;
  CommandStatus ActiveViewById(const std::string& id, WebView** view,
                               bool wait) override;
  CommandStatus OpenWindow(const std::string& current_id, bool is_tab,
                           bool background, bool w3c,
                           std::string* new_id) override;
  CommandStatus OpenHiddenTarget(const std::string& current_id, bool w3c,
                                 std::string* new_id) override;
  CommandStatus WindowBounds(const std::string& target_id,
                             WindowRect* rect) override;
  CommandStatus SetWindowBounds(const std::string& target_id,
                                const base::DictValue& params) override;
  CommandStatus Maximize(const std::string& target_id) override;
  CommandStatus Minimize(const std::string& target_id) override;
  CommandStatus MakeFullscreen(const std::string& target_id) override;
  CommandStatus CloseView(const std::string& id) override;
  CommandStatus BringToFront(const std::string& id) override;
  CommandStatus AllowInsecureCerts() override;
  CommandStatus GrantPermission(base::DictValue descriptor,
                                PermissionState state, WebView* page,
                                const std::string& frame_id) override;
  bool EmulatesMobile() const override;
  bool HasTouch() const override;
  std::string PageLoadStrategy() const override;
  CommandStatus Close() override;
  DizIrireClient* BrowserClient() override;
  CommandStatus WindowForTarget(const std::string& target_id,
                                WindowInfo* window) override;

  // Brings the page objects in line with `targets`.
  CommandStatus RefreshViews(const TargetList& targets, bool w3c);
  CommandStatus FetchWindowBounds(int32_t window_id, WindowInfo* window);
  static CommandStatus ParseWindowBounds(const base::DictValue& reply,
                                         WindowInfo* window);
  static base::DictValue BuildBoundsDict(const WindowBoundsRequest& request);
  CommandStatus ApplyWindowBounds(WindowInfo* window,
                                  const std::string& target_id,
                                  const WindowBoundsRequest& request);
  static CommandStatus WindowStateError(const std::string& wanted,
                                        const std::string& current);
  CommandStatus CloseTarget(const std::string& id);

 protected:
  BrowserImpl(const BrowserInfo& info, std::set<WindowType> window_types,
              std::unique_ptr<DizIrireClient> client,
              PageListenerList page_listeners,
              const std::optional<MobileDevice>& mobile_device,
              const std::string& page_load_strategy,
              bool auto_accept_beforeunload, bool extension_targets);

  bool quit() const { return quit_; }
  const std::optional<MobileDevice>& mobile_device() const {
    return mobile_device_;
  }
  BrowserInfo* mutable_info() { return &info_; }

 private:
  // The target list, then refreshes until no target frame detaches midway.
  CommandStatus FetchAndRefresh(bool w3c, TargetList* targets);
  CommandStatus OpenTarget(const std::string& current_id,
                           const base::DictValue& params, bool w3c,
                           std::string* new_id);
  // Pumps until `id` names a page object or an active page of a tab.
  CommandStatus AwaitAnnouncedPage(const std::string& id,
                                   const Deadline& deadline);
  // ActiveViewById that waits until `deadline` for a tab's active page, or
  // not at all when it is null.
  CommandStatus ActiveViewWithin(const std::string& id,
                                 const Deadline* deadline, WebView** view);
  CommandStatus SendWindowBounds(const base::DictValue& params);
  // Polls (10 ms doubling, within 300 ms) until `condition` holds.
  CommandStatus WaitForWindow(WindowInfo* window,
                              const std::function<bool()>& condition);
  CommandStatus MaximizeByScreenSize(const std::string& target_id,
                                     base::DictValue params);
  CommandStatus ChangeWindowState(const std::string& target_id,
                                  const std::string& state);

  bool quit_ = false;
  std::optional<MobileDevice> mobile_device_;
  BrowserInfo info_;
  std::set<WindowType> window_types_;
  std::unique_ptr<DizIrireClient> client_;
  bool auto_accept_beforeunload_;
  PageListenerList page_listeners_;
  std::list<std::unique_ptr<WebViewImpl>> views_;
  std::unique_ptr<TargetDetachWatcher> detach_watcher_;
  std::string page_load_strategy_;
  bool extension_targets_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_VELLUM_IMPL_H_
