/*
 * Keeps the sockets of one destination moving between three places: being connected by an attempt
 * manager, handed out in a handle, and idle in a list. CreateHandle() counts a socket out, and the
 * handle's release brings it back through ReleaseStreamSocket(), which keeps it as idle or closes
 * it. Changes to the idle and handed out counts are passed on to the pool's totals, so the two
 * must move together. Refresh() raises a generation number that makes sockets handed out earlier
 * unfit for reuse. When no manager, idle socket or handed out socket is left, the group reports
 * itself complete to the pool.
 */
#include "net/http/network/http_stream_pool_group.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/http/network/http_basic_stream.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"

namespace net {

namespace {

// A socket that has carried traffic may stay idle for 300 seconds, one that was never used for 60.
// The age is compared with >=, so an unused socket is closed at exactly 60 seconds.
constexpr base::TimeDelta kUsedIdleStreamSocketTimeout =
    base::TimeDelta::FromSeconds(300);
constexpr base::TimeDelta kUnusedIdleStreamSocketTimeout =
    base::TimeDelta::FromSeconds(60);

// These texts are logged as the reason a socket is closed. They are literals, so a string_view of
// one can be returned and stored without a lifetime concern.
constexpr std::string_view kIdleTimeLimitExpired = "Idle time limit expired";
constexpr std::string_view kDataReceivedUnexpectedly =
    "Data received unexpectedly";
constexpr std::string_view kRemoteSideClosedConnection =
    "Remote side closed connection";
constexpr std::string_view kClosedConnectionReturnedToPool =
    "Connection was closed when it was returned to the pool";
constexpr std::string_view kSocketGenerationOutOfDate =
    "Socket generation out of date";
constexpr std::string_view kExceededSocketLimits =
    "Exceed socket pool/group limits";

// A socket with no negotiated protocol counts as HTTP/1.1. The CHECKs that use this keep HTTP/2
// sockets out of the idle list and out of HttpBasicStream.
bool IsTextBasedProtocol(NextProto protocol) {
  return protocol == NextProto::kProtoUnknown ||
         protocol == NextProto::kProtoHTTP11;
}

// The event goes to the socket's own log, so this has to run while the socket still exists.
void LogClosingSocket(StreamSocket* socket, std::string_view reason) {
  SourcedNetLog log = socket->GetNetLog();
  log.AddEventWithStringParams(NetLogEventType::HTTP_STREAM_POOL_CLOSING_SOCKET,
                               "reason", reason);
}

}  // namespace

// The generation is fixed when the handle is made. The group compares it with its own at release
// to see whether a Refresh() happened in between.
HttpStreamPoolHandle::HttpStreamPoolHandle(
    base::WeakHandle<HttpStreamPool::Group> group,
    std::unique_ptr<StreamSocket> socket, uint64_t generation)
    : group_(std::move(group)), generation_(generation) {
  SetSocket(std::move(socket));
  set_is_initialized(true);
}

// Does nothing more when Reset() ran before, because released_ is already set then.
HttpStreamPoolHandle::~HttpStreamPoolHandle() { ReleaseToGroup(); }

void HttpStreamPoolHandle::Reset() {
  // The socket has to go back to the group before the base class resets the handle's state.
  ReleaseToGroup();
  ClientSocketHandle::Reset();
}

bool HttpStreamPoolHandle::IsPoolStalled() const {
  // May be called only while the group is alive, since the answer comes from the group's pool.
  CHECK(group_.get());
  return group_->pool()->IsPoolStalled();
}

void HttpStreamPoolHandle::ReleaseToGroup() {
  // The group counts the handle as out until it is let go, also when the
  // socket was closed through the handle first.
  if (released_) return;
  // Set before the group is called, so that one handle lowers the handed out count once at most,
  // however often it is reset.
  released_ = true;
  std::unique_ptr<StreamSocket> socket = TakeSocket();
  set_is_initialized(false);
  // If the group is already gone, the socket is destroyed at the end of this method and no count
  // is touched.
  if (HttpStreamPool::Group* group = group_.get())
    group->ReleaseStreamSocket(std::move(socket), generation_);
}

// The session key and force_quic_ are computed from stream_key_, because the parameter has been
// moved from by then. This relies on stream_key_ being declared before both of them in the class.
HttpStreamPool::Group::Group(HttpStreamPool* pool, HttpStreamKey key)
    : pool_(pool),
      stream_key_(std::move(key)),
      spdy_session_key_(stream_key_.CalculateSpdySessionKey()),
      net_log_(SourcedNetLog::Make(pool->session()->net_log(),
                                   NetLogSourceType::HTTP_STREAM_POOL_GROUP)),
      force_quic_(pool->session()->ShouldForceQuic(
          stream_key_.destination(), ProxyDecision::Direct(),
          /*is_websocket=*/false)) {
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetDict("stream_key", stream_key_.ToValue());
    params.SetBool("force_quic", force_quic_);
    AddNetLogEntry(net_log_, NetLogEventType::HTTP_STREAM_POOL_GROUP_ALIVE,
                                NetLogEventPhase::BEGIN, std::move(params));
  }
  TRACE_EVENT_INSTANT("net", "Group::Group", "destination",
                      stream_key_.destination().Serialize());
}

