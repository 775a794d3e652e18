/*
 * Resolves a host, filters the answer into usable endpoint groups and tries the groups in order
 * until one yields a connected socket. Two state machines are nested: the job's DoLoop steps
 * through resolving, processing and connecting, and at the connect step it hands one group's
 * addresses to up to two TransportSubJobs, whose own loops walk the IPv6 and the IPv4 addresses.
 * HandleSubJobResult then decides whether the group is settled or the other family still has a
 * chance. Results known at once are returned up the stack from ConnectInternal; later ones enter
 * through OnIOComplete or OnSubJobComplete and end at the delegate, which may delete the job.
 */
#include "net/socket/pools/transport_connect_job.h"

#include <set>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_values.h"
#include "net/socket/pools/tcp_connect_job.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"

namespace net {

// Walks one family's addresses, one connect at a time.
class TransportConnectJob::TransportSubJob {
 public:
  enum class Family { kIPv4, kIPv6 };

  TransportSubJob(TransportConnectJob* parent, std::vector<IPEndPoint> addresses,
         Family family)
      : parent_(parent), addresses_(std::move(addresses)), family_(family) {}

  Family family() const { return family_; }
  // Stays true once Start has run, since no step goes back to kNone. HandleSubJobResult relies on
  // this to tell an IPv4 job still waiting for its turn from one already connecting.
  bool started() const { return state_ != State::kNone; }
  LoadState GetLoadState() const {
    return started() ? LoadState::CONNECTING : LoadState::IDLE;
  }
  // Leaves socket_ null, so it is meant for one call, after the sub-job has reported OK.
  std::unique_ptr<StreamSocket> TakeSocket() { return std::move(socket_); }

  // Needs at least one address, because the first step indexes addresses_ without a check;
  // DoTransportConnect creates a sub-job just for a family that has some. A result other than
  // ERR_IO_PENDING is final and is returned here, without a call to the parent's OnSubJobComplete.
  int Start() {
    state_ = State::kConnect;
    return DoLoop(OK);
  }

 private:
  enum class State { kNone, kConnect, kConnectComplete, kDone };

  // Runs steps until one is pending or the walk is settled. With two addresses where the first is
  // refused synchronously, DoEndpointConnect returns ERR_CONNECTION_REFUSED, the complete step
  // turns that into OK with state kConnect, and the loop goes round again for the second address.
  int DoLoop(int result) {
    int rv = result;
    do {
      State state = state_;
      if (state == State::kConnect) {
        rv = DoEndpointConnect();
      } else if (state == State::kConnectComplete) {
        rv = DoEndpointConnectComplete(rv);
      } else {
        break;
      }
    } while (rv != ERR_IO_PENDING && state_ != State::kDone);
    return rv;
  }

  // The parent may destroy this sub-job inside OnSubJobComplete, so no member may be touched after
  // that call.
  void OnIOComplete(int result) {
    int rv = DoLoop(result);
    if (rv != ERR_IO_PENDING) parent_->OnSubJobComplete(rv, this);
  }

  int DoEndpointConnect() {
    // Set before Connect, so that a synchronous result and a later callback both resume at the
    // complete step.
    state_ = State::kConnectComplete;
    const ConnectJobCommonParams* common = parent_->common_params();
    // This job makes no performance watchers, so params that carry a factory for them are refused
    // here rather than ignored.
    CHECK(!common->socket_performance_watcher_factory);
    const IPEndPoint& address = addresses_[current_];
    socket_ = common->client_socket_factory->CreateTransportStreamSocket(
        EndpointList(address), nullptr, common->network_quality_estimator,
        common->net_log, parent_->net_log().source());
    // The wrapper takes over the plain socket and replaces it in socket_, so the tagging, the
    // connect and the hand-over to the parent all go through it.
    if (common->websocket_endpoint_lock_manager) {
      socket_ = std::make_unique<EndpointLockedStreamSocket>(
          common->websocket_endpoint_lock_manager, address, std::move(socket_));
    }
    if (parent_->net_log().IsCapturing()) {
      base::DictValue params = socket_->GetNetLog().source().ToEventParameters();
      params.Set("address", base::ValueFromString(address.ToString()));
      parent_->net_log().net_log()->AddEntryNow(
          NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT_ATTEMPT,
          parent_->net_log().source(), NetLogEventPhase::NONE,
          std::move(params));
    }
    // Tagged before Connect, so that the traffic of the handshake is covered too.
    socket_->ApplyTag(parent_->socket_tag());
    // The weak handle drops the callback if the sub-job is destroyed while the connect is pending,
    // as happens to the slower family when the other one wins.
    return socket_->Connect(
        base::BindSingleUse(&TransportSubJob::OnIOComplete, weak_factory_.GetWeakHandle()));
  }

