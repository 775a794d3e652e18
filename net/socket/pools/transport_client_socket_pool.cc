/*
 * Hands out connected sockets by group key, reuses idle ones and applies a per-group and a
 * pool-wide limit. A request takes an idle socket, gets a connect job, or waits in its group's
 * queue. A finished job serves the head of the queue, whichever request caused it, unless a proxy
 * challenge bound the two. Counters of handed-out, connecting and idle sockets mirror the groups'
 * contents and must change with them. Freed slots go to stalled groups, and results of queued
 * requests reach callers through a posted task.
 */
#include "net/socket/pools/transport_client_socket_pool.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/socket/pools/client_socket_handle.h"

namespace net {

constinit const base::Feature kPermitTcpSocketPoolConnectBackupJobs{
    "PermitTcpSocketPoolConnectBackupJobs", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kMaintainConnectionsOnIpv6TempAddrChange{
    "MaintainConnectionsOnIpv6TempAddrChange",
    base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kEnableErrorCodePropagationForPreconnect{
    "EnableErrorCodePropagationForPreconnect",
    base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr std::string_view kIdleTimeLimitExpired = "Idle time limit expired";
constexpr std::string_view kRemoteSideClosed = "Remote side closed connection";
constexpr std::string_view kDataReceivedUnexpectedly =
    "Data received unexpectedly";

// Null params and params without a clock both fall back to the default clock.
base::MonotonicClockSource* ClockOf(const ConnectJobCommonParams* params) {
  if (params && params->tick_clock) return params->tick_clock;
  return base::DefaultClocks::Get<base::MonotonicClockSource>();
}

// Why an idle socket can no longer be handed out; empty when it can.
std::string_view UnusableReason(const StreamSocket& socket) {
  // A used socket with unread data is refused, because that data could be taken for the answer to
  // the next request. A socket not yet used only has to be connected.
  if (socket.WasUsed()) {
    if (socket.IsConnectedAndNoData()) return {};
    return socket.IsConnected() ? kDataReceivedUnexpectedly
                                : kRemoteSideClosed;
  }
  return socket.IsConnected() ? std::string_view() : kRemoteSideClosed;
}

void LogClosingSocket(const StreamSocket& socket, std::string_view reason) {
  SourcedNetLog net_log = socket.GetNetLog();
  net_log.AddEventWithStringParams(
      NetLogEventType::SOCKET_POOL_CLOSING_SOCKET, "reason", reason);
}

base::DictValue NetLogCreateConnectJobParams(
    bool backup_job, const ClientSocketPool::GroupKey& key) {
  base::DictValue params;
  params.SetBool("backup_job", backup_job);
  params.SetString("group_id", key.ToString());
  return params;
}

void LogConnectJobCreated(ConnectJob* job, bool backup,
                          const ClientSocketPool::GroupKey& key) {
  const SourcedNetLog& net_log = job->net_log();
  // Returns early so that the parameters and the group key's string are not built for nothing.
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntryNow(
      NetLogEventType::SOCKET_POOL_CONNECT_JOB_CREATED, net_log.source(),
      NetLogEventPhase::NONE, NetLogCreateConnectJobParams(backup, key));
}

// A start later than now counts as no time passed: now = 5 s and start = 7 s give 0, not -2 s.
base::TimeDelta SaturatingSince(base::MonotonicTime now,
                                base::MonotonicTime start) {
  return now < start ? base::TimeDelta() : now - start;
}

}  // namespace

// PreconnectResultBarrier ---------------------------------------------------

PreconnectResultBarrier::PreconnectResultBarrier(size_t slots,
                                                 DoneCallback done)
    : remaining_(slots), done_(std::move(done)) {
  results_.reserve(slots);
}

std::shared_ptr<PreconnectResultBarrier> PreconnectResultBarrier::Create(
    size_t slots, DoneCallback done) {
  // Without slots no call to Run would ever come, so `done` runs here with an empty list, and the
  // caller gets null instead of a barrier.
  if (slots == 0) {
    std::move(done).Run({});
    return nullptr;
  }
  return std::shared_ptr<PreconnectResultBarrier>(
      new PreconnectResultBarrier(slots, std::move(done)));
}

// Collects one result per slot; the call that fills the last slot runs `done` with the whole list,
// in order of arrival. With 3 slots the first two calls leave 2 and 1 and return, and the third
// reaches 0. A fourth call would fail the CHECK.
void PreconnectResultBarrier::Run(int result) {
  DoneCallback done;
  std::vector<int> results;
  {
    base::AutoLock lock(lock_);
    CHECK(remaining_ > 0);
    results_.push_back(result);
    if (--remaining_ > 0) return;
    // Moved out under the lock but run after it is released, so the callback does not execute with
    // the lock held.
    done = std::move(done_);
    results = std::move(results_);
  }
  std::move(done).Run(std::move(results));
}

// RequestQueue ----------------------------------------------------------------

void TransportClientSocketPool::RequestQueue::Insert(
    std::unique_ptr<Request> request) {
  // There is one list per priority. A request that ignores the limits goes ahead of older ones of
  // its own priority, but does not pass a higher priority.
  auto& list = lists_[static_cast<size_t>(request->priority)];
  if (request->respect_limits == RespectLimits::kDisabled) {
    list.push_front(std::move(request));
  } else {
    list.push_back(std::move(request));
  }
  ++size_;
}

// Lists the highest priority first and, within a priority, front to back. Job assignment depends
// on this order.
std::vector<TransportClientSocketPool::Request*>
TransportClientSocketPool::RequestQueue::InOrder() const {
  std::vector<Request*> order;
  order.reserve(size_);
  for (auto list = lists_.rbegin(); list != lists_.rend(); ++list) {
    for (const auto& request : *list) order.push_back(request.get());
  }
  return order;
}

TransportClientSocketPool::Request*
TransportClientSocketPool::RequestQueue::Head() const {
  for (auto list = lists_.rbegin(); list != lists_.rend(); ++list) {
    if (!list->empty()) return list->front().get();
  }
  return nullptr;
}

std::unique_ptr<TransportClientSocketPool::Request>
TransportClientSocketPool::RequestQueue::Remove(const Request* request) {
  // The priority selects the list to search, so it must not change while the request is queued.
  // Group::SetPriority takes the request out before it changes the value.
  auto& list = lists_[static_cast<size_t>(request->priority)];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != request) continue;
    std::unique_ptr<Request> taken = std::move(*it);
    list.erase(it);
    --size_;
    return taken;
  }
  NOTREACHED() << "request not queued";
}

// Group -------------------------------------------------------------------

TransportClientSocketPool::Group::Group(const GroupKey& key,
                                        TransportClientSocketPool* pool)
    : key_(key), pool_(pool), backup_job_timer_(pool->tick_clock_) {}

TransportClientSocketPool::Group::~Group() = default;

void TransportClientSocketPool::Group::OnConnectJobComplete(int result,
                                                            ConnectJob* job) {
  pool_->OnConnectJobComplete(this, result, job);
}

void TransportClientSocketPool::Group::OnNeedsProxyAuth(
    const HttpResponseInfo& response, HttpAuthController* auth_controller,
    base::SingleUseClosure restart_with_auth, ConnectJob* job) {
  pool_->OnNeedsProxyAuth(this, response, auth_controller,
                          std::move(restart_with_auth), job);
}

// Counts what uses up the group's limit. Bound requests are added because their jobs have left
// jobs_ but still occupy a connection.
size_t TransportClientSocketPool::Group::NumActiveSocketSlots() const {
  return active_socket_count_ + jobs_.size() + idle_sockets_.size() +
         bound_requests_.size();
}

bool TransportClientSocketPool::Group::HasAvailableSocketSlot(
    uint64_t max_per_group) const {
  return NumActiveSocketSlots() < max_per_group;
}

// True when one more connect job would help: the group has room and more requests wait than jobs
// run. With a limit of 6, 3 active sockets, 1 job and 2 waiting requests, 4 slots are taken and 2
// > 1 holds. With 2 jobs it is false, as both requests already have one coming.
bool TransportClientSocketPool::Group::CanUseAdditionalSocketSlot(
    uint64_t max_per_group) const {
  return HasAvailableSocketSlot(max_per_group) &&
         unbound_requests_.size() > jobs_.size();
}

// Callers erase an empty group from the map. Active sockets keep a group alive, so its generation
// is still there to compare with when they are returned.
bool TransportClientSocketPool::Group::IsEmpty() const {
  return active_socket_count_ == 0 && idle_sockets_.empty() && jobs_.empty() &&
         unbound_requests_.empty() && bound_requests_.empty();
}

// Reads the head without a check, so the queue must not be empty; callers test that first.
NetRequestPriority TransportClientSocketPool::Group::TopPendingPriority()
    const {
  return unbound_requests_.Head()->priority;
}

void TransportClientSocketPool::Group::DecrementActiveSocketCount() {
  CHECK(active_socket_count_ > 0);
  --active_socket_count_;
}

void TransportClientSocketPool::Group::AddJob(std::unique_ptr<ConnectJob> job,
                                              bool is_preconnect) {
  // Counted so that a later request can rely on this job instead of opening its own; see
  // TryToUseNeverAssignedConnectJob.
  if (is_preconnect) ++never_assigned_job_count_;
  ConnectJob* raw = job.get();
  jobs_.push_back(std::move(job));
  TryToAssignUnassignedJob(raw);
}

// Keeps two rules together with the methods around it: a job in jobs_ is either in
// unassigned_jobs_ or held by one queued request, and requests that hold a job come before those
// that do not. The job takes over the priority of its request.
void TransportClientSocketPool::Group::AssignJob(ConnectJob* job,
                                                 Request* request) {
  request->job = job;
  if (job->priority() != request->priority) {
    job->ChangePriority(request->priority);
  }
}

void TransportClientSocketPool::Group::TryToAssignUnassignedJob(
    ConnectJob* job) {
  // Starts out as unassigned and stays so if each waiting request already has a job.
  unassigned_jobs_.push_back(job);
  for (Request* request : unbound_requests_.InOrder()) {
    if (request->job) continue;
    unassigned_jobs_.remove(job);
    AssignJob(job, request);
    return;
  }
}

void TransportClientSocketPool::Group::TryToAssignJobToRequest(
    Request* request) {
  // Called for a request that was just queued or just lost its job. Spare jobs are used before
  // another request has to give one up.
  CHECK(!request->job);
  if (!unassigned_jobs_.empty()) {
    ConnectJob* job = unassigned_jobs_.front();
    unassigned_jobs_.pop_front();
    AssignJob(job, request);
    return;
  }
  // Take the job of the last request that holds one, if that request comes
  // after this one.
  std::vector<Request*> order = unbound_requests_.InOrder();
  auto self = std::find(order.begin(), order.end(), request);
  CHECK(self != order.end());
  auto next = self + 1;
  // Holders come first in the order, so if the next request has no job, no later one has either.
  // With A*, new, B*, C*, where a star marks a job, C gives up its job and the result is A*, new*,
  // B*, C.
  if (next == order.end() || !(*next)->job) return;
  auto last = next;
  while (last + 1 != order.end() && (*(last + 1))->job) ++last;
  ConnectJob* job = (*last)->job;
  (*last)->job = nullptr;
  AssignJob(job, request);
}

void TransportClientSocketPool::Group::InsertUnboundRequest(
    std::unique_ptr<Request> request) {
  Request* raw = request.get();
  // Queued before a job is sought, because the search starts from the request's position.
  unbound_requests_.Insert(std::move(request));
  TryToAssignJobToRequest(raw);
}

// Taking a request out cancels no connection: its job goes to the first request without one, or
// becomes unassigned. With no requests left a backup job would serve nobody, so the timer stops.
std::unique_ptr<TransportClientSocketPool::Request>
TransportClientSocketPool::Group::RemoveUnboundRequest(Request* request) {
  std::unique_ptr<Request> taken = unbound_requests_.Remove(request);
  if (ConnectJob* job = taken->job) {
    taken->job = nullptr;
    TryToAssignUnassignedJob(job);
  }
  if (unbound_requests_.empty()) backup_job_timer_.Stop();
  return taken;
}

std::unique_ptr<TransportClientSocketPool::Request>
TransportClientSocketPool::Group::PopNextUnboundRequest() {
  Request* head = unbound_requests_.Head();
  if (!head) return nullptr;
  return RemoveUnboundRequest(head);
}

TransportClientSocketPool::Request*
TransportClientSocketPool::Group::FindUnboundRequest(
    const ClientSocketHandle* handle) const {
  for (Request* request : unbound_requests_.InOrder()) {
    if (request->handle == handle) return request;
  }
  return nullptr;
}

std::unique_ptr<TransportClientSocketPool::Request>
TransportClientSocketPool::Group::FindAndRemoveUnboundRequest(
    const ClientSocketHandle* handle) {
  Request* request = FindUnboundRequest(handle);
  return request ? RemoveUnboundRequest(request) : nullptr;
}

// Moves the job out of the group and returns ownership, so a caller that ignores the result
// destroys the job. A request that held it gets a replacement from the spare jobs or from a later
// request, if there is one.
std::unique_ptr<ConnectJob> TransportClientSocketPool::Group::RemoveUnboundJob(
    ConnectJob* job) {
  auto owned = std::find_if(jobs_.begin(), jobs_.end(),
                            [job](const auto& j) { return j.get() == job; });
  CHECK(owned != jobs_.end());
  auto unassigned =
      std::find(unassigned_jobs_.begin(), unassigned_jobs_.end(), job);
  if (unassigned != unassigned_jobs_.end()) {
    unassigned_jobs_.erase(unassigned);
  } else {
    for (Request* request : unbound_requests_.InOrder()) {
      // Requests with jobs come first, so the first one without a job ends the search.
      if (!request->job) break;
      if (request->job != job) continue;
      request->job = nullptr;
      TryToAssignJobToRequest(request);
      break;
    }
  }
  std::unique_ptr<ConnectJob> taken = std::move(*owned);
  jobs_.erase(owned);
  // The group knows how many preconnect jobs are unclaimed, not which ones they are, so the count
  // is cut to the number of jobs left.
  never_assigned_job_count_ = std::min(never_assigned_job_count_, jobs_.size());
  if (jobs_.empty()) backup_job_timer_.Stop();
  return taken;
}

// The requests' pointers are cleared before the jobs are destroyed, or they would dangle. Jobs
// bound to a request are not in jobs_ and carry on.
void TransportClientSocketPool::Group::RemoveAllUnboundJobs() {
  for (Request* request : unbound_requests_.InOrder()) request->job = nullptr;
  unassigned_jobs_.clear();
  never_assigned_job_count_ = 0;
  jobs_.clear();
  backup_job_timer_.Stop();
}

// True lets the caller wait without opening a connection, as a preconnect's job is already on its
// way. The count drops with each claim, so two requests cannot rely on the same spare job.
bool TransportClientSocketPool::Group::TryToUseNeverAssignedConnectJob() {
  if (never_assigned_job_count_ == 0) return false;
  --never_assigned_job_count_;
  return true;
}

// Null means that the request waits without a job, or that the group does not have it.
ConnectJob* TransportClientSocketPool::Group::GetConnectJobForHandle(
    const ClientSocketHandle* handle) const {
  for (const BoundRequest& bound : bound_requests_) {
    if (bound.request->handle == handle) return bound.job.get();
  }
  for (Request* request : unbound_requests_.InOrder()) {
    if (!request->job) break;
    if (request->handle == handle) return request->job;
  }
  return nullptr;
}

void TransportClientSocketPool::Group::SetPriority(
    ClientSocketHandle* handle, NetRequestPriority priority) {
  Request* request = FindUnboundRequest(handle);
  if (!request) {
    // A request bound to its job (waiting for proxy credentials) takes the
    // change to that job.
    for (BoundRequest& bound : bound_requests_) {
      if (bound.request->handle != handle) continue;
      bound.request->priority = priority;
      bound.job->ChangePriority(priority);
      return;
    }
    CHECK(false) << "a priority change for a request the group does not have";
  }
  // Queuing again would move the request behind others of the same priority, so an unchanged value
  // leaves it in place.
  if (request->priority == priority) return;
  // The priority picks the list, so the request is taken out and queued again. Removal may pass
  // its job to another request, and insertion may take a job back from one that now stands behind
  // it.
  std::unique_ptr<Request> taken = RemoveUnboundRequest(request);
  taken->priority = priority;
  InsertUnboundRequest(std::move(taken));
}

std::unique_ptr<TransportClientSocketPool::BoundRequest>
TransportClientSocketPool::Group::FindAndRemoveBoundRequestForConnectJob(
    ConnectJob* job) {
  for (auto it = bound_requests_.begin(); it != bound_requests_.end(); ++it) {
    if (it->job.get() != job) continue;
    auto bound = std::make_unique<BoundRequest>(std::move(*it));
    bound_requests_.erase(it);
    return bound;
  }
  return nullptr;
}

std::unique_ptr<TransportClientSocketPool::BoundRequest>
TransportClientSocketPool::Group::FindAndRemoveBoundRequest(
    const ClientSocketHandle* handle) {
  for (auto it = bound_requests_.begin(); it != bound_requests_.end(); ++it) {
    if (it->request->handle != handle) continue;
    auto bound = std::make_unique<BoundRequest>(std::move(*it));
    bound_requests_.erase(it);
    return bound;
  }
  return nullptr;
}

// Ties a job that met a proxy challenge to one request, whose caller must supply the credentials.
// A further challenge on the same job finds the existing pair. Null means that no request waits or
// that the head has no callback for challenges.
TransportClientSocketPool::Request*
TransportClientSocketPool::Group::BindRequestToConnectJob(ConnectJob* job) {
  for (BoundRequest& bound : bound_requests_) {
    if (bound.job.get() == job) return bound.request.get();
  }
  Request* head = unbound_requests_.Head();
  if (!head || head->proxy_auth_callback.is_null()) return nullptr;
  // The request leaves first, which may hand its job to another request. RemoveUnboundJob then
  // clears that new link and looks for a replacement.
  std::unique_ptr<Request> request = RemoveUnboundRequest(head);
  std::unique_ptr<ConnectJob> owned = RemoveUnboundJob(job);
  request->net_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_CONNECT_JOB,
      owned->net_log().source());
  Request* raw = request.get();
  // The generation is stored so that a flush during the wait for credentials shows when the job
  // ends. The final 0 means that no error is pending yet.
  bound_requests_.push_back(
      {std::move(owned), std::move(request), generation_, 0});
  return raw;
}

