// Keeping the page model in step with the browser's targets: the page
// tracker of a tab (its page objects and its active page), the watcher that
// drops the browser's page objects of detached targets, and the target-list,
// tab-wait and attach helpers.

#ifndef WEBDRIVER_BROWSER_TARGET_TRACKER_H_
#define WEBDRIVER_BROWSER_TARGET_TRACKER_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DizIrireClient;
class WebView;
class WebViewImpl;

// Owned by the tab form of a page object.
class TargetListTracker : public DizIrireEventListener {
 public:
  // Registers itself on `client`, the tab's client.
  TargetListTracker(DizIrireClient* client, WebViewImpl* owner);
  ~TargetListTracker() override;

  TargetListTracker(const TargetListTracker&) = delete;
  TargetListTracker& operator=(const TargetListTracker&) = delete;

  // DizIrireEventListener:
  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // A target already held gets no second page object, unless its page is
  // one that detached while a command held it: that one gives way to a new
  // page for the new session, and waits aside until its lock ends.
  CommandStatus AddPage(const std::string& session_id,
                        const std::string& target_id, WindowType type);
  // Only an attached page the tab holds can become its active page.
  CommandStatus SetActivePage(const std::string& target_id);
  CommandStatus RemovePage(const std::string& target_id);
  // Destroys `page`, a page whose target detached while it was held, now
  // that its lock has ended; whether it is still the page of its target id
  // or has given way to a newer one. The active page id stays as it is.
  void RemovePageView(const WebViewImpl* page);
  // kActivePageNotFound when none is known.
  CommandStatus GetActivePage(WebView** page) const;
  CommandStatus IsActivePageUnset(bool* is_unset) const;

 private:
  WebViewImpl* owner_;
  std::string active_page_id_;
  std::map<std::string, std::unique_ptr<WebViewImpl>> pages_;
  // Detached pages whose target ids were attached again before their locks
  // ended.
  std::vector<std::unique_ptr<WebViewImpl>> replaced_pages_;
};

// Owned by the browser object; listens on the browser-wide client.
class TargetDetachWatcher : public DizIrireEventListener {
 public:
  TargetDetachWatcher(DizIrireClient* client,
                      std::list<std::unique_ptr<WebViewImpl>>* views);
  ~TargetDetachWatcher() override;

  TargetDetachWatcher(const TargetDetachWatcher&) = delete;
  TargetDetachWatcher& operator=(const TargetDetachWatcher&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

 private:
  std::list<std::unique_ptr<WebViewImpl>>* views_;
};

// Every target but the browser and page targets. `deadline` may be null.
CommandStatus GetTargetList(DizIrireClient* client, const Deadline* deadline,
                            TargetList* targets);
// Polls every 50 ms until a "tab" target exists; code 21 after `deadline`.
CommandStatus WaitForTabTarget(DizIrireClient* client,
                               const Deadline& deadline);
// A flattened session on `target_id` and a new client bound to it.
CommandStatus AttachToTarget(DizIrireClient* client,
                             const std::string& target_id,
                             const Deadline* deadline,
                             std::unique_ptr<DizIrireClient>* target_client,
                             bool is_tab);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_TARGET_TRACKER_H_
