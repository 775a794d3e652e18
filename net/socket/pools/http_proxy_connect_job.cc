/*
 * Drives one proxy hop from nothing to a usable socket through a state machine in which each step
 * names its successor in next_state_ before it returns. Plain and TLS hops go through a nested
 * job, QUIC hops through a session request; the tunnel variants then meet in
 * DoHttpProxyConnectComplete. A result that arrives later re-enters DoLoop through OnIOComplete,
 * and a final one goes to the delegate, which may delete the job. A proxy challenge parks the job
 * until the delegate runs the restart closure, after which the tunnel is retried on the same
 * connection or the whole sequence starts again.
 */
#include "net/socket/pools/http_proxy_connect_job.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/socket/pools/http_proxy_client_socket.h"
#include "net/http/http_response_info.h"
#include "net/socket/pools/ssl_connect_job.h"
#include "net/socket/pools/transport_connect_job.h"

namespace net {

namespace {

// False for absent parameters as well, as with a QUIC hop that has nothing nested.
bool IsTlsParams(const std::optional<ConnectJobParams>& nested) {
  return nested &&
         std::holds_alternative<std::shared_ptr<const SSLSocketParams>>(
             *nested);
}

// An unknown protocol shares the HTTP/1.1 word, so a connection on which nothing was negotiated is
// counted as HTTP/1.1, matching the tunnel choice in DoNestedConnectComplete.
std::string_view ProtocolWord(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoUnknown:
    case NextProto::kProtoHTTP11: return "Http1";
    case NextProto::kProtoHTTP2: return "Http2";
    case NextProto::kProtoQUIC: return "Http3";
  }
  NOTREACHED();
}

std::string_view SchemeWord(ProxyEndpointScheme scheme) {
  switch (scheme) {
    case ProxyEndpointScheme::Http: return "Http";
    case ProxyEndpointScheme::Https: return "Https";
    case ProxyEndpointScheme::Quic: return "Quic";
    default: break;
  }
  NOTREACHED();
}

// A nested or tunnel error that means the kept connection went away.
bool IsClosedConnectionError(int result) {
  return result == ERR_CONNECTION_CLOSED || result == ERR_CONNECTION_RESET ||
         result == ERR_CONNECTION_ABORTED ||
         result == ERR_SOCKET_NOT_CONNECTED;
}

}  // namespace

// The controller is created once per job and not per connection, so what it knows of the proxy's
// challenge survives the reconnections in DoAuthRestartComplete. Without a tunnel it stays null.
HttpProxyConnectJob::HttpProxyConnectJob(
    NetRequestPriority priority, const SocketTag& socket_tag,
    const ConnectJobCommonParams* common_params,
    std::shared_ptr<const HttpProxySocketParams> params,
    ConnectJobDelegate* delegate, const SourcedNetLog* parent_net_log)
    : ConnectJob(priority, socket_tag, base::TimeDelta(), common_params,
                 delegate, parent_net_log,
                 NetLogSourceType::HTTP_PROXY_CONNECT_JOB,
                 NetLogEventType::HTTP_PROXY_CONNECT_JOB_CONNECT),
      params_(std::move(params)) {
  CHECK(params_->proxy_chain().IsValid());
  // ProxyHop indexes the chain without a check of its own and relies on this one.
  CHECK_LT(params_->proxy_chain_index(), params_->proxy_chain().length());
  if (params_->tunnel()) {
    const bool secure = IsTlsParams(params_->nested_params()) ||
                        ProxyHop().scheme() == ProxyEndpointScheme::Quic;
    const std::string auth_url = std::string(secure ? "https://" : "http://") +
                                 ProxyHop().host_and_port().ToString() + "/";
    auth_controller_ = HttpAuthControllerRef(new HttpAuthController(
        AuthTarget::kProxy, url::CanonicalURL(auth_url),
        params_->network_anonymization_key(), common_params->http_auth_cache,
        common_params->http_auth_handler_factory,
        common_params->host_resolver));
  }
}

HttpProxyConnectJob::~HttpProxyConnectJob() = default;

