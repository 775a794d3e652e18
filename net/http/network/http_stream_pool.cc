/*
 * Owns the groups, one for each HttpStreamKey, and the job controllers, one for each request or
 * preconnect, and holds the stream limits that span all groups. A request or preconnect registers
 * its controller before starting it; groups are made on demand by GetOrCreateGroup() and destroyed
 * by OnGroupComplete(). The idle, handed-out and connecting totals are shared state: each
 * increment first checks the total against the pool limit. When the pool is full, a pass over the
 * groups serves the stalled one of highest priority, closing an idle stream to make room. IP
 * address changes flush the groups, SSL configuration changes refresh them.
 */
#include "net/http/network/http_stream_pool.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/field_trial_params.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_features.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/http/network/http_stream_pool_job_controller.h"
#include "net/http/network/http_stream_pool_quic_attempt.h"
#include "net/http/network/http_stream_pool_quic_session_provider.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/spdy/spdy_session_pool.h"

namespace net {

namespace {

constexpr base::TimeDelta kConsistencyCheckInterval =
    base::TimeDelta::FromSeconds(3);

// An unset parameter means disabled without a message, while an unknown text such as "Strict" is
// logged first and then also counts as disabled.
HttpStreamPool::ConsistencyCheckMode ReadConsistencyCheckMode() {
  const std::string mode = GetStreamPoolParamText("consistency_check");
  if (mode == "logging") return HttpStreamPool::ConsistencyCheckMode::kLogging;
  if (mode == "strict") return HttpStreamPool::ConsistencyCheckMode::kStrict;
  if (!mode.empty() && mode != "disabled") {
    base::FieldTrialParams::LogInvalidValue(kHappyEyeballsV3, "a mode",
                                            "consistency_check", mode,
                                            "disabled");
  }
  return HttpStreamPool::ConsistencyCheckMode::kDisabled;
}

bool IsSecureScheme(const std::string& scheme) {
  return scheme == "https" || scheme == "wss";
}

}  // namespace

std::string HttpStreamPool::StreamCounts::ToString() const {
  return "{ handed_out: " + std::to_string(handed_out) +
         ", idle: " + std::to_string(idle) +
         ", connecting: " + std::to_string(connecting) + " }";
}

base::DictValue HttpStreamPool::StreamCounts::ToValue() const {
  base::DictValue value;
  value.SetInt("handed_out", static_cast<int>(handed_out));
  value.SetInt("idle", static_cast<int>(idle));
  value.SetInt("connecting", static_cast<int>(connecting));
  return value;
}

HttpStreamPool::HttpStreamPool(HttpNetworkSession* session,
                               bool cleanup_on_ip_address_change)
    : session_(session),
      cleanup_on_ip_address_change_(cleanup_on_ip_address_change) {
  CHECK(session_);
  const HttpNetworkSessionContext& context = session_->context();
  // The pool and its stream attempts get the same clock, so times taken on either side can be
  // compared. A clock in the session context takes precedence over the default one.
  tick_clock_ = context.tick_clock
                    ? context.tick_clock
                    : base::DefaultClocks::Get<base::MonotonicClockSource>();
  stream_attempt_params_.client_socket_factory =
      context.client_socket_factory;
  stream_attempt_params_.ssl_client_context = session_->ssl_client_context();
  stream_attempt_params_.network_quality_estimator =
      context.network_quality_estimator;
  stream_attempt_params_.net_log = session_->net_log();
  stream_attempt_params_.tick_clock = tick_clock_;
  // Without a transport backend every QUIC attempt would fail and mark
  // QUIC broken for the destination: QUIC then stays out of the race.
  QuicSessionPool* quic_pool = session_->quic_session_pool();
  if (quic_pool && quic_pool->can_create_sessions()) {
    // The raw pointer is what the rest of the class tests and calls. It stays null when this block
    // is skipped, and CanUseQuic() then answers false for all keys.
    own_quic_session_provider_ =
        std::make_unique<QuicSessionPoolProvider>(quic_pool);
    quic_session_provider_ = own_quic_session_provider_.get();
  }
  net_log_ = SourcedNetLog::Make(session_->net_log(),
                                 NetLogSourceType::HTTP_STREAM_POOL);
  // A negative setting becomes 0. Cast directly, -1 would turn into 18446744073709551615 and lift
  // the limit altogether.
  max_per_pool_ = static_cast<uint64_t>(std::max(0, GetMaxStreamPerPool()));
  max_per_group_ = static_cast<uint64_t>(std::max(0, GetMaxStreamPerGroup()));
  if (cleanup_on_ip_address_change_)
    NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  session_->ssl_client_context()->AddObserver(this);
  // Comes last because the check runs at once, reads the members set above and then posts its own
  // next run.
  if (ReadConsistencyCheckMode() != ConsistencyCheckMode::kDisabled)
    CheckConsistency();
}

HttpStreamPool::~HttpStreamPool() {
  // The groups and attempts going below ask for passes the pool no longer
  // runs.
  shutting_down_ = true;
  session_->ssl_client_context()->RemoveObserver(this);
  if (cleanup_on_ip_address_change_)
    NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
  // From here on, posted tasks and preconnect callbacks find a null pool. A callback that ran
  // while the controllers are cleared would otherwise call OnJobControllerComplete() and erase
  // from the map being emptied.
  weak_factory_.InvalidateAll();
  job_controllers_.clear();
  groups_.clear();
}

// Sets the flag for good. It stops the passes over stalled groups; existing streams, groups and
// controllers are left alone here.
void HttpStreamPool::OnShuttingDown() { shutting_down_ = true; }

HttpStreamPool::JobController* HttpStreamPool::AddJobController(
    std::unique_ptr<JobController> controller, bool ignores_limits) {
  // Taken before the move, which leaves `controller` null. The raw pointer is both the map key and
  // the handle given to callers.
  JobController* raw = controller.get();
  job_controllers_.emplace(raw, std::move(controller));
  if (ignores_limits) limit_ignoring_controllers_.insert(raw);
  return raw;
}

void HttpStreamPool::RequestStream(
    HttpStreamRequest* request, HttpStreamRequestDelegate* delegate,
    HttpStreamPoolRequestInfo request_info, NetRequestPriority priority,
    std::vector<AllowedBadCert> allowed_bad_certs,
    bool enable_ip_based_pooling, bool enable_alternative_services) {
  // Read before `request_info` is moved into the controller.
  const bool ignores_limits =
      (request_info.load_flags & kLoadFlagIgnoreLimits) != 0;
  JobController* controller = AddJobController(
      std::make_unique<JobController>(
          this, std::move(request_info), priority,
          std::move(allowed_bad_certs), enable_ip_based_pooling,
          enable_alternative_services),
      ignores_limits);
  // Runs after registration, so a controller that ignores the limits is already in the set when
  // its first stream is counted.
  controller->HandleStreamRequest(request, delegate);
}

// Returns the result directly when it is known at once, and otherwise ERR_IO_PENDING with the
// result going to `callback` later. The controller must not do both: each path ends in
// OnJobControllerComplete(), whose CHECK fails on a controller that is already gone.
int HttpStreamPool::Preconnect(HttpStreamPoolRequestInfo request_info,
                               size_t num_streams,
                               NetCompletionCallback callback) {
  // Preconnects have to stay within the limits, and the controller is registered below
  // accordingly.
  CHECK_EQ(0, request_info.load_flags & kLoadFlagIgnoreLimits);
  JobController* controller = AddJobController(
      std::make_unique<JobController>(this, std::move(request_info),
                                      NetRequestPriority::IDLE,
                                      std::vector<AllowedBadCert>(),
                                      /*enable_ip_based_pooling=*/true,
                                      /*enable_alternative_services=*/true),
      false);
  const int rv = controller->Preconnect(
      num_streams,
      base::BindSingleUse(
          [](base::WeakHandle<HttpStreamPool> pool, JobController* controller,
             NetCompletionCallback callback, int result) {
            // Completing the controller destroys it. The caller's callback is held by value as a
            // parameter here, so it can still run afterwards, and it runs even when the pool has
            // gone.
            if (pool.get()) pool->OnJobControllerComplete(controller);
            std::move(callback).Run(result);
          },
          weak_factory_.GetWeakHandle(), controller, std::move(callback)));
  if (rv != ERR_IO_PENDING) OnJobControllerComplete(controller);
  return rv;
}

// Destroys the controller, so the pointer is dangling on return. Each controller may complete
// once.
void HttpStreamPool::OnJobControllerComplete(JobController* controller) {
  limit_ignoring_controllers_.erase(controller);
  auto it = job_controllers_.find(controller);
  CHECK(it != job_controllers_.end());
  job_controllers_.erase(it);
  // The limit-ignoring set has to remain a subset of the owned controllers; a leftover entry would
  // keep CheckTotalBelowLimit() lenient for good.
  CHECK_LE(limit_ignoring_controllers_.size(), job_controllers_.size());
}

// The groups are held through unique_ptr, so the reference stays valid while other groups come and
// go, until OnGroupComplete() is called for this one.
HttpStreamPool::Group& HttpStreamPool::GetOrCreateGroup(
    const HttpStreamKey& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) {
    it = groups_.emplace(key, std::make_unique<Group>(this, key)).first;
  }
  return *it->second;
}

