#include "net/websockets/client/websocket_http1_handshake_stream.h"

#include <string>
#include <utility>

#include "base/base64.h"
#include "base/check.h"
#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/network/http_response_body_drainer.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream_parser.h"
#include "net/log/net_log.h"
#include "net/log/net_log_event_type.h"
#include "net/websockets/client/websocket_deflate_frame_stream.h"
#include "net/websockets/websocket_frame.h"
#include "net/websockets/client/websocket_plain_frame_stream.h"
#include "net/websockets/client/websocket_socket_handle_adapter.h"

namespace net {

namespace {

constexpr size_t kKeyBytes = 16;

}  // namespace

WebSocketHttp1HandshakeStream::WebSocketHttp1HandshakeStream(
    std::unique_ptr<ClientSocketHandle> connection,
    WebSocketChannelConnectDelegate* connect_delegate,
    bool is_for_get_to_http_proxy,
    std::vector<std::string> requested_sub_protocols,
    std::vector<std::string> requested_extensions,
    WebSocketHandshakeObserver* observer,
    WebSocketEndpointLockManager* lock_manager)
    : state_(std::move(connection), is_for_get_to_http_proxy),
      connect_delegate_(connect_delegate),
      requested_extensions_(std::move(requested_extensions)),
      observer_(observer),
      lock_manager_(lock_manager) {
  check_.requested_sub_protocols = std::move(requested_sub_protocols);
  check_.report_handshake_failure = [this](const std::string& message,
                                           int net_error,
                                           std::optional<int> response_code) {
    ReportHandshakeFailure(message, net_error, response_code);
  };
}

WebSocketHttp1HandshakeStream::~WebSocketHttp1HandshakeStream() {
  RecordHandshakeResult(check_.result);
}

void WebSocketHttp1HandshakeStream::RegisterRequest(
    const HttpRequestInfo* request_info) {
  CHECK(request_info);
  request_info_ = request_info;
}

int WebSocketHttp1HandshakeStream::InitializeStream(
    bool can_send_early, NetRequestPriority priority,
    const SourcedNetLog& net_log, NetCompletionCallback callback) {
  CHECK(request_info_);
  url_ = request_info_->url;
  traffic_annotation_ = RequestTrafficAnnotation(*request_info_);
  net_log_ = net_log;
  state_.Initialize(request_info_, priority, net_log);
  request_info_ = nullptr;
  if (can_send_early) return OK;
  return state_.parser()->ConfirmReady(std::move(callback));
}

int WebSocketHttp1HandshakeStream::SendRequest(
    const HttpRequestHeaders& request_headers, HttpResponseInfo* response,
    NetCompletionCallback callback) {
  CHECK(state_.parser());
  response_ = response;
  HttpRequestHeaders headers = request_headers;
  std::string key_bytes(kKeyBytes, '\0');
  base::FillRandomBytes(key_bytes.data(), key_bytes.size());
  const std::string key = base::EncodeBase64(key_bytes);
  headers.Put("Sec-WebSocket-Key", key);
  AddHandshakeListHeaders(requested_extensions_,
                          check_.requested_sub_protocols, &headers);
  check_.expected_accept = ComputeWebSocketAcceptKey(key);
  if (connect_delegate_) {
    auto request = std::make_unique<WebSocketHandshakeRequestInfo>();
    request->url = url_;
    request->headers = headers;
    request->request_time = base::WallClockNow();
    connect_delegate_->OpeningHandshakeStarted(std::move(request));
  }
  return state_.parser()->SendRequest(state_.GenerateRequestLine(), headers,
                                      traffic_annotation_, response,
                                      std::move(callback));
}

int WebSocketHttp1HandshakeStream::ReadResponseHeaders(
    NetCompletionCallback callback) {
  CHECK(state_.parser());
  const int result = state_.parser()->ReadResponseHeaders(base::BindSingleUse(
      &WebSocketHttp1HandshakeStream::OnReadResponseHeadersComplete,
      weak_factory_.GetWeakHandle(), std::move(callback)));
  if (result == ERR_IO_PENDING) return result;
  return ValidateResponse(result);
}

void WebSocketHttp1HandshakeStream::OnReadResponseHeadersComplete(
    NetCompletionCallback callback, int result) {
  std::move(callback).Run(ValidateResponse(result));
}

int WebSocketHttp1HandshakeStream::ValidateResponse(int result) {
  HttpResponseHeaders* headers =
      response_ && response_->headers ? response_->headers.get() : nullptr;
  return CheckHttp1HandshakeResponse(result, headers, &check_);
}

void WebSocketHttp1HandshakeStream::ReportHandshakeFailure(
    const std::string& message, int net_error,
    std::optional<int> response_code) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::WEBSOCKET_UPGRADE_FAILURE, net_log_.source(),
        NetLogEventPhase::NONE,
        base::DictValue()
            .SetInt("net_error", net_error)
            .SetStringView("message", message));
  }
  ClientSocketHandle* connection = state_.connection();
  if (connection && connection->socket()) connection->socket()->Disconnect();
  if (observer_) observer_->OnHandshakeFailure(message, net_error, response_code);
}

