#include "webdriver/browser/target_tracker.h"

#include <tuple>
#include <utility>

#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {

namespace {

// An attached target without a subtype is the tab's shown page.
bool IsAttachedWithoutSubtype(const base::DictValue& params) {
  std::optional<bool> attached =
      base::DictFindBoolByPath(params, "targetInfo.attached");
  if (!attached || !*attached)
    return false;
  const base::Value* subtype =
      base::DictFindByPath(params, "targetInfo.subtype");
  if (!subtype)
    return true;
  const std::string* text = base::ValueGetIfString(*subtype);
  return text && text->empty();
}

CommandStatus Malformed(const char* text) {
  return CommandStatus::UnknownError(text);
}

}  // namespace

TargetListTracker::TargetListTracker(DizIrireClient* client,
                                     WebViewImpl* owner)
    : owner_(owner) {
  client->AddListener(this);
}

TargetListTracker::~TargetListTracker() = default;

bool TargetListTracker::WantsConnectNotice() const { return true; }
bool TargetListTracker::WantsBrowserEvents() const { return false; }

CommandStatus TargetListTracker::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus TargetListTracker::OnCommandDone(DizIrireClient*,
                                               const std::string&,
                                               const base::DictValue*,
                                               const Deadline&) {
  return CommandStatus();
}

CommandStatus TargetListTracker::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method == "Target.attachedToTarget") {
    const std::string* session_id = base::DictFindString(params, "sessionId");
    if (!session_id)
      return Malformed("missing session ID in Target.attachedToTarget event");
    const std::string* target_id =
        base::DictFindStringByPath(params, "targetInfo.targetId");
    if (!target_id)
      return Malformed("missing target ID in Target.attachedToTarget event");
    const std::string* type_name =
        base::DictFindStringByPath(params, "targetInfo.type");
    if (!type_name)
      return Malformed("missing target type in Target.attachedToTarget event");
    WindowType type;
    if (ParseTargetType(*type_name, &type).IsError()) {
      return Malformed(
          "unknown target page type in Target.attachedToTarget event");
    }
    const std::string id = *target_id;
    CommandStatus status = AddPage(*session_id, id, type);
    if (status.IsError())
      return status;
    if (IsAttachedWithoutSubtype(params))
      return SetActivePage(id);
    return CommandStatus();
  }
  if (method == "Target.targetInfoChanged") {
    const std::string* target_id =
        base::DictFindStringByPath(params, "targetInfo.targetId");
    if (!target_id)
      return Malformed("missing target ID in Target.targetInfoChanged event");
    if (IsAttachedWithoutSubtype(params))
      // An unknown target simply leaves the active page as it was.
      std::ignore = SetActivePage(*target_id);
    return CommandStatus();
  }
  if (method == "Target.detachedFromTarget") {
    const std::string* target_id = base::DictFindString(params, "targetId");
    if (!target_id)
      return Malformed("missing target ID in Target.detachedFromTarget event");
    return RemovePage(*target_id);
  }
  return CommandStatus();
}

CommandStatus TargetListTracker::AddPage(const std::string& session_id,
                                         const std::string& target_id,
                                         WindowType type) {
  auto held = pages_.find(target_id);
  if (held != pages_.end()) {
    if (!held->second->IsDetached())
      return CommandStatus();
    // The target came back on a new session while a command still holds
    // its old page: that page keeps its place only until its lock ends.
    replaced_pages_.push_back(std::move(held->second));
    pages_.erase(held);
  }
  std::unique_ptr<WebViewImpl> page = WebViewImpl::MakeChildPageView(
      owner_, session_id, target_id, type == WindowType::kBackgroundPage);
  WebViewImpl* view = page.get();
  pages_[target_id] = std::move(page);
  // A page whose client fails to attach stays; its commands will fail.
  std::ignore = WebViewImpl::AttachClientToRootParent(view, owner_);
  return CommandStatus();
}

CommandStatus TargetListTracker::SetActivePage(const std::string& target_id) {
  auto it = pages_.find(target_id);
  // A detached page only waits for its lock: it shows nothing.
  if (it != pages_.end() && !it->second->IsDetached())
    active_page_id_ = target_id;
  return CommandStatus();
}

CommandStatus TargetListTracker::RemovePage(const std::string& target_id) {
  auto it = pages_.find(target_id);
  if (it != pages_.end())
    DropOrMarkDetached(pages_, it, it->second.get());
  if (active_page_id_ == target_id)
    active_page_id_.clear();
  return CommandStatus();
}

