/*
 * Drives the connection work for one group: it resolves the destination, races a QUIC attempt
 * against TCP-based ones, and hands the resulting streams to waiting jobs. Jobs enter through
 * RequestStream or Preconnect; the first one starts resolution, and every resolver update, attempt
 * result or timer leads back to StartTcpBasedAttemptsIfReady, which opens attempts until a limit,
 * throttle or lack of work stops it. TCP attempts live in slots, and a slot counts as one
 * connecting stream in the pool's totals even when it holds both an IPv4 and an IPv6 attempt. The
 * manager moves from available to draining or failing, after which it starts no further attempts.
 * Its destruction is always reached through a posted task, so methods may go on using members
 * after MaybeCompleteLater.
 */
#include "net/http/network/http_stream_pool_attempt_manager.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/quic_error_codes.h"
#include "net/dns/resolve_options.h"
#include "net/dns/resolve_target.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/quic/quic_session_pool.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/ssl/ssl_cert_request_info.h"

namespace net {

namespace {

// The names of the initial attempt states: 1 for a server known to speak
// HTTP/2, plus 1 or 3 (QUIC allowed, known version supported or not), or
// 5 or 7 (QUIC not allowed).
const char* InitialAttemptStateName(int state) {
  // The position in this table is the state number that StartTcpBasedAttempt computes, so entries
  // must keep their order. With HTTP/2 known, QUIC allowed and a version that is not supported,
  // the sum is 1 + 3 = 4, which picks "CanUseQuicWithUnknownVersionAndSupportsSpdy".
  static const char* const kNames[] = {
      "Other",
      "CanUseQuicWithKnownVersion",
      "CanUseQuicWithKnownVersionAndSupportsSpdy",
      "CanUseQuicWithUnknownVersion",
      "CanUseQuicWithUnknownVersionAndSupportsSpdy",
      "CannotUseQuicWithKnownVersion",
      "CannotUseQuicWithKnownVersionAndSupportsSpdy",
      "CannotUseQuicWithUnknownVersion",
      "CannotUseQuicWithUnknownVersionAndSupportsSpdy",
  };
  CHECK(state >= 0 && state < static_cast<int>(std::size(kNames)));
  return kNames[state];
}

std::string_view AlpnName(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoHTTP11:
      return "http/1.1";
    case NextProto::kProtoHTTP2:
      return "h2";
    case NextProto::kProtoQUIC:
      return "quic";
    default:
      return "unknown";
  }
}

std::string_view CloseReasonName(StreamCloseReason reason) {
  return StreamSocketCloseReasonText(reason);
}

// Net errors are negative, so the certificate range runs downwards: the common-name error is its
// upper bound and the local-network self-signed error its lower one. The pinning error lies
// outside that range and is tested on its own.
bool IsCertificateError(int result) {
  return result == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN ||
         (result <= ERR_CERT_COMMON_NAME_INVALID &&
          result >= ERR_CERT_SELF_SIGNED_LOCAL_NETWORK);
}

bool IsIPv4(const IPEndPoint& endpoint) {
  return endpoint.address().IsIPv4();
}

}  // namespace

// static
std::string HttpStreamPool::AttemptManager::AlpnsText(AlpnProtocolSet alpns) {
  // Walks the protocols in a fixed order, so the text does not depend on how the set was built: a
  // set with the HTTP/2 and HTTP/1.1 bits gives "http/1.1,h2", and an empty set gives an empty
  // string.
  std::string text;
  for (NextProto protocol : {NextProto::kProtoHTTP11, NextProto::kProtoHTTP2,
                             NextProto::kProtoQUIC}) {
    if (!(alpns & AlpnBit(protocol))) continue;
    if (!text.empty()) text += ",";
    text += AlpnName(protocol);
  }
  return text;
}

// TcpBasedAttemptSlot -----------------------------------------------------------------

void HttpStreamPool::AttemptManager::TcpBasedAttemptSlot::Place(
    std::unique_ptr<TcpBasedAttempt> attempt) {
  std::unique_ptr<TcpBasedAttempt>& position =
      IsIPv4(attempt->ip_endpoint()) ? ipv4 : ipv6;
  // A slot holds at most one attempt per address family. Overwriting one would destroy a running
  // attempt without any of the bookkeeping in OnTcpBasedAttemptComplete.
  CHECK(!position);
  // One attempt that is not slow is enough to make the whole slot count as not slow, so a fresh
  // IPv4 attempt joining a slow IPv6 one takes the slot back into NonSlowSlotCount.
  if (!attempt->is_slow()) is_slow = false;
  position = std::move(attempt);
}

std::unique_ptr<HttpStreamPool::TcpBasedAttempt>
HttpStreamPool::AttemptManager::TcpBasedAttemptSlot::Take(TcpBasedAttempt* attempt) {
  std::unique_ptr<TcpBasedAttempt> taken;
  if (ipv4.get() == attempt) {
    taken = std::move(ipv4);
  } else {
    CHECK_EQ(ipv6.get(), attempt);
    taken = std::move(ipv6);
  }
  // At most one attempt is left here, and the slot takes over its slowness. An emptied slot is
  // marked not slow, so the caller has to release it or it would still count as useful work.
  const TcpBasedAttempt* remaining = ipv4 ? ipv4.get() : ipv6.get();
  is_slow = remaining && remaining->is_slow();
  return taken;
}

bool HttpStreamPool::AttemptManager::TcpBasedAttemptSlot::HasEndpoint(
    const IPEndPoint& endpoint) const {
  return (ipv4 && ipv4->ip_endpoint() == endpoint) ||
         (ipv6 && ipv6->ip_endpoint() == endpoint);
}

// A slot is slow only when it holds something and everything in it is slow. With a slow IPv6
// attempt and an IPv4 one still in time, the result is false and no replacement slot is asked for.
void HttpStreamPool::AttemptManager::TcpBasedAttemptSlot::UpdateIsSlow() {
  is_slow = (!ipv4 || ipv4->is_slow()) && (!ipv6 || ipv6->is_slow()) &&
            !Empty();
}

// Endpoint states --------------------------------------------------------

void HttpStreamPool::AttemptManager::EndpointStateTracker::MarkSlow(
    const IPEndPoint& endpoint) {
  // Records the address as slow and turns the preference to the other family: a slow IPv4 address
  // makes ChooseTcpBasedEndpoint look through IPv6 first, and a slow IPv6 address does the
  // reverse.
  states[endpoint] = EndpointState::kSlowAttempting;
  prefer_ipv6 = IsIPv4(endpoint);
}

void HttpStreamPool::AttemptManager::EndpointStateTracker::MarkFailed(
    const IPEndPoint& endpoint) {
  states[endpoint] = EndpointState::kFailed;
}

// Needs an earlier mark for the address, which MarkSlow leaves when the attempt is reported slow.
// The new state ranks the address above those that are still slow without a result.
void HttpStreamPool::AttemptManager::EndpointStateTracker::MarkSlowSucceeded(
    const IPEndPoint& endpoint) {
  auto it = states.find(endpoint);
  CHECK(it != states.end());
  it->second = EndpointState::kSlowSucceeded;
}

void HttpStreamPool::AttemptManager::EndpointStateTracker::ClearSlowMarks() {
  std::erase_if(states, [](const auto& entry) {
    return entry.second == EndpointState::kSlowAttempting;
  });
}

// Creation and jobs ------------------------------------------------------

HttpStreamPool::AttemptManager::AttemptManager(Group* group, NetLog* net_log)
    : group_(group),
      net_log_(SourcedNetLog::Make(
          net_log, NetLogSourceType::HTTP_STREAM_POOL_ATTEMPT_MANAGER)),
      created_time_(group->pool()->Now()),
      using_tls_(group->stream_key().IsSecure()),
      allowed_alpns_(using_tls_ ? kAllAlpnProtocols : kTcpBasedAlpnProtocols),
      spdy_throttle_timer_(group->pool()->tick_clock()),
      tcp_based_attempt_delay_timer_(group->pool()->tick_clock()) {
  // The members set in the initializer list come first because AllowsQuic reads both the group and
  // the allowed protocols. Without usable QUIC the delay keeps its initial value.
  HttpStreamPool* pool = group_->pool();
  if (AllowsQuic()) {
    tcp_based_attempt_delay_ =
        pool->quic_session_provider()->GetWaitingDelay(group_->stream_key());
  }
  // TCP is held back only when there is a delay to wait for. MaybeRunTcpBasedAttemptDelayTimer
  // relies on this pairing and checks that a blocked manager has a non-zero delay.
  should_block_tcp_based_attempt_ = !tcp_based_attempt_delay_.IsZero();
  group_->net_log().AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_POOL_GROUP_ATTEMPT_MANAGER_CREATED,
      net_log_.source());
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetDict("stream_key", group_->stream_key().ToValue());
    params.SetInt("tcp_based_attempt_delay",
               static_cast<int>(tcp_based_attempt_delay_.InMilliseconds()));
    params.SetBool("should_block_tcp_based_attempt",
               should_block_tcp_based_attempt_);
    // Asked here without filling the cached answer, so that capturing
    // changes nothing.
    const HttpStreamKey& key = group_->stream_key();
    params.SetBool("supports_spdy",
                   pool->session()->http_server_properties()->GetSupportsSpdy(
                       key.destination(), key.network_anonymization_key()));
    group_->net_log().source().AddToParams(params);
    AddNetLogEntry(net_log_,
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_ALIVE,
        NetLogEventPhase::BEGIN, std::move(params));
  }
  base::RecordHistogramTimes("Net.HttpStreamPool.TcpBasedAttemptDelay",
                             tcp_based_attempt_delay_);
  if (using_tls_) {
    const HttpStreamKey& key = group_->stream_key();
    SSLConfig config;
    config.privacy_mode = key.privacy_mode();
    config.network_anonymization_key = key.network_anonymization_key();
    config.disable_cert_verification_network_fetches =
        key.disable_cert_network_fetches();
    config.alpn_protos = pool->session()->GetAlpnProtos();
    config.application_settings = pool->session()->GetApplicationSettings();
    // Each attempt refreshes this from the session, which the network
    // context may change at run time.
    config.early_data_enabled = pool->session()->params().enable_early_data;
    // Runs after the protocol list is filled in, because it edits the config it is given: the
    // assignment of alpn_protos above would otherwise overwrite a restriction to HTTP/1.1.
    pool->session()->http_server_properties()->MaybeForceHttp11(
        key.destination(), key.network_anonymization_key(), &config);
    base_ssl_config_ = std::move(config);
  }
}