// Pool --------------------------------------------------------------------

TransportClientSocketPool::TransportClientSocketPool(
    uint64_t max_sockets, uint64_t max_sockets_per_group,
    base::TimeDelta unused_idle_socket_timeout, const ProxyChain& proxy_chain,
    bool is_for_websockets, SocketPoolAdditionalCapacity additional_capacity,
    const ConnectJobCommonParams* common_params,
    bool cleanup_on_ip_address_change,
    std::unique_ptr<ConnectJobFactory> factory)
    : ClientSocketPool(max_sockets, proxy_chain, is_for_websockets,
                       common_params,
                       factory ? std::move(factory)
                               : std::make_unique<ConnectJobFactory>(),
                       std::move(additional_capacity)),
      max_sockets_per_group_(max_sockets_per_group),
      unused_idle_socket_timeout_(unused_idle_socket_timeout),
      cleanup_on_ip_address_change_(cleanup_on_ip_address_change),
      connect_backup_jobs_enabled_(
          base::IsFeatureEnabled(kPermitTcpSocketPoolConnectBackupJobs)),
      ssl_client_context_(common_params ? common_params->ssl_client_context
                                        : nullptr),
      tick_clock_(ClockOf(common_params)) {
  // Sockets built under an old TLS configuration, trust store or verifier
  // must not be reused: the context tells the pool when they change.
  if (ssl_client_context_) ssl_client_context_->AddObserver(this);
  if (cleanup_on_ip_address_change_) {
    NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  }
}