void TargetListTracker::RemovePageView(const WebViewImpl* page) {
  auto it = pages_.find(page->id());
  if (it != pages_.end() && it->second.get() == page) {
    pages_.erase(it);
    return;
  }
  std::erase_if(replaced_pages_, [page](const std::unique_ptr<WebViewImpl>& p) {
    return p.get() == page;
  });
}

CommandStatus TargetListTracker::GetActivePage(WebView** page) const {
  auto it = active_page_id_.empty() ? pages_.end()
                                    : pages_.find(active_page_id_);
  if (it == pages_.end())
    return CommandStatus::ActivePageNotFound("active page not found");
  *page = it->second.get();
  return CommandStatus();
}

CommandStatus TargetListTracker::IsActivePageUnset(bool* is_unset) const {
  *is_unset = active_page_id_.empty();
  return CommandStatus();
}

TargetDetachWatcher::TargetDetachWatcher(
    DizIrireClient* client, std::list<std::unique_ptr<WebViewImpl>>* views)
    : views_(views) {
  client->AddListener(this);
}

TargetDetachWatcher::~TargetDetachWatcher() = default;

bool TargetDetachWatcher::WantsConnectNotice() const { return false; }
bool TargetDetachWatcher::WantsBrowserEvents() const { return false; }

CommandStatus TargetDetachWatcher::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus TargetDetachWatcher::OnCommandDone(DizIrireClient*,
                                                 const std::string&,
                                                 const base::DictValue*,
                                                 const Deadline&) {
  return CommandStatus();
}

CommandStatus TargetDetachWatcher::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method != "Target.detachedFromTarget")
    return CommandStatus();
  // Pages that were in use when their targets went are dropped once free.
  std::erase_if(*views_, [](const std::unique_ptr<WebViewImpl>& view) {
    return view->IsDetached() && !view->IsLocked();
  });
  const std::string* target_id = base::DictFindString(params, "targetId");
  if (!target_id)
    return CommandStatus();
  for (auto it = views_->begin(); it != views_->end(); ++it) {
    if ((*it)->IdText() == *target_id) {
      DropOrMarkDetached(*views_, it, it->get());
      break;
    }
  }
  return CommandStatus();
}

CommandStatus GetTargetList(DizIrireClient* client, const Deadline* deadline,
                            TargetList* targets) {
  base::ListValue filter;
  filter.AppendDict(
      base::DictValue().SetString("type", "browser").SetBool("exclude", true));
  filter.AppendDict(
      base::DictValue().SetString("type", "page").SetBool("exclude", true));
  filter.AppendDict(base::DictValue().SetBool("exclude", false));
  base::DictValue params;
  base::DictSetList(params, "filter", std::move(filter));
  base::DictValue result;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      "Target.getTargets", params, deadline, &result);
  if (status.IsError())
    return status;
  const base::Value* infos = base::DictFind(result, "targetInfos");
  if (!infos) {
    return Malformed(
        "result of call to Target.getTargets does not contain targetInfos");
  }
  const base::ListValue* list = base::ValueGetIfList(*infos);
  if (!list)
    return Malformed("targetInfos in Target.getTargets response is not a list");
  return ParseTargetList(*list, targets);
}

CommandStatus WaitForTabTarget(DizIrireClient* client,
                               const Deadline& deadline) {
  while (true) {
    TargetList targets;
    CommandStatus status = GetTargetList(client, &deadline, &targets);
    if (status.IsError())
      return status;
    if (HasTargetOfType(targets, WindowType::kTab))
      return CommandStatus();
    base::SleepFor(base::TimeDelta::FromMilliseconds(50));
    if (deadline.IsExpired())
      return CommandStatus::Timeout("unable to discover open pages");
  }
}

CommandStatus AttachToTarget(DizIrireClient* client,
                             const std::string& target_id,
                             const Deadline* deadline,
                             std::unique_ptr<DizIrireClient>* target_client,
                             bool is_tab) {
  base::DictValue params;
  base::DictSetString(params, "targetId", target_id);
  base::DictSetBool(params, "flatten", true);
  base::DictValue result;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      "Target.attachToTarget", params, deadline, &result);
  if (status.IsError())
    return status;
  const std::string* session_id = base::DictFindString(result, "sessionId");
  if (!session_id)
    return Malformed("No sessionId in the response to Target.attachToTarget");
  auto new_client =
      std::make_unique<DizIrireClientImpl>(target_id, *session_id, is_tab);
  if (!is_tab)
    new_client->SetPageRoot(true);
  *target_client = std::move(new_client);
  return CommandStatus();
}

}  // namespace webdriver