// Looks up without creating. FlushWithError() relies on this to skip groups that have gone.
HttpStreamPool::Group* HttpStreamPool::GetGroupForTesting(
    const HttpStreamKey& key) {
  auto it = groups_.find(key);
  return it == groups_.end() ? nullptr : it->second.get();
}

// Destroys `group`. The erase goes by iterator, so it does not need the key reference obtained
// from the group while that group is being destroyed.
void HttpStreamPool::OnGroupComplete(Group* group) {
  auto it = groups_.find(group->stream_key());
  CHECK(it != groups_.end());
  groups_.erase(it);
}

// Gives a null handle without asking the session pool when the destination has no TLS, there is no
// HTTP/2 session pool, or the server is recorded as needing HTTP/1.1.
base::WeakHandle<SpdySession> HttpStreamPool::FindAvailableSpdySession(
    const HttpStreamKey& key, const SpdySessionKey& spdy_key,
    bool enable_ip_based_pooling, const SourcedNetLog& net_log) {
  if (!key.IsSecure() || !session_->spdy_session_pool() ||
      RequiresHttp11(key.destination(), key.network_anonymization_key())) {
    return {};
  }
  return session_->spdy_session_pool()->FindAvailableSession(
      spdy_key, enable_ip_based_pooling, /*is_websocket=*/false, net_log);
}

