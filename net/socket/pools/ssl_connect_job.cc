/*
 * Connects a lower layer, which is a direct transport, a SOCKS proxy or an HTTP proxy tunnel, and
 * then runs a TLS handshake over the socket it yields. DoLoop drives this as a state machine; a
 * pending step ends the loop, and the lower job or the TLS socket enters it again through
 * OnIOComplete. The lower job's timing, endpoint and resolution records are copied before that job
 * is destroyed, since later steps depend on them. A failed handshake can send the job back to its
 * first state, once after certain connection errors and once with new ECH configurations.
 */
#include "net/socket/pools/ssl_connect_job.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/cert/x509_certificate.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"
#include "net/socket/pools/http_proxy_connect_job.h"
#include "net/socket/pools/socks_connect_job.h"
#include "net/socket/pools/transport_connect_job.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

namespace {

// The proxy tunnel job a TLS job makes when it is given no other maker.
class HttpProxyTunnelJobMaker : public TunnelConnectJobMaker {
 public:
  std::unique_ptr<ConnectJob> MakeTunnelJob(
      NetRequestPriority priority, const SocketTag& socket_tag,
      const ConnectJobCommonParams* common_params,
      std::shared_ptr<const HttpProxySocketParams> params,
      ConnectJobDelegate* delegate,
      const SourcedNetLog* parent_net_log) override {
    return std::make_unique<HttpProxyConnectJob>(
        priority, socket_tag, common_params, std::move(params), delegate,
        parent_net_log);
  }
};

TunnelConnectJobMaker& DefaultTunnelJobMaker() {
  static HttpProxyTunnelJobMaker maker;
  return maker;
}

// Both ends of the range count: -200 and -219 are certificate errors, -199 and -220 are not.
// DoSSLConnectComplete still hands over the socket for these errors.
bool IsCertError(int rv) {
  return rv == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN ||
         (rv <= -200 && rv >= -219);
}

}  // namespace

// The zero timeout leaves the job without a timer of its own until DoSSLConnect sets one for the
// handshake.
SSLConnectJob::SSLConnectJob(NetRequestPriority priority,
                             const SocketTag& socket_tag,
                             const ConnectJobCommonParams* common_params,
                             std::shared_ptr<const SSLSocketParams> params,
                             ConnectJobDelegate* delegate,
                             const SourcedNetLog* parent_net_log,
                             SSLConnectJobLowerJobs lower_jobs)
    : ConnectJob(priority, socket_tag, base::TimeDelta(), common_params,
                 delegate, parent_net_log, NetLogSourceType::SSL_CONNECT_JOB,
                 NetLogEventType::SSL_CONNECT_JOB_CONNECT),
      params_(std::move(params)),
      lower_jobs_(lower_jobs) {
  CHECK(params_);
}

SSLConnectJob::~SSLConnectJob() {
  // The lower job may call back while it goes.
  ResetNestedJob();
}

// While a lower job is pending, next_state_ already names the completion step, so
// nested_connect_job_ is set there and can answer. STATE_NONE, which holds before Connect and
// after the end, is fatal.
LoadState SSLConnectJob::GetLoadState() const {
  switch (next_state_) {
    case STATE_TRANSPORT_CONNECT_COMPLETE:
    case STATE_SOCKS_CONNECT_COMPLETE:
      return nested_connect_job_->GetLoadState();
    case STATE_TUNNEL_CONNECT_COMPLETE:
      if (nested_socket_) return LoadState::ESTABLISHING_PROXY_TUNNEL;
      return nested_connect_job_->GetLoadState();
    case STATE_SSL_CONNECT:
    case STATE_SSL_CONNECT_COMPLETE:
      return LoadState::SSL_HANDSHAKE;
    case STATE_TRANSPORT_CONNECT:
    case STATE_SOCKS_CONNECT:
    case STATE_TUNNEL_CONNECT:
      return LoadState::IDLE;
    case STATE_NONE:
      break;
  }
  LOG(FATAL) << "no load state in state " << next_state_;
  return LoadState::IDLE;
}

bool SSLConnectJob::HasEstablishedConnection() const {
  if (nested_connect_job_) return nested_connect_job_->HasEstablishedConnection();
  return nested_socket_ || ssl_socket_;
}