TransportClientSocketPool::~TransportClientSocketPool() {
  FlushWithError(ERR_ABORTED, "Socket pool destroyed");
  // Higher pools must have called RemoveHigherLayeredPool by now.
  CHECK(higher_pools_.empty());
  if (ssl_client_context_) ssl_client_context_->RemoveObserver(this);
  if (cleanup_on_ip_address_change_) {
    NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
  }
}

// Stalled means held back by the pool-wide cap, not by a group's own limit. Idle sockets are left
// out, as they can be closed to make room: with a soft cap of 10, 7 in use and 3 idle is not
// stalled. At the cap, some group must also have room and more requests than jobs.
bool TransportClientSocketPool::IsStalled() const {
  if (TotalSocketCount() - idle_socket_count_ < SocketSoftCap()) return false;
  for (const auto& [key, group] : group_map_) {
    if (group->CanUseAdditionalSocketSlot(max_sockets_per_group_)) return true;
  }
  return false;
}

void TransportClientSocketPool::AddHigherLayeredPool(
    HigherLayeredPool* higher_pool) {
  CHECK(higher_pool);
  CHECK(higher_pools_.insert(higher_pool).second);
}

void TransportClientSocketPool::RemoveHigherLayeredPool(
    HigherLayeredPool* higher_pool) {
  CHECK(higher_pool);
  CHECK(higher_pools_.erase(higher_pool) == 1);
}

// Answers at once with a socket in the handle or an error, or queues the request and returns
// ERR_IO_PENDING. The callback is used in the pending case alone.
int TransportClientSocketPool::RequestSocket(
    const GroupKey& group_key, SocketParamsRef params,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    NetRequestPriority priority, const SocketTag& socket_tag,
    RespectLimits respect_limits, ClientSocketHandle* handle,
    NetCompletionCallback callback,
    const ProxyAuthCallback& proxy_auth_callback,
    const SourcedNetLog& net_log) {
  CHECK(handle);
  CHECK(!callback.is_null());
  NetLogTcpClientSocketPoolRequestedSocket(net_log, group_key);
  auto request = std::make_unique<Request>();
  request->handle = handle;
  request->callback = std::move(callback);
  request->proxy_auth_callback = proxy_auth_callback;
  request->priority = priority;
  request->respect_limits = respect_limits;
  request->params = std::move(params);
  request->proxy_annotation = proxy_annotation;
  request->net_log = net_log;
  request->socket_tag = socket_tag;

  // Expired and dead idle sockets go first, so they take up no room under the limits checked
  // below.
  CleanupIdleSockets(false, {});
  request->net_log.BeginEvent(NetLogEventType::SOCKET_POOL);
  int rv = RequestSocketInternal(group_key, *request, nullptr);
  if (rv != ERR_IO_PENDING) {
    // Sockets delivered later get their tag in InvokeUserCallbackLater.
    if (rv == OK) handle->socket()->ApplyTag(request->socket_tag);
    request->net_log.EndEventWithNetErrorCode(NetLogEventType::SOCKET_POOL,
                                              rv);
    CHECK(!handle->is_initialized());
    return rv;
  }
  // A request stopped by the pool-wide cap may have no group yet; one is needed to hold it in a
  // queue.
  Group* group = GetOrCreateGroup(group_key);
  group->InsertUnboundRequest(std::move(request));
  // Room in the group but no job for the request means that the pool-wide cap holds it back, and
  // an idle connection in a higher pool may free a slot. The work is posted because closing such a
  // connection can call back into this pool.
  if (group->CanUseAdditionalSocketSlot(max_sockets_per_group_)) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            &TransportClientSocketPool::TryToCloseSocketsInLayeredPools,
            weak_factory_.GetWeakHandle()));
  }
  return ERR_IO_PENDING;
}

