#include "webdriver/browser/dizirire_client_impl.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "webdriver/browser/bidi_tunnel.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/browser/protocol_log.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/logging.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

namespace {

constexpr size_t kJsonDepth = 200;
constexpr int kErrorReadOptions = base::JSON_READ_COMMENTS |
                                  base::JSON_READ_HEX_ESCAPE |
                                  base::JSON_READ_RAW_NEWLINES;
// A wait without a caller deadline gives up after this long.
constexpr base::TimeDelta kDefaultReceiveTimeout =
    base::TimeDelta::FromSeconds(600);
// PumpUntil receives in slices so that a condition that becomes true
// without any message is noticed.
constexpr base::TimeDelta kPumpSlice = base::TimeDelta::FromMicroseconds(500000);
constexpr base::TimeDelta kMapperTimeout = base::TimeDelta::FromSeconds(300);
// How long the check for commands held up by a dialog waits for its reply;
// a browser answers it while the dialog is open.
constexpr base::TimeDelta kDialogBlockCheckTimeout =
    base::TimeDelta::FromSeconds(10);
// How long a wait for a message goes without running its interlude.
constexpr base::TimeDelta kInterludeSlice =
    base::TimeDelta::FromMicroseconds(20000);

// Both the server's debug level and the runtime's verbosity for this file.
#define PROTOCOL_LOG_IS_ON() (IsVLogOn(1) && VLOG_IS_ON(1))

std::string TimeoutText(const Deadline& deadline) {
  char seconds[64];
  snprintf(seconds, sizeof(seconds), "%.3lf",
           deadline.Duration().InSecondsF());
  return std::string("Timed out receiving message from renderer: ") + seconds;
}

bool IsTextIn(const std::string* text,
              std::initializer_list<const char*> candidates) {
  if (!text) return false;
  for (const char* candidate : candidates)
    if (*text == candidate) return true;
  return false;
}

void RemoveFirst(std::vector<DizIrireEventListener*>& list,
                 DizIrireEventListener* listener) {
  auto it = std::find(list.begin(), list.end(), listener);
  if (it != list.end()) list.erase(it);
}

DizIrireEventListener* TakeFirst(std::vector<DizIrireEventListener*>& list) {
  DizIrireEventListener* first = list.front();
  list.erase(list.begin());
  return first;
}

// The mapper's failure as a status, from a "Runtime.evaluate" result.
CommandStatus MapperFailure(const base::DictValue& result) {
  const std::string* description =
      base::DictFindStringByPath(result, "result.description");
  return CommandStatus::UnknownError(
      "Failed to initialize BiDi Mapper: " +
      (description ? *description : std::string("unknown")));
}

// The text the writer gives for {"id", "method", "params", "sessionId"}
// (keys in its order) is the head, the params' text, the tail.
std::string CommandHead(int command_id, const std::string& method) {
  std::string text;
  text.reserve(method.size() + 32);
  text.append("{\"id\":").append(std::to_string(command_id)).append(",\"method\":");
  base::JsonEscapeString(method, /*put_in_quotes=*/true, &text);
  text.append(",\"params\":");
  return text;
}

std::string CommandTail(const std::string& session_id) {
  std::string text;
  if (!session_id.empty()) {
    text.append(",\"sessionId\":");
    base::JsonEscapeString(session_id, /*put_in_quotes=*/true, &text);
  }
  text.push_back('}');
  return text;
}

}  // namespace

const char DizIrireClientImpl::kSavedGlobalsScript[] =
    "(function () {"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Array = window.Array;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Object = window.Object;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Promise = window.Promise;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Proxy = window.Proxy;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Symbol = window.Symbol;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_JSON = window.JSON;"
    "window.cdc_adoQpoasnfa76pfcZLmcfl_Window = window.Window;"
    "}) ();";