HttpStreamPool::AttemptManager::~AttemptManager() {
  base::RecordHistogramLongTimes("Net.HttpStreamPool.AttemptManagerAliveTime2",
                                 pool()->Now() - created_time_);
  if (net_log_.IsCapturing())
    net_log_.EndEvent(NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_ALIVE);
  group_->net_log().AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_POOL_GROUP_ATTEMPT_MANAGER_DESTROYED,
      net_log_.source());
  // Weak handles go first, so that timers and posted tasks that are still pending find no manager
  // instead of one that is half torn down.
  weak_factory_.InvalidateAll();
  quic_attempt_.reset();
  service_endpoint_request_.reset();
  // Attempts still connecting stop counting as connecting streams.
  for (size_t i = slots_.size(); i > 0; --i)
    pool()->DecrementTotalConnectingStreamCount();
  // Other groups may be waiting for the room these slots held. The pass is posted, so it runs
  // after this destructor has finished.
  if (!slots_.empty()) pool()->ProcessPendingRequestsSoon();
  slots_.clear();
}

HttpStreamPool* HttpStreamPool::AttemptManager::pool() const {
  return group_->pool();
}

// QUIC needs three things: no job so far has ruled it out, there is a session provider, and the
// pool accepts it for this destination. The answer can change during the manager's life, so
// callers ask again each time rather than keep it.
bool HttpStreamPool::AttemptManager::AllowsQuic() const {
  return (allowed_alpns_ & AlpnBit(NextProto::kProtoQUIC)) &&
         pool()->quic_session_provider() &&
         pool()->CanUseQuic(group_->stream_key(),
                            /*enable_alternative_services=*/true);
}

bool HttpStreamPool::AttemptManager::AllowsTcp() const {
  return (allowed_alpns_ & kTcpBasedAlpnProtocols) != 0;
}

// Queues the job at the back of its priority's list before AddJob runs, because the attempt
// decisions made there depend on request_count_ already including it. The manager must still be
// available; a draining or failing one takes no new jobs.
void HttpStreamPool::AttemptManager::RequestStream(Job* job) {
  CHECK(availability_ == Availability::kAvailable);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("priority", static_cast<int>(job->priority()));
    params.SetList("allowed_bad_certs",
                   AllowedBadCertNames(job->delegate()->allowed_bad_certs()));
    params.SetBool("enable_ip_based_pooling_for_h2", job->enable_ip_based_pooling());
    params.SetString("allowed_alpns", AlpnsText(job->allowed_alpns()));
    params.SetString("quic_version",
               std::string(QuicVersionToString(job->quic_version())));
    job->net_log().source().AddToParams(params);
    AddNetLogEntry(net_log_,
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_REQUEST_STREAM,
        NetLogEventPhase::NONE, std::move(params));
    // On the request's log, which the job carries, and on the job's own.
    SourcedNetLog request_log = job->delegate()->net_log();
    request_log.AddEventReferencingSource(
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_JOB_BOUND,
        net_log_.source());
    job->net_log().AddEventReferencingSource(
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_JOB_BOUND,
        net_log_.source());
  }
  requests_[static_cast<int>(job->priority())].push_back(job);
  ++request_count_;
  if (base_ssl_config_) {
    // The newest job's list replaces the one before it. There is one base TLS config for the
    // manager, not one per job.
    base_ssl_config_->allowed_bad_certs =
        job->delegate()->allowed_bad_certs();
  }
  AddJob(job);
}

// Registers a preconnect, which is counted in streams still to create rather than in the request
// queues. A QUIC preconnect gets no such count, since a single session is all it waits for.
void HttpStreamPool::AttemptManager::Preconnect(Job* job) {
  CHECK(availability_ == Availability::kAvailable);
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetInt("num_streams", static_cast<int>(job->num_streams()));
    params.SetString("quic_version",
                     std::string(QuicVersionToString(job->quic_version())));
    job->net_log().source().AddToParams(params);
    AddNetLogEntry(net_log_,
                   NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_PRECONNECT,
                   NetLogEventPhase::NONE, std::move(params));
    // On the log of the job's controller.
    SourcedNetLog controller_log = job->delegate()->net_log();
    controller_log.AddEventReferencingSource(
        NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_PRECONNECT_BOUND,
        net_log_.source());
  }
  preconnects_.insert(job);
  if (job->kind() == Job::Kind::kPreconnect) {
    // Streams that are idle or handed out already count towards the wish; connecting ones do not.
    // A preconnect for 4 streams with 1 idle and 1 handed out is set to create 2. The caller must
    // not pass one that is already satisfied, or the subtraction below would wrap.
    const size_t existing =
        group_->IdleStreamSocketCount() + group_->HandedOutStreamSocketCount();
    CHECK_LT(existing, job->num_streams());
    job->SetStreamsToCreate(job->num_streams() - existing);
  }
  AddJob(job);
}

// Merges the job's wishes into the state shared by all jobs, then starts resolution or goes
// straight to attempts if resolution has already begun. The job must be in its queue or in
// preconnects_ beforehand, so that the readiness checks see its demand.
void HttpStreamPool::AttemptManager::AddJob(Job* job) {
  if (!job->respect_limits()) limit_ignoring_jobs_.insert(job);
  if (!job->enable_ip_based_pooling()) ip_pooling_disabled_jobs_.insert(job);
  quic_version_ = job->quic_version();
  // The allowed set can only shrink. If one job allows everything and the next only HTTP/1.1 and
  // HTTP/2, the QUIC bit is gone for both, and also for jobs that join later. The check below
  // catches two jobs with nothing in common.
  allowed_alpns_ &= job->allowed_alpns();
  CHECK(allowed_alpns_ != 0);
  if (!AllowsTcp())
    CancelTcpBasedAttempts(StreamCloseReason::kCannotUseTcpBasedProtocols);
  if (!(allowed_alpns_ & AlpnBit(NextProto::kProtoQUIC)))
    SetQuicAttemptResult(ERR_ABORTED, /*forced=*/false);
  // A job that an existing HTTP/2 session could serve must not get this far. The test runs after
  // the pooling set above was updated, because a job that refuses IP-based pooling narrows which
  // sessions count.
  if (job->kind() != Job::Kind::kQuicPreconnect) CHECK(!HasAvailableSpdySession());
  if (service_endpoint_request_ && !service_endpoint_request_finished_)
    service_endpoint_request_->ChangeRequestPriority(GetPriority());
  // The wait exists to give QUIC a head start. Once QUIC is ruled out nothing would end that wait
  // early, so the block is lifted and the timer stopped together.
  if (should_block_tcp_based_attempt_ && !AllowsQuic()) {
    should_block_tcp_based_attempt_ = false;
    tcp_based_attempt_delay_timer_.Stop();
  }
  if (GetTcpBasedAttemptDelayBehavior() ==
      TcpBasedAttemptDelayBehavior::kStartTimerOnFirstJob) {
    MaybeRunTcpBasedAttemptDelayTimer();
  }
  // There is one resolution per manager. Later jobs use whatever endpoints have arrived by now,
  // with QUIC tried first for the reason given in HandleServiceEndpointChanges.
  if (service_endpoint_request_ || service_endpoint_request_finished_) {
    StartQuicAttemptIfNeeded();
    StartTcpBasedAttemptsIfReady();
  } else {
    StartServiceEndpointRequest(job->priority());
  }
}

// Removes a job that goes away unserved. It may be a request or a preconnect, so both places are
// searched, and finding it in neither is not an error. request_count_ drops only when a queue
// really held the job.
void HttpStreamPool::AttemptManager::DetachJob(Job* job) {
  std::list<Job*>& list = requests_[static_cast<int>(job->priority())];
  auto it = std::find(list.begin(), list.end(), job);
  if (it == list.end()) {
    // A priority change may have moved it: look everywhere.
    for (std::list<Job*>& other : requests_) {
      it = std::find(other.begin(), other.end(), job);
      if (it != other.end()) {
        other.erase(it);
        --request_count_;
        break;
      }
    }
  } else {
    list.erase(it);
    --request_count_;
  }
  preconnects_.erase(job);
  // Attempts opened past the limits for the last limit-ignoring job go
  // with it; what is left may now be at a limit, which a waiting
  // preconnect hears of at once.
  const bool trimmed = limit_ignoring_jobs_.erase(job) > 0 &&
                       limit_ignoring_jobs_.empty() &&
                       TrimSlotsBeyondLimits(/*pool_limit_too=*/true);
  ForgetJob(job);
  // ForgetJob may just have put the manager into draining, so the state is checked again before
  // new attempts are started.
  if (trimmed && availability_ == Availability::kAvailable)
    StartTcpBasedAttemptsIfReady();
}

// A job that changes priority goes to the back of its new queue, while one that keeps its priority
// keeps its place. The resolver is told the new highest priority, which may differ from the one
// given here when other jobs wait.
void HttpStreamPool::AttemptManager::ChangeJobPriority(
    Job* job, NetRequestPriority priority) {
  for (size_t i = 0; i < requests_.size(); ++i) {
    auto it = std::find(requests_[i].begin(), requests_[i].end(), job);
    if (it == requests_[i].end()) continue;
    if (static_cast<int>(i) != static_cast<int>(priority)) {
      requests_[i].erase(it);
      requests_[static_cast<int>(priority)].push_back(job);
    }
    break;
  }
  if (service_endpoint_request_ && !service_endpoint_request_finished_)
    service_endpoint_request_->ChangeRequestPriority(GetPriority());
}

// The counts are recorded before NotifyFailure, which empties both the queues and the preconnect
// set and would leave zeros to report.
void HttpStreamPool::AttemptManager::CancelJobs(int error,
                                                StreamCloseReason close_reason) {
  base::RecordHistogramCounts100(
      "Net.HttpStreamPool.RequestJobCancelCount." +
          std::string(CloseReasonName(close_reason)),
      static_cast<int>(request_count_));
  base::RecordHistogramCounts100(
      "Net.HttpStreamPool.PreconnectJobCancelCount." +
          std::string(CloseReasonName(close_reason)),
      static_cast<int>(preconnects_.size()));
  NotifyFailure(error);
}

// Scans from the highest queue down. With jobs waiting at LOW and MEDIUM it returns MEDIUM; with
// only preconnects, which are in no queue, it returns IDLE.
NetRequestPriority HttpStreamPool::AttemptManager::GetPriority() const {
  for (size_t i = requests_.size(); i > 0; --i) {
    if (!requests_[i - 1].empty()) return static_cast<NetRequestPriority>(i - 1);
  }
  return NetRequestPriority::IDLE;
}

