#include "net/quic/quic_session_pool_job.h"

#include <utility>

#include "base/check_op.h"
#include "base/debug/dump_without_crashing.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_session_request.h"
#include "net/socket/pools/pool_peers.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_config.h"

namespace net {

QuicSessionPool::Job::Job(
    QuicSessionPool* pool, QuicSessionAliasKey key,
    std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
    NetRequestPriority priority, const SourcedNetLog& net_log,
    NetLogSourceType source_type)
    : pool_(pool),
      key_(std::move(key)),
      crypto_config_(std::move(crypto_config)),
      priority_(priority),
      net_log_(SourcedNetLog::Make(net_log.ActiveLog(), source_type)) {
  if (!net_log_.IsCapturing()) return;
  const QuicSessionKey& session_key = key_.session_key;
  base::DictValue params;
  params.SetString("host", session_key.server_id.host());
  params.SetInt("port", static_cast<int32_t>(session_key.server_id.port()));
  params.SetString("privacy_mode",
             std::string(PrivacyModeToString(session_key.privacy_mode)));
  params.SetString("proxy_chain", session_key.proxy_chain.IsValid()
                                ? session_key.proxy_chain.ToDebugString()
                                : std::string("invalid"));
  params.SetString("network_anonymization_key",
             session_key.network_anonymization_key.ToDebugString());
  net_log_.net_log()->AddEntryNow(NetLogEventType::QUIC_SESSION_POOL_JOB,
                                  net_log_.source(), NetLogEventPhase::BEGIN,
                                  std::move(params));
}

QuicSessionPool::Job::~Job() {
  net_log_.EndEvent(NetLogEventType::QUIC_SESSION_POOL_JOB);
}

void QuicSessionPool::Job::AddRequest(QuicSessionRequest* request) {
  if (completed_) {
    // A finished job takes no more requests; note it and attach anyway.
    base::DumpWithoutCrashing(
        base::SourceLocation("AddRequest", "net/quic/quic_session_pool_job", 0),
        base::TimeDelta::FromDays(1));
  }
  request->OnAttached();
  requests_.insert(request);
  SetRequestExpectations(request);
}

void QuicSessionPool::Job::RemoveRequest(QuicSessionRequest* request) {
  request->OnRemoved();
  CHECK(requests_.erase(request) == 1) << "the request belongs to this job";
}

void QuicSessionPool::Job::AssociateWithNetLogSource(
    const SourcedNetLog& net_log) {
  net_log_.AddEventReferencingSource(
      NetLogEventType::QUIC_SESSION_POOL_JOB_BOUND_TO, net_log.source());
  SourcedNetLog caller = net_log;
  caller.AddEventReferencingSource(
      NetLogEventType::BOUND_TO_QUIC_SESSION_POOL_JOB, net_log_.source());
}

void QuicSessionPool::Job::OnConnectionFailedOnDefaultNetwork() {
  for (QuicSessionRequest* request : std::set<QuicSessionRequest*>(requests_))
    if (requests_.contains(request)) request->OnConnectionFailedOnDefaultNetwork();
}

void QuicSessionPool::Job::OnQuicSessionCreationComplete(int rv) {
  for (QuicSessionRequest* request : std::set<QuicSessionRequest*>(requests_))
    if (requests_.contains(request)) request->OnQuicSessionCreationComplete(rv);
}

// DirectJob -------------------------------------------------------------------

QuicSessionPool::DirectJob::DirectJob(
    QuicSessionPool* pool, QuicVersion version, HostResolver* host_resolver,
    QuicSessionAliasKey key,
    std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
    bool retry_on_alternate_network_before_handshake,
    NetRequestPriority priority, bool use_dns_aliases,
    bool require_dns_https_alpn, int cert_verify_flags,
    SessionCreationInitiator session_creation_initiator,
    std::optional<HttpRequestInfoOptionalRecord> optional_record,
    const SourcedNetLog& net_log)
    : Job(pool, std::move(key), std::move(crypto_config), priority, net_log,
          NetLogSourceType::QUIC_SESSION_POOL_DIRECT_JOB),
      version_(version),
      host_resolver_(host_resolver),
      use_dns_aliases_(use_dns_aliases),
      require_dns_https_alpn_(require_dns_https_alpn),
      cert_verify_flags_(cert_verify_flags),
      retry_on_alternate_network_before_handshake_(
          retry_on_alternate_network_before_handshake),
      session_creation_initiator_(session_creation_initiator),
      optional_record_(std::move(optional_record)) {}

QuicSessionPool::DirectJob::~DirectJob() = default;

int QuicSessionPool::DirectJob::Run(NetCompletionCallback callback) {
  next_state_ = State::kResolveHost;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv > 0 ? OK : rv;
}

void QuicSessionPool::DirectJob::PopulateNetErrorDetails(
    NetErrorDetails* details) const {
  if (session_attempt_) session_attempt_->PopulateNetErrorDetails(details);
}

void QuicSessionPool::DirectJob::SetRequestExpectations(
    QuicSessionRequest* request) {
  if (!host_resolution_finished_) request->ExpectOnHostResolution();
  if (base::IsFeatureEnabled(kAsyncQuicSession) &&
      (!session_attempt_ || !session_attempt_->session_creation_finished())) {
    request->ExpectQuicSessionCreation();
  }
}

void QuicSessionPool::DirectJob::UpdatePriority(
    NetRequestPriority old_priority, NetRequestPriority new_priority) {
  if (old_priority == new_priority) return;
  if (resolve_request_ && !host_resolution_finished_)
    resolve_request_->ChangeRequestPriority(new_priority);
}

int QuicSessionPool::DirectJob::DoLoop(int rv) {
  TRACE_EVENT("net", "QuicSessionPool::DirectJob::DoLoop");
  do {
    const State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kResolveHost:
        CHECK_EQ(rv, OK);
        rv = DoResolveHost();
        break;
      case State::kResolveHostComplete:
        rv = DoResolveHostComplete(rv);
        break;
      case State::kAttemptSession:
        CHECK_EQ(rv, OK);
        rv = DoAttemptSession();
        break;
      case State::kNone:
        CHECK(false) << "no state to run";
    }
  } while (next_state_ != State::kNone && rv != ERR_IO_PENDING);
  return rv;
}