const ProxyEndpoint& HttpProxyConnectJob::ProxyHop() const {
  return params_->proxy_chain().GetHop(params_->proxy_chain_index());
}

// Between steps next_state_ already names the step that will take the pending result, so a job
// waiting for its nested job is seen in kNestedConnectComplete. While a challenge waits for
// credentials the state is kNone, which reads as IDLE.
LoadState HttpProxyConnectJob::GetLoadState() const {
  switch (next_state_) {
    case State::kStartConnect:
    case State::kNone:
      return LoadState::IDLE;
    case State::kNestedConnect:
      // A step that never waits.
      NOTREACHED();
    case State::kNestedConnectComplete:
      return nested_job_->GetLoadState();
    default:
      return LoadState::ESTABLISHING_PROXY_TUNNEL;
  }
}

// The flag is never cleared, so the answer stays true through a later reconnection. Before it is
// set, the nested job may already have a connection of its own to report.
bool HttpProxyConnectJob::HasEstablishedConnection() const {
  if (has_established_connection_) return true;
  return nested_job_ && nested_job_->HasEstablishedConnection();
}

void HttpProxyConnectJob::OnConnectJobComplete(int result, ConnectJob* job) {
  CHECK(job == nested_job_.get());
  OnIOComplete(result);
}

void HttpProxyConnectJob::OnNeedsProxyAuth(const HttpResponseInfo&,
                                           HttpAuthController*,
                                           base::SingleUseClosure,
                                           ConnectJob*) {
  // An earlier hop's challenge cannot be answered from inside this hop's
  // job: no restart path leads back to it. The job fails from a task of
  // its own, as the nested job that called is still on the stack.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(&HttpProxyConnectJob::FailForNestedProxyAuth,
                          weak_factory_.GetWeakHandle()));
}

// Clears the state and drops the nested job before notifying. Nothing may follow the notification,
// as the delegate can delete this job in it.
void HttpProxyConnectJob::FailForNestedProxyAuth() {
  next_state_ = State::kNone;
  nested_job_.reset();
  NotifyDelegateOfCompletion(ERR_PROXY_AUTH_UNSUPPORTED);  // may delete
}

int HttpProxyConnectJob::ConnectInternal() {
  next_state_ = State::kStartConnect;
  return DoLoop(OK);
}

// Either pointer may be null, depending on the stage: the nested job exists while the proxy is
// being reached, the tunnel socket from the CONNECT until it is handed over.
void HttpProxyConnectJob::ChangePriorityInternal(NetRequestPriority priority) {
  if (nested_job_) nested_job_->ChangePriority(priority);
  if (tunnel_socket_) tunnel_socket_->SetTunnelPriority(priority);
}

// The weak handle makes a completion that arrives after the job is destroyed do nothing.
NetCompletionCallback HttpProxyConnectJob::IOCallback() {
  return base::BindSingleUse(&HttpProxyConnectJob::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

void HttpProxyConnectJob::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);  // may delete
}

// Each step receives a cleared next_state_, so one that names no successor ends the loop with its
// return value as the result. A step that does name one passes its value on, errors included. For
// an HTTP proxy, kStartConnect returns OK, kNestedConnect returns ERR_IO_PENDING and the loop
// exits with kNestedConnectComplete stored; OnIOComplete later resumes there with the nested job's
// result.
int HttpProxyConnectJob::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    next_state_ = State::kNone;
    switch (state) {
      case State::kStartConnect: rv = DoStartConnect(); break;
      case State::kNestedConnect: rv = DoNestedConnect(); break;
      case State::kNestedConnectComplete:
        rv = DoNestedConnectComplete(rv);
        break;
      case State::kHttpProxyConnect: rv = DoHttpProxyConnect(); break;
      case State::kHttpProxyConnectComplete:
        rv = DoHttpProxyConnectComplete(rv);
        break;
      case State::kHttp2StreamCreate: rv = DoHttp2StreamCreate(); break;
      case State::kHttp2StreamCreateComplete:
        rv = DoHttp2StreamCreateComplete(rv);
        break;
      case State::kQuicSessionCreate: rv = DoQuicSessionCreate(); break;
      case State::kQuicStreamCreate: rv = DoQuicStreamCreate(rv); break;
      case State::kQuicStreamCreateComplete:
        rv = DoQuicStreamCreateComplete(rv);
        break;
      case State::kAuthRestart: rv = DoAuthRestart(); break;
      case State::kAuthRestartComplete: rv = DoAuthRestartComplete(rv); break;
      case State::kNone: NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  return rv;
}

