/*
 * Races up to two connectors over a list of addresses that can still grow while they run.
 * ConnectInternal starts the resolver request, or goes straight on with the override's endpoints,
 * and each update enters DoServiceEndpointsUpdated, which resumes waiting connectors. These pull
 * addresses through GetNextIPEndPoint, sharing cursor_ and attempted_endpoints_, and their results
 * pass through HandleConnectorResult to CompleteJob. ERR_IO_PENDING means the race goes on; any
 * other result is final, returned by ConnectInternal when known at once and otherwise reported
 * through NotifyDelegateOfCompletion.
 */
#include "net/socket/pools/tcp_connect_job.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/transport_connect_job.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"

namespace net {

TcpConnectJob::TcpEndpointOverride::TcpEndpointOverride() = default;
TcpConnectJob::TcpEndpointOverride::TcpEndpointOverride(
    std::vector<ServiceEndpoint> endpoints, std::set<std::string> dns_aliases)
    : endpoints(std::move(endpoints)), dns_aliases(std::move(dns_aliases)) {}
TcpConnectJob::TcpEndpointOverride::TcpEndpointOverride(
    const TcpEndpointOverride&) = default;
TcpConnectJob::TcpEndpointOverride&
TcpConnectJob::TcpEndpointOverride::operator=(const TcpEndpointOverride&) =
    default;
TcpConnectJob::TcpEndpointOverride::~TcpEndpointOverride() = default;

// One racer: takes an address from the job, connects, and checks that the
// address still belongs to a usable endpoint once the endpoints are final.
class TcpConnectJob::Connector {
 public:
  // The two waiting states are the ones TryAdvance can resume. A connector whose socket is still
  // connecting rests in kConnectComplete, because DoConnect sets that state before it calls the
  // socket.
  enum class State {
    kNone = 0,
    kWaitingForIPEndPoint = 1,
    kObtainIPEndPoint = 2,
    kConnect = 3,
    kConnectComplete = 4,
    kWaitingForCryptoReady = 5,
    kVerifyIPEndPointUsable = 6,
    kDone = 7,
  };

  Connector(TcpConnectJob* job, const char* name) : job_(job), name_(name) {}

  State state() const { return state_; }
  const std::optional<IPEndPoint>& current() const { return current_; }
  std::unique_ptr<StreamSocket> TakeSocket() { return std::move(socket_); }
  const std::optional<ServiceEndpoint>& service_endpoint() const {
    return service_endpoint_;
  }

  LoadState GetLoadState() const {
    switch (state_) {
      case State::kWaitingForIPEndPoint:
      case State::kObtainIPEndPoint:
      // The socket is already connected here, but what the job waits for is still the resolver.
      case State::kWaitingForCryptoReady:
      case State::kVerifyIPEndPointUsable:
        return LoadState::RESOLVING_HOST;
      case State::kConnect:
      case State::kConnectComplete:
      case State::kDone:
        return LoadState::CONNECTING;
      case State::kNone:
        break;
    }
    return LoadState::IDLE;
  }

  // Resumes a waiting connector; the result when it ends, else pending.
  int TryAdvance() {
    if (state_ == State::kWaitingForIPEndPoint) {
      state_ = State::kObtainIPEndPoint;
    } else if (state_ == State::kWaitingForCryptoReady) {
      state_ = State::kVerifyIPEndPointUsable;
    } else {
      // A connector in the middle of a connect is left alone, so the job can call this on both
      // connectors after every update.
      return ERR_IO_PENDING;
    }
    return DoLoop(OK);
  }

 private:
  // Each step's result feeds the next, though only DoConnectComplete reads it. An error code alone
  // does not stop the loop: a connect that fails at once goes on to DoConnectComplete, and a final
  // error ends the loop because Finish sets kDone.
  int DoLoop(int result) {
    int rv = result;
    do {
      switch (state_) {
        case State::kObtainIPEndPoint:
          rv = DoObtainIPEndPoint();
          break;
        case State::kConnect:
          rv = DoConnect();
          break;
        case State::kConnectComplete:
          rv = DoConnectComplete(rv);
          break;
        case State::kVerifyIPEndPointUsable:
          rv = DoVerifyIPEndPointUsable();
          break;
        default:
          NOTREACHED() << "connector state " << static_cast<int>(state_);
      }
    } while (rv != ERR_IO_PENDING && state_ != State::kDone);
    return rv;
  }

