/*
 * Keeps a list of page objects in step with the browser's targets and carries out window, tab and
 * permission commands over one browser-level client. Listing the windows fetches the targets and
 * refreshes the list, while lookups by id search the list as it stands, so a new target is found
 * only after a refresh. Window operations resolve an id to the page it shows, ask the browser for
 * that page's window, send new bounds and then read them back, because an accepted command does
 * not yet mean that the window has changed.
 */
#include "webdriver/browser/vellum_impl.h"

#include <memory>
#include <tuple>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/target_tracker.h"
#include "webdriver/net/wait_clock.h"

namespace webdriver {

namespace {

constexpr char kExtensionScheme[] = "vellum-extension://";
constexpr char kInternalScheme[] = "dizirire://";

// Window waits: 10 ms doubling, within 300 ms.
constexpr base::TimeDelta kWindowWait = base::TimeDelta::FromMilliseconds(300);
// With quick replies the waits are 10, 20, 40, 80 and 160 ms. They add up to 310 ms, so the fifth
// reading is the last.
constexpr base::TimeDelta kFirstWindowDelay =
    base::TimeDelta::FromMilliseconds(10);
// Together with the delay below, this gives a stubborn window about one second, plus the time of
// the commands, to reach its state.
constexpr int kStateRetries = 10;
constexpr base::TimeDelta kStateRetryDelay =
    base::TimeDelta::FromMilliseconds(100);
constexpr base::TimeDelta kAnnounceWait = base::TimeDelta::FromSeconds(30);
// How long a window operation waits for a tab to show its page: the
// session's default page-load time-out, which also bounds a command's wait
// for the page of its current window. A tab that never shows one must not
// hold the session for good.
constexpr base::TimeDelta kActivePageWait = base::TimeDelta::FromSeconds(300);
constexpr base::TimeDelta kCloseWait = base::TimeDelta::FromSeconds(20);
constexpr base::TimeDelta kClosePoll = base::TimeDelta::FromMilliseconds(50);

bool IsTargetOfList(const TargetList& targets, const std::string& id) {
  for (const TargetInfo& target : targets) {
    if (target.id == id)
      return true;
  }
  return false;
}

}  // namespace

BrowserImpl::BrowserImpl(const BrowserInfo& info,
                         std::set<WindowType> window_types,
                         std::unique_ptr<DizIrireClient> client,
                         PageListenerList page_listeners,
                         const std::optional<MobileDevice>& mobile_device,
                         const std::string& page_load_strategy,
                         bool auto_accept_beforeunload, bool extension_targets)
    : mobile_device_(mobile_device),
      info_(info),
      window_types_(std::move(window_types)),
      client_(std::move(client)),
      auto_accept_beforeunload_(auto_accept_beforeunload),
      page_listeners_(std::move(page_listeners)),
      page_load_strategy_(page_load_strategy),
      extension_targets_(extension_targets) {
  // Tabs and app windows are tracked whatever the caller asked for; an empty set still yields
  // these two.
  window_types_.insert(WindowType::kTab);
  window_types_.insert(WindowType::kApp);
  // The watcher is given the addresses of the client and of the view list, so it has to be gone
  // before either of them; the destructor resets it first for that reason.
  detach_watcher_ =
      std::make_unique<TargetDetachWatcher>(client_.get(), &views_);
}

BrowserImpl::~BrowserImpl() {
  // Page objects go first, while their listeners and parent client live.
  detach_watcher_.reset();
  views_.clear();
  // Taking listeners from the back lets go of the last one in the list first.
  while (!page_listeners_.empty())
    page_listeners_.pop_back();
}

// The base answer is a refusal that leaves `*desktop` unwritten, so callers must check the status
// before they use the pointer.
CommandStatus BrowserImpl::AsDesktop(VellumDesktopImpl** /*desktop*/) {
  return CommandStatus::UnknownError("operation unsupported");
}

const BrowserInfo& BrowserImpl::Info() const { return info_; }

bool BrowserImpl::AnyViewCrashed() {
  for (const auto& view : views_) {
    if (view->HasCrashed())
      return true;
  }
  return false;
}

int BrowserImpl::ViewCount() const { return static_cast<int>(views_.size()); }

bool BrowserImpl::EmulatesMobile() const { return false; }
bool BrowserImpl::HasTouch() const { return false; }

std::string BrowserImpl::PageLoadStrategy() const {
  // An empty strategy is a programming error and ends the process here instead of reaching a page.
  CHECK(!page_load_strategy_.empty()) << "no page load strategy";
  return page_load_strategy_;
}

CommandStatus BrowserImpl::Close() {
  CommandStatus status = CloseImpl();
  // `quit_` changes only after a successful close, so a failed one does not mark the browser as
  // gone.
  if (status.IsOk())
    quit_ = true;
  return status;
}

DizIrireClient* BrowserImpl::BrowserClient() { return client_.get(); }

// Works in two passes: first it lets go of views whose target is no longer listed, then it
// attaches to listed targets that have no view yet. An error in the second pass returns at once
// and keeps the views added so far. Running it again with the same list is harmless for those,
// since they are recognised by id and skipped.
CommandStatus BrowserImpl::RefreshViews(const TargetList& targets, bool w3c) {
  for (auto it = views_.begin(); it != views_.end();) {
    if (IsTargetOfList(targets, (*it)->IdText()))
      ++it;
    else
      it = DropOrMarkDetached(views_, it, it->get());
  }
  for (const TargetInfo& target : targets) {
    if (!window_types_.contains(target.type))
      continue;
    if (target.IsExtensionTarget() && !extension_targets_)
      continue;
    bool known = false;
    for (const auto& view : views_)
      known = known || view->IdText() == target.id;
    if (known)
      continue;

    const bool is_tab = target.type == WindowType::kTab;
    std::unique_ptr<DizIrireClient> page_client;
    CommandStatus status =
        AttachToTarget(client_.get(), target.id, nullptr, &page_client, is_tab);
    if (status.code() == kNoSuchWindow)
      continue;  // The target went away meanwhile.
    if (status.IsError())
      return status;
    // The listeners join the client before the view takes it over and before it is attached to its
    // parent. A tab is also given the list itself.
    for (const auto& listener : page_listeners_)
      page_client->AddListener(listener.get());

    std::unique_ptr<WebViewImpl> view;
    if (is_tab) {
      view = WebViewImpl::CreateTabView(target.id, w3c, &info_,
                                        std::move(page_client), mobile_device_,
                                        page_load_strategy_,
                                        auto_accept_beforeunload_,
                                        &page_listeners_);
    } else if (target.type == WindowType::kServiceWorker) {
      view = WebViewImpl::CreateServiceWorkerView(target.id, w3c, &info_,
                                                  std::move(page_client));
    } else {
      std::optional<MobileDevice> device;
      // An app window is created without the mobile device, even when the session has one.
      if (target.type != WindowType::kApp)
        device = mobile_device_;
      view = WebViewImpl::CreatePageView(
          target.id, w3c, nullptr, &info_, std::move(page_client),
          std::move(device), page_load_strategy_, auto_accept_beforeunload_);
    }
    // The raw pointer is taken first because the list owns the view from the next line on. The
    // view therefore stays listed if attaching it to the parent fails.
    WebViewImpl* added = view.get();
    views_.push_back(std::move(view));
    status = WebViewImpl::AttachClientToParent(added, client_.get());
    if (status.IsError())
      return status;
  }
  return CommandStatus();
}

CommandStatus BrowserImpl::FetchAndRefresh(bool w3c, TargetList* targets) {
  CommandStatus status = GetTargetList(client_.get(), nullptr, targets);
  if (status.IsError())
    return status;
  // The targets are fetched once and the same list is used for each repeat. Views added by an
  // earlier round are skipped, so a repeat goes on with the targets that still lack one.
  do {
    status = RefreshViews(*targets, w3c);
  } while (status.code() == kTargetDetached);
  return status;
}

CommandStatus BrowserImpl::FirstTabViewId(std::string* id, bool w3c) {
  TargetList targets;
  CommandStatus status = FetchAndRefresh(w3c, &targets);
  if (status.IsError())
    return status;
  // The search runs from the end of the list. With an ordinary tab A, an ordinary tab B and then a
  // tab on an internal page, the internal one is passed over and B's id is returned.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (it->type != WindowType::kTab)
      continue;
    if (it->url.starts_with(kExtensionScheme) && !extension_targets_)
      continue;
    if (it->url.starts_with(kInternalScheme))
      continue;
    *id = it->id;
    return CommandStatus();
  }
  return CommandStatus::UnknownError(
      "unable to discover open window in vellum");
}