CommandStatus ProtocolErrorToStatus(const std::string& error_text) {
  std::optional<base::Value> parsed =
      base::JsonReadValue(error_text, kErrorReadOptions, kJsonDepth);
  const base::DictValue* error = parsed ? base::ValueGetIfDict(*parsed) : nullptr;
  if (!error)
    return CommandStatus::UnknownError("inspector error with no error message");
  std::optional<int32_t> code = base::DictFindInt(*error, "code");
  const std::string* message = base::DictFindString(*error, "message");
  auto message_or = [&](const char* fallback) {
    return message ? *message : std::string(fallback);
  };
  if (code == -32001)
    return CommandStatus::NoSuchFrame(message_or("inspector detached"));
  if (code == -32601)
    return CommandStatus::UnknownCommand(message_or("UnknownCommand"));
  if (IsTextIn(message, {"uniqueContextId not found",
                         "Cannot find default execution context",
                         "Cannot find context with specified id"}))
    return CommandStatus::NoSuchExecutionContext();
  if (IsTextIn(message, {"No node with given id found",
                         "No node found for given backend id"}))
    return CommandStatus::NoSuchElement(*message);
  if (IsTextIn(message, {"Cannot navigate to invalid URL"}))
    return CommandStatus::InvalidArgument();
  if (IsTextIn(message, {"Not attached to an active page",
                         "Execution context was destroyed.",
                         "Inspected target navigated or closed"}))
    return CommandStatus::AbortedByNavigation(*message);
  if (IsTextIn(message, {"Frame with the given id was not found.",
                         "Frame with the given id does not belong to the target."}))
    return CommandStatus::NoSuchFrame(*message);
  if (IsTextIn(message, {"Permission can't be granted to opaque origins.",
                         "Push Permission without userVisibleOnly:true isn't "
                         "supported"}))
    return CommandStatus::InvalidArgument(*message);
  if (IsTextIn(message, {"Permission can't be granted in current context."}))
    return CommandStatus::InvalidArgument(
        "feature cannot be used in insecure context");
  if (code == -32602 && IsTextIn(message, {"No target with given id found"}))
    return CommandStatus::NoSuchWindow(*message);
  if (code == -32602 && message)
    return CommandStatus::InvalidArgument(*message);
  return CommandStatus::UnknownError("unhandled inspector error: " +
                                     error_text);
}

DizIrireClientImpl::DizIrireClientImpl(std::string id, std::string session_id,
                                       bool tab_root)
    : session_id_(std::move(session_id)), id_(std::move(id)),
      tab_root_(tab_root) {}

DizIrireClientImpl::~DizIrireClientImpl() {
  if (parent_) parent_->RemoveChildSession(session_id_);
  weak_factory_.InvalidateAll();
}

// --- Simple accessors --------------------------------------------------------

const std::string& DizIrireClientImpl::IdText() const { return id_; }
const std::string& DizIrireClientImpl::FlatSessionId() const { return session_id_; }
const std::string& DizIrireClientImpl::TunnelSessionId() const {
  return tunnel_session_id_;
}
bool DizIrireClientImpl::HasCrashed() const { return crashed_; }
bool DizIrireClientImpl::IsNull() const { return !channel_ && !parent_; }
void DizIrireClientImpl::MarkUnattached() { detached_ = true; }
void DizIrireClientImpl::SetOwningView(WebView* view) { owning_view_ = view; }
WebView* DizIrireClientImpl::OwningView() const { return owning_view_; }
DizIrireClient* DizIrireClientImpl::ParentClient() const { return parent_; }
bool DizIrireClientImpl::IsPageRoot() const { return page_root_; }
bool DizIrireClientImpl::IsTabRoot() const { return tab_root_; }
bool DizIrireClientImpl::AutoAcceptsBeforeunload() const {
  return auto_accept_beforeunload_;
}
void DizIrireClientImpl::SetAutoAcceptBeforeunload(bool accept) {
  auto_accept_beforeunload_ = accept;
}

bool DizIrireClientImpl::HasLiveConnection() {
  if (parent_) return parent_->HasLiveConnection();
  return channel_ && channel_->IsOpen();
}

bool DizIrireClientImpl::HasQueuedMessage() {
  if (channel_) return channel_->HasQueuedMessage();
  return parent_ && parent_->HasQueuedMessage();
}

DizIrireClient* DizIrireClientImpl::RootClient() {
  DizIrireClient* root = this;
  while (root->ParentClient()) root = root->ParentClient();
  return root;
}

int DizIrireClientImpl::PeekCommandId() const {
  return parent_ ? parent_->PeekCommandId() : next_command_id_;
}

int DizIrireClientImpl::TakeCommandId() {
  if (parent_) return parent_->TakeCommandId();
  // Our own ids stay positive (negative ones are relayed clients'): after
  // the largest the counter starts again at 1, long after those replies.
  const int id = next_command_id_;
  next_command_id_ = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
  return id;
}

// --- Issuing commands --------------------------------------------------------

CommandStatus DizIrireClientImpl::IssueCommand(const std::string& method,
                                               const base::DictValue& params) {
  return SendProtocolCommand(method, params, session_id_, {});
}

CommandStatus DizIrireClientImpl::IssueCommandForSocketClient(
    const std::string& method, const base::DictValue& params,
    int client_command_id) {
  return SendProtocolCommand(method, params, session_id_,
                             {.expect_reply = false,
                              .wait = false,
                              .client_command_id = client_command_id});
}