bool HttpStreamPool::RequiresHttp11(const url::SchemeHostPortTuple& destination,
                                    const NetworkAnonymizationKey& key) {
  return session_->http_server_properties()->RequiresHttp11(destination, key);
}

// Brokenness is looked up by host, port and partition. CanUseQuic() passes the resolution host, so
// a broken alternative b.test:8443 does not rule out QUIC to a.test:443.
bool HttpStreamPool::IsQuicBroken(const url::SchemeHostPortTuple& destination,
                                  const NetworkAnonymizationKey& key) {
  return session_->http_server_properties()->IsAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, destination.host(),
                         destination.port()),
      key);
}

bool HttpStreamPool::CanUseQuic(const HttpStreamKey& key,
                                bool enable_alternative_services) {
  // Without QUIC sessions in the stack nothing can use QUIC.
  if (!quic_session_provider_) return false;
  const url::SchemeHostPortTuple& destination = key.GetResolutionHost();
  // Forced QUIC wins over the checks below: it applies even when alternative services are disabled
  // or QUIC is marked broken for the destination.
  if (session_->ShouldForceQuic(destination, ProxyDecision::Direct(),
                                /*is_websocket=*/false)) {
    return true;
  }
  return enable_alternative_services && session_->IsQuicEnabled() &&
         IsSecureScheme(destination.scheme()) &&
         !IsQuicBroken(destination, key.network_anonymization_key());
}

