#include "net/websockets/client/websocket_http3_handshake_stream.h"

#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/quic/quic_http_stream.h"
#include "net/spdy/spdy_http_utils.h"
#include "net/websockets/client/websocket_multiplexed_handshake.h"

namespace net {

namespace {

// A WebSocket's frames are used as they arrive: urgency from the request's
// priority, not incremental.
HttpStreamPriority QuicPriorityOf(NetRequestPriority priority) {
  return HttpStreamPriority{QuicPriorityFor(priority), /*incremental=*/false};
}

}  // namespace

WebSocketHttp3HandshakeStream::WebSocketHttp3HandshakeStream(
    std::unique_ptr<QuicClientSession::Handle> session,
    WebSocketChannelConnectDelegate* connect_delegate,
    std::vector<std::string> requested_sub_protocols,
    std::vector<std::string> requested_extensions,
    WebSocketHandshakeObserver* observer, std::set<std::string> dns_aliases)
    : session_(std::move(session)),
      connect_delegate_(connect_delegate),
      requested_extensions_(std::move(requested_extensions)),
      observer_(observer),
      dns_aliases_(std::move(dns_aliases)) {
  SetUpMultiplexedHandshakeCheck(WebSocketHandshakeResult::kHttp3Incomplete,
                                 std::move(requested_sub_protocols), observer_,
                                 &failure_reported_, &check_);
}

WebSocketHttp3HandshakeStream::~WebSocketHttp3HandshakeStream() {
  RecordHandshakeResult(check_.result);
}

void WebSocketHttp3HandshakeStream::RegisterRequest(
    const HttpRequestInfo* request_info) {
  CHECK(request_info);
  request_info_ = request_info;
}

int WebSocketHttp3HandshakeStream::InitializeStream(
    bool can_send_early, NetRequestPriority priority,
    const SourcedNetLog& net_log, NetCompletionCallback callback) {
  priority_ = priority;
  net_log_ = net_log;
  request_time_ = base::WallClockNow();
  if (can_send_early) return OK;
  return session_->WaitForHandshakeConfirmation(std::move(callback));
}

void WebSocketHttp3HandshakeStream::ReportFailure(const std::string& message,
                                                  int net_error) {
  if (observer_)
    observer_->OnHandshakeFailure(message, net_error, std::nullopt);
}

int WebSocketHttp3HandshakeStream::SendRequest(
    const HttpRequestHeaders& headers, HttpResponseInfo* response,
    NetCompletionCallback callback) {
  CHECK(request_info_);
  if (!session_ || !session_->IsConnected()) {
    ReportFailure("Connection closed before sending request.",
                  ERR_CONNECTION_CLOSED);
    return ERR_CONNECTION_CLOSED;
  }
  response_ = response;
  IPEndPoint address;
  const int address_result = session_->GetPeerAddress(&address);
  if (address_result != OK) {
    ReportFailure("Error getting IP address.", address_result);
    return address_result;
  }
  response_->remote_endpoint = address;
  url_ = request_info_->url;

  std::unique_ptr<WebSocketHandshakeRequestInfo> request =
      MakeMultiplexedHandshakeRequest(url_, headers, requested_extensions_,
                                      check_.requested_sub_protocols);
  RequestToHttp2HeadersForWebSocket(url_, request->headers, &request_headers_);
  if (connect_delegate_)
    connect_delegate_->OpeningHandshakeStarted(std::move(request));

  // The callback is kept only once the send waits: a close inside the
  // synchronous header write is answered by the return value alone, never
  // by a callback run while this call is still on the stack.
  const int rv = CreateAdapterOrWait();
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int WebSocketHttp3HandshakeStream::CreateAdapterOrWait() {
  std::unique_ptr<WebSocketHttp3StreamAdapter> adapter =
      session_->CreateWebSocketQuicStreamAdapter(this);
  if (!adapter) {
    // No stream credit now: the send goes on when the peer grants more.
    const int rv = session_->WaitForStreamCredit(
        base::BindSingleUse(&WebSocketHttp3HandshakeStream::OnStreamCredit,
                            credit_weak_factory_.GetWeakHandle()));
    if (rv == ERR_IO_PENDING) return ERR_IO_PENDING;
    if (rv == OK) return CreateAdapterOrWait();
    ReportFailure("Connection closed before sending request.", rv);
    return rv;
  }
  base::WeakHandle<WebSocketHttp3HandshakeStream> self =
      weak_factory_.GetWeakHandle();
  OnAdapterReady(std::move(adapter));
  // A connection that closes inside the header write closes the stream at
  // once: the adapter is gone, and the send's callback, when one was kept,
  // has run and may have destroyed this object.
  if (!self) return ERR_CONNECTION_CLOSED;
  return stream_closed_ ? stream_error_ : OK;
}

// A send that waited for credit completes with the response headers or
// the stream's close, not here.
void WebSocketHttp3HandshakeStream::OnStreamCredit(int result) {
  base::WeakHandle<WebSocketHttp3HandshakeStream> self =
      weak_factory_.GetWeakHandle();
  const int rv = result == OK ? CreateAdapterOrWait() : result;
  if (!self || rv == ERR_IO_PENDING || rv == OK) return;
  if (result != OK) {
    ReportFailure("Connection closed before sending request.", result);
  }
  // No stream will come: later reads of the headers get the error too.
  if (!stream_closed_) {
    stream_closed_ = true;
    stream_error_ = rv;
  }
  RunPendingCallback(rv);
}

void WebSocketHttp3HandshakeStream::OnAdapterReady(
    std::unique_ptr<WebSocketHttp3StreamAdapter> adapter) {
  adapter_ = std::move(adapter);
  adapter_->SetPriority(QuicPriorityOf(priority_));
  // The stream stays open for the frames.
  adapter_->WriteHeaders(std::move(request_headers_), /*fin=*/false);
}

void WebSocketHttp3HandshakeStream::RunPendingCallback(int result) {
  if (callback_) std::move(callback_).Run(result);
}

int WebSocketHttp3HandshakeStream::ReadResponseHeaders(
    NetCompletionCallback callback) {
  if (stream_closed_) return stream_error_;
  if (response_headers_complete_) {
    return CheckMultiplexedHandshakeResponse(*response_->headers, true,
                                             &check_);
  }
  callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int WebSocketHttp3HandshakeStream::ReadResponseBody(
    NetBuffer* /*buf*/, int /*buf_len*/, NetCompletionCallback /*callback*/) {
  CHECK(false) << "a WebSocket handshake answer has no body to read";
  return ERR_UNEXPECTED;
}

void WebSocketHttp3HandshakeStream::Close(bool /*not_reusable*/) {
  if (credit_weak_factory_.HasWeakHandles()) {
    // A send still waiting for stream credit ends without a stream.
    credit_weak_factory_.InvalidateAll();
    callback_ = NetCompletionCallback();
    stream_closed_ = true;
    stream_error_ = ERR_CONNECTION_CLOSED;
  }
  if (!adapter_) return;
  received_bytes_ = adapter_->ReceivedBytes();
  sent_bytes_ = adapter_->SentBytes();
  adapter_->Disconnect();
  stream_closed_ = true;
  stream_error_ = ERR_CONNECTION_CLOSED;
  adapter_.reset();
}

int64_t WebSocketHttp3HandshakeStream::GetTotalReceivedBytes() const {
  return adapter_ ? adapter_->ReceivedBytes() : received_bytes_;
}

int64_t WebSocketHttp3HandshakeStream::GetTotalSentBytes() const {
  return adapter_ ? adapter_->SentBytes() : sent_bytes_;
}

bool WebSocketHttp3HandshakeStream::GetLoadTimingInfo(
    LoadTimingRecord* load_timing) const {
  if (!session_ || !session_->IsConnected()) {
    LOG(ERROR) << "GetLoadTimingInfo() called without a QUIC session handle";
    return false;
  }
  // The session's log names the connection, as a socket's does over TCP.
  load_timing->socket_log_id = session_->net_log().source().id;
  load_timing->socket_reused = false;
  load_timing->connect_timing = session_->GetConnectTiming();
  return true;
}

void WebSocketHttp3HandshakeStream::GetSSLInfo(SSLInfo* ssl_info) {
  if (!session_ || !session_->session()) {
    LOG(ERROR) << "GetSSLInfo() called without a QUIC session handle";
    return;
  }
  session_->session()->GetSSLInfo(ssl_info);
}

int WebSocketHttp3HandshakeStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  if (!session_ || !session_->IsConnected()) {
    LOG(ERROR) << "GetRemoteEndpoint() called without a QUIC session handle";
    return ERR_SOCKET_NOT_CONNECTED;
  }
  return session_->GetPeerAddress(endpoint);
}

void WebSocketHttp3HandshakeStream::Drain(HttpNetworkSession* /*session*/) {
  Close(true);
  delete this;
}

void WebSocketHttp3HandshakeStream::PopulateNetErrorDetails(
    NetErrorDetails* details) {
  if (!session_) {
    LOG(ERROR)
        << "PopulateNetErrorDetails() called without a QUIC session handle";
    return;
  }
  details->connection_info =
      ConnectionInfoFromQuicVersion(session_->GetQuicVersion());
  session_->PopulateNetErrorDetails(details);
}

void WebSocketHttp3HandshakeStream::SetPriority(NetRequestPriority priority) {
  priority_ = priority;
  if (adapter_) adapter_->SetPriority(QuicPriorityOf(priority_));
}

// The HTTP/3 adapter never tells of sent headers: the send completed when
// they were written.
void WebSocketHttp3HandshakeStream::OnHeadersSent() {}

void WebSocketHttp3HandshakeStream::OnHeadersReceived(
    const Http2HeaderBlock& response_headers) {
  response_headers_complete_ = true;
  const int converted = Http2HeadersToResponse(response_headers, response_);
  if (converted != OK) {
    RunPendingCallback(converted);
    return;
  }
  response_->request_time = request_time_;
  RecordMultiplexedResponseConnection(
      ConnectionInfoFromQuicVersion(session_->GetQuicVersion()),
                                      base::WallClockNow(), response_);
  if (callback_) {
    RunPendingCallback(
        CheckMultiplexedHandshakeResponse(*response_->headers, true, &check_));
  }
}

void WebSocketHttp3HandshakeStream::OnClose(int status) {
  stream_closed_ = true;
  stream_error_ = status;
  if (adapter_) {
    received_bytes_ = adapter_->ReceivedBytes();
    sent_bytes_ = adapter_->SentBytes();
  }
  adapter_.reset();
  if (!response_headers_complete_)
    check_.result = WebSocketHandshakeResult::kHttp3Failed;
  // A refusal of the answer, not the close that follows it, is what the
  // connection failed for.
  if (!failure_reported_) {
    ReportFailure(StreamClosedFailureMessage(status), status);
  }
  RunPendingCallback(status);
}

std::unique_ptr<WebSocketFrameStream> WebSocketHttp3HandshakeStream::Upgrade() {
  CHECK(adapter_);
  adapter_->clear_delegate();
  return MakeUpgradedFrameStream(std::move(adapter_), check_, net_log_);
}

}  // namespace net