// Tries an idle socket, then a spare preconnect job, then a new job if the limits allow. It
// neither queues nor removes the request; that is up to the caller. A null handle marks a
// preconnect, which gets an error at a limit because it has no place in a queue.
int TransportClientSocketPool::RequestSocketInternal(
    const GroupKey& key, Request& request,
    std::shared_ptr<PreconnectResultBarrier> barrier) {
  const bool preconnecting = request.handle == nullptr;
  const int limit_result =
      preconnecting ? ERR_PRECONNECT_MAX_SOCKET_LIMIT : ERR_IO_PENDING;
  const bool respect_limits =
      request.respect_limits == RespectLimits::kEnabled;
  UpdateStateBeforeAllocation();

  Group* group = FindGroup(key);
  if (group) {
    // Preconnects carry kNoIdleSockets: they have no handle that could receive a socket.
    if (request.flags != kNoIdleSockets &&
        AssignIdleSocketToRequest(request, group)) {
      return OK;
    }
    // The job is only claimed here. The link to the request is made when the request is inserted
    // into the queue.
    if (!preconnecting && group->TryToUseNeverAssignedConnectJob()) {
      return ERR_IO_PENDING;
    }
    if (!group->HasAvailableSocketSlot(max_sockets_per_group_) &&
        respect_limits) {
      request.net_log.AddEntry(
          NetLogEventType::SOCKET_POOL_STALLED_MAX_SOCKETS_PER_GROUP);
      return limit_result;
    }
  }

  if (state() == PoolStateCapped && respect_limits) {
    if (idle_socket_count_ == 0) {
      request.net_log.AddEntry(NetLogEventType::SOCKET_POOL_STALLED_MAX_SOCKETS);
      return limit_result;
    }
    // Trades idle sockets for the new connection, one per round, until the state permits an
    // allocation. The group's own idle sockets are spared; a preconnect can arrive here with some
    // present. The lookup gives null for a group that does not exist yet, and then nothing is
    // spared.
    while (true) {
      if (!CloseOneIdleSocketExceptInGroup(FindGroup(key))) return limit_result;
      UpdateStateBeforeAllocation();
      if (state() == PoolStateUncapped) break;
      if (idle_socket_count_ == 0) return limit_result;
    }
  }

  group = GetOrCreateGroup(key);
  std::unique_ptr<ConnectJob> job =
      CreateConnectJob(key, request.params, request.proxy_annotation,
                       request.priority, request.socket_tag, group);
  LogConnectJobCreated(job.get(), false, key);
  int rv = job->Connect();
  if (rv == ERR_IO_PENDING) {
    // Set for pending jobs alone. RequestSockets fills the slots of connects that ended at once.
    if (barrier) {
      job->SetOnDestroyResultCallback(base::BindSingleUse(
          [](std::shared_ptr<PreconnectResultBarrier> b, int result) {
            b->Run(result);
          },
          std::move(barrier)));
    }
    // Tested before AddJob, so the timer starts for a job in an otherwise empty group and not for
    // further ones.
    if (connect_backup_jobs_enabled_ && group->IsEmpty()) {
      StartBackupJobTimer(key);
    }
    group->AddJob(std::move(job), preconnecting);
    // Counts jobs that are pending. A job that finished inside Connect was not counted and must
    // not be subtracted.
    ++connecting_count_;
    return ERR_IO_PENDING;
  }

  request.net_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_CONNECT_JOB,
      job->net_log().source());
  if (request.handle) {
    if (rv != OK) request.handle->SetAdditionalErrorState(job.get());
    // An error can come with a socket, such as a certificate error; the caller then gets both.
    if (std::unique_ptr<StreamSocket> socket = job->TakeSocket()) {
      HandOutSocket(std::move(socket), StreamSocketHandle::SocketReuseType::kUnused,
                    job->connect_timing(), job->GetResolutionDetails(),
                    request.handle, base::TimeDelta(), group, request.net_log);
    }
  } else if (rv == OK) {
    // A preconnect has no handle, so its socket waits in the group as an idle one.
    AddIdleSocket(job->TakeSocket(), group);
  }
  // After a failure this can erase the group, so callers must look it up again before they use it.
  RemoveGroupIfEmpty(group);
  return rv;
}

// Drops unusable sockets while it searches. The list runs from oldest to newest, so the last used
// socket found is the most recently released one; without a used one, the oldest unused is taken.
// From unused A, used B, used C, unused D it picks C; from A and D it picks A.
bool TransportClientSocketPool::AssignIdleSocketToRequest(
    Request& request, Group* group) {
  std::list<IdleSocket>& idle = group->idle_sockets();
  auto chosen = idle.end();
  for (auto it = idle.begin(); it != idle.end();) {
    std::string_view reason = UnusableReason(*it->socket);
    if (!reason.empty()) {
      LogClosingSocket(*it->socket, reason);
      --idle_socket_count_;
      it = idle.erase(it);
      continue;
    }
    if (it->socket->WasUsed()) chosen = it;
    ++it;
  }
  if (chosen == idle.end() && !idle.empty()) chosen = idle.begin();
  if (chosen == idle.end()) return false;

  --idle_socket_count_;
  base::TimeDelta idle_time = SaturatingSince(Now(), chosen->start);
  std::unique_ptr<StreamSocket> socket = std::move(chosen->socket);
  idle.erase(chosen);
  auto reuse = socket->WasUsed()
                   ? StreamSocketHandle::SocketReuseType::kReusedIdle
                   : StreamSocketHandle::SocketReuseType::kUnusedIdle;
  // The timing is left empty, as this request did not wait for the connection to be set up.
  HandOutSocket(std::move(socket), reuse, ConnectTiming(), std::nullopt,
                request.handle, idle_time, group, request.net_log);
  return true;
}

void TransportClientSocketPool::HandOutSocket(
    std::unique_ptr<StreamSocket> socket,
    StreamSocketHandle::SocketReuseType reuse_type,
    const ConnectTiming& timing, std::optional<ResolutionDetails> details,
    ClientSocketHandle* handle, base::TimeDelta idle_time, Group* group,
    SourcedNetLog& net_log) {
  CHECK(socket);
  // Read before the socket is moved into the handle, for the log entry at the end.
  NetLogSource socket_source = socket->GetNetLog().source();
  handle->SetSocket(std::move(socket));
  handle->set_reuse_type(reuse_type);
  handle->set_idle_time(idle_time);
  // ReleaseSocket compares this value with the group's to see whether the group was flushed while
  // the socket was out.
  handle->set_group_generation(group->generation());
  handle->set_connect_timing(timing);
  handle->set_resolution_details(std::move(details));
  if (reuse_type == StreamSocketHandle::SocketReuseType::kReusedIdle) {
    net_log.AddEventWithInt64Params(
        NetLogEventType::SOCKET_POOL_REUSED_AN_EXISTING_SOCKET, "idle_ms",
        idle_time.InMilliseconds());
  }
  net_log.AddEventReferencingSource(
      NetLogEventType::SOCKET_POOL_BOUND_TO_SOCKET, socket_source);
  // The pool's and the group's counts rise together here, and ReleaseSocket lowers both.
  ++handed_out_count_;
  group->IncrementActiveSocketCount();
}

// Delivers a finished job to its bound request or else to the head of the queue. With nobody
// waiting, a good socket goes idle. The job is destroyed on each path, so callers must not touch
// it afterwards.
void TransportClientSocketPool::OnConnectJobComplete(Group* group, int result,
                                                     ConnectJob* job) {
  // A copy, because the group and the key inside it can be erased before the last use below.
  const GroupKey key = group->key();
  std::unique_ptr<BoundRequest> bound =
      group->FindAndRemoveBoundRequestForConnectJob(job);
  std::unique_ptr<Request> request;
  if (bound) {
    DecrementConnectingCount();
    // A recorded error replaces the job's own result, even a success. The job and its socket go
    // with `bound` in both branches.
    if (bound->pending_error != 0 ||
        bound->generation != group->generation()) {
      if (bound->pending_error != 0) {
        bound->request->net_log.EndEventWithNetErrorCode(
            NetLogEventType::SOCKET_POOL, bound->pending_error);
        InvokeUserCallbackLater(bound->request->handle,
                                std::move(bound->request->callback),
                                bound->pending_error,
                                bound->request->socket_tag);
      } else {
        // The job's socket is from before a flush; the request waits again.
        group->InsertUnboundRequest(std::move(bound->request));
      }
      UpdateStateAfterRelease();
      OnAvailableSocketSlot(key, group);
      CheckForStalledSocketGroups();
      return;
    }
    request = std::move(bound->request);
  } else {
    request = group->PopNextUnboundRequest();
    if (!request) {
      if (result == OK) AddIdleSocket(job->TakeSocket(), group);
      DecrementConnectingCount();
      group->RemoveUnboundJob(job);  // destroys the job
      // On success the socket only moved from connecting to idle, so the total is unchanged and no
      // slot was freed.
      if (result != OK) UpdateStateAfterRelease();
      OnAvailableSocketSlot(key, FindGroup(key));
      CheckForStalledSocketGroups();
      return;
    }
    request->net_log.AddEventReferencingSource(
        NetLogEventType::SOCKET_POOL_BOUND_TO_CONNECT_JOB,
        job->net_log().source());
  }

  // Error details, socket and timing have to be taken from the job before it is destroyed further
  // down.
  if (result != OK) request->handle->SetAdditionalErrorState(job);
  if (std::unique_ptr<StreamSocket> socket = job->TakeSocket()) {
    HandOutSocket(std::move(socket), StreamSocketHandle::SocketReuseType::kUnused,
                  job->connect_timing(), job->GetResolutionDetails(),
                  request->handle, base::TimeDelta(), group, request->net_log);
  }
  request->net_log.EndEventWithNetErrorCode(NetLogEventType::SOCKET_POOL,
                                            result);
  const bool got_socket = request->handle->socket() != nullptr;
  InvokeUserCallbackLater(request->handle, std::move(request->callback),
                          result, request->socket_tag);
  // For a bound job the count was lowered at the top, and `bound` owns the job.
  if (!bound) {
    DecrementConnectingCount();
    group->RemoveUnboundJob(job);  // destroys the job
  }
  // A bound record (and its job) goes when `bound` leaves scope.
  if (!got_socket) {
    // Without a socket the job's slot is free again. This group gets the first chance to use it,
    // then stalled groups. A socket that was handed out still occupies the slot.
    UpdateStateAfterRelease();
    OnAvailableSocketSlot(key, group);
    CheckForStalledSocketGroups();
  }
}