// Tells the pool whether a free slot would help this group. Sessions that could serve the jobs
// without a new socket rule it out, and so does having no address to connect to.
bool HttpStreamPool::AttemptManager::IsStalledByPoolLimit() {
  if (availability_ != Availability::kAvailable) return false;
  if (!ChooseTcpBasedEndpoint()) return false;
  if (AllowsQuic() &&
      pool()->quic_session_provider()->HasReusableSession(group_->stream_key())) {
    return false;
  }
  if (HasAvailableSpdySession()) return false;
  // kAttempt counts as stalled too: when the pool asks after a slot has come free, the limit is no
  // longer reached, yet this group is still waiting for its turn.
  const TcpBasedAttemptReadiness readiness = GetTcpBasedAttemptReadiness();
  return readiness == TcpBasedAttemptReadiness::kAttempt ||
         readiness == TcpBasedAttemptReadiness::kReachedPoolLimit;
}

// Limits are reported ahead of progress, so a group at its limit says it waits for a socket even
// while some attempts are in their handshake. Otherwise the furthest state among the attempts
// wins, and resolution is named only when no attempt has a state to show.
LoadState HttpStreamPool::AttemptManager::GetLoadState() const {
  if (group_->ReachedMaxStreamLimit())
    return LoadState::WAITING_FOR_AVAILABLE_SOCKET;
  if (pool()->ReachedMaxStreamLimit())
    return LoadState::WAITING_FOR_STALLED_SOCKET_POOL;
  LoadState state = LoadState::IDLE;
  for (const auto& [raw, slot] : slots_) {
    for (const TcpBasedAttempt* attempt : {slot->ipv4.get(), slot->ipv6.get()}) {
      if (!attempt) continue;
      const LoadState attempt_state = attempt->stream_attempt()->GetLoadState();
      if (attempt_state > state) state = attempt_state;
      if (state == LoadState::SSL_HANDSHAKE) return state;
    }
  }
  if (state != LoadState::IDLE) return state;
  if (service_endpoint_request_ && !service_endpoint_request_finished_)
    return LoadState::RESOLVING_HOST;
  return LoadState::IDLE;
}

// Resolution -------------------------------------------------------------

void HttpStreamPool::AttemptManager::StartServiceEndpointRequest(
    NetRequestPriority priority) {
  const HttpStreamKey& key = group_->stream_key();
  ResolveOptions options;
  options.initial_priority = priority;
  options.secure_dns_policy = key.secure_dns_policy();
  HostResolver* resolver = pool()->session()->host_resolver();
  service_endpoint_request_ = resolver->CreateServiceEndpointRequest(
      ResolveTarget(key.GetResolutionHost()), key.network_anonymization_key(),
      net_log_, options);
  // Taken before Start, because a resolution that finishes at once runs the finishing handler from
  // here, and that path measures session lookup times from this value.
  dns_resolution_start_time_ = pool()->Now();
  const int rv = service_endpoint_request_->Start(this);
  // A synchronous result is not delivered through the delegate, so it is passed to the same
  // handler by hand. That can fail or serve jobs before this method returns.
  if (rv != ERR_IO_PENDING) OnServiceEndpointRequestFinished(rv);
}

void HttpStreamPool::AttemptManager::OnServiceEndpointsUpdated() {
  if (availability_ != Availability::kAvailable) return;
  if (net_log_.IsCapturing()) {
    base::ListValue endpoints;
    for (const ServiceEndpoint& endpoint :
         service_endpoint_request_->GetEndpointResults()) {
      endpoints.AppendDict(endpoint.ToValue());
    }
    base::DictValue params;
    params.SetList("endpoints", std::move(endpoints));
    params.SetBool("endpoints_crypto_ready",
                   service_endpoint_request_->EndpointsCryptoReady());
    AddNetLogEntry(
        net_log_,
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_DNS_RESOLUTION_UPDATED,
        NetLogEventPhase::NONE, std::move(params));
  }
  HandleServiceEndpointChanges();
}

void HttpStreamPool::AttemptManager::OnServiceEndpointRequestFinished(int rv) {
  if (availability_ != Availability::kAvailable) return;
  // The request object is kept after it finishes, since its endpoint list is still read whenever
  // an address is chosen. This flag, not a null request, is what says that no further addresses
  // will come.
  service_endpoint_request_finished_ = true;
  dns_resolution_end_time_ = pool()->Now();
  resolve_error_info_ = service_endpoint_request_->GetResolveErrorInfo();
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("result", NetErrorToName(rv));
    params.SetInt("resolve_error", resolve_error_info_.error);
    AddNetLogEntry(
        net_log_,
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_DNS_RESOLUTION_FINISHED,
        NetLogEventPhase::NONE, std::move(params));
  }
  if (rv != OK) {
    // A failed resolution is listed as an attempt with an empty address, so the jobs receive it
    // along with the connection attempts in NotifyJobOfFailure.
    connection_attempts_.push_back(ConnectionAttempt{IPEndPoint(), rv});
    NotifyFailure(rv);
    return;
  }
  HandleServiceEndpointChanges();
}

bool HttpStreamPool::AttemptManager::EndpointsCryptoReady() const {
  return service_endpoint_request_ &&
         service_endpoint_request_->EndpointsCryptoReady();
}

// Reacts to new endpoints in order of cost: an existing QUIC session, then an existing HTTP/2
// session, then new attempts. Finding a session returns early, so no socket is opened for jobs
// that it can carry.
void HttpStreamPool::AttemptManager::HandleServiceEndpointChanges() {
  if (availability_ != Availability::kAvailable || !service_endpoint_request_)
    return;
  // Plain HTTP waits until the service metadata is complete or resolution ends. TLS groups may go
  // on earlier, because their attempts can connect first and pause until the TLS configuration is
  // ready.
  if (!using_tls_ && !EndpointsCryptoReady() &&
      !service_endpoint_request_finished_) {
    return;
  }
  if (FindUsableQuicSession()) {
    if (net_log_.IsCapturing()) {
      AddNetLogEntry(
          net_log_,
          NetLogEventType::
              HTTP_STREAM_POOL_ATTEMPT_MANAGER_EXISTING_QUIC_SESSION_MATCHED,
          NetLogEventPhase::NONE,
          pool()->quic_session_provider()
              ->ReusableSessionSource(group_->stream_key())
              .ToEventParameters());
    }
    base::RecordHistogramTimes("Net.HttpStreamPool.ExistingQuicSessionFoundTime",
                               pool()->Now() - dns_resolution_start_time_);
    // Forced, so that it replaces an earlier failure and destroys a QUIC attempt still running;
    // QuicSessionReady requires that none is left.
    SetQuicAttemptResult(OK, /*forced=*/true);
    QuicSessionReady(StreamCloseReason::kUsingExistingQuicSession);
    return;
  }
  if (base::WeakHandle<SpdySession> session = FindUsableSpdySession();
      session.get()) {
    if (net_log_.IsCapturing()) {
      AddNetLogEntry(
          net_log_,
          NetLogEventType::
              HTTP_STREAM_POOL_ATTEMPT_MANAGER_EXISTING_SPDY_SESSION_MATCHED,
          NetLogEventPhase::NONE,
          session.get()->net_log().source().ToEventParameters());
    }
    base::RecordHistogramTimes("Net.HttpStreamPool.ExistingSpdySessionFoundTime",
                               pool()->Now() - dns_resolution_start_time_);
    SpdySessionReady(session, StreamCloseReason::kUsingExistingSpdySession);
    return;
  }
  if (GetTcpBasedAttemptDelayBehavior() ==
      TcpBasedAttemptDelayBehavior::kStartTimerOnFirstEndpointUpdate) {
    MaybeRunTcpBasedAttemptDelayTimer();
  }
  if (EndpointsCryptoReady()) {
    // The callbacks are gathered first and run afterwards. Running one can finish an attempt and
    // release its slot, which would break the iteration over slots_.
    std::vector<NetCompletionCallback> callbacks;
    for (auto& [raw, slot] : slots_) {
      for (TcpBasedAttempt* attempt : {slot->ipv4.get(), slot->ipv6.get()}) {
        if (!attempt) continue;
        if (NetCompletionCallback callback =
                attempt->MaybeTakeSSLConfigWaitingCallback()) {
          callbacks.push_back(std::move(callback));
        }
      }
    }
    for (NetCompletionCallback& callback : callbacks) std::move(callback).Run(OK);
  }
  // QUIC goes first so that the TCP side knows about it: with no TCP address left,
  // StartTcpBasedAttemptsIfReady fails the jobs unless a QUIC attempt is running. A QUIC attempt
  // that ends here for lack of an endpoint also lifts the block on TCP before TCP is tried.
  StartQuicAttemptIfNeeded();
  StartTcpBasedAttemptsIfReady();
}

// Failure, draining, completion -------------------------------------------

void HttpStreamPool::AttemptManager::NotifyFailure(int error) {
  if (availability_ == Availability::kFailing) return;
  // The error and the state are set before anything is cancelled or notified. Cancelling and job
  // callbacks can lead back into this class, where the state stops new attempts and makes a nested
  // failure return at once.
  final_error_to_notify_jobs_ = error;
  availability_ = Availability::kFailing;
  service_endpoint_request_.reset();
  if (net_log_.IsCapturing()) {
    base::DictValue params = NetLogValue();
    params.SetInt("net_error", error);
    AddNetLogEntry(net_log_,
                   NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_NOTIFY_FAILURE,
                   NetLogEventPhase::NONE, std::move(params));
  }
  CancelTcpBasedAttempts(StreamCloseReason::kAbort);
  SetQuicAttemptResult(error, /*forced=*/false);
  CompleteAllPreconnects(error);
  // Does nothing while request jobs still wait; in that case the removal of the last one in the
  // loop below posts the completion.
  MaybeCompleteLater();
  while (request_count_ > 0) NotifyJobOfFailure(ChooseJobToServe());
  group_->OnAttemptManagerShuttingDown(this);
}

// The first result stays unless the caller forces a new one, and recording a result also destroys
// the attempt. An unforced call with a result already present changes nothing, so the attempt is
// not touched either.
void HttpStreamPool::AttemptManager::SetQuicAttemptResult(int result,
                                                          bool forced) {
  if (!forced && quic_attempt_result_) return;
  quic_attempt_result_ = result;
  quic_attempt_.reset();
}

