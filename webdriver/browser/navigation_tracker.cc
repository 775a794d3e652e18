#include "webdriver/browser/navigation_tracker.h"

#include <memory>
#include <tuple>
#include <utility>

#include "base/uuid.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/web_view.h"

namespace webdriver {

namespace {

constexpr char kNavigatedOrClosed[] = "Inspected target navigated or closed";
constexpr char kNetErrorPrefix[] = "net::ERR_";

// The client reports the browser's exact text as code 106, which the page's
// wait repeats on; other errors that carry the text come through as 13.
bool IsNavigatedOrClosed(const CommandStatus& status) {
  return status.code() == kUnknownError &&
         status.message().find(kNavigatedOrClosed) != std::string::npos;
}


// Releases a remote object group when it goes out of scope, whatever path
// the probe took. The release's outcome does not matter.
class ObjectGroupReleaser {
 public:
  ObjectGroupReleaser(DizIrireClient* client, std::string group)
      : client_(client), group_(std::move(group)) {}
  ~ObjectGroupReleaser() { Release(); }

  void Release() {
    if (released_)
      return;
    released_ = true;
    base::DictValue params;
    base::DictSetString(params, "objectGroup", group_);
    // Releasing is cleanup: a page that is gone has nothing to release.
    std::ignore =
        client_->IssueCommandDiscardReply("Runtime.releaseObjectGroup", params);
  }