  void OnIOComplete(int result) {
    int rv = DoLoop(result);
    // The job may destroy this connector: nothing touches it afterwards.
    if (rv != ERR_IO_PENDING) job_->OnConnectorComplete(rv, this);
  }

  int DoObtainIPEndPoint() {
    IPEndPoint address;
    int rv = job_->GetNextIPEndPoint(this, &address);
    if (rv == ERR_IO_PENDING) {
      // Nothing was taken, so the connector asks again from the start when TryAdvance resumes it.
      state_ = State::kWaitingForIPEndPoint;
      return rv;
    }
    if (rv != OK) return Finish(rv);
    current_ = address;
    state_ = State::kConnect;
    return OK;
  }

  int DoConnect() {
    // Set before Connect, since both a synchronous result and a later OnIOComplete re-enter
    // DoLoop, which must then run DoConnectComplete.
    state_ = State::kConnectComplete;
    const ConnectJobCommonParams* common = job_->common_params();
    // The socket is created with a null performance watcher, so a configured watcher factory would
    // be silently ignored.
    CHECK(!common->socket_performance_watcher_factory);
    // The socket gets a one-address list. Which address comes next is therefore decided by the
    // job, and a failure can be recorded against exactly this address.
    socket_ = common->client_socket_factory->CreateTransportStreamSocket(
        EndpointList(*current_), nullptr, common->network_quality_estimator,
        common->net_log, job_->net_log().source());
    if (common->websocket_endpoint_lock_manager) {
      // The wrapper takes ownership of the plain socket, so the tag and the connect below go
      // through it.
      socket_ = std::make_unique<EndpointLockedStreamSocket>(
          common->websocket_endpoint_lock_manager, *current_,
          std::move(socket_));
    }
    const SourcedNetLog& log = job_->net_log();
    if (log.IsCapturing()) {
      base::DictValue params = socket_->GetNetLog().source().ToEventParameters();
      params.SetString("address", current_->ToString());
      params.SetString("connector", name_);
      log.net_log()->AddEntryNow(
          NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_CONNECT_START,
          log.source(), NetLogEventPhase::NONE, std::move(params));
    }
    socket_->ApplyTag(job_->socket_tag());
    return socket_->Connect(base::BindSingleUse(
        &Connector::OnIOComplete, weak_factory_.GetWeakHandle()));
  }

  int DoConnectComplete(int result) {
    LogWithConnector(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_CONNECT_COMPLETE,
                     result, std::nullopt);
    if (result != OK) return HandleConnectFailure(result);
    // Stays true even if the endpoint check then rejects the address and the connector moves on.
    job_->has_established_connection_ = true;
    state_ = State::kVerifyIPEndPointUsable;
    return OK;
  }

  // The endpoint list may have changed since the address was taken, so the address is looked up
  // again among the usable endpoints, and the first match in list order wins. Until the crypto
  // data is ready the connected socket is kept and the connector waits.
  int DoVerifyIPEndPointUsable() {
    if (!job_->EndpointsCryptoReady()) {
      state_ = State::kWaitingForCryptoReady;
      return ERR_IO_PENDING;
    }
    const bool v6 = current_->GetFamily() == ADDRESS_FAMILY_IPV6;
    const ServiceEndpoint* found = nullptr;
    for (const ServiceEndpoint& endpoint : job_->CurrentEndpoints()) {
      if (!job_->IsEndpointUsable(endpoint)) continue;
      const auto& list = v6 ? endpoint.ipv6_endpoints : endpoint.ipv4_endpoints;
      if (std::find(list.begin(), list.end(), *current_) != list.end()) {
        found = &endpoint;
        break;
      }
    }
    LogWithConnector(NetLogEventType::TCP_CONNECT_JOB_VERIFY_IP_ENDPOINT_USABLE,
                     OK, found != nullptr);
    // Not counted as an attempt: the address was fine, the endpoint went.
    if (!found) return HandleConnectFailure(ERR_NAME_NOT_RESOLVED);
    // Copied because `found` points into the current list, and CompleteJob drops the request that
    // supplies it.
    service_endpoint_ = *found;
    state_ = State::kDone;
    LogWithConnector(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_DONE, OK,
                     std::nullopt);
    return OK;
  }

