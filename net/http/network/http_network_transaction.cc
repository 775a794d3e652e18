/*
 * Carries one HTTP request from stream creation to the end of the response body by running small
 * steps in RunStateLoop. Each step names its successor in next_state_; one that must wait returns
 * ERR_IO_PENDING, and OnStepComplete enters the loop again when the result arrives. The caller
 * calls Start first, then a Restart method if an error or challenge needs an answer, then Read
 * until it gives 0 or an error. Failures worth another attempt go back to stream creation without
 * the caller seeing them. Retry counters, auth controllers and rejected certificates outlive an
 * attempt, while response_ and request_headers_ are emptied and filled again.
 */
#include "net/http/network/http_network_transaction.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/upload/upload_data_stream.h"
#include "net/cert/cert_status_flags.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_transaction_metrics.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/http_util.h"
#include "net/http/reporting_sinks.h"
#include "net/quic/quic_session_pool.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// Lets 103 responses on HTTP/1.1 connections reach early_response_headers_callback_. While it is
// off they are read and dropped, unless early_hints_on_http11_for_testing_ is set. Multiplexed
// protocols do not consult it.
constinit const base::Feature kEnableEarlyHintsOnHttp11{
    "EnableEarlyHintsOnHttp11", base::FEATURE_DISABLED_BY_DEFAULT};
// Once connection_error_retries_ reaches kAsyncRetryThreshold, the next attempt is posted as a
// task instead of continuing in the running loop. Switching it off changes when a retry runs, not
// how many are allowed.
constinit const base::Feature kAsyncRetryOnTooManyConnectionErrors{
    "AsyncRetryOnTooManyConnectionErrors", base::FEATURE_ENABLED_BY_DEFAULT};

// A trace scope of one step, "HttpNetworkTransaction::" + `step` in "net",
// linked to the transaction's net-log source.
#define TRANSACTION_TRACE(step, ...)                                 \
  TRACE_EVENT("net", "HttpNetworkTransaction::" step,                \
              base::trace_event::Flow::Global(net_log_.TraceId())    \
                  __VA_OPT__(, ) __VA_ARGS__)

// Load flags the transaction reads.
constexpr int32_t kLoadValidateCache = 1;
constexpr int32_t kLoadBypassCache = 2;
// Refused by Start with ERR_CACHE_MISS, because this transaction has no cache to answer from.
constexpr int32_t kLoadOnlyFromCache = 8;
constexpr int32_t kLoadPrefetch = 512;
// Read when EnsureAuthController creates the server's controller, so it acts once per controller
// and not on each attempt.
constexpr int32_t kLoadDoNotUseEmbeddedIdentity = 2048;
constexpr int32_t kLoadRestrictedPrefetchForMainFrame = 16384;

// The codings the content decoders know; any other is never refused.
bool IsKnownContentCoding(const std::string& coding) {
  return coding == "br" || coding == "deflate" || coding == "gzip" ||
         coding == "x-gzip" || coding == "zstd";
}

// Equal length plus a matching prefix means equality: "content-length" matches "Content-Length",
// while "Content" fails on size before any letters are compared.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

}  // namespace

HttpNetworkTransaction::HttpNetworkTransaction(NetRequestPriority priority,
                                               HttpNetworkSession* session)
    : session_(session), priority_(priority) {
  // One reusable callback serves all asynchronous steps, because next_state_ already records which
  // step is being waited for. The weak handle turns a completion that arrives after destruction
  // into a no-op.
  step_callback_ = base::BindReusable(&HttpNetworkTransaction::OnStepComplete,
                                      weak_factory_.GetWeakHandle());
}

HttpNetworkTransaction::~HttpNetworkTransaction() {
  GenerateNelReport(ERR_ABORTED);
  // A stream request still under way is recorded as aborted. Its end time must be set first, since
  // RecordStreamRequestMetrics checks that a started request has an end that is not before its
  // start.
  if (stream_request_ && !create_stream_start_time_.IsNull() &&
      create_stream_end_time_.IsNull()) {
    create_stream_end_time_ = base::MonotonicNow();
    RecordStreamRequestMetrics(ERR_ABORTED);
  }
  if (stream_) {
    // The connection is kept only if no step is in flight. Any other next_state_ can mean a
    // half-finished send or read, and what is left on the connection would be mistaken for part of
    // the next exchange.
    if (stream_->CanReuseConnection() && next_state_ == STATE_NONE &&
        !close_connection_on_destruction_) {
      if (stream_->IsResponseBodyComplete()) {
        stream_->Close(/*not_reusable=*/false);
      } else {
        // The drainer takes the stream over.
        stream_.release()->Drain(session_);
      }
    } else {
      stream_->Close(/*not_reusable=*/true);
    }
  }
  // request_ is null here once final headers have been delivered with no challenge waiting, so the
  // upload stream is reset only while the request is still held.
  if (request_ && request_->upload_data_stream)
    request_->upload_data_stream->Reset();
  stream_.reset();
  stream_request_.reset();
}