bool HttpStreamPool::CanReuseQuicSession(const HttpStreamKey& key,
                                         bool enable_alternative_services) {
  // The order matters: CanUseQuic() returns true only with a provider present, which makes the
  // dereference in the last operand valid.
  return key.destination().IsValid() &&
         CanUseQuic(key, enable_alternative_services) &&
         quic_session_provider_->HasReusableSession(key);
}

// A full pool alone is not stalled; some group must also be waiting for a slot.
bool HttpStreamPool::IsPoolStalled() {
  return ReachedMaxStreamLimit() && FindHighestStalledGroup() != nullptr;
}

// Picks the group anew on each turn, since serving one request can change which group is stalled.
// With a limit of 4, 3 streams handed out and 1 idle, the idle one is closed and the request takes
// its slot; the next turn finds the pool full with nothing idle and stops. ProcessPendingRequest()
// has to use a slot or end the group's stall, or the loop would not finish.
void HttpStreamPool::ProcessPendingRequestsIfNeeded() {
  if (shutting_down_) return;
  while (Group* group = FindHighestStalledGroup()) {
    if (ReachedMaxStreamLimit() && !CloseOneIdleStreamSocket()) return;
    group->ProcessPendingRequest();
  }
}

// Any number of calls before the task runs lead to a single pass. Posting also keeps the pass out
// of the caller's stack, where groups may be in the middle of a change.
void HttpStreamPool::ProcessPendingRequestsSoon() {
  if (shutting_down_ || pending_requests_pass_posted_) return;
  pending_requests_pass_posted_ = true;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<HttpStreamPool> pool) {
                       if (!pool.get()) return;
                       // Cleared before the pass, so that a call made during it can post another
                       // one.
                       pool->pending_requests_pass_posted_ = false;
                       pool->ProcessPendingRequestsIfNeeded();
                     },
                     weak_factory_.GetWeakHandle()));
}

bool HttpStreamPool::CloseOneIdleStreamSocket() {
  if (idle_ == 0) return false;
  for (auto& [key, group] : groups_) {
    if (group->CloseOneIdleStreamSocket()) return true;
  }
  // Reached when the pool counts an idle stream that no group has, which means the totals and the
  // groups have drifted apart.
  CHECK(false) << "idle stream count " << idle_ << " but no idle stream";
  return false;
}

HttpStreamPool::Group* HttpStreamPool::FindHighestStalledGroup() {
  Group* highest = nullptr;
  std::optional<NetRequestPriority> highest_priority;
  for (auto& [key, group] : groups_) {
    // No value means that the group is not waiting because of the pool limit. With values none, 2,
    // 4 and 4 in key order, the third group is chosen.
    std::optional<NetRequestPriority> priority =
        group->GetPriorityIfStalledByPoolLimit();
    if (!priority) continue;
    // On equal priority the first group in key order keeps the slot.
    if (!highest || *priority > *highest_priority) {
      highest = group.get();
      highest_priority = priority;
    }
  }
  return highest;
}

// Runs before a counter goes up, so a total below the limit here means at most the limit
// afterwards. While a limit-ignoring controller exists, the overshoot is recorded instead: with a
// limit of 4 and a total of 4, the coming stream makes 5 and streams_past_limit_ becomes 1. Once
// those controllers are gone, the check allows a total below 4 + 1, so the extra stream can still
// change state.
void HttpStreamPool::CheckTotalBelowLimit() {
  const uint64_t total = TotalActiveStreamCount();
  if (!limit_ignoring_controllers_.empty()) {
    if (total >= max_per_pool_) {
      streams_past_limit_ =
          std::max(streams_past_limit_, total + 1 - max_per_pool_);
    }
    return;
  }
  CHECK_LT(total, max_per_pool_ + streams_past_limit_);
}