HttpStreamPool::Group::~Group() {
  if (net_log_.IsCapturing())
    net_log_.EndEvent(NetLogEventType::HTTP_STREAM_POOL_GROUP_ALIVE);
  TRACE_EVENT_INSTANT("net", "Group::~Group");
  // Comes first so that handles released while the managers are torn down, and a completion
  // already posted, no longer reach this group.
  weak_factory_.InvalidateAll();
  retiring_managers_.clear();
  quic_preconnect_manager_.reset();
  attempt_manager_.reset();
  // Idle sockets left at the pool's teardown go with the group; closing
  // one (and its event with a reason) belongs to a group that lives on.
  for (size_t i = idle_sockets_.size(); i > 0; --i)
    pool_->DecrementTotalIdleStreamCount();
  idle_sockets_.clear();
}

std::unique_ptr<HttpStreamPool::Job> HttpStreamPool::Group::CreateJob(
    Job::Delegate* delegate, QuicVersion quic_version,
    NextProto expected_protocol, const SourcedNetLog& request_net_log) {
  // The job's constructor calls GetOrCreateAttemptManager(), so creating a job also creates the
  // manager if there is none.
  return std::make_unique<Job>(delegate, Job::Kind::kRequest, this,
                               quic_version, expected_protocol,
                               request_net_log);
}

HttpStreamPool::AttemptManager*
HttpStreamPool::Group::GetOrCreateAttemptManager(const Job* job) {
  // QUIC preconnects get a manager of their own, apart from the one for the other kinds of job.
  // Only the job's kind is read, as this runs while the job is still being constructed.
  std::unique_ptr<AttemptManager>& slot =
      job->kind() == Job::Kind::kQuicPreconnect ? quic_preconnect_manager_
                                                : attempt_manager_;
  if (!slot) {
    slot = std::make_unique<AttemptManager>(this, pool_->session()->net_log());
  }
  return slot.get();
}

void HttpStreamPool::Group::OnAttemptManagerShuttingDown(
    AttemptManager* manager) {
  std::unique_ptr<AttemptManager>* slot = nullptr;
  if (manager == attempt_manager_.get()) {
    slot = &attempt_manager_;
  } else {
    CHECK_EQ(manager, quic_preconnect_manager_.get());
    slot = &quic_preconnect_manager_;
  }
  // The manager lives on here until it reports completion. Moving it out leaves its slot null, so
  // the next job gets a new manager instead of one that is shutting down.
  retiring_managers_.emplace(manager, std::move(*slot));
}

// Destroys the manager that calls it, so the caller must not touch its own members afterwards. The
// group may complete in the same call.
void HttpStreamPool::Group::OnAttemptManagerComplete(AttemptManager* manager) {
  if (auto it = retiring_managers_.find(manager);
      it != retiring_managers_.end()) {
    CHECK(manager != attempt_manager_.get() &&
          manager != quic_preconnect_manager_.get());
    retiring_managers_.erase(it);
  } else if (manager == attempt_manager_.get()) {
    attempt_manager_.reset();
  } else {
    CHECK_EQ(manager, quic_preconnect_manager_.get());
    quic_preconnect_manager_.reset();
  }
  MaybeComplete();
}