int HttpNetworkTransaction::Start(const HttpRequestInfo* request_info,
                                  NetCompletionCallback callback,
                                  const SourcedNetLog& net_log) {
  TRACE_EVENT("net", "HttpNetworkTransaction::Start",
              base::trace_event::Flow::Global(net_log.TraceId()), "url",
              request_info->url.spec());
  // Both refusals come before any member is written. The error is returned directly and the
  // callback is dropped without being run.
  if (session_->IsSuspended()) return ERR_NETWORK_IO_SUSPENDED;
  if (request_info->load_flags & kLoadOnlyFromCache) return ERR_CACHE_MISS;

  net_log_ = net_log;
  request_ = request_info;
  url_ = request_->url;
  network_anonymization_key_ = request_->network_anonymization_key;
  start_time_ = base::MonotonicNow();
  // These copies serve the code that runs after ReadHeadersComplete has let go of request_, while
  // the body is still being read.
  request_method_ = request_->method;
  request_referrer_ =
      request_->extra_headers.GetHeader("Referer").value_or(std::string());
  request_user_agent_ =
      request_->extra_headers.GetHeader("User-Agent").value_or(std::string());
  request_reporting_upload_depth_ = request_->reporting_upload_depth;

  // Early data can be replayed on the network, so by default only safe methods may use it: a GET
  // may, a POST may not. Marking the POST kIdempotent permits it, and any other value forbids it
  // even for a GET.
  switch (request_->idempotency) {
    case Idempotency::kDefault:
      can_send_early_data_ = HttpText::IsSafeMethod(request_->method);
      break;
    case Idempotency::kIdempotent:
      can_send_early_data_ = true;
      break;
    default:
      can_send_early_data_ = false;
  }
  if (request_->load_flags & kLoadPrefetch)
    response_.unused_since_prefetch = true;
  if (request_->load_flags & kLoadRestrictedPrefetchForMainFrame)
    response_.restricted_prefetch = true;

  next_state_ = STATE_CREATE_STREAM;
  const int rv = RunStateLoop(OK);
  // The callback is kept only when work remains. A result that is ready at once goes back as the
  // return value, so the caller hears of each outcome exactly once. The Restart methods and Read
  // follow the same rule.
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Counts first and compares afterwards: with a limit of N, N-1 restarts pass and the Nth is
// refused. Only restarts asked for by the caller count here; resends made inside the loop leave
// num_restarts_ alone.
bool HttpNetworkTransaction::CheckRestartLimit() {
  ++num_restarts_;
  return num_restarts_ < kMaxRestarts;
}

// Serves a caller that accepts the certificate it was shown: OnCertificateError has already added
// it to observed_bad_certs_, which CreateStream passes to the new stream request. The old stream
// request must be gone, and CreateStreamComplete sees to that before it returns an error.
int HttpNetworkTransaction::RestartIgnoringLastError(
    NetCompletionCallback callback) {
  TRANSACTION_TRACE("RestartIgnoringLastError");
  CHECK(!stream_request_);
  if (!CheckRestartLimit()) return ERR_TOO_MANY_RETRIES;
  next_state_ = STATE_CREATE_STREAM;
  const int rv = RunStateLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Files the certificate under the host and port that asked for it, then begins again with a new
// stream. The certificate request has to be read before ClearRestartState, which replaces
// response_ and the cert_request_info inside it.
int HttpNetworkTransaction::RestartWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
    NetCompletionCallback callback) {
  TRANSACTION_TRACE("RestartWithCertificate");
  if (!CheckRestartLimit()) return ERR_TOO_MANY_RETRIES;
  // Only a certificate request can be answered.
  if (!response_.cert_request_info || stream_request_) return ERR_UNEXPECTED;
  const SSLCertRequestInfo cert_request = *response_.cert_request_info;
  session_->ssl_client_context()->SetClientCertificate(
      cert_request.host_and_port, std::move(client_cert),
      std::move(client_private_key));
  // Tells HandleClientCertError that the server's certificate was chosen during this transaction,
  // so a signature failure is reported to the caller instead of being retried without the
  // certificate.
  if (!cert_request.is_proxy) configured_client_cert_for_server_ = true;
  ClearRestartState();
  next_state_ = STATE_CREATE_STREAM;
  const int rv = RunStateLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Answers the waiting challenge in one of two ways. A tunnel challenge is continued inside the
// stream request that is still alive, while a challenge to the request itself goes through
// PrepareAuthRestart and the whole request is sent again. pending_auth_target_ is an index into
// auth_controllers_, with -1 for no challenge.
int HttpNetworkTransaction::RestartWithAuth(const UserCredentials& credentials,
                                            NetCompletionCallback callback) {
  TRANSACTION_TRACE("RestartWithAuth");
  if (!CheckRestartLimit()) return ERR_TOO_MANY_RETRIES;
  // Without a challenge waiting there is nothing to answer; a caller's
  // mistake is refused rather than allowed to stop the process.
  if (pending_auth_target_ != 0 && pending_auth_target_ != 1)
    return ERR_UNEXPECTED;
  const AuthTarget target = static_cast<AuthTarget>(pending_auth_target_);
  // Cleared at once, so that a second call without a new challenge is refused with ERR_UNEXPECTED.
  pending_auth_target_ = -1;
  HttpAuthController* controller =
      auth_controllers_[static_cast<int>(target)].get();
  CHECK(controller);
  controller->ResetAuth(
      AuthCredentials{credentials.username(), credentials.password()});

  // Emptying the slot also means that a 407 received later through the finished tunnel finds no
  // proxy controller, and ProcessAuthChallenge then fails it.
  if (target == AuthTarget::kProxy && establishing_tunnel_) {
    // The tunnel's own controller goes on through the stream request.
    auth_controllers_[static_cast<int>(AuthTarget::kProxy)] =
        HttpAuthControllerRef();
    ClearRestartState();
    CHECK(stream_request_);
    // Set before the tunnel is restarted, because the delegate callbacks that report its outcome
    // check for this state.
    next_state_ = STATE_CREATE_STREAM_COMPLETE;
    const int rv = stream_request_->RestartTunnelWithProxyAuth();
    if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
    return rv;
  }

  PrepareAuthRestart(target);
  const int rv = RunStateLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// The index test comes first because -1, the value for no challenge, must not be used to index the
// array.
bool HttpNetworkTransaction::CanRetryForAuth() const {
  if (pending_auth_target_ != 0 && pending_auth_target_ != 1) return false;
  const HttpAuthController* controller =
      auth_controllers_[pending_auth_target_].get();
  return controller && controller->HasReadyHandler();
}

bool HttpNetworkTransaction::HaveAuth(AuthTarget target) const {
  const HttpAuthController* controller =
      auth_controllers_[static_cast<int>(target)].get();
  return controller && controller->HasReadyHandler();
}

// Only chooses the next step; RestartWithAuth runs the loop afterwards. An unfinished body on a
// reusable connection is drained first. A finished body lets the connection be renewed at once,
// and a connection that cannot be reused is replaced by a new stream.
void HttpNetworkTransaction::PrepareAuthRestart(AuthTarget target) {
  if (target == AuthTarget::kServer &&
      auth_controllers_[static_cast<int>(AuthTarget::kServer)]->NeedsHTTP11()) {
    // A connection-based scheme cannot go on over a multiplexed stream:
    // the next connection to the server, and every later one, offers
    // HTTP/1.1 alone.
    session_->http_server_properties()->SetHttp11Required(
        url::SchemeHostPortTuple(url_), network_anonymization_key_);
    if (stream_) stream_->RequireHttp11();
  }
  if (stream_ && stream_->CanReuseConnection() &&
      !stream_->IsResponseBodyComplete()) {
    // Read the challenge's body to its end so that the connection can
    // carry the next attempt.
    next_state_ = STATE_DRAIN_BODY_FOR_AUTH_RESTART;
    // The transaction's own buffer receives the drained bytes, which no one reads.
    // ClearAuthRestartState releases it when draining is over.
    read_buf_ = SizedNetBuffer::Create(kDrainBodyForAuthBufferSize);
    read_buf_len_ = kDrainBodyForAuthBufferSize;
    return;
  }
  DidDrainBodyForAuthRestart(stream_ && stream_->CanReuseConnection());
}

int HttpNetworkTransaction::Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) {
  CHECK(buf);
  CHECK_LE(0, buf_len);
  // Valid headers together with a live stream_request_ occur only after OnNeedsProxyAuth: the
  // response is the proxy's refusal to open a tunnel. Its body did not come from the origin, so it
  // is not handed out as if it had.
  if (HasResponseHeaders() && headers_valid_ && stream_request_)
    return ERR_TUNNEL_CONNECTION_FAILED;
  // Without a stream there is nothing to read, which the caller sees as the end of the body.
  if (!stream_) return 0;
  // A read with no room takes nothing and leaves the body where it was; the
  // loop would take its 0 for the end of the body and close the stream.
  if (buf_len == 0) return 0;
  next_state_ = STATE_READ_BODY;
  read_buf_ = NetBufferRef<NetBuffer>(buf);
  read_buf_len_ = buf_len;
  const int rv = RunStateLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Adds the live stream's count to the sum kept for earlier streams. AddStreamBytes must therefore
// be followed by dropping the stream, or its bytes would be counted twice.
int64_t HttpNetworkTransaction::TotalReceivedBytes() const {
  return total_received_bytes_ +
         (stream_ ? stream_->GetTotalReceivedBytes() : 0);
}

int64_t HttpNetworkTransaction::TotalSentBytes() const {
  return total_sent_bytes_ + (stream_ ? stream_->GetTotalSentBytes() : 0);
}

LoadState HttpNetworkTransaction::CurrentLoadState() const {
  // While the transaction waits, next_state_ names the step that will take the result, which is
  // why most cases are the _COMPLETE states. STATE_CREATE_STREAM is seen during a wait only when
  // HandleIOError has posted a retry that has not run yet.
  switch (next_state_) {
    case STATE_CREATE_STREAM:
      return LoadState::WAITING_FOR_DELEGATE;
    case STATE_CREATE_STREAM_COMPLETE:
      return stream_request_ ? stream_request_->GetLoadState()
                             : LoadState::IDLE;
    case STATE_GENERATE_PROXY_AUTH_TOKEN_COMPLETE:
    case STATE_GENERATE_SERVER_AUTH_TOKEN_COMPLETE:
    case STATE_SEND_REQUEST_COMPLETE:
      return LoadState::SENDING_REQUEST;
    case STATE_READ_HEADERS_COMPLETE:
      return LoadState::WAITING_FOR_RESPONSE;
    case STATE_READ_BODY_COMPLETE:
      return LoadState::READING_RESPONSE;
    default:
      return LoadState::IDLE;
  }
}

bool HttpNetworkTransaction::LoadTiming(LoadTimingRecord* load_timing) const {
  if (!stream_ || !stream_->GetLoadTimingInfo(load_timing)) return false;
  // A QUIC job's earlier resolution of the origin is the request's DNS.
  ConnectTiming& timing = load_timing->connect_timing;
  // The override applies only if it both starts and ends earlier than the stream's own times. With
  // a stream lookup from 10 to 20 ms, an override of 2 to 8 ms replaces it, while one of 2 to 25
  // ms is ignored.
  if (!dns_start_override_.IsNull() && !dns_end_override_.IsNull() &&
      dns_start_override_ < timing.dns_start &&
      dns_end_override_ < timing.dns_end) {
    timing.dns_start = dns_start_override_;
    timing.dns_end = dns_end_override_;
  }
  load_timing->proxy_resolve_start = proxy_decision_.resolve_started_at();
  load_timing->proxy_resolve_end = proxy_decision_.resolve_ended_at();
  load_timing->send_start = send_start_time_;
  load_timing->send_end = send_end_time_;
  return true;
}

void HttpNetworkTransaction::FillInternalLoadTiming(
    HttpStreamInternalTiming* timing) const {
  if (stream_) stream_->PopulateInternalTimingInfo(timing);
  // A step that has not begun or not ended gives no value, so its field keeps what it had. An end
  // before its start stops the process; to prevent that, each timed step clears its old end time
  // when it sets a new start.
  auto delay = [](base::MonotonicTime start, base::MonotonicTime end)
      -> std::optional<base::TimeDelta> {
    if (start.IsNull() || end.IsNull()) return std::nullopt;
    CHECK(start <= end) << "a step of the transaction ended before it began";
    return end - start;
  };
  if (auto d = delay(create_stream_start_time_, create_stream_end_time_))
    timing->create_stream_delay = d;
  if (auto d = delay(connected_callback_start_time_,
                     connected_callback_end_time_)) {
    timing->connected_callback_delay = d;
  }
  if (auto d = delay(init_stream_start_time_, init_stream_end_time_))
    timing->initialize_stream_delay = d;
  if (stream_completion_details_) {
    if (stream_completion_details_->session_source) {
      timing->session_source =
          static_cast<int32_t>(*stream_completion_details_->session_source);
    }
    timing->advertised_alt_svc_state =
        stream_completion_details_->advertised_alt_svc_state;
  }
  timing->quic_enabled = session_->IsQuicEnabled();
}

bool HttpNetworkTransaction::RemoteEndpoint(IPEndPoint* endpoint) const {
  // The address is empty until ConnectedCallback fetches it, and again after a restart clears it.
  // In that case the caller's endpoint is left untouched.
  if (remote_endpoint_.address().empty()) return false;
  *endpoint = remote_endpoint_;
  return true;
}

void HttpNetworkTransaction::FillErrorDetails(NetErrorDetails* details) const {
  *details = net_error_details_;
  // The stored details come first and the live stream then adds its own. Details of dropped
  // streams were folded into net_error_details_ before those streams went away.
  if (stream_) stream_->PopulateNetErrorDetails(details);
}

// The value is stored as well as forwarded, because a later attempt passes priority_ to its new
// stream request and to InitializeStream.
void HttpNetworkTransaction::ChangePriority(NetRequestPriority priority) {
  priority_ = priority;
  if (stream_request_) stream_request_->SetPriority(priority);
  if (stream_) stream_->SetPriority(priority);
}

void HttpNetworkTransaction::SetConnectedCallback(
    const net::ConnectedCallback& callback) {
  connected_callback_ = callback;
}

// OnStreamReady hands this callback to the stream, so one set after that point takes effect only
// with the next stream.
void HttpNetworkTransaction::SetRequestHeadersCallback(
    RequestHeadersCallback callback) {
  request_headers_callback_ = std::move(callback);
}

void HttpNetworkTransaction::SetEarlyResponseHeadersCallback(
    ResponseHeadersCallback callback) {
  early_response_headers_callback_ = std::move(callback);
}

void HttpNetworkTransaction::SetResponseHeadersCallback(
    ResponseHeadersCallback callback) {
  response_headers_callback_ = std::move(callback);
}

// Runs at the end of MakeRequestHeaderBlock, so it sees the complete header block and has the last
// word on it, once for each time the block is built.
void HttpNetworkTransaction::SetModifyRequestHeadersCallback(
    ModifyRequestHeadersCallback callback) {
  modify_headers_callback_ = std::move(callback);
}

ConnectionAttempts HttpNetworkTransaction::GetConnectionAttempts() const {
  return connection_attempts_;
}

// Affects the destructor alone: a connection that could have been reused is then closed instead of
// being kept or drained.
void HttpNetworkTransaction::CloseConnectionOnDestruction() {
  close_connection_on_destruction_ = true;
}

bool HttpNetworkTransaction::IsSecureRequest() const {
  return url_.HasScheme("https") || url_.HasScheme("wss");
}

bool HttpNetworkTransaction::IsPlainProxyRequest() const {
  // An empty decision (no stream yet) is neither direct nor a proxy.
  if (proxy_decision_.is_empty() || proxy_decision_.is_direct())
    return false;
  // Only a plain http URL through a single HTTP or HTTPS proxy is sent to the proxy itself. An
  // https or ws URL, or a chain of two proxies, gives false, and then neither proxy credentials
  // nor Proxy-Connection are added to the request.
  if (!url_.HasScheme("http")) return false;
  const ProxyInfo& decision = proxy_decision_;
  if (decision.proxy_chain().length() != 1) return false;
  const ProxyEndpointScheme scheme = decision.proxy_chain().First().scheme();
  return scheme == ProxyEndpointScheme::Http ||
         scheme == ProxyEndpointScheme::Https;
}

// --- Delegate callbacks ------------------------------------------------

void HttpNetworkTransaction::OnStreamReady(const ProxyDecision& proxy_decision,
                                           std::unique_ptr<HttpStream> stream) {
  // The stream must arrive while the loop is waiting for it, and only after CreateStream has
  // stored the stream request, from which several fields are read below.
  CHECK_EQ(STATE_CREATE_STREAM_COMPLETE, next_state_);
  CHECK(stream_request_);
  // A stream still held is added to the byte totals before it is replaced.
  if (stream_) {
    AddStreamBytes();
    stream_.reset();
  }
  stream_ = std::move(stream);
  stream_->SetRequestHeadersCallback(request_headers_callback_);
  proxy_decision_ = proxy_decision;
  // Everything needed from the stream request is copied now, because CreateStreamComplete destroys
  // it during the OnStepComplete call below.
  negotiated_protocol_ = stream_request_->negotiated_protocol();
  response_.was_alpn_negotiated =
      negotiated_protocol_ != NextProto::kProtoUnknown;
  response_.alpn_negotiated_protocol = std::string(AlpnProtocolText(negotiated_protocol_));
  response_.alternate_protocol_usage =
      stream_request_->alternate_protocol_usage();
  response_.was_fetched_via_spdy =
      negotiated_protocol_ == NextProto::kProtoHTTP2;
  response_.dns_aliases = stream_->GetDnsAliases();
  dns_start_override_ = stream_request_->dns_resolution_start_time_override();
  dns_end_override_ = stream_request_->dns_resolution_end_time_override();
  CopyProxyChainToResponse(proxy_decision);
  // Must stay last. The loop goes on from here and may run the caller's callback, which is free to
  // destroy the transaction.
  OnStepComplete(OK);
}

void HttpNetworkTransaction::OnWebSocketStreamReady(
    const ProxyDecision& proxy_decision, std::unique_ptr<HttpStream> stream) {
  OnStreamReady(proxy_decision, std::move(stream));
}

void HttpNetworkTransaction::OnStreamFailed(
    int status, const NetErrorDetails& details,
    const ProxyDecision& proxy_decision,
    const ResolutionErrorInfo& resolve_error_info) {
  CHECK_EQ(STATE_CREATE_STREAM_COMPLETE, next_state_);
  CHECK_NE(OK, status);
  // The whole structure is assigned first; done after the resolve_error_info line below, it would
  // overwrite that field.
  net_error_details_ = details;
  // The response record keeps it; so do the error details, which the
  // layers above read for the failure.
  response_.resolve_error_info = resolve_error_info;
  net_error_details_.resolve_error_info = resolve_error_info;
  proxy_decision_ = proxy_decision;
  CopyProxyChainToResponse(proxy_decision);
  OnStepComplete(status);
}

void HttpNetworkTransaction::OnCertificateError(int status,
                                                const SSLInfo& ssl_info) {
  CHECK_EQ(STATE_CREATE_STREAM_COMPLETE, next_state_);
  // The caller decides on the error from the certificate it was given.
  response_.ssl_info = ssl_info;
  // Remembered across attempts, so that if the caller restarts and ignores the error, the next
  // stream request knows which certificate and status were already shown.
  if (ssl_info.cert)
    observed_bad_certs_.push_back({ssl_info.cert, ssl_info.cert_status});
  OnStepComplete(status);
}

void HttpNetworkTransaction::OnNeedsProxyAuth(
    const HttpResponseInfo& proxy_response,
    const ProxyDecision& proxy_decision,
    HttpAuthController* auth_controller) {
  // The stream request stays alive while the caller decides, since RestartWithAuth continues the
  // tunnel through it. This path skips the loop and runs the callback directly, leaving
  // next_state_ at STATE_CREATE_STREAM_COMPLETE.
  CHECK(stream_request_);
  establishing_tunnel_ = true;
  // The tunnel's controller takes the credentials of a restart.
  auth_controllers_[static_cast<int>(AuthTarget::kProxy)] =
      HttpAuthControllerRef(auth_controller);
  response_.headers = proxy_response.headers;
  response_.auth_challenge = proxy_response.auth_challenge;
  CopyProxyChainToResponse(proxy_decision);
  // The proxy's response goes through the same coding check as an origin's. If request_headers_
  // holds no Accept-Encoding, any coding is allowed and only a malformed header fails.
  if (!ContentEncodingsAccepted()) {
    GenerateNelReport(ERR_CONTENT_DECODING_FAILED);
    std::move(callback_).Run(ERR_CONTENT_DECODING_FAILED);
    return;
  }
  headers_valid_ = true;
  proxy_decision_ = proxy_decision;
  // Index 0 is the proxy's slot, so RestartWithAuth finds the tunnel's controller there.
  pending_auth_target_ = 0;
  std::move(callback_).Run(OK);
}

void HttpNetworkTransaction::OnNeedsClientAuth(SSLCertRequestInfo* info) {
  CHECK_EQ(STATE_CREATE_STREAM_COMPLETE, next_state_);
  // Without an info no cert_request_info is stored, and RestartWithCertificate then answers
  // ERR_UNEXPECTED.
  if (info)
    response_.cert_request_info = std::make_shared<SSLCertRequestInfo>(*info);
  OnStepComplete(ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
}

void HttpNetworkTransaction::OnQuicBroken() {
  net_error_details_.quic_broken = true;
}

void HttpNetworkTransaction::CopyProxyChainToResponse(
    const ProxyDecision& proxy_decision) {
  // A decision without chains puts the default chain (no hop list) in
  // the response.
  response_.proxy_chain =
      !proxy_decision.is_empty() ? proxy_decision.proxy_chain() : ProxyChain();
}

// --- The loop ------------------------------------------------------------

void HttpNetworkTransaction::OnStepComplete(int result) {
  // A pending result means another completion will come, so the callback is kept. Any other result
  // ends this call for the caller, and a failure is reported before the callback runs.
  const int rv = RunStateLoop(result);
  if (rv == ERR_IO_PENDING) return;
  if (rv < 0) GenerateNelReport(rv);
  CHECK(callback_);
  // The callback is moved out before it runs, because it may call Read or a Restart method and so
  // store a new one. Nothing may follow this line, as the callback may also destroy the
  // transaction.
  std::move(callback_).Run(rv);
}

// Runs steps until one has to wait or none is left, passing each result to the next _COMPLETE
// step. A plain request pauses after CreateStream with ERR_IO_PENDING, resumes in
// CreateStreamComplete with OK from OnStreamReady, and goes on until ReadHeadersComplete returns
// OK without naming a successor.
int HttpNetworkTransaction::RunStateLoop(int result) {
  CHECK_NE(next_state_, STATE_NONE);
  int rv = result;
  do {
    const TransactionState state = next_state_;
    // Cleared before each step, so a step that names no successor ends the loop. That is how an
    // error reaches the caller: the step returns it and leaves next_state_ alone.
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_CREATE_STREAM:
        rv = CreateStream();
        break;
      case STATE_CREATE_STREAM_COMPLETE:
        rv = CreateStreamComplete(rv);
        break;
      case STATE_INIT_STREAM:
        rv = InitStream();
        break;
      case STATE_INIT_STREAM_COMPLETE:
        rv = InitStreamComplete(rv);
        break;
      case STATE_CONNECTED_CALLBACK:
        rv = ConnectedCallback();
        break;
      case STATE_CONNECTED_CALLBACK_COMPLETE:
        rv = ConnectedCallbackComplete(rv);
        break;
      case STATE_GENERATE_PROXY_AUTH_TOKEN:
        rv = GenerateProxyAuthToken();
        break;
      case STATE_GENERATE_PROXY_AUTH_TOKEN_COMPLETE:
        rv = GenerateProxyAuthTokenComplete(rv);
        break;
      case STATE_GENERATE_SERVER_AUTH_TOKEN:
        rv = GenerateServerAuthToken();
        break;
      case STATE_GENERATE_SERVER_AUTH_TOKEN_COMPLETE:
        rv = GenerateServerAuthTokenComplete(rv);
        break;
      case STATE_INIT_REQUEST_BODY:
        rv = InitRequestBody();
        break;
      case STATE_INIT_REQUEST_BODY_COMPLETE:
        rv = InitRequestBodyComplete(rv);
        break;
      case STATE_BUILD_REQUEST:
        // This event spans four states: it opens before the headers are built and closes after
        // SendRequestComplete.
        net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST);
        rv = BuildRequest();
        break;
      case STATE_BUILD_REQUEST_COMPLETE:
        rv = BuildRequestComplete(rv);
        break;
      case STATE_SEND_REQUEST:
        rv = SendRequest();
        break;
      case STATE_SEND_REQUEST_COMPLETE:
        rv = SendRequestComplete(rv);
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST, rv);
        break;
      case STATE_READ_HEADERS:
        net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_READ_HEADERS);
        rv = ReadHeaders();
        break;
      case STATE_READ_HEADERS_COMPLETE:
        rv = ReadHeadersComplete(rv);
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::HTTP_TRANSACTION_READ_HEADERS, rv);
        break;
      case STATE_READ_BODY:
        net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_READ_BODY);
        rv = ReadBody();
        break;
      case STATE_READ_BODY_COMPLETE:
        rv = ReadBodyComplete(rv);
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::HTTP_TRANSACTION_READ_BODY, rv);
        break;
      case STATE_DRAIN_BODY_FOR_AUTH_RESTART:
        net_log_.BeginEvent(
            NetLogEventType::HTTP_TRANSACTION_DRAIN_BODY_FOR_AUTH_RESTART);
        rv = DrainBodyForAuthRestart();
        break;
      case STATE_DRAIN_BODY_FOR_AUTH_RESTART_COMPLETE:
        rv = DrainBodyForAuthRestartComplete(rv);
        // Logged with 0 because the drain step turns read failures into a choice of connection and
        // returns OK in every case.
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::HTTP_TRANSACTION_DRAIN_BODY_FOR_AUTH_RESTART, 0);
        break;
      default:
        CHECK(false) << "bad transaction state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_NONE);
  return rv;
}

