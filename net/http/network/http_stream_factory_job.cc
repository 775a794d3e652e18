/*
 * Runs one attempt to get an HTTP stream, or a preconnect, through a state machine: check the
 * port, wait for the delegate's leave, connect, then wrap the connection in a stream. Start or
 * Preconnect enters the machine, and DoLoop steps it until a step fails, finishes or returns
 * ERR_IO_PENDING, after which a callback re-enters through RunLoop. The connection comes from the
 * QUIC pool, an existing HTTP/2 session or a socket pool, and the choice shapes the later states.
 * Outcomes reach the delegate mostly through posted tasks on weak handles, so destroying the job
 * drops them. Session histograms are recorded as each job ends.
 */
#include "net/http/network/http_stream_factory_job.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/port_util.h"
#include "net/base/request_priority.h"
#include "net/base/url_util.h"
#include "net/http/network/http_basic_stream.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/proxy_fallback.h"
#include "net/http/websocket_handshake_stream_create_helper.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/bidirectional_stream_quic_impl.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_request.h"
#include "net/socket/pools/client_socket_pool_manager.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/spdy/bidirectional_stream_spdy_impl.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/ssl/ssl_cert_request_info.h"

namespace net {

namespace {

// While enabled, this holds a preconnect to a secure origin down to one connection until the
// server properties have been initialized. Preconnect reads it.
constinit const base::Feature kLimitEarlyPreconnects{
    "LimitEarlyPreconnects", base::FEATURE_ENABLED_BY_DEFAULT};

}  // namespace

// Takes a finished job's outcome and writes two groups of metrics. The creation group needs
// success and a session that was not reused; the preconnect group needs a preconnect to a matching
// host, and there failures and reuse count too.
void RecordJobSessionHistograms(const JobSessionOutcome& outcome) {
  const std::string protocol = outcome.quic ? ".Quic" : ".Spdy";
  const bool search_host = IsMakerMainHost(outcome.host);
  if (outcome.result == OK && !outcome.reused) {
    const std::string prefix = "Net.SessionCreate" + protocol;
    const std::string suffix = search_host ? ".TalvioHost" : "";
    // A hash of -1 means that no annotation was given. The sparse sample is then left out, while
    // the boolean is recorded either way, so the share of unannotated sessions can still be read.
    const bool annotated = outcome.traffic_annotation_hash != -1;
    if (annotated) {
      base::RecordHistogramSparse(prefix + ".TrafficAnnotation" + suffix,
                                  outcome.traffic_annotation_hash);
    }
    base::RecordHistogramBoolean(prefix + ".HasTrafficAnnotation" + suffix,
                                 annotated);
  }
  if (!outcome.preconnect || !search_host) return;
  const std::string preconnect = "Net.SessionCreate.TalvioSearch.Preconnect2";
  if (outcome.quic) {
    const std::string completion = preconnect + ".Quic.CompletionResult";
    // Net errors are negative, so the sign is flipped to get a non-negative sample: OK stays 0 and
    // ERR_CONNECTION_CLOSED, -100, is recorded as 100.
    base::RecordHistogramSparse(completion, -outcome.result);
    base::RecordHistogramSparse(
        completion + (outcome.dns_alpn_h3 ? ".PreconnectDnsAlpnH3Job"
                                          : ".PreconnectJob"),
        -outcome.result);
  }
  base::RecordHistogramBoolean(preconnect + protocol + ".IsSessionReused",
                               outcome.reused);
}

namespace {

}  // namespace

// Gives the job type's name for the "type" parameter in the net log. The switch has no default, so
// compilers that check enum switches can point out a newly added type; a value outside the enum
// falls through to the empty string.
const char* JobTypeText(JobType type) {
  switch (type) {
    case JobType::MAIN:
      return "main";
    case JobType::ALTERNATIVE:
      return "alternative";
    case JobType::DNS_ALPN_H3:
      return "dns_alpn_h3";
    case JobType::PRECONNECT:
      return "preconnect";
    case JobType::PRECONNECT_DNS_ALPN_H3:
      return "preconnect_dns_alpn_h3";
    case JobType::WEBSOCKET_OVER_HTTP3:
      return "ws_over_h3";
  }
  return "";
}

// Forwards its arguments unchanged. The new job is idle: it does no network work until Start or
// Preconnect is called on it.
std::unique_ptr<HttpStreamFactory::Job> HttpStreamFactory::JobFactory::CreateJob(
    Job::Delegate* delegate, JobType job_type, HttpNetworkSession* session,
    const StreamRequestInfo& request_info, NetRequestPriority priority,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    url::SchemeHostPortTuple destination, NextProto alternative_protocol,
    bool is_websocket, bool enable_ip_based_pooling, NetLog* net_log) {
  return std::make_unique<Job>(delegate, job_type, session, request_info,
                               priority, proxy_info, allowed_bad_certs,
                               std::move(destination), alternative_protocol,
                               is_websocket, enable_ip_based_pooling, net_log);
}

// Settles the job's route once, from the request, proxy and job type. Several initializers read
// other members, such as session_, destination_, request_origin_ and using_quic_, and C++
// initializes members in the order of their declaration, so that order must keep those ahead of
// their readers. QUIC wins over HTTP/2: with using_quic_ set, expect_spdy_ stays false. IP-based
// pooling is kept for direct routes alone, whatever the caller asked.
HttpStreamFactory::Job::Job(
    Delegate* delegate, JobType job_type, HttpNetworkSession* session,
    const StreamRequestInfo& request_info, NetRequestPriority priority,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    url::SchemeHostPortTuple destination, NextProto alternative_protocol,
    bool is_websocket, bool enable_ip_based_pooling, NetLog* net_log)
    : request_info_(request_info),
      request_origin_(request_info.url),
      priority_(priority),
      proxy_info_(proxy_info),
      allowed_bad_certs_(allowed_bad_certs),
      net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::HTTP_STREAM_JOB)),
      connection_(std::make_unique<ClientSocketHandle>()),
      session_(session),
      destination_(std::move(destination)),
      delegate_(delegate),
      job_type_(job_type),
      is_websocket_(is_websocket),
      using_ssl_(request_info.url.HasScheme("https") ||
                 request_info.url.HasScheme("wss")),
      enable_ip_based_pooling_(enable_ip_based_pooling &&
                               proxy_info.is_direct()),
      spdy_session_key_(GetSpdySessionKey(
          !proxy_info.is_empty() ? proxy_info.proxy_chain()
                                  : ProxyChain::Direct(),
          request_info.url, request_origin_, request_info)),
      using_quic_(alternative_protocol == NextProto::kProtoQUIC ||
                  session_->ShouldForceQuic(destination_, proxy_info_,
                                            is_websocket_) ||
                  job_type == JobType::DNS_ALPN_H3 ||
                  job_type == JobType::PRECONNECT_DNS_ALPN_H3 ||
                  job_type == JobType::WEBSOCKET_OVER_HTTP3),
      expect_spdy_(alternative_protocol == NextProto::kProtoHTTP2 &&
                   !using_quic_) {
  CHECK(delegate_);
  // A DNS-ALPN-H3 job has no version of its own: the QUIC pool takes the
  // one the DNS HTTPS ALPN hints name, and none from an address record.
  if (job_type == JobType::DNS_ALPN_H3 ||
      job_type == JobType::PRECONNECT_DNS_ALPN_H3) {
    quic_version_ = 0;
  }
}