  // Drops the failed address and sends the connector back for another; returning OK is what keeps
  // DoLoop running. The preferred family flips: after an IPv6 failure a lone connector tries IPv4
  // next, and the reverse. Suspended network I/O ends the connector instead, as further addresses
  // are not tried then.
  int HandleConnectFailure(int result) {
    job_->prefer_ipv6_ = current_->GetFamily() == ADDRESS_FAMILY_IPV4;
    if (result != ERR_NAME_NOT_RESOLVED) {
      job_->connection_attempts_.push_back({*current_, result});
    }
    socket_.reset();
    current_.reset();
    if (result == ERR_NETWORK_IO_SUSPENDED) return Finish(result);
    state_ = State::kObtainIPEndPoint;
    return OK;
  }

  // kDone both stops DoLoop and tells the job's HandleConnectorResult that this connector has
  // ended.
  int Finish(int result) {
    state_ = State::kDone;
    LogWithConnector(NetLogEventType::TCP_CONNECT_JOB_CONNECTOR_DONE, result,
                     std::nullopt);
    return result;
  }

  void LogWithConnector(NetLogEventType type, int result,
                        std::optional<bool> is_usable) {
    const SourcedNetLog& log = job_->net_log();
    if (!log.IsCapturing()) return;
    base::DictValue params;
    params.SetString("connector", name_);
    if (result < 0) params.SetInt("net_error", result);
    if (is_usable) params.SetBool("is_usable", *is_usable);
    log.net_log()->AddEntryNow(type, log.source(), NetLogEventPhase::NONE,
                               std::move(params));
  }

  // Not owned. The job owns its connectors through first_ and second_, so it outlives them.
  TcpConnectJob* const job_;
  const char* const name_;
  std::optional<IPEndPoint> current_;
  // Starting in a waiting state lets the first TryAdvance set a new connector going with no
  // separate start call.
  State state_ = State::kWaitingForIPEndPoint;
  std::unique_ptr<StreamSocket> socket_;
  std::optional<ServiceEndpoint> service_endpoint_;
  base::WeakHandleFactory<Connector> weak_factory_{this};
};

TcpConnectJob::TcpConnectJob(
    NetRequestPriority priority, const SocketTag& socket_tag,
    const ConnectJobCommonParams* common_params,
    std::shared_ptr<const TransportSocketParams> params,
    ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log,
    std::optional<TcpEndpointOverride> endpoint_override)
    : ConnectJob(priority, socket_tag, kTimeout, common_params, delegate,
                 parent_net_log, NetLogSourceType::TCP_CONNECT_JOB,
                 NetLogEventType::TCP_CONNECT_JOB_CONNECT),
      params_(std::move(params)),
      override_(std::move(endpoint_override)),
      first_(std::make_unique<Connector>(this, "first")),
      second_connector_timer_(tick_clock()) {
  // With an override this is worked out once here, because DoServiceEndpointsUpdated refreshes it
  // only from resolver results.
  if (override_) {
    svcb_optional_ = TransportConnectJob::IsSvcbOptional(
        *params_, common_params, override_->endpoints);
  }
}

// Defined here, where Connector is complete; the header only declares it, and the unique_ptr
// members need the full type to delete it.
TcpConnectJob::~TcpConnectJob() = default;

// The first connector's state counts unless it is not connecting and a second exists. If the first
// waits for an address while the second connects, the job reports CONNECTING. After completion
// both are gone and the state is IDLE.
LoadState TcpConnectJob::GetLoadState() const {
  if (!first_) return LoadState::IDLE;
  LoadState state = first_->GetLoadState();
  if (second_ && state != LoadState::CONNECTING) {
    return second_->GetLoadState();
  }
  return state;
}

void TcpConnectJob::OnServiceEndpointsUpdated() {
  int rv = DoServiceEndpointsUpdated(false, OK);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);
}