// --- The steps -------------------------------------------------------------

int HttpNetworkTransaction::CreateStream() {
  TRANSACTION_TRACE("CreateStream", "retry_attempts", retry_attempts_,
                    "num_restarts", num_restarts_);
  response_.network_accessed = true;
  // Named before the request is made, since the delegate callbacks check for this state.
  next_state_ = STATE_CREATE_STREAM_COMPLETE;
  create_stream_start_time_ = base::MonotonicNow();
  // An earlier attempt's end time would lie before the new start and fail the order checks in the
  // timing code.
  create_stream_end_time_ = base::MonotonicTime();
  if (IsWebSocketHandshake()) {
    stream_request_ =
        stream_request_factory_for_testing_
            ? stream_request_factory_for_testing_(this)
            : session_->http_stream_factory()->RequestWebSocketHandshakeStream(
                  *request_, priority_, observed_bad_certs_, this,
                  websocket_create_helper_, enable_ip_based_pooling_,
                  enable_alternative_services_, net_log_);
  } else {
    // Timed until the new request has replaced (and so destroyed) any
    // earlier one.
    const base::MonotonicTime call_start = base::MonotonicNow();
    stream_request_ = stream_request_factory_for_testing_
                          ? stream_request_factory_for_testing_(this)
                          : session_->http_stream_factory()->RequestStream(
                                *request_, priority_, observed_bad_certs_,
                                this, enable_ip_based_pooling_,
                                enable_alternative_services_, net_log_);
    static base::HistogramHandle cpu_time;
    base::RecordHistogramTimes(cpu_time,
                               "Net.NetworkTransaction.RequestStreamCpuTime",
                               base::MonotonicNow() - call_start);
  }
  CHECK(stream_request_);
  // The outcome is always reported as pending, so the stream request has to answer through the
  // delegate callbacks after this returns and not from inside the call.
  return ERR_IO_PENDING;
}

