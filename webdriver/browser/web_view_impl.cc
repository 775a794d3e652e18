/*
 * Implements the view the driver holds on a browser target: a tab, a page, a frame with a target
 * of its own, or a service worker. The factories give a view the helpers its kind needs, and
 * methods test for a missing helper instead of asking for the kind. Commands go out through the
 * view's client, which also pumps incoming events to the registered listeners; waits are
 * conditions that the client re-evaluates while it pumps. Frames point up to their parent and
 * pages to their tab, and look-ups climb these links. Code that pumps can see its own view detach,
 * so such code holds a WebViewLock, which puts off the view's removal until the outermost lock is
 * released.
 */
#include "webdriver/browser/web_view_impl.h"

#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "webdriver/browser/bidi_tracker.h"
#include "webdriver/browser/cast_sink_watcher.h"
#include "webdriver/browser/device_emulation_applier.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/download_dir_setter.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/fedcm_dialog_watcher.h"
#include "webdriver/browser/frame_tracker.h"
#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/heap_snapshot_collector.h"
#include "webdriver/browser/input_dispatch.h"
#include "webdriver/browser/key_event.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/navigation_tracker.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/network_throttle_applier.h"
#include "webdriver/browser/page_script_helpers.h"
#include "webdriver/browser/target_tracker.h"
#include "webdriver/browser/touch_event.h"