// Passes the challenge to the caller of the bound request, together with the closure that restarts
// the job. If no request can answer, the challenge becomes an ordinary failure of the job.
void TransportClientSocketPool::OnNeedsProxyAuth(
    Group* group, const HttpResponseInfo& response,
    HttpAuthController* auth_controller,
    base::SingleUseClosure restart_with_auth, ConnectJob* job) {
  Request* request = group->BindRequestToConnectJob(job);
  if (!request) {
    OnConnectJobComplete(group, ERR_PROXY_AUTH_REQUESTED, job);
    return;
  }
  request->proxy_auth_callback.Run(response, auth_controller,
                                   std::move(restart_with_auth));
}

// Accepts null, as a caller may pass the result of a lookup. It erases an empty group or moves its
// queue forward, so the group may be gone on return.
void TransportClientSocketPool::OnAvailableSocketSlot(const GroupKey& key,
                                                      Group* group) {
  if (!group) return;
  if (group->IsEmpty()) {
    RemoveGroup(key);
  } else if (!group->unbound_requests().empty()) {
    ProcessPendingRequest(key, group);
  }
}

void TransportClientSocketPool::ProcessPendingRequest(const GroupKey& key,
                                                      Group* group) {
  Request* head = group->unbound_requests().Head();
  CHECK(head);
  // An idle socket can serve the head even in a group at its limit, so the slot test counts only
  // when there is none.
  if (group->idle_sockets().empty() &&
      !group->CanUseAdditionalSocketSlot(max_sockets_per_group_)) {
    return;
  }
  // The head stays queued during the call. ERR_IO_PENDING means that a job is under way or a limit
  // still applies, and the head keeps its place. Other results are final and take it out of the
  // queue.
  int rv = RequestSocketInternal(key, *head, nullptr);
  if (rv == ERR_IO_PENDING) return;
  // The group may have been recreated; the head is still queued in it.
  group = FindGroup(key);
  CHECK(group);
  std::unique_ptr<Request> request = group->PopNextUnboundRequest();
  RemoveGroupIfEmpty(group);
  request->net_log.EndEventWithNetErrorCode(NetLogEventType::SOCKET_POOL, rv);
  InvokeUserCallbackLater(request->handle, std::move(request->callback), rv,
                          request->socket_tag);
}

// Gives free slots to waiting groups, the most urgent first, until no group can use one. At the
// cap it closes idle sockets to make room and stops when there are none.
void TransportClientSocketPool::CheckForStalledSocketGroups() {
  while (Group* group = FindTopStalledGroup()) {
    if (state() == PoolStateCapped) {
      if (idle_socket_count_ == 0) return;
      // An idle socket exists (checked above), so one is closed.
      (void)CloseOneIdleSocketExceptInGroup(nullptr);
      // Closing may have removed other groups, never this stalled one.
    }
    OnAvailableSocketSlot(group->key(), group);
  }
}

// Considers groups that could use another job now and picks the one whose head has the highest
// priority. With equal priorities the first in map order wins. Null means that no group is waiting
// for a slot it could use.
TransportClientSocketPool::Group*
TransportClientSocketPool::FindTopStalledGroup() const {
  Group* top = nullptr;
  for (const auto& [key, group] : group_map_) {
    if (group->unbound_requests().empty() ||
        !group->CanUseAdditionalSocketSlot(max_sockets_per_group_)) {
      continue;
    }
    if (!top || group->TopPendingPriority() > top->TopPendingPriority()) {
      top = group.get();
    }
  }
  return top;
}

void TransportClientSocketPool::TryToCloseSocketsInLayeredPools() {
  // A connection closed in a higher pool can return its socket here and let a waiting request
  // start, so the state is tested again after each one. The loop ends when no higher pool has an
  // idle connection to give up.
  while (IsStalled()) {
    bool closed = false;
    for (HigherLayeredPool* higher : higher_pools_) {
      if (higher->CloseOneIdleConnection()) {
        closed = true;
        break;
      }
    }
    if (!closed) return;
  }
}

// Posts the completion so that the caller is not re-entered in the middle of the pool's own
// updates. The map entry holds the callback: CancelRequest erases it to cancel the delivery. A
// socket, if there is one, is already in the handle.
void TransportClientSocketPool::InvokeUserCallbackLater(
    ClientSocketHandle* handle, NetCompletionCallback callback, int rv,
    const SocketTag& tag) {
  CHECK(!pending_callback_map_.contains(handle));
  pending_callback_map_[handle] = {std::move(callback), rv};
  if (rv == OK) handle->socket()->ApplyTag(tag);
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&TransportClientSocketPool::InvokeUserCallback,
                          weak_factory_.GetWeakHandle(), handle));
}

void TransportClientSocketPool::InvokeUserCallback(ClientSocketHandle* handle) {
  auto it = pending_callback_map_.find(handle);
  if (it == pending_callback_map_.end()) return;  // cancelled meanwhile
  CHECK(!handle->is_initialized());
  // Moved out and erased before the run, since the callback may use the same handle for a new
  // request.
  NetCompletionCallback callback = std::move(it->second.callback);
  int result = it->second.result;
  pending_callback_map_.erase(it);
  std::move(callback).Run(result);
}

void TransportClientSocketPool::SetPriority(const GroupKey& group_key,
                                            ClientSocketHandle* handle,
                                            NetRequestPriority priority) {
  // A request whose completion is already posted, or whose group has gone,
  // has nothing left to reorder.
  if (pending_callback_map_.contains(handle)) return;
  Group* group = FindGroup(group_key);
  if (!group) return;  // the request already completed
  group->SetPriority(handle, priority);
}

// A request can be in three stages: finished but not yet reported, bound to a job, or queued. They
// are tried in that order. `cancel_connect_job` asks that the connection should not be kept for
// later use.
void TransportClientSocketPool::CancelRequest(const GroupKey& group_key,
                                              ClientSocketHandle* handle,
                                              bool cancel_connect_job) {
  if (auto it = pending_callback_map_.find(handle);
      it != pending_callback_map_.end()) {
    const int result = it->second.result;
    pending_callback_map_.erase(it);
    std::unique_ptr<StreamSocket> socket = handle->TakeSocket();
    if (socket) {
      // A disconnected socket fails the test in ReleaseSocket and is dropped there instead of
      // going idle. This applies to a socket that came with an error, and with cancel_connect_job
      // also to a good one if no other request waits in the group.
      if (result != OK ||
          (cancel_connect_job &&
           GetOrCreateGroup(group_key)->unbound_requests().empty())) {
        socket->Disconnect();
      }
      ReleaseSocket(handle->group_key(), std::move(socket),
                    handle->group_generation());
    }
    return;
  }

  Group* group = FindGroup(group_key);
  CHECK(group);
  if (std::unique_ptr<BoundRequest> bound =
          group->FindAndRemoveBoundRequest(handle)) {
    // A bound job has left jobs_ but is still part of connecting_count_.
    DecrementConnectingCount();
    bound.reset();  // destroys its job and request
    UpdateStateAfterRelease();
    OnAvailableSocketSlot(group_key, group);
    CheckForStalledSocketGroups();
    return;
  }

  std::unique_ptr<Request> taken = group->FindAndRemoveUnboundRequest(handle);
  if (!taken) return;
  taken->net_log.AddEntry(NetLogEventType::CANCELLED);
  taken->net_log.EndEvent(NetLogEventType::SOCKET_POOL);
  const bool capped = state() == PoolStateCapped;
  // Otherwise the job runs on, and its socket can go idle for later use. It is dropped on demand,
  // or at the cap, where its slot may help another group, and only if jobs outnumber the requests
  // still waiting. With 2 jobs and 2 requests left nothing is dropped; with 2 jobs and 1 request
  // left the oldest job goes.
  if ((capped || cancel_connect_job) &&
      group->jobs().size() > group->unbound_requests().size()) {
    DecrementConnectingCount();
    group->RemoveUnboundJob(group->jobs().front().get());
    RemoveGroupIfEmpty(group);
    UpdateStateAfterRelease();
    if (capped) CheckForStalledSocketGroups();
  }
}

