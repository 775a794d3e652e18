/*
 * Runs the WebSocket opening handshake on one stream of a shared HTTP/2 session and, once it is
 * accepted, hands that stream over to the frame layer. SendRequest() asks the session for a
 * stream; when it is there the request headers go out, and their departure completes the send.
 * ReadResponseHeaders() judges an answer that has arrived or waits for it. Both steps keep their
 * callback in the same member, so one has to finish before the next begins. The session is held
 * weakly and may vanish between calls.
 */
#include "net/websockets/client/websocket_http2_handshake_stream.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/spdy/spdy_http_utils.h"
#include "net/websockets/client/websocket_multiplexed_handshake.h"

namespace net {

namespace {

}  // namespace

WebSocketHttp2HandshakeStream::WebSocketHttp2HandshakeStream(
    base::WeakHandle<SpdySession> session,
    WebSocketChannelConnectDelegate* connect_delegate,
    std::vector<std::string> requested_sub_protocols,
    std::vector<std::string> requested_extensions,
    WebSocketHandshakeObserver* observer, std::set<std::string> dns_aliases)
    : session_(std::move(session)),
      connect_delegate_(connect_delegate),
      requested_extensions_(std::move(requested_extensions)),
      observer_(observer),
      dns_aliases_(std::move(dns_aliases)) {
  // The check is given the addresses of failure_reported_ and check_, so it relies on this object
  // staying in place. The sub-protocols move into check_, where SendRequest() reads them back.
  SetUpMultiplexedHandshakeCheck(WebSocketHandshakeResult::kHttp2Incomplete,
                                 std::move(requested_sub_protocols), observer_,
                                 &failure_reported_, &check_);
}

WebSocketHttp2HandshakeStream::~WebSocketHttp2HandshakeStream() {
  RecordHandshakeResult(check_.result);
}

void WebSocketHttp2HandshakeStream::RegisterRequest(
    const HttpRequestInfo* request_info) {
  // Just the pointer is kept, so the request has to stay alive until SendRequest() has used it.
  CHECK(request_info);
  request_info_ = request_info;
}

int WebSocketHttp2HandshakeStream::InitializeStream(
    bool can_send_early, NetRequestPriority priority,
    const SourcedNetLog& net_log, NetCompletionCallback callback) {
  priority_ = priority;
  net_log_ = net_log;
  // A request that may go out early need not wait; otherwise the session first confirms its
  // handshake, which can finish through the callback.
  if (can_send_early) return OK;
  if (!session_) return ERR_CONNECTION_CLOSED;
  return session_->ConfirmHandshake(std::move(callback));
}

void WebSocketHttp2HandshakeStream::ReportFailure(const std::string& message,
                                                  int net_error) {
  // No response code is passed, because the failures reported here come from the connection and
  // not from a status.
  if (observer_) observer_->OnHandshakeFailure(message, net_error, std::nullopt);
}

int WebSocketHttp2HandshakeStream::SendRequest(
    const HttpRequestHeaders& headers, HttpResponseInfo* response,
    NetCompletionCallback callback) {
  CHECK(request_info_);
  if (!session_) {
    ReportFailure("Connection closed before sending request.",
                  ERR_CONNECTION_CLOSED);
    return ERR_CONNECTION_CLOSED;
  }
  // Filled in later by OnHeadersReceived(), so the caller's object must outlive the exchange.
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
  // Has to come before the delegate is told, as that call gives the request away.
  RequestToHttp2HeadersForWebSocket(url_, request->headers, &request_headers_);
  if (connect_delegate_)
    connect_delegate_->OpeningHandshakeStarted(std::move(request));

  // Stored before the request starts, because the steps that follow report through it.
  callback_ = std::move(callback);
  stream_request_ = std::make_unique<SpdyStreamRequest>();
  const int result = stream_request_->Start(
      SPDY_BIDIRECTIONAL_STREAM, session_, url_, /*can_send_early=*/true,
      priority_, net_log_,
      base::BindSingleUse(&WebSocketHttp2HandshakeStream::StartRequestCallback,
                          weak_factory_.GetWeakHandle()),
      RequestTrafficAnnotation(*request_info_));
  // The stream was available at once, but its headers still have to go out. The caller is told to
  // wait, and OnHeadersSent() completes the send just as it does on the delayed path.
  if (result == OK) {
    StartRequestCallback(OK);
    return ERR_IO_PENDING;
  }
  return result;
}

void WebSocketHttp2HandshakeStream::StartRequestCallback(int result) {
  if (result != OK) {
    stream_request_.reset();
    RunPendingCallback(result);
    return;
  }
  stream_ = stream_request_->TakeStream();
  stream_request_.reset();
  adapter_ = std::make_unique<WebSocketHttp2StreamAdapter>(
      stream_, this, net_log_.source());
  // More data follows: the stream stays open for the frames. The send
  // always answers ERR_IO_PENDING; the stream reports through the adapter.
  (void)stream_->SendRequestHeaders(std::move(request_headers_),
                                    MORE_DATA_TO_SEND);
}

void WebSocketHttp2HandshakeStream::RunPendingCallback(int result) {
  // Running the callback empties the slot first, so the callback may start the next step and store
  // a new one. It may also delete this object, so callers touch no member afterwards.
  if (callback_) std::move(callback_).Run(result);
}

int WebSocketHttp2HandshakeStream::ReadResponseHeaders(
    NetCompletionCallback callback) {
  // A stream that has ended wins over headers that arrived before the end: the caller gets the
  // closing error.
  if (stream_closed_) return stream_error_;
  if (response_headers_complete_) {
    return CheckMultiplexedHandshakeResponse(*response_->headers, false,
                                             &check_);
  }
  callback_ = std::move(callback);
  return ERR_IO_PENDING;
}

int WebSocketHttp2HandshakeStream::ReadResponseBody(
    NetBuffer* /*buf*/, int /*buf_len*/, NetCompletionCallback /*callback*/) {
  CHECK(false) << "a WebSocket handshake answer has no body to read";
  return ERR_UNEXPECTED;
}

void WebSocketHttp2HandshakeStream::Close(bool /*not_reusable*/) {
  // Dropping the request cancels a stream that has not been delivered yet.
  stream_request_.reset();
  if (stream_) {
    stream_.reset();
    // A later ReadResponseHeaders() then answers ERR_CONNECTION_CLOSED instead of waiting for an
    // event that cannot come.
    stream_closed_ = true;
    stream_error_ = ERR_CONNECTION_CLOSED;
  }
  adapter_.reset();
}

int64_t WebSocketHttp2HandshakeStream::GetTotalReceivedBytes() const {
  // OnClose() copies both counts before it lets go of the stream, so they can still be read
  // afterwards.
  return stream_ ? stream_->raw_received_bytes() : received_bytes_;
}

int64_t WebSocketHttp2HandshakeStream::GetTotalSentBytes() const {
  return stream_ ? stream_->raw_sent_bytes() : sent_bytes_;
}

bool WebSocketHttp2HandshakeStream::GetLoadTimingInfo(
    LoadTimingRecord* load_timing) const {
  return stream_ && stream_->GetLoadTimingInfo(load_timing);
}

void WebSocketHttp2HandshakeStream::GetSSLInfo(SSLInfo* ssl_info) {
  if (stream_ && session_) session_->GetSSLInfo(ssl_info);
}

int WebSocketHttp2HandshakeStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  if (!session_) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetPeerAddress(endpoint);
}