void TcpConnectJob::OnServiceEndpointRequestFinished(int rv) {
  int result = DoServiceEndpointsUpdated(true, rv);
  if (result != ERR_IO_PENDING) NotifyDelegateOfCompletion(result);
}

int TcpConnectJob::ConnectInternal() {
  connect_timing_mutable().dns_start = Now();
  // The override's list is complete, so it is handled like a resolution that has already finished.
  if (override_) return DoServiceEndpointsUpdated(true, OK);
  ResolveOptions options;
  options.initial_priority = priority();
  options.secure_dns_policy = params_->secure_dns_policy;
  ResolveTarget target =
      std::holds_alternative<url::SchemeHostPortTuple>(params_->destination)
          ? ResolveTarget(std::get<url::SchemeHostPortTuple>(
                params_->destination))
          : ResolveTarget(std::get<HostAndPort>(params_->destination));
  request_ = common_params()->host_resolver->CreateServiceEndpointRequest(
      std::move(target), params_->network_anonymization_key, net_log(),
      options);
  int rv = request_->Start(this);
  if (rv != ERR_IO_PENDING) return DoServiceEndpointsUpdated(true, rv);
  return ERR_IO_PENDING;
}

void TcpConnectJob::ChangePriorityInternal(NetRequestPriority priority) {
  if (request_) request_->ChangeRequestPriority(priority);
}

int TcpConnectJob::DoServiceEndpointsUpdated(bool finished, int result) {
  CHECK(!done_);
  // An update may add addresses to endpoints already passed, so the scan restarts at the front.
  // attempted_endpoints_ keeps it from handing out an address twice.
  cursor_ = 0;
  ConnectTiming& timing = connect_timing_mutable();
  if (finished) {
    resolution_finished_ = true;
    if (result != OK) {
      timing.dns_end = timing.connect_start = Now();
      // Must be read before CompleteJob, which destroys the request.
      if (request_) resolve_error_info_ = request_->GetResolveErrorInfo();
      // CompleteJob returns the last recorded attempt's error, so earlier connect failures are
      // cleared to let the resolver's error through.
      connection_attempts_.clear();
      return CompleteJob(result, nullptr);
    }
  }
  auto waiting = [](const Connector* c) {
    return !c || c->state() == Connector::State::kWaitingForIPEndPoint ||
           c->state() == Connector::State::kWaitingForCryptoReady;
  };
  // Time counts as DNS time as long as no connector is busy. If updates at 20 ms and 50 ms both
  // find the connectors waiting, dns_end becomes 50 ms; if one is connecting by the second update,
  // it stays at 20 ms.
  if (waiting(first_.get()) && waiting(second_.get())) {
    timing.dns_end = timing.connect_start = Now();
  }
  if (!override_) {
    svcb_optional_ = TransportConnectJob::IsSvcbOptional(
        *params_, common_params(), request_->GetEndpointResults());
  }
  if (!params_->host_resolution_callback.is_null()) {
    HostResolutionEndpoints endpoints;
    endpoints.service_endpoints = &CurrentEndpoints();
    if (params_->host_resolution_callback.Run(
            params_->DestinationHostAndPort(), endpoints, CurrentAliases()) ==
        OnHostResolutionCallbackResult::kMayBeDeletedAsync) {
      // The connectors pause until the posted task runs, and the weak handle drops that task if
      // the job is deleted first. This is a count because another update can arrive before the
      // task: with two outstanding, the first task lowers it to 1 and the connectors still wait.
      ++pending_callback_count_;
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE,
          base::BindSingleUse(&TcpConnectJob::OnHostResolutionCallbackDone,
                              weak_factory_.GetWeakHandle()));
      return ERR_IO_PENDING;
    }
  }
  return DoTryAdvanceWaitingConnectors();
}

void TcpConnectJob::OnHostResolutionCallbackDone() {
  --pending_callback_count_;
  TryAdvanceAndReport();
}