// The allowance ends once the total is below the limit. With a limit of 4, going from 5 to 4 keeps
// it, so a stream taken out of one counter can enter another; going to 3 clears it.
void HttpStreamPool::ForgetStreamsPastLimitIfBelow() {
  if (TotalActiveStreamCount() < max_per_pool_) streams_past_limit_ = 0;
}

// To move a stream between states, lower the old counter before raising the new one. In a full
// pool the reverse order would count the stream twice and fail the check.
void HttpStreamPool::IncrementTotalIdleStreamCount() {
  CheckTotalBelowLimit();
  ++idle_;
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalIdleStreams", idle_);
}

void HttpStreamPool::DecrementTotalIdleStreamCount() {
  // The counter is unsigned, so lowering it from 0 would wrap to a huge value and make the pool
  // look full.
  CHECK_GT(idle_, 0u);
  --idle_;
  ForgetStreamsPastLimitIfBelow();
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalIdleStreams", idle_);
}

void HttpStreamPool::IncrementTotalHandedOutStreamCount() {
  CheckTotalBelowLimit();
  ++handed_out_;
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalHandedOutStreams",
                handed_out_);
}

void HttpStreamPool::DecrementTotalHandedOutStreamCount() {
  CHECK_GT(handed_out_, 0u);
  --handed_out_;
  // Called after the decrement, as it judges the new total.
  ForgetStreamsPastLimitIfBelow();
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalHandedOutStreams",
                handed_out_);
}

void HttpStreamPool::IncrementTotalConnectingStreamCount() {
  CheckTotalBelowLimit();
  ++connecting_;
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalConnectingStreams",
                connecting_);
}

void HttpStreamPool::DecrementTotalConnectingStreamCount() {
  CHECK_GT(connecting_, 0u);
  --connecting_;
  ForgetStreamsPastLimitIfBelow();
  TRACE_COUNTER("net.stream", "HttpStreamPoolTotalConnectingStreams",
                connecting_);
}

void HttpStreamPool::FlushWithError(int error, StreamCloseReason close_reason,
                                    std::string_view reason) {
  // A flush may complete groups: walk a copy of the keys.
  std::vector<HttpStreamKey> keys;
  for (const auto& [key, group] : groups_) keys.push_back(key);
  for (const HttpStreamKey& key : keys) {
    // Looked up again for each key, because flushing an earlier group may have removed this one.
    if (Group* group = GetGroupForTesting(key))
      group->FlushWithError(error, close_reason, reason);
  }
}

void HttpStreamPool::CloseIdleStreams(std::string_view reason) {
  for (auto& [key, group] : groups_) group->CloseIdleStreams(reason);
}

void HttpStreamPool::OnIPAddressChangedOfKind(int32_t kind) {
  // The pool registers as an observer only when this flag is set, so a notification without it is
  // a mistake in the wiring.
  CHECK(cleanup_on_ip_address_change_);
  // Kind 2 leaves the streams alone when the feature is on; other kinds, and kind 2 with the
  // feature off, flush all groups.
  if (kind == 2 &&
      base::IsFeatureEnabled(kMaintainConnectionsOnIpv6TempAddrChange)) {
    return;
  }
  FlushWithError(ERR_NETWORK_CHANGED, StreamCloseReason::kIpAddressChanged,
                 "IP address changed");
}

void HttpStreamPool::OnSSLConfigChanged(
    SSLClientContext::SSLConfigChangeType /*change_type*/) {
  for (auto& [key, group] : groups_) {
    group->Refresh("SSL configuration changed",
                   StreamCloseReason::kSslConfigChanged);
  }
  // One pass after all groups are refreshed, so that a stalled group can take a slot given up by
  // any of them.
  ProcessPendingRequestsIfNeeded();
}

void HttpStreamPool::OnSSLConfigForServersChanged(
    const std::set<HostAndPort>& servers) {
  for (auto& [key, group] : groups_) {
    const url::SchemeHostPortTuple& destination = key.destination();
    if (!IsSecureScheme(destination.scheme())) continue;
    if (servers.contains(HostAndPort(destination.host(), destination.port()))) {
      group->Refresh("SSL configuration changed",
                     StreamCloseReason::kSslConfigChanged);
    }
  }
  ProcessPendingRequestsIfNeeded();
}