  int DoEndpointConnectComplete(int result) {
    // Taken as the end of the walk; the state goes back to kConnect below only if another address
    // is left.
    state_ = State::kDone;
    if (result == OK) return OK;
    socket_.reset();
    parent_->connection_attempts_.push_back({addresses_[current_], result});
    // Ends the walk even with addresses left, and the parent in turn tries no further group after
    // this error.
    if (result == ERR_NETWORK_IO_SUSPENDED) return result;
    if (current_ + 1 < addresses_.size()) {
      ++current_;
      state_ = State::kConnect;
      // OK means "go on" here, not "connected": the loop replaces it with the result of the next
      // attempt.
      return OK;
    }
    return result;
  }

  // The parent owns the sub-job, so this pointer stays valid for the sub-job's whole life.
  TransportConnectJob* const parent_;
  const std::vector<IPEndPoint> addresses_;
  size_t current_ = 0;
  State state_ = State::kNone;
  const Family family_;
  std::unique_ptr<StreamSocket> socket_;
  // Declared last so that it is destroyed first, which cuts off pending callbacks before the other
  // members go.
  base::WeakHandleFactory<TransportSubJob> weak_factory_{this};
};

constinit const base::Feature kHappyEyeballsV2{
    "HappyEyeballsV2", base::FEATURE_DISABLED_BY_DEFAULT};

std::unique_ptr<ConnectJob> TransportConnectJob::Create(
    NetRequestPriority priority, const SocketTag& socket_tag,
    const ConnectJobCommonParams* common_params,
    std::shared_ptr<const TransportSocketParams> params,
    ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log) {
  // Looked up on each call, so a change of the feature affects jobs created later and not existing
  // ones.
  if (base::IsFeatureEnabled(kHappyEyeballsV2)) {
    return std::make_unique<TcpConnectJob>(priority, socket_tag, common_params,
                                           std::move(params), delegate,
                                           parent_net_log);
  }
  return std::make_unique<TransportConnectJob>(priority, socket_tag,
                                               common_params, std::move(params),
                                               delegate, parent_net_log);
}

TransportConnectJob::TransportConnectJob(
    NetRequestPriority priority, const SocketTag& socket_tag,
    const ConnectJobCommonParams* common_params,
    std::shared_ptr<const TransportSocketParams> params,
    ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log,
    std::optional<EndpointResultOverride> endpoint_result_override)
    : ConnectJob(priority, socket_tag, kTimeout, common_params, delegate,
                 parent_net_log, NetLogSourceType::TRANSPORT_CONNECT_JOB,
                 NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT),
      params_(std::move(params)),
      has_override_(endpoint_result_override.has_value()),
      fallback_timer_(tick_clock()) {
  // With an override the group list is filled here and DoResolveHost goes straight to connecting,
  // so neither the ALPN filter nor the removal of duplicates in DoProcessEndpoints is applied to
  // it.
  if (endpoint_result_override) {
    endpoint_results_.push_back(std::move(endpoint_result_override->result));
    dns_aliases_ = std::move(endpoint_result_override->dns_aliases);
  }
}

TransportConnectJob::~TransportConnectJob() {
  // The sub-jobs and the request go before the base ends the job.
  ipv4_job_.reset();
  ipv6_job_.reset();
  request_.reset();
}

LoadState TransportConnectJob::GetLoadState() const {
  // While the job waits for a callback, next_state_ names the step that will take the result, so
  // it tells what is being waited for: kResolveHostComplete during the lookup,
  // kTransportConnectComplete during the connects.
  switch (next_state_) {
    case kResolveHost:
    case kResolveHostComplete:
    case kProcessEndpoints:
      return LoadState::RESOLVING_HOST;
    case kTransportConnect:
    case kTransportConnectComplete: {
      LoadState load_state = LoadState::IDLE;
      if (ipv6_job_ && ipv6_job_->started()) {
        load_state = ipv6_job_->GetLoadState();
      }
      // IPv4 is asked just when IPv6 is not connecting, for instance after the IPv6 job has failed
      // and been reset.
      if (ipv4_job_ && ipv4_job_->started() &&
          load_state != LoadState::CONNECTING) {
        load_state = ipv4_job_->GetLoadState();
      }
      return load_state;
    }
    case kNone:
      return LoadState::IDLE;
  }
  return LoadState::IDLE;
}

std::optional<ResolvedEndpointGroup> TransportConnectJob::GetEndpointResult()
    const {
  // Needs a current group. Without an override the list is empty until the lookup has been
  // processed, and once the last group has failed the index equals the list's size; the CHECK
  // fails in both cases.
  CHECK(current_endpoint_result_ < endpoint_results_.size());
  return endpoint_results_[current_endpoint_result_];
}

int TransportConnectJob::ConnectInternal() {
  next_state_ = kResolveHost;
  return DoLoop(OK);
}

void TransportConnectJob::ChangePriorityInternal(NetRequestPriority priority) {
  // Only a lookup in flight can be reprioritized. request_ also lives on while the job waits for
  // the task posted after the resolution callback, but next_state_ is then kProcessEndpoints and
  // the change is not forwarded.
  if (next_state_ == kResolveHostComplete && request_) {
    request_->ChangeRequestPriority(priority);
  }
}

void TransportConnectJob::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);  // may delete
}