int QuicSessionPool::DirectJob::DoResolveHost() {
  dns_resolution_start_ = pool_->tick_clock()->Now();
  next_state_ = State::kResolveHostComplete;
  ResolveOptions options;
  options.initial_priority = priority_;
  options.secure_dns_policy = key_.session_key.secure_dns_policy;
  resolve_request_ = host_resolver_->CreateRequest(
      key_.destination, key_.session_key.network_anonymization_key, net_log_,
      options);
  return resolve_request_->Start(base::BindSingleUse(
      &DirectJob::OnResolveHostComplete, weak_factory_.GetWeakHandle()));
}

QuicVersion QuicSessionPool::DirectJob::SelectVersion(
    const ResolvedEndpointGroup& group, bool svcb_optional) const {
  // An endpoint without ALPN hints (an address record) takes the job's
  // version. A job whose key requires the version from DNS HTTPS ALPN hints
  // has none to take, so such an endpoint is skipped; other jobs without a
  // version take the first one this pool supports.
  const std::vector<QuicVersion>& supported = pool_->options_.supported_versions;
  const QuicVersion fallback =
      version_ != 0 || require_dns_https_alpn_ || supported.empty()
          ? version_
          : supported.front();
  return pool_->SelectQuicVersion(
      group.metadata.supported_protocol_alpns.empty() ? fallback : version_,
      group.metadata.supported_protocol_alpns, svcb_optional);
}

bool QuicSessionPool::DirectJob::IsSvcbOptional() const {
  SSLConfigService* service = pool_->options_.ssl_config_service;
  if (!service || !service->GetSSLContextConfig().ech_enabled) return true;
  bool any_hinted = false;
  for (const ResolvedEndpointGroup& group : resolve_request_->GetEndpointResults()) {
    if (group.metadata.supported_protocol_alpns.empty()) continue;
    // A hinted endpoint without ECH: the address records are no worse.
    if (group.metadata.ech_config_list.empty()) return true;
    any_hinted = true;
  }
  return !any_hinted;
}

int QuicSessionPool::DirectJob::DoResolveHostComplete(int rv) {
  host_resolution_finished_ = true;
  dns_resolution_end_ = pool_->tick_clock()->Now();
  if (rv != OK) return rv;
  if (pool_->HasActiveSession(key_.session_key)) return OK;
  const bool svcb_optional = IsSvcbOptional();
  for (const ResolvedEndpointGroup& group : resolve_request_->GetEndpointResults()) {
    if (SelectVersion(group, svcb_optional) == 0) continue;
    if (pool_->HasMatchingIpSession(key_, group.endpoints,
                                    resolve_request_->GetDnsAliasResults(),
                                    use_dns_aliases_)) {
      QuicSessionPool::LogConnectionIpPooling(true);
      return OK;
    }
  }
  next_state_ = State::kAttemptSession;
  return OK;
}