// True for a plain "http" URL through exactly one HTTP or HTTPS proxy, where the request is sent
// to the proxy itself and no tunnel is opened. An invalid chain or one of two hops gives false,
// and so does an "https" URL.
bool HttpStreamFactory::Job::IsGetToProxy(const ProxyChain& proxy_chain,
                                          const url::CanonicalURL& url) {
  if (!proxy_chain.IsValid() || proxy_chain.length() != 1) return false;
  const ProxyEndpointScheme scheme = proxy_chain.First().scheme();
  return (scheme == ProxyEndpointScheme::Http ||
          scheme == ProxyEndpointScheme::Https) &&
         url.HasScheme("http");
}

// Convenience overload for callers without a separate origin: it derives the origin from the URL,
// so both always agree.
SpdySessionKey HttpStreamFactory::Job::GetSpdySessionKey(
    const ProxyChain& proxy_chain, const url::CanonicalURL& origin_url,
    const StreamRequestInfo& request_info) {
  return GetSpdySessionKey(proxy_chain, origin_url,
                           url::SchemeHostPortTuple(origin_url), request_info);
}

SpdySessionKey HttpStreamFactory::Job::GetSpdySessionKey(
    const ProxyChain& proxy_chain, const url::CanonicalURL& origin_url,
    const url::SchemeHostPortTuple& origin,
    const StreamRequestInfo& request_info) {
  // A plain "http" GET through a single HTTPS proxy goes to the proxy as
  // an ordinary request, so it may share the proxy's own HTTP/2 session.
  if (IsGetToProxy(proxy_chain, origin_url) &&
      proxy_chain.Last().scheme() == ProxyEndpointScheme::Https) {
    // The key names the proxy as the host with a direct chain. For an "http" URL on host a through
    // HTTPS proxy p:443, the key is for p:443 with kProxy usage, so requests to other plain hosts
    // through p can match it. Privacy mode is fixed to disabled, so the request's own mode does
    // not split these sessions.
    return SpdySessionKey(proxy_chain.Last().host_and_port(),
                          PrivacyMode::kDisabled, ProxyChain::Direct(),
                          SessionUsage::kProxy, SocketTag(),
                          request_info.network_anonymization_key,
                          request_info.secure_dns_policy,
                          /*disable_cert_verification_network_fetches=*/true);
  }
  // In the general case the key names the origin and carries the whole proxy chain. The same host
  // reached directly and through a proxy thus gets two different keys and does not share a
  // session.
  return SpdySessionKey(
      HostAndPort(origin.host(), origin.port()), request_info.privacy_mode,
      proxy_chain, SessionUsage::kDestination, SocketTag(),
      request_info.network_anonymization_key, request_info.secure_dns_policy,
      (request_info.load_flags & kLoadFlagDisableCertNetworkFetches) != 0);
}

// May run in any state. Callbacks bound to weak handles are dropped with the job, so what remains
// is to close the log event and give back the connection, stream and session request.
HttpStreamFactory::Job::~Job() {
  if (started_) net_log_.EndEvent(NetLogEventType::HTTP_STREAM_JOB);
  // A job stopped on a certificate error still holds the socket with the rejected certificate.
  // Disconnecting it first keeps it from going back to the pool as a reusable idle socket when the
  // handle is released.
  if (next_state_ == STATE_WAITING_USER_ACTION && connection_ &&
      connection_->socket()) {
    connection_->socket()->Disconnect();
  }
  connection_.reset();
  // RunLoop sets STATE_DONE on success. In any other state a stream may be half set up, so it is
  // closed as not reusable.
  if (stream_ && next_state_ != STATE_DONE) stream_->Close(true);
  spdy_session_request_.reset();
}

bool HttpStreamFactory::Job::IsPreconnecting() const {
  return job_type_ == JobType::PRECONNECT ||
         job_type_ == JobType::PRECONNECT_DNS_ALPN_H3;
}

// Entry point for jobs that must deliver a stream. stream_type_ has to be set before the loop
// runs, because stream creation and the final callback both depend on it. started_ also tells the
// destructor to end the log event; Preconnect leaves it unset.
void HttpStreamFactory::Job::Start(StreamType stream_type) {
  started_ = true;
  stream_type_ = stream_type;
  SourcedNetLog* controller_log = delegate_->GetNetLog();
  // The two logs are tied in both directions: the job's begin event carries the controller's
  // source, and the controller's log refers to the job's source.
  if (controller_log) {
    if (net_log_.IsCapturing()) {
      base::DictValue params = controller_log->source().ToEventParameters();
      params.SetString("logical_destination",
                       request_origin_.Serialize());
      params.SetString("destination", destination_.Serialize());
      params.SetBool("expect_spdy", expect_spdy_);
      params.SetBool("using_quic", using_quic_);
      params.SetStringView("priority", NetRequestPriorityToString(priority_));
      params.SetStringView("type", JobTypeText(job_type_));
      net_log_.net_log()->AddEntryNow(NetLogEventType::HTTP_STREAM_JOB,
                                      net_log_.source(), NetLogEventPhase::BEGIN,
                                      std::move(params));
    }
    controller_log->AddEventReferencingSource(
        NetLogEventType::HTTP_STREAM_REQUEST_STARTED_JOB, net_log_.source());
  }
  // The loop is entered from the initial state alone, so a second call while the job is waiting
  // does not restart it.
  if (next_state_ == STATE_NONE) {
    next_state_ = STATE_START;
    RunLoop(OK);
  }
}

void HttpStreamFactory::Job::Preconnect(int num_streams) {
  // One connection first where more would be wasted: the server can
  // multiplex, or (for a secure scheme) nothing is known of it yet.
  HttpServerProperties* properties = session_->http_server_properties();
  const url::SchemeHostPortTuple origin(request_info_.url);
  // Examples with num_streams 4: a secure URL before the properties are initialized gives 1; once
  // they are, it gives 4 unless the server is known to prioritize requests, which gives 1 again. A
  // plain "http" URL skips the early limit and depends on the prioritizing check alone.
  const bool limit_early =
      base::IsFeatureEnabled(kLimitEarlyPreconnects) &&
      !properties->IsInitialized() && request_info_.url.HasSecureTransportScheme();
  num_streams_ = limit_early || properties->CanPrioritizeRequests(
                                    origin, request_info_.network_anonymization_key)
                     ? 1
                     : num_streams;
  if (next_state_ == STATE_NONE) {
    next_state_ = STATE_START;
    RunLoop(OK);
  }
}

// Called by the owner of a job for which ShouldWait returned true. The check stops a resume in any
// other state, which would feed a result to a step that did not ask for it.
void HttpStreamFactory::Job::Resume() {
  CHECK_EQ(next_state_, STATE_WAIT_COMPLETE);
  OnIOComplete(OK);
}

