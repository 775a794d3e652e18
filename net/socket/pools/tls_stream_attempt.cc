/*
 * Connects one TLS stream through a small state machine. DoLoop runs the step that next_state_
 * names, and a step names its successor before it returns, so a pending operation resumes through
 * OnIOComplete at the right place. Between TCP and TLS the config provider is asked for readiness
 * and an endpoint; the resulting ssl_config_ is kept, and its presence lets an ECH retry skip both
 * questions. The timer covers the TLS stage, and its expiry enters the same completion step as a
 * handshake result.
 */
#include "net/socket/pools/tls_stream_attempt.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/cert/x509_certificate.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

namespace {

// The table is indexed by the numeric value of State, so its order must follow that enum: 3 gives
// "TlsAttempt". A new enum value needs a name at the same position.
std::string_view StateName(int state) {
  static constexpr std::string_view kNames[] = {
      "None", "TcpAttempt", "TcpAttemptComplete", "TlsAttempt",
      "TlsAttemptComplete"};
  return kNames[state];
}

}  // namespace

TlsStreamAttempt::TlsStreamAttempt(const StreamAttemptParams* params,
                                   IPEndPoint ip_endpoint,
                                   HostAndPort host_and_port,
                                   SSLConfig base_ssl_config,
                                   ConfigProvider* config_provider,
                                   std::optional<base::trace_event::Track> track)
    : StreamAttempt(params, std::move(ip_endpoint), nullptr,
                    NetLogSourceType::TLS_STREAM_ATTEMPT,
                    NetLogEventType::TLS_STREAM_ATTEMPT_ALIVE, track),
      host_and_port_(std::move(host_and_port)),
      base_ssl_config_(std::move(base_ssl_config)),
      config_provider_(config_provider),
      tls_handshake_timer_(tick_clock()) {
  CHECK(config_provider_);
}

TlsStreamAttempt::~TlsStreamAttempt() { EndTlsTraceSlice(ERR_ABORTED); }

void TlsStreamAttempt::EndTlsTraceSlice(int rv) {
  // The exchange clears the flag as it reads it, so the destructor cannot end a slice that
  // DoTlsAttemptComplete has already ended.
  if (!std::exchange(tls_trace_slice_open_, false)) return;
  TRACE_EVENT_END("net.stream", trace_track(), "result", rv);
}

// While the attempt waits for the owner, next_state_ is already kTlsAttempt, so that wait is
// reported as SSL_HANDSHAKE too.
LoadState TlsStreamAttempt::GetLoadState() const {
  switch (next_state_) {
    case State::kTcpAttempt:
    case State::kTcpAttemptComplete:
      return nested_attempt_ ? nested_attempt_->GetLoadState()
                             : LoadState::CONNECTING;
    case State::kTlsAttempt:
    case State::kTlsAttemptComplete:
      return LoadState::SSL_HANDSHAKE;
    case State::kNone:
      break;
  }
  return LoadState::IDLE;
}

base::DictValue TlsStreamAttempt::GetInfoAsValue() const {
  base::DictValue dict;
  dict.SetStringView("next_state", StateName(static_cast<int>(next_state_)));
  dict.SetBool("tcp_handshake_completed", tcp_handshake_completed_);
  dict.SetBool("tls_handshake_started", tls_handshake_started_);
  dict.SetBool("has_ssl_config", ssl_config_.has_value());
  if (nested_attempt_)
    dict.SetDict("nested_attempt", nested_attempt_->GetInfoAsValue());
  return dict;
}

base::DictValue TlsStreamAttempt::GetNetLogStartParams() const {
  base::DictValue dict;
  dict.SetString("host_port", host_and_port_.ToString());
  return dict;
}

int TlsStreamAttempt::StartInternal() {
  next_state_ = State::kTcpAttempt;
  return DoLoop(OK);
}

void TlsStreamAttempt::OnIOComplete(int rv) {
  CHECK_NE(ERR_IO_PENDING, rv);
  rv = DoLoop(rv);
  if (rv != ERR_IO_PENDING) NotifyOfCompletion(rv);
}

