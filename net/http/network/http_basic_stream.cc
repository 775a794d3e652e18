/*
 * Runs one HTTP/1 exchange by passing each step to the parser held in HttpBasicState. The order is
 * RegisterRequest, InitializeStream, SendRequest, ReadResponseHeaders, then ReadResponseBody; the
 * last three abort if no parser was made. Close detaches the parser from the socket but keeps it,
 * so byte counts and times can still be read. A stream ends by being closed, handed to a drainer,
 * or renewed for another request on the same connection.
 */
#include "net/http/network/http_basic_stream.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "net/http/http_request_headers.h"
#include "net/http/network/http_response_body_drainer.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream_parser.h"

namespace net {

HttpBasicStream::HttpBasicStream(std::unique_ptr<ClientSocketHandle> connection,
                                 bool is_for_get_to_http_proxy)
    : state_(std::move(connection), is_for_get_to_http_proxy) {}

HttpBasicStream::~HttpBasicStream() {
  request_headers_callback_.Reset();
}

void HttpBasicStream::RegisterRequest(const HttpRequestInfo* request_info) {
  CHECK(request_info);
  // Only the pointer is kept, so the request must stay alive until InitializeStream has used it.
  request_info_ = request_info;
}

int HttpBasicStream::InitializeStream(bool can_send_early,
                                      NetRequestPriority priority,
                                      const SourcedNetLog& net_log,
                                      NetCompletionCallback callback) {
  CHECK(request_info_);
  state_.Initialize(request_info_, priority, net_log);
  // Dropped so that no later call can reach a request the caller may have freed.
  request_info_ = nullptr;
  // Sending early skips the wait for the handshake, so confirm_handshake_end_ stays null and
  // GetLoadTimingInfo leaves the connection's own times alone.
  if (can_send_early) return OK;
  // The weak handle drops the completion if the stream is destroyed while the confirmation is
  // pending. A result other than ERR_IO_PENDING is returned directly, which is why the end time is
  // recorded both here and in OnHandshakeConfirmed.
  int rv = parser()->ConfirmReady(
      base::BindSingleUse(&HttpBasicStream::OnHandshakeConfirmed,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
  if (rv == OK) confirm_handshake_end_ = base::MonotonicNow();
  return rv;
}

void HttpBasicStream::OnHandshakeConfirmed(NetCompletionCallback callback,
                                           int result) {
  if (result == OK) confirm_handshake_end_ = base::MonotonicNow();
  // Runs last and touches no member afterwards, because the callback may destroy this stream.
  std::move(callback).Run(result);
}

int HttpBasicStream::SendRequest(const HttpRequestHeaders& request_headers,
                                 HttpResponseInfo* response,
                                 NetCompletionCallback callback) {
  CHECK(parser());
  // Closed: the socket has gone back to its pool or been dropped.
  if (!parser()->has_socket()) return ERR_SOCKET_NOT_CONNECTED;
  const std::string request_line = state_.GenerateRequestLine();
  // The observer sees the request line and headers before the parser gets them, so it is called
  // even if the send then fails. The request line it receives includes the trailing CRLF.
  if (request_headers_callback_) {
    RawRequestHeaders raw;
    raw.request_line = request_line;
    for (const auto& header : request_headers.headers())
      raw.headers.emplace_back(header.first, header.second);
    request_headers_callback_.Run(raw);
  }
  return parser()->SendRequest(request_line, request_headers,
                               TrafficAnnotation(), response,
                               std::move(callback));
}

int HttpBasicStream::ReadResponseHeaders(NetCompletionCallback callback) {
  CHECK(parser());
  if (!parser()->has_socket()) return ERR_SOCKET_NOT_CONNECTED;
  return parser()->ReadResponseHeaders(std::move(callback));
}

int HttpBasicStream::ReadResponseBody(NetBuffer* buf, int buf_len,
                                      NetCompletionCallback callback) {
  CHECK(parser());
  if (!parser()->has_socket()) return ERR_SOCKET_NOT_CONNECTED;
  return parser()->ReadResponseBody(buf, buf_len, std::move(callback));
}

// Before InitializeStream there is no parser and this does nothing, leaving the connection with
// the handle. Repeated calls are harmless: the parser is still there, but the handle has no socket
// left to disconnect.
void HttpBasicStream::Close(bool not_reusable) {
  if (!parser()) return;
  ClientSocketHandle* connection = state_.connection();
  // Disconnecting must come before Reset, while the handle still has the socket. With not_reusable
  // false the socket is given up still connected.
  if (not_reusable && connection && connection->socket())
    connection->socket()->Disconnect();
  // The parser forgets the socket before the handle gives it away.
  parser()->DetachSocket();
  if (connection) connection->Reset();
}

bool HttpBasicStream::IsResponseBodyComplete() const {
  return parser() && parser()->IsResponseBodyComplete();
}

bool HttpBasicStream::IsConnectionReused() const {
  return state_.IsConnectionReused();
}

void HttpBasicStream::SetConnectionReused() { state_.SetConnectionReused(); }

bool HttpBasicStream::CanReuseConnection() const {
  return state_.CanReuseConnection();
}

// Zero before InitializeStream and after RenewStreamForAuth, which destroys the parser.
int64_t HttpBasicStream::GetTotalReceivedBytes() const {
  return parser() ? parser()->received_bytes() : 0;
}

int64_t HttpBasicStream::GetTotalSentBytes() const {
  return parser() ? parser()->sent_bytes() : 0;
}

bool HttpBasicStream::GetLoadTimingInfo(LoadTimingRecord* load_timing) const {
  if (!parser() || !state_.GetLoadTimingInfo(load_timing)) return false;
  ConnectTiming& timing = load_timing->connect_timing;
  // Moves the end of the connect phase to the confirmed handshake. If the socket reports tls_end
  // at 30 ms and confirmation came at 45 ms, both ends become 45 ms. Without a recorded TLS end,
  // as on a plain connection, nothing changes.
  if (!timing.tls_end.IsNull() && !confirm_handshake_end_.IsNull()) {
    timing.tls_end = confirm_handshake_end_;
    timing.connect_end = confirm_handshake_end_;
  }
  load_timing->receive_headers_start = parser()->first_response_start_time();
  load_timing->receive_non_informational_headers_start =
      parser()->non_informational_response_start_time();
  load_timing->first_early_hints_time = parser()->first_early_hints_time();
  return true;
}

void HttpBasicStream::PopulateInternalTimingInfo(
    HttpStreamInternalTiming* timing) const {
  CHECK(timing);
  // Needs only the parser and not the handle, so the times are still available after Close.
  // Without a parser the output is left untouched.
  if (!parser()) return;
  timing->first_response_start = parser()->first_response_start_time();
  timing->non_informational_response_start =
      parser()->non_informational_response_start_time();
  timing->first_early_hints = parser()->first_early_hints_time();
}

void HttpBasicStream::GetSSLInfo(SSLInfo* ssl_info) {
  state_.GetSSLInfo(ssl_info);
}

int HttpBasicStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  return state_.GetRemoteEndpoint(endpoint);
}

// Passes ownership of this very object to the drainer, so the caller must already have released
// its own pointer and must not use the stream afterwards.
void HttpBasicStream::Drain(HttpNetworkSession* session) {
  session->StartResponseDrainer(std::make_unique<HttpResponseBodyDrainer>(
      std::unique_ptr<HttpStream>(this)));
}

void HttpBasicStream::PopulateNetErrorDetails(NetErrorDetails* details) {
  details->connection_info = kConnectionProtocolHttp11;
}

void HttpBasicStream::SetPriority(NetRequestPriority /*priority*/) {}

std::unique_ptr<HttpStream> HttpBasicStream::RenewStreamForAuth() {
  // The next response must start at a clean boundary on the wire. An unread body, or bytes already
  // buffered here, would be lost to the new stream, which starts with its own empty read buffer.
  CHECK(IsResponseBodyComplete());
  CHECK(!parser()->HasBufferedData());
  // The flag is a constant that ReleaseConnection does not alter, so the order in which the two
  // arguments are evaluated does not matter.
  return std::make_unique<HttpBasicStream>(state_.ReleaseConnection(),
                                           state_.is_for_get_to_http_proxy());
}

void HttpBasicStream::SetRequestHeadersCallback(
    RequestHeadersCallback callback) {
  request_headers_callback_ = std::move(callback);
}

void HttpBasicStream::SetRequestIdempotency(Idempotency /*idempotency*/) {}

const std::set<std::string>& HttpBasicStream::GetDnsAliases() const {
  return state_.GetDnsAliases();
}

std::string_view HttpBasicStream::GetAcceptChViaAlps() const { return {}; }

// HTTP/1 does not run over QUIC, so there are never details to give.
std::optional<QuicErrorDetails> HttpBasicStream::GetQuicErrorDetails() const {
  return std::nullopt;
}

}  // namespace net