CommandStatus DizIrireClientImpl::IssueCommandWithDeadline(
    const std::string& method, const base::DictValue& params,
    const Deadline* deadline) {
  return SendProtocolCommand(method, params, session_id_,
                             {.deadline = deadline});
}

CommandStatus DizIrireClientImpl::IssueCommandNoWait(
    const std::string& method, const base::DictValue& params) {
  return SendProtocolCommand(method, params, session_id_,
                             {.expect_reply = false, .wait = false});
}

CommandStatus DizIrireClientImpl::IssueCommandForResult(
    const std::string& method, const base::DictValue& params,
    base::DictValue* result) {
  return SendProtocolCommand(method, params, session_id_, {.result = result});
}

CommandStatus DizIrireClientImpl::IssueCommandForResultWithDeadline(
    const std::string& method, const base::DictValue& params,
    const Deadline* deadline, base::DictValue* result) {
  return SendProtocolCommand(method, params, session_id_,
                             {.result = result, .deadline = deadline});
}

CommandStatus DizIrireClientImpl::IssueCommandTextForResultWithDeadline(
    const std::string& method, std::span<const std::string_view> params_json,
    const Deadline* deadline, base::DictValue* result) {
  const bool tunnelled =
      !tunnel_session_id_.empty() && tunnel_session_id_ != session_id_;
  if (!tunnelled && !PROTOCOL_LOG_IS_ON())
    return SendProtocolCommand(
        method, base::DictValue(), session_id_,
        {.result = result, .deadline = deadline, .params_json = &params_json});
  // The tunnel wrapper and the protocol log work on the tree.
  std::optional<base::Value> params = base::JsonReadValue(
      JoinMessagePieces(params_json), base::JSON_READ_STRICT, kJsonDepth);
  const base::DictValue* dict = params ? base::ValueGetIfDict(*params) : nullptr;
  if (!dict)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  return SendProtocolCommand(method, *dict, session_id_,
                             {.result = result, .deadline = deadline});
}

CommandStatus DizIrireClientImpl::IssueCommandDiscardReply(
    const std::string& method, const base::DictValue& params) {
  return SendProtocolCommand(method, params, session_id_, {.wait = false});
}