int QuicSessionPool::DirectJob::DoAttemptSession() {
  const bool svcb_optional = IsSvcbOptional();
  for (const ResolvedEndpointGroup& group : resolve_request_->GetEndpointResults()) {
    const QuicVersion version = SelectVersion(group, svcb_optional);
    if (version == 0) continue;
    CHECK(!group.endpoints.empty()) << "a resolved group has an address";
    session_attempt_ = std::make_unique<QuicSessionAttempt>(
        this, group.endpoints.front(), group.metadata, version, cert_verify_flags_,
        dns_resolution_start_, dns_resolution_end_,
        retry_on_alternate_network_before_handshake_, use_dns_aliases_,
        use_dns_aliases_ ? resolve_request_->GetDnsAliasResults()
                         : std::set<std::string>(),
        /*crypto_config=*/nullptr, session_creation_initiator_,
        optional_record_);
    return session_attempt_->Start(base::BindSingleUse(
        &DirectJob::OnSessionAttemptComplete, weak_factory_.GetWeakHandle()));
  }
  return ERR_DNS_NO_MATCHING_SUPPORTED_ALPN;
}

void QuicSessionPool::DirectJob::OnResolveHostComplete(int rv) {
  next_state_ = State::kResolveHostComplete;
  const int result = DoLoop(rv);
  // The callback below may destroy the job.
  base::WeakHandle<DirectJob> self = weak_factory_.GetWeakHandle();
  // A request's callback may cancel other requests.
  for (QuicSessionRequest* request : std::set<QuicSessionRequest*>(requests())) {
    if (!self.get()) return;
    if (!requests().contains(request)) continue;
    request->OnHostResolutionComplete(result, dns_resolution_start_,
                                      dns_resolution_end_);
  }
  if (self.get() && result != ERR_IO_PENDING && callback_)
    std::move(callback_).Run(result > 0 ? OK : result);
}

void QuicSessionPool::DirectJob::OnSessionAttemptComplete(int rv) {
  CHECK(rv != ERR_IO_PENDING);
  if (callback_) std::move(callback_).Run(rv);
}

// ProxyJob --------------------------------------------------------------------

QuicSessionPool::ProxyJob::ProxyJob(
    QuicSessionPool* pool, QuicVersion target_version, QuicSessionAliasKey key,
    int32_t proxy_annotation_tag,
    SessionCreationInitiator session_creation_initiator,
    std::optional<HttpRequestInfoOptionalRecord> optional_record,
    int cert_verify_flags,
    const HttpUserAgentSettings* http_user_agent_settings,
    NetRequestPriority priority,
    std::unique_ptr<QuicCryptoClientConfigHandle> crypto_config,
    const SourcedNetLog& net_log)
    : Job(pool, std::move(key), std::move(crypto_config), priority, net_log,
          NetLogSourceType::QUIC_SESSION_POOL_PROXY_JOB),
      target_version_(target_version),
      proxy_annotation_tag_(proxy_annotation_tag),
      session_creation_initiator_(session_creation_initiator),
      optional_record_(std::move(optional_record)),
      cert_verify_flags_(cert_verify_flags),
      http_user_agent_settings_(http_user_agent_settings) {
  CHECK(!QuicVersionToAlpn(target_version_).empty())
      << "a proxied session speaks a known version";
}

QuicSessionPool::ProxyJob::~ProxyJob() {
  if (connect_event_open_) EndConnectEvent(ERR_ABORTED);
}

int QuicSessionPool::ProxyJob::Run(NetCompletionCallback callback) {
  next_state_ = State::kCreateProxySession;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
  } else {
    EndConnectEvent(rv);
  }
  return rv > 0 ? OK : rv;
}

void QuicSessionPool::ProxyJob::EndConnectEvent(int rv) {
  if (!connect_event_open_) return;
  connect_event_open_ = false;
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CONNECT, rv);
}

void QuicSessionPool::ProxyJob::PopulateNetErrorDetails(
    NetErrorDetails* details) const {
  // The proxy's own failure says most; then the proxy session's state;
  // then the tunnelled attempt's.
  if (proxy_net_error_details_.quic_connection_error != QUIC_NO_ERROR) {
    *details = proxy_net_error_details_;
    return;
  }
  if (proxy_session_) {
    proxy_session_->PopulateNetErrorDetails(details);
    if (details->quic_connection_error != QUIC_NO_ERROR) return;
  }
  if (session_attempt_) session_attempt_->PopulateNetErrorDetails(details);
}

void QuicSessionPool::ProxyJob::SetRequestExpectations(
    QuicSessionRequest* request) {
  if (!session_attempt_ || !session_attempt_->session_creation_finished())
    request->ExpectQuicSessionCreation();
}