std::unique_ptr<HttpStreamPoolHandle> HttpStreamPool::Group::CreateHandle(
    std::unique_ptr<StreamSocket> socket,
    StreamSocketHandle::SocketReuseType reuse_type,
    const ConnectTiming& connect_timing) {
  // Matched by the decrement in ReleaseStreamSocket(), which each handle triggers once while the
  // group is alive.
  ++handed_out_count_;
  pool_->IncrementTotalHandedOutStreamCount();
  TRACE_EVENT_INSTANT("net", "Group::CreateHandle", "negotiated_protocol",
                      socket->NegotiatedProtocol(), "handed_out_stream_count",
                      handed_out_count_);
  if (net_log_.IsCapturing()) {
    base::DictValue params = socket->GetNetLog().source().ToEventParameters();
    params.SetInt("reuse_type", static_cast<int>(reuse_type));
    AddNetLogEntry(net_log_,
                   NetLogEventType::HTTP_STREAM_POOL_GROUP_HANDLE_CREATED,
                   NetLogEventPhase::NONE, std::move(params));
  }
  auto handle = std::make_unique<HttpStreamPoolHandle>(
      weak_factory_.GetWeakHandle(), std::move(socket), generation_);
  handle->set_connect_timing(connect_timing);
  handle->set_reuse_type(reuse_type);
  return handle;
}

std::unique_ptr<HttpStream> HttpStreamPool::Group::CreateTextBasedStream(
    std::unique_ptr<StreamSocket> socket,
    StreamSocketHandle::SocketReuseType reuse_type,
    const ConnectTiming& connect_timing) {
  // Has to be checked before the socket is moved into the handle.
  CHECK(IsTextBasedProtocol(static_cast<NextProto>(socket->NegotiatedProtocol())));
  return std::make_unique<HttpBasicStream>(
      CreateHandle(std::move(socket), reuse_type, connect_timing),
      /*is_for_get_to_http_proxy=*/false);
}

void HttpStreamPool::Group::ReleaseStreamSocket(
    std::unique_ptr<StreamSocket> socket, uint64_t generation) {
  CHECK_GT(handed_out_count_, 0u);
  // Lowered before the limits are tested, so that the returning socket does not count against
  // itself. With a group limit of 6 and 6 active sockets, the count drops to 5 and the socket may
  // become idle; with 7 it drops to 6 and the socket is closed.
  --handed_out_count_;
  pool_->DecrementTotalHandedOutStreamCount();

  std::optional<std::string_view> not_reusable;
  // A connected socket with unread data is refused too, as those bytes would be taken for the
  // start of the next response. A null socket also lands here: it is not reusable, and there is
  // nothing left to log or close.
  if (!socket || !socket->IsConnectedAndNoData()) {
    not_reusable = socket && socket->IsConnected()
                       ? kDataReceivedUnexpectedly
                       : kClosedConnectionReturnedToPool;
  } else if (generation != generation_) {
    not_reusable = kSocketGenerationOutOfDate;
  } else if (ActiveStreamSocketCount() >= pool_->max_stream_sockets_per_group() ||
             pool_->ReachedMaxStreamLimit()) {
    not_reusable = kExceededSocketLimits;
  }
  TRACE_EVENT_INSTANT("net", "Group::ReleaseStreamSocket", "reusable",
                      !not_reusable, "handed_out_stream_count",
                      handed_out_count_);
  if (!not_reusable) {
    AddIdleStreamSocket(std::move(socket));
  } else if (socket) {
    LogClosingSocket(socket.get(), *not_reusable);
    // Closed explicitly, so that the connection is gone before the pool goes on to pending
    // requests.
    socket.reset();
  }
  // The place just freed may be what a waiting request needs, in this group or another. The
  // completion check comes last because the pool may let go of the group there.
  pool_->ProcessPendingRequestsIfNeeded();
  MaybeComplete();
}

void HttpStreamPool::Group::AddIdleStreamSocket(
    std::unique_ptr<StreamSocket> socket) {
  CHECK(IsTextBasedProtocol(static_cast<NextProto>(socket->NegotiatedProtocol())));
  CHECK_LE(ActiveStreamSocketCount(), pool_->max_stream_sockets_per_group());
  idle_sockets_.push_back({std::move(socket), pool_->Now()});
  pool_->IncrementTotalIdleStreamCount();
  // Idle sockets are not watched by a timer here: an expired one stays until the next add, the
  // next take or a flush.
  CleanupIdleStreamSockets(CleanupMode::kTimeoutOnly, kIdleTimeLimitExpired);
  TRACE_EVENT_INSTANT("net", "Group::AddIdleStreamSocket", "idle_stream_count",
                      idle_sockets_.size());
  // A waiting job may take the new socket during this call, so the list may have changed when it
  // returns.
  if (attempt_manager_) attempt_manager_->ProcessPendingJob();
}