 private:
  DizIrireClient* client_;
  std::string group_;
  bool released_ = false;
};

}  // namespace

const std::unordered_map<std::string, int32_t>& NetErrorCodesByName() {
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string, int32_t>();
    // The list runs in descending code order; emplace keeps the first code
    // of a repeated name.
#define NET_ERROR(label, value) \
  if ((value) != 0)             \
    map->emplace(#label, (value));
#include "net/base/net_error_list.h"
#undef NET_ERROR
    return map;
  }();
  return *table;
}

CommandStatus MakeLoadStatusError(const CommandStatus& status) {
  switch (status.code()) {
    case kUnexpectedAlertOpen:
    case kTimeout:
    case kAbortedByNavigation:
    case kNoSuchExecutionContext:
    case kDisconnected:
    case kTabCrashed:
      return status;
    default:
      return CommandStatus::UnknownError("cannot determine loading status",
                                         status);
  }
}

LoadStateTracker::LoadStateTracker(DizIrireClient* client, WebView* page,
                                   bool eager)
    : client_(client),
      page_(page),
      main_frame_id_(client->IdText()),
      eager_(eager) {
  client_->AddListener(this);
  ResetToMainFrame(LoadingState::Unknown);
}

LoadStateTracker::~LoadStateTracker() = default;

void LoadStateTracker::ResetToMainFrame(LoadingState state) {
  current_frame_id_ = main_frame_id_;
  auto [it, inserted] = frame_states_.emplace(main_frame_id_, state);
  current_state_ = &it->second;
}

void LoadStateTracker::UntrackCurrentFrame() {
  current_frame_id_.clear();
  current_state_ = &spare_state_;
}

bool LoadStateTracker::WantsConnectNotice() const { return true; }
bool LoadStateTracker::WantsBrowserEvents() const { return false; }
bool LoadStateTracker::DoesNotWaitForLoads() const { return false; }
void LoadStateTracker::SetTimedOut(bool timed_out) { timed_out_ = timed_out; }

CommandStatus LoadStateTracker::OnClientReady(DizIrireClient* /*client*/) {
  UntrackCurrentFrame();
  frame_states_.clear();
  ResetToMainFrame(LoadingState::Unknown);
  return CommandStatus();
}

void LoadStateTracker::SetCurrentFrame(const std::string& frame_id) {
  current_frame_id_ = frame_id.empty() ? main_frame_id_ : frame_id;
  auto it = frame_states_.find(current_frame_id_);
  if (it == frame_states_.end()) {
    UntrackCurrentFrame();
    return;
  }
  current_state_ = &it->second;
}

CommandStatus LoadStateTracker::OnProtocolEvent(DizIrireClient* client,
                                                const std::string& method,
                                                const base::DictValue& params) {
  if (method == "Page.loadEventFired" ||
      (eager_ && method == "Page.domContentEventFired")) {
    if (!client->IsPageRoot())
      return CommandStatus();
    frame_states_[main_frame_id_] = LoadingState::NotLoading;
    return CheckReadyState(Deadline());
  }
  if (method == "Inspector.targetCrashed") {
    UntrackCurrentFrame();
    frame_states_.clear();
    ResetToMainFrame(LoadingState::NotLoading);
    return CommandStatus();
  }
  const bool is_frame_event =
      method == "Page.frameAttached" || method == "Page.frameDetached" ||
      method == "Page.frameStartedLoading" ||
      method == "Page.frameStoppedLoading";
  if (!is_frame_event)
    return CommandStatus();
  const std::string* frame_id = base::DictFindString(params, "frameId");
  if (!frame_id)
    return CommandStatus::UnknownError("missing or invalid 'frameId'");
  if (method == "Page.frameAttached") {
    frame_states_[*frame_id] = LoadingState::Unknown;
  } else if (method == "Page.frameDetached") {
    if (*frame_id == current_frame_id_)
      UntrackCurrentFrame();
    frame_states_.erase(*frame_id);
  } else if (method == "Page.frameStartedLoading") {
    frame_states_[*frame_id] = LoadingState::Loading;
  } else {
    frame_states_[*frame_id] = LoadingState::NotLoading;
  }
  return CommandStatus();
}

CommandStatus LoadStateTracker::CheckReadyState(const Deadline& /*deadline*/) {
  if (current_frame_id_.empty())
    return CommandStatus();
  const std::string frame =
      current_frame_id_ == main_frame_id_ ? std::string() : current_frame_id_;
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      page_->EvalScript(frame, "document.readyState", false, &result);
  // Events handled during the evaluation may have settled or dropped the
  // frame.
  if (current_frame_id_.empty() || timed_out_ ||
      *current_state_ == LoadingState::NotLoading) {
    return CommandStatus();
  }
  if (status.code() == kNoSuchExecutionContext) {
    *current_state_ = LoadingState::Loading;
    return CommandStatus();
  }
  if (status.IsError())
    return MakeLoadStatusError(status);
  const std::string* ready_state =
      result ? base::ValueGetIfString(*result) : nullptr;
  if (ready_state && (*ready_state == "complete" ||
                      (eager_ && *ready_state == "interactive"))) {
    *current_state_ = LoadingState::NotLoading;
  } else {
    *current_state_ = LoadingState::Loading;
  }
  return CommandStatus();
}

CommandStatus LoadStateTracker::OnCommandDone(DizIrireClient* /*client*/,
                                              const std::string& method,
                                              const base::DictValue* result,
                                              const Deadline& deadline) {
  if (method == "Page.navigate" && result) {
    const std::string* error_text = base::DictFindString(*result, "errorText");
    if (error_text && error_text->starts_with(kNetErrorPrefix)) {
      const auto& codes = NetErrorCodesByName();
      auto it = codes.find(error_text->substr(sizeof(kNetErrorPrefix) - 1));
      if (it != codes.end() && it->second >= -199 && it->second <= -100)
        return CommandStatus::UnknownError(*error_text);
    }
  }
  if (current_frame_id_.empty())
    return CommandStatus();
  if (method != "Page.navigate" && method != "Page.navigateToHistoryEntry")
    return CommandStatus();
  if ((!timed_out_ && *current_state_ == LoadingState::Loading) ||
      deadline.IsExpired()) {
    return CommandStatus();
  }
  *current_state_ = LoadingState::Unknown;

  base::DictValue params;
  base::DictSetString(params, "expression", "document.URL");
  base::DictValue url_result;
  CommandStatus status;
  for (int attempt = 0; attempt < 3; ++attempt) {
    url_result = base::DictValue();
    status = client_->IssueCommandForResultWithDeadline(
        "Runtime.evaluate", params, &deadline, &url_result);
    if (!IsNavigatedOrClosed(status))
      break;
  }
  if (status.IsError())
    return MakeLoadStatusError(status);
  const std::string* url = base::DictFindStringByPath(url_result,
                                                      "result.value");
  if (!url)
    return MakeLoadStatusError(status);
  if (!current_frame_id_.empty() && !timed_out_ &&
      *current_state_ == LoadingState::Unknown && url->empty()) {
    *current_state_ = LoadingState::Loading;
  }
  return CommandStatus();
}

CommandStatus LoadStateTracker::HasPendingNavigation(const Deadline& deadline,
                                                     bool* is_pending) {
  if (client_->HasOpenDialog()) {
    *is_pending = false;
    return CommandStatus();
  }
  base::DictValue params;
  base::DictSetString(params, "expression", "1");
  base::DictValue result;
  CommandStatus status = client_->IssueCommandForResultWithDeadline(
      "Runtime.evaluate", params, &deadline, &result);
  if (status.code() == kDisconnected || status.code() == kTargetDetached) {
    *is_pending = false;
    return status;
  }
  if (status.code() == kUnexpectedAlertOpen) {
    *is_pending = false;
    return CommandStatus();
  }
  if (IsNavigatedOrClosed(status)) {
    *is_pending = true;
    return CommandStatus();
  }
  std::optional<int32_t> one = base::DictFindIntByPath(result, "result.value");
  if (status.IsError() || one != 1)
    return MakeLoadStatusError(status);
  if (current_frame_id_.empty()) {
    *is_pending = false;
    return CommandStatus();
  }
  if (!timed_out_ && *current_state_ == LoadingState::Unknown) {
    bool decided = false;
    status = ProbeDocument(deadline, &decided, is_pending);
    if (status.IsError() || decided)
      return status;
  }
  *is_pending = !current_frame_id_.empty() && !timed_out_ &&
                *current_state_ == LoadingState::Loading;
  return CommandStatus();
}

// Settles an unknown state from the document's URLs and readiness. Sets
// `*decided` when it has given the answer itself.
CommandStatus LoadStateTracker::ProbeDocument(const Deadline& deadline,
                                              bool* decided, bool* is_pending) {
  std::string group = base::Uuid::GenerateRandomV4().AsLowercaseString();
  base::DictValue params;
  base::DictSetString(params, "expression", "document");
  base::DictSetString(params, "objectGroup", group);
  ObjectGroupReleaser releaser(client_, std::move(group));
  base::DictValue document;
  CommandStatus status = client_->IssueCommandForResultWithDeadline(
      "Runtime.evaluate", params, &deadline, &document);
  if (status.IsError())
    return MakeLoadStatusError(status);
  const std::string* object_id =
      base::DictFindStringByPath(document, "result.objectId");
  if (!object_id)
    return MakeLoadStatusError(status);

  base::DictValue describe_params;
  base::DictSetString(describe_params, "objectId", *object_id);
  base::DictValue node;
  status = client_->IssueCommandForResultWithDeadline(
      "DOM.describeNode", describe_params, &deadline, &node);
  releaser.Release();
  if (status.IsError())
    return MakeLoadStatusError(status);
  const std::string* base_url = base::DictFindStringByPath(node, "node.baseURL");
  const std::string* document_url =
      base::DictFindStringByPath(node, "node.documentURL");
  if (!base_url || !document_url)
    return MakeLoadStatusError(status);

  if (current_frame_id_.empty()) {
    *decided = true;
    *is_pending = false;
    return CommandStatus();
  }
  if (*base_url == "about:blank") {
    *decided = true;
    const bool blank = document_url->starts_with("about:blank");
    *current_state_ = blank ? LoadingState::NotLoading : LoadingState::Loading;
    *is_pending = !blank;
    return CommandStatus();
  }
  status = CheckReadyState(deadline);
  if (status.code() == kNoSuchExecutionContext ||
      status.code() == kAbortedByNavigation) {
    *current_state_ = LoadingState::Loading;
  } else if (status.IsError()) {
    return MakeLoadStatusError(status);
  }
  return CommandStatus();
}

bool NoWaitPolicy::WantsConnectNotice() const { return true; }
CommandStatus NoWaitPolicy::OnClientReady(DizIrireClient* /*client*/) {
  return CommandStatus();
}
CommandStatus NoWaitPolicy::OnProtocolEvent(
    DizIrireClient* /*client*/, const std::string& /*method*/,
    const base::DictValue& /*params*/) {
  return CommandStatus();
}
CommandStatus NoWaitPolicy::OnCommandDone(DizIrireClient* /*client*/,
                                          const std::string& /*method*/,
                                          const base::DictValue* /*result*/,
                                          const Deadline& /*deadline*/) {
  return CommandStatus();
}
bool NoWaitPolicy::WantsBrowserEvents() const { return false; }
CommandStatus NoWaitPolicy::HasPendingNavigation(const Deadline& /*deadline*/,
                                                 bool* is_pending) {
  *is_pending = false;
  return CommandStatus();
}
void NoWaitPolicy::SetTimedOut(bool /*timed_out*/) {}
void NoWaitPolicy::SetCurrentFrame(const std::string& /*frame_id*/) {}
bool NoWaitPolicy::DoesNotWaitForLoads() const { return true; }

}  // namespace webdriver