void HttpStreamFactory::Job::Orphan() {
  net_log_.AddEntry(NetLogEventType::HTTP_STREAM_JOB_ORPHANED);
  // Nobody waits for this job's stream, so new sessions need not wake it.
  spdy_session_request_.reset();
}

// The new value is kept in every case, since later pool requests and the choice of task runner
// read priority_. It is passed on to the socket pool just while the handle has a pool but no
// socket yet; after that there is no queued request to reorder.
void HttpStreamFactory::Job::SetPriority(NetRequestPriority priority) {
  priority_ = priority;
  if (connection_ && connection_->is_initialized() == false &&
      connection_->pool()) {
    connection_->SetPriority(priority);
  }
}

// Reports progress for a job in its connect or stream creation step. A job that is held back by
// the delegate or throttled for HTTP/2 sits in another state and so counts as IDLE.
LoadState HttpStreamFactory::Job::GetLoadState() const {
  switch (next_state_) {
    case STATE_INIT_CONNECTION_COMPLETE:
    case STATE_CREATE_STREAM_COMPLETE:
      // A QUIC job's session is made by the QUIC pool, not a socket pool.
      if (using_quic_) return LoadState::CONNECTING;
      return connection_ && connection_->pool() ? connection_->GetLoadState()
                                                : LoadState::IDLE;
    default:
      return LoadState::IDLE;
  }
}

// Continues a tunnel after the proxy's challenge has been answered. The closure is used up by the
// call, so each restart needs a new challenge to have come through OnNeedsProxyAuthCallback first;
// without one the check fails. The result arrives later through the connection's callback, hence
// ERR_IO_PENDING.
int HttpStreamFactory::Job::RestartTunnelWithProxyAuth() {
  CHECK(restart_with_auth_callback_);
  std::move(restart_with_auth_callback_).Run();
  return ERR_IO_PENDING;
}

// Builds a group key from the destination and the request's privacy, partition, DNS and
// certificate settings, so that sockets opened under other settings for the same host do not
// count.
bool HttpStreamFactory::Job::TargettedSocketGroupHasActiveSocket() const {
  ClientSocketPool::GroupKey key(
      destination_, request_info_.privacy_mode,
      request_info_.network_anonymization_key, request_info_.secure_dns_policy,
      (request_info_.load_flags & kLoadFlagDisableCertNetworkFetches) != 0);
  return session_->GetSocketPool(SocketPoolType::kNormal,
                                 proxy_info_.proxy_chain())
      ->HasActiveSocket(key);
}

bool HttpStreamFactory::Job::HasAvailableSpdySession() const {
  return CanUseExistingSpdySession() &&
         session_->spdy_session_pool()->HasAvailableSession(
             spdy_session_key_, enable_ip_based_pooling_, is_websocket_);
}

bool HttpStreamFactory::Job::CanUseExistingSpdySession() const {
  if (session_->http_server_properties()->RequiresHttp11(
          request_origin_, request_info_.network_anonymization_key)) {
    return false;
  }
  // A WebSocket rides an existing HTTP/2 session only over TLS.
  if (is_websocket_) return request_info_.url.HasScheme("wss");
  if (request_info_.url.HasScheme("https")) return true;
  // A plain "http" request qualifies when it goes through a single HTTPS proxy, matching the case
  // where GetSpdySessionKey builds a key for the proxy itself. Direct "http" does not, so it
  // cannot pick up a session made for the secure site on the same host.
  return !proxy_info_.is_empty() && !proxy_info_.is_direct() &&
         proxy_info_.proxy_chain().length() == 1 &&
         proxy_info_.proxy_chain().Last().scheme() ==
             ProxyEndpointScheme::Https;
}

// Names the server under which HTTP/2 support is stored and looked up. The host and port come from
// the session key, so for a plain request sent to an HTTPS proxy this is the proxy and not the
// origin. Reader and writer both use this method and therefore agree on the entry.
url::SchemeHostPortTuple HttpStreamFactory::Job::SpdyServer() const {
  const HostAndPort& host_port = spdy_session_key_.host_port_pair();
  return url::SchemeHostPortTuple(using_ssl_ ? "https" : "http",
                                  std::string(host_port.host()),
                                  host_port.port(),
                                  url::SchemeHostPortTuple::kCheckCanonicalization);
}

// True when the server is recorded as speaking HTTP/2 and this job has not been resumed yet. The
// resumed flag limits a job to one throttling pause.
bool HttpStreamFactory::Job::ShouldThrottleConnectForSpdy() const {
  if (init_connection_already_resumed_) return false;
  return session_->http_server_properties()->GetSupportsSpdy(
      SpdyServer(), request_info_.network_anonymization_key);
}

// Ends the throttling pause. Both the delayed task and the closure given to the session pool lead
// here, and whichever comes first does the work. The flag is set before the loop runs, so the
// later call, or one after OnSpdySessionAvailable, does nothing.
void HttpStreamFactory::Job::ResumeInitConnection() {
  if (init_connection_already_resumed_) return;
  net_log_.AddEntry(NetLogEventType::HTTP_STREAM_JOB_RESUME_INIT_CONNECTION);
  init_connection_already_resumed_ = true;
  OnIOComplete(OK);
}

// Called through the session request when a session for this job's key turns up while the job is
// throttled or connecting. The job drops its own connection and goes straight to stream creation.
void HttpStreamFactory::Job::OnSpdySessionAvailable(
    base::WeakHandle<SpdySession> spdy_session) {
  // The handle is weak, so it is empty if the session has already gone; the job then carries on
  // with its own connection.
  if (!spdy_session) return;
  net_log_.AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_JOB_HTTP2_SESSION_AVAILABLE,
      spdy_session->net_log().source());
  // The connection this job was opening is not needed any more.
  if (connection_) connection_->ResetAndCloseSocket();
  // A throttling task may still be queued. With the flag set it returns early and cannot push a
  // result into a loop that has moved on.
  init_connection_already_resumed_ = true;
  spdy_session_request_.reset();
  if (IsPreconnecting()) {
    // Another job's session serves what this preconnect would have opened.
    existing_spdy_session_ = spdy_session;
    RecordJobSessionHistograms(SessionOutcome(OK));
    OnPreconnectsComplete(OK);
    return;
  }
  negotiated_protocol_ = NextProto::kProtoHTTP2;
  existing_spdy_session_ = spdy_session;
  next_state_ = STATE_CREATE_STREAM;
  RunLoop(OK);
}

// The completion callback handed to the pools. They bind it to a weak handle, so a completion that
// arrives after the job is destroyed is ignored.
void HttpStreamFactory::Job::OnIOComplete(int result) { RunLoop(result); }