// Closes unusable sockets on the way and remembers the last used one it sees. For a list of unused
// A, used B, used C and unused D, oldest first, it returns C; with only A and D it returns A.
std::unique_ptr<StreamSocket> HttpStreamPool::Group::GetIdleStreamSocket() {
  auto chosen = idle_sockets_.end();
  for (auto it = idle_sockets_.begin(); it != idle_sockets_.end();) {
    if (std::optional<std::string_view> reason = IsIdleStreamSocketUsable(*it)) {
      // Fetched before the entry is erased. Erasing from a std::list leaves other iterators valid,
      // so chosen survives as well.
      auto next = std::next(it);
      CloseIdleEntry(it, *reason);
      it = next;
      continue;
    }
    if (it->socket->WasUsed()) chosen = it;
    ++it;
  }
  if (idle_sockets_.empty()) {
    // The caller is still working with the group, so completion is posted rather than run here.
    MaybeCompleteLater();
    return nullptr;
  }
  // The most recently added used socket, else the oldest unused one.
  if (chosen == idle_sockets_.end()) chosen = idle_sockets_.begin();
  std::unique_ptr<StreamSocket> socket = std::move(chosen->socket);
  idle_sockets_.erase(chosen);
  // From here until it is passed to CreateHandle(), the socket is in neither the idle nor the
  // handed out count.
  pool_->DecrementTotalIdleStreamCount();
  TRACE_EVENT_INSTANT("net", "Group::GetIdleStreamSocket", "idle_stream_count",
                      idle_sockets_.size());
  return socket;
}

bool HttpStreamPool::Group::CloseOneIdleStreamSocket() {
  if (idle_sockets_.empty()) return false;
  // Sockets are added at the back, so the front is the one that has been idle longest. It is
  // closed even if still usable, to make room under the limits.
  CloseIdleEntry(idle_sockets_.begin(), kExceededSocketLimits);
  MaybeCompleteLater();
  return true;
}

// A returned value means the socket is not usable and nullopt means that it is, so a true result
// in a caller's condition selects a socket to close.
std::optional<std::string_view> HttpStreamPool::Group::IsIdleStreamSocketUsable(
    const IdleStreamSocket& idle) const {
  const bool was_used = idle.socket->WasUsed();
  const base::TimeDelta limit =
      was_used ? kUsedIdleStreamSocketTimeout : kUnusedIdleStreamSocketTimeout;
  if (pool_->Now() - idle.time_became_idle >= limit) return kIdleTimeLimitExpired;
  if (was_used) {
    if (!idle.socket->IsConnectedAndNoData()) {
      return idle.socket->IsConnected() ? kDataReceivedUnexpectedly
                                        : kRemoteSideClosedConnection;
    }
  } else if (!idle.socket->IsConnected()) {
    // An unused socket only has to be connected; unread data rules out used ones alone.
    return kRemoteSideClosedConnection;
  }
  return std::nullopt;
}

// kTimeoutOnly also closes sockets that were disconnected or received data, since it goes by
// IsIdleStreamSocketUsable(). kForce closes all of them without asking.
void HttpStreamPool::Group::CleanupIdleStreamSockets(CleanupMode mode,
                                                     std::string_view reason) {
  for (auto it = idle_sockets_.begin(); it != idle_sockets_.end();) {
    auto next = std::next(it);
    if (mode == CleanupMode::kForce || IsIdleStreamSocketUsable(*it))
      CloseIdleEntry(it, reason);
    it = next;
  }
  MaybeCompleteLater();
}

// Leaves the iterator invalid and does not check for completion; both are for the caller to
// handle.
void HttpStreamPool::Group::CloseIdleEntry(
    std::list<IdleStreamSocket>::iterator it, std::string_view reason) {
  LogClosingSocket(it->socket.get(), reason);
  idle_sockets_.erase(it);
  pool_->DecrementTotalIdleStreamCount();
}