void TcpConnectJob::TryAdvanceAndReport() {
  int rv = DoTryAdvanceWaitingConnectors();
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);
}

// Resumes first_ before second_ and returns as soon as a result is final, since CompleteJob has
// then destroyed both connectors and the loop's pointers are stale.
int TcpConnectJob::DoTryAdvanceWaitingConnectors() {
  if (pending_callback_count_ > 0) return ERR_IO_PENDING;
  for (Connector* connector : {first_.get(), second_.get()}) {
    if (!connector || connector->state() == Connector::State::kDone) continue;
    int rv = connector->TryAdvance();
    if (connector->state() != Connector::State::kDone) continue;
    rv = HandleConnectorResult(rv, connector);
    if (rv != ERR_IO_PENDING) return rv;
  }
  // A non-empty attempted set means an address was handed out, so the delay does not run while the
  // job is still waiting for its first address.
  if (!second_ && !second_connector_timer_.IsRunning() &&
      !attempted_endpoints_.empty()) {
    second_connector_timer_.Start(
        FROM_HERE, kSecondConnectorDelay,
        base::BindSingleUse(&TcpConnectJob::OnSecondConnectorTimer,
                            weak_factory_.GetWeakHandle()));
  }
  return ERR_IO_PENDING;
}

// The slot decides the family once two connectors run: first_ prefers IPv6 and second_ IPv4. A
// running connector that is on IPv4, or has no address, therefore moves to second_. The log names
// stay with the connectors, so "first" may sit in second_.
void TcpConnectJob::OnSecondConnectorTimer() {
  net_log().AddEntry(NetLogEventType::TCP_CONNECT_JOB_CREATE_SECOND_CONNECTOR);
  auto connector = std::make_unique<Connector>(this, "second");
  const std::optional<IPEndPoint>& current = first_->current();
  if (!current || current->GetFamily() != ADDRESS_FAMILY_IPV6) {
    // The running connector keeps its IPv4 address; the new one takes IPv6.
    second_ = std::move(first_);
    first_ = std::move(connector);
  } else {
    second_ = std::move(connector);
  }
  TryAdvanceAndReport();
}

TcpConnectJob::Connector* TcpConnectJob::OtherConnector(
    const Connector* connector) const {
  return connector == first_.get() ? second_.get() : first_.get();
}

// Both connectors share cursor_, which leaves an endpoint only when this connector finds nothing
// there and the other is not busy with an address. While two race and resolution is unfinished,
// each takes only its own family; afterwards it falls back to the other one.
int TcpConnectJob::GetNextIPEndPoint(const Connector* connector,
                                     IPEndPoint* address) {
  if (pending_callback_count_ > 0) return ERR_IO_PENDING;
  const Connector* other = OtherConnector(connector);
  const bool prefer_v6 = second_ ? connector == first_.get() : prefer_ipv6_;
  const bool restricted = other && !resolution_finished_;
  const std::vector<ServiceEndpoint>& endpoints = CurrentEndpoints();
  bool posted = false;
  while (cursor_ < endpoints.size()) {
    const ServiceEndpoint& endpoint = endpoints[cursor_];
    if (!IsEndpointUsable(endpoint)) {
      ++cursor_;
      continue;
    }
    const auto& preferred =
        prefer_v6 ? endpoint.ipv6_endpoints : endpoint.ipv4_endpoints;
    const auto& others =
        prefer_v6 ? endpoint.ipv4_endpoints : endpoint.ipv6_endpoints;
    auto take = [&](const std::vector<IPEndPoint>& list) {
      for (const IPEndPoint& candidate : list) {
        // The insert reserves the address for this connector; it fails for an address either
        // connector has taken before, even if another endpoint lists it too.
        if (attempted_endpoints_.insert(candidate).second) {
          *address = candidate;
          return true;
        }
      }
      return false;
    };
    if (take(preferred) || (!restricted && take(others))) return OK;
    if (other) {
      const Connector::State state = other->state();
      // A finished connector waits for nothing; treating it as busy would
      // leave this one waiting until the job's time limit.
      if (state != Connector::State::kWaitingForIPEndPoint &&
          state != Connector::State::kDone) {
        // The other connector's attempt may still succeed at this endpoint, so the cursor must not
        // move on to a later one yet.
        return ERR_IO_PENDING;
      }
      if (restricted && state == Connector::State::kWaitingForIPEndPoint &&
          std::any_of(others.begin(), others.end(), [&](const IPEndPoint& e) {
            return !attempted_endpoints_.contains(e);
          })) {
        // Untried addresses of the other family are left to the connector that is waiting for
        // them.
        return ERR_IO_PENDING;
      }
    }
    ++cursor_;
    // The next endpoint may hold addresses for the other connector, so it is woken once per call.
    // A posted task is used because this call runs inside a connector's own DoLoop.
    if (other && !posted) {
      posted = true;
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(&TcpConnectJob::TryAdvanceAndReport,
                                         weak_factory_.GetWeakHandle()));
    }
  }
  // Before resolution has finished, running out only means waiting for an update, which rewinds
  // the cursor.
  return resolution_finished_ ? ERR_NAME_NOT_RESOLVED : ERR_IO_PENDING;
}