namespace webdriver {

namespace {

// How long a navigation wait gives a page that has been silent since it
// last left a question unanswered.
constexpr base::TimeDelta kSilentPageWait = base::TimeDelta::FromSeconds(3);

// Moves a value to the heap for the callers that hand results out through a unique_ptr.
std::unique_ptr<base::Value> NewValue(base::Value value) {
  return base::ValueNewOnHeap(std::move(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// WebViewLock

WebViewLock::WebViewLock(WebViewImpl* view) {
  // A null view gives a lock with no entries, so its destructor has nothing to release.
  if (!view) return;
  // Each entry remembers whether the view was already locked, which lets nested locks share one
  // flag. With a page locked by an outer lock, an inner lock on one of its frames records (frame,
  // false), (page, true), and on release frees the frame alone.
  auto take = [this](WebViewImpl* v) {
    entries_.emplace_back(v, v->locked_);
    v->locked_ = true;
  };
  // Entries run from the innermost view outwards. The destructor relies on this order: it may
  // destroy a view and then go on to that view's ancestors.
  for (WebViewImpl* v = view; v; v = v->parent_) take(v);
  // For a page without a tab, Tab() is the root just taken in the loop, so it is entered a second
  // time, now as already locked. The destructor stops at that second entry, after the first one
  // has released the view.
  take(view->Tab());
}

WebViewLock::~WebViewLock() {
  for (auto& [view, was_locked] : entries_) {
    // That view and those after it belong to an outer lock.
    if (was_locked) break;
    // A view still attached just loses its mark. One that detached while the lock was held was
    // kept for the lock's holder, and its owner is told to remove it below.
    if (!view->detached_) {
      view->locked_ = false;
      continue;
    }
    // The flag is cleared before the removal, because the view may be gone once its owner has been
    // told.
    view->locked_ = false;
    // The owner is told which view goes, not just its id: the target may
    // have been attached again meanwhile, and its new view must stay.
    if (WebViewImpl* parent = view->parent_) {
      parent->frame_tracker_->RemoveChildView(view);
    } else if (TargetListTracker* pages = view->Tab()->page_tracker_.get()) {
      // The tab's active page is not this one any more (it was cleared when
      // this page detached, or is the page that replaced it) and stays.
      pages->RemovePageView(view);
    }
    // Otherwise the view is a page the browser made without a tab (its
    // target closed while a command held it, e.g. a script closing its own
    // window): no tab can remove it, so it stays, detached, in the browser's
    // list until the next target list no longer names it.
    // A removal destroyed the view; the remaining entries are its ancestors,
    // which stay.
  }
}

// ---------------------------------------------------------------------------
// Construction

// Tells whether a page has said anything (an event, a reply) since it last
// left a question unanswered until its deadline. A page that stays silent
// is most likely hung, and the waits on it are shortened until it speaks.
class SilenceWatch : public DizIrireEventListener {
 public:
  // The watch registers itself here and unregisters in its destructor, so the client must outlive
  // it; the view's destructor sees to that.
  explicit SilenceWatch(DizIrireClient* client) : client_(client) {
    client_->AddListener(this);
  }
  ~SilenceWatch() override { client_->DropListener(this); }

  // The watch sends nothing when a connection starts; it just counts what arrives.
  bool WantsConnectNotice() const override { return false; }
  CommandStatus OnProtocolEvent(DizIrireClient*, const std::string&,
                                const base::DictValue&) override {
    ++heard_;
    return CommandStatus();
  }
  CommandStatus OnCommandDone(DizIrireClient*, const std::string&,
                              const base::DictValue*,
                              const Deadline&) override {
    ++heard_;
    return CommandStatus();
  }

  // Remembers the count at the moment a question went unanswered. If heard_ is 5, silent_since_
  // becomes 5 and the page counts as silent; the next event or reply makes heard_ 6, the two
  // differ, and the silence is over with no reset needed.
  void MarkUnanswered() { silent_since_ = heard_; }
  // Before the first unanswered question silent_since_ is empty, and an empty optional equals no
  // count, so a new page is not taken for silent even while heard_ is 0.
  bool IsSilent() const { return silent_since_ == heard_; }

 private:
  DizIrireClient* client_;
  uint64_t heard_ = 0;
  std::optional<uint64_t> silent_since_;
};

// Sets identity, kind and client only. Trackers, policies and the link from the client back to the
// view are added by the page constructor below or by the factory that calls this one.
WebViewImpl::WebViewImpl(Kind kind, std::string id, bool w3c,
                         const BrowserInfo* browser_info,
                         std::unique_ptr<DizIrireClient> client)
    : id_(std::move(id)),
      w3c_(w3c),
      browser_info_(browser_info),
      client_(std::move(client)),
      is_service_worker_(kind == Kind::kServiceWorker),
      is_tab_(kind == Kind::kTab) {}

// Builds both whole pages and frames with their own target; a non-null parent makes the view a
// frame. Delegating with Kind::kPage leaves the service worker and tab flags false.
WebViewImpl::WebViewImpl(std::string id, bool w3c, WebViewImpl* parent,
                         WebViewImpl* tab, const BrowserInfo* browser_info,
                         std::unique_ptr<DizIrireClient> client,
                         std::optional<MobileDevice> device,
                         std::string page_load_strategy,
                         bool auto_accept_beforeunload)
    : WebViewImpl(Kind::kPage, std::move(id), w3c, browser_info,
                  std::move(client)) {
  parent_ = parent;
  owning_tab_ = tab;
  auto_accept_beforeunload_ = auto_accept_beforeunload;
  DizIrireClient* c = client_.get();
  frame_tracker_ = std::make_unique<FrameContextTracker>(c, this);
  // Without browser information the applier is given major version 0.
  device_emulation_ = std::make_unique<DeviceEmulationApplier>(
      c, device, browser_info_ ? browser_info_->major_version : 0);
  geolocation_ = std::make_unique<GeolocationPinner>(c);
  network_throttle_ = std::make_unique<NetworkThrottleApplier>(c);
  heap_snapshot_ = std::make_unique<HeapSnapshotCollector>(c);
  c->SetAutoAcceptBeforeunload(auto_accept_beforeunload);
  // Only the headless shell gets a download setter. For other browsers the pointer stays null, and
  // ApplyDownloadDir then reports success without sending a command.
  if (browser_info_ && browser_info_->is_headless_shell)
    download_dir_ = std::make_unique<DownloadDirSetter>(c);
  // Load waiting belongs to the page as a whole, so a frame gets neither a policy nor a silence
  // watch. DoesNotWaitForLoads asks the frame's parent instead, and AwaitPendingNavigations
  // refuses to run on a frame.
  if (!parent_) {
    load_wait_policy_ = MakeLoadWaitPolicy(page_load_strategy);
    silence_watch_ = std::make_unique<SilenceWatch>(c);
  }
  c->SetOwningView(this);
}

// The resets are written out so that the order holds however the members are declared. A new
// helper that listens on the client needs its reset above that of client_, since its destructor
// may still use the client to unregister, as SilenceWatch does.
WebViewImpl::~WebViewImpl() {
  // Listeners go before the client they are registered with.
  silence_watch_.reset();
  fedcm_watcher_.reset();
  cast_watcher_.reset();
  heap_snapshot_.reset();
  download_dir_.reset();
  network_throttle_.reset();
  geolocation_.reset();
  device_emulation_.reset();
  load_wait_policy_.reset();
  page_tracker_.reset();
  frame_tracker_.reset();
  client_.reset();
}

// The view gets no trackers and no load policy. Methods that need a helper either pass the worker
// by with success, as the overrides do, or report an error, as the heap snapshot does.
std::unique_ptr<WebViewImpl> WebViewImpl::CreateServiceWorkerView(
    std::string id, bool w3c, const BrowserInfo* browser_info,
    std::unique_ptr<DizIrireClient> client) {
  std::unique_ptr<WebViewImpl> view(new WebViewImpl(
      Kind::kServiceWorker, std::move(id), w3c, browser_info,
      std::move(client)));
  view->client_->SetOwningView(view.get());
  return view;
}

// A tab has no page helpers of its own. The device, load strategy, beforeunload setting and
// listener list are stored here for MakeChildPageView, which applies them to pages created later.
// The list is kept as a plain pointer, may be null, and has to outlive the tab.
std::unique_ptr<WebViewImpl> WebViewImpl::CreateTabView(
    std::string id, bool w3c, const BrowserInfo* browser_info,
    std::unique_ptr<DizIrireClient> client, std::optional<MobileDevice> device,
    std::string page_load_strategy, bool auto_accept_beforeunload,
    const PageListenerList* page_listeners) {
  std::unique_ptr<WebViewImpl> view(new WebViewImpl(
      Kind::kTab, std::move(id), w3c, browser_info, std::move(client)));
  view->page_tracker_ =
      std::make_unique<TargetListTracker>(view->client_.get(), view.get());
  view->page_listeners_ = page_listeners;
  view->mobile_device_ = std::move(device);
  view->page_load_strategy_ = std::move(page_load_strategy);
  view->auto_accept_beforeunload_ = auto_accept_beforeunload;
  view->client_->SetOwningView(view.get());
  return view;
}

// Makes a page on a client supplied by the caller. The tab may be null; Tab() then answers with
// the page itself, which has no page tracker.
std::unique_ptr<WebViewImpl> WebViewImpl::CreatePageView(
    std::string id, bool w3c, WebViewImpl* tab,
    const BrowserInfo* browser_info, std::unique_ptr<DizIrireClient> client,
    std::optional<MobileDevice> device, std::string page_load_strategy,
    bool auto_accept_beforeunload) {
  return std::make_unique<WebViewImpl>(
      std::move(id), w3c, nullptr, tab, browser_info, std::move(client),
      std::move(device), std::move(page_load_strategy),
      auto_accept_beforeunload);
}

// Makes a page that takes its settings from the tab. They are copied, so the tab keeps its own for
// the next page; without_device leaves out the tab's mobile device for this page alone.
std::unique_ptr<WebViewImpl> WebViewImpl::MakeChildPageView(
    WebViewImpl* tab, const std::string& session_id,
    const std::string& target_id, bool without_device) {
  auto client =
      std::make_unique<DizIrireClientImpl>(target_id, session_id, false);
  client->SetPageRoot(true);
  // The clients get plain pointers and the tab's list keeps ownership, so one listener can serve
  // several pages.
  if (tab->page_listeners_) {
    for (const auto& listener : *tab->page_listeners_)
      client->AddListener(listener.get());
  }
  std::optional<MobileDevice> device;
  if (!without_device) device = tab->mobile_device_;
  return std::make_unique<WebViewImpl>(
      target_id, tab->w3c_, nullptr, tab, tab->browser_info_,
      std::move(client), std::move(device), tab->page_load_strategy_,
      tab->auto_accept_beforeunload_);
}

// The client is named by the session while the view is named by the frame's target, so IdText()
// gives the target id. Tab, browser information and beforeunload setting come from the parent.
std::unique_ptr<WebViewImpl> WebViewImpl::MakeFrameView(
    WebViewImpl* parent, const std::string& session_id,
    const std::string& frame_target_id) {
  auto client =
      std::make_unique<DizIrireClientImpl>(session_id, session_id, false);
  // No device is passed, and the empty load strategy is accepted only because the parent is
  // non-null: the constructor then skips MakeLoadWaitPolicy, whose CHECK would stop the process on
  // an empty name.
  auto view = std::make_unique<WebViewImpl>(
      frame_target_id, parent->w3c_, parent, parent->owning_tab_,
      parent->browser_info_, std::move(client), std::nullopt, std::string(),
      parent->auto_accept_beforeunload_);
  // Loading in the frame's own target counts for the page.
  LoadWaitPolicy* policy = parent->Root()->load_wait_policy_.get();
  // Under "none" no wait looks at the loading state, so the frame's events need not reach the
  // policy.
  if (policy && !policy->DoesNotWaitForLoads())
    view->client_->AddListener(policy);
  return view;
}

// The view may detach while its client is attaching. The lock keeps it until the status has been
// computed; the view can then be removed as the lock goes, so a caller must not count on the
// pointer after an error.
CommandStatus WebViewImpl::AttachClientToParent(WebViewImpl* view,
                                                DizIrireClient* parent_client) {
  WebViewLock lock(view);
  return view->client_->AttachToParent(parent_client);
}

CommandStatus WebViewImpl::AttachClientToRootParent(WebViewImpl* new_view,
                                                    WebViewImpl* existing_view) {
  // Climbs from the existing view's client to the one that has no parent, so the new client is
  // attached to the top of the chain and not to a session nested within it.
  DizIrireClient* top = existing_view->client_.get();
  while (top->ParentClient()) top = top->ParentClient();
  return AttachClientToParent(new_view, top);
}

// Both "normal" and "eager" use the same tracker and differ in its last argument. An unknown name
// ends the process, so the strategy must have been validated before a view is made.
std::unique_ptr<LoadWaitPolicy> WebViewImpl::MakeLoadWaitPolicy(
    const std::string& strategy) {
  if (strategy == "none") return std::make_unique<NoWaitPolicy>();
  if (strategy == "normal")
    return std::make_unique<LoadStateTracker>(client_.get(), this, false);
  CHECK(strategy == "eager") << "unknown page load strategy " << strategy;
  return std::make_unique<LoadStateTracker>(client_.get(), this, true);
}

// Marks the view, its client and, recursively, the views of its frames. Nothing is destroyed here:
// a command may still be running on one of them, and the release of its lock handles the removal.
void WebViewImpl::MarkDetached() {
  detached_ = true;
  client_->MarkUnattached();
  if (frame_tracker_)
    frame_tracker_->ForEachChildView(
        [](WebViewImpl* child) { child->MarkDetached(); });
}

WebViewImpl* WebViewImpl::Root() {
  WebViewImpl* view = this;
  while (view->parent_) view = view->parent_;
  return view;
}

// Does not return null: without an owning tab the root stands in for it. The result therefore need
// not be a tab, and callers test its page_tracker_ before they use it.
WebViewImpl* WebViewImpl::Tab() {
  WebViewImpl* root = Root();
  return root->owning_tab_ ? root->owning_tab_ : root;
}

// ---------------------------------------------------------------------------
// Accessors and forwarding

bool WebViewImpl::IsServiceWorker() const { return is_service_worker_; }
bool WebViewImpl::IsTab() const { return is_tab_; }
std::string WebViewImpl::IdText() const { return id_; }
std::string WebViewImpl::FlatSessionId() const {
  return client_->FlatSessionId();
}
bool WebViewImpl::HasCrashed() const { return client_->HasCrashed(); }
CommandStatus WebViewImpl::PumpUntil(
    const DizIrireClient::PumpCondition& condition, const Deadline& deadline) {
  return client_->PumpUntil(condition, deadline);
}
CommandStatus WebViewImpl::PumpPendingEvents() {
  return client_->PumpPendingEvents();
}
CommandStatus WebViewImpl::InjectBidiMapper(std::string mapper_script,
                                            bool inherit_permissions) {
  return client_->InjectBidiMapper(mapper_script, inherit_permissions);
}
CommandStatus WebViewImpl::PostBidiOverChannel(base::DictValue message) {
  return client_->PostBidiOverChannel(std::move(message));
}
CommandStatus WebViewImpl::IssueCommand(const std::string& method,
                                        const base::DictValue& params) {
  return client_->IssueCommand(method, params);
}
CommandStatus WebViewImpl::IssueCommandForSocketClient(
    const std::string& method, const base::DictValue& params,
    int client_command_id) {
  return client_->IssueCommandForSocketClient(method, params,
                                              client_command_id);
}
// On an error the caller's value is left as it was.
CommandStatus WebViewImpl::IssueCommandForResult(
    const std::string& method, const base::DictValue& params,
    std::unique_ptr<base::Value>* value) {
  base::DictValue result;
  CommandStatus status = client_->IssueCommandForResult(method, params, &result);
  if (status.IsError()) return status;
  *value = NewValue(base::ValueFromDict(std::move(result)));
  return status;
}

DeviceEmulationApplier* WebViewImpl::DeviceEmulation() {
  return device_emulation_.get();
}
FrameContextTracker* WebViewImpl::FrameTracker() const {
  return frame_tracker_.get();
}
TargetListTracker* WebViewImpl::PageTracker() const {
  return page_tracker_.get();
}
// Tab() is not const because it returns a mutable view, but it changes nothing, so casting const
// away here is harmless.
std::string WebViewImpl::OwningTabId() const {
  return const_cast<WebViewImpl*>(this)->Tab()->id_;
}
bool WebViewImpl::IsDetached() const { return detached_; }

// A frame has no policy and takes its parent's answer, climbing until a view with a policy is
// found.
bool WebViewImpl::DoesNotWaitForLoads() {
  if (load_wait_policy_) return load_wait_policy_->DoesNotWaitForLoads();
  if (parent_) return parent_->DoesNotWaitForLoads();
  // A service worker (or a tab) has no loads of its own to wait for.
  return true;
}

void WebViewImpl::SetWatchedFrame(const std::string& frame) {
  if (is_service_worker_ || !load_wait_policy_) return;
  load_wait_policy_->SetCurrentFrame(frame);
}

// An empty name means the view's own main frame. A view without a frame tracker, such as a tab or
// service worker, yields null for any other name.
WebView* WebViewImpl::ViewForFrame(const std::string& frame) {
  if (frame.empty()) return this;
  return frame_tracker_ ? frame_tracker_->FindViewForFrame(frame) : nullptr;
}

// Can be called on a frame or page as well as on the tab, because the look-up starts from Tab().
// For a page made without a tab there is no page tracker, and the call fails.
CommandStatus WebViewImpl::FindActivePage(WebView** page) {
  WebViewImpl* tab = Tab();
  if (!tab->page_tracker_)
    return CommandStatus::UnknownError("page tracker not found");
  return tab->page_tracker_->GetActivePage(page);
}

bool WebViewImpl::HasOpenDialog() { return client_->HasOpenDialog(); }
CommandStatus WebViewImpl::OpenDialogText(std::string* text) {
  return client_->OpenDialogText(text);
}
CommandStatus WebViewImpl::OpenDialogType(std::string* type) {
  return client_->OpenDialogType(type);
}
CommandStatus WebViewImpl::AnswerDialog(
    bool accept, const std::optional<std::string>& prompt_text) {
  return client_->AnswerDialog(accept, prompt_text);
}

std::unique_ptr<WebViewLock> WebViewImpl::MakeViewLock() {
  return std::make_unique<WebViewLock>(this);
}
std::unique_ptr<ScopedViewLock> WebViewImpl::CreateViewLock() {
  return MakeViewLock();
}

// ---------------------------------------------------------------------------
// Navigation and history

CommandStatus WebViewImpl::CurrentUrl(std::string* url) {
  base::DictValue result;
  CommandStatus status = client_->IssueCommandForResult(
      "Page.getNavigationHistory", base::DictValue(), &result);
  if (status.IsError()) return status;
  std::optional<int32_t> index = base::DictFindInt(result, "currentIndex");
  if (!index)
    return CommandStatus::UnknownError(
        "navigation history missing currentIndex");
  const base::ListValue* entries = base::DictFindList(result, "entries");
  if (!entries)
    return CommandStatus::UnknownError("navigation history missing entries");
  const base::DictValue* entry = nullptr;
  // The sign is tested before the cast: -1 as a size_t would be a huge number. An index out of
  // range and an entry that is not a dictionary both leave entry null and share the error below.
  if (*index >= 0 && static_cast<size_t>(*index) < entries->size())
    entry = base::ValueGetIfDict(base::ListAt(*entries, *index));
  if (!entry)
    return CommandStatus::UnknownError("navigation history missing entry");
  const std::string* entry_url = base::DictFindString(*entry, "url");
  if (!entry_url)
    return CommandStatus::UnknownError(
        "navigation history entry is missing url");
  *url = *entry_url;
  return CommandStatus();
}

CommandStatus WebViewImpl::Navigate(const std::string& url,
                                    const Deadline& deadline) {
  // A javascript: URL would run a script in the current page instead of loading a document. The
  // comparison ignores case, so "JavaScript:" is refused too.
  if (base::HasPrefix(url, "javascript:", base::CaseSensitivity::kInsensitiveAscii))
    return CommandStatus::UnknownError("unsupported protocol");
  base::DictValue params;
  params.SetString("url", url);
  // When loads are not waited for, the reply to the navigation is not awaited either, so a slow
  // server cannot hold up the command. The load already under way is stopped first.
  if (DoesNotWaitForLoads()) {
    // Stopping an idle page fails harmlessly; the navigation reports.
    std::ignore = client_->IssueCommandWithDeadline("Page.stopLoading",
                                                    base::DictValue(), &deadline);
    return client_->IssueCommandDiscardReply("Page.navigate", params);
  }
  return client_->IssueCommandWithDeadline("Page.navigate", params, &deadline);
}

CommandStatus WebViewImpl::ReloadPage(const Deadline& deadline) {
  return client_->IssueCommandWithDeadline(
      "Page.reload", base::DictValue().SetBool("ignoreCache", false),
      &deadline);
}

CommandStatus WebViewImpl::FreezePage(const Deadline& deadline) {
  return client_->IssueCommandWithDeadline(
      "Page.setWebLifecycleState",
      base::DictValue().SetCString("state", "frozen"), &deadline);
}

CommandStatus WebViewImpl::ThawPage(const Deadline& deadline) {
  return client_->IssueCommandWithDeadline(
      "Page.setWebLifecycleState",
      base::DictValue().SetCString("state", "active"), &deadline);
}

// A step past either end of the history succeeds without doing anything. With 3 entries and
// currentIndex 2, a delta of 1 gives target 3 and returns at once, while -1 navigates to the entry
// at index 1.
CommandStatus WebViewImpl::StepHistory(int delta, const Deadline& deadline) {
  base::DictValue result;
  CommandStatus status = client_->IssueCommandForResult(
      "Page.getNavigationHistory", base::DictValue(), &result);
  if (status.IsError()) return status;
  std::optional<int32_t> index = base::DictFindInt(result, "currentIndex");
  if (!index)
    return CommandStatus::UnknownError("DizIrire didn't return currentIndex");
  const base::ListValue* entries = base::DictFindList(result, "entries");
  if (!entries)
    return CommandStatus::UnknownError("DizIrire didn't return entries");
  // The sum is made in 64 bits, since the index plus an extreme delta could overflow an int.
  int64_t target = static_cast<int64_t>(*index) + delta;
  if (target < 0 || static_cast<size_t>(target) >= entries->size())
    return CommandStatus();
  const base::DictValue* entry =
      base::ValueGetIfDict(base::ListAt(*entries, target));
  if (!entry) return CommandStatus();
  // The browser navigates by the entry's own id, which is not its position in the list.
  std::optional<int32_t> entry_id = base::DictFindInt(*entry, "id");
  if (!entry_id)
    return CommandStatus::UnknownError("history entry does not have an id");
  return client_->IssueCommandWithDeadline(
      "Page.navigateToHistoryEntry",
      base::DictValue().SetInt("entryId", *entry_id), &deadline);
}

// ---------------------------------------------------------------------------
// Pending navigations and the active page

CommandStatus WebViewImpl::SettleCondition(const std::string& frame,
                                           const Deadline& deadline,
                                           bool* done) {
  // A child frame the tracker no longer knows has gone, so nothing loads
  // in it; the page's own frame is unknown only between its documents'
  // contexts, while it loads.
  if (!frame.empty() && frame != id_ && frame_tracker_ &&
      !frame_tracker_->IsKnownFrame(frame)) {
    *done = true;
    return CommandStatus();
  }
  // The pending check runs first, and its error is returned before dialogs are looked at. An open
  // dialog then ends the wait even if nothing is pending, because the dialog blocks the page until
  // it is answered.
  bool pending = false;
  CommandStatus status = HasPendingNavigation(deadline, &pending);
  if (status.IsError()) return status;
  if (client_->HasOpenDialog()) {
    std::string text;
    if (client_->OpenDialogText(&text).IsError())
      return CommandStatus::UnexpectedAlertOpen();
    return CommandStatus::UnexpectedAlertOpen("{Alert text : " + text + "}");
  }
  *done = !pending;
  return CommandStatus();
}

CommandStatus WebViewImpl::AwaitPendingNavigations(const std::string& frame,
                                                   const Deadline& deadline,
                                                   bool stop_load_on_timeout) {
  if (parent_)
    return CommandStatus(
        kUnknownError,
        "Call WaitForPendingNavigations only on the parent WebView");
  VLOG(0) << "Waiting for pending navigations...";
  // An empty frame means the page's main frame, which shares the view's id. SettleCondition
  // compares against that id so as not to take the main frame for one that has gone.
  const std::string frame_id = frame.empty() ? id_ : frame;
  // A page that answered none of the wait's questions before its deadline
  // is hung (a script in an endless loop, say), not slow to load: stopping
  // its load would only wait on it again.
  bool page_answered = false;
  // A page silent since it last left a question unanswered gets a few
  // seconds; once it answers, it is waited for as long as any other.
  std::optional<Deadline> silent_deadline;
  if (silence_watch_ && silence_watch_->IsSilent())
    silent_deadline.emplace(kSilentPageWait, &deadline);
  const Deadline* wait_deadline = silent_deadline ? &*silent_deadline : &deadline;
  // wait_deadline is captured by reference, so when the loop below switches to the full deadline
  // the same condition follows it. The condition must not outlive this call, as it refers to
  // locals.
  DizIrireClient::PumpCondition condition = base::BindReusable(
      [this, frame_id, &wait_deadline, &page_answered](bool* done) {
        CommandStatus status = SettleCondition(frame_id, *wait_deadline, done);
        if (status.IsOk()) page_answered = true;
        return status;
      });
  WebViewLock lock(this);
  CommandStatus status;
  while (true) {
    // These two codes mean the document was replaced while it was being asked, which is normal
    // during a navigation, so the question is put again to the new document.
    do {
      status = client_->PumpUntil(condition, *wait_deadline);
    } while (status.code() == kNoSuchExecutionContext ||
             status.code() == kAbortedByNavigation);
    // Decides whether a timeout was only that of the shortened wait. A silent page first gets 3
    // seconds; if it answers or sends an event in that time, the loop runs again with the caller's
    // deadline, say 300 seconds. If it stays silent the timeout stands. The silence watch exists
    // whenever the short deadline is in use, so it needs no null test.
    if (status.code() != kTimeout || wait_deadline == &deadline ||
        (!page_answered && silence_watch_->IsSilent()))
      break;
    wait_deadline = &deadline;
  }

  if (status.code() == kTargetDetached) {
    // A navigation moved the page to a new target of its tab.
    WebViewImpl* tab = Tab();
    // The lock taken above keeps this detached view, and its tab, usable while the tab waits for
    // the replacement page. The new page then runs its own wait under the same deadline, so the
    // handover gives no extra time.
    CommandStatus handover = tab->AwaitActivePage(deadline);
    if (handover.IsError()) return handover;
    WebView* active = nullptr;
    handover = tab->FindActivePage(&active);
    if (handover.IsError()) return handover;
    // The active page's wait did its own stopping and logging; only its
    // failure ends this one early.
    handover =
        active->AwaitPendingNavigations("", deadline, stop_load_on_timeout);
    if (handover.IsError()) return handover;
    status = handover;
  }

  if (stop_load_on_timeout && status.code() == kTimeout && page_answered) {
    VLOG(0) << "Timed out. Stopping navigation...";
    // The policy is told of the timeout for the stop and the wait that follows, and the mark is
    // taken back afterwards so that later waits start without it.
    if (load_wait_policy_) load_wait_policy_->SetTimedOut(true);
    // The stop and the wait after it share one short time budget.
    Deadline short_deadline(base::TimeDelta::FromSeconds(10));
    // The timeout is what is reported, whether or not the stop worked.
    std::ignore = client_->IssueCommandWithDeadline(
        "Page.stopLoading", base::DictValue(), &short_deadline);
    CommandStatus after_stop = client_->PumpUntil(condition, short_deadline);
    if (load_wait_policy_) load_wait_policy_->SetTimedOut(false);
    // If loading settles after the stop, status keeps the timeout. An error found in this second
    // wait, such as an open dialog, replaces it.
    if (after_stop.IsError()) status = after_stop;
  }
  VLOG(0) << "Done waiting for pending navigations. Status: "
          << (status.IsOk() ? std::string("ok") : status.message());
  return status;
}

CommandStatus WebViewImpl::HasPendingNavigation(const Deadline& deadline,
                                                bool* pending) {
  // Views with a policy answer for themselves. A question that timed out is noted in the silence
  // watch, which is what shortens the next AwaitPendingNavigations on this page.
  if (load_wait_policy_) {
    CommandStatus status =
        load_wait_policy_->HasPendingNavigation(deadline, pending);
    if (status.code() == kTimeout && silence_watch_)
      silence_watch_->MarkUnanswered();
    return status;
  }
  // A service worker loads no documents: window commands that wait for
  // navigations before they run pass it at once.
  if (is_service_worker_) {
    *pending = false;
    return CommandStatus();
  }
  WebViewImpl* tab = Tab();
  bool has_page = false;
  // A failed look-up leaves has_page false, handled just below.
  std::ignore = tab->HasActivePage(deadline, &has_page);
  // A tab between two pages counts as pending: the next page is expected to appear, and a wait
  // that ended here would find nothing to act on.
  if (!has_page) {
    *pending = true;
    return CommandStatus();
  }
  WebView* active = nullptr;
  CommandStatus status = FindActivePage(&active);
  if (status.IsError()) return status;
  return active->HasPendingNavigation(deadline, pending);
}

// Pumps the tab's client until its tracker knows an active page. AwaitPendingNavigations relies on
// this when a navigation has moved the page to a new target.
CommandStatus WebViewImpl::AwaitActivePage(const Deadline& deadline) {
  if (!is_tab_)
    return CommandStatus::UnknownError(
        "Call WaitForActivePage only on the parent WebView");
  WebViewLock lock(this);
  DizIrireClient::PumpCondition condition =
      base::BindReusable([this, &deadline](bool* met) {
        return HasActivePage(deadline, met);
      });
  CommandStatus status;
  do {
    status = client_->PumpUntil(condition, deadline);
  } while (status.code() == kNoSuchExecutionContext ||
           status.code() == kAbortedByNavigation);
  return status;
}

// Only a tab has a page tracker; a frame passes the question to its parent, and any other view
// answers false. The call itself succeeds in every case.
CommandStatus WebViewImpl::HasActivePage(const Deadline& deadline,
                                         bool* has_page) {
  if (page_tracker_) {
    bool unset = true;
    // The tracker only reads its own state; it cannot fail.
    std::ignore = page_tracker_->IsActivePageUnset(&unset);
    *has_page = !unset;
  } else if (parent_) {
    return parent_->HasActivePage(deadline, has_page);
  } else {
    *has_page = false;
  }
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Input

CommandStatus WebViewImpl::SendInputCommand(const std::string& method,
                                            const base::DictValue& params,
                                            bool wait) {
  return wait ? client_->IssueCommand(method, params)
              : client_->IssueCommandDiscardReply(method, params);
}

CommandStatus WebViewImpl::MouseEventsAsTouch(
    const std::vector<MouseEvent>& events) {
  // The pause only lets touch emulation settle; the events below report.
  std::ignore = client_->IssueCommand(
      "Runtime.evaluate",
      base::DictValue()
          .SetCString("expression",
                      "new Promise(x => setTimeout(() => setTimeout(x, 20), "
                      "20))")
          .SetBool("awaitPromise", true));
  for (const MouseEvent& event : events) {
    // Some mouse events have no touch counterpart and give no parameters; they are skipped without
    // an error.
    std::optional<base::DictValue> params = MouseEventAsTouchParams(event);
    if (!params) continue;
    CommandStatus status =
        client_->IssueCommand("Input.dispatchTouchEvent", *params);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus WebViewImpl::SendMouseEvents(const std::vector<MouseEvent>& events,
                                           const std::string& frame,
                                           bool async) {
  (void)frame;
  WebViewLock lock(this);
  // With touch emulation on, the events are sent as touches, and each one is waited for even when
  // async is set.
  if (device_emulation_ && device_emulation_->EmulatesTouch())
    return MouseEventsAsTouch(events);
  for (size_t i = 0; i < events.size(); ++i) {
    // Only the last event's reply is awaited, and not even that when async is set. For 3 events
    // the first two are sent without waiting and the third waits. As replies to the earlier ones
    // are discarded, an error the browser answers to them with is not seen here.
    bool wait = !async && i + 1 == events.size();
    CommandStatus status = SendInputCommand("Input.dispatchMouseEvent",
                                            MouseEventParams(events[i]), wait);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus WebViewImpl::SendTouchEvent(const TouchEvent& event, bool async) {
  return SendInputCommand("Input.dispatchTouchEvent", TouchEventParams(event),
                          !async);
}

CommandStatus WebViewImpl::SendTouchEvents(const std::vector<TouchEvent>& events,
                                           bool async) {
  for (size_t i = 0; i < events.size(); ++i) {
    // Passes async as true for each event but the last, which keeps the caller's choice.
    CommandStatus status =
        SendTouchEvent(events[i], async || i + 1 != events.size());
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus WebViewImpl::SendMultiTouchEvent(
    const std::vector<TouchEvent>& events, bool async) {
  size_t sent = 1;
  for (const TouchEvent& event : events) {
    if (event.type == kTouchCancel) continue;
    // The time is taken anew for each event, in seconds since the Unix epoch.
    const double now =
        (base::WallClockNow() - base::WallTime::UnixEpoch()).InSecondsF();
    const bool wait = !async && sent >= events.size();
    CommandStatus status = SendInputCommand(
        "Input.dispatchTouchEvent", MultiTouchEventParams(event, now), wait);
    if (status.IsError()) return status;
    ++sent;
  }
  return CommandStatus();
}

CommandStatus WebViewImpl::SendKeyEvents(const std::vector<KeyEvent>& events,
                                         bool async) {
  for (size_t i = 0; i < events.size(); ++i) {
    bool wait = !async && i + 1 == events.size();
    CommandStatus status = SendInputCommand("Input.dispatchKeyEvent",
                                            KeyEventParams(events[i]), wait);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Cookies

CommandStatus WebViewImpl::ListCookies(std::unique_ptr<base::Value>* cookies,
                                       const std::string& current_url) {
  base::DictValue result;
  CommandStatus status;
  // For "webview" the cookies are asked for through the Page domain and current_url is not used;
  // other browsers are asked only for the cookies that apply to that URL.
  if (browser_info_ && browser_info_->browser_name == "webview") {
    status = client_->IssueCommandForResult("Page.getCookies", base::DictValue(),
                                            &result);
  } else {
    base::ListValue urls;
    urls.AppendString(current_url);
    status = client_->IssueCommandForResult(
        "Network.getCookies", base::DictValue().SetList("urls", std::move(urls)),
        &result);
  }
  if (status.IsError()) return status;
  const base::ListValue* list = base::DictFindList(result, "cookies");
  if (!list)
    return CommandStatus::UnknownError("DizIrire didn't return cookies");
  *cookies = NewValue(base::ValueFromList(base::ListClone(*list)));
  return CommandStatus();
}

CommandStatus WebViewImpl::RemoveCookie(const std::string& name,
                                        const std::string& url,
                                        const std::string& domain,
                                        const std::string& path) {
  return client_->IssueCommand("Network.deleteCookies",
                               base::DictValue()
                                   .SetString("url", url)
                                   .SetString("name", name)
                                   .SetString("domain", domain)
                                   .SetString("path", path));
}

// Optional attributes are left out instead of being sent empty. A negative expiry means none was
// given, so -1 sends no "expires" and makes a session cookie, while 0 is sent as it is.
CommandStatus WebViewImpl::PutCookie(const std::string& name,
                                     const std::string& url,
                                     const std::string& value,
                                     const std::string& domain,
                                     const std::string& path,
                                     const std::string& same_site, bool secure,
                                     bool http_only, double expiry) {
  base::DictValue params;
  params.SetString("name", name)
      .SetString("url", url)
      .SetString("value", value)
      .SetString("domain", domain)
      .SetString("path", path)
      .SetBool("secure", secure)
      .SetBool("httpOnly", http_only);
  if (!same_site.empty()) params.SetString("sameSite", same_site);
  if (expiry >= 0) params.SetDouble("expires", expiry);
  base::DictValue result;
  CommandStatus status =
      client_->IssueCommandForResult("Network.setCookie", params, &result);
  // The browser can answer without an error and still refuse the cookie. A missing "success" is an
  // empty optional, which differs from true, so it counts as a refusal as well.
  if (status.IsError() || base::DictFindBool(result, "success") != true)
    return CommandStatus::UnableToSetCookie();
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// BiDi

CommandStatus WebViewImpl::RelayBidiCommand(const base::DictValue& command,
                                            const Deadline& deadline,
                                            base::DictValue* reply) {
  WebViewLock lock(this);
  BidiTracker tracker;
  // Unregisters the tracker on every way out, including the early error returns. It is declared
  // after the tracker and so is destroyed before it, which means the client does not keep a
  // pointer to a dead listener.
  struct Registration {
    DizIrireClient* client;
    BidiTracker* tracker;
    ~Registration() { client->DropListener(tracker); }
  } registration{client_.get(), &tracker};
  client_->AddListener(&tracker);

  const base::Value* id = base::DictFind(command, "id");
  if (!id)
    return CommandStatus::UnknownError(
        "BiDi command has no 'id' of type js-uint");
  base::Value expected_id = base::ValueClone(*id);
  // The reply is recognised by its channel, so a command without a usable one is refused before
  // anything is sent; otherwise the wait could only end at the deadline.
  const std::string* channel = base::DictFindString(command, "talv:channel");
  if (!channel || channel->empty() || (*channel)[0] != '/')
    return CommandStatus::UnknownError(
        "BiDi command does not contain a non-empty string "
        "'talv:channel' with a leading '/'");
  base::DictValue received;
  // Channel and callback are set before the command is posted, so a reply that comes in while
  // posting is not missed.
  tracker.SetChannelSuffix(*channel);
  tracker.SetBidiCallback(base::BindReusable([&received](base::DictValue payload) {
    return StoreBidiReply(&received, std::move(payload));
  }));
  CommandStatus status = client_->PostBidiOverChannel(command);
  if (status.IsError()) return status;
  // Both the callback and this condition refer to locals. Waiting ends when the payload stored in
  // received matches the id of the command.
  status = client_->PumpUntil(
      base::BindReusable([&expected_id, &received](bool* met) {
        return BidiReplyArrived(&expected_id, &received, met);
      }),
      deadline);
  if (status.IsError()) return status;
  *reply = std::move(received);
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Captures and profiles

namespace {

// How a generic error of the browser is reported: printing answers bad
// parameters with one.
enum class GenericError { kAsIs, kInvalidArgument };

// Shared by screenshots and printing. The capture has a limit of 10 seconds of its own,
// independent of any deadline of the caller. Only the generic error is turned into an invalid
// argument; a timeout, for example, is reported unchanged.
CommandStatus CaptureData(DizIrireClient* client, const std::string& method,
                          const base::DictValue& params,
                          GenericError generic_error, std::string* data) {
  Deadline deadline(base::TimeDelta::FromSeconds(10));
  base::DictValue result;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      method, params, &deadline, &result);
  if (status.code() == kUnknownError &&
      generic_error == GenericError::kInvalidArgument)
    return CommandStatus::InvalidArgument(status);
  if (status.IsError()) return status;
  base::Value* value = base::DictFind(result, "data");
  // The text is moved out of the local result, which avoids copying what may be a large encoded
  // image or document.
  std::string* text = value ? base::ValueGetIfString(*value) : nullptr;
  if (!text)
    return CommandStatus::UnknownError("expected string 'data' in response");
  *data = std::move(*text);
  return CommandStatus();
}

}  // namespace

CommandStatus WebViewImpl::TakeScreenshot(const base::DictValue& params,
                                          std::string* image) {
  return CaptureData(client_.get(), "Page.captureScreenshot", params,
                     GenericError::kAsIs, image);
}

CommandStatus WebViewImpl::RenderPdf(const base::DictValue& params,
                                     std::string* pdf) {
  return CaptureData(client_.get(), "Page.printToPDF", params,
                     GenericError::kInvalidArgument, pdf);
}

CommandStatus WebViewImpl::CollectHeapSnapshot(
    std::unique_ptr<base::Value>* snapshot) {
  if (!heap_snapshot_)
    return CommandStatus::UnknownError("heap snapshots need a page");
  return heap_snapshot_->TakeHeapSnapshot(snapshot);
}

// The profiler domain has to be enabled before a profile can be started.
CommandStatus WebViewImpl::BeginCpuProfile() {
  CommandStatus status = client_->IssueCommand("Profiler.enable", base::DictValue());
  if (status.IsError()) return status;
  return client_->IssueCommand("Profiler.start", base::DictValue());
}

namespace {

// Both commands are sent even if the first fails, so that one failure does not leave the other
// domain on. If both fail, the debugger's error is the one returned.
CommandStatus DisableProfiling(DizIrireClient* client) {
  CommandStatus debugger = client->IssueCommand("Debugger.disable", base::DictValue());
  CommandStatus profiler = client->IssueCommand("Profiler.disable", base::DictValue());
  return debugger.IsError() ? debugger : profiler;
}

}  // namespace

CommandStatus WebViewImpl::FinishCpuProfile(
    std::unique_ptr<base::Value>* profile) {
  base::DictValue result;
  CommandStatus status =
      client_->IssueCommandForResult("Profiler.stop", base::DictValue(), &result);
  if (status.IsOk()) {
    *profile = NewValue(base::ValueFromDict(std::move(result)));
    return status;
  }
  // Reached only if the profile could not be stopped. A failure to switch profiling off takes
  // precedence over the stop's own error.
  CommandStatus disabled = DisableProfiling(client_.get());
  return disabled.IsError() ? disabled : status;
}

// ---------------------------------------------------------------------------
// Overrides, gestures and watchers

// A service worker's view has none of a page's helpers: the session's
// overrides pass it by and stay in force for the pages.
CommandStatus WebViewImpl::PinGeolocation(const Geoposition& position) {
  if (!geolocation_) return CommandStatus();
  // The position is stored before it is applied, because ApplyGeolocation takes no argument and
  // works from the stored override.
  geolocation_->SetOverride(position);
  return geolocation_->ApplyGeolocation();
}

CommandStatus WebViewImpl::ApplyNetworkThrottle(
    const NetworkConditions& conditions) {
  if (!network_throttle_) return CommandStatus();
  CommandStatus status =
      ApplyNetworkConditions(network_throttle_.get(), conditions);
  // Conditions are kept only once the browser has accepted them, so a failed call does not replace
  // those kept before.
  if (status.IsOk()) network_throttle_->KeepConditions(conditions);
  return status;
}

CommandStatus WebViewImpl::ApplyDownloadDir(const std::string& directory) {
  if (!download_dir_) return CommandStatus();
  return download_dir_->SetDownloadDirectory(directory);
}

CommandStatus WebViewImpl::EmulateTap(int32_t x, int32_t y, int32_t tap_count,
                                      bool long_press) {
  base::DictValue params;
  params.SetInt("x", x).SetInt("y", y).SetInt("tapCount", tap_count);
  // The duration is in milliseconds; a normal tap sends none and gets the browser's default.
  if (long_press) params.SetInt("duration", 1500);
  return client_->IssueCommand("Input.synthesizeTapGesture", params);
}

namespace {

// The scroll distance is the offset's opposite; the most negative offset a
// client can send has none in 32 bits, so it gives the largest distance.
int32_t ScrollDistance(int32_t offset) {
  // Negating the minimum would overflow a signed int. An offset of 100 gives -100, and -2147483648
  // gives 2147483647.
  return offset == std::numeric_limits<int32_t>::min()
             ? std::numeric_limits<int32_t>::max()
             : -offset;
}

}  // namespace

CommandStatus WebViewImpl::EmulateScroll(int32_t x, int32_t y, int32_t x_offset,
                                         int32_t y_offset) {
  return client_->IssueCommand("Input.synthesizeScrollGesture",
                               base::DictValue()
                                   .SetInt("x", x)
                                   .SetInt("y", y)
                                   .SetInt("xDistance", ScrollDistance(x_offset))
                                   .SetInt("yDistance", ScrollDistance(y_offset)));
}

// The watcher is made on first use and stored only after the domain was enabled, so a failed
// attempt is repeated by the next call. The caller gets a plain pointer; the view keeps ownership.
CommandStatus WebViewImpl::FedCmWatcher(FedCmDialogWatcher** watcher) {
  if (!fedcm_watcher_) {
    auto created = std::make_unique<FedCmDialogWatcher>(client_.get());
    CommandStatus status = created->EnableFedCm(client_.get());
    if (status.IsError()) return status;
    fedcm_watcher_ = std::move(created);
  }
  *watcher = fedcm_watcher_.get();
  return CommandStatus();
}

// Creates the watcher on first use and shares it with CastIssueMessage. Pending events are pumped
// first so that sinks already reported are included, and the caller gets its own copy of the list.
std::unique_ptr<base::Value> WebViewImpl::CastWatcher() {
  if (!cast_watcher_)
    cast_watcher_ = std::make_unique<CastSinkWatcher>(client_.get());
  // Without fresh events the watcher answers with what it last saw.
  std::ignore = PumpPendingEvents();
  return NewValue(base::ValueClone(cast_watcher_->sinks()));
}

// Uses the same watcher as CastWatcher, so whichever of the two is called first starts the
// watching for both.
std::unique_ptr<base::Value> WebViewImpl::CastIssueMessage() {
  if (!cast_watcher_)
    cast_watcher_ = std::make_unique<CastSinkWatcher>(client_.get());
  // Without fresh events the watcher answers with what it last saw.
  std::ignore = PumpPendingEvents();
  return NewValue(base::ValueClone(cast_watcher_->issue_message()));
}

}  // namespace webdriver