void HttpStreamPool::Group::Refresh(std::string_view reason,
                                    StreamCloseReason close_reason) {
  TRACE_EVENT_INSTANT("net", "Group::Refresh", "cancel_reason", close_reason);
  // Sockets in use are not interrupted but are closed when they return: one handed out at
  // generation 0 comes back to a group at 1 and is refused. Raising the number first makes this
  // hold also for sockets that return while the attempts are cancelled.
  ++generation_;
  if (attempt_manager_) attempt_manager_->CancelTcpBasedAttempts(close_reason);
  CleanupIdleStreamSockets(CleanupMode::kForce, reason);
}

void HttpStreamPool::Group::FlushWithError(int error,
                                           StreamCloseReason close_reason,
                                           std::string_view reason) {
  Refresh(reason, close_reason);
  TRACE_EVENT_INSTANT("net", "Group::CancelJobs", "cancel_reason",
                      close_reason);
  if (attempt_manager_) attempt_manager_->CancelJobs(error, close_reason);
}

// Unlike Refresh(), this leaves generation_ alone, so sockets in use now can still become idle
// later.
void HttpStreamPool::Group::CloseIdleStreams(std::string_view reason) {
  CleanupIdleStreamSockets(CleanupMode::kForce, reason);
}

void HttpStreamPool::Group::ProcessPendingRequest() {
  if (attempt_manager_) attempt_manager_->ProcessPendingJob();
}

// Gives nullopt both when there is no manager and when the manager is not held up by the pool's
// limit.
std::optional<NetRequestPriority>
HttpStreamPool::Group::GetPriorityIfStalledByPoolLimit() const {
  if (attempt_manager_ && attempt_manager_->IsStalledByPoolLimit())
    return attempt_manager_->GetPriority();
  return std::nullopt;
}

bool HttpStreamPool::Group::ReachedMaxStreamLimit() const {
  return ActiveStreamSocketCount() >= pool_->max_stream_sockets_per_group();
}

uint64_t HttpStreamPool::Group::ActiveStreamSocketCount() const {
  // Idle sockets take up room as well: 2 handed out, 1 idle and 3 connecting make 6, which reaches
  // a group limit of 6.
  return handed_out_count_ + idle_sockets_.size() +
         ConnectingStreamSocketCount();
}

uint64_t HttpStreamPool::Group::ConnectingStreamSocketCount() const {
  // Slots of a retiring manager are no longer counted, because it has left attempt_manager_.
  return attempt_manager_ ? attempt_manager_->TcpBasedAttemptSlotCount() : 0;
}

bool HttpStreamPool::Group::IsEmpty() const {
  // Retiring managers keep the group alive too, as they still report back to it through
  // OnAttemptManagerComplete().
  return !attempt_manager_ && idle_sockets_.empty() && handed_out_count_ == 0 &&
         !quic_preconnect_manager_ && retiring_managers_.empty();
}

// Emptiness is tested again because a job may have arrived since the task was posted. Nothing may
// follow the call to the pool, which may drop the group.
void HttpStreamPool::Group::MaybeComplete() {
  completion_posted_ = false;
  if (IsEmpty()) pool_->OnGroupComplete(this);
}

void HttpStreamPool::Group::MaybeCompleteLater() {
  if (!IsEmpty()) return;
  completion_posted_ = true;
  // Two calls may post two tasks. The weak handle turns the later one into a no-op if the first
  // has ended the group.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&Group::MaybeComplete,
                                     weak_factory_.GetWeakHandle()));
}

base::DictValue HttpStreamPool::Group::GetInfoAsValue() const {
  base::DictValue value;
  value.SetInt("active_socket_count", static_cast<int>(ActiveStreamSocketCount()));
  value.SetInt("idle_socket_count", static_cast<int>(IdleStreamSocketCount()));
  value.SetInt("handed_out_socket_count", static_cast<int>(handed_out_count_));
  // Covers the main manager only: this can be false while a QUIC preconnect or a retiring manager
  // is still at work.
  value.SetBool("attempt_manager_alive", attempt_manager_ != nullptr);
  if (attempt_manager_)
    value.SetDict("attempt_state", attempt_manager_->GetInfoAsValue());
  return value;
}

}  // namespace net