// Gathers what the histograms need from the job's members. It must be taken before the job is
// handed over, and it relies on using_existing_spdy_session_ because stream creation clears
// existing_spdy_session_ on its way out.
JobSessionOutcome HttpStreamFactory::Job::SessionOutcome(int result) const {
  JobSessionOutcome outcome;
  outcome.result = result;
  outcome.quic = using_quic_;
  // A QUIC job reuses the pool's session; any other one a held HTTP/2
  // session, which a preconnect keeps to the end.
  outcome.reused = using_quic_ ? using_existing_quic_session_
                               : using_existing_spdy_session_ ||
                                     static_cast<bool>(existing_spdy_session_);
  outcome.preconnect = IsPreconnecting();
  outcome.dns_alpn_h3 = job_type_ == JobType::PRECONNECT_DNS_ALPN_H3;
  outcome.host = destination_.host();
  outcome.traffic_annotation_hash = request_info_.traffic_annotation_hash;
  return outcome;
}

// Runs the machine and turns its final result into one posted delegate call. Posting matters: the
// caller may still be inside Start or a pool callback, and the delegate may destroy the job when
// it hears the outcome.
void HttpStreamFactory::Job::RunLoop(int result) {
  result = DoLoop(result);
  // The job is not finished. Some callback, resume or timer holds the next step, and nothing may
  // be reported yet.
  if (result == ERR_IO_PENDING) return;
  // With a final result in hand, a session arriving later must not start the machine a second
  // time.
  spdy_session_request_.reset();

  RecordJobSessionHistograms(SessionOutcome(result));

  auto runner = StreamFactoryJobTaskRunner(priority_);
  // This test comes before those on the result, so a preconnect reports certificate and client
  // certificate errors as plain results and not through the callbacks that need a decision.
  if (IsPreconnecting()) {
    runner->PostTask(FROM_HERE,
                     base::BindSingleUse(&Job::OnPreconnectsComplete,
                                         weak_factory_.GetWeakHandle(), result));
    return;
  }
  if (IsCertificateNetError(result)) {
    SSLInfo ssl_info;
    if (connection_ && connection_->socket())
      connection_->socket()->GetTlsInfo(&ssl_info);
    // The job stays parked with its socket while the delegate deals with the error. The state also
    // tells the destructor to disconnect that socket.
    next_state_ = STATE_WAITING_USER_ACTION;
    runner->PostTask(
        FROM_HERE,
        base::BindSingleUse(&Job::OnCertificateErrorCallback,
                            weak_factory_.GetWeakHandle(), result, ssl_info));
    return;
  }
  if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    runner->PostTask(
        FROM_HERE, base::BindSingleUse(&Job::OnNeedsClientAuthCallback,
                                       weak_factory_.GetWeakHandle(),
                                       connection_->ssl_cert_request_info()));
    return;
  }
  if (result == OK) {
    // Marks the stream as complete, so the destructor will not force it closed.
    next_state_ = STATE_DONE;
    if (stream_type_ == StreamType::BIDIRECTIONAL_STREAM) {
      // An HTTP/1.1 connection carries no bidirectional stream.
      if (!bidirectional_stream_impl_) {
        runner->PostTask(
            FROM_HERE, base::BindSingleUse(&Job::OnStreamFailedCallback,
                                           weak_factory_.GetWeakHandle(),
                                           static_cast<int>(ERR_FAILED)));
        return;
      }
      runner->PostTask(
          FROM_HERE,
          base::BindSingleUse(&Job::OnBidirectionalStreamImplReadyCallback,
                              weak_factory_.GetWeakHandle()));
      return;
    }
    runner->PostTask(FROM_HERE,
                     base::BindSingleUse(&Job::OnStreamReadyCallback,
                                         weak_factory_.GetWeakHandle(),
                                         base::MonotonicNow()));
    return;
  }
  runner->PostTask(FROM_HERE,
                   base::BindSingleUse(&Job::OnStreamFailedCallback,
                                       weak_factory_.GetWeakHandle(), result));
}

