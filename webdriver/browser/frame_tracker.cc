#include "webdriver/browser/frame_tracker.h"

#include <tuple>
#include <utility>

#include "base/json/json_writer.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {

namespace {

CommandStatus EventError(const std::string& method, const std::string& text) {
  return CommandStatus::UnknownError(method + text);
}

}  // namespace

FrameContextTracker::FrameContextTracker(DizIrireClient* client,
                                         WebViewImpl* owner)
    : owner_(owner) {
  client->AddListener(this);
}

FrameContextTracker::~FrameContextTracker() = default;

bool FrameContextTracker::WantsConnectNotice() const { return true; }
bool FrameContextTracker::WantsBrowserEvents() const { return false; }

CommandStatus FrameContextTracker::OnClientReady(DizIrireClient* client) {
  frame_contexts_.clear();
  child_views_.clear();
  attached_frames_.clear();
  base::DictValue params;
  base::DictSetBool(params, "autoAttach", true);
  base::DictSetBool(params, "flatten", true);
  base::DictSetBool(params, "waitForDebuggerOnStart", false);
  CommandStatus status = client->IssueCommand("Target.setAutoAttach", params);
  if (status.IsError())
    return status;
  return client->IssueCommand("Runtime.enable", {});
}

CommandStatus FrameContextTracker::OnCommandDone(DizIrireClient*,
                                                 const std::string&,
                                                 const base::DictValue*,
                                                 const Deadline&) {
  return CommandStatus();
}

CommandStatus FrameContextTracker::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method == "Runtime.executionContextCreated")
    return OnContextCreated(params);
  if (method == "Runtime.executionContextDestroyed")
    return OnContextDestroyed(params);
  if (method == "Runtime.executionContextsCleared") {
    frame_contexts_.clear();
    return CommandStatus();
  }
  if (method == "Page.frameAttached" || method == "Page.frameDetached") {
    const std::string* frame_id = base::DictFindString(params, "frameId");
    if (!frame_id)
      return CommandStatus::UnknownError("missing frameId in " + method +
                                         " event");
    if (method == "Page.frameAttached")
      attached_frames_.insert(*frame_id);
    else
      attached_frames_.erase(*frame_id);
    return CommandStatus();
  }
  if (method == "Target.attachedToTarget")
    return OnAttachedToTarget(params);
  if (method == "Target.detachedFromTarget")
    return OnDetachedFromTarget(params);
  return CommandStatus();
}

CommandStatus FrameContextTracker::OnContextCreated(
    const base::DictValue& params) {
  const std::string method = "Runtime.executionContextCreated";
  const base::DictValue* context = base::DictFindDict(params, "context");
  if (!context)
    return EventError(method, " missing dict 'context'");
  const std::string* unique_id = base::DictFindString(*context, "uniqueId");
  if (!unique_id) {
    std::string json;
    if (!base::JsonWrite(&json, 200, *context))
      json.clear();
    return EventError(method, " has invalid 'context': " + json);
  }
  const base::Value* aux_value = base::DictFind(*context, "auxData");
  if (!aux_value)
    return CommandStatus();
  const base::DictValue* aux_data = base::ValueGetIfDict(*aux_value);
  if (!aux_data)
    return EventError(method, " has invalid 'auxData' value");
  std::optional<bool> is_default = base::DictFindBool(*aux_data, "isDefault");
  if (!is_default)
    return EventError(method, " has invalid 'isDefault' value");
  const std::string* frame_id = base::DictFindString(*aux_data, "frameId");
  if (!frame_id)
    return EventError(method, " has invalid 'frameId' value");
  if (*is_default && !frame_id->empty())
    frame_contexts_[*frame_id] = *unique_id;
  return CommandStatus();
}

CommandStatus FrameContextTracker::OnContextDestroyed(
    const base::DictValue& params) {
  const std::string* unique_id =
      base::DictFindString(params, "executionContextUniqueId");
  if (!unique_id) {
    return EventError("Runtime.executionContextDestroyed",
                      " contains no unique context id information");
  }
  for (auto it = frame_contexts_.begin(); it != frame_contexts_.end(); ++it) {
    if (it->second == *unique_id) {
      frame_contexts_.erase(it);
      break;
    }
  }
  return CommandStatus();
}