int WebSocketHttp1HandshakeStream::ReadResponseBody(
    NetBuffer* buf, int buf_len, NetCompletionCallback callback) {
  CHECK(state_.parser());
  return state_.parser()->ReadResponseBody(buf, buf_len, std::move(callback));
}

void WebSocketHttp1HandshakeStream::Close(bool /*not_reusable*/) {
  if (!state_.parser()) return;
  ClientSocketHandle* connection = state_.connection();
  if (connection && connection->socket()) connection->socket()->Disconnect();
  state_.parser()->DetachSocket();
  if (connection) connection->Reset();
}

bool WebSocketHttp1HandshakeStream::IsResponseBodyComplete() const {
  return state_.parser() && state_.parser()->IsResponseBodyComplete();
}

bool WebSocketHttp1HandshakeStream::IsConnectionReused() const {
  return state_.IsConnectionReused();
}

void WebSocketHttp1HandshakeStream::SetConnectionReused() {
  state_.SetConnectionReused();
}

bool WebSocketHttp1HandshakeStream::CanReuseConnection() const {
  return state_.CanReuseConnection();
}

int64_t WebSocketHttp1HandshakeStream::GetTotalReceivedBytes() const {
  return state_.parser() ? state_.parser()->received_bytes() : received_bytes_;
}

int64_t WebSocketHttp1HandshakeStream::GetTotalSentBytes() const {
  return state_.parser() ? state_.parser()->sent_bytes() : sent_bytes_;
}

bool WebSocketHttp1HandshakeStream::GetLoadTimingInfo(
    LoadTimingRecord* load_timing) const {
  return state_.GetLoadTimingInfo(load_timing);
}

void WebSocketHttp1HandshakeStream::PopulateInternalTimingInfo(
    HttpStreamInternalTiming* /*timing*/) const {}

void WebSocketHttp1HandshakeStream::GetSSLInfo(SSLInfo* ssl_info) {
  state_.GetSSLInfo(ssl_info);
}

int WebSocketHttp1HandshakeStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  return state_.GetRemoteEndpoint(endpoint);
}

void WebSocketHttp1HandshakeStream::Drain(HttpNetworkSession* session) {
  session->StartResponseDrainer(std::make_unique<HttpResponseBodyDrainer>(
      std::unique_ptr<HttpStream>(this)));
}

void WebSocketHttp1HandshakeStream::PopulateNetErrorDetails(
    NetErrorDetails* /*details*/) {}

void WebSocketHttp1HandshakeStream::SetPriority(
    NetRequestPriority /*priority*/) {}

std::unique_ptr<HttpStream> WebSocketHttp1HandshakeStream::RenewStreamForAuth() {
  CHECK(IsResponseBodyComplete());
  auto stream = std::make_unique<WebSocketHttp1HandshakeStream>(
      state_.ReleaseConnection(), connect_delegate_,
      state_.is_for_get_to_http_proxy(),
      std::move(check_.requested_sub_protocols),
      std::move(requested_extensions_), observer_, lock_manager_);
  check_.requested_sub_protocols.clear();
  requested_extensions_.clear();
  if (observer_) observer_->OnHttp1StreamCreated(stream.get());
  return stream;
}

void WebSocketHttp1HandshakeStream::SetRequestHeadersCallback(
    RequestHeadersCallback /*callback*/) {}

void WebSocketHttp1HandshakeStream::SetRequestIdempotency(
    Idempotency /*idempotency*/) {}

const std::set<std::string>& WebSocketHttp1HandshakeStream::GetDnsAliases()
    const {
  return state_.GetDnsAliases();
}

std::string_view WebSocketHttp1HandshakeStream::GetAcceptChViaAlps() const {
  return {};
}

std::optional<QuicErrorDetails> WebSocketHttp1HandshakeStream::GetQuicErrorDetails()
    const {
  return std::nullopt;
}

std::unique_ptr<WebSocketFrameStream> WebSocketHttp1HandshakeStream::Upgrade() {
  CHECK(check_.result == WebSocketHandshakeResult::kConnected);
  IPEndPoint endpoint;
  if (lock_manager_ && state_.GetRemoteEndpoint(&endpoint) == OK)
    lock_manager_->UnlockEndpoint(endpoint);
  received_bytes_ = state_.parser()->received_bytes();
  sent_bytes_ = state_.parser()->sent_bytes();
  // The read buffer holds what arrived after the 101 answer.
  NetBufferRef<ResizableNetBuffer> leftover = state_.read_buf();
  std::unique_ptr<WebSocketFrameStream> stream =
      std::make_unique<WebSocketPlainFrameStream>(
          std::make_unique<WebSocketSocketHandleAdapter>(
              state_.ReleaseConnection()),
          std::move(leftover), check_.accepted_sub_protocol,
          check_.accepted_extensions, net_log_, /*clock=*/nullptr,
          traffic_annotation_);
  if (check_.extensions && check_.extensions->deflate_enabled) {
    stream = std::make_unique<WebSocketDeflateFrameStream>(
        std::move(stream), check_.extensions->deflate_parameters,
        std::make_unique<AlwaysDeflatePredictor>());
  }
  return stream;
}

bool WebSocketHttp1HandshakeStream::CanReadFromStream() const {
  return state_.connection() && state_.connection()->socket();
}

}  // namespace net