// Runs steps until one is pending or names no successor. Each step receives the previous step's
// result, and the states that check for OK are those entered only after success.
int HttpStreamFactory::Job::DoLoop(int result) {
  CHECK_NE(next_state_, STATE_NONE);
  int rv = result;
  do {
    const State state = next_state_;
    // Cleared before each step, so a step must name its successor to go on. A step that just
    // returns an error therefore ends the loop, as DoStart does with ERR_UNSAFE_PORT.
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_START:
        CHECK_EQ(OK, rv);
        rv = DoStart();
        break;
      case STATE_WAIT:
        CHECK_EQ(OK, rv);
        rv = DoWait();
        break;
      case STATE_WAIT_COMPLETE:
        rv = DoWaitComplete(rv);
        break;
      case STATE_INIT_CONNECTION:
        CHECK_EQ(OK, rv);
        rv = DoInitConnection();
        break;
      case STATE_INIT_CONNECTION_COMPLETE:
        rv = DoInitConnectionComplete(rv);
        break;
      case STATE_WAITING_USER_ACTION:
        // Puts the state back and reports pending, so the loop cannot move a parked job forward.
        rv = ERR_IO_PENDING;
        next_state_ = STATE_WAITING_USER_ACTION;
        break;
      case STATE_CREATE_STREAM:
        CHECK_EQ(OK, rv);
        rv = DoCreateStream();
        break;
      case STATE_CREATE_STREAM_COMPLETE:
        rv = DoCreateStreamComplete(rv);
        break;
      default:
        CHECK(false) << "bad job state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

// Refuses blocked ports before the delegate is asked or a connection is opened. The port tested is
// the destination's, which for an alternative service can differ from the one in the URL.
int HttpStreamFactory::Job::DoStart() {
  if (!IsPortAllowed(destination_.port())) return ERR_UNSAFE_PORT;
  next_state_ = STATE_WAIT;
  return OK;
}

int HttpStreamFactory::Job::DoWait() {
  // Set before asking the delegate, because Resume checks for exactly this state. If no wait is
  // needed, the loop goes on to the same state at once.
  next_state_ = STATE_WAIT_COMPLETE;
  const bool should_wait = delegate_->ShouldWait(this);
  net_log_.AddEntryWithBoolParams(NetLogEventType::HTTP_STREAM_JOB_WAITING,
                                  NetLogEventPhase::BEGIN, "should_wait",
                                  should_wait);
  return should_wait ? ERR_IO_PENDING : OK;
}

int HttpStreamFactory::Job::DoWaitComplete(int result) {
  net_log_.EndEvent(NetLogEventType::HTTP_STREAM_JOB_WAITING);
  CHECK_EQ(OK, result);
  next_state_ = STATE_INIT_CONNECTION;
  return OK;
}

// Wraps the connect step so that the delegate hears of it on every return path. The value may be
// ERR_IO_PENDING, which tells the delegate that the attempt is under way. The two flags are read
// after the call because the QUIC path sets them.
int HttpStreamFactory::Job::DoInitConnection() {
  net_log_.BeginEvent(NetLogEventType::HTTP_STREAM_JOB_INIT_CONNECTION);
  const int rv = DoInitConnectionImpl();
  // A QUIC job reports its connection once the news it waits for came.
  if (!expect_on_quic_host_resolution_ && !expect_on_quic_session_created_)
    delegate_->OnConnectionInitialized(this, rv);
  return rv;
}

// Picks the source of the connection in order of cost: the QUIC pool if the job is a QUIC one,
// then an existing HTTP/2 session, then a throttling pause, and last a new socket.
int HttpStreamFactory::Job::DoInitConnectionImpl() {
  // The default successor, set up front so that both an immediate result and a later callback land
  // in DoInitConnectionComplete. The throttled and session branches below override it.
  next_state_ = STATE_INIT_CONNECTION_COMPLETE;
  if (using_quic_) return DoInitQuicConnection();
  if (CanUseExistingSpdySession()) {
    SpdySessionPool* pool = session_->spdy_session_pool();
    if (!existing_spdy_session_) {
      // A request is registered once per job. On the second pass, after a throttling pause, it
      // already exists, so the job does not throttle again and goes on to open its own socket.
      if (!spdy_session_request_) {
        const bool should_throttle = ShouldThrottleConnectForSpdy();
        bool is_blocking = false;
        existing_spdy_session_ = pool->RequestSession(
            spdy_session_key_, enable_ip_based_pooling_, is_websocket_,
            net_log_,
            should_throttle
                ? base::BindReusable(&Job::ResumeInitConnection,
                                     weak_factory_.GetWeakHandle())
                : base::ReusableClosure(),
            this, &spdy_session_request_, &is_blocking);
        // Another job is already connecting to a server believed to speak
        // HTTP/2: give its session a moment before connecting too.
        if (!existing_spdy_session_ && should_throttle && !is_blocking) {
          net_log_.AddEntry(NetLogEventType::HTTP_STREAM_JOB_THROTTLED);
          // Repeats the whole step after the pause. Three things can end it: the delayed task, the
          // closure given to the pool, or OnSpdySessionAvailable, which skips the connect
          // altogether.
          next_state_ = STATE_INIT_CONNECTION;
          StreamFactoryJobTaskRunner(priority_)->PostDelayedTask(
              FROM_HERE,
              base::BindSingleUse(&Job::ResumeInitConnection,
                                  weak_factory_.GetWeakHandle()),
              kHttp2Throttle);
          return ERR_IO_PENDING;
        }
      } else if (enable_ip_based_pooling_) {
        // During the pause another host's session may have become usable for this key through a
        // shared IP address, so the pool is searched again before a socket is opened.
        existing_spdy_session_ = pool->FindAvailableSession(
            spdy_session_key_, /*enable_ip_based_pooling=*/true,
            is_websocket_, net_log_);
      }
    }
    if (existing_spdy_session_) {
      MaybeRegisterKeepAliveObserver();
      spdy_session_request_.reset();
      // The session already serves the purpose of a preconnect, so no socket is requested. A
      // normal job instead jumps to stream creation and skips the completion step for connections.
      if (IsPreconnecting()) return OK;
      negotiated_protocol_ = NextProto::kProtoHTTP2;
      next_state_ = STATE_CREATE_STREAM;
      return OK;
    }
  }
  const bool plain_get_to_proxy =
      !using_ssl_ && !is_websocket_ && !proxy_info_.is_direct() &&
      proxy_info_.proxy_chain().length() == 1 &&
      (proxy_info_.proxy_chain().First().scheme() == ProxyEndpointScheme::Http ||
       proxy_info_.proxy_chain().First().scheme() ==
           ProxyEndpointScheme::Https);
  // Examples: an "https" URL through any proxy needs a tunnel, and so does "http" through a chain
  // of two proxies. Plain "http" through one HTTP or HTTPS proxy does not, nor does a direct
  // route.
  establishing_tunnel_ = !plain_get_to_proxy && !proxy_info_.is_direct();

  if (IsPreconnecting()) {
    return PreconnectSocketsForHttpRequest(
        destination_, request_info_.load_flags, priority_, session_,
        proxy_info_, allowed_bad_certs_, request_info_.privacy_mode,
        request_info_.network_anonymization_key,
        request_info_.secure_dns_policy, request_info_.target_network,
        net_log_, num_streams_,
        base::BindSingleUse(&Job::OnPreconnectSocketsComplete,
                            weak_factory_.GetWeakHandle()));
  }
  auto on_done =
      base::BindSingleUse(&Job::OnIOComplete, weak_factory_.GetWeakHandle());
  // Reusable, unlike the completion callback, because a tunnel may be challenged more than once
  // before it stands.
  auto on_proxy_auth = base::BindReusable(&Job::OnNeedsProxyAuthCallback,
                                          weak_factory_.GetWeakHandle());
  // WebSockets take a separate pool call, which has no parameters for the secure DNS policy or
  // socket tag. Both variants fill connection_ and finish through OnIOComplete.
  return is_websocket_
          ? InitSocketHandleForWebSocketRequest(
                destination_, request_info_.load_flags, priority_, session_,
                proxy_info_, allowed_bad_certs_, request_info_.privacy_mode,
                request_info_.network_anonymization_key,
                request_info_.target_network, net_log_, connection_.get(),
                std::move(on_done), on_proxy_auth)
          : InitSocketHandleForHttpRequest(
                destination_, request_info_.load_flags, priority_, session_,
                proxy_info_, allowed_bad_certs_, request_info_.privacy_mode,
                request_info_.network_anonymization_key,
                request_info_.secure_dns_policy, SocketTag(),
                request_info_.target_network, net_log_, connection_.get(),
                std::move(on_done), on_proxy_auth);
}

// Turns the result of the connect step into the next state. Returning without setting one ends the
// job with that result, which is how errors and finished preconnects leave the machine.
int HttpStreamFactory::Job::DoInitConnectionComplete(int result) {
  net_log_.EndEvent(NetLogEventType::HTTP_STREAM_JOB_INIT_CONNECTION);
  establishing_tunnel_ = false;
  // Must be dropped once a connection result is in: otherwise a session arriving later would reset
  // the connection and start stream creation again.
  spdy_session_request_.reset();
  if (using_quic_) {
    // Only a job that wanted a stream looks at the proxy list after a QUIC failure; a failed
    // preconnect just returns its error.
    if (result < 0 && !IsPreconnecting()) {
      quic_request_.reset();
      return MaybeReconsiderQuicProxy(result);
    }
    if (result < 0 || IsPreconnecting()) {
      // A QUIC preconnect is done once the session exists.
      quic_request_.reset();
      return result;
    }
    negotiated_protocol_ = NextProto::kProtoQUIC;
    next_state_ = STATE_CREATE_STREAM;
    return OK;
  }
  if (IsPreconnecting()) {
    // Without error propagation a preconnect always reports success and
    // leaves what it connected idle in the pool.
    if (!base::IsFeatureEnabled(kEnableErrorCodePropagationForPreconnect))
      return OK;
    // The stream creation step makes no stream for a preconnect. Going through it still reports
    // the proxy route as successful and keeps existing_spdy_session_, so the outcome is counted as
    // reused.
    if (existing_spdy_session_) {
      if (result < 0) return result;
      next_state_ = STATE_CREATE_STREAM;
      return OK;
    }
    if (result < 0 || !connection_->is_initialized()) {
      // No session comes of this preconnect: the keep-alive owner may try
      // again.
      MaybeNotifyKeepAliveConnectionFailed();
      return result;
    }
  }

  resolve_error_info_ = connection_->resolve_error_info();
  if (result == OK && connection_->socket()) {
    // An unknown protocol, as on a connection without ALPN, leaves negotiated_protocol_ untouched.
    // Stream creation treats whatever is not HTTP/2 as HTTP/1.x.
    const int proto = connection_->socket()->NegotiatedProtocol();
    if (proto != static_cast<int>(NextProto::kProtoUnknown)) {
      negotiated_protocol_ = static_cast<NextProto>(proto);
      if (net_log_.IsCapturing()) {
        net_log_.AddEventWithStringParams(
            NetLogEventType::HTTP_STREAM_REQUEST_PROTO, "proto",
            negotiated_protocol_ == NextProto::kProtoHTTP2 ? "h2"
            : negotiated_protocol_ == NextProto::kProtoHTTP11 ? "http/1.1"
                                                               : "unknown");
      }
      // WebSockets over HTTP/2 are not carried on this road.
      if (negotiated_protocol_ == NextProto::kProtoHTTP2 && is_websocket_)
        return ERR_NOT_IMPLEMENTED;
    }
  }
  // Only a connection that was made can have negotiated the wrong
  // protocol; a failed one reports its own error.
  if (result == OK && expect_spdy_ &&
      negotiated_protocol_ != NextProto::kProtoHTTP2) {
    return ERR_ALPN_NEGOTIATION_FAILED;
  }
  if (result < 0) {
    // Separates failures of the route from failures behind it. For an "https" URL whose host name
    // does not resolve there is no socket and no SSL error, so the fallback decision is asked.
    // With a bad certificate the error is returned unchanged, and RunLoop can recognise it as a
    // certificate error.
    const bool tls_started = using_ssl_ && (connection_->socket() ||
                                            connection_->is_ssl_error());
    // Past the proxy, an error of the TLS handshake with the origin says
    // nothing about the route. An alternative HTTP/2 job's error is the
    // alternative's, which the main job covers.
    if (tls_started || expect_spdy_) return result;
    // A direct route that failed may still give way to a proxy after it in
    // the list.
    int final_error = result;
    // The decision has two outputs: whether the next proxy in the list should be tried, kept in a
    // member for the owner of the job, and an error that may replace the original one.
    should_reconsider_proxy_ =
        ProxyFallbackDecision(proxy_info_.is_direct()
                                  ? ProxyChain::Direct()
                                  : proxy_info_.proxy_chain(),
                              result, &final_error);
    return final_error;
  }
  next_state_ = STATE_CREATE_STREAM;
  return OK;
}

// Applies the fallback decision to a failed QUIC connection, but just where the last hop is a QUIC
// proxy. On a direct route the error goes back as it is.
int HttpStreamFactory::Job::MaybeReconsiderQuicProxy(int result) {
  if (proxy_info_.is_direct() ||
      proxy_info_.proxy_chain().Last().scheme() != ProxyEndpointScheme::Quic) {
    return result;
  }
  // The QUIC proxy may be what failed: the next chain of the list may do.
  int final_error = result;
  should_reconsider_proxy_ =
      ProxyFallbackDecision(proxy_info_.proxy_chain(), result, &final_error);
  return final_error;
}

// Used to look up, create and later query the session, so the three agree on the key. For the two
// DNS-ALPN job types the key demands HTTPS ALPN hints from DNS, which keeps them apart from
// sessions made without that demand.
QuicSessionKey HttpStreamFactory::Job::GetQuicSessionKey() const {
  return QuicSessionKeyForRequest(
      request_info_,
      proxy_info_.is_direct() ? ProxyChain::Direct() : proxy_info_.proxy_chain(),
      /*require_dns_https_alpn=*/job_type_ == JobType::DNS_ALPN_H3 ||
          job_type_ == JobType::PRECONNECT_DNS_ALPN_H3);
}

// Tells whether a QUIC job could be served without a new connection. It does not reserve the
// session, so the session may be gone by the time the job asks for it.
bool HttpStreamFactory::Job::HasAvailableQuicSession() const {
  if (!using_quic_) return false;
  QuicSessionPool* pool = session_->quic_session_pool();
  if (!pool) return false;
  // WebSocket over HTTP/3 needs a session whose server allows extended
  // CONNECT.
  if (job_type_ == JobType::WEBSOCKET_OVER_HTTP3)
    return pool->HasExtendedConnectSession(GetQuicSessionKey(), destination_);
  return pool->FindReusableSession(GetQuicSessionKey(), destination_);
}

int HttpStreamFactory::Job::DoInitQuicConnection() {
  if (!proxy_info_.is_direct()) {
    const ProxyChain& chain = proxy_info_.proxy_chain();
    // Each hop has to be a QUIC proxy. One hop of another kind, at any position, fails the job
    // before the pool is asked.
    for (size_t i = 0; i < chain.length(); ++i) {
      if (chain.GetHop(i).scheme() != ProxyEndpointScheme::Quic)
        return ERR_NO_SUPPORTED_PROXIES;
    }
  }
  QuicSessionPool* pool = session_->quic_session_pool();
  // A WebSocket goes over HTTP/3 only on a session that already exists.
  if (job_type_ == JobType::WEBSOCKET_OVER_HTTP3 && !HasAvailableQuicSession())
    return ERR_CONNECTION_CLOSED;
  if (is_websocket_ && job_type_ != JobType::WEBSOCKET_OVER_HTTP3)
    return ERR_NOT_IMPLEMENTED;
  const QuicSessionKey key = GetQuicSessionKey();
  // Only the flag that keeps certificate verification off the network is
  // read here.
  const int cert_verify_flags = key.disable_cert_verification_network_fetches
                                    ? kCertVerifyDisableNetworkFetches
                                    : 0;
  // The request object must outlive the pending call, so the job owns it until CreateQuicStream or
  // a failure releases it.
  quic_request_ = std::make_unique<QuicSessionRequest>(pool);
  const int rv = quic_request_->Request(
      destination_, quic_version_, key.proxy_chain,
      // A session through a proxy carries the request's annotation on its
      // tunnel.
      std::optional<int32_t>(request_info_.traffic_annotation_hash),
      session_->http_user_agent_settings(), QuicSessionUsage::kDestination,
      key.privacy_mode, priority_, key.socket_tag,
      request_info_.network_anonymization_key, key.secure_dns_policy,
      key.require_dns_https_alpn, cert_verify_flags, request_info_.url,
      net_log_, &net_error_details_,
      IsPreconnecting() ? SessionCreationInitiator::kPreconnect
                        : SessionCreationInitiator::kOther,
      request_info_.connection_management_config,
      base::BindSingleUse(&Job::OnFailedOnDefaultNetwork,
                          weak_factory_.GetWeakHandle()),
      base::BindSingleUse(&Job::OnIOComplete, weak_factory_.GetWeakHandle()));
  // Served at once: the pool already had a session for the key.
  if (rv == OK) using_existing_quic_session_ = true;
  if (rv == ERR_IO_PENDING && job_type_ != JobType::WEBSOCKET_OVER_HTTP3) {
    // The main job may go on after about one and a half round trips of the
    // server, at once where QUIC has not been seen to work.
    delegate_->MaybeSetWaitTimeForMainJob(
        quic_request_->GetTimeDelayForWaitingJob());
    // Both flags are set only for a pending request and are read by DoInitConnection right after
    // this returns. While either is set, the report to the delegate is left to
    // OnQuicHostResolution or OnQuicSessionCreated.
    expect_on_quic_host_resolution_ =
        quic_request_->WaitForHostResolution(base::BindSingleUse(
            &Job::OnQuicHostResolution, weak_factory_.GetWeakHandle()));
    expect_on_quic_session_created_ =
        quic_request_->WaitForQuicSessionCreation(base::BindSingleUse(
            &Job::OnQuicSessionCreated, weak_factory_.GetWeakHandle()));
  }
  return rv;
}

// Passes the DNS timings on to the delegate. If the session creation is awaited as well, the
// report of the connection is left to OnQuicSessionCreated, so it is not made here too early.
void HttpStreamFactory::Job::OnQuicHostResolution(int rv) {
  expect_on_quic_host_resolution_ = false;
  delegate_->OnQuicHostResolution(destination_,
                                  quic_request_->dns_resolution_start(),
                                  quic_request_->dns_resolution_end());
  if (!expect_on_quic_session_created_)
    delegate_->OnConnectionInitialized(this, rv);
}

void HttpStreamFactory::Job::OnFailedOnDefaultNetwork(int /*rv*/) {
  delegate_->OnFailedOnDefaultNetwork(this);
}

void HttpStreamFactory::Job::OnQuicSessionCreated(int rv) {
  expect_on_quic_session_created_ = false;
  delegate_->OnConnectionInitialized(this, rv);
}

// Takes the session handle out of the request before destroying it, then builds the kind of stream
// the job was asked for. The handle is moved into that stream, so each path uses it once.
int HttpStreamFactory::Job::CreateQuicStream() {
  std::unique_ptr<QuicClientSession::Handle> handle =
      quic_request_->ReleaseSessionHandle();
  quic_request_.reset();
  // The session closed between its creation and this stream.
  if (!handle) return ERR_CONNECTION_CLOSED;
  std::set<std::string> dns_aliases =
      session_->quic_session_pool()->GetDnsAliasesForSessionKey(
          GetQuicSessionKey());
  if (is_websocket_) {
    // Only the WebSocket-over-HTTP/3 job gets this far.
    WebSocketHandshakeStreamCreateHelper* helper =
        delegate_->websocket_handshake_stream_create_helper();
    if (job_type_ != JobType::WEBSOCKET_OVER_HTTP3 || !helper)
      return ERR_NOT_IMPLEMENTED;
    stream_ = helper->CreateHttp3HandshakeStream(std::move(handle),
                                                 std::move(dns_aliases));
    return stream_ ? OK : ERR_CONNECTION_CLOSED;
  }
  if (stream_type_ == StreamType::BIDIRECTIONAL_STREAM) {
    bidirectional_stream_impl_ =
        std::make_unique<BidirectionalStreamQuicImpl>(std::move(handle));
    return OK;
  }
  stream_ = std::make_unique<QuicHttpStream>(std::move(handle),
                                             std::move(dns_aliases));
  return OK;
}

int HttpStreamFactory::Job::DoCreateStream() {
  // Set first, so that errors from the branches below also pass through DoCreateStreamComplete,
  // which returns them and ends the loop.
  next_state_ = STATE_CREATE_STREAM_COMPLETE;
  if (using_quic_) return CreateQuicStream();
  if (negotiated_protocol_ == NextProto::kProtoHTTP2) return CreateSpdyStream();
  // A preconnect over HTTP/1.x has nothing to build. It stops ahead of the HTTP/1 check, so a
  // request that forbids HTTP/1 does not turn its preconnect into a failure.
  if (IsPreconnecting()) return OK;
  if (!request_info_.is_http1_allowed) return ERR_ALPN_NEGOTIATION_FAILED;
  // Tells the stream that it talks to the proxy itself and not through a tunnel. The test must
  // match the one that sets establishing_tunnel_ in DoInitConnectionImpl.
  const bool using_proxy_without_tunnel =
      !using_ssl_ && !is_websocket_ && !proxy_info_.is_direct() &&
      proxy_info_.proxy_chain().length() == 1 &&
      (proxy_info_.proxy_chain().First().scheme() == ProxyEndpointScheme::Http ||
       proxy_info_.proxy_chain().First().scheme() ==
           ProxyEndpointScheme::Https);
  if (is_websocket_) {
    WebSocketHandshakeStreamCreateHelper* helper =
        delegate_->websocket_handshake_stream_create_helper();
    if (!helper) return ERR_NOT_IMPLEMENTED;
    stream_ = helper->CreateBasicStream(
        std::move(connection_), using_proxy_without_tunnel,
        session_->websocket_endpoint_lock_manager());
    return OK;
  }
  // The socket handle moves into the stream, so connection_ is null from here on. That is why the
  // ready callbacks test it before reading connection attempts.
  stream_ = std::make_unique<HttpBasicStream>(std::move(connection_),
                                              using_proxy_without_tunnel);
  return OK;
}

// Adapts the preconnect's answer to the job's normal completion. A failure carries no detail and
// becomes ERR_FAILED.
void HttpStreamFactory::Job::OnPreconnectSocketsComplete(
    bool success, std::unique_ptr<ClientSocketHandle> handle) {
  if (!success) {
    OnIOComplete(ERR_FAILED);
    return;
  }
  if (handle) {
    // An idle socket of the group, handed out so that a preconnect that
    // negotiated HTTP/2 can turn it into a session.
    connection_ = std::move(handle);
  } else if (!existing_spdy_session_) {
    // No handle came back, so the sockets may already have been turned into a session by another
    // job. Finding it here lets the preconnect end as one that reused a session.
    existing_spdy_session_ = session_->spdy_session_pool()->FindAvailableSession(
        spdy_session_key_, enable_ip_based_pooling_, is_websocket_, net_log_);
    if (existing_spdy_session_) negotiated_protocol_ = NextProto::kProtoHTTP2;
  }
  OnIOComplete(OK);
}

// Tells the keep-alive observer that this preconnect left no session behind. It does nothing if
// the feature is off or the request came without a configuration or observer.
void HttpStreamFactory::Job::MaybeNotifyKeepAliveConnectionFailed() {
  if (!base::IsFeatureEnabled(kConnectionKeepAliveForHttp2)) return;
  const std::optional<ConnectionManagementConfig>& config =
      request_info_.connection_management_config;
  if (!config || !config->HasObserver()) return;
  config->keep_alive_observer->OnKeepAliveConnectionFailed();
}

void HttpStreamFactory::Job::MaybeRegisterKeepAliveObserver() {
  const std::optional<ConnectionManagementConfig>& config =
      request_info_.connection_management_config;
  if (!config || !config->keep_alive_observer) return;
  session_->spdy_session_pool()->RegisterKeepAliveObserver(
      spdy_session_key_, config->keep_alive_observer);
}

// Prefers a session that exists over the job's own socket, and otherwise turns the socket into a
// new session. Preconnects stop once a session exists, without making a stream.
int HttpStreamFactory::Job::CreateSpdyStream() {
  // Running this step again with a stream already made is harmless and keeps that stream.
  if (stream_ || bidirectional_stream_impl_) return OK;
  SpdySessionPool* pool = session_->spdy_session_pool();
  // The member is a weak handle, so this is also true if a session found earlier has closed since.
  // The pool is then asked once more before the socket is used.
  if (!existing_spdy_session_) {
    existing_spdy_session_ = pool->FindAvailableSession(
        spdy_session_key_, enable_ip_based_pooling_, /*is_websocket=*/false,
        net_log_);
  }
  if (existing_spdy_session_) {
    MaybeRegisterKeepAliveObserver();
    // Another job's session won the race: this job's socket is surplus.
    if (connection_) {
      if (connection_->socket()) connection_->socket()->Disconnect();
      connection_->Reset();
    }
    if (IsPreconnecting()) return OK;
    const int rv = SetSpdyHttpStream(/*is_existing_session=*/true);
    // The stream now has what it needs from the session. Whether it was reused is kept in
    // using_existing_spdy_session_, which SessionOutcome reads later.
    existing_spdy_session_.reset();
    return rv;
  }
  CHECK(connection_);
  if (connection_->socket() && connection_->socket()->IsConnected())
    connection_->CloseIdleSocketsInGroup("Switching to HTTP2 session");
  base::WeakHandle<SpdySession> spdy_session;
  // The handle is moved to the pool even if the call fails, so connection_ must not be used
  // afterwards without a check.
  const int rv = pool->CreateAvailableSessionFromSocketHandle(
      spdy_session_key_, std::move(connection_), net_log_, &spdy_session,
      request_info_.connection_management_config,
      IsPreconnecting() ? SessionCreationInitiator::kPreconnect
                        : SessionCreationInitiator::kOther);
  if (rv != OK) return rv;
  // Recorded once the session really exists. Later jobs for this server then see it in
  // ShouldThrottleConnectForSpdy and wait briefly for each other's session.
  session_->http_server_properties()->SetSupportsSpdy(
      SpdyServer(), request_info_.network_anonymization_key, true);
  if (IsPreconnecting()) return OK;
  existing_spdy_session_ = spdy_session;
  const int stream_rv = SetSpdyHttpStream(/*is_existing_session=*/false);
  existing_spdy_session_.reset();
  return stream_rv;
}

// Needs existing_spdy_session_ to be set; both callers do so and clear it afterwards. The flag is
// stored first, so the outcome is right for each kind of stream.
int HttpStreamFactory::Job::SetSpdyHttpStream(bool is_existing_session) {
  using_existing_spdy_session_ = is_existing_session;
  if (is_websocket_) {
    WebSocketHandshakeStreamCreateHelper* helper =
        delegate_->websocket_handshake_stream_create_helper();
    if (!helper || !request_info_.url.HasScheme("wss"))
      return ERR_NOT_IMPLEMENTED;
    stream_ = helper->CreateHttp2HandshakeStream(
        existing_spdy_session_,
        session_->spdy_session_pool()->GetDnsAliasesForSessionKey(
            spdy_session_key_));
    return OK;
  }
  if (stream_type_ == StreamType::BIDIRECTIONAL_STREAM) {
    bidirectional_stream_impl_ = std::make_unique<BidirectionalStreamSpdyImpl>(
        existing_spdy_session_, net_log_.source());
    return OK;
  }
  stream_ = std::make_unique<SpdyHttpStream>(
      existing_spdy_session_, net_log_.source(),
      session_->spdy_session_pool()->GetDnsAliasesForSessionKey(
          spdy_session_key_));
  return OK;
}

// Reached with the result of each stream creation branch. An error leaves at once, so a proxy
// route is reported as working only after the whole path has succeeded.
int HttpStreamFactory::Job::DoCreateStreamComplete(int result) {
  if (result < 0) return result;
  // The chains this decision fell back from are bad for the service too.
  if (ProxyResolutionService* service = session_->proxy_resolution_service())
    service->ReportSuccess(proxy_info_);
  next_state_ = STATE_NONE;
  return OK;
}

void HttpStreamFactory::Job::OnNeedsProxyAuthCallback(
    const HttpResponseInfo& response, HttpAuthController* auth_controller,
    base::SingleUseClosure restart_with_auth) {
  // Stored before the delegate is told, so that RestartTunnelWithProxyAuth finds the closure even
  // if the delegate answers from within the call.
  restart_with_auth_callback_ = std::move(restart_with_auth);
  // The job has reported its outcome: a session made for the key by another
  // route must not reach it (and its request) as a second one.
  spdy_session_request_.reset();
  delegate_->OnNeedsProxyAuth(this, response, proxy_info_, auth_controller);
}

// Measures the time this task spent queued, from the moment RunLoop posted it. The delegate is
// called last in this and the other outcome callbacks, so nothing here touches the job if that
// call destroys it.
void HttpStreamFactory::Job::OnStreamReadyCallback(
    base::MonotonicTime posted_at) {
  static base::HistogramHandle delay;
  base::RecordHistogramTimes(delay,
                             "Net.HttpStreamFactory.OnStreamReadyCallbackDelay",
                             base::MonotonicNow() - posted_at);
  if (connection_)
    delegate_->AddConnectionAttemptsToRequest(
        this, connection_->connection_attempts());
  delegate_->OnStreamReady(this);
}

// The counterpart for bidirectional streams. RunLoop posts it only if an implementation was made,
// and reports ERR_FAILED otherwise.
void HttpStreamFactory::Job::OnBidirectionalStreamImplReadyCallback() {
  if (connection_)
    delegate_->AddConnectionAttemptsToRequest(
        this, connection_->connection_attempts());
  delegate_->OnBidirectionalStreamImplReady(this);
}

// Hands over the connection attempts before the failure, so the request already has them when the
// delegate acts on the error.
void HttpStreamFactory::Job::OnStreamFailedCallback(int result) {
  if (connection_)
    delegate_->AddConnectionAttemptsToRequest(
        this, connection_->connection_attempts());
  delegate_->OnStreamFailed(this, result);
}

// Runs with the job parked in STATE_WAITING_USER_ACTION. ssl_info keeps its default value if there
// was no socket to read it from.
void HttpStreamFactory::Job::OnCertificateErrorCallback(
    int result, const SSLInfo& ssl_info) {
  if (connection_)
    delegate_->AddConnectionAttemptsToRequest(
        this, connection_->connection_attempts());
  delegate_->OnCertificateError(this, result, ssl_info);
}

void HttpStreamFactory::Job::OnNeedsClientAuthCallback(
    SSLCertRequestInfo* cert_info) {
  if (connection_)
    delegate_->AddConnectionAttemptsToRequest(
        this, connection_->connection_attempts());
  delegate_->OnNeedsClientAuth(this, cert_info);
}

// Reached from RunLoop as a posted task, but called directly by OnSpdySessionAvailable, which
// returns right afterwards.
void HttpStreamFactory::Job::OnPreconnectsComplete(int result) {
  delegate_->OnPreconnectsComplete(this, result);
}

}  // namespace net