LoadState TransportClientSocketPool::GetLoadState(
    const GroupKey& group_key, const ClientSocketHandle* handle) const {
  // The result is known but not yet delivered, so the request is still reported as connecting.
  if (pending_callback_map_.contains(handle)) return LoadState::CONNECTING;
  const Group* group = FindGroup(group_key);
  CHECK(group);
  if (ConnectJob* job = group->GetConnectJobForHandle(handle)) {
    return job->GetLoadState();
  }
  // Without a job the request waits for the pool-wide cap if its group has room, and for the
  // group's own limit otherwise.
  return group->CanUseAdditionalSocketSlot(max_sockets_per_group_)
             ? LoadState::WAITING_FOR_STALLED_SOCKET_POOL
             : LoadState::WAITING_FOR_AVAILABLE_SOCKET;
}

// True for a group that exists at all, even one with just a job, an idle socket or waiting
// requests.
bool TransportClientSocketPool::HasActiveSocket(
    const GroupKey& group_key) const {
  return FindGroup(group_key) != nullptr;
}

uint64_t TransportClientSocketPool::TotalSocketCount() const {
  return handed_out_count_ + connecting_count_ + idle_socket_count_;
}

TransportClientSocketPool::Group* TransportClientSocketPool::GetOrCreateGroup(
    const GroupKey& key) {
  auto it = group_map_.find(key);
  if (it == group_map_.end()) {
    it = group_map_.emplace(key, std::make_unique<Group>(key, this)).first;
  }
  return it->second.get();
}

TransportClientSocketPool::Group* TransportClientSocketPool::FindGroup(
    const GroupKey& key) const {
  auto it = group_map_.find(key);
  return it == group_map_.end() ? nullptr : it->second.get();
}

void TransportClientSocketPool::RemoveGroup(const GroupKey& key) {
  group_map_.erase(key);
}

// The key is copied because the one inside the group is destroyed by the erase it is passed to.
void TransportClientSocketPool::RemoveGroupIfEmpty(Group* group) {
  if (group && group->IsEmpty()) RemoveGroup(GroupKey(group->key()));
}

void TransportClientSocketPool::DecrementConnectingCount(size_t n) {
  // The count is unsigned, so going below zero would wrap to a huge value.
  CHECK(connecting_count_ >= n);
  connecting_count_ -= n;
}

bool TransportClientSocketPool::HasGroup(const GroupKey& group_key) const {
  return FindGroup(group_key) != nullptr;
}

// A missing group counts as zero, here and in the next three methods.
size_t TransportClientSocketPool::NumActiveSocketsInGroup(
    const GroupKey& group_key) const {
  const Group* group = FindGroup(group_key);
  return group ? group->active_socket_count() : 0;
}

size_t TransportClientSocketPool::NumConnectJobsInGroup(
    const GroupKey& group_key) const {
  const Group* group = FindGroup(group_key);
  return group ? group->jobs().size() : 0;
}

size_t TransportClientSocketPool::NumUnboundRequestsInGroup(
    const GroupKey& group_key) const {
  const Group* group = FindGroup(group_key);
  return group ? group->unbound_requests().size() : 0;
}

size_t TransportClientSocketPool::NumNeverAssignedConnectJobsInGroup(
    const GroupKey& group_key) const {
  const Group* group = FindGroup(group_key);
  return group ? group->never_assigned_job_count() : 0;
}

// Idle sockets, flushing and state ------------------------------------------

void TransportClientSocketPool::ReleaseSocket(
    const GroupKey& group_key, std::unique_ptr<StreamSocket> socket,
    int64_t group_generation) {
  // The group must exist: this socket is in its active count, and a group with active sockets is
  // not empty and so not erased.
  Group* group = FindGroup(group_key);
  CHECK(group);
  CHECK(handed_out_count_ > 0);
  --handed_out_count_;
  group->DecrementActiveSocketCount();
  UpdateStateAfterRelease();

  const bool connected_no_data = socket->IsConnectedAndNoData();
  // Only a connected socket without unread data, from the current generation, goes idle. One
  // handed out at generation 4 and returned after a flush meets generation 5 and is closed.
  if (connected_no_data && group_generation == group->generation()) {
    AddIdleSocket(std::move(socket), group);
    if (group->IsEmpty()) {
      RemoveGroup(group_key);
    } else if (!group->unbound_requests().empty()) {
      // The head can take the socket that just went idle, even if the group is at its limit.
      ProcessPendingRequest(group_key, group);
    }
  } else {
    std::string_view reason =
        !connected_no_data
            ? (socket->IsConnected()
                   ? kDataReceivedUnexpectedly
                   : "Connection was closed when it was returned to the pool")
            : "Socket generation out of date";
    LogClosingSocket(*socket, reason);
    RemoveGroupIfEmpty(group);
    socket.reset();
  }
  CheckForStalledSocketGroups();
}

// Appends with the current time, which keeps the list ordered from oldest to newest, as choosing
// and closing sockets expects. The caller must lower the count that the socket leaves, connecting
// or handed out.
void TransportClientSocketPool::AddIdleSocket(
    std::unique_ptr<StreamSocket> socket, Group* group) {
  CHECK(socket);
  group->idle_sockets().push_back({std::move(socket), Now()});
  ++idle_socket_count_;
}

// Needs an existing group, unlike the counters above; HasActiveSocket tells whether there is one.
size_t TransportClientSocketPool::IdleSocketCountInGroup(
    const GroupKey& group_key) const {
  const Group* group = FindGroup(group_key);
  CHECK(group);
  return group->idle_sockets().size();
}

// Without `force`, closes sockets that have expired or become unusable; with it, closes the idle
// sockets of all groups. Groups left empty are erased on the way.
void TransportClientSocketPool::CleanupIdleSockets(bool force,
                                                   std::string_view reason) {
  if (idle_socket_count_ == 0) return;
  const base::MonotonicTime now = Now();
  for (auto it = group_map_.begin(); it != group_map_.end();) {
    CleanupIdleSocketsInGroup(force, it->second.get(), now, reason);
    it = it->second->IsEmpty() ? group_map_.erase(it) : std::next(it);
  }
}

void TransportClientSocketPool::CleanupIdleSocketsInGroup(
    bool force, Group* group, base::MonotonicTime now,
    std::string_view reason) {
  // An empty reason means "keep the socket" further down, so a forced cleanup has to name one.
  CHECK(!force || !reason.empty());
  std::list<IdleSocket>& idle = group->idle_sockets();
  for (auto it = idle.begin(); it != idle.end();) {
    const StreamSocket& socket = *it->socket;
    base::TimeDelta timeout = socket.WasUsed() ? used_idle_socket_timeout_
                                               : unused_idle_socket_timeout_;
    std::string_view close_reason;
    // The limit itself already counts as expired: with a 10 s limit, a socket idle since 5 s is
    // closed at 15 s.
    if (SaturatingSince(now, it->start) >= timeout) {
      close_reason = kIdleTimeLimitExpired;
    } else if (force) {
      close_reason = reason;
    }
    std::string_view unusable = UnusableReason(socket);
    // An unusable socket overrides the other reasons, so the log tells what had happened to the
    // connection.
    if (!unusable.empty()) close_reason = unusable;
    if (close_reason.empty()) {
      ++it;
      continue;
    }
    LogClosingSocket(socket, close_reason);
    it = idle.erase(it);
    --idle_socket_count_;
    UpdateStateAfterRelease();
  }
}

void TransportClientSocketPool::CloseIdleSockets(std::string_view reason) {
  CleanupIdleSockets(true, reason);
}