// Also the entry point of a reconnection, so the latency recorded covers the latest attempt only
// and not the earlier ones or the wait for credentials.
int HttpProxyConnectJob::DoStartConnect() {
  connect_start_ = Now();
  // Ends the limit a tunnel step may have left from an earlier attempt; the nested job keeps its
  // own.
  ResetTimer(base::TimeDelta());
  switch (ProxyHop().scheme()) {
    case ProxyEndpointScheme::Http:
    case ProxyEndpointScheme::Https:
      next_state_ = State::kNestedConnect;
      break;
    case ProxyEndpointScheme::Quic:
      // There is no nested job to ask on this path, so a QUIC hop reports a connection from the
      // start, before its session exists.
      has_established_connection_ = true;
      next_state_ = State::kQuicSessionCreate;
      break;
    default:
      NOTREACHED();
  }
  return OK;
}

// DoNestedConnect and DoHttp2StreamCreate must look up and create sessions under the same key, or
// a session made by one job would not be found by the next. The chain is cut at this hop's index,
// so the route to the proxy is part of the key.
SpdySessionKey HttpProxyConnectJob::ProxySessionKey() const {
  return SpdySessionKey(
      ProxyHop().host_and_port(), PrivacyMode::kDisabled,
      params_->proxy_chain().Prefix(params_->proxy_chain_index()),
      SessionUsage::kProxy, socket_tag(), params_->network_anonymization_key(),
      params_->secure_dns_policy(),
      /*disable_cert_verification_network_fetches=*/true);
}

int HttpProxyConnectJob::DoNestedConnect() {
  // The scheme of the hop decides which alternative must be held: std::get throws if an HTTP hop
  // carries TLS parameters or the reverse.
  const std::optional<ConnectJobParams>& nested = params_->nested_params();
  CHECK(nested);
  if (ProxyHop().scheme() == ProxyEndpointScheme::Http) {
    nested_job_ = TransportConnectJob::Create(
        priority(), socket_tag(), common_params(),
        std::get<std::shared_ptr<const TransportSocketParams>>(*nested), this,
        &net_log());
  } else {
    // An HTTP/2 session to this proxy already in the pool spares the TCP and TLS handshakes. Only
    // a tunnel can use it, as a job without one must deliver a socket. nested_job_ and
    // nested_socket_ stay null on this path.
    Http2ProxyTunnels* http2 = common_params()->http2_proxy_tunnels;
    if (params_->tunnel() && http2 &&
        http2->LookupAvailableSession(ProxySessionKey())) {
      has_established_connection_ = true;
      next_state_ = State::kHttp2StreamCreate;
      return OK;
    }
    nested_job_ = std::make_unique<SSLConnectJob>(
        priority(), socket_tag(), common_params(),
        std::get<std::shared_ptr<const SSLSocketParams>>(*nested), this,
        &net_log());
  }
  // Set before Connect, so that an immediate result and a later OnConnectJobComplete are handled
  // by the same step.
  next_state_ = State::kNestedConnectComplete;
  return nested_job_->Connect();
}