int HttpNetworkTransaction::CreateStreamComplete(int result) {
  // `details` and `attempts` refer into the stream request, which is why it is released only at
  // the end of this step.
  CHECK(stream_request_);
  const std::optional<StreamCompletionDetails>& details =
      stream_request_->completion_details();
  std::optional<base::trace_event::ScopedTraceSlice> scope;
  OpenCreateStreamCompleteScope(
      &scope, base::trace_event::Flow::Global(net_log_.TraceId()), result,
      details);
  // The end time and completion details must be stored before the metrics call, which reads both.
  create_stream_end_time_ = base::MonotonicNow();
  stream_completion_details_ = details;
  RecordStreamRequestMetrics(result);
  const ConnectionAttempts& attempts = stream_request_->connection_attempts();
  // Appended rather than assigned, so the list covers all the attempts of this transaction.
  connection_attempts_.insert(connection_attempts_.end(), attempts.begin(),
                              attempts.end());
  if (result == OK) {
    next_state_ = STATE_CONNECTED_CALLBACK;
  } else if (result == ERR_HTTP_1_1_REQUIRED ||
             result == ERR_PROXY_HTTP_1_1_REQUIRED) {
    // The resend has already set next_state_ to STATE_CREATE_STREAM, so OK here means "go round
    // again". The old stream request is replaced there by the new one.
    http_1_1_was_required_ = true;
    ResetConnectionAndRequestForResend(RetryReason::kHttp11Required);
    return OK;
  } else {
    // Turns into OK when a stored client certificate was dropped and a resend set up; otherwise
    // the error comes back and, with no next state, ends the loop.
    result = HandleClientCertError(result);
  }
  stream_request_.reset();
  return result;
}

int HttpNetworkTransaction::ConnectedCallback() {
  TRANSACTION_TRACE("ConnectedCallback");
  stream_->RegisterRequest(request_);
  // Set before the endpoint is fetched, because HandleIOError may replace it with
  // STATE_CREATE_STREAM for a resend. Assigned later, it would undo that.
  next_state_ = STATE_CONNECTED_CALLBACK_COMPLETE;
  const int rv = stream_->GetRemoteEndpoint(&remote_endpoint_);
  if (rv != OK) return HandleIOError(rv);
  if (!connected_callback_) return OK;
  TransportInfo info;
  // Through a proxy the peer's address is the proxy's and says nothing of
  // where the server is; without a decision nothing shows the stream is
  // direct either.
  info.type = proxy_decision_.is_direct() ? TransportInfo::Type::kDirect
                                          : TransportInfo::Type::kProxied;
  info.endpoint = remote_endpoint_;
  if (IsSecureRequest()) {
    SSLInfo ssl_info;
    stream_->GetSSLInfo(&ssl_info);
    info.cert_is_issued_by_known_root = ssl_info.is_issued_by_known_root;
  }
  info.accept_ch_frame = std::string(stream_->GetAcceptChViaAlps());
  info.negotiated_protocol =
      AlpnProtocolFromText(response_.alpn_negotiated_protocol);
  // The end time is set only by the asynchronous answer below. A callback that returns its result
  // at once leaves it null, and no delay is reported.
  connected_callback_start_time_ = base::MonotonicNow();
  connected_callback_end_time_ = base::MonotonicTime();
  return connected_callback_.Run(
      info, base::BindSingleUse(
                [](base::WeakHandle<HttpNetworkTransaction> trans, int result) {
                  // The caller may answer after the transaction is gone, in which case the answer
                  // is dropped.
                  if (!trans) return;
                  trans->connected_callback_end_time_ = base::MonotonicNow();
                  base::RecordHistogramTimes(
                      "Net.NetworkTransaction.ConnectedCallbackDelay",
                      trans->connected_callback_end_time_ -
                          trans->connected_callback_start_time_);
                  trans->OnStepComplete(result);
                },
                weak_factory_.GetWeakHandle()));
}

int HttpNetworkTransaction::ConnectedCallbackComplete(int result) {
  TRANSACTION_TRACE("ConnectedCallbackComplete", "result", result);
  if (result == OK) {
    next_state_ = STATE_INIT_STREAM;
  } else if (stream_) {
    // The request has not been sent on this stream, so the connection is closed as still reusable.
    stream_->Close(/*not_reusable=*/false);
  }
  return result;
}