// The job must already be out of its queue or the preconnect set, as the checks here look at what
// remains. Only a request job can start draining; when the last preconnect leaves, the manager
// stays in service with its remaining attempts.
void HttpStreamPool::AttemptManager::ForgetJob(Job* job) {
  limit_ignoring_jobs_.erase(job);
  ip_pooling_disabled_jobs_.erase(job);
  if (job->kind() == Job::Kind::kRequest) EnterDrainingIfIdle();
  MaybeCompleteLater();
}

// With no job left, TCP attempts are dropped and the group is told that this manager no longer
// takes jobs. A QUIC attempt that is still in time is allowed to finish, because its session can
// serve later requests.
void HttpStreamPool::AttemptManager::EnterDrainingIfIdle() {
  if (request_count_ > 0 || !preconnects_.empty() ||
      availability_ != Availability::kAvailable) {
    return;
  }
  availability_ = Availability::kDraining;
  service_endpoint_request_.reset();
  CancelTcpBasedAttempts(StreamCloseReason::kAttemptManagerDraining);
  // A QUIC attempt that is not slow may still make its session.
  if (quic_attempt_ && quic_attempt_->is_slow())
    SetQuicAttemptResult(ERR_ABORTED, /*forced=*/true);
  group_->OnAttemptManagerShuttingDown(this);
}

// Posts the completion because MaybeComplete destroys the manager while callers up the stack still
// use it. Several tasks may be queued; the weak handle turns those that run after the destruction
// into no-ops.
void HttpStreamPool::AttemptManager::MaybeCompleteLater() {
  if (request_count_ > 0 || !preconnects_.empty() || !slots_.empty() ||
      quic_attempt_) {
    return;
  }
  StreamPoolTaskRunner(NetRequestPriority::IDLE)
      ->PostTask(FROM_HERE,
                 base::BindSingleUse(&AttemptManager::MaybeComplete,
                                     weak_factory_.GetWeakHandle()));
}

void HttpStreamPool::AttemptManager::MaybeComplete() {
  // The conditions are tested again because a job or an attempt may have been added between
  // posting and running.
  if (request_count_ > 0 || !preconnects_.empty() || !slots_.empty() ||
      quic_attempt_) {
    return;
  }
  // A manager that is still in service only completes once nothing holds
  // a job; it leaves its slot first.
  if (!limit_ignoring_jobs_.empty() || !ip_pooling_disabled_jobs_.empty())
    return;
  MaybeMarkQuicBroken();
  // Destroys this manager.
  group_->OnAttemptManagerComplete(this);
}

// Takes the oldest job of the highest non-empty priority out of the queue. The caller must know
// that a request is waiting. With jobs A and B at MEDIUM and C at LOW, the order is A, B, C.
HttpStreamPool::Job* HttpStreamPool::AttemptManager::ChooseJobToServe(
    bool* trimmed) {
  for (size_t i = requests_.size(); i > 0; --i) {
    std::list<Job*>& list = requests_[i - 1];
    if (list.empty()) continue;
    Job* job = list.front();
    list.pop_front();
    --request_count_;
    // Removed before the trim, so that the limits apply again as soon as the last limit-ignoring
    // job is chosen. The pool's limit is considered only if this very job was ignoring limits.
    const bool was_limit_ignoring = limit_ignoring_jobs_.erase(job) > 0;
    const bool any_trimmed = limit_ignoring_jobs_.empty() &&
                             TrimSlotsBeyondLimits(was_limit_ignoring);
    if (trimmed) *trimmed = any_trimmed;
    ForgetJob(job);
    return job;
  }
  CHECK(false) << "no request to serve";
  return nullptr;
}

bool HttpStreamPool::AttemptManager::TrimSlotsBeyondLimits(
    bool pool_limit_too) {
  // Once no limit-ignoring job is left the group and the pool count every
  // connection against their limits again, including those of slots that
  // opened past them: such a slot must not outlive the job it was for.
  // The pool's total also holds other groups' slots, which are theirs to
  // trim: it is looked at only when this manager's own limit-ignoring job
  // left.
  bool trimmed = false;
  while (!slots_.empty() &&
         (group_->ActiveStreamSocketCount() >
              pool()->max_stream_sockets_per_group() ||
          (pool_limit_too && pool()->TotalActiveStreamCount() >
                                 pool()->max_stream_sockets_per_pool()))) {
    // The map is ordered by slot address, so the slot that goes is not picked by age or progress.
    // Each release lowers the pool's connecting count by one, and the loop ends at the latest when
    // no slot is left.
    ReleaseSlot(slots_.begin()->first);
    trimmed = true;
  }
  return trimmed;
}

// TCP-based attempts ------------------------------------------------------

size_t HttpStreamPool::AttemptManager::NeededStreams() const {
  size_t needed = request_count_;
  for (const Job* job : preconnects_) needed = std::max(needed, job->StreamsToCreate());
  return needed;
}

size_t HttpStreamPool::AttemptManager::NonSlowSlotCount() const {
  size_t count = 0;
  for (const auto& [raw, slot] : slots_) count += slot->is_slow ? 0 : 1;
  return count;
}

// Asked of the server properties once and then kept, so a change recorded there later does not
// alter the throttling of this manager.
bool HttpStreamPool::AttemptManager::SupportsSpdy() {
  if (!supports_spdy_) {
    const HttpStreamKey& key = group_->stream_key();
    supports_spdy_ = pool()->session()->http_server_properties()->GetSupportsSpdy(
        key.destination(), key.network_anonymization_key());
  }
  return *supports_spdy_;
}

// One HTTP/2 connection can carry all waiting requests, so for a server known to speak it a second
// slot waits until the throttle delay has passed. Slow slots do not count, so a stuck connection
// does not hold up its replacement.
bool HttpStreamPool::AttemptManager::ShouldThrottleForSpdy() {
  if (!using_tls_ || !SupportsSpdy()) return false;
  return NonSlowSlotCount() > 0 && !spdy_throttle_delay_passed_;
}

// Gives the first reason that applies, so the order matters: lack of demand is reported before
// throttling, and throttling before limits. With 3 streams needed and 3 slots in time the answer
// is kNoPendingJob, even in a full pool; if one of those slots turns slow, the later checks
// decide.
HttpStreamPool::AttemptManager::TcpBasedAttemptReadiness
HttpStreamPool::AttemptManager::GetTcpBasedAttemptReadiness() {
  if (availability_ != Availability::kAvailable) return TcpBasedAttemptReadiness::kShuttingDown;
  if (!AllowsTcp()) return TcpBasedAttemptReadiness::kTcpNotAllowed;
  if (AllowsQuic() && quic_attempt_result_ == OK) return TcpBasedAttemptReadiness::kUdpSucceeded;
  if (NonSlowSlotCount() >= NeededStreams()) return TcpBasedAttemptReadiness::kNoPendingJob;
  if (ShouldThrottleForSpdy()) return TcpBasedAttemptReadiness::kThrottledForSpdy;
  if (should_block_tcp_based_attempt_) return TcpBasedAttemptReadiness::kTcpWaitingOnUdp;
  // Placed after the demand and throttle checks but before both limits: a limit-ignoring job may
  // exceed the socket counts, yet it opens no more connections than are needed.
  if (!limit_ignoring_jobs_.empty()) return TcpBasedAttemptReadiness::kAttempt;
  if (group_->ActiveStreamSocketCount() >= pool()->max_stream_sockets_per_group())
    return TcpBasedAttemptReadiness::kReachedGroupLimit;
  if (pool()->ReachedMaxStreamLimit()) return TcpBasedAttemptReadiness::kReachedPoolLimit;
  return TcpBasedAttemptReadiness::kAttempt;
}

// More than a query: depending on the readiness it closes idle sockets, starts the throttle timer
// or fails preconnects. A true result means the caller should look for an address, not that one
// exists.
bool HttpStreamPool::AttemptManager::IsTcpBasedAttemptReady() {
  const TcpBasedAttemptReadiness readiness = GetTcpBasedAttemptReadiness();
  net_log_.AddEventWithIntParams(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_CAN_ATTEMPT_TCP,
      "can_attempt", static_cast<int>(readiness));
  switch (readiness) {
    case TcpBasedAttemptReadiness::kAttempt:
      // Only a limit-ignoring job gets here with the pool full: make room
      // where there is some; it may exceed the limit otherwise.
      while (pool()->ReachedMaxStreamLimit() && pool()->CloseOneIdleStreamSocket()) {
      }
      return true;
    case TcpBasedAttemptReadiness::kThrottledForSpdy:
      // The timer is not restarted by later calls, which would push the delay back each time an
      // event leads here.
      if (!spdy_throttle_timer_.IsRunning()) {
        spdy_throttle_timer_.Start(
            FROM_HERE, kSpdyThrottleDelay,
            base::BindSingleUse(&AttemptManager::OnSpdyThrottleDelayPassed,
                                weak_factory_.GetWeakHandle()));
      }
      return false;
    case TcpBasedAttemptReadiness::kReachedGroupLimit:
      // No slot that comes free could serve jobs with nothing left to try:
      // the loop fails them now.
      if (NoEndpointLeftToTry()) return true;
      // At the group's limit a slot with a single slow attempt can still take one of the other
      // family without using another socket count. AcquireSlot then does the joining.
      for (const auto& [raw, slot] : slots_) {
        const bool single = (slot->ipv4 != nullptr) != (slot->ipv6 != nullptr);
        const TcpBasedAttempt* attempt =
            slot->ipv4 ? slot->ipv4.get() : slot->ipv6.get();
        if (single && attempt->is_slow()) return true;
      }
      // Preconnects do not wait for room, they end with the limit error. Request jobs stay queued
      // until a stream or a slot becomes free.
      CompleteAllPreconnects(ERR_PRECONNECT_MAX_SOCKET_LIMIT);
      MaybeCompleteLater();
      return false;
    case TcpBasedAttemptReadiness::kReachedPoolLimit:
      if (NoEndpointLeftToTry()) return true;
      if (pool()->CloseOneIdleStreamSocket()) return true;
      // Idle HTTP/2 sessions hold sockets as well. Closing them can make room for later, but this
      // call still returns false and the current pass opens nothing.
      if (SpdySessionPool* spdy = pool()->session()->spdy_session_pool())
        spdy->CloseCurrentIdleSessions("Closing idle sessions");
      CompleteAllPreconnects(ERR_PRECONNECT_MAX_SOCKET_LIMIT);
      MaybeCompleteLater();
      return false;
    default:
      return false;
  }
}