int HttpProxyConnectJob::DoNestedConnectComplete(int result) {
  // Copied first, on success and failure alike, because the nested job is destroyed in later steps
  // while GetResolveErrorInfo can still be asked.
  resolve_error_info_ = nested_job_->GetResolveErrorInfo();
  const bool first_hop = params_->proxy_chain_index() == 0;
  if (result != OK) {
    // A failed connection has negotiated nothing, so failures are filed under HTTP/1.1.
    if (first_hop) RecordConnectLatency(NextProto::kProtoHTTP11, false);
    // Tells the caller that the proxy's certificate was refused, not that of the endpoint.
    if (IsCertificateNetError(result)) return ERR_PROXY_CERTIFICATE_INVALID;
    if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
      SSLCertRequestInfo* info = nested_job_->GetCertRequestInfo();
      if (info) {
        // A copy, since the original belongs to the nested job. Storing it also turns IsTlsError
        // true.
        cert_request_info_ = std::make_unique<SSLCertRequestInfo>(*info);
        cert_request_info_->is_proxy = true;
      }
      return result;
    }
    // A refused connection at index 0 becomes ERR_PROXY_CONNECTION_FAILED; at index 1 it is
    // returned unchanged, as the nested job there has run through an earlier proxy and its error
    // may already speak of that one.
    return first_hop ? ERR_PROXY_CONNECTION_FAILED : result;
  }
  // Only the socket is taken. The nested job itself stays alive, as DoHttp2StreamCreate still
  // reads its connect timing.
  nested_socket_ = nested_job_->TakeSocket();
  const auto protocol =
      static_cast<NextProto>(nested_socket_->NegotiatedProtocol());
  if (first_hop) RecordConnectLatency(protocol, true);
  has_established_connection_ = true;
  if (params_->tunnel()) {
    // Every protocol other than HTTP/2, the unknown one included, gets an HTTP/1.1 CONNECT.
    next_state_ = protocol == NextProto::kProtoHTTP2
                      ? State::kHttp2StreamCreate
                      : State::kHttpProxyConnect;
    return OK;
  }
  // No successor is named here, so the loop ends and the connection to the proxy is the job's
  // result.
  SetSocket(std::move(nested_socket_), std::nullopt);
  return OK;
}

std::string HttpProxyConnectJob::UserAgent() const {
  HttpUserAgentSettings* settings = common_params()->http_user_agent_settings;
  return settings ? settings->GetUserAgent() : std::string();
}

int HttpProxyConnectJob::DoHttpProxyConnect() {
  next_state_ = State::kHttpProxyConnectComplete;
  ResetTimer(kTunnelStepTimeout);
  tunnel_socket_ = std::make_unique<HttpProxyClientSocket>(
      std::move(nested_socket_), UserAgent(), params_->endpoint(),
      params_->proxy_chain(), params_->proxy_chain_index(), auth_controller_,
      params_->traffic_annotation());
  nested_job_.reset();
  return tunnel_socket_->Connect(IOCallback());
}

// Shared end of the HTTP/1.1, HTTP/2 and QUIC tunnels and of an authentication restart, so a
// further 407 after a restart is delivered in the same way as the first.
int HttpProxyConnectJob::DoHttpProxyConnectComplete(int result) {
  switch (result) {
    case OK:
      SetSocket(std::move(tunnel_socket_), std::nullopt);
      return OK;
    case ERR_PROXY_AUTH_REQUESTED:
      // The delegate is called from a fresh task, outside the socket's callback and this loop.
      // Returning ERR_IO_PENDING with next_state_ at kNone keeps the job alive but idle until
      // RestartWithAuthCredentials.
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          base::SourceLocation("DoHttpProxyConnectComplete",
                               "net/http/http_proxy_connect_job", 643),
          base::BindSingleUse(&HttpProxyConnectJob::DeliverAuthChallenge,
                              weak_factory_.GetWeakHandle()));
      return ERR_IO_PENDING;
    // Renamed so that the caller applies the demand for HTTP/1.1 to the proxy and not to the
    // endpoint.
    case ERR_HTTP_1_1_REQUIRED:
      return ERR_PROXY_HTTP_1_1_REQUIRED;
    case ERR_BAD_SSL_CLIENT_AUTH_CERT:
      return ERR_PROXY_CONNECTION_FAILED;
    default:
      return result;
  }
}