CommandStatus BrowserImpl::ListViewIds(std::vector<std::string>* ids,
                                       bool w3c) {
  TargetList targets;
  CommandStatus status = FetchAndRefresh(w3c, &targets);
  if (status.IsError())
    return status;
  // Clearing waits until the refresh has succeeded, so on an error the caller's list is untouched.
  ids->clear();
  // A page kept only because a command still holds it is no open window.
  for (const auto& view : views_) {
    if (!view->IsDetached()) ids->push_back(view->IdText());
  }
  return CommandStatus();
}

// Matches a view's own id first and, for a tab, the id of the page it currently shows; the result
// may thus be a page that is not itself in `views_`. The caller gets a borrowed pointer. A tab
// without an active page counts as no match and does not stop the search.
CommandStatus BrowserImpl::ViewById(const std::string& id, WebView** view) {
  for (const auto& candidate : views_) {
    if (candidate->IdText() == id) {
      *view = candidate.get();
      return CommandStatus();
    }
    if (!candidate->IsTab())
      continue;
    WebView* active = nullptr;
    if (candidate->FindActivePage(&active).IsOk() && active->IdText() == id) {
      *view = active;
      return CommandStatus();
    }
  }
  return CommandStatus::UnknownError("web view not found");
}

CommandStatus BrowserImpl::ActiveViewById(const std::string& id,
                                          WebView** view, bool wait) {
  // Without a deadline a tab that shows no page yet is an immediate error; with one, the call may
  // block for up to kActivePageWait.
  if (!wait)
    return ActiveViewWithin(id, nullptr, view);
  const Deadline deadline(kActivePageWait);
  return ActiveViewWithin(id, &deadline, view);
}