// next_state_ is cleared before each step, so a step that names no successor ends the loop and its
// return value becomes the job's result. Entering with kNone is a programming error.
int TransportConnectJob::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    next_state_ = kNone;
    switch (state) {
      case kResolveHost:
        rv = DoResolveHost();
        break;
      case kResolveHostComplete:
        rv = DoResolveHostComplete(rv);
        break;
      case kProcessEndpoints:
        rv = DoProcessEndpoints();
        break;
      case kTransportConnect:
        rv = DoTransportConnect();
        break;
      case kTransportConnectComplete:
        rv = DoTransportConnectComplete(rv);
        break;
      case kNone:
        NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != kNone);
  return rv;
}

int TransportConnectJob::DoResolveHost() {
  ConnectTiming& timing = connect_timing_mutable();
  timing.dns_start = Now();
  // No lookup is made, so its start and end are the same instant.
  if (has_override_) {
    timing.dns_end = timing.dns_start;
    next_state_ = kTransportConnect;
    return OK;
  }
  // Set before Start, since the request may finish synchronously or call back later, and both ways
  // continue in DoResolveHostComplete.
  next_state_ = kResolveHostComplete;
  ResolveOptions options;
  options.initial_priority = priority();
  options.secure_dns_policy = params_->secure_dns_policy;
  HostResolver* resolver = common_params()->host_resolver;
  if (const auto* tuple =
          std::get_if<url::SchemeHostPortTuple>(&params_->destination)) {
    request_ = resolver->CreateRequest(
        *tuple, params_->network_anonymization_key, net_log(), options);
  } else {
    request_ = resolver->CreateRequest(std::get<HostAndPort>(
                                           params_->destination),
                                       params_->network_anonymization_key,
                                       net_log(), options);
  }
  return request_->Start(base::BindSingleUse(
      &TransportConnectJob::OnIOComplete, weak_factory_.GetWeakHandle()));
}

int TransportConnectJob::DoResolveHostComplete(int result) {
  TRACE_EVENT("net", "TransportConnectJob::DoResolveHostComplete");
  ConnectTiming& timing = connect_timing_mutable();
  timing.dns_end = Now();
  // The connect phase is counted from the end of the lookup, which keeps DNS time out of it.
  timing.connect_start = timing.dns_end;
  // Read before the error check, so that the details are kept for a failed lookup as well.
  resolve_error_info_ = request_->GetResolveErrorInfo();
  if (result != OK) {
    // No address was reached, so the failure is recorded with an empty endpoint.
    connection_attempts_.push_back({IPEndPoint(), result});
    return result;
  }
  // Set before the callback runs, because the task posted below re-enters DoLoop with OK and must
  // find the next step already chosen.
  next_state_ = kProcessEndpoints;
  if (params_->host_resolution_callback) {
    OnHostResolutionCallbackResult answer = params_->host_resolution_callback.Run(
        params_->DestinationHostAndPort(),
        HostResolutionEndpoints{&request_->GetEndpointResults(), nullptr},
        request_->GetDnsAliasResults());
    if (answer == OnHostResolutionCallbackResult::kMayBeDeletedAsync) {
      // The callback's owner may destroy this job before the task runs.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse(&TransportConnectJob::OnIOComplete,
                                         weak_factory_.GetWeakHandle(), OK));
      return ERR_IO_PENDING;
    }
  }
  return OK;
}