void WebSocketHttp2HandshakeStream::Drain(HttpNetworkSession* /*session*/) {
  Close(true);
  // The caller gives up ownership by calling this and must not use the pointer again.
  delete this;
}

void WebSocketHttp2HandshakeStream::RequireHttp11() {
  // The session drains with every stream on it, and the server is
  // remembered as one that wants HTTP/1.1: the handshake's restart takes a
  // new HTTP/1.1 connection.
  if (!session_) return;
  session_->CloseSessionOnError(ERR_HTTP_1_1_REQUIRED, "HTTP/1.x is required.",
                                /*force_send_go_away=*/true);
}

void WebSocketHttp2HandshakeStream::SetPriority(NetRequestPriority priority) {
  // Remembered for a stream that has yet to be requested; an existing one is changed directly.
  priority_ = priority;
  if (stream_) stream_->SetPriority(priority);
}

void WebSocketHttp2HandshakeStream::OnHeadersSent() { RunPendingCallback(OK); }

void WebSocketHttp2HandshakeStream::OnHeadersReceived(
    const Http2HeaderBlock& response_headers) {
  // Set before the conversion, so that a later OnClose() does not record kHttp2Failed for a stream
  // that did get an answer.
  response_headers_complete_ = true;
  const int converted = Http2HeadersToResponse(response_headers, response_);
  if (converted != OK) {
    RunPendingCallback(converted);
    return;
  }
  // The stream's times: when it was made for the request, and when the
  // session received these headers.
  const base::WallTime now = base::WallClockNow();
  response_->request_time = stream_ ? stream_->request_time() : now;
  const base::WallTime received =
      stream_ && !stream_->response_time().IsNull() ? stream_->response_time()
                                                    : now;
  RecordMultiplexedResponseConnection(kConnectionProtocolHttp2, received,
                                      response_);
  // When nobody is waiting yet, the answer is left for ReadResponseHeaders() to check, which keeps
  // it from being checked twice.
  if (callback_) {
    RunPendingCallback(CheckMultiplexedHandshakeResponse(
        *response_->headers, false, &check_));
  }
}

void WebSocketHttp2HandshakeStream::OnClose(int status) {
  stream_closed_ = true;
  stream_error_ = status;
  if (stream_) {
    // Has to happen before the reset below, after which the stream can no longer be asked.
    received_bytes_ = stream_->raw_received_bytes();
    sent_bytes_ = stream_->raw_sent_bytes();
  }
  stream_.reset();
  adapter_.reset();
  if (!response_headers_complete_)
    check_.result = WebSocketHandshakeResult::kHttp2Failed;
  // A peer that refuses the answer often ends the stream with it; the
  // refusal, not the end, is what the connection failed for.
  if (!failure_reported_) {
    ReportFailure(StreamClosedFailureMessage(status), status);
  }
  // Comes last, since the callback may destroy this object.
  RunPendingCallback(status);
}

std::unique_ptr<WebSocketFrameStream> WebSocketHttp2HandshakeStream::Upgrade() {
  // The adapter exists from the moment the stream is delivered until a close or an upgrade. Moving
  // it out below means that a second call would stop here.
  CHECK(adapter_);
  // From here on the stream's events no longer reach this object, so the frame stream can outlive
  // it.
  adapter_->DetachDelegate();
  return MakeUpgradedFrameStream(std::move(adapter_), check_, net_log_);
}

}  // namespace net