// Opens one attempt per round until demand, throttling, limits or addresses stop it. Addresses are
// marked only once an attempt is slow or has failed, so 3 requests for an unthrottled group below
// its limits start 3 attempts to the same first address.
void HttpStreamPool::AttemptManager::StartTcpBasedAttemptsIfReady() {
  while (IsTcpBasedAttemptReady()) {
    std::optional<IPEndPoint> endpoint = ChooseTcpBasedEndpoint();
    if (!endpoint) {
      // The addresses count as used up only when resolution can bring no more and no slot is still
      // connecting. Before that, a missing address just means waiting for the next update or
      // result.
      if (service_endpoint_request_finished_ && slots_.empty())
        tcp_based_attempt_state_ = TcpBasedAttemptState::kAllEndpointsFailed;
      // A running QUIC attempt may still serve the jobs, so the failure is left to
      // OnQuicAttemptComplete, which looks at this same state.
      if (tcp_based_attempt_state_ == TcpBasedAttemptState::kAllEndpointsFailed &&
          !quic_attempt_) {
        NotifyFailure(AllEndpointsFailedError());
      }
      return;
    }
    TcpBasedAttemptSlot* slot = AcquireSlot(*endpoint);
    if (!slot) return;
    StartTcpBasedAttempt(*endpoint, slot);
  }
}

// Decides whether endpoints without protocol hints may be used for TLS. When ECH is on and every
// hinted endpoint carries an ECH configuration, falling back to an unhinted one would give up ECH,
// so the answer is false. A single hinted endpoint without ECH, or no hints at all, makes it true.
bool HttpStreamPool::AttemptManager::AllowsNonSvcbEndpoints() {
  if (!using_tls_ ||
      !pool()->session()->ssl_client_context()->config().ech_enabled) {
    return true;
  }
  if (!service_endpoint_request_) return true;
  bool any_hints = false;
  for (const ServiceEndpoint& endpoint :
       service_endpoint_request_->GetEndpointResults()) {
    if (endpoint.metadata.supported_protocol_alpns.empty()) continue;
    any_hints = true;
    if (endpoint.metadata.ech_config_list.empty()) return true;
  }
  return !any_hints;
}

// An endpoint with hints needs at least one protocol the session offers over TCP. One that lists
// only "h3" never matches, because the name used for QUIC here is "quic".
bool HttpStreamPool::AttemptManager::IsEndpointUsableForTcpBasedAttempt(
    const ServiceEndpoint& endpoint, bool svcb_optional) const {
  if (endpoint.metadata.supported_protocol_alpns.empty()) return svcb_optional;
  for (const std::string& alpn : endpoint.metadata.supported_protocol_alpns) {
    for (NextProto protocol : pool()->session()->GetAlpnProtos()) {
      if (alpn == AlpnName(protocol)) return true;
    }
  }
  return false;
}

// Keeps a slow address from collecting more attempts than there is demand: with 2 streams needed
// and 2 slots already trying it, the address is passed over.
bool HttpStreamPool::AttemptManager::HasEnoughTcpBasedAttemptsForSlowEndpoint(
    const IPEndPoint& endpoint) {
  size_t count = 0;
  for (const auto& [raw, slot] : slots_) count += slot->HasEndpoint(endpoint);
  return count >= NeededStreams();
}

// Ranks addresses as untried, then slow but once successful, then slow without a result; failed
// ones are never returned. Gives nothing when there is no resolver request or no endpoint yet,
// which callers take as a reason to wait or to fail depending on whether resolution is done.
std::optional<IPEndPoint> HttpStreamPool::AttemptManager::ChooseTcpBasedEndpoint() {
  if (!service_endpoint_request_) return std::nullopt;
  const std::vector<ServiceEndpoint>& endpoints =
      service_endpoint_request_->GetEndpointResults();
  if (endpoints.empty()) return std::nullopt;
  const bool svcb_optional = AllowsNonSvcbEndpoints();
  std::optional<IPEndPoint> candidate;
  std::optional<EndpointState> candidate_state;
  const bool prefer_ipv6 = endpoint_state_tracker_.prefer_ipv6;
  // Two passes cover both families, the preferred one first. An untried address in the second pass
  // still beats a slow one from the first: after a slow IPv6 attempt, untried IPv4 is returned,
  // and if IPv4 is used up, untried IPv6 is returned before any slow address.
  for (bool ipv6_pass : {prefer_ipv6, !prefer_ipv6}) {
    for (const ServiceEndpoint& service_endpoint : endpoints) {
      if (!IsEndpointUsableForTcpBasedAttempt(service_endpoint, svcb_optional))
        continue;
      const std::vector<IPEndPoint>& list = ipv6_pass
                                                ? service_endpoint.ipv6_endpoints
                                                : service_endpoint.ipv4_endpoints;
      for (const IPEndPoint& ip_endpoint : list) {
        auto it = endpoint_state_tracker_.states.find(ip_endpoint);
        if (it == endpoint_state_tracker_.states.end()) {
          // Fresh endpoints always win, in resolver order.
          return ip_endpoint;
        }
        if (it->second == EndpointState::kSlowSucceeded) {
          // Replaces a candidate that is merely slow but not one that has already succeeded, so
          // among equals the first in pass and resolver order wins.
          if ((!candidate_state ||
               *candidate_state == EndpointState::kSlowAttempting) &&
              !HasEnoughTcpBasedAttemptsForSlowEndpoint(ip_endpoint)) {
            candidate = ip_endpoint;
            candidate_state = EndpointState::kSlowSucceeded;
          }
        } else if (it->second == EndpointState::kSlowAttempting) {
          if (!candidate &&
              !HasEnoughTcpBasedAttemptsForSlowEndpoint(ip_endpoint)) {
            candidate = ip_endpoint;
            candidate_state = EndpointState::kSlowAttempting;
          }
        }
      }
    }
  }
  return candidate;
}

// Returns an existing slot only at the group's limit; below it every attempt gets its own. Null
// means that no slot lacks this address family, and the caller then stops for now.
HttpStreamPool::AttemptManager::TcpBasedAttemptSlot* HttpStreamPool::AttemptManager::AcquireSlot(
    const IPEndPoint& endpoint) {
  if (limit_ignoring_jobs_.empty() &&
      group_->ActiveStreamSocketCount() >= pool()->max_stream_sockets_per_group()) {
    // At the limit, a second attempt of the other family joins a slot.
    for (auto& [raw, slot] : slots_) {
      if (IsIPv4(endpoint) ? !slot->ipv4 : !slot->ipv6) return slot.get();
    }
    return nullptr;
  }
  auto slot = std::make_unique<TcpBasedAttemptSlot>();
  TcpBasedAttemptSlot* raw = slot.get();
  slots_.emplace(raw, std::move(slot));
  // Counted once per slot. An attempt that later joins the slot adds nothing, and ReleaseSlot or
  // CancelTcpBasedAttempts takes back exactly this one.
  pool()->IncrementTotalConnectingStreamCount();
  return raw;
}

void HttpStreamPool::AttemptManager::ReleaseSlot(TcpBasedAttemptSlot* slot) {
  auto it = slots_.find(slot);
  CHECK(it != slots_.end());
  // Ownership moves to a local, so an attempt still inside is destroyed when this method returns,
  // after the map and the totals are correct again. The caller's slot pointer is invalid from then
  // on.
  std::unique_ptr<TcpBasedAttemptSlot> owned = std::move(it->second);
  slots_.erase(it);
  pool()->DecrementTotalConnectingStreamCount();
  // A group waiting at the pool's limit may take the room; one whose
  // attempt connected keeps it (the stream is counted again at once), and
  // the pass then finds none.
  pool()->ProcessPendingRequestsSoon();
  ProcessPendingJobIfNoSlotLeftLater();
}

// With no slot left, no attempt result will come to wake the waiting jobs, so a pass over them is
// scheduled. It is posted because callers are often in the middle of handling a result;
// ProcessPendingJob then checks the state afresh.
void HttpStreamPool::AttemptManager::ProcessPendingJobIfNoSlotLeftLater() {
  if (!slots_.empty() || (request_count_ == 0 && preconnects_.empty())) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<AttemptManager> self) {
                       if (AttemptManager* manager = self.get())
                         manager->ProcessPendingJob();
                     },
                     weak_factory_.GetWeakHandle()));
}

HttpStreamPool::AttemptManager::TcpBasedAttemptSlot* HttpStreamPool::AttemptManager::FindSlot(
    TcpBasedAttempt* attempt) {
  for (auto& [raw, slot] : slots_) {
    if (slot->ipv4.get() == attempt || slot->ipv6.get() == attempt)
      return slot.get();
  }
  return nullptr;
}

void HttpStreamPool::AttemptManager::StartTcpBasedAttempt(
    const IPEndPoint& endpoint, TcpBasedAttemptSlot* slot) {
  if (tcp_based_attempt_state_ == TcpBasedAttemptState::kNotStarted) {
    const bool quic_allowed = AllowsQuic();
    // Known: one of the versions this session's QUIC pool speaks.
    const std::vector<QuicVersion>& supported =
        pool()->session()->quic_session_pool()->params().supported_versions;
    const bool known = std::find(supported.begin(), supported.end(),
                                 quic_version_) != supported.end();
    // The first part adds 1 for HTTP/2, the second picks the base of a pair. HTTP/2 known with
    // QUIC ruled out and a known version gives 1 + 5 = 6. The largest sum is 8, which matches the
    // histogram bound of 9.
    const int state = (SupportsSpdy() ? 1 : 0) +
                      (quic_allowed ? (known ? 1 : 3) : (known ? 5 : 7));
    initial_attempt_state_ = state;
    net_log_.AddEventWithStringParams(
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_INITIAL_ATTEMPT_STATE,
        "state", InitialAttemptStateName(state));
    base::RecordHistogramExactLinear("Net.HttpStreamPool.InitialAttemptState2",
                                     state, 9);
    base::RecordHistogramTimes("Net.HttpStreamPool.InitialAttemptStartTime",
                               pool()->Now() - created_time_);
    tcp_based_attempt_state_ = TcpBasedAttemptState::kAttempting;
  }
  auto attempt = std::make_unique<TcpBasedAttempt>(this, endpoint);
  TcpBasedAttempt* raw = attempt.get();
  // The attempt must be in its slot before it starts, because its slow and completion reports look
  // the slot up through FindSlot. Nothing here touches the attempt after Start, since completing
  // destroys it.
  slot->Place(std::move(attempt));
  raw->Start();
}