ConnectionAttempts SSLConnectJob::GetConnectionAttempts() const {
  return connection_attempts_;
}

std::optional<ResolutionDetails> SSLConnectJob::GetResolutionDetails() const {
  return resolution_details_;
}

ResolutionErrorInfo SSLConnectJob::GetResolveErrorInfo() const {
  return resolve_error_info_;
}

// Set when the handshake starts and cleared by a restart, so a failure to reconnect is not taken
// for a TLS error.
bool SSLConnectJob::IsTlsError() const { return ssl_negotiation_started_; }

// Null unless a proxy or the server asked for a client certificate; the job keeps ownership.
SSLCertRequestInfo* SSLConnectJob::GetCertRequestInfo() {
  return ssl_cert_request_info_.get();
}

void SSLConnectJob::OnConnectJobComplete(int result, ConnectJob* /*job*/) {
  OnIOComplete(result);
}

void SSLConnectJob::OnNeedsProxyAuth(const HttpResponseInfo& response,
                                     HttpAuthController* auth_controller,
                                     base::SingleUseClosure restart_with_auth,
                                     ConnectJob* /*job*/) {
  NotifyDelegateOfProxyAuth(response, auth_controller,
                            std::move(restart_with_auth));
}

int SSLConnectJob::ConnectInternal() {
  next_state_ = GetInitialState();
  return DoLoop(OK);
}

// During the handshake there is no lower job to tell. A lower job made after this call, as in a
// restart, gets the new value from priority().
void SSLConnectJob::ChangePriorityInternal(NetRequestPriority priority) {
  if (nested_connect_job_) nested_connect_job_->ChangePriority(priority);
}

void SSLConnectJob::OnIOComplete(int result) {
  int rv = DoLoop(result);
  // Notifying comes last, so nothing in the job is touched after the delegate has heard. A result
  // that is ready at once goes back through ConnectInternal instead.
  if (rv != ERR_IO_PENDING) NotifyDelegateOfCompletion(rv);
}

// Restarts ask this again, so they take the same kind of route as the first try.
SSLConnectJob::State SSLConnectJob::GetInitialState() const {
  const ConnectJobParams& nested = params_->nested_params();
  if (std::holds_alternative<std::shared_ptr<const SOCKSSocketParams>>(nested))
    return STATE_SOCKS_CONNECT;
  if (std::holds_alternative<std::shared_ptr<const HttpProxySocketParams>>(
          nested)) {
    return STATE_TUNNEL_CONNECT;
  }
  return STATE_TRANSPORT_CONNECT;
}