int HttpNetworkTransaction::InitStream() {
  TRANSACTION_TRACE("InitStream");
  CHECK(stream_);
  next_state_ = STATE_INIT_STREAM_COMPLETE;
  init_stream_start_time_ = base::MonotonicNow();
  init_stream_end_time_ = base::MonotonicTime();
  const int rv = stream_->InitializeStream(can_send_early_data_, priority_,
                                           net_log_, step_callback_);
  RecordInitializeStreamBlocked(IsPrimaryHost(), negotiated_protocol_,
                                rv == ERR_IO_PENDING);
  // Never cleared: a later initialisation of this transaction, after a
  // resend, is timed against it again.
  if (rv == ERR_IO_PENDING) blocked_start_time_ = init_stream_start_time_;
  return rv;
}

int HttpNetworkTransaction::InitStreamComplete(int result) {
  TRANSACTION_TRACE("InitStreamComplete", "result", result);
  init_stream_end_time_ = base::MonotonicNow();
  if (!blocked_start_time_.IsNull()) {
    RecordInitializeStreamBlockTime(
        IsPrimaryHost(), negotiated_protocol_,
        init_stream_end_time_ - blocked_start_time_);
  }
  if (result == OK) {
    next_state_ = STATE_GENERATE_PROXY_AUTH_TOKEN;
    return OK;
  }
  // A resend set up by HandleIOError has already dropped the stream, so the block below runs only
  // for an error that goes to the caller. It saves the stream's byte counts and error details
  // before releasing it.
  if (result < 0) result = HandleIOError(result);
  if (stream_) {
    AddStreamBytes();
    stream_->PopulateNetErrorDetails(&net_error_details_);
    stream_.reset();
  }
  return result;
}

int HttpNetworkTransaction::GenerateProxyAuthToken() {
  next_state_ = STATE_GENERATE_PROXY_AUTH_TOKEN_COMPLETE;
  // Only a request sent to the proxy itself carries proxy credentials. In a tunnel the stream
  // request deals with the proxy's challenge, through OnNeedsProxyAuth.
  if (!IsPlainProxyRequest()) return OK;
  return EnsureAuthController(AuthTarget::kProxy)
      ->MaybeGenerateAuthToken(*request_, step_callback_, net_log_);
}

HttpAuthController* HttpNetworkTransaction::EnsureAuthController(
    AuthTarget target) {
  HttpAuthControllerRef& slot = auth_controllers_[static_cast<int>(target)];
  // Made once per target and kept across restarts, which lets a scheme that needs several rounds
  // carry its state from one 401 or 407 to the next attempt.
  if (!slot) {
    slot = HttpAuthControllerRef(new HttpAuthController(
        target, AuthTargetUrl(target), request_->network_anonymization_key,
        session_->http_auth_cache(), session_->http_auth_handler_factory(),
        session_->host_resolver()));
    if (target == AuthTarget::kServer &&
        (request_->load_flags & kLoadDoNotUseEmbeddedIdentity)) {
      slot->DisableEmbeddedIdentity();
    }
  }
  return slot.get();
}

url::CanonicalURL HttpNetworkTransaction::AuthTargetUrl(
    AuthTarget target) const {
  if (target == AuthTarget::kServer) {
    // A WebSocket handshake authenticates as the HTTP form of its URL.
    if (url_.HasScheme("ws") || url_.HasScheme("wss")) {
      url::URLReplacements replacements;
      replacements.SetText(url::SCHEME,
                           url_.HasScheme("ws") ? "http" : "https");
      return url_.WithReplacedComponents(replacements);
    }
    return url_;
  }
  // A proxy URL exists only for a valid chain of exactly one proxy; any other case gives an empty
  // URL.
  if (proxy_decision_.is_empty() || proxy_decision_.is_direct())
    return url::CanonicalURL();
  const ProxyChain& chain = proxy_decision_.proxy_chain();
  if (!chain.IsValid() || chain.length() != 1) return url::CanonicalURL();
  const ProxyEndpoint& proxy = chain.First();
  const bool secure = proxy.scheme() == ProxyEndpointScheme::Https ||
                      proxy.scheme() == ProxyEndpointScheme::Quic;
  return url::CanonicalURL(std::string(secure ? "https://" : "http://") +
                           proxy.host_and_port().ToString());
}

int HttpNetworkTransaction::GenerateProxyAuthTokenComplete(int rv) {
  if (rv == OK) next_state_ = STATE_GENERATE_SERVER_AUTH_TOKEN;
  return rv;
}

int HttpNetworkTransaction::GenerateServerAuthToken() {
  next_state_ = STATE_GENERATE_SERVER_AUTH_TOKEN_COMPLETE;
  // Created even when no credentials will be sent. A 401 must find a controller in
  // ProcessAuthChallenge, which otherwise fails the response with ERR_UNEXPECTED_PROXY_AUTH.
  HttpAuthController* controller = EnsureAuthController(AuthTarget::kServer);
  // A private request sends no credentials to the origin.
  if (request_->privacy_mode != PrivacyMode::kDisabled) return OK;
  return controller->MaybeGenerateAuthToken(*request_, step_callback_,
                                            net_log_);
}

int HttpNetworkTransaction::GenerateServerAuthTokenComplete(int rv) {
  if (rv == OK) next_state_ = STATE_INIT_REQUEST_BODY;
  return rv;
}

int HttpNetworkTransaction::InitRequestBody() {
  TRANSACTION_TRACE("InitRequestBody");
  next_state_ = STATE_INIT_REQUEST_BODY_COMPLETE;
  // Runs on each attempt, so a resend passes through Init again before any part of the body is
  // sent.
  if (request_->upload_data_stream) {
    return request_->upload_data_stream->Init(step_callback_, net_log_);
  }
  return OK;
}

int HttpNetworkTransaction::InitRequestBodyComplete(int result) {
  TRANSACTION_TRACE("InitRequestBodyComplete", "result", result);
  if (result == OK) next_state_ = STATE_BUILD_REQUEST;
  return result;
}

int HttpNetworkTransaction::BuildRequest() {
  TRANSACTION_TRACE("BuildRequest");
  next_state_ = STATE_BUILD_REQUEST_COMPLETE;
  headers_valid_ = false;
  // A block that is already filled is kept. Restarts and resends must therefore clear
  // request_headers_, or the new attempt would go out with the old authorization.
  if (request_headers_.empty()) MakeRequestHeaderBlock(IsPlainProxyRequest());
  return OK;
}

void HttpNetworkTransaction::MakeRequestHeaderBlock(bool through_plain_proxy) {
  request_headers_.Put("Host", HostAndPortText(request_->url));
  if (through_plain_proxy) {
    request_headers_.Put("Proxy-Connection", "keep-alive");
  } else {
    request_headers_.Put("Connection", "keep-alive");
  }
  // Records that the body decided Content-Length or Transfer-Encoding, which blocks the caller's
  // versions below. With a 12-byte upload and a caller's "Content-Length: 5", the request carries
  // 12.
  bool framing_computed = false;
  if (request_->upload_data_stream) {
    if (request_->upload_data_stream->is_chunked()) {
      request_headers_.Put("Transfer-Encoding", "chunked");
    } else {
      request_headers_.Put(
          "Content-Length",
          std::to_string(request_->upload_data_stream->size()));
    }
    framing_computed = true;
  } else if (request_->method == "POST" || request_->method == "PUT") {
    request_headers_.Put("Content-Length", "0");
    framing_computed = true;
  }
  // Bypassing wins if both flags are set, since it asks for more than validation does.
  if (request_->load_flags & kLoadBypassCache) {
    request_headers_.Put("Pragma", "no-cache");
    request_headers_.Put("Cache-Control", "no-cache");
  } else if (request_->load_flags & kLoadValidateCache) {
    request_headers_.Put("Cache-Control", "max-age=0");
  }
  if (through_plain_proxy && HaveAuth(AuthTarget::kProxy)) {
    auth_controllers_[static_cast<int>(AuthTarget::kProxy)]
        ->AddAuthorizationHeader(&request_headers_);
  }
  // Mirrors the test in GenerateServerAuthToken: in a private request the controller exists but
  // adds nothing.
  if (request_->privacy_mode == PrivacyMode::kDisabled &&
      HaveAuth(AuthTarget::kServer)) {
    auth_controllers_[static_cast<int>(AuthTarget::kServer)]
        ->AddAuthorizationHeader(&request_headers_);
  }

  // The caller's headers replace built ones in place and add new ones,
  // except the framing computed from the body, which the body's own size
  // or chunking decides.
  if (!framing_computed) {
    request_headers_.AddAllFrom(request_->extra_headers);
  } else {
    for (const auto& [name, value] : request_->extra_headers.headers()) {
      if (EqualsIgnoringAsciiCase(name, "Content-Length") ||
          EqualsIgnoringAsciiCase(name, "Transfer-Encoding")) {
        continue;
      }
      request_headers_.Put(name, value);
    }
  }
  // Comes after the caller's headers are merged, so the callback can change any of them, framing
  // included.
  if (modify_headers_callback_) modify_headers_callback_.Run(&request_headers_);
  // Read from the finished block, so an Authorization header counts whether the controller, the
  // caller or the callback put it there.
  response_.did_use_http_auth =
      request_headers_.GetHeader("Authorization").has_value();
}

int HttpNetworkTransaction::BuildRequestComplete(int result) {
  TRANSACTION_TRACE("BuildRequestComplete", "result", result);
  if (result == OK) next_state_ = STATE_SEND_REQUEST;
  return result;
}