// Safe to ask repeatedly: it does nothing when TCP is not blocked, is not allowed, or the timer
// already runs. Which event starts the timer depends on the delay behavior, so AddJob and
// HandleServiceEndpointChanges both call it under their own condition.
void HttpStreamPool::AttemptManager::MaybeRunTcpBasedAttemptDelayTimer() {
  if (!should_block_tcp_based_attempt_ ||
      tcp_based_attempt_delay_timer_.IsRunning() || !AllowsTcp()) {
    return;
  }
  CHECK(!tcp_based_attempt_delay_.IsZero());
  tcp_based_attempt_delay_timer_.Start(
      FROM_HERE, tcp_based_attempt_delay_,
      base::BindSingleUse(&AttemptManager::OnTcpBasedAttemptDelayPassed,
                          weak_factory_.GetWeakHandle()));
}

void HttpStreamPool::AttemptManager::OnTcpBasedAttemptDelayPassed() {
  net_log_.AddEventWithIntParams(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_TCP_BASED_ATTEMPT_DELAY_PASSED,
      "tcp_based_attempt_delay",
      static_cast<int>(tcp_based_attempt_delay_.InMilliseconds()));
  // From here on TCP runs beside QUIC. A QUIC failure that arrives later no longer needs to start
  // TCP.
  should_block_tcp_based_attempt_ = false;
  StartTcpBasedAttemptsIfReady();
}

void HttpStreamPool::AttemptManager::OnSpdyThrottleDelayPassed() {
  TRACE_EVENT_INSTANT("net", "AttemptManager::OnSpdyThrottleDelayPassed");
  spdy_throttle_delay_passed_ = true;
  StartTcpBasedAttemptsIfReady();
}

void HttpStreamPool::AttemptManager::OnTcpBasedAttemptSlow(
    TcpBasedAttempt* attempt) {
  net_log_.AddEventWithStringParams(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_TCP_BASED_ATTEMPT_SLOW,
      "ip_endpoint", attempt->ip_endpoint().ToString());
  // The slot is updated and the address marked before new attempts are considered. For one request
  // with a slow IPv6 attempt, the count of slots in time falls to 0, below the 1 needed, and the
  // changed preference leads to an untried IPv4 address if there is one.
  if (TcpBasedAttemptSlot* slot = FindSlot(attempt)) slot->UpdateIsSlow();
  endpoint_state_tracker_.MarkSlow(attempt->ip_endpoint());
  StartTcpBasedAttemptsIfReady();
}

// On success the socket becomes an HTTP/2 session for all jobs, a stream for one job, or an idle
// socket. On failure the address is marked and either the next one is tried or, for TLS errors
// that another address would not cure, all jobs fail.
void HttpStreamPool::AttemptManager::OnTcpBasedAttemptComplete(
    TcpBasedAttempt* attempt, int rv) {
  TcpBasedAttemptSlot* slot = FindSlot(attempt);
  CHECK(slot);
  // Copied, because the attempt is destroyed in several branches before the address is last
  // needed.
  const IPEndPoint endpoint = attempt->ip_endpoint();
  if (rv == OK) {
    if (attempt->is_slow()) endpoint_state_tracker_.MarkSlowSucceeded(endpoint);
    // Taken out of the slot first; the release below would otherwise destroy the attempt before
    // its timing and socket have been read.
    std::unique_ptr<TcpBasedAttempt> owned = slot->Take(attempt);
    // The slot's other attempt goes with it.
    ReleaseSlot(slot);
    tcp_based_attempt_state_ = TcpBasedAttemptState::kSucceededAtLeastOnce;
    ConnectTiming timing = owned->stream_attempt()->connect_timing();
    timing.dns_start = dns_resolution_start_time_;
    // Connecting may start on early results while resolution goes on. If connecting began at 30 ms
    // and resolution ended at 50 ms, the end is reported as 30 ms, so the DNS phase never overlaps
    // the connect phase.
    timing.dns_end =
        !dns_resolution_end_time_.IsNull() &&
                dns_resolution_end_time_ < timing.connect_start
            ? dns_resolution_end_time_
            : timing.connect_start;
    std::unique_ptr<StreamSocket> socket =
        owned->stream_attempt()->ReleaseStreamSocket();
    CHECK(socket);
    // The negotiated protocol is known now, so waiting to learn whether the server speaks HTTP/2
    // has no further use.
    spdy_throttle_timer_.Stop();
    if (static_cast<NextProto>(socket->NegotiatedProtocol()) ==
        NextProto::kProtoHTTP2) {
      SpdySessionPool* spdy = pool()->session()->spdy_session_pool();
      if (base::WeakHandle<SpdySession> existing = ExistingSpdySessionOfKey(spdy);
          existing.get()) {
        // The key has one session at a time: this connection is not needed.
        socket.reset();
        owned.reset();
        SpdySessionReady(existing, StreamCloseReason::kUsingExistingSpdySession);
        return;
      }
      std::unique_ptr<HttpStreamPoolHandle> handle = group_->CreateHandle(
          std::move(socket), StreamSocketHandle::SocketReuseType::kUnused,
          timing);
      base::WeakHandle<SpdySession> session;
      const int result =
          spdy ? spdy->CreateAvailableSessionFromSocketHandle(
                     group_->spdy_session_key(), std::move(handle), net_log_,
                     &session)
               : ERR_NOT_IMPLEMENTED;
      const base::MonotonicTime start = owned->start_time();
      owned.reset();
      if (result != OK) {
        NotifyFailure(result);
        return;
      }
      const HttpStreamKey& key = group_->stream_key();
      // Remembered for the destination, so that a later manager throttles its attempts from the
      // start instead of opening one connection per request.
      pool()->session()->http_server_properties()->SetSupportsSpdy(
          key.destination(), key.network_anonymization_key(), true);
      base::RecordHistogramTimes("Net.HttpStreamPool.NewSpdySessionEstablishTime",
                                 pool()->Now() - start);
      SpdySessionReady(session, StreamCloseReason::kSpdySessionCreated);
      return;
    }
    owned.reset();
    // The new connection counts for each stream preconnect even if a request takes it just below.
    PreconnectCountdown(OK);
    if (request_count_ > 0) {
      HandOutSocket(std::move(socket),
                    StreamSocketHandle::SocketReuseType::kUnused, timing);
    } else {
      // With no request waiting, the socket is parked for later use. An idle socket can be closed
      // to make room, so groups held up by the pool's limit are looked at right away.
      group_->AddIdleStreamSocket(std::move(socket));
      pool()->ProcessPendingRequestsIfNeeded();
    }
    return;
  }

  std::unique_ptr<TcpBasedAttempt> owned = slot->Take(attempt);
  // A slot whose other family is still connecting stays, and with it the connecting count.
  if (slot->Empty()) ReleaseSlot(slot);
  endpoint_state_tracker_.MarkFailed(endpoint);
  connection_attempts_.push_back(ConnectionAttempt{endpoint, rv});
  if (owned->is_aborted()) {
    most_recent_tcp_error_ = ERR_ABORTED;
    owned.reset();
    // Its address is no longer usable for TLS. When this was the last hope
    // the jobs hear of it; otherwise an endpoint the update brought may be
    // untried, and the update itself started nothing while this attempt
    // held the slot.
    MaybeNotifyFailureIfAllFailed();
    if (availability_ == Availability::kAvailable) StartTcpBasedAttemptsIfReady();
    return;
  }
  // A failed attempt also uses up one of the streams a preconnect asked for, so a preconnect
  // cannot keep retrying without end. The error it reports is that of the attempt which brought
  // its count to zero.
  PreconnectCountdown(rv);
  if (availability_ != Availability::kAvailable) return;
  // The request info is copied because it belongs to the attempt, which is destroyed before the
  // jobs are told. This error ends all jobs, as the next address would ask for a certificate too.
  if (rv == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    if (SSLCertRequestInfo* info = owned->stream_attempt()->GetCertRequestInfo())
      client_auth_cert_info_ = std::make_shared<SSLCertRequestInfo>(*info);
    owned.reset();
    NotifyFailure(rv);
    return;
  }
  if (IsCertificateError(rv)) {
    // On a certificate error the attempt can still give up its socket, which is the source of the
    // TLS details passed to OnCertificateError. Without a socket the jobs get a plain failure.
    if (std::unique_ptr<StreamSocket> socket =
            owned->stream_attempt()->ReleaseStreamSocket()) {
      SSLInfo info;
      socket->GetTlsInfo(&info);
      cert_error_ssl_info_ = info;
    }
    owned.reset();
    NotifyFailure(rv);
    return;
  }
  // Kept as the error to report if no further address works. The call below either starts the next
  // attempt or finds nothing left and fails the jobs with this value.
  most_recent_tcp_error_ = rv;
  owned.reset();
  StartTcpBasedAttemptsIfReady();
}

base::WeakHandle<SpdySession>
HttpStreamPool::AttemptManager::ExistingSpdySessionOfKey(SpdySessionPool* spdy) {
  // Groups may share an HTTP/2 session key (an origin and its HTTP/2
  // alternative keep the origin's): when another group's attempt made the
  // key's own session first, that session serves this group too.
  if (!spdy || availability_ != Availability::kAvailable) return {};
  return spdy->FindAvailableSession(group_->spdy_session_key(),
                                    /*enable_ip_based_pooling=*/false,
                                    /*is_websocket=*/false, net_log_);
}

bool HttpStreamPool::AttemptManager::NoEndpointLeftToTry() {
  return service_endpoint_request_finished_ && slots_.empty() &&
         !ChooseTcpBasedEndpoint();
}

void HttpStreamPool::AttemptManager::MaybeNotifyFailureIfAllFailed() {
  if (availability_ != Availability::kAvailable) return;
  if (NoEndpointLeftToTry()) {
    tcp_based_attempt_state_ = TcpBasedAttemptState::kAllEndpointsFailed;
    if (!quic_attempt_) NotifyFailure(AllEndpointsFailedError());
  }
}

// A TCP error is preferred to a QUIC one, and the last TCP error to earlier ones. If two addresses
// fail with a reset and then a timeout, the jobs receive the timeout.
int HttpStreamPool::AttemptManager::AllEndpointsFailedError() const {
  if (most_recent_tcp_error_) return *most_recent_tcp_error_;
  // No TCP-based attempt ran: the resolver's endpoints only named
  // protocols this session cannot speak over TCP (an HTTPS record with
  // "h3" alone). A QUIC attempt that failed on them says more.
  if (quic_attempt_result_ && *quic_attempt_result_ != OK &&
      *quic_attempt_result_ != ERR_ABORTED) {
    return *quic_attempt_result_;
  }
  return ERR_DNS_NO_MATCHING_SUPPORTED_ALPN;
}