int SSLConnectJob::DoLoop(int result) {
  TRACE_EVENT("net", "SSLConnectJob::DoLoop");
  int rv = result;
  do {
    State state = next_state_;
    // Cleared before each step, so a step that names no successor ends the loop with its result.
    // For a direct connect that finishes at once, DoTransportConnect returns OK,
    // DoTransportConnectComplete gets that OK and names STATE_SSL_CONNECT, and a pending
    // DoSSLConnect leaves the loop with STATE_SSL_CONNECT_COMPLETE set for the callback.
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_TRANSPORT_CONNECT:
        rv = DoTransportConnect();
        break;
      case STATE_TRANSPORT_CONNECT_COMPLETE:
        rv = DoTransportConnectComplete(rv);
        break;
      case STATE_SOCKS_CONNECT:
        rv = DoSOCKSConnect();
        break;
      case STATE_SOCKS_CONNECT_COMPLETE:
        rv = DoSOCKSConnectComplete(rv);
        break;
      case STATE_TUNNEL_CONNECT:
        rv = DoTunnelConnect();
        break;
      case STATE_TUNNEL_CONNECT_COMPLETE:
        rv = DoTunnelConnectComplete(rv);
        break;
      case STATE_SSL_CONNECT:
        rv = DoSSLConnect();
        break;
      case STATE_SSL_CONNECT_COMPLETE:
        rv = DoSSLConnectComplete(rv);
        break;
      default:
        LOG(FATAL) << "bad state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

int SSLConnectJob::DoTransportConnect() {
  next_state_ = STATE_TRANSPORT_CONNECT_COMPLETE;
  // A restart after the handshake goes back to the same endpoint without
  // resolving again.
  const bool reconnect = ech_retry_configs_.has_value();
  // A copy of the shared pointer, so moving it into the lower job leaves params_ intact for a
  // restart.
  auto transport = std::get<std::shared_ptr<const TransportSocketParams>>(
      params_->nested_params());
  ResetNestedJob();
  if (lower_jobs_.use_tcp_connect_job) {
    std::optional<TcpConnectJob::TcpEndpointOverride> override;
    if (reconnect) {
      // DoSSLConnect recorded it in the earlier round, which must have run for retry
      // configurations to exist.
      CHECK(service_endpoint_);
      override.emplace(std::vector<ServiceEndpoint>{*service_endpoint_},
                       dns_aliases_);
    }
    auto job = std::make_unique<TcpConnectJob>(
        priority(), socket_tag(), common_params(), std::move(transport), this,
        &net_log(), std::move(override));
    // The same job seen by its own type, for GetServiceEndpoint(). This pointer does not own it,
    // and ResetNestedJob clears both together.
    tcp_connect_job_ = job.get();
    nested_connect_job_ = std::move(job);
  } else {
    std::optional<TransportConnectJob::EndpointResultOverride> override;
    if (reconnect) {
      CHECK(endpoint_result_);
      override = TransportConnectJob::EndpointResultOverride{
          *endpoint_result_, dns_aliases_};
    }
    nested_connect_job_ = std::make_unique<TransportConnectJob>(
        priority(), socket_tag(), common_params(), std::move(transport), this,
        &net_log(), std::move(override));
  }
  return nested_connect_job_->Connect();
}

// Runs after failures as well, and while the lower job still exists, since this job's getters may
// be asked after that one is gone.
void SSLConnectJob::TakeResolutionRecords() {
  resolve_error_info_ = nested_connect_job_->GetResolveErrorInfo();
  resolution_details_ = nested_connect_job_->GetResolutionDetails();
}

int SSLConnectJob::DoTransportConnectComplete(int result) {
  TakeResolutionRecords();
  ConnectionAttempts attempts = nested_connect_job_->GetConnectionAttempts();
  // Appended, not assigned: ResetStateForRestart keeps the list, so the attempts of the first
  // round are reported with those of the second.
  connection_attempts_.insert(connection_attempts_.end(), attempts.begin(),
                              attempts.end());
  if (result == OK) {
    next_state_ = STATE_SSL_CONNECT;
    nested_socket_ = nested_connect_job_->TakeSocket();
    // A socket just connected knows its peer; were it lost already, the
    // handshake that follows fails on the same socket.
    static_cast<void>(nested_socket_->GetPeerAddress(&server_address_));
    dns_aliases_ = nested_socket_->AliasNames();
  }
  return result;
}

int SSLConnectJob::DoSOCKSConnect() {
  next_state_ = STATE_SOCKS_CONNECT_COMPLETE;
  ResetNestedJob();
  nested_connect_job_ = std::make_unique<SOCKSConnectJob>(
      priority(), socket_tag(), common_params(),
      std::get<std::shared_ptr<const SOCKSSocketParams>>(
          params_->nested_params()),
      this, &net_log());
  return nested_connect_job_->Connect();
}

// server_address_ stays empty on this path and on the tunnel's, so a failed handshake behind a
// proxy adds no connection attempt.
int SSLConnectJob::DoSOCKSConnectComplete(int result) {
  TakeResolutionRecords();
  if (result == OK) {
    next_state_ = STATE_SSL_CONNECT;
    nested_socket_ = nested_connect_job_->TakeSocket();
  }
  return result;
}

int SSLConnectJob::DoTunnelConnect() {
  next_state_ = STATE_TUNNEL_CONNECT_COMPLETE;
  ResetNestedJob();
  TunnelConnectJobMaker& maker = lower_jobs_.tunnel_job_maker
                                     ? *lower_jobs_.tunnel_job_maker
                                     : DefaultTunnelJobMaker();
  nested_connect_job_ = maker.MakeTunnelJob(
      priority(), socket_tag(), common_params(),
      std::get<std::shared_ptr<const HttpProxySocketParams>>(
          params_->nested_params()),
      this, &net_log());
  return nested_connect_job_->Connect();
}

int SSLConnectJob::DoTunnelConnectComplete(int result) {
  TakeResolutionRecords();
  // A tunnel that still needs proxy authentication leaves its socket too.
  nested_socket_ = nested_connect_job_->TakeSocket();
  if (result >= OK) next_state_ = STATE_SSL_CONNECT;
  if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    // The proxy asked for a client certificate.
    SSLCertRequestInfo* info = nested_connect_job_->GetCertRequestInfo();
    // Copied, because the lower job owns its record; null stays null.
    ssl_cert_request_info_ =
        info ? std::make_unique<SSLCertRequestInfo>(*info) : nullptr;
  }
  return result;
}

int SSLConnectJob::DoSSLConnect() {
  TRACE_EVENT("net", "SSLConnectJob::DoSSLConnect");
  next_state_ = STATE_SSL_CONNECT_COMPLETE;
  // The limit covers the handshake alone and starts afresh after each restart.
  ResetTimer(kHandshakeTimeout);

  ConnectTiming& timing = connect_timing_mutable();
  // Has to be read now: the lower job is destroyed further down, once the TLS socket has been
  // made.
  const ConnectTiming& lower = nested_connect_job_->connect_timing();
  timing.dns_start = lower.dns_start;
  timing.dns_end = lower.dns_end;
  timing.connect_start = lower.connect_start;
  ssl_negotiation_started_ = true;
  timing.tls_start = Now();

  // The kind of lower job decides which of the two endpoints is recorded. Its metadata supplies
  // the ECH list below, and DoTransportConnect reuses the endpoint after an ECH restart.
  if (tcp_connect_job_) {
    CHECK(tcp_connect_job_->GetServiceEndpoint());
    service_endpoint_ = *tcp_connect_job_->GetServiceEndpoint();
  } else {
    endpoint_result_ = nested_connect_job_->GetEndpointResult();
  }

  // params_ is shared and const, so the values that belong to this connection go into a copy.
  SSLConfig config = params_->ssl_config();
  config.ignore_certificate_errors =
      common_params()->ignore_certificate_errors &&
      *common_params()->ignore_certificate_errors;
  config.network_anonymization_key = params_->network_anonymization_key();

  SSLClientContext* context = common_params()->ssl_client_context;
  CHECK(context);
  const bool ech_enabled = context->config().ech_enabled;
  if (ech_enabled) {
    // Retry configurations from the server win over what DNS gave. An empty retry list wins as
    // well, since the test is whether the optional has a value, and the handshake then gets an
    // empty ECH list.
    if (ech_retry_configs_) {
      config.ech_config_list = *ech_retry_configs_;
    } else if (endpoint_result_) {
      config.ech_config_list = endpoint_result_->metadata.ech_config_list;
    } else if (service_endpoint_) {
      config.ech_config_list = service_endpoint_->metadata.ech_config_list;
    }
  }
  if (net_log().IsCapturing()) {
    net_log().net_log()->AddEntry(
        NetLogEventType::SSL_CONNECT_JOB_SSL_CONNECT, net_log().source(),
        NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
          base::DictValue dict;
          dict.SetBool("ech_enabled", ech_enabled);
          dict.Set("ech_config_list",
                   NetLogBinaryValue(config.ech_config_list.data(),
                                     config.ech_config_list.size()));
          // What DNS offered, even though this library cannot request
          // trust anchors: the service endpoint's list wins when both
          // endpoints have one.
          for (const EndpointMetadata* metadata :
               {endpoint_result_ ? &endpoint_result_->metadata : nullptr,
                service_endpoint_ ? &service_endpoint_->metadata : nullptr}) {
            if (metadata && !metadata->trust_anchor_ids.empty()) {
              dict.SetString("trust_anchor_ids_from_dns",
                             FormatTrustAnchorIds(metadata->trust_anchor_ids));
            }
          }
          return dict;
        });
  }

  ssl_socket_.reset();
  ssl_socket_ = CreateSSLClientSocket(context, std::move(nested_socket_),
                                      params_->host_and_port(), config);
  ResetNestedJob();
  // The weak handle turns a callback that arrives after the job is destroyed into nothing.
  return ssl_socket_->Connect(base::BindSingleUse(
      &SSLConnectJob::OnIOComplete, weak_factory_.GetWeakHandle()));
}