int HttpNetworkTransaction::SendRequest() {
  TRANSACTION_TRACE("SendRequest");
  send_start_time_ = base::MonotonicNow();
  next_state_ = STATE_SEND_REQUEST_COMPLETE;
  if (DuplicateRequestLog::IsEnabled() && request_->method == "GET") {
    DuplicateRequestLog::ForProcess()->Add(
        url_.spec(), request_->is_main_frame_navigation, IsPrimaryHost());
  }
  stream_->SetRequestIdempotency(request_->idempotency);
  // The stream is given a pointer to response_ and fills it in as the reply arrives. The clearing
  // methods assign a new value to the same member, so its address does not change.
  return stream_->SendRequest(request_headers_, &response_, step_callback_);
}

int HttpNetworkTransaction::SendRequestComplete(int result) {
  TRANSACTION_TRACE("SendRequestComplete", "result", result);
  send_end_time_ = base::MonotonicNow();
  // The peer insists on HTTP/1.1. The attempt is abandoned and OK sends the loop back to stream
  // creation, as in the two other steps that meet this error.
  if (result == ERR_HTTP_1_1_REQUIRED ||
      result == ERR_PROXY_HTTP_1_1_REQUIRED) {
    http_1_1_was_required_ = true;
    ResetConnectionAndRequestForResend(RetryReason::kHttp11Required);
    return OK;
  }
  if (result < 0) return HandleIOError(result);
  next_state_ = STATE_READ_HEADERS;
  return OK;
}

int HttpNetworkTransaction::ReadHeaders() {
  TRANSACTION_TRACE("ReadHeaders");
  next_state_ = STATE_READ_HEADERS_COMPLETE;
  return stream_->ReadResponseHeaders(step_callback_);
}

void HttpNetworkTransaction::SkipInformationalResponse() {
  // The record holds no headers until the final block arrives, so a close
  // right after the informational one is reported as the error it is, not
  // delivered as a response.
  response_.headers = nullptr;
  // Set for each 1xx that is passed over, and cleared again when the request is sent anew.
  informational_response_received_ = true;
  next_state_ = STATE_READ_HEADERS;
}

int HttpNetworkTransaction::ReadHeadersComplete(int result) {
  TRANSACTION_TRACE("ReadHeadersComplete", "result", result, "response_code",
                    HasResponseHeaders() ? response_.headers->response_code()
                                         : -1);
  // The stream is given up here, with its bytes and error details saved, but the error still goes
  // on to the caller, who may then call RestartWithCertificate.
  if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    AddStreamBytes();
    stream_->Close(/*not_reusable=*/true);
    stream_->PopulateNetErrorDetails(&net_error_details_);
    stream_.reset();
  }
  if (result == ERR_HTTP_1_1_REQUIRED ||
      result == ERR_PROXY_HTTP_1_1_REQUIRED) {
    http_1_1_was_required_ = true;
    ResetConnectionAndRequestForResend(RetryReason::kHttp11Required);
    return OK;
  }
  // A truncated header block is used as it is.
  if (result == ERR_CONNECTION_CLOSED && HasResponseHeaders()) result = OK;
  if (IsWebSocketHandshake()) {
    RecordWebSocketFallbackResult(result, response_.connection_info,
                                  http_1_1_was_required_);
  }
  if (result < 0) return HandleIOError(result);

  CHECK(HasResponseHeaders());
  // The record keeps the connection's TLS state for the cache and the
  // layers above, which see no socket.
  if (IsSecureRequest()) stream_->GetSSLInfo(&response_.ssl_info);
  const HttpResponseHeaders& headers = *response_.headers;
  const int status = headers.response_code();
  const int32_t connection_info = response_.connection_info;
  // An unknown protocol (0) is not counted as HTTP/1: the 408 retry is only
  // for connections known to be HTTP/1.
  const bool http1_family = connection_info == kConnectionProtocolHttp11 ||
                            connection_info == kConnectionProtocolHttp09 ||
                            connection_info == kConnectionProtocolHttp10;

  // Tested before the coding check and the general 1xx case, because hints may go to a callback of
  // their own. With or without that callback, the loop returns to reading headers for the final
  // response.
  if (status == 103) {
    ResponseHeadersToNetLog(
        net_log_,
        NetLogEventType::HTTP_TRANSACTION_READ_EARLY_HINTS_RESPONSE_HEADERS,
        headers);
    // A WebSocket handshake has no use for hints: its answer is the 101.
    if (IsWebSocketHandshake()) return ERR_FAILED;
    const bool old_http1 = connection_info == kConnectionProtocolHttp09 ||
                           connection_info == kConnectionProtocolHttp10;
    const bool http11 = connection_info == kConnectionProtocolHttp11;
    // HTTP/0.9 and 1.0 never deliver hints, HTTP/1.1 needs the test switch or the feature, and
    // other protocols need only the callback.
    if (early_response_headers_callback_ && !old_http1 &&
        (!http11 || early_hints_on_http11_for_testing_ ||
         base::IsFeatureEnabled(kEnableEarlyHintsOnHttp11))) {
      early_response_headers_callback_.Run(response_.headers);
    }
    SkipInformationalResponse();
    return OK;
  }

  if (!ContentEncodingsAccepted()) return ERR_CONTENT_DECODING_FAILED;

  // On a reused connection a 408 may only mean that the server gave up on it while it was idle, so
  // the request is sent again. On a fresh connection the same 408 is delivered as the response.
  if (status == 408 && http1_family && stream_->IsConnectionReused()) {
    GenerateNelReport(OK);
    net_log_.AddEventWithNetErrorCode(
        NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, status);
    ResetConnectionAndRequestForResend(RetryReason::kHttpRequestTimeout);
    return OK;
  }

  ResponseHeadersToNetLog(
      net_log_, NetLogEventType::HTTP_TRANSACTION_READ_RESPONSE_HEADERS,
      headers);
  if (response_headers_callback_) response_headers_callback_.Run(response_.headers);

  // A reply without a version of at least 1.0 is not accepted as the answer to a PUT.
  if (headers.version() < MakeHttpVersion(1, 0) && request_->method == "PUT")
    return ERR_METHOD_NOT_SUPPORTED;

  // Too Early is retried only if early data was in fact accepted. HandleIOError then clears
  // can_send_early_data_, so a second 425 fails this test and reaches the caller.
  if (status == 425 && can_send_early_data_ && IsSecureRequest()) {
    SSLInfo ssl_info;
    stream_->GetSSLInfo(&ssl_info);
    if (ssl_info.cert && ssl_info.early_data_accepted)
      return HandleIOError(ERR_EARLY_DATA_REJECTED);
  }

  // Any 1xx is final to a WebSocket handshake: the 101 upgrades it, and the
  // handshake streams refuse the other 1xx statuses.
  if (status >= 100 && status < 200 && !IsWebSocketHandshake()) {
    SkipInformationalResponse();
    return OK;
  }

  // A misdirected request is sent again without connection pooling by IP and without alternative
  // services. Both switches are then off, so a second 421 is delivered instead of looping. An
  // upload with a null source cannot be sent twice, and its 421 is delivered at once.
  if (status == 421 &&
      (enable_ip_based_pooling_ || enable_alternative_services_) &&
      !(request_->upload_data_stream &&
        request_->upload_data_stream->has_null_source())) {
    GenerateNelReport(OK);
    enable_ip_based_pooling_ = false;
    enable_alternative_services_ = false;
    net_log_.AddEntry(
        NetLogEventType::HTTP_TRANSACTION_RESTART_MISDIRECTED_REQUEST);
    ResetConnectionAndRequestForResend(RetryReason::kHttpMisdirectedRequest);
    return OK;
  }

  if (IsSecureRequest()) {
    // Read into the response record, whose lists already have room: a
    // record of its own would be allocated for every response.
    SSLInfo& ssl_info = response_.ssl_info;
    stream_->GetSSLInfo(&ssl_info);
    // Alternative services are learned only from a secure response that has a certificate and none
    // of the masked status bits set.
    if (ssl_info.cert && (ssl_info.cert_status & 0xFF00FFFF) == 0) {
      session_->http_stream_factory()->ReadAltSvcHeader(
          session_, network_anonymization_key_, headers, url_);
    }
  }

  // Must precede the release of request_ below, since it sets pending_auth_target_, which decides
  // whether the request will be needed again.
  const int rv = ProcessAuthChallenge();
  if (rv != OK) return rv;

  ForwardReportToHeader();
  ForwardNelHeader();
  std::string location;
  // Reported now because the status, the method, an empty body or a redirect settles the outcome.
  // For other responses the report waits until ReadBodyComplete sees the end of the body.
  if (status == 204 || status == 205 || status == 304 ||
      (status >= 400 && status <= 599) || request_method_ == "HEAD" ||
      headers.BodyLength() == 0 || headers.RedirectTarget(&location)) {
    GenerateNelReport(OK);
  }

  headers_valid_ = true;
  // Kept only while a challenge is waiting, because the answer sends the request again. Code that
  // runs after this must use the copies made in Start, and a resend is no longer possible.
  if (pending_auth_target_ == -1) request_ = nullptr;
  return OK;
}

int HttpNetworkTransaction::ReadBody() {
  TRANSACTION_TRACE("ReadBody");
  CHECK(read_buf_);
  // Read turns away a zero-length buffer before it gets here, so a result of 0 can only mean the
  // end of the data.
  CHECK_GT(read_buf_len_, 0);
  CHECK(stream_);
  next_state_ = STATE_READ_BODY_COMPLETE;
  return stream_->ReadResponseBody(read_buf_.get(), read_buf_len_,
                                   step_callback_);
}