// Drops every slot at once. Two slots holding 3 attempts lower the connecting total by 2, and the
// histograms receive 2 slots and 3 attempts. With no slots it returns before recording or posting
// anything.
void HttpStreamPool::AttemptManager::CancelTcpBasedAttempts(
    StreamCloseReason close_reason) {
  if (slots_.empty()) return;
  const size_t slot_count = slots_.size();
  size_t attempt_count = 0;
  // The map is emptied before an attempt is touched, so code reached from a destructor sees no
  // slots rather than ones about to vanish.
  std::map<TcpBasedAttemptSlot*, std::unique_ptr<TcpBasedAttemptSlot>> slots = std::move(slots_);
  slots_.clear();
  for (auto& [raw, slot] : slots) {
    for (TcpBasedAttempt* attempt : {slot->ipv4.get(), slot->ipv6.get()}) {
      if (!attempt) continue;
      ++attempt_count;
      attempt->SetCancelReason(close_reason);
    }
    pool()->DecrementTotalConnectingStreamCount();
  }
  slots.clear();
  pool()->ProcessPendingRequestsSoon();
  ProcessPendingJobIfNoSlotLeftLater();
  base::RecordHistogramCounts100(
      "Net.HttpStreamPool.TcpBasedAttemptSlotCancelCount." +
          std::string(CloseReasonName(close_reason)),
      static_cast<int>(slot_count));
  base::RecordHistogramCounts100(
      "Net.HttpStreamPool.TcpBasedAttemptTotalCancelCount." +
          std::string(CloseReasonName(close_reason)),
      static_cast<int>(attempt_count));
  // Nothing is attempting any longer, so a slow mark would wrongly rank those addresses behind
  // untried ones. Failed and slow-but-successful marks describe results and stay.
  endpoint_state_tracker_.ClearSlowMarks();
  MaybeCompleteLater();
}

// Finds the service metadata that a TLS handshake to this address must use. The endpoints may have
// changed since the connection began; an address no longer listed under a usable endpoint aborts
// the attempt, as does asking before the metadata is ready.
TlsStreamAttempt::ConfigProvider::EndpointForTls
HttpStreamPool::AttemptManager::GetServiceEndpointForIpEndpoint(
    const IPEndPoint& ip_endpoint) {
  if (EndpointsCryptoReady()) {
    const bool svcb_optional = AllowsNonSvcbEndpoints();
    for (const ServiceEndpoint& endpoint :
         service_endpoint_request_->GetEndpointResults()) {
      if (!IsEndpointUsableForTcpBasedAttempt(endpoint, svcb_optional)) continue;
      const std::vector<IPEndPoint>& list =
          IsIPv4(ip_endpoint) ? endpoint.ipv4_endpoints : endpoint.ipv6_endpoints;
      if (std::find(list.begin(), list.end(), ip_endpoint) != list.end())
        return endpoint;
    }
  }
  return TlsStreamAttempt::ConfigProvider::Abort();
}

void HttpStreamPool::AttemptManager::PreconnectCountdown(int result) {
  // Finished jobs are collected first, since notifying one erases it from the set being walked. A
  // preconnect with 2 streams to create completes on the second result, whether those results were
  // successes or failures.
  std::vector<Job*> done;
  for (Job* job : preconnects_) {
    if (job->kind() == Job::Kind::kQuicPreconnect) continue;
    if (job->StreamsToCreate() > 0) job->DecrementStreamsToCreate();
    if (job->AllStreamsCreated()) done.push_back(job);
  }
  for (Job* job : done) NotifyJobOfPreconnectComplete(job, result);
  if (preconnects_.empty()) MaybeCompleteLater();
}

// Hand-out ---------------------------------------------------------------

void HttpStreamPool::AttemptManager::NotifyJobOfPreconnectComplete(Job* job,
                                                                   int result) {
  TRACE_EVENT_INSTANT("net", "Job::OnPreconnectComplete", "result", result);
  TRACE_EVENT_INSTANT("net", "AttemptManager::NotifyJobOfPreconnectComplete");
  // The manager lets go of the job completely before calling it, as the callback may end the job.
  // The job is not used after that call.
  preconnects_.erase(job);
  ForgetJob(job);
  job->OnPreconnectComplete(result);
}

void HttpStreamPool::AttemptManager::CompleteAllPreconnects(int result) {
  // Works on a copy because each notification removes its job from preconnects_.
  std::vector<Job*> jobs(preconnects_.begin(), preconnects_.end());
  for (Job* job : jobs) NotifyJobOfPreconnectComplete(job, result);
}

void HttpStreamPool::AttemptManager::NotifyJobOfFailure(Job* job) {
  CHECK(availability_ == Availability::kFailing);
  const int error = *final_error_to_notify_jobs_;
  // Handed over before the failure itself, so the job has the list of tried addresses when it
  // reports the error.
  job->AddConnectionAttempts(connection_attempts_);
  // A certificate error without the TLS information (from the QUIC
  // attempt or a flush) reaches the job as a plain failure.
  if (IsCertificateError(error) && cert_error_ssl_info_) {
    TRACE_EVENT_INSTANT("net", "AttemptManager::CertificateError");
    job->OnCertificateError(error, *cert_error_ssl_info_);
  } else if (error == ERR_SSL_CLIENT_AUTH_CERT_NEEDED && client_auth_cert_info_) {
    TRACE_EVENT_INSTANT("net", "AttemptManager::NeedsClientAuth");
    job->OnNeedsClientAuth(client_auth_cert_info_);
  } else {
    TRACE_EVENT_INSTANT("net", "AttemptManager::StreamFailed");
    job->OnStreamFailed(error, net_error_details_, resolve_error_info_);
  }
}

// Only for protocols that carry one request at a time; an HTTP/2 socket must go through
// SpdySessionReady instead. A request has to be waiting, as the stream made here would otherwise
// have no owner.
void HttpStreamPool::AttemptManager::HandOutSocket(
    std::unique_ptr<StreamSocket> socket,
    StreamSocketHandle::SocketReuseType reuse_type,
    const ConnectTiming& connect_timing) {
  CHECK_GT(request_count_, 0u);
  const NextProto protocol = static_cast<NextProto>(socket->NegotiatedProtocol());
  CHECK(protocol != NextProto::kProtoHTTP2);
  std::unique_ptr<HttpStream> stream = group_->CreateTextBasedStream(
      std::move(socket), reuse_type, connect_timing);
  NotifyStreamReady(std::move(stream), protocol, std::nullopt);
}

void HttpStreamPool::AttemptManager::NotifyStreamReady(
    std::unique_ptr<HttpStream> stream, NextProto protocol,
    std::optional<bool> session_existed) {
  bool trimmed = false;
  Job* job = ChooseJobToServe(&trimmed);
  TRACE_EVENT_INSTANT("net", "Job::NotifyStreamReady", "negotiated_protocol",
                      protocol);
  TRACE_EVENT_INSTANT("net", "AttemptManager::NotifyStreamReady",
                      "negotiated_protocol", protocol);
  // Taken before the job is called, because the callback may lead to this manager's destruction.
  // Members are read afterwards only if the handle still resolves.
  base::WeakHandle<AttemptManager> self = weak_factory_.GetWeakHandle();
  job->OnStreamReady(std::move(stream), protocol, session_existed);
  // As when the last limit-ignoring job goes unserved: what is left may be
  // at a limit, which a waiting preconnect hears of at once.
  if (trimmed && self.get() && availability_ == Availability::kAvailable)
    StartTcpBasedAttemptsIfReady();
}

// Serves one waiting request from an idle socket, or tries new connections if there is none. An
// idle socket that has carried traffic is reported as reused, and the empty timing shows that this
// request waited for no connection.
void HttpStreamPool::AttemptManager::ProcessPendingJob() {
  if (availability_ != Availability::kAvailable) return;
  if (request_count_ > 0 && group_->IdleStreamSocketCount() > 0) {
    if (std::unique_ptr<StreamSocket> socket = group_->GetIdleStreamSocket()) {
      const auto reuse = socket->WasUsed()
                             ? StreamSocketHandle::SocketReuseType::kReusedIdle
                             : StreamSocketHandle::SocketReuseType::kUnusedIdle;
      HandOutSocket(std::move(socket), reuse, ConnectTiming());
      return;
    }
  }
  StartTcpBasedAttemptsIfReady();
}

// Multiplexed sessions and QUIC --------------------------------------------

bool HttpStreamPool::AttemptManager::HasAvailableSpdySession() const {
  if (!using_tls_) return false;
  const HttpStreamKey& key = group_->stream_key();
  if (pool()->RequiresHttp11(key.destination(), key.network_anonymization_key()))
    return false;
  SpdySessionPool* spdy = pool()->session()->spdy_session_pool();
  if (!spdy) return false;
  // Every job must be able to use the session. If at least one refuses IP-based pooling, a session
  // that matches only through a shared address is not enough and one under the group's own key is
  // required.
  return spdy->HasAvailableSession(group_->spdy_session_key(),
                                   /*enable_ip_based_pooling=*/true,
                                   /*is_websocket=*/false) &&
         (ip_pooling_disabled_jobs_.empty() ||
          spdy->FindAvailableSession(group_->spdy_session_key(),
                                     /*enable_ip_based_pooling=*/false,
                                     /*is_websocket=*/false, SourcedNetLog())
              .get());
}

// Looks for a session the whole queue can share: a single job that refuses IP-based pooling stops
// the search. After the lookup by key, each resolved endpoint is compared with open sessions, and
// the first that is still available is used.
base::WeakHandle<SpdySession> HttpStreamPool::AttemptManager::FindUsableSpdySession() {
  if (!ip_pooling_disabled_jobs_.empty() || !using_tls_ || !AllowsTcp())
    return {};
  const HttpStreamKey& key = group_->stream_key();
  if (pool()->RequiresHttp11(key.destination(), key.network_anonymization_key()))
    return {};
  if (HasAvailableSpdySession()) {
    return pool()->FindAvailableSpdySession(group_->stream_key(),
                                            group_->spdy_session_key(),
                                            /*enable_ip_based_pooling=*/true,
                                            net_log_);
  }
  // A session to one of the resolved addresses may serve this destination.
  SpdySessionPool* spdy = pool()->session()->spdy_session_pool();
  if (!spdy || !service_endpoint_request_ ||
      spdy->HasAvailableSession(group_->spdy_session_key(),
                                /*enable_ip_based_pooling=*/true,
                                /*is_websocket=*/false)) {
    return {};
  }
  const std::set<std::string>& aliases =
      service_endpoint_request_->GetDnsAliasResults();
  for (const ServiceEndpoint& endpoint :
       service_endpoint_request_->GetEndpointResults()) {
    base::WeakHandle<SpdySession> session =
        spdy->FindMatchingIpSessionForServiceEndpoint(
            group_->spdy_session_key(), endpoint, aliases);
    if (session.get() && session->IsAvailable()) return session;
  }
  return {};
}