void TcpConnectJob::OnConnectorComplete(int result, Connector* connector) {
  int rv = HandleConnectorResult(result, connector);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);
}

// A failure is final only when no other connector is still going: if the first runs out of
// addresses while the second connects, the job stays pending. Success or suspended I/O ends the
// race at once.
int TcpConnectJob::HandleConnectorResult(int result, Connector* connector) {
  if (result != OK && result != ERR_NETWORK_IO_SUSPENDED) {
    for (const Connector* c : {first_.get(), second_.get()}) {
      if (c && c->state() != Connector::State::kDone) return ERR_IO_PENDING;
    }
  }
  return CompleteJob(result, connector);
}

// `connector` is used only on success and may be null otherwise. Details, aliases and the socket
// are taken before the resets below, which destroy their sources along with any losing connector.
int TcpConnectJob::CompleteJob(int result, Connector* connector) {
  if (request_) resolution_details_ = request_->GetResolutionDetails();
  if (result != OK) {
    if (connection_attempts_.empty()) {
      // Leaves at least one entry after a failure, here with an empty address, when no connect
      // attempt was recorded.
      connection_attempts_.push_back({IPEndPoint(), result});
    }
    // A connector that runs out of addresses ends with ERR_NAME_NOT_RESOLVED. If its last connect
    // failed with ERR_CONNECTION_REFUSED, the job reports that more telling error instead.
    result = connection_attempts_.back().result;
  } else {
    SetSocket(connector->TakeSocket(), CurrentAliases());
    service_endpoint_ = connector->service_endpoint();
  }
  second_connector_timer_.Stop();
  first_.reset();
  second_.reset();
  request_.reset();
  // Tasks already posted to wake connectors must not run on a finished job.
  weak_factory_.InvalidateAll();
  done_ = true;
  return result;
}

// Without an override this needs a live request_, so it must not be called once CompleteJob has
// reset it.
const std::vector<ServiceEndpoint>& TcpConnectJob::CurrentEndpoints() const {
  return override_ ? override_->endpoints : request_->GetEndpointResults();
}

const std::set<std::string>& TcpConnectJob::CurrentAliases() const {
  return override_ ? override_->dns_aliases : request_->GetDnsAliasResults();
}

bool TcpConnectJob::EndpointsCryptoReady() const {
  return override_ || request_->EndpointsCryptoReady();
}

// An endpoint without ALPNs passes only while SVCB is optional. Otherwise one shared protocol is
// enough: with "h2" supported, an endpoint listing "h3" and "h2" passes, and one listing only "h3"
// does not.
bool TcpConnectJob::IsEndpointUsable(const ServiceEndpoint& endpoint) const {
  const std::vector<std::string>& alpns =
      endpoint.metadata.supported_protocol_alpns;
  if (alpns.empty()) return svcb_optional_;
  return std::any_of(alpns.begin(), alpns.end(), [&](const std::string& a) {
    return params_->supported_alpns.contains(a);
  });
}

}  // namespace net