int HttpNetworkTransaction::ReadBodyComplete(int result) {
  TRANSACTION_TRACE("ReadBodyComplete", "result", result,
                    "received_body_bytes", received_body_bytes_);
  if (result > 0) received_body_bytes_ += result;
  // A positive count leaves the stream open for the next Read. At 0 or an error it is closed, and
  // the connection is kept only if the body was complete and the stream allows reuse, so data that
  // stops short costs the connection.
  if (result <= 0) {
    const bool keep_alive =
        stream_->IsResponseBodyComplete() && stream_->CanReuseConnection();
    stream_->Close(/*not_reusable=*/!keep_alive);
    // The resend went without the alternative service whose QUIC error
    // caused it; now that its body is over, that alternative counts as
    // broken.
    if (!enable_alternative_services_ &&
        retried_alternative_service_.protocol != NextProto::kProtoUnknown) {
      HistogramBrokenAlternateProtocolLocation(
          BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_NETWORK_TRANSACTION);
      session_->http_server_properties()->MarkAlternativeServiceBroken(
          retried_alternative_service_, network_anonymization_key_);
    }
    GenerateNelReport(result);
  }
  // Drops the hold on the caller's buffer; each Read supplies its own.
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  return result;
}

int HttpNetworkTransaction::DrainBodyForAuthRestart() {
  const int rv = ReadBody();
  // Must follow the call, because ReadBody sets next_state_ to STATE_READ_BODY_COMPLETE. Left that
  // way, the drained bytes would be returned to the caller as body data.
  next_state_ = STATE_DRAIN_BODY_FOR_AUTH_RESTART_COMPLETE;
  return rv;
}

int HttpNetworkTransaction::DrainBodyForAuthRestartComplete(int result) {
  // Each outcome names a next state, so OK keeps the loop going. A read that leaves the body
  // unfinished goes round for another; a failure or an early end gives up the connection but not
  // the restart.
  if (result < 0) {
    DidDrainBodyForAuthRestart(false);
  } else if (stream_->IsResponseBodyComplete()) {
    DidDrainBodyForAuthRestart(true);
  } else if (result == 0) {
    // The data ended before the body did: the connection cannot be kept.
    DidDrainBodyForAuthRestart(false);
  } else {
    next_state_ = STATE_DRAIN_BODY_FOR_AUTH_RESTART;
  }
  return OK;
}

// --- Checks and recovery -------------------------------------------------

bool HttpNetworkTransaction::ContentEncodingsAccepted() const {
  std::set<std::string> used;
  const std::optional<std::string> content_encoding =
      response_.headers ? response_.headers->JoinedValue("Content-Encoding")
                        : std::nullopt;
  // A header that cannot be parsed is refused outright; a missing one counts as an empty list.
  if (!HttpText::ParseContentEncoding(content_encoding.value_or(""), &used))
    return false;
  // Without a known coding in the response only the request's list has to
  // be well formed: its set of codings is not needed.
  const bool any_known = std::any_of(used.begin(), used.end(), [](auto& c) {
    return IsKnownContentCoding(c);
  });
  std::set<std::string> allowed;
  // A request without Accept-Encoding accepts everything, as if it had sent "*".
  const std::optional<std::string> accept =
      request_headers_.GetHeader("Accept-Encoding");
  if (!HttpText::ParseAcceptEncoding(accept.value_or("*"),
                                     any_known ? &allowed : nullptr))
    return false;
  // Unknown codings are let through: "Content-Encoding: foo" passes even if the request listed
  // only gzip.
  if (!any_known || allowed.contains("*")) return true;
  for (const std::string& coding : used) {
    if (!IsKnownContentCoding(coding)) continue;
    // A br response to a request that listed only gzip is refused, unless it is a redirect, whose
    // target is in the headers and does not depend on the body.
    if (!allowed.contains(coding)) {
      std::string location;
      return response_.headers && response_.headers->RedirectTarget(&location);
    }
  }
  return true;
}

int HttpNetworkTransaction::ProcessAuthChallenge() {
  const int status = response_.headers->response_code();
  // Statuses other than 401 and 407 pass straight through and leave pending_auth_target_ as it
  // was.
  if (status != 401 && status != 407) return OK;
  const AuthTarget target =
      status == 407 ? AuthTarget::kProxy : AuthTarget::kServer;
  if (target == AuthTarget::kProxy && proxy_decision_.is_direct())
    return ERR_UNEXPECTED_PROXY_AUTH;
  HttpAuthController* controller =
      auth_controllers_[static_cast<int>(target)].get();
  // The proxy's slot is filled only for requests sent to the proxy itself or during a tunnel
  // challenge, so a 407 sent by an origin through a tunnel ends here.
  if (!controller) return ERR_UNEXPECTED_PROXY_AUTH;
  SSLInfo ssl_info;
  if (stream_ && IsSecureRequest()) stream_->GetSSLInfo(&ssl_info);
  const int rv = controller->HandleAuthChallenge(
      response_.headers, ssl_info,
      /*do_not_send_server_auth=*/request_->privacy_mode !=
          PrivacyMode::kDisabled,
      /*establishing_tunnel=*/false, net_log_);
  // Without a handler no answer is possible: the target stays unset, and the 401 or 407 is
  // delivered as an ordinary response.
  if (controller->HaveAuthHandler())
    pending_auth_target_ = static_cast<int>(target);
  controller->TakeAuthInfo(&response_.auth_challenge);
  return rv;
}

int HttpNetworkTransaction::HandleClientCertError(int error) {
  // Only errors that a client certificate can cause go further. Any other comes back unchanged, OK
  // included, so callers can pass in whatever result they have.
  switch (error) {
    case ERR_SSL_PROTOCOL_ERROR:
    case ERR_BAD_SSL_CLIENT_AUTH_CERT:
    case ERR_SSL_CLIENT_AUTH_PRIVATE_KEY_ACCESS_DENIED:
    case ERR_SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY:
    case ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED:
    case ERR_SSL_CLIENT_AUTH_NO_COMMON_ALGORITHMS:
      break;
    default:
      return error;
  }
  // Through a plain proxy the certificate was the proxy's.
  const bool for_proxy = IsPlainProxyRequest();
  HostAndPort server;
  if (for_proxy) {
    server = proxy_decision_.proxy_chain().First().host_and_port();
  } else {
    const url::SchemeHostPortTuple origin(url_);
    server = HostAndPort(origin.host(), origin.port());
  }
  // Forgotten in all of these cases, so that a later connection does not offer the same
  // certificate again.
  const bool cleared =
      session_->ssl_client_context()->ClearClientCertificate(server);
  // Retried only if a stored certificate was really removed and this transaction did not choose
  // it. The count is shared with the HTTP/2 and QUIC retries: values 0 and 1 allow another
  // attempt, 2 does not.
  if (!for_proxy && error == ERR_SSL_CLIENT_AUTH_SIGNATURE_FAILED && cleared &&
      !configured_client_cert_for_server_ && retry_attempts_ <= 1) {
    ++retry_attempts_;
    net_log_.AddEventWithNetErrorCode(
        NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, error);
    ResetConnectionAndRequestForResend(
        RetryReason::kSslClientAuthSignatureFailed);
    return OK;
  }
  return error;
}

// Decides whether a failed attempt is repeated. OK means a resend is set up and the loop should go
// on, ERR_IO_PENDING means the resend was posted as a task, and any other value is the final
// error. Callers must return the result without setting next_state_ afterwards.
int HttpNetworkTransaction::HandleIOError(int error) {
  // If this sets up a resend, the error becomes OK, matches no case below and is returned as it
  // is.
  error = HandleClientCertError(error);
  if (error < 0) GenerateNelReport(error);
  std::optional<RetryReason> reason;
  switch (error) {
    case ERR_CONNECTION_RESET:
      reason = RetryReason::kConnectionReset;
      break;
    case ERR_CONNECTION_CLOSED:
      reason = RetryReason::kConnectionClosed;
      break;
    case ERR_CONNECTION_ABORTED:
      reason = RetryReason::kConnectionAborted;
      break;
    case ERR_SOCKET_NOT_CONNECTED:
      reason = RetryReason::kSocketNotConnected;
      break;
    case ERR_EMPTY_RESPONSE:
      reason = RetryReason::kEmptyResponse;
      break;
    case ERR_EARLY_DATA_REJECTED:
      reason = RetryReason::kEarlyDataRejected;
      break;
    case ERR_WRONG_VERSION_ON_EARLY_DATA:
      reason = RetryReason::kWrongVersionOnEarlyData;
      break;
    case ERR_HTTP2_PING_FAILED:
      reason = RetryReason::kHttp2PingFailed;
      break;
    case ERR_HTTP2_SERVER_REFUSED_STREAM:
      reason = RetryReason::kHttp2ServerRefusedStream;
      break;
    case ERR_QUIC_HANDSHAKE_FAILED:
      reason = RetryReason::kQuicHandshakeFailed;
      break;
    case ERR_QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED:
      reason = RetryReason::kQuicGoawayRequestCanBeRetried;
      break;
    case ERR_QUIC_PROTOCOL_ERROR:
      reason = RetryReason::kQuicProtocolError;
      break;
    default:
      return error;
  }
  switch (*reason) {
    case RetryReason::kConnectionReset:
    case RetryReason::kConnectionClosed:
    case RetryReason::kConnectionAborted:
    case RetryReason::kSocketNotConnected:
    case RetryReason::kEmptyResponse: {
      // A reused connection may have been closed by the server while idle, so the failure says
      // little about the request. On a new connection, or after an answer, the error is final.
      if (!stream_ || !stream_->IsConnectionReused() || ServerAnswered())
        return error;
      if (connection_error_retries_ >= kMaxConnectionErrorRetries) {
        base::RecordHistogramBoolean(
            "Net.NetworkTransaction.TooManyRetriesOnConnectionErrors", true);
        return ERR_TOO_MANY_RETRIES;
      }
      ++connection_error_retries_;
      net_log_.AddEventWithNetErrorCode(
          NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, error);
      ResetConnectionAndRequestForResend(*reason);
      // The resend has already put STATE_CREATE_STREAM in next_state_. Returning ERR_IO_PENDING
      // leaves the loop with that state kept, and the posted task takes it up, so other tasks get
      // a turn between repeated failures.
      if (base::IsFeatureEnabled(kAsyncRetryOnTooManyConnectionErrors) &&
          connection_error_retries_ >= kAsyncRetryThreshold) {
        // A fixed posting location: task traces name the continuation
        // the same whatever file or line this code moves to.
        base::GetCurrentSingleThreadTaskRunner()->PostTask(
            base::SourceLocation("HandleIOError",
                                 "net/http/http_network_transaction", 2132),
            base::BindSingleUse(&HttpNetworkTransaction::ContinueAfterPostedRetry,
                                weak_factory_.GetWeakHandle()));
        return ERR_IO_PENDING;
      }
      return OK;
    }
    case RetryReason::kEarlyDataRejected:
    case RetryReason::kWrongVersionOnEarlyData:
      net_log_.AddEventWithNetErrorCode(
          NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, error);
      // Cleared for the rest of the transaction, so the resend waits for the handshake to finish
      // and cannot fail this way again.
      can_send_early_data_ = false;
      ResetConnectionAndRequestForResend(*reason);
      return OK;
    case RetryReason::kHttp2PingFailed:
    case RetryReason::kHttp2ServerRefusedStream:
    case RetryReason::kQuicHandshakeFailed:
    case RetryReason::kQuicGoawayRequestCanBeRetried:
      // Allows two resends: the count goes from 0 to 1 and from 1 to 2, and the third failure is
      // returned.
      if (retry_attempts_ > 1) return error;
      net_log_.AddEventWithNetErrorCode(
          NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, error);
      ++retry_attempts_;
      ResetConnectionAndRequestForResend(*reason);
      return OK;
    case RetryReason::kQuicProtocolError:
      return RetryAfterQuicProtocolError(error) ? OK : error;
    default:
      return error;
  }
}