CommandStatus FrameContextTracker::OnAttachedToTarget(
    const base::DictValue& params) {
  const std::string* type = base::DictFindStringByPath(params, "targetInfo.type");
  if (!type) {
    return CommandStatus::UnknownError(
        "missing target type in Target.attachedToTarget event");
  }
  if (*type != "page" && *type != "iframe")
    return CommandStatus();
  const std::string* target_id =
      base::DictFindStringByPath(params, "targetInfo.targetId");
  if (!target_id) {
    return CommandStatus::UnknownError(
        "missing target ID in Target.attachedToTarget event");
  }
  const std::string* session_id = base::DictFindString(params, "sessionId");
  if (!session_id) {
    return CommandStatus::UnknownError(
        "missing session ID in Target.attachedToTarget event");
  }
  auto held = child_views_.find(*target_id);
  if (held != child_views_.end()) {
    if (!held->second->IsDetached())
      return CommandStatus();
    // The frame came back on a new session while a command still holds its
    // old view: that view keeps its place only until its lock ends.
    replaced_child_views_.push_back(std::move(held->second));
    child_views_.erase(held);
  }
  const std::string id = *target_id;
  std::unique_ptr<WebViewImpl> child =
      WebViewImpl::MakeFrameView(owner_, *session_id, id);
  WebViewImpl* view = child.get();
  // Attaching waits for replies, during which the new view may detach; the
  // lock defers its removal until the attach is over.
  WebViewLock lock(view);
  child_views_[id] = std::move(child);
  // A view whose client fails to attach stays; its commands will fail.
  std::ignore = WebViewImpl::AttachClientToRootParent(view, owner_);
  return CommandStatus();
}

CommandStatus FrameContextTracker::OnDetachedFromTarget(
    const base::DictValue& params) {
  const std::string* target_id = base::DictFindString(params, "targetId");
  if (!target_id)
    return CommandStatus();
  auto it = child_views_.find(*target_id);
  if (it == child_views_.end())
    return CommandStatus();
  DropOrMarkDetached(child_views_, it, it->second.get());
  return CommandStatus();
}

CommandStatus FrameContextTracker::GetContextIdForFrame(
    const std::string& frame_id, std::string* context_id) const {
  auto it = frame_contexts_.find(frame_id);
  if (it == frame_contexts_.end()) {
    return CommandStatus::NoSuchExecutionContext(
        "frame does not have execution context");
  }
  *context_id = it->second;
  return CommandStatus();
}

WebViewImpl* FrameContextTracker::FindViewForFrame(
    const std::string& frame_id) const {
  if (frame_contexts_.contains(frame_id))
    return owner_;
  auto it = child_views_.find(frame_id);
  if (it != child_views_.end())
    return it->second.get();
  for (const auto& [id, child] : child_views_) {
    FrameContextTracker* tracker = child->FrameTracker();
    if (!tracker)
      continue;
    if (WebViewImpl* view = tracker->FindViewForFrame(frame_id))
      return view;
  }
  return nullptr;
}

bool FrameContextTracker::IsKnownFrame(const std::string& frame_id) const {
  if (attached_frames_.contains(frame_id) ||
      frame_contexts_.contains(frame_id) || child_views_.contains(frame_id)) {
    return true;
  }
  for (const auto& [id, child] : child_views_) {
    FrameContextTracker* tracker = child->FrameTracker();
    if (tracker && tracker->IsKnownFrame(frame_id))
      return true;
  }
  return false;
}

void FrameContextTracker::RemoveChildView(const WebViewImpl* child) {
  auto it = child_views_.find(child->id());
  if (it != child_views_.end() && it->second.get() == child) {
    child_views_.erase(it);
    return;
  }
  std::erase_if(replaced_child_views_,
                [child](const std::unique_ptr<WebViewImpl>& view) {
                  return view.get() == child;
                });
}

void FrameContextTracker::ForEachChildView(
    const std::function<void(WebViewImpl*)>& callback) const {
  for (const auto& [id, child] : child_views_)
    callback(child.get());
}

}  // namespace webdriver