CommandStatus BrowserImpl::ActiveViewWithin(const std::string& id,
                                            const Deadline* deadline,
                                            WebView** view) {
  WebView* found = nullptr;
  CommandStatus status = ViewById(id, &found);
  if (status.IsError())
    return status;
  // Only tabs have a page inside them; any other view is its own answer.
  if (!found->IsTab()) {
    *view = found;
    return CommandStatus();
  }
  if (deadline) {
    status = found->AwaitActivePage(*deadline);
    if (status.IsError())
      return status;
  }
  return found->FindActivePage(view);
}

// Creates the target, refreshes the views so that it gets one, then waits for its page.
// `current_id` is not sent to the browser; it only has to name a view that is still known,
// otherwise the call fails before anything is opened.
CommandStatus BrowserImpl::OpenTarget(const std::string& current_id,
                                      const base::DictValue& params, bool w3c,
                                      std::string* new_id) {
  WebView* current = nullptr;
  if (ViewById(current_id, &current).IsError())
    return CommandStatus::NoSuchWindow();
  base::DictValue result;
  CommandStatus status =
      client_->IssueCommandForResult("Target.createTarget", params, &result);
  if (status.IsError())
    return status;
  const std::string* target_id = base::DictFindString(result, "targetId");
  if (!target_id)
    return CommandStatus::UnknownError("no targetId from createTarget");
  const std::string id = *target_id;
  std::vector<std::string> ids;
  // Called for its refresh, which attaches to the new target; the ids themselves are not used.
  status = ListViewIds(&ids, w3c);
  if (status.IsError())
    return status;
  // The new page has the opening's budget to be announced and shown.
  const Deadline deadline(kAnnounceWait);
  status = AwaitAnnouncedPage(id, deadline);
  if (status.IsError())
    return status;
  // For a tab this resolves to the page inside it, so the id handed out is the page's and can
  // differ from the one in the reply.
  WebView* page = nullptr;
  status = ActiveViewWithin(id, &deadline, &page);
  if (status.IsError())
    return status;
  *new_id = page->IdText();
  return CommandStatus();
}

CommandStatus BrowserImpl::AwaitAnnouncedPage(const std::string& id,
                                              const Deadline& deadline) {
  WebView* view = nullptr;
  if (ViewById(id, &view).IsOk())
    return CommandStatus();
  // A target id of the page inside a new tab: the tab announces its page
  // only once it is attached, possibly after the attach has been answered.
  DizIrireClient::PumpCondition known =
      base::BindReusable([this, &id](bool* is_met) {
        WebView* found = nullptr;
        *is_met = ViewById(id, &found).IsOk();
        return CommandStatus();
      });
  return client_->PumpUntil(known, deadline);
}