bool HttpNetworkTransaction::RetryAfterQuicProtocolError(int error) {
  // Only a request that failed before any answer, over an alternative
  // service, is sent again, and only without that alternative unless it
  // is known to be broken already (then the next stream avoids it anyway).
  AlternativeService alternative;
  if (retry_attempts_ > 1 || ServerAnswered() || !stream_ ||
      !stream_->GetAlternativeService(&alternative)) {
    return false;
  }
  retried_alternative_service_ = alternative;
  // An alternative already marked broken needs no switch, so the session parameter matters only
  // while it is still in good standing.
  if (!session_->http_server_properties()->IsAlternativeServiceBroken(
          alternative, network_anonymization_key_)) {
    if (!session_->quic_session_pool()
             ->params()
             .retry_without_alt_svc_on_quic_errors) {
      return false;
    }
    // Holds for this transaction only. It is also one of the two conditions by which
    // ReadBodyComplete marks the alternative as broken for others.
    enable_alternative_services_ = false;
  }
  net_log_.AddEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_RESTART_AFTER_ERROR, error);
  ++retry_attempts_;
  ResetConnectionAndRequestForResend(RetryReason::kQuicProtocolError);
  return true;
}

// Carries OK because the failure was already dealt with; the loop only needs to enter the state
// that was kept.
void HttpNetworkTransaction::ContinueAfterPostedRetry() { OnStepComplete(OK); }

void HttpNetworkTransaction::ResetConnectionAndRequestForResend(
    RetryReason reason) {
  TRANSACTION_TRACE("ResetConnectionAndRequestForResend", "retry_reason",
                    reason);
  // A resend needs the request, so it is possible only before final headers are delivered, or
  // while a challenge is waiting.
  CHECK(request_);
  base::RecordHistogramExactLinear(
      IsPrimaryHost()
          ? "Net.NetworkTransactionH3SupportedTalvioHost.RetryReason"
          : "Net.NetworkTransaction.RetryReason",
      static_cast<int32_t>(reason), 19);
  if (stream_) {
    // Closed as not reusable, so the new attempt cannot be given the connection that just failed.
    stream_->Close(/*not_reusable=*/true);
    stream_->PopulateNetErrorDetails(&net_error_details_);
    stream_.reset();
  }
  // Emptied so that BuildRequest makes the block again: the next stream may go through another
  // proxy or need a new token.
  request_headers_.Clear();
  informational_response_received_ = false;
  next_state_ = STATE_CREATE_STREAM;
  nel_report_generated_ = false;
  start_time_ = base::MonotonicNow();
  // Leaves next_state_, the retry counters, the auth controllers and the alternative-service
  // switches alone, so the decisions taken before the resend still hold for it.
  ClearRestartState();
}

void HttpNetworkTransaction::DidDrainBodyForAuthRestart(bool keep_alive) {
  if (stream_) {
    AddStreamBytes();
    std::unique_ptr<HttpStream> renewed;
    // Renewal gives a new stream on the same connection and may yield none, in which case the
    // connection is closed and a new stream is requested. The bytes of the old stream are added
    // before it is replaced.
    if (keep_alive && stream_->CanReuseConnection()) {
      stream_->SetConnectionReused();
      renewed = stream_->RenewStreamForAuth();
    }
    if (renewed) {
      stream_ = std::move(renewed);
      // Skips stream creation, but the connected callback still runs for the repeated request.
      next_state_ = STATE_CONNECTED_CALLBACK;
    } else {
      TRANSACTION_TRACE("DidDrainBodyForAuthRestart");
      stream_->Close(/*not_reusable=*/true);
      stream_.reset();
      next_state_ = STATE_CREATE_STREAM;
    }
  }
  ClearAuthRestartState();
}

// Wipes what belongs to a single attempt but keeps the stream, so an authentication round can go
// on over the same connection. ClearRestartState adds the release of the stream for restarts that
// need a new one.
void HttpNetworkTransaction::ClearAuthRestartState() {
  send_start_time_ = base::MonotonicTime();
  send_end_time_ = base::MonotonicTime();
  pending_auth_target_ = -1;
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  headers_valid_ = false;
  request_headers_.Clear();
  response_ = HttpResponseInfo();
  informational_response_received_ = false;
  // The new response record has lost its proxy chain, so the chain is filled in again from the
  // decision that is still in force.
  CopyProxyChainToResponse(proxy_decision_);
  establishing_tunnel_ = false;
  remote_endpoint_ = IPEndPoint();
  net_error_details_.quic_broken = false;
  net_error_details_.quic_connection_error = 0;
  nel_report_generated_ = false;
  start_time_ = base::MonotonicNow();
}

void HttpNetworkTransaction::ClearRestartState() {
  ClearAuthRestartState();
  if (stream_) {
    AddStreamBytes();
    // Comes after the QUIC fields were reset above, so details from the stream being dropped
    // survive the clearing.
    stream_->PopulateNetErrorDetails(&net_error_details_);
    stream_.reset();
  }
}

void HttpNetworkTransaction::AddStreamBytes() {
  // Call this once per stream, just before letting it go; a second call would add the same counts
  // again.
  if (!stream_) return;
  total_received_bytes_ += stream_->GetTotalReceivedBytes();
  total_sent_bytes_ += stream_->GetTotalSentBytes();
}

bool HttpNetworkTransaction::IsPrimaryHost() const {
  return IsMakerMainHost(url_.HostWithoutBracketsView());
}

bool HttpNetworkTransaction::IsWebSocketHandshake() const {
  // Both parts are needed: a helper with an http URL, or a ws URL without a helper, is handled as
  // an ordinary request.
  return websocket_create_helper_ &&
         (url_.HasScheme("ws") || url_.HasScheme("wss"));
}

void HttpNetworkTransaction::RecordStreamRequestMetrics(int result) {
  // Stream requests made after a restart by the caller are left out. Resends inside the loop are
  // still recorded, each timed from its own start_time_.
  if (num_restarts_ != 0) return;
  StreamRequestMetrics metrics;
  metrics.result = result;
  metrics.primary_host = IsPrimaryHost();
  metrics.elapsed = base::MonotonicNow() - start_time_;
  metrics.websocket_handshake = IsWebSocketHandshake();
  metrics.completion_details = stream_completion_details_;
  if (result == OK) {
    // OnStreamReady stores the stream before the loop reaches this point, so success without one
    // is a broken call order.
    CHECK(stream_) << "a stream request succeeded without a stream";
    metrics.negotiated_protocol = negotiated_protocol_;
    IPEndPoint endpoint;
    if (stream_->GetRemoteEndpoint(&endpoint) == OK)
      metrics.remote_endpoint = endpoint;
    metrics.connection_reused = stream_->IsConnectionReused();
  }
  if (!create_stream_start_time_.IsNull()) {
    // Holds because CreateStream sets a new start and clears the old end together, and both
    // callers of this method set the end before calling it.
    CHECK(!create_stream_end_time_.IsNull() &&
          create_stream_start_time_ <= create_stream_end_time_)
        << "a stream request ended before it began";
    metrics.create_stream_delay =
        create_stream_end_time_ - create_stream_start_time_;
  }
  net::RecordStreamRequestMetrics(metrics);
}

}  // namespace net