void TransportClientSocketPool::CloseIdleSocketsInGroup(
    const GroupKey& group_key, std::string_view reason) {
  if (idle_socket_count_ == 0) return;
  Group* group = FindGroup(group_key);
  if (!group) return;
  CleanupIdleSocketsInGroup(true, group, Now(), reason);
  RemoveGroupIfEmpty(group);
}

// Closes the oldest idle socket of the first group in map order that has one, which need not be
// the oldest in the pool. False means that only the `except` group has idle sockets.
bool TransportClientSocketPool::CloseOneIdleSocketExceptInGroup(
    const Group* except) {
  CHECK(idle_socket_count_ > 0);
  for (auto& [key, group] : group_map_) {
    if (group.get() == except || group->idle_sockets().empty()) continue;
    group->idle_sockets().pop_front();
    --idle_socket_count_;
    // This can erase the map entry the loop stands on, so the method returns without advancing.
    RemoveGroupIfEmpty(group.get());
    UpdateStateAfterRelease();
    return true;
  }
  return false;
}

void TransportClientSocketPool::StartBackupJobTimer(const GroupKey& key) {
  Group* group = FindGroup(key);
  CHECK(group);
  // A running timer keeps its deadline; starting it again would push the backup job further away.
  if (group->backup_job_timer().IsRunning()) return;
  // The key is bound, not the group, which is looked up again when the timer fires.
  group->backup_job_timer().Start(
      FROM_HERE, kBackupJobDelay,
      base::BindSingleUse(&TransportClientSocketPool::OnBackupJobTimerFired,
                          weak_factory_.GetWeakHandle(), key));
}

// Opens a second connection when the first is slow to connect. Whichever job finishes first serves
// the head of the queue; the other can serve the next request or leave an idle socket.
void TransportClientSocketPool::OnBackupJobTimerFired(const GroupKey& key) {
  Group* group = FindGroup(key);
  // Holds because the timer is stopped when the last job leaves the group.
  CHECK(group && !group->jobs().empty());
  ConnectJob* oldest = group->jobs().front().get();
  if (oldest->HasEstablishedConnection()) return;
  // These obstacles can pass, so the check is repeated after another delay and not given up.
  if (state() == PoolStateCapped ||
      !group->HasAvailableSocketSlot(max_sockets_per_group_) ||
      oldest->GetLoadState() == LoadState::RESOLVING_HOST) {
    StartBackupJobTimer(key);
    return;
  }
  Request* head = group->unbound_requests().Head();
  if (!head) return;
  std::unique_ptr<ConnectJob> job =
      CreateConnectJob(key, head->params, head->proxy_annotation,
                       head->priority, head->socket_tag, group);
  LogConnectJobCreated(job.get(), true, key);
  ConnectJob* raw = job.get();
  // Added and counted before Connect: a result that comes back at once goes through
  // OnConnectJobComplete, which expects the job in jobs_ and lowers connecting_count_.
  group->AddJob(std::move(job), false);
  ++connecting_count_;
  int rv = raw->Connect();
  if (rv != ERR_IO_PENDING) OnConnectJobComplete(group, rv, raw);
}

// Bound jobs are not in jobs_, so they run on and stay in connecting_count_ until they finish. The
// count is lowered first, while jobs() still has its size.
void TransportClientSocketPool::CancelAllConnectJobs() {
  for (auto it = group_map_.begin(); it != group_map_.end();) {
    DecrementConnectingCount(it->second->jobs().size());
    it->second->RemoveAllUnboundJobs();
    it = it->second->IsEmpty() ? group_map_.erase(it) : std::next(it);
  }
}

void TransportClientSocketPool::CancelAllRequestsWithError(int error) {
  for (auto it = group_map_.begin(); it != group_map_.end();) {
    Group* group = it->second.get();
    while (std::unique_ptr<Request> request = group->PopNextUnboundRequest()) {
      request->net_log.EndEventWithNetErrorCode(NetLogEventType::SOCKET_POOL,
                                                error);
      InvokeUserCallbackLater(request->handle, std::move(request->callback),
                              error, request->socket_tag);
    }
    for (BoundRequest& bound : group->bound_requests()) {
      // A bound request is not completed here. The error is stored, and OnConnectJobComplete
      // delivers it when the job ends. The first stored error stays.
      if (bound.pending_error == 0) bound.pending_error = error;
    }
    it = group->IsEmpty() ? group_map_.erase(it) : std::next(it);
  }
}

void TransportClientSocketPool::FlushWithError(int error,
                                               std::string_view reason) {
  // Jobs go before the requests are popped; otherwise each pop would pass its job on to the next
  // request.
  CancelAllConnectJobs();
  CloseIdleSockets(reason);
  CancelAllRequestsWithError(error);
  // Sockets still handed out are not touched. The new generation makes ReleaseSocket close them
  // when they come back.
  for (auto& [key, group] : group_map_) group->IncrementGeneration();
  set_state(PoolStateUncapped);
}

// Resets one group but, unlike a flush, keeps its queued requests. They are left without jobs, so
// the caller has to run CheckForStalledSocketGroups afterwards and erase the group if it is empty.
void TransportClientSocketPool::RefreshGroup(Group* group,
                                             base::MonotonicTime now,
                                             std::string_view reason) {
  CleanupIdleSocketsInGroup(true, group, now, reason);
  DecrementConnectingCount(group->jobs().size());
  group->RemoveAllUnboundJobs();
  group->IncrementGeneration();
}

void TransportClientSocketPool::OnIPAddressChangedOfKind(int32_t kind) {
  // A change of kind 2 leaves the pool as it is while the feature is on. Other changes fail the
  // waiting requests and close the idle sockets.
  if (kind == 2 &&
      base::IsFeatureEnabled(kMaintainConnectionsOnIpv6TempAddrChange)) {
    return;
  }
  FlushWithError(ERR_NETWORK_CHANGED, "Network changed");
}

void TransportClientSocketPool::OnSSLConfigChanged(int32_t change_type) {
  std::string_view reason = change_type == 1   ? "Cert database changed"
                            : change_type == 2 ? "Cert verifier changed"
                                               : "Network changed";
  const base::MonotonicTime now = Now();
  for (auto it = group_map_.begin(); it != group_map_.end();) {
    RefreshGroup(it->second.get(), now, reason);
    it = it->second->IsEmpty() ? group_map_.erase(it) : std::next(it);
  }
  // The waiting requests lost their jobs above, and this starts new ones for them under the new
  // configuration.
  CheckForStalledSocketGroups();
}

// Refreshes groups whose secure destination is in `servers`. If an HTTPS or QUIC hop of the proxy
// chain is listed, it refreshes every group, as their connections run through that proxy.
void TransportClientSocketPool::OnSSLConfigForServersChanged(
    const std::set<HostAndPort>& servers) {
  bool proxy_matches = false;
  for (const ProxyEndpoint& hop : proxy_chain().GetHopList()) {
    if ((hop.scheme() == ProxyEndpointScheme::Https ||
         hop.scheme() == ProxyEndpointScheme::Quic) &&
        servers.contains(hop.host_and_port())) {
      proxy_matches = true;
    }
  }
  bool refreshed = false;
  const base::MonotonicTime now = Now();
  for (auto it = group_map_.begin(); it != group_map_.end();) {
    const url::SchemeHostPortTuple& destination = it->first.destination();
    if (proxy_matches ||
        (url::IsSecureTransportSchemeName(destination.scheme()) &&
         servers.contains(HostAndPort(destination)))) {
      RefreshGroup(it->second.get(), now, "SSL configuration changed");
      refreshed = true;
    }
    it = it->second->IsEmpty() ? group_map_.erase(it) : std::next(it);
  }
  if (refreshed) CheckForStalledSocketGroups();
}