base::DictValue HttpStreamPool::GetInfoAsValue() const {
  base::DictValue value;
  value.SetInt("handed_out_socket_count", static_cast<int>(handed_out_));
  value.SetInt("connecting_socket_count", static_cast<int>(connecting_));
  value.SetInt("idle_socket_count", static_cast<int>(idle_));
  value.SetInt("max_socket_count", static_cast<int>(max_per_pool_));
  value.SetInt("max_sockets_per_group", static_cast<int>(max_per_group_));
  // With no groups the "groups" entry is left out rather than written empty, and "job_controllers"
  // below is treated likewise.
  if (!groups_.empty()) {
    base::DictValue groups;
    for (const auto& [key, group] : groups_)
      groups.SetDict(key.ToString(), group->GetInfoAsValue());
    value.SetDict("groups", std::move(groups));
  }
  if (!job_controllers_.empty()) {
    base::ListValue controllers;
    for (const auto& [raw, controller] : job_controllers_)
      controllers.AppendDict(controller->GetInfoAsValue());
    value.SetList("job_controllers", std::move(controllers));
  }
  return value;
}

// Compares the pool's totals with the sums over its groups, then schedules itself again. The
// constructor starts this chain once; a second call from elsewhere would add a second chain.
void HttpStreamPool::CheckConsistency() {
  // Read anew on each run, so a change between logging and strict takes effect at the next check.
  const ConsistencyCheckMode mode = ReadConsistencyCheckMode();
  CHECK(mode != ConsistencyCheckMode::kDisabled);
  const StreamCounts pool_totals = totals();
  if (groups_.empty()) {
    // With no groups left, any remaining total belongs to a stream that no group accounts for.
    // This case is logged in both modes.
    if (pool_totals != StreamCounts()) {
      VLOG(1) << "Total stream counts are not zero: " << pool_totals.ToString();
    }
  } else {
    StreamCounts sums;
    base::DictValue groups;
    for (const auto& [key, group] : groups_) {
      sums.handed_out += group->HandedOutStreamSocketCount();
      sums.idle += group->IdleStreamSocketCount();
      sums.connecting += group->ConnectingStreamSocketCount();
      groups.SetDict(key.ToString(), group->GetInfoAsValue());
      // A group that holds nothing should have been deleted already,
      // unless its deletion is posted and this check came first.
      if (mode == ConsistencyCheckMode::kStrict)
        CHECK(!group->IsEmpty() || group->completion_posted());
    }
    const bool consistent = sums == pool_totals;
    // The entry is written before the strict CHECK below, so that a mismatch reaches the net log
    // before the process ends.
    if (net_log_.IsCapturing()) {
      base::DictValue params;
      params.SetDict("pool_total_counts", pool_totals.ToValue());
      params.SetDict("groups_total_counts", sums.ToValue());
      params.SetDict("groups", std::move(groups));
      AddNetLogEntry(net_log_,
          consistent ? NetLogEventType::HTTP_STREAM_POOL_CONSISTENCY_CHECK_OK
                     : NetLogEventType::HTTP_STREAM_POOL_CONSISTENCY_CHECK_FAIL,
          NetLogEventPhase::NONE, std::move(params));
    }
    if (mode == ConsistencyCheckMode::kStrict) {
      CHECK(consistent) << "Stream counts mismatch: pool="
                        << pool_totals.ToString()
                        << ", groups=" << sums.ToString();
    } else if (!consistent) {
      VLOG(1) << "Stream counts mismatch: pool=" << pool_totals.ToString()
              << ", groups=" << sums.ToString();
    }
  }
  // Posted at the end of a run, so the interval of 3 seconds counts from one check's finish and
  // runs do not overlap. The weak handle ends the chain when the pool is destroyed.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&HttpStreamPool::CheckConsistency,
                          weak_factory_.GetWeakHandle()),
      kConsistencyCheckInterval);
}

}  // namespace net