CommandStatus BrowserImpl::OpenWindow(const std::string& current_id,
                                      bool is_tab, bool background, bool w3c,
                                      std::string* new_id) {
  base::DictValue params;
  base::DictSetString(params, "url", "about:blank");
  // For a tab the key is left out, not sent as false.
  if (!is_tab)
    base::DictSetBool(params, "newWindow", true);
  base::DictSetBool(params, "background", background);
  base::DictSetBool(params, "forTab", true);
  return OpenTarget(current_id, params, w3c, new_id);
}

CommandStatus BrowserImpl::OpenHiddenTarget(const std::string& current_id,
                                            bool w3c, std::string* new_id) {
  // Unlike in OpenWindow, forTab is not set, so the reply may name a page inside a new tab, which
  // is the case AwaitAnnouncedPage waits for.
  base::DictValue params;
  base::DictSetString(params, "url", "about:blank");
  base::DictSetBool(params, "hidden", true);
  return OpenTarget(current_id, params, w3c, new_id);
}

// The request names the page, not the tab: a tab id is resolved first, and that may wait until the
// tab shows a page.
CommandStatus BrowserImpl::WindowForTarget(const std::string& target_id,
                                           WindowInfo* window) {
  WebView* page = nullptr;
  CommandStatus status = ActiveViewById(target_id, &page, true);
  if (status.IsError())
    return status;
  base::DictValue params;
  base::DictSetString(params, "targetId", page->IdText());
  base::DictValue result;
  status = client_->IssueCommandForResult("Browser.getWindowForTarget", params,
                                          &result);
  if (status.IsError())
    return status;
  std::optional<int32_t> window_id = base::DictFindInt(result, "windowId");
  if (!window_id)
    return CommandStatus::UnknownError("no window id in response");
  window->id = *window_id;
  return ParseWindowBounds(result, window);
}

// Fills `*window` field by field and stops at the first one missing. If "width" is absent, the
// state, left and top have already been replaced, so the contents must not be used after an error.
CommandStatus BrowserImpl::ParseWindowBounds(const base::DictValue& reply,
                                             WindowInfo* window) {
  const base::DictValue* bounds = base::DictFindDict(reply, "bounds");
  if (!bounds)
    return CommandStatus::UnknownError("no window bounds in response");
  const std::string* state = base::DictFindString(*bounds, "windowState");
  if (!state)
    return CommandStatus::UnknownError("no window state in window bounds");
  window->state = *state;
  struct Field {
    const char* key;
    int32_t* out;
    const char* error;
  } fields[] = {
      {"left", &window->left, "no left offset in window bounds"},
      {"top", &window->top, "no top offset in window bounds"},
      {"width", &window->width, "no width in window bounds"},
      {"height", &window->height, "no height in window bounds"},
  };
  for (const Field& field : fields) {
    std::optional<int32_t> number = base::DictFindInt(*bounds, field.key);
    if (!number) return CommandStatus::UnknownError(field.error);
    *field.out = *number;
  }
  return CommandStatus();
}

CommandStatus BrowserImpl::FetchWindowBounds(int32_t window_id,
                                             WindowInfo* window) {
  base::DictValue params;
  base::DictSetInt(params, "windowId", window_id);
  base::DictValue result;
  CommandStatus status =
      client_->IssueCommandForResult("Browser.getWindowBounds", params, &result);
  if (status.IsError())
    return status;
  return ParseWindowBounds(result, window);
}

CommandStatus BrowserImpl::WindowBounds(const std::string& target_id,
                                        WindowRect* rect) {
  WindowInfo window;
  CommandStatus status = WindowForTarget(target_id, &window);
  if (status.IsError())
    return status;
  *rect = WindowRect{window.left, window.top, window.width, window.height};
  return CommandStatus();
}