int HttpProxyConnectJob::DoHttp2StreamCreate() {
  // Not reset again before the CONNECT on the stream, so obtaining the stream and opening the
  // tunnel share the same 30 seconds.
  ResetTimer(kTunnelStepTimeout);
  Http2ProxyTunnels* http2 = common_params()->http2_proxy_tunnels;
  // Without an HTTP/2 session pool there is nothing that could carry the
  // tunnel over the HTTP/2 connection the proxy chose.
  if (!http2) return ERR_NOT_IMPLEMENTED;
  const SpdySessionKey key = ProxySessionKey();
  // A session may be there from DoNestedConnect's lookup or from another job that finished first.
  // In the second case this job's own fresh connection is dropped in favour of the shared session.
  if (http2->LookupAvailableSession(key)) {
    nested_job_.reset();
    nested_socket_.reset();
  } else {
    // The session that DoNestedConnect relied on is gone, and on that path no socket was opened to
    // build another from.
    if (!nested_socket_) return ERR_CONNECTION_CLOSED;
    int rv = http2->CreateAvailableSessionFromSocket(
        key, std::move(nested_socket_), nested_job_->connect_timing(),
        net_log());
    // Only after the call above, which reads the timing out of the nested job.
    nested_job_.reset();
    if (rv != OK) return rv;
  }
  next_state_ = State::kHttp2StreamCreateComplete;
  http2_request_.reset();
  return http2->RequestStream(
      key, url::CanonicalURL("https://" + params_->endpoint().ToString() + "/"),
      NetRequestPriority::LOWEST, socket_tag(), params_->traffic_annotation(),
      IOCallback(), &http2_request_);
}

int HttpProxyConnectJob::DoHttp2StreamCreateComplete(int result) {
  if (result != OK) {
    http2_request_.reset();
    return result == ERR_BAD_SSL_CLIENT_AUTH_CERT ? ERR_PROXY_CONNECTION_FAILED
                                                  : result;
  }
  next_state_ = State::kHttpProxyConnectComplete;
  tunnel_socket_ = http2_request_->CreateTunnelSocket(
      params_->proxy_chain(), params_->proxy_chain_index(), UserAgent(),
      params_->endpoint(), net_log(), auth_controller_);
  // The request has served its purpose once the tunnel socket is built over its stream.
  http2_request_.reset();
  return tunnel_socket_->Connect(IOCallback());
}

int HttpProxyConnectJob::DoQuicSessionCreate() {
  CHECK(params_->quic_ssl_config());
  // A chain from configuration may put another kind of hop before a QUIC
  // proxy; no session can run over it.
  for (size_t i = 0; i < params_->proxy_chain_index(); ++i) {
    if (params_->proxy_chain().GetHop(i).scheme() !=
        ProxyEndpointScheme::Quic) {
      return ERR_NO_SUPPORTED_PROXIES;
    }
  }
  // The one reset on the QUIC path: session, stream and CONNECT together have 30 seconds.
  ResetTimer(kTunnelStepTimeout);
  QuicProxyTunnels* quic = common_params()->quic_proxy_tunnels;
  if (!quic) return ERR_NOT_IMPLEMENTED;
  next_state_ = State::kQuicStreamCreate;
  const HostAndPort& hop = ProxyHop().host_and_port();
  QuicProxySessionParams session;
  session.destination = url::SchemeHostPortTuple(
      "https", hop.host(), hop.port(),
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  session.proxy_chain_prefix =
      params_->proxy_chain().Prefix(params_->proxy_chain_index());
  session.traffic_annotation = params_->traffic_annotation();
  // Taken from the TLS configuration, unlike the HTTP/2 key, which always uses kDisabled.
  session.privacy_mode = params_->quic_ssl_config()->privacy_mode;
  session.socket_tag = socket_tag();
  session.network_anonymization_key = params_->network_anonymization_key();
  session.secure_dns_policy = params_->secure_dns_policy();
  session.cert_verify_flags = params_->quic_ssl_config()->GetCertVerifyFlags();
  session.url = url::CanonicalURL("https://" + hop.ToString() + "/");
  quic_request_.reset();
  return quic->RequestSession(session, net_log(), IOCallback(),
                              &quic_request_);
}

// Handles the outcome of the session request and asks for the stream. The pool pointer needs no
// test here, as DoQuicSessionCreate ends the job when it is null.
int HttpProxyConnectJob::DoQuicStreamCreate(int result) {
  if (result != OK) {
    quic_request_.reset();
    return result;
  }
  next_state_ = State::kQuicStreamCreateComplete;
  return common_params()->quic_proxy_tunnels->RequestStream(
      quic_request_.get(), params_->traffic_annotation(), IOCallback());
}

int HttpProxyConnectJob::DoQuicStreamCreateComplete(int result) {
  if (result != OK) return result;
  next_state_ = State::kHttpProxyConnectComplete;
  tunnel_socket_ = quic_request_->CreateTunnelSocket(
      params_->proxy_chain(), params_->proxy_chain_index(), UserAgent(),
      params_->endpoint(), net_log(), auth_controller_);
  quic_request_.reset();
  return tunnel_socket_->Connect(IOCallback());
}

void HttpProxyConnectJob::DeliverAuthChallenge() {
  // The wait for credentials may take as long as a user needs, so the tunnel limit must not run
  // during it. DoAuthRestart sets it again.
  ResetTimer(base::TimeDelta());
  const HttpResponseInfo* response = tunnel_socket_->ConnectResponseInfo();
  CHECK(response);
  NotifyDelegateOfProxyAuth(
      *response, tunnel_socket_->TunnelAuthController().get(),
      base::BindSingleUse(&HttpProxyConnectJob::RestartWithAuthCredentials,
                          weak_factory_.GetWeakHandle()));
}

// Runs inside the delegate's call, so the restart itself is posted. next_state_ is set first
// because the task enters DoLoop, which would hit NOTREACHED in kNone.
void HttpProxyConnectJob::RestartWithAuthCredentials() {
  next_state_ = State::kAuthRestart;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      base::SourceLocation("RestartWithAuthCredentials",
                           "net/http/http_proxy_connect_job", 417),
      base::BindSingleUse(&HttpProxyConnectJob::OnIOComplete,
                          weak_factory_.GetWeakHandle(), OK));
}