int SSLConnectJob::DoSSLConnectComplete(int result) {
  connect_timing_mutable().tls_end = Now();
  // A certificate error is recorded too. Clearing the address keeps one connection from being
  // recorded twice.
  if (result != OK && !server_address_.address().empty()) {
    connection_attempts_.push_back({server_address_, result});
    server_address_ = IPEndPoint();
  }

  // The flag allows this once: a connection reset in the first handshake starts over from
  // GetInitialState(), and one in the second falls through and is returned. The OK only keeps
  // DoLoop going.
  if (restart_allowed_ &&
      (result == ERR_SSL_VERSION_OR_CIPHER_MISMATCH ||
       result == ERR_SSL_PROTOCOL_ERROR || result == ERR_CONNECTION_RESET ||
       result == ERR_CONNECTION_CLOSED)) {
    ResetStateForRestart();
    restart_allowed_ = false;
    next_state_ = GetInitialState();
    return OK;
  }

  SSLClientContext* context = common_params()->ssl_client_context;
  const bool ech_enabled = context->config().ech_enabled;
  // Judged by the metadata of the recorded endpoints, not by the retry list.
  const bool ech_offered =
      (endpoint_result_ &&
       !endpoint_result_->metadata.ech_config_list.empty()) ||
      (service_endpoint_ &&
       !service_endpoint_->metadata.ech_config_list.empty());
  // An unset ech_retry_configs_ shows that this restart has not happened yet; once it is set, a
  // further ERR_ECH_NOT_NEGOTIATED is returned to the caller.
  if (!ech_retry_configs_ && result == ERR_ECH_NOT_NEGOTIATED && ech_enabled) {
    // Has to be read before ResetStateForRestart destroys ssl_socket_. Having a value also makes
    // DoTransportConnect go back to the same endpoint.
    ech_retry_configs_ = ssl_socket_->EchRetryConfigs();
    if (net_log().IsCapturing()) {
      net_log().net_log()->AddEntry(
          NetLogEventType::SSL_CONNECT_JOB_RESTART_WITH_ECH_CONFIG_LIST,
          net_log().source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
            base::DictValue dict;
            dict.Set("bytes", NetLogBinaryValue(ech_retry_configs_->data(),
                                                ech_retry_configs_->size()));
            return dict;
          });
    }
    ResetStateForRestart();
    next_state_ = GetInitialState();
    return OK;
  }
  // Trust-anchor restarts need a library that requests trust anchors; the
  // TLS socket refuses configurations that ask for them.

  SSLClientSocket::RecordSSLConnectResult(
      ssl_socket_.get(), result, ech_offered, ech_enabled, ech_retry_configs_,
      TrustAnchorIdsFromDns(),
      /*retried_with_trust_anchor_ids=*/false,
      /*trust_anchor_retry_indicated=*/false, connect_timing().tls_start,
      connect_timing().tls_end);

  // A certificate error hands over the socket along with the error; the other failures give the
  // caller no socket.
  if (result == OK || IsCertError(result)) {
    SetSocket(std::move(ssl_socket_), std::move(dns_aliases_));
  } else if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    ssl_cert_request_info_ = std::make_unique<SSLCertRequestInfo>();
    ssl_socket_->TlsCertRequestInfo(ssl_cert_request_info_.get());
  }
  return result;
}

bool SSLConnectJob::TrustAnchorIdsFromDns() const {
  return (endpoint_result_ &&
          !endpoint_result_->metadata.trust_anchor_ids.empty()) ||
         (service_endpoint_ &&
          !service_endpoint_->metadata.trust_anchor_ids.empty());
}

// Keeps what the next round needs: ech_retry_configs_, the recorded endpoints, dns_aliases_ and
// the connection attempts. The zero timer stops the handshake limit from running on during the
// reconnect.
void SSLConnectJob::ResetStateForRestart() {
  ResetTimer(base::TimeDelta());
  ResetNestedJob();
  nested_socket_.reset();
  ssl_socket_.reset();
  ssl_cert_request_info_.reset();
  ssl_negotiation_started_ = false;
  resolve_error_info_ = ResolutionErrorInfo();
  server_address_ = IPEndPoint();
}

void SSLConnectJob::ResetNestedJob() {
  // Cleared first, since it points to the job destroyed on the next line.
  tcp_connect_job_ = nullptr;
  nested_connect_job_.reset();
}

}  // namespace net