// Position and size are each taken only as a complete pair: x = 10 with width = 800 and height =
// 600 but no y changes the size alone. With neither pair the request is empty, yet a window that
// is not in the normal state is still restored to it.
CommandStatus BrowserImpl::SetWindowBounds(const std::string& target_id,
                                           const base::DictValue& params) {
  WindowInfo window;
  CommandStatus status = WindowForTarget(target_id, &window);
  if (status.IsError())
    return status;
  WindowBoundsRequest request;
  std::optional<int32_t> x = base::DictFindInt(params, "x");
  std::optional<int32_t> y = base::DictFindInt(params, "y");
  if (x && y)
    request.position = {*x, *y};
  std::optional<int32_t> width = base::DictFindInt(params, "width");
  std::optional<int32_t> height = base::DictFindInt(params, "height");
  if (width && height)
    request.size = {*width, *height};
  return ApplyWindowBounds(&window, target_id, request);
}

CommandStatus BrowserImpl::ChangeWindowState(const std::string& target_id,
                                             const std::string& state) {
  WindowInfo window;
  CommandStatus status = WindowForTarget(target_id, &window);
  if (status.IsError())
    return status;
  // Stopping here matters: ApplyWindowBounds would otherwise take a maximized window back to
  // normal just to maximize it again.
  if (window.state == state)
    return CommandStatus();
  WindowBoundsRequest request;
  request.state = state;
  return ApplyWindowBounds(&window, target_id, request);
}

CommandStatus BrowserImpl::Maximize(const std::string& target_id) {
  return ChangeWindowState(target_id, "maximized");
}

CommandStatus BrowserImpl::Minimize(const std::string& target_id) {
  return ChangeWindowState(target_id, "minimized");
}

CommandStatus BrowserImpl::MakeFullscreen(const std::string& target_id) {
  return ChangeWindowState(target_id, "fullscreen");
}

// Parts that were not requested are left out of the dictionary, not sent as zero, so the command
// does not name them.
base::DictValue BrowserImpl::BuildBoundsDict(
    const WindowBoundsRequest& request) {
  base::DictValue bounds;
  if (request.position) {
    base::DictSetInt(bounds, "left", request.position->first);
    base::DictSetInt(bounds, "top", request.position->second);
  }
  if (request.size) {
    base::DictSetInt(bounds, "width", request.size->first);
    base::DictSetInt(bounds, "height", request.size->second);
  }
  if (request.state)
    base::DictSetString(bounds, "windowState", *request.state);
  return bounds;
}

CommandStatus BrowserImpl::WindowStateError(const std::string& wanted,
                                            const std::string& current) {
  return CommandStatus::UnknownError("failed to change window state to '" +
                                     wanted + "', current state is '" +
                                     current + "'");
}

CommandStatus BrowserImpl::SendWindowBounds(const base::DictValue& params) {
  return client_->IssueCommand("Browser.setWindowBounds", params);
}

// Returns OK both when the condition is met and when time runs out, so a caller that depends on
// the outcome has to look at `*window` afterwards. A condition that holds at once costs neither a
// sleep nor a request. Otherwise the window is read at least once, as the deadline is checked only
// after a reading.
CommandStatus BrowserImpl::WaitForWindow(
    WindowInfo* window, const std::function<bool()>& condition) {
  const Deadline deadline(kWindowWait);
  base::TimeDelta delay = kFirstWindowDelay;
  while (!condition()) {
    WaitClock::Sleep(delay);
    delay = delay * 2;
    CommandStatus status = FetchWindowBounds(window->id, window);
    if (status.IsError())
      return status;
    if (deadline.IsExpired())
      break;
  }
  return CommandStatus();
}

// Stands in for maximizing by giving the window the whole available screen: 1920 by 1040 available
// becomes left 0, top 0, width 1920, height 1040. `params` must already hold the window id. Its
// bounds are replaced, so no window state is sent, and the window's state remains "normal" as far
// as this command goes.
CommandStatus BrowserImpl::MaximizeByScreenSize(const std::string& target_id,
                                                base::DictValue params) {
  WebView* page = nullptr;
  CommandStatus status = ViewById(target_id, &page);
  if (status.IsError())
    return status;
  std::unique_ptr<base::Value> screen;
  status = page->EvalScript(
      "", "({width: screen.availWidth, height: screen.availHeight})", false,
      &screen);
  if (status.IsError())
    return CommandStatus::UnknownError("JavaScript code failed", status);
  const base::DictValue* size = screen ? base::ValueGetIfDict(*screen) : nullptr;
  std::optional<int32_t> width =
      size ? base::DictFindInt(*size, "width") : std::nullopt;
  std::optional<int32_t> height =
      size ? base::DictFindInt(*size, "height") : std::nullopt;
  if (!width || !height)
    return CommandStatus::UnknownError("unexpected JavaScript result");
  base::DictSetDict(params, "bounds",
                    base::DictValue()
                        .SetInt("width", *width)
                        .SetInt("height", *height)
                        .SetInt("left", 0)
                        .SetInt("top", 0));
  return SendWindowBounds(params);
}