// Runs steps until one is pending or leaves no next state. next_state_ is reset to kNone before
// the step runs, so a step that sets nothing ends the loop with its own rv. A failed TCP connect
// ends this way, in DoTcpAttemptComplete.
int TlsStreamAttempt::DoLoop(int rv) {
  do {
    State state = std::exchange(next_state_, State::kNone);
    switch (state) {
      case State::kTcpAttempt:
        rv = DoTcpAttempt();
        break;
      case State::kTcpAttemptComplete:
        rv = DoTcpAttemptComplete(rv);
        break;
      case State::kTlsAttempt:
        rv = DoTlsAttempt();
        break;
      case State::kTlsAttemptComplete:
        rv = DoTlsAttemptComplete(rv);
        break;
      case State::kNone:
        LOG(FATAL) << "the attempt loop ran without a state";
    }
  } while (next_state_ != State::kNone && rv != ERR_IO_PENDING);
  return rv;
}

int TlsStreamAttempt::DoTcpAttempt() {
  next_state_ = State::kTcpAttemptComplete;
  nested_attempt_ = std::make_unique<TcpStreamAttempt>(
      params(), ip_endpoint(), &net_log(), trace_track());
  return nested_attempt_->Start(base::BindSingleUse(
      &TlsStreamAttempt::OnIOComplete, weak_factory_.GetWeakHandle()));
}

int TlsStreamAttempt::DoTcpAttemptComplete(int rv) {
  mutable_connect_timing().connect_start =
      nested_attempt_->connect_timing().connect_start;
  // Set for a failed connect as well: the flag records that the TCP stage ended, not that it
  // succeeded.
  tcp_handshake_completed_ = true;
  config_provider_->OnTcpHandshakeComplete();
  if (rv != OK) return rv;
  net_log().BeginEvent(
      NetLogEventType::TLS_STREAM_ATTEMPT_WAIT_FOR_SERVICE_ENDPOINT);
  // Named before the wait below, so the handshake follows whether the provider answers now or
  // later.
  next_state_ = State::kTlsAttempt;
  if (ssl_config_) return OK;
  const int ready = config_provider_->WaitForTlsHandshakeReady(
      base::BindSingleUse(&TlsStreamAttempt::OnIOComplete,
                          weak_factory_.GetWeakHandle()));
  if (ready == ERR_IO_PENDING) {
    TRACE_EVENT_INSTANT("net.stream", "WaitForTlsHandshakeReady",
                        trace_track());
  }
  return ready;
}

int TlsStreamAttempt::DoTlsAttempt() {
  net_log().EndEvent(
      NetLogEventType::TLS_STREAM_ATTEMPT_WAIT_FOR_SERVICE_ENDPOINT);
  next_state_ = State::kTlsAttemptComplete;
  std::unique_ptr<StreamSocket> tcp = nested_attempt_->ReleaseStreamSocket();
  SSLClientContext* context = params()->ssl_client_context;
  CHECK(context);
  if (!ssl_config_) {
    ConfigProvider::EndpointForTls endpoint = config_provider_->GetServiceEndpointForTls();
    if (std::holds_alternative<ConfigProvider::Abort>(endpoint)) {
      nested_attempt_.reset();
      return ERR_ABORTED;
    }
    const EndpointMetadata& metadata =
        std::get<ServiceEndpoint>(endpoint).metadata;
    // Both values record what DNS offered and are kept for the connect metrics, even when the
    // context has ECH turned off and the list goes unused.
    is_ech_capable_ = !metadata.ech_config_list.empty();
    dns_trust_anchor_ids_ = metadata.trust_anchor_ids;
    ssl_config_ = base_ssl_config_;
    if (context->config().ech_enabled)
      ssl_config_->ech_config_list = metadata.ech_config_list;
  }
  nested_attempt_.reset();
  tls_handshake_started_ = true;
  mutable_connect_timing().tls_start = tick_clock()->Now();
  // Started before Connect so that it covers a handshake that goes pending; DoTlsAttemptComplete
  // stops it in either case.
  tls_handshake_timer_.Start(
      FROM_HERE, kTlsHandshakeTimeout,
      base::BindSingleUse(&TlsStreamAttempt::OnTlsHandshakeTimeout,
                          weak_factory_.GetWeakHandle()));
  ssl_socket_ = CreateSSLClientSocket(context, std::move(tcp), host_and_port_,
                                      *ssl_config_);
  if (TRACE_EVENT_CATEGORY_ENABLED("net.stream")) {
    TRACE_EVENT_BEGIN("net.stream", "TlsConnect", trace_track());
    // Tracing may be switched off before the handshake ends. This flag, not the category's state,
    // decides whether an end event is owed.
    tls_trace_slice_open_ = true;
  }
  if (dns_trust_anchor_ids_.empty()) {
    net_log().BeginEvent(NetLogEventType::TLS_STREAM_ATTEMPT_CONNECT);
  } else {
    // What DNS offered, even though this library cannot request trust
    // anchors.
    net_log().BeginEventWithStringParams(
        NetLogEventType::TLS_STREAM_ATTEMPT_CONNECT,
        "trust_anchor_ids_from_dns", FormatTrustAnchorIds(dns_trust_anchor_ids_));
  }
  return ssl_socket_->Connect(base::BindSingleUse(
      &TlsStreamAttempt::OnIOComplete, weak_factory_.GetWeakHandle()));
}