CommandStatus DizIrireClientImpl::SendProtocolCommand(
    const std::string& method, const base::DictValue& params,
    const std::string& session_id, const ProtocolCommandOptions& options) {
  const Deadline* deadline = options.deadline;
  if (!parent_ && !(channel_ && channel_->IsOpen()))
    return CommandStatus::Disconnected("not connected to DizIrire");
  const int command_id = options.client_command_id != 0
                             ? options.client_command_id
                             : TakeCommandId();

  const bool tunnelled =
      !tunnel_session_id_.empty() && tunnel_session_id_ != session_id;
  // The message in pieces, each written where it lies: the frame around
  // parameters already written as text, or a tunnelled command's whole text.
  std::optional<std::string> written;
  std::string head;
  std::string tail;
  std::vector<std::string_view> pieces;
  if (tunnelled && !options.params_json) {
    base::DictValue command;
    base::DictSetInt(command, "id", command_id);
    base::DictSetString(command, "method", method);
    base::DictSetDict(command, "params", base::DictClone(params));
    if (!session_id.empty())
      base::DictSetString(command, "sessionId", session_id);
    CommandStatus status = WrapForTunnel(&command);
    if (status.IsError()) return status;
    written = base::JsonWriteToString(kJsonDepth, command);
    if (!written)
      return CommandStatus::UnknownError("cannot serialize the argument as JSON");
    pieces.push_back(*written);
  } else {
    std::span<const std::string_view> params_pieces;
    std::string_view params_text;
    if (options.params_json) {
      params_pieces = *options.params_json;
    } else {
      // Written straight into the frame, without a copy in a command
      // dictionary; one level less deep, as the params are inside it.
      written = base::JsonWriteToString(kJsonDepth - 1, params);
      if (!written)
        return CommandStatus::UnknownError("cannot serialize the argument as JSON");
      params_text = *written;
      params_pieces = {&params_text, 1};
    }
    head = CommandHead(command_id, method);
    tail = CommandTail(session_id);
    pieces.reserve(params_pieces.size() + 2);
    pieces.push_back(head);
    pieces.insert(pieces.end(), params_pieces.begin(), params_pieces.end());
    pieces.push_back(tail);
  }
  if (PROTOCOL_LOG_IS_ON() && !options.params_json)
    VLOG(1) << CommandLogLine(method, command_id, session_id, id_, params);
  CommandStatus status = WriteRaw(pieces);
  if (status.IsError() || !options.expect_reply) return status;

  auto pending = std::make_shared<PendingCommand>();
  pending->method = method;
  if (deadline) pending->deadline = *deadline;
  pending_commands_[command_id] = pending;
  if (!options.wait) return CommandStatus();

  // A dialog already open on the target holds this command up as well, and
  // no event would come to say so: the check comes after it and finds it
  // unanswered. The dialog's own answer is the command it lets through.
  if (HasOpenDialog() && options.check_dialog_block &&
      method != "Page.handleJavaScriptDialog") {
    status = DetectBlockedCommands(deadline);
    if (status.IsError()) return status;
  }

  // A wait without a caller deadline has one of its own for the whole
  // command: renewed at every message, it would never pass while the browser
  // goes on sending events (for other targets, say) and the reply never
  // comes.
  const Deadline own_deadline(kDefaultReceiveTimeout);
  while (pending->state == PendingCommandState::Waiting) {
    if (!deadline && own_deadline.IsExpired()) {
      std::string message = TimeoutText(own_deadline);
      LOG(ERROR) << message;
      return CommandStatus::Timeout(message);
    }
    status = PumpOneMessage(command_id, true,
                            deadline ? *deadline : own_deadline, this);
    if (status.IsError()) return status;
  }
  if (pending->state == PendingCommandState::Blocked) {
    pending->state = PendingCommandState::Ignored;
    std::string message;
    if (OpenDialogText(&message).IsOk())
      return CommandStatus::UnexpectedAlertOpen("{Alert text : " + message +
                                                "}");
    return CommandStatus::UnexpectedAlertOpen();
  }
  if (!pending->reply.result) return ProtocolErrorToStatus(pending->reply.error);
  if (options.result) *options.result = std::move(*pending->reply.result);
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::WriteRaw(
    std::span<const std::string_view> pieces) {
  if (channel_ && channel_->SendPieces(pieces)) return CommandStatus();
  if (parent_) return parent_->WriteRaw(pieces);
  return CommandStatus::Disconnected("unable to send message to renderer");
}

// --- Receiving ---------------------------------------------------------------

CommandStatus DizIrireClientImpl::PumpOneMessage(int expected_id,
                                                 bool log_timeouts,
                                                 const Deadline& deadline,
                                                 DizIrireClient* caller) {
  if (!HasLiveConnection())
    LOG(WARNING) << "Processing messages while being disconnected";
  CommandStatus status = NotifyConnectListeners();
  if (status.IsOk()) status = NotifyEventListeners();
  if (status.IsOk()) status = NotifyReplyListeners();
  if (status.IsError()) return status;

  if (expected_id != -1) {
    auto it = pending_commands_.find(expected_id);
    if (it == pending_commands_.end() ||
        it->second->state != PendingCommandState::Waiting)
      return CommandStatus();
  }
  if (crashed_) return CommandStatus::TabCrashed();
  if (detached_) return CommandStatus::TargetDetached();
  if (parent_) return parent_->PumpOneMessage(-1, log_timeouts, deadline, caller);
  if (!channel_)
    return CommandStatus::Disconnected("not connected to DizIrire");

  std::string text;
  switch (ReceiveWithInterludes(&text, deadline)) {
    case ReceiveStatus::Ok:
      return HandleInboundMessage(text, caller);
    case ReceiveStatus::TimedOut: {
      std::string message = TimeoutText(deadline);
      if (log_timeouts) LOG(ERROR) << message;
      return CommandStatus::Timeout(message);
    }
    case ReceiveStatus::Disconnected:
      break;
  }
  const char kLost[] = "Unable to receive message from renderer";
  LOG(ERROR) << kLost;
  return CommandStatus::Disconnected(kLost);
}

ReceiveStatus DizIrireClientImpl::ReceiveWithInterludes(
    std::string* text, const Deadline& deadline) {
  if (!wait_interlude_) return channel_->ReceiveNextMessage(text, deadline);
  while (true) {
    RunWaitInterlude();
    Deadline slice(kInterludeSlice, &deadline);
    ReceiveStatus status = channel_->ReceiveNextMessage(text, slice);
    if (status != ReceiveStatus::TimedOut || deadline.IsExpired())
      return status;
  }
}

void DizIrireClientImpl::RunWaitInterlude() {
  if (in_wait_interlude_ || !wait_interlude_) return;
  in_wait_interlude_ = true;
  wait_interlude_.Run();
  in_wait_interlude_ = false;
}

void DizIrireClientImpl::SetWaitInterlude(base::ReusableClosure interlude) {
  wait_interlude_ = std::move(interlude);
}

DizIrireClient* DizIrireClientImpl::FindClientForSession(
    const std::string& session_id) {
  if (session_id == session_id_) return this;
  auto it = children_.find(session_id);
  return it == children_.end() ? nullptr : it->second;
}

CommandStatus DizIrireClientImpl::HandleInboundMessage(const std::string& text,
                                                       DizIrireClient* caller) {
  InspectorMessageType type;
  std::string session_id;
  InspectorEvent event;
  InspectorCommandResponse reply;
  if (!ClassifyInboundMessage(text, &type, &session_id, &event, &reply)) {
    LOG(ERROR) << "Bad inspector message: " << text;
    return CommandStatus::UnknownError("bad inspector message: " + text);
  }
  DizIrireClient* target = FindClientForSession(session_id);
  if (!target) return CommandStatus();

  std::unique_ptr<ScopedViewLock> view_lock;
  if (WebView* view = target->OwningView()) view_lock = view->CreateViewLock();
  CommandStatus status = type == InspectorMessageType::CommandResponse
                             ? target->DispatchReply(std::move(reply))
                             : target->DispatchEvent(event);
  if (target == caller || target == this) return status;
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::DispatchReply(
    InspectorCommandResponse&& reply) {
  auto it = pending_commands_.find(reply.id);
  if (PROTOCOL_LOG_IS_ON()) {
    const std::string method =
        it == pending_commands_.end() ? std::string() : it->second->method;
    VLOG(1) << ResponseLogLine(method, reply.id, session_id_, id_,
                               reply.result ? &*reply.result : nullptr,
                               reply.error);
  }
  if (it == pending_commands_.end()) {
    if (!parent_ && !reply.result &&
        ProtocolErrorToStatus(reply.error).code() == kNoSuchFrame)
      return CommandStatus();
    return CommandStatus::UnknownError("unexpected command response");
  }
  std::shared_ptr<PendingCommand> pending = it->second;
  pending_commands_.erase(it);
  const bool has_result = reply.result.has_value();
  if (pending->state != PendingCommandState::Ignored) {
    pending->state = PendingCommandState::Received;
    pending->reply.id = reply.id;
    pending->reply.error = std::move(reply.error);
    if (has_result) pending->reply.result = std::move(reply.result);
  }
  if (!has_result) return CommandStatus();
  pending_reply_notices_ = listeners_;
  current_reply_ = pending;
  return NotifyReplyListeners();
}

CommandStatus DizIrireClientImpl::PumpUntil(const PumpCondition& condition,
                                            const Deadline& deadline) {
  if (!HasLiveConnection())
    return CommandStatus::Disconnected("not connected to DizIrire");
  while (true) {
    if (!HasQueuedMessage()) {
      bool is_met = false;
      CommandStatus status = condition.Run(&is_met);
      if (status.IsError() || is_met) return status;
    }
    Deadline slice(kPumpSlice, &deadline);
    CommandStatus status = PumpOneMessage(-1, false, slice, this);
    if (status.code() == kTimeout) {
      if (!deadline.IsExpired()) continue;
      std::string message = TimeoutText(deadline);
      LOG(ERROR) << message;
      return CommandStatus::Timeout(message);
    }
    if (status.IsError()) return status;
  }
}

CommandStatus DizIrireClientImpl::PumpPendingEvents() {
  return PumpUntil(base::BindReusable([](bool* is_met) {
                     *is_met = true;
                     return CommandStatus();
                   }),
                   Deadline(base::TimeDelta()));
}

// --- Listeners ---------------------------------------------------------------

void DizIrireClientImpl::AddListener(DizIrireEventListener* listener) {
  const bool wants_notice = listener->WantsConnectNotice();
  if (wants_notice && HasLiveConnection())
    LOG(WARNING) << "virtual void DizIrireClientImpl::AddListener("
                    "DizIrireEventListener *) subscribing a listener to the "
                    "already connected DizIrireClient. Connection "
                    "notification will not arrive.";
  listeners_.push_back(listener);
  if (wants_notice) pending_connect_notices_.push_back(listener);
}

void DizIrireClientImpl::DropListener(DizIrireEventListener* listener) {
  RemoveFirst(listeners_, listener);
  RemoveFirst(pending_connect_notices_, listener);
  RemoveFirst(pending_event_notices_, listener);
  RemoveFirst(pending_reply_notices_, listener);
}

CommandStatus DizIrireClientImpl::NotifyConnectListeners() {
  while (!pending_connect_notices_.empty()) {
    DizIrireEventListener* listener = TakeFirst(pending_connect_notices_);
    CommandStatus status = listener->OnClientReady(this);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::NotifyEventListeners() {
  while (!pending_event_notices_.empty()) {
    CHECK(current_event_) << "event notices without an event";
    DizIrireEventListener* listener = TakeFirst(pending_event_notices_);
    CommandStatus status = listener->OnProtocolEvent(
        this, current_event_->method, current_event_->params);
    if (status.IsError()) {
      pending_event_notices_.clear();
      return status;
    }
  }
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::NotifyReplyListeners() {
  while (!pending_reply_notices_.empty()) {
    CHECK(current_reply_) << "reply notices without a reply";
    // Keeps the command alive should a nested pump replace the current one.
    std::shared_ptr<PendingCommand> reply = current_reply_;
    DizIrireEventListener* listener = TakeFirst(pending_reply_notices_);
    CommandStatus status = listener->OnCommandDone(
        this, reply->method,
        reply->reply.result ? &*reply->reply.result : nullptr, reply->deadline);
    // A failing listener leaves the rest of the list, and the reply they are
    // owed, for the next drain.
    if (status.IsError()) return status;
  }
  current_reply_.reset();
  return CommandStatus();
}

// --- Events and dialogs ------------------------------------------------------

CommandStatus DizIrireClientImpl::DispatchEvent(const InspectorEvent& event) {
  if (PROTOCOL_LOG_IS_ON())
    VLOG(1) << EventLogLine(event.method, session_id_, id_, event.params);
  if (event.method == "Page.javascriptDialogClosed") {
    dialog_messages_.clear();
    dialog_types_.clear();
  } else if (event.method == "Page.javascriptDialogOpening") {
    CommandStatus status = RecordDialogOpening(event.params);
    if (status.IsError()) return status;
  }

  pending_event_notices_ = listeners_;
  current_event_ = &event;
  CommandStatus status = NotifyEventListeners();
  current_event_ = nullptr;
  if (status.IsError()) return status;

  if (event.method == "Inspector.detached")
    return CommandStatus::TargetDetached("received Inspector.detached event");
  if (event.method == "Inspector.targetCrashed") {
    crashed_ = true;
    return CommandStatus::TabCrashed();
  }
  if (HasOpenDialog()) return DetectBlockedCommands(nullptr);
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::DetectBlockedCommands(
    const Deadline* deadline) {
  // The browser answers the commands of a target in order: whatever is still
  // unanswered when this reply comes is held up by the dialog.
  const int max_id = PeekCommandId();
  const Deadline check_deadline(kDialogBlockCheckTimeout, deadline);
  CommandStatus status = SendProtocolCommand(
      "Inspector.enable",
      base::DictValue().SetString("purpose", "detect if alert blocked any cmds"),
      session_id_, {.deadline = &check_deadline, .check_dialog_block = false});
  for (auto& [id, pending] : pending_commands_) {
    if (id <= max_id && pending->state == PendingCommandState::Waiting)
      pending->state = PendingCommandState::Blocked;
  }
  return status;
}

CommandStatus DizIrireClientImpl::RecordDialogOpening(
    const base::DictValue& params) {
  const std::string* message = base::DictFindString(params, "message");
  if (!message)
    return CommandStatus::UnknownError(
        "dialog event missing or invalid 'message'");
  const std::string* type = base::DictFindString(params, "type");
  if (!type) return CommandStatus::UnknownError("dialog has invalid 'type'");
  dialog_messages_.push_back(*message);
  dialog_types_.push_back(*type);
  const std::string* default_prompt = base::DictFindString(params, "defaultPrompt");
  if (!default_prompt)
    return CommandStatus::UnknownError(
        "dialog event missing or invalid 'defaultPrompt'");
  default_prompt_text_ = *default_prompt;
  if (*type == "beforeunload" && auto_accept_beforeunload_)
    return AnswerDialog(true, std::nullopt);
  return CommandStatus();
}

bool DizIrireClientImpl::HasOpenDialog() const {
  return !dialog_messages_.empty();
}

CommandStatus DizIrireClientImpl::OpenDialogText(std::string* text) {
  if (!HasOpenDialog()) return CommandStatus::NoSuchAlert();
  *text = dialog_messages_.front();
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::OpenDialogType(std::string* type) {
  if (!HasOpenDialog()) return CommandStatus::NoSuchAlert();
  *type = dialog_types_.front();
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::AnswerDialog(
    bool accept, const std::optional<std::string>& prompt_text) {
  if (!HasOpenDialog()) return CommandStatus::NoSuchAlert();
  base::DictValue params;
  base::DictSetBool(params, "accept", accept);
  base::DictSetString(params, "promptText",
                      prompt_text ? *prompt_text : default_prompt_text_);
  CommandStatus status = IssueCommand("Page.handleJavaScriptDialog", params);
  if (status.IsError()) status = IssueCommand("Page.handleJavaScriptDialog", params);
  if (status.IsError()) return status;
  // A "Page.javascriptDialogClosed" handled meanwhile may have emptied them.
  if (!dialog_messages_.empty()) dialog_messages_.erase(dialog_messages_.begin());
  if (!dialog_types_.empty()) dialog_types_.erase(dialog_types_.begin());
  return CommandStatus();
}

// --- Binding to the channel or a parent -------------------------------------

CommandStatus DizIrireClientImpl::AttachChannel(
    std::unique_ptr<SyncWebSocket> channel) {
  if (!channel) return CommandStatus::UnknownError("socket cannot be nullptr");
  if (!channel->IsOpen())
    return CommandStatus::UnknownError("socket must be connected");
  channel_ = std::move(channel);
  channel_->SetOwnerId(id_);
  return OnTransportReady();
}

CommandStatus DizIrireClientImpl::AttachToParent(DizIrireClient* parent) {
  if (!parent) return CommandStatus::UnknownError("parent cannot be nullptr");
  if (!IsNull())
    return CommandStatus(
        kUnknownError,
        "attaching non-null DizIrireClient to a new parent is prohibited");
  if (parent->ParentClient())
    return CommandStatus(
        kUnknownError, "DizIrireClientImpl can be attached only to a root client");
  if (!parent->HasLiveConnection())
    return CommandStatus::UnknownError(
        "cannot attach to a disconnected parent");
  parent_ = parent;
  parent_->AddChildSession(session_id_, this);
  return OnTransportReady();
}

void DizIrireClientImpl::AddChildSession(const std::string& session_id,
                                         DizIrireClient* child) {
  children_[session_id] = child;
}

bool DizIrireClientImpl::RemoveChildSession(const std::string& session_id) {
  return children_.erase(session_id) > 0;
}

CommandStatus DizIrireClientImpl::OnTransportReady() {
  if (!HasLiveConnection())
    return CommandStatus::UnknownError(
        "The remote end can be configured only if the "
        "connection is established");
  CommandStatus status =
      tab_root_ ? ConfigureTabRemoteEnd() : ConfigurePageRemoteEnd();
  if (status.IsOk()) status = NotifyConnectListeners();
  if (status.IsError()) return status;
  // Copied: a child's set-up may add or remove children.
  std::map<std::string, DizIrireClient*> children = children_;
  for (auto& [session_id, child] : children) {
    status = child->OnTransportReady();
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::ConfigureTabRemoteEnd() {
  return IssueCommand("Target.setAutoAttach",
                      base::DictValue()
                          .SetBool("autoAttach", true)
                          .SetBool("flatten", true)
                          .SetBool("waitForDebuggerOnStart", false));
}

CommandStatus DizIrireClientImpl::ConfigurePageRemoteEnd() {
  if (id_ == "browser") return CommandStatus();
  if (owning_view_ && owning_view_->IsServiceWorker()) return CommandStatus();
  // A page without the domain still works; the calls below report.
  std::ignore = IssueCommandDiscardReply("Page.enable", base::DictValue());
  CommandStatus status = IssueCommandDiscardReply(
      "Page.addScriptToEvaluateOnNewDocument",
      base::DictValue().SetCString("source", kSavedGlobalsScript));
  if (status.IsError()) return status;
  return IssueCommandDiscardReply(
      "Runtime.evaluate",
      base::DictValue().SetCString("expression", kSavedGlobalsScript));
}

// --- BiDi tunnel ---------------------------------------------------------------

CommandStatus DizIrireClientImpl::BindTunnelSession(std::string session_id) {
  if (!tunnel_session_id_.empty())
    return CommandStatus::UnknownError(
        "BiDi tunnel is already set up in this client");
  tunnel_session_id_ = std::move(session_id);
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::InjectBidiMapper(
    const std::string& mapper_script, bool inherit_permissions) {
  const Deadline deadline(kMapperTimeout);
  if (!IsPageRoot())
    return CommandStatus::UnknownError(
        "BiDi server can only be started by a page client");
  if (!HasLiveConnection())
    return CommandStatus::UnknownError(
        "BiDi server setup requires existing connection");
  if (!tunnel_session_id_.empty())
    return CommandStatus::UnknownError(
        "BiDi tunnel is already set up in this client");

  CommandStatus status = RootClient()->IssueCommandDiscardReply(
      "Target.exposeDizIrireProtocol",
      base::DictValue()
          .SetString("bindingName", "vdp")
          .SetString("targetId", id_)
          .SetBool("inheritPermissions", inherit_permissions));
  if (status.IsError()) return status;
  status = IssueCommandDiscardReply(
      "Runtime.addBinding", base::DictValue().SetString("name", "sendBidiResponse"));
  if (status.IsError()) return status;
  if (IsVLogOn(1)) {
    status = IssueCommandDiscardReply(
        "Runtime.addBinding",
        base::DictValue().SetString("name", "sendDebugMessage"));
    if (status.IsError()) return status;
  }
  status = IssueCommandDiscardReply("Runtime.evaluate",
                                    base::DictValue()
                                        .SetString("expression", "document.body.click()")
                                        .SetBool("userGesture", true));
  if (status.IsError()) return status;

  base::DictValue result;
  status = IssueCommandForResultWithDeadline(
      "Runtime.evaluate", base::DictValue().SetString("expression", mapper_script),
      &deadline, &result);
  if (base::DictContains(result, "exceptionDetails")) return MapperFailure(result);
  if (status.IsError()) return status;

  std::optional<std::string> quoted_id =
      base::JsonWriteToString(kJsonDepth, base::ValueFromString(id_));
  if (!quoted_id)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  result = base::DictValue();
  status = IssueCommandForResultWithDeadline(
      "Runtime.evaluate",
      base::DictValue()
          .SetString("expression", "window.runMapperInstance(" + *quoted_id + ")")
          .SetBool("awaitPromise", true),
      &deadline, &result);
  if (base::DictContains(result, "exceptionDetails")) return MapperFailure(result);
  if (status.IsError()) return status;
  tunnel_session_id_ = session_id_;
  return CommandStatus();
}

CommandStatus DizIrireClientImpl::PostBidiOverChannel(
    const base::DictValue& message) {
  return PostBidiOverChannel(base::DictClone(message));
}

CommandStatus DizIrireClientImpl::PostBidiOverChannel(base::DictValue&& message) {
  const std::string* channel = base::DictFindString(message, kChannelKey);
  std::string suffixed =
      channel ? *channel + kBidiChannelSuffix : std::string();
  return PostBidiMessage(suffixed, std::move(message));
}

CommandStatus DizIrireClientImpl::PostBidiMessage(const std::string& channel,
                                                  base::DictValue message) {
  if (tunnel_session_id_.empty())
    return CommandStatus(
        kUnknownError,
        "unable to send BiDi commands without BiDi server session id");
  if (!channel.empty()) base::DictSetString(message, kChannelKey, channel);
  if (PROTOCOL_LOG_IS_ON()) {
    // The protocol log writes its line from the params tree.
    std::string expression;
    if (!BuildMapperExpression(message, &expression))
      return CommandStatus::UnknownError("cannot serialize the argument as JSON");
    return SendProtocolCommand(
        "Runtime.evaluate", base::DictValue().SetString("expression", expression),
        tunnel_session_id_, {.wait = false});
  }
  std::string params;
  if (!BuildMapperEvaluateParams(message, &params))
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  const std::string_view params_piece = params;
  const std::span<const std::string_view> params_json(&params_piece, 1);
  return SendProtocolCommand("Runtime.evaluate", base::DictValue(),
                             tunnel_session_id_,
                             {.wait = false, .params_json = &params_json});
}

CommandStatus DizIrireClientImpl::WrapForTunnel(base::DictValue* command) {
  std::optional<int32_t> id = base::DictFindInt(*command, "id");
  if (!id) return CommandStatus::UnknownError("VDP command has no 'id' field");
  const std::string* method = base::DictFindString(*command, "method");
  if (!method)
    return CommandStatus::UnknownError("VDP command has no 'method' field");

  base::DictValue inner;
  base::DictSetString(inner, "method", *method);
  if (const std::string* session = base::DictFindString(*command, "sessionId"))
    base::DictSetString(inner, "session", *session);
  if (const base::DictValue* params = base::DictFindDict(*command, "params"))
    base::DictSetDict(inner, "params", base::DictClone(*params));
  base::DictValue bidi;
  base::DictSetInt(bidi, "id", *id);
  base::DictSetString(bidi, "method", "talv:vdp.sendCommand");
  base::DictSetDict(bidi, "params", std::move(inner));
  base::DictSetString(bidi, kChannelKey, kVdpChannel);

  std::string expression;
  if (!BuildMapperExpression(bidi, &expression))
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  base::DictValue wrapper;
  base::DictSetInt(wrapper, "id", TakeCommandId());
  base::DictSetString(wrapper, "method", "Runtime.evaluate");
  base::DictSetDict(wrapper, "params",
                    base::DictValue().SetString("expression", expression));
  base::DictSetString(wrapper, "sessionId", tunnel_session_id_);
  *command = std::move(wrapper);
  return CommandStatus();
}

}  // namespace webdriver