// Runs in stages: restore the window to normal, send the request, wait for it to show, and insist
// on the result only where a state was asked for. `*window` must hold the window's id and current
// state on entry, and is overwritten by each reading.
CommandStatus BrowserImpl::ApplyWindowBounds(WindowInfo* window,
                                             const std::string& target_id,
                                             const WindowBoundsRequest& request) {
  base::DictValue params;
  base::DictSetInt(params, "windowId", window->id);

  if (window->state != "normal") {
    base::DictSetByPath(params, "bounds.windowState",
                        base::ValueFromString("normal"));
    CommandStatus status = SendWindowBounds(params);
    // A browser that does not know the command is not treated as a failure; the call ends with OK
    // and the window as it was.
    if (status.code() == kUnknownCommand)
      return CommandStatus();
    if (status.IsError())
      return status;
    status = FetchWindowBounds(window->id, window);
    if (status.IsError())
      return status;
    status = WaitForWindow(window, [window] { return window->state == "normal"; });
    if (status.IsError())
      return status;
    // The wait also ends with OK on a time-out, so the state has to be tested here before the
    // request is built on it.
    if (window->state != "normal")
      return WindowStateError("normal", window->state);
  }

  // Outside the headless shell, fullscreen is requested by the page itself. An absent state does
  // not compare equal to the text, so requests for position or size alone pass this branch by.
  if (request.state == "fullscreen" && !info_.is_headless_shell) {
    WebView* page = nullptr;
    CommandStatus status = ActiveViewById(target_id, &page, false);
    if (status.IsError())
      return status;
    base::DictValue script;
    base::DictSetString(script, "expression",
                        "document.documentElement.requestFullscreen()");
    // Browsers refuse requestFullscreen() without a user gesture. Awaiting the promise holds back
    // the reply until the request has settled, so the bounds read next already show the outcome.
    base::DictSetBool(script, "userGesture", true);
    base::DictSetBool(script, "awaitPromise", true);
    // The page may close while the script runs; it stays until let go.
    std::unique_ptr<ScopedViewLock> lock = page->CreateViewLock();
    status = page->IssueCommand("Runtime.evaluate", script);
    // The page is not used after this point, so the lock can go before the status is looked at, on
    // success and on error alike.
    lock.reset();
    if (status.IsError())
      return status;
    status = FetchWindowBounds(window->id, window);
    if (status.IsError())
      return status;
    if (window->state == "fullscreen")
      return CommandStatus();
    return WindowStateError("fullscreen", window->state);
  }

  // Replaces the bounds left from the restore above, so its "normal" state is not sent along with
  // the request.
  base::DictSetDict(params, "bounds", BuildBoundsDict(request));
  CommandStatus status = SendWindowBounds(params);
  if (status.code() == kUnknownCommand)
    return CommandStatus();
  if (status.IsError())
    return status;
  // Parts that were not requested count as met; an empty request is therefore satisfied without
  // waiting.
  status = WaitForWindow(window, [window, &request] {
    return (!request.position || (window->left == request.position->first &&
                                  window->top == request.position->second)) &&
           (!request.size || (window->width == request.size->first &&
                              window->height == request.size->second)) &&
           (!request.state || window->state == *request.state);
  });
  if (status.IsError())
    return status;
  // A request for position or size alone ends with OK here, even if the window settled on other
  // values before the time ran out.
  if (!request.state || request.state->empty())
    return CommandStatus();

  status = FetchWindowBounds(window->id, window);
  if (status.IsError())
    return status;
  if (window->state == *request.state)
    return CommandStatus();
  // The window stayed normal although maximizing was accepted, so it is resized to fill the screen
  // instead.
  if (*request.state == "maximized" && window->state == "normal")
    return MaximizeByScreenSize(target_id, std::move(params));

  // Repeats the whole request, not just the reading, up to ten times. The error then names the
  // last state read.
  for (int attempt = 0; attempt < kStateRetries; ++attempt) {
    base::DictSetDict(params, "bounds", BuildBoundsDict(request));
    // The bounds read back below decide whether the state was reached.
    std::ignore = SendWindowBounds(params);
    WaitClock::Sleep(kStateRetryDelay);
    status = FetchWindowBounds(window->id, window);
    if (status.IsError())
      return status;
    if (window->state == *request.state)
      return CommandStatus();
  }
  return WindowStateError(*request.state, window->state);
}