int HttpProxyConnectJob::DoAuthRestart() {
  ResetTimer(kTunnelStepTimeout);
  next_state_ = State::kAuthRestartComplete;
  return tunnel_socket_->RestartTunnelWithAuth(IOCallback());
}

// Decides between finishing on the kept connection and starting over. A proxy that closes during
// the restart, say with ERR_CONNECTION_RESET, gets one fresh attempt; a second such error is
// returned to the caller.
int HttpProxyConnectJob::DoAuthRestartComplete(int result) {
  // An OK on a socket that is no longer connected is no usable tunnel, so it is treated as a
  // connection that could not be reused.
  if (result == OK && !tunnel_socket_->IsConnected()) {
    result = ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
  }
  bool reconnect = false;
  if (!has_restarted_ && IsClosedConnectionError(result)) {
    has_restarted_ = true;
    // Lets the controller know that the connection its answer was meant for is gone before it is
    // used on a new one.
    if (auth_controller_) auth_controller_->OnConnectionClosed();
    reconnect = true;
  } else if (result == ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH) {
    // Each such reconnection follows a 407 and an answer, so it is not
    // counted against the one reconnection.
    reconnect = true;
  }
  // The result is passed on rather than judged here: OK delivers the socket,
  // ERR_PROXY_AUTH_REQUESTED asks the delegate again.
  if (!reconnect) {
    next_state_ = State::kHttpProxyConnectComplete;
    return result;
  }
  // The old socket goes before a new connection is sought, while auth_controller_ stays and is
  // given to the next tunnel socket. OK keeps the loop running into kStartConnect; returning the
  // error would carry a failure into a fresh start.
  tunnel_socket_.reset();
  next_state_ = State::kStartConnect;
  return OK;
}

// Only the first hop is measured, since a later hop's time would include the tunnels before it. An
// HTTPS proxy that negotiated HTTP/2 is recorded as
// Net.HttpProxy.ConnectLatency.Http2.Https.Success.
void HttpProxyConnectJob::RecordConnectLatency(NextProto protocol,
                                               bool success) const {
  if (params_->proxy_chain_index() != 0) return;
  std::string name = "Net.HttpProxy.ConnectLatency.";
  name += ProtocolWord(protocol);
  name += ".";
  name += SchemeWord(ProxyHop().scheme());
  name += success ? ".Success" : ".Error";
  base::RecordHistogramMediumTimes(name, Now() - connect_start_);
}

}  // namespace net