base::DictValue TransportClientSocketPool::GetInfoAsValue(
    std::string_view name, std::string_view type) const {
  base::DictValue dict;
  dict.SetStringView("name", name);
  dict.SetStringView("type", type);
  dict.SetInt("handed_out_socket_count", static_cast<int>(handed_out_count_));
  dict.SetInt("connecting_socket_count", static_cast<int>(connecting_count_));
  dict.SetInt("idle_socket_count", static_cast<int>(idle_socket_count_));
  dict.SetInt("socket_soft_cap", static_cast<int>(SocketSoftCap()));
  dict.SetInt("max_sockets_per_group",
              static_cast<int>(max_sockets_per_group_));
  dict.SetString("additional_capacity", additional_capacity().ToString());
  // Without groups the "groups" key is absent, not empty.
  if (group_map_.empty()) return dict;
  base::DictValue groups;
  for (const auto& [key, group] : group_map_) {
    base::DictValue g;
    g.SetInt("pending_request_count",
             static_cast<int>(group->unbound_requests().size()));
    g.SetInt("active_socket_count",
             static_cast<int>(group->active_socket_count()));
    base::ListValue idle;
    for (const IdleSocket& s : group->idle_sockets()) {
      idle.AppendInt(static_cast<int>(s.socket->GetNetLog().source().id));
    }
    g.SetList("idle_sockets", std::move(idle));
    base::ListValue jobs;
    for (const auto& job : group->jobs()) {
      jobs.AppendInt(static_cast<int>(job->net_log().source().id));
    }
    g.SetList("connect_jobs", std::move(jobs));
    // Looks at the group alone, so it can be true while the pool is below its cap.
    g.SetBool("is_stalled",
              group->CanUseAdditionalSocketSlot(max_sockets_per_group_));
    g.SetBool("backup_job_timer_is_running",
              group->backup_job_timer().IsRunning());
    if (!group->unbound_requests().empty()) {
      g.SetStringView("top_pending_priority",
                      NetRequestPriorityToString(group->TopPendingPriority()));
    }
    groups.SetDict(key.ToString(), std::move(g));
  }
  dict.SetDict("groups", std::move(groups));
  return dict;
}

// Preconnects -------------------------------------------------------------

namespace {

// Runs the wrapped callback on the sequence current at wrapping time.
PreconnectResultBarrier::DoneCallback PostToSequenceWrapper(
    PreconnectResultBarrier::DoneCallback done) {
  // Taken now, because the last result may arrive on another sequence.
  auto runner = base::GetCurrentSequencedTaskRunner();
  return base::BindSingleUse(
      [](base::TaskRunnerRef<base::SequencedTaskRunner> runner,
         PreconnectResultBarrier::DoneCallback done,
         std::vector<int> results) {
        // Named after the pool operation that made the wrapper, as a
        // lambda's own name would say nothing.
        runner->PostTask(
            base::SourceLocation("RequestSockets", __FILE__, __LINE__),
            base::BindSingleUse(
                           [](PreconnectResultBarrier::DoneCallback cb,
                              std::vector<int> r) {
                             std::move(cb).Run(std::move(r));
                           },
                           std::move(done), std::move(results)));
      },
      std::move(runner), std::move(done));
}

}  // namespace

// Brings the group up to the wanted number of slots in use. ERR_IO_PENDING promises a later call
// of `callback`. OK means that nothing is pending, even if connects failed at once; such an error
// goes only to the log.
int TransportClientSocketPool::RequestSockets(
    const GroupKey& group_key, SocketParamsRef params,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    int num_sockets, PreconnectCompletionCallback callback,
    const SourcedNetLog& net_log) {
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntryNow(
        NetLogEventType::TCP_CLIENT_SOCKET_POOL_REQUESTED_SOCKETS,
        net_log.source(), NetLogEventPhase::NONE,
        NetLogGroupKeyParams(group_key));
  }
  // One request object serves all the connects. It has no handle, which makes
  // RequestSocketInternal treat it as a preconnect.
  Request request;
  request.priority = NetRequestPriority::IDLE;
  request.flags = kNoIdleSockets;
  request.params = params;
  request.proxy_annotation = proxy_annotation;
  request.net_log = net_log;

  CleanupIdleSockets(false, {});
  // Clamped to the range from 0 to the group limit: -2 gives 0, and 10 with a limit of 6 gives 6.
  const size_t n = std::min<size_t>(std::max(num_sockets, 0),
                                    max_sockets_per_group_);
  request.net_log.BeginEventWithIntParams(
      NetLogEventType::SOCKET_POOL_CONNECTING_N_SOCKETS, "num_sockets",
      static_cast<int>(n));
  Group* group = GetOrCreateGroup(group_key);
  if (n == 0) {
    // Nothing to open: answered now, so the callback must never run.
    RemoveGroupIfEmpty(group);
    request.net_log.EndEventWithNetErrorCode(
        NetLogEventType::SOCKET_POOL_CONNECTING_N_SOCKETS, OK);
    return OK;
  }

  PreconnectResultBarrier::DoneCallback done = PostToSequenceWrapper(
      base::BindSingleUse(
          &TransportClientSocketPool::OnPreconnectConnectJobComplete,
          weak_factory_.GetWeakHandle(), std::move(callback), group_key,
          params, proxy_annotation, net_log));
  // Has one slot per wanted socket, not per pending job; the loop at the end fills the slots that
  // no job will.
  std::shared_ptr<PreconnectResultBarrier> barrier =
      PreconnectResultBarrier::Create(n, std::move(done));

  int rv = OK;
  size_t pending = 0;
  bool group_gone = false;
  // Sockets and jobs already in the group count, so one with 2 of 4 opens 2 more. `countdown` also
  // limits the tries to n if the slots in use do not grow.
  for (size_t countdown = n;
       group->NumActiveSocketSlots() < n && countdown > 0; --countdown) {
    rv = RequestSocketInternal(group_key, request, barrier);
    if (rv == ERR_IO_PENDING) ++pending;
    if (rv < 0 && rv != ERR_IO_PENDING) {
      // A failed connect may have erased the group, so the old pointer must not be used.
      group = FindGroup(group_key);
      group_gone = group == nullptr;
      break;
    }
    group = FindGroup(group_key);
    CHECK(group);
  }
  if (!group_gone) RemoveGroupIfEmpty(group);

  const int final_result = rv == ERR_IO_PENDING ? OK : rv;
  request.net_log.EndEventWithNetErrorCode(
      NetLogEventType::SOCKET_POOL_CONNECTING_N_SOCKETS, final_result);
  // The barrier is dropped without being filled, so the callback does not run.
  if (pending == 0) return OK;
  // With n = 4, 2 slots in use before and 2 jobs pending, the barrier gets OK twice here and two
  // results from the jobs later. If the second connect failed at once, 1 job is pending and 3
  // slots get that error.
  for (size_t i = pending; i < n; ++i) barrier->Run(final_result);
  return ERR_IO_PENDING;
}

void TransportClientSocketPool::OnPreconnectConnectJobComplete(
    PreconnectCompletionCallback callback, const GroupKey& key,
    SocketParamsRef params, std::optional<TrafficAnnotation> proxy_annotation,
    SourcedNetLog net_log, std::vector<int> results) {
  // With the feature off, as it is by default, the caller hears of success without a handle,
  // whatever the results were.
  bool success = true;
  std::unique_ptr<ClientSocketHandle> handle;
  if (base::IsFeatureEnabled(kEnableErrorCodePropagationForPreconnect)) {
    CHECK(!results.empty());
    // Net errors are negative and OK is 0, so the maximum is OK when at least one connect
    // succeeded: {-3, 0} gives 0, while {-3, -7} gives -3 and counts as a failure.
    if (*std::max_element(results.begin(), results.end()) != OK) {
      // The group may have gone since the connects ended, and IdleSocketCountInGroup requires one,
      // hence the order of the two tests.
      success = false;
    } else if (HasActiveSocket(key) && IdleSocketCountInGroup(key) > 0) {
      handle = std::make_unique<ClientSocketHandle>();
      // Claims an idle socket for the caller. The empty callback does no harm, as a result other
      // than an immediate OK drops the handle again.
      int rv = handle->Init(key, params, proxy_annotation,
                            NetRequestPriority::IDLE, SocketTag(),
                            RespectLimits::kEnabled,
                            base::BindSingleUse([](int) {}), {}, this,
                            net_log);
      success = rv == OK;
      if (!success) handle.reset();
    }
  }
  // The handle holds a socket of this pool and returns it here when it is
  // reset; a pool gone before the posted task runs has the handle close
  // its socket instead, and the caller hears of no handle.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<TransportClientSocketPool> pool,
             PreconnectCompletionCallback cb, bool ok,
             std::unique_ptr<ClientSocketHandle> h) {
            if (h && !pool) {
              h->DetachFromDestroyedPool();
              h.reset();
            }
            std::move(cb).Run(ok, std::move(h));
          },
          weak_factory_.GetWeakHandle(), std::move(callback), success,
          std::move(handle)));
}

}  // namespace net