// Sends the request and polls the target list until the id is gone, since the reply alone does not
// show that the target has closed.
CommandStatus BrowserImpl::CloseTarget(const std::string& id) {
  base::DictValue params;
  base::DictSetString(params, "targetId", id);
  // The request and the wait for the target to go share one time budget.
  const Deadline deadline(kCloseWait);
  CommandStatus status =
      client_->IssueCommandWithDeadline("Target.closeTarget", params, &deadline);
  if (status.IsError())
    return status;
  while (true) {
    // Checked before each poll, so a target still listed when the budget is used up gives this
    // message and not one more request.
    if (deadline.IsExpired())
      return CommandStatus::UnknownError(
          "failed to close window in 20 seconds");
    TargetList targets;
    status = GetTargetList(client_.get(), &deadline, &targets);
    // Closing the last window ends the browser.
    if (status.code() == kDisconnected)
      return CommandStatus();
    if (status.IsError())
      return status;
    if (!IsTargetOfList(targets, id))
      return CommandStatus();
    WaitClock::Sleep(kClosePoll);
  }
}

CommandStatus BrowserImpl::CloseView(const std::string& id) {
  CommandStatus status = CloseTarget(id);
  if (status.IsError())
    return status;
  // The view is dropped at once, without waiting for the next refresh. An id with no entry of its
  // own, such as that of a page inside a tab, leaves the list unchanged. The loop has to stop
  // after the erase, which may invalidate the iterator.
  for (auto it = views_.begin(); it != views_.end(); ++it) {
    if ((*it)->IdText() == id) {
      views_.erase(it);
      break;
    }
  }
  return CommandStatus();
}

CommandStatus BrowserImpl::BringToFront(const std::string& id) {
  WebView* view = nullptr;
  // A service worker has no window to raise, so this is a success without a command. An id that is
  // not found is still sent, and the browser decides.
  if (ViewById(id, &view).IsOk() && view->IsServiceWorker())
    return CommandStatus();
  base::DictValue params;
  base::DictSetString(params, "targetId", id);
  return client_->IssueCommand("Target.activateTarget", params);
}

CommandStatus BrowserImpl::AllowInsecureCerts() {
  base::DictValue params;
  base::DictSetBool(params, "ignore", true);
  return client_->IssueCommand("Security.setIgnoreCertificateErrors", params);
}

// Sets the permission for a pair of addresses: the page's own and that of the frame asking. For a
// page A with a frame from B, origin is A and embeddedOrigin is B.
CommandStatus BrowserImpl::GrantPermission(base::DictValue descriptor,
                                           PermissionState state,
                                           WebView* page,
                                           const std::string& frame_id) {
  std::string url;
  // Failing to read the address is not an error here; the request then goes out with an empty
  // origin.
  if (page->CurrentUrl(&url).IsError())
    url.clear();
  // The page's address is the fallback when the frame's script fails or does not return a string.
  std::string embedded_origin = url;
  std::unique_ptr<base::Value> href;
  if (page->EvalScript(frame_id, "self.location.href", false, &href).IsOk() &&
      href) {
    if (const std::string* text = base::ValueGetIfString(*href))
      embedded_origin = *text;
  }
  const char* setting = nullptr;
  switch (state) {
    case PermissionState::kGranted:
      setting = "granted";
      break;
    case PermissionState::kDenied:
      setting = "denied";
      break;
    case PermissionState::kPrompt:
      setting = "prompt";
      break;
  }
  // Still null only for a value outside the three cases, which is refused before anything is sent.
  if (!setting)
    return CommandStatus::InvalidArgument("unsupported PermissionState");
  base::DictValue params;
  base::DictSetString(params, "origin", url);
  base::DictSetString(params, "embeddedOrigin", embedded_origin);
  base::DictSetDict(params, "permission", std::move(descriptor));
  base::DictSetString(params, "setting", setting);
  return client_->IssueCommand("Browser.setPermission", params);
}

}  // namespace webdriver