namespace {

// Endpoints without ALPN may be used unless ECH is on for an "https"
// destination and every endpoint that has ALPN also has ECH.
bool SvcbOptionalFor(const TransportSocketParams& params,
                     const ConnectJobCommonParams* common_params,
                     const std::vector<const EndpointMetadata*>& metadata) {
  const auto* tuple =
      std::get_if<url::SchemeHostPortTuple>(&params.destination);
  if (!tuple || tuple->scheme() != "https") return true;
  if (!common_params->ssl_client_context ||
      !common_params->ssl_client_context->config().ech_enabled) {
    return true;
  }
  // Looks for an ALPN endpoint without ECH. One "h3" endpoint with ECH plus one without ALPN gives
  // false; adding an "http/1.1" endpoint without ECH gives true. A list with no ALPN at all also
  // gives true, as the plain endpoints are then all there is.
  bool any_alpn = false;
  for (const EndpointMetadata* m : metadata) {
    if (m->supported_protocol_alpns.empty()) continue;
    any_alpn = true;
    if (m->ech_config_list.empty()) return true;
  }
  return !any_alpn;
}

}  // namespace

bool TransportConnectJob::IsSvcbOptional(
    const TransportSocketParams& params,
    const ConnectJobCommonParams* common_params,
    const std::vector<ResolvedEndpointGroup>& results) {
  // Both overloads reduce their input to metadata pointers, so that one rule serves both endpoint
  // types. The pointers refer into the argument and are not kept beyond this call.
  std::vector<const EndpointMetadata*> metadata;
  for (const ResolvedEndpointGroup& group : results) {
    metadata.push_back(&group.metadata);
  }
  return SvcbOptionalFor(params, common_params, metadata);
}

bool TransportConnectJob::IsSvcbOptional(
    const TransportSocketParams& params,
    const ConnectJobCommonParams* common_params,
    const std::vector<ServiceEndpoint>& endpoints) {
  std::vector<const EndpointMetadata*> metadata;
  for (const ServiceEndpoint& endpoint : endpoints) {
    metadata.push_back(&endpoint.metadata);
  }
  return SvcbOptionalFor(params, common_params, metadata);
}

int TransportConnectJob::DoProcessEndpoints() {
  const std::vector<ResolvedEndpointGroup>& results =
      request_->GetEndpointResults();
  const bool svcb_optional =
      IsSvcbOptional(*params_, common_params(), results);
  // Addresses kept so far, across groups: {1, 2} and {2, 3} become {1, 2} and {3}. Skipped groups
  // do not reach the insert, so an address listed in one can still be used through a later group.
  std::set<IPEndPoint> seen;
  for (const ResolvedEndpointGroup& group : results) {
    const std::vector<std::string>& alpns =
        group.metadata.supported_protocol_alpns;
    // A group that advertises protocols needs one in common with supported_alpns. If that set is
    // empty, every group with ALPN is skipped.
    if (!alpns.empty()) {
      bool shared = false;
      for (const std::string& alpn : alpns) {
        shared = shared || params_->supported_alpns.contains(alpn);
      }
      if (!shared) continue;
    } else if (!svcb_optional) {
      continue;
    }
    ResolvedEndpointGroup kept;
    for (const IPEndPoint& endpoint : group.endpoints) {
      if (seen.insert(endpoint).second) kept.endpoints.push_back(endpoint);
    }
    // A group of nothing but duplicates is dropped, because DoTransportConnect needs at least one
    // address per group.
    if (kept.endpoints.empty()) continue;
    kept.metadata = group.metadata;
    endpoint_results_.push_back(std::move(kept));
  }
  dns_aliases_ = request_->GetDnsAliasResults();
  resolution_details_ = request_->GetResolutionDetails();
  // results refers into the request, so the request is released only after groups, aliases and
  // details have been stored.
  request_.reset();
  // The lookup itself succeeded but left no usable group; callers see the same error as for a name
  // that does not resolve.
  if (endpoint_results_.empty()) return ERR_NAME_NOT_RESOLVED;
  next_state_ = kTransportConnect;
  return OK;
}