NetCompletionCallback QuicSessionPool::ProxyJob::IOCallback() {
  return base::BindSingleUse(&ProxyJob::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

int QuicSessionPool::ProxyJob::DoLoop(int rv) {
  do {
    const State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kCreateProxySession:
        CHECK_EQ(rv, OK);
        rv = DoCreateProxySession();
        break;
      case State::kCreateProxySessionComplete:
        rv = DoCreateProxySessionComplete(rv);
        break;
      case State::kCreateProxyStream:
        CHECK_EQ(rv, OK);
        rv = DoCreateProxyStream();
        break;
      case State::kCreateProxyStreamComplete:
        rv = DoCreateProxyStreamComplete(rv);
        break;
      case State::kAttemptSession:
        CHECK_EQ(rv, OK);
        rv = DoAttemptSession();
        break;
      case State::kNone:
        CHECK(false) << "no state to run";
    }
  } while (next_state_ != State::kNone && rv != ERR_IO_PENDING);
  return rv;
}

int QuicSessionPool::ProxyJob::DoCreateProxySession() {
  next_state_ = State::kCreateProxySessionComplete;
  net_log_.BeginEvent(NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CONNECT);
  connect_event_open_ = true;
  const QuicSessionKey& session_key = key_.session_key;
  auto [prefix, last] = session_key.proxy_chain.SplitLast();
  const HostAndPort& proxy = last.host_and_port();
  url::SchemeHostPortTuple destination(
      "https", proxy.host(), proxy.port(),
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  net_log_.BeginEventWithStringParams(
      NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CREATE_PROXY_SESSION,
      "destination", destination.Serialize());
  // A session to a proxy for a further hop carries no partition: the
  // hop's own session has it.
  const NetworkAnonymizationKey partition =
      session_key.session_usage == QuicSessionUsage::kProxy
          ? NetworkAnonymizationKey()
          : session_key.network_anonymization_key;
  proxy_session_request_ = std::make_unique<QuicSessionRequest>(pool_);
  return proxy_session_request_->Request(
      std::move(destination), kQuicVersionRfcV1, prefix, proxy_annotation_tag_,
      http_user_agent_settings_, QuicSessionUsage::kProxy,
      session_key.privacy_mode, priority_, session_key.socket_tag, partition,
      session_key.secure_dns_policy, session_key.require_dns_https_alpn,
      cert_verify_flags_ | kCertVerifyDisableNetworkFetches,
      url::CanonicalURL("https://" + proxy.ToString() + "/"), net_log_,
      &proxy_net_error_details_, session_creation_initiator_, optional_record_,
      NetCompletionCallback(), IOCallback());
}

int QuicSessionPool::ProxyJob::DoCreateProxySessionComplete(int rv) {
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CREATE_PROXY_SESSION, rv);
  if (rv == OK) {
    next_state_ = State::kCreateProxyStream;
    proxy_session_ = proxy_session_request_->ReleaseSessionHandle();
    // The session closed between its completion and now.
    if (!proxy_session_) rv = ERR_CONNECTION_CLOSED;
  }
  proxy_session_request_.reset();
  if (rv != OK) next_state_ = State::kNone;
  return rv;
}

int QuicSessionPool::ProxyJob::DoCreateProxyStream() {
  next_state_ = State::kCreateProxyStreamComplete;
  // Tunnelled packets are not replayed: the proxy's handshake is confirmed
  // first.
  return proxy_session_->RequestStream(/*requires_confirmation=*/true,
                                       IOCallback(), proxy_annotation_tag_);
}

int QuicSessionPool::ProxyJob::DoCreateProxyStreamComplete(int rv) {
  if (rv != OK) return rv;
  proxy_stream_ = proxy_session_->ReleaseStream();
  if (!proxy_stream_ || !proxy_stream_->IsOpen()) return ERR_CONNECTION_CLOSED;
  next_state_ = State::kAttemptSession;
  return OK;
}

int QuicSessionPool::ProxyJob::DoAttemptSession() {
  IPEndPoint local;
  if (const int rv = proxy_session_->GetSelfAddress(&local); rv != OK) return rv;
  IPEndPoint peer;
  if (const int rv = proxy_session_->GetPeerAddress(&peer); rv != OK) return rv;
  session_attempt_ = std::make_unique<QuicSessionAttempt>(
      this, local, peer, target_version_, cert_verify_flags_,
      std::move(proxy_stream_), http_user_agent_settings_,
      session_creation_initiator_, optional_record_);
  return session_attempt_->Start(base::BindSingleUse(
      &ProxyJob::OnSessionAttemptComplete, weak_factory_.GetWeakHandle()));
}

void QuicSessionPool::ProxyJob::OnIOComplete(int rv) {
  rv = DoLoop(rv);
  if (rv == ERR_IO_PENDING) return;
  EndConnectEvent(rv);
  if (callback_) std::move(callback_).Run(rv > 0 ? OK : rv);
}

void QuicSessionPool::ProxyJob::OnSessionAttemptComplete(int rv) {
  CHECK(rv != ERR_IO_PENDING);
  EndConnectEvent(rv);
  if (callback_) std::move(callback_).Run(rv);
}

}  // namespace net