// Serves all waiting requests over one session. The group is refreshed and preconnects completed
// first, since the session satisfies both; the manager must still be available and the session
// alive.
void HttpStreamPool::AttemptManager::SpdySessionReady(
    base::WeakHandle<SpdySession> session, StreamCloseReason reason) {
  CHECK(availability_ == Availability::kAvailable);
  CHECK(session.get());
  TRACE_EVENT_INSTANT("net", "AttemptManager::SpdySessionReady");
  group_->Refresh("Switching to HTTP/2", reason);
  CompleteAllPreconnects(OK);
  MaybeCompleteLater();
  if (request_count_ == 0) return;
  const std::set<std::string> aliases =
      pool()->session()->spdy_session_pool()->GetDnsAliasesForSessionKey(
          group_->spdy_session_key());
  // The streams are made before the first is handed out because serving a job lowers
  // request_count_. With 3 requests, a single loop bounded by that count would stop after 2: the
  // index reaches 2 when only 1 request remains.
  std::vector<std::unique_ptr<HttpStream>> streams;
  for (size_t i = 0; i < request_count_; ++i) {
    streams.push_back(
        std::make_unique<SpdyHttpStream>(session, net_log_.source(), aliases));
  }
  const bool existed = reason == StreamCloseReason::kUsingExistingSpdySession;
  for (std::unique_ptr<HttpStream>& stream : streams)
    NotifyStreamReady(std::move(stream), NextProto::kProtoHTTP2, existed);
}

// A session under the group's own key needs no resolution, so it is found even before a resolver
// request exists. Matching by address needs the endpoints.
bool HttpStreamPool::AttemptManager::FindUsableQuicSession() {
  if (!AllowsQuic()) return false;
  QuicSessionProvider* provider = pool()->quic_session_provider();
  if (provider->HasReusableSession(group_->stream_key())) return true;
  if (!service_endpoint_request_) return false;
  // A session to one of the resolved addresses may serve this destination;
  // the endpoints are offered in order and the first match wins.
  const std::set<std::string>& aliases =
      service_endpoint_request_->GetDnsAliasResults();
  for (const ServiceEndpoint& endpoint :
       service_endpoint_request_->GetEndpointResults()) {
    if (provider->FindMatchingIpSession(group_->stream_key(), endpoint,
                                        aliases)) {
      return true;
    }
  }
  return false;
}

// Takes the first endpoint for which the provider can name a version, and only its first address.
// Version 0 means that none fits. The resolver request must exist, which StartQuicAttemptIfNeeded
// ensures by requiring ready metadata.
std::optional<QuicEndpoint>
HttpStreamPool::AttemptManager::ChooseQuicEndpoint() {
  QuicSessionProvider* provider = pool()->quic_session_provider();
  const bool allows_non_svcb = AllowsNonSvcbEndpoints();
  for (const ServiceEndpoint& endpoint :
       service_endpoint_request_->GetEndpointResults()) {
    const QuicVersion version = provider->SelectQuicVersion(
        quic_version_, endpoint.metadata.supported_protocol_alpns,
        allows_non_svcb);
    if (version == 0) continue;
    // IPv6 first.
    if (!endpoint.ipv6_endpoints.empty())
      return QuicEndpoint{version, endpoint.ipv6_endpoints.front(),
                          endpoint.metadata};
    if (!endpoint.ipv4_endpoints.empty())
      return QuicEndpoint{version, endpoint.ipv4_endpoints.front(),
                          endpoint.metadata};
  }
  return std::nullopt;
}

void HttpStreamPool::AttemptManager::StartQuicAttemptIfNeeded() {
  // A manager makes at most one QUIC attempt: a running one or a recorded result stops a second.
  // The metadata must be complete first, as it decides which version can be spoken.
  if (availability_ != Availability::kAvailable ||
      !(allowed_alpns_ & AlpnBit(NextProto::kProtoQUIC)) ||
      quic_attempt_result_ || !EndpointsCryptoReady() || quic_attempt_) {
    return;
  }
  // The jobs want QUIC, but without QUIC sessions in this stack (a
  // destination forced onto QUIC) or with QUIC no longer usable for the
  // destination no endpoint offers a version we can speak: the jobs hear
  // of it like of any other failed QUIC attempt once resolution is done.
  std::optional<QuicEndpoint> endpoint;
  if (AllowsQuic()) endpoint = ChooseQuicEndpoint();
  if (!endpoint) {
    // While resolution goes on, a later update may still bring a suitable endpoint, so a missing
    // one counts as a failure only at the end.
    if (service_endpoint_request_finished_)
      OnQuicAttemptComplete({ERR_DNS_NO_MATCHING_SUPPORTED_ALPN, 0});
    return;
  }
  quic_attempt_ = std::make_unique<QuicAttempt>(this, std::move(*endpoint));
  quic_attempt_->Start();
}

// While the manager is in service a slow QUIC attempt simply goes on. Once it is draining or
// failing nobody waits for the result, so the attempt is ended and the manager may complete.
void HttpStreamPool::AttemptManager::OnQuicAttemptSlow(QuicAttempt* attempt) {
  TRACE_EVENT_INSTANT("net", "AttemptManager::OnQuicAttemptSlow");
  net_log_.AddEventWithStringParams(
      NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_SLOW,
      "ip_endpoint", attempt->ip_endpoint().ToString());
  if (availability_ == Availability::kAvailable) return;
  SetQuicAttemptResult(ERR_ABORTED, /*forced=*/true);
  MaybeCompleteLater();
}

void HttpStreamPool::AttemptManager::OnQuicAttemptComplete(
    QuicAttemptResult result) {
  // A result may already have been set from outside, for instance when QUIC was ruled out, but
  // that also destroys the attempt. A completed attempt therefore has to be the first to report.
  CHECK(!quic_attempt_result_);
  if (result.result != ERR_DNS_NO_MATCHING_SUPPORTED_ALPN && quic_attempt_) {
    base::RecordHistogramTimes(
        result.result == OK ? "Net.HttpStreamPool.QuicAttemptTime.Success"
                            : "Net.HttpStreamPool.QuicAttemptTime.Failure",
        pool()->Now() - quic_attempt_->start_time());
  }
  net_error_details_.quic_connection_error = result.quic_error;
  SetQuicAttemptResult(result.result, /*forced=*/false);
  if (net_log_.IsCapturing()) {
    base::DictValue params =
        NetLogValue();
    params.SetInt("result", result.result);
    if (result.quic_error != 0) {
      params.SetString("quic_error",
                       std::string(QuicErrorCodeToString(
                           static_cast<QuicErrorCode>(result.quic_error))));
    }
    AddNetLogEntry(
        net_log_,
        NetLogEventType::HTTP_STREAM_POOL_ATTEMPT_MANAGER_QUIC_ATTEMPT_COMPLETED,
        NetLogEventPhase::NONE, std::move(params));
  }
  if (availability_ != Availability::kAvailable) {
    MaybeCompleteLater();
    return;
  }
  if (result.result != OK) {
    // A failure is final for the jobs only if TCP is not allowed or has already run out of
    // addresses. If TCP was waiting for QUIC it starts now, without sitting out the rest of the
    // delay; if it is already running, its attempts decide.
    if (!AllowsTcp() ||
        tcp_based_attempt_state_ == TcpBasedAttemptState::kAllEndpointsFailed) {
      should_block_tcp_based_attempt_ = false;
      tcp_based_attempt_delay_timer_.Stop();
      NotifyFailure(result.result);
    } else if (should_block_tcp_based_attempt_) {
      should_block_tcp_based_attempt_ = false;
      tcp_based_attempt_delay_timer_.Stop();
      StartTcpBasedAttemptsIfReady();
    } else {
      MaybeCompleteLater();
    }
    return;
  }
  QuicSessionReady(StreamCloseReason::kQuicSessionCreated);
  MaybeCompleteLater();
}

// The QUIC counterpart of SpdySessionReady. Callers record the result first, which destroys the
// attempt, and streams are again created for all requests before the first one is served.
void HttpStreamPool::AttemptManager::QuicSessionReady(
    StreamCloseReason reason) {
  CHECK(availability_ == Availability::kAvailable);
  CHECK(!quic_attempt_);
  TRACE_EVENT_INSTANT("net", "AttemptManager::QuicSessionReady");
  group_->Refresh("Switching to HTTP/3", reason);
  CompleteAllPreconnects(OK);
  MaybeCompleteLater();
  QuicSessionProvider* provider = pool()->quic_session_provider();
  std::vector<std::unique_ptr<HttpStream>> streams;
  for (size_t i = 0; i < request_count_; ++i)
    streams.push_back(provider->CreateStream(group_->stream_key()));
  const bool existed = reason == StreamCloseReason::kUsingExistingQuicSession;
  for (std::unique_ptr<HttpStream>& stream : streams)
    NotifyStreamReady(std::move(stream), NextProto::kProtoQUIC, existed);
}

// Runs when the manager completes, as only then are both outcomes known. QUIC is marked broken
// only if TCP reached the same destination: with TCP failing as well, the network may be at fault
// rather than QUIC.
void HttpStreamPool::AttemptManager::MaybeMarkQuicBroken() {
  if (!quic_attempt_result_ ||
      tcp_based_attempt_state_ != TcpBasedAttemptState::kSucceededAtLeastOnce) {
    return;
  }
  switch (*quic_attempt_result_) {
    // These results say nothing about QUIC at the destination: it worked, was cancelled, the
    // network changed or went away, or no endpoint offered a usable version. Other errors, such as
    // a handshake failure, fall through to the marking below.
    case OK:
    case ERR_NETWORK_CHANGED:
    case ERR_ABORTED:
    case ERR_DNS_NO_MATCHING_SUPPORTED_ALPN:
    case ERR_INTERNET_DISCONNECTED:
      return;
    default:
      break;
  }
  const HttpStreamKey& key = group_->stream_key();
  const url::SchemeHostPortTuple& destination = key.GetResolutionHost();
  pool()->session()->http_server_properties()->MarkAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, destination.host(),
                         destination.port()),
      key.network_anonymization_key());
}

}  // namespace net