int TransportConnectJob::DoTransportConnect() {
  next_state_ = kTransportConnectComplete;
  std::vector<IPEndPoint> ipv4;
  std::vector<IPEndPoint> ipv6;
  for (const IPEndPoint& endpoint :
       endpoint_results_[current_endpoint_result_].endpoints) {
    (endpoint.address().IsIPv4() ? ipv4 : ipv6).push_back(endpoint);
  }
  if (!ipv4.empty()) {
    ipv4_job_ =
        std::make_unique<TransportSubJob>(this, std::move(ipv4), TransportSubJob::Family::kIPv4);
  }
  // A group has at least one address, so without IPv6 there is an IPv4 job to start. A group
  // passed in as an override must keep to this as well.
  if (ipv6.empty()) {
    int rv = ipv4_job_->Start();
    return rv == ERR_IO_PENDING ? rv : HandleSubJobResult(rv, ipv4_job_.get());
  }
  ipv6_job_ =
      std::make_unique<TransportSubJob>(this, std::move(ipv6), TransportSubJob::Family::kIPv6);
  int rv = ipv6_job_->Start();
  // If IPv6 fails synchronously, HandleSubJobResult starts IPv4 itself and the timer is not armed.
  if (rv != ERR_IO_PENDING) return HandleSubJobResult(rv, ipv6_job_.get());
  if (ipv4_job_) {
    fallback_timer_.Start(
        FROM_HERE, kIPv6FallbackTime,
        base::BindSingleUse(&TransportConnectJob::StartIPv4Fallback, this));
  }
  return ERR_IO_PENDING;
}

// Runs when IPv6 has been trying for 300 ms without a result. No caller waits for a return value
// here, so a synchronous outcome takes the same path as a late one.
void TransportConnectJob::StartIPv4Fallback() {
  net_log().AddEntry(NetLogEventType::TRANSPORT_CONNECT_JOB_IPV6_FALLBACK);
  int rv = ipv4_job_->Start();
  if (rv == ERR_IO_PENDING) return;
  OnSubJobComplete(rv, ipv4_job_.get());
}

// next_state_ is still kTransportConnectComplete, as DoTransportConnect left it, so DoLoop picks
// up there with the group's result.
void TransportConnectJob::OnSubJobComplete(int result, TransportSubJob* job) {
  int rv = HandleSubJobResult(result, job);
  if (rv == ERR_IO_PENDING) return;
  rv = DoLoop(rv);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);  // may delete
}

// Folds one family's result into the group's: ERR_IO_PENDING means the other family is still
// going, anything else is the group's outcome. If IPv6 is refused after 100 ms, IPv4 starts at
// once; if that is refused synchronously too, the second pass finds no IPv6 job left and returns
// the IPv4 error.
int TransportConnectJob::HandleSubJobResult(int result, TransportSubJob* job) {
  while (true) {
    if (result == ERR_NETWORK_IO_SUSPENDED) return result;
    if (result == OK) {
      // A slower job of the other family is left running here; DoTransportConnectComplete destroys
      // it.
      SetSocket(job->TakeSocket(), dns_aliases_);
      return OK;
    }
    if (job->family() == TransportSubJob::Family::kIPv6) {
      ipv6_job_.reset();
      if (!ipv4_job_) return result;
      if (ipv4_job_->started()) return ERR_IO_PENDING;
      // Without this the timer would fire later and start the same IPv4 job a second time.
      fallback_timer_.Stop();
      result = ipv4_job_->Start();
      if (result == ERR_IO_PENDING) return result;
      job = ipv4_job_.get();
      continue;
    }
    ipv4_job_.reset();
    return ipv6_job_ ? ERR_IO_PENDING : result;
  }
}

int TransportConnectJob::DoTransportConnectComplete(int result) {
  // Destroying the sub-jobs abandons a connect that lost the race. The next group depends on it
  // too, since DoTransportConnect takes a non-null ipv4_job_ to mean that the current group has
  // IPv4 addresses.
  ipv4_job_.reset();
  ipv6_job_.reset();
  fallback_timer_.Stop();
  if (result == ERR_NETWORK_IO_SUSPENDED) return result;
  if (result != OK) {
    // The index moves on only after a failure, so after a success GetEndpointResult returns the
    // group that connected. When no group is left, the last group's error becomes the job's.
    ++current_endpoint_result_;
    if (current_endpoint_result_ >= endpoint_results_.size()) return result;
    next_state_ = kTransportConnect;
    return OK;
  }
  // Reached only on success, so failed connects do not enter the latency figures. The first
  // histogram includes the lookup, the second does not.
  const base::MonotonicTime now = Now();
  base::RecordHistogramCustomTimes(
      "Net.DNS_Resolution_And_TCP_Connection_Latency2",
      now - connect_timing().dns_start, base::TimeDelta::FromMilliseconds(1),
      base::TimeDelta::FromMinutes(10), 100);
  base::RecordHistogramCustomTimes(
      "Net.TCP_Connection_Latency", now - connect_timing().connect_start,
      base::TimeDelta::FromMilliseconds(1), base::TimeDelta::FromMinutes(10),
      100);
  return OK;
}

}  // namespace net