int TlsStreamAttempt::DoTlsAttemptComplete(int rv) {
  EndTlsTraceSlice(rv);
  net_log().EndEventWithNetErrorCode(NetLogEventType::TLS_STREAM_ATTEMPT_CONNECT,
                                     rv);
  mutable_connect_timing().tls_end = tick_clock()->Now();
  tls_handshake_timer_.Stop();

  const bool ech_enabled = params()->ssl_client_context->config().ech_enabled;
  // Taken at most once: ech_retry_configs_ gets its value here, and that value blocks the branch
  // in the second round. A second ERR_ECH_NOT_NEGOTIATED is then returned like other errors.
  if (!ech_retry_configs_ && rv == ERR_ECH_NOT_NEGOTIATED && ech_enabled) {
    ech_retry_configs_ = ssl_socket_->EchRetryConfigs();
    ssl_config_->ech_config_list = *ech_retry_configs_;
    // The next round opens a new TCP connection, so the progress flags and the old socket are
    // cleared, while ssl_config_ stays with the retry list in it.
    tcp_handshake_completed_ = false;
    tls_handshake_started_ = false;
    ssl_socket_.reset();
    ssl_cert_request_info_.reset();
    next_state_ = State::kTcpAttempt;
    return OK;
  }
  // Trust-anchor retries need a library that requests trust anchors; the
  // TLS socket refuses configurations that ask for them.

  SSLClientSocket::RecordSSLConnectResult(
      ssl_socket_.get(), rv, is_ech_capable_, ech_enabled, ech_retry_configs_,
      /*trust_anchor_ids_from_dns=*/!dns_trust_anchor_ids_.empty(),
      /*retried_with_trust_anchor_ids=*/false,
      /*trust_anchor_retry_indicated=*/false, connect_timing().tls_start,
      connect_timing().tls_end);
  // After other errors SetStreamSocket is not called, and ReleaseStreamSocket has nothing to give.
  if (rv == OK || IsCertificateNetError(rv)) {
    SetStreamSocket(std::move(ssl_socket_));
  } else if (rv == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    ssl_cert_request_info_ = std::make_unique<SSLCertRequestInfo>();
    ssl_socket_->TlsCertRequestInfo(ssl_cert_request_info_.get());
  }
  return rv;
}

void TlsStreamAttempt::OnTlsHandshakeTimeout() {
  // The handshake's own callback never runs once the socket is gone.
  weak_factory_.InvalidateAll();
  // The normal completion step stops the timer, closes the trace slice and logs the error.
  // ERR_TIMED_OUT does not match the ECH branch, so no second round follows.
  next_state_ = State::kTlsAttemptComplete;
  int rv = DoLoop(ERR_TIMED_OUT);
  if (rv != ERR_IO_PENDING) NotifyOfCompletion(rv);
}

}  // namespace net
