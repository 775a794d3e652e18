/*
 * Carries a byte tunnel to an endpoint through a proxy, over one stream of a QUIC session. Connect
 * drives a state machine that obtains proxy credentials, writes a CONNECT request, reads the reply
 * headers and judges the status code. Steps that finish at once run back to back; one that waits
 * returns ERR_IO_PENDING and later resumes the loop through OnIOComplete. Only a 200 reply reaches
 * kConnectComplete, the state Write needs before it hands bytes to the stream. Callbacks given to
 * the stream and the auth controller go through weak handles, which Disconnect invalidates.
 */
#include "net/quic/quic_proxy_client_socket.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/quic/quic_proxy_tunnel_steps.h"
#include "net/spdy/spdy_http_utils.h"

namespace net {

using State = QuicProxyClientSocketState;

QuicProxyClientSocket::QuicProxyClientSocket(
    std::unique_ptr<QuicArgentorClientStream::Handle> stream,
    std::unique_ptr<QuicClientSession::Handle> session, ProxyChain proxy_chain,
    // Which hop of the chain this tunnel crosses: the auth controller
    // given already knows, so the socket keeps no copy.
    size_t /*proxy_chain_index*/, std::string user_agent, HostAndPort endpoint,
    const SourcedNetLog& net_log, HttpAuthControllerRef auth_controller)
    : stream_(std::move(stream)),
      session_(std::move(session)),
      endpoint_(std::move(endpoint)),
      auth_controller_(std::move(auth_controller)),
      proxy_chain_(std::move(proxy_chain)),
      user_agent_(std::move(user_agent)),
      net_log_(net_log) {
  // The checks look at the members, because the parameters were moved from in the initializer
  // list.
  CHECK(stream_);
  CHECK(session_);
  request_.method = "CONNECT";
  request_.url = url::CanonicalURL("https://" + endpoint_.ToString());
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE,
                                       net_log_.source());
  net_log_.AddEventReferencingSource(NetLogEventType::HTTP2_PROXY_CLIENT_SESSION,
                                     stream_->net_log().source());
}

// Disconnect drops the stored callbacks without running them, so destroying the socket during a
// pending connect, read or write reports nothing to the caller.
QuicProxyClientSocket::~QuicProxyClientSocket() {
  Disconnect();
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
}

// Null until reply headers have been parsed, and null again after a refusal other than 407, which
// clears the response. After a 407 it stays available, so the caller can see the challenge.
const HttpResponseInfo* QuicProxyClientSocket::GetConnectResponseInfo() const {
  return response_.headers ? &response_ : nullptr;
}

// A refused CONNECT stream is not used for a second attempt: the error tells the caller to retry
// on another connection. The result is immediate and the callback is never run.
int QuicProxyClientSocket::RestartWithAuth(NetCompletionCallback) {
  next_state_ = State::kDisconnected;
  return ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
}

int QuicProxyClientSocket::Connect(NetCompletionCallback callback) {
  CHECK(!connect_callback_);
  // This early return leaves the state as it was, since the loop has not started.
  if (!stream_->IsOpen()) return ERR_CONNECTION_CLOSED;
  next_state_ = State::kGenerateAuthToken;
  const int rv = DoLoop(OK);
  // The callback is kept only when the loop is left waiting. A result known at once is just the
  // return value, so the caller hears of each outcome once.
  if (rv == ERR_IO_PENDING) connect_callback_ = std::move(callback);
  return rv;
}

void QuicProxyClientSocket::Disconnect() {
  connect_callback_ = NetCompletionCallback();
  read_callback_ = NetCompletionCallback();
  read_buf_ = NetBufferRef<NetBuffer>();
  write_callback_ = NetCompletionCallback();
  write_buf_len_ = 0;
  next_state_ = State::kDisconnected;
  // The stream, the auth controller and the reset below may still report
  // steps of a connect or a read begun before: those belong to a tunnel
  // that is gone, and must not re-enter the loop.
  weak_factory_.InvalidateAll();
  // The reset comes last, when the callbacks are empty and the weak handles are dead, so whatever
  // it triggers finds nothing of the old tunnel to run.
  stream_->Reset(QUIC_STREAM_CANCELLED);
}

bool QuicProxyClientSocket::IsConnected() const {
  // The state alone is not enough: it stays kConnectComplete when the stream closes underneath, so
  // the stream is asked too.
  return next_state_ == State::kConnectComplete && stream_->IsOpen();
}

bool QuicProxyClientSocket::IsConnectedAndNoData() const {
  return IsConnected() && !stream_->HasBytesToRead();
}

// Answers for the whole session, not for this tunnel's stream alone.
bool QuicProxyClientSocket::WasUsed() const { return session_->WasEverUsed(); }

int64_t QuicProxyClientSocket::TotalReceivedBytes() const {
  return static_cast<int64_t>(stream_->BytesRead());
}

// The only tag on this platform is the empty one.
void QuicProxyClientSocket::ApplyTag(const SocketTag& tag) {
  CHECK(tag == SocketTag());
}

int QuicProxyClientSocket::GetPeerAddress(IPEndPoint* address) const {
  if (!IsConnected()) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetPeerAddress(address);
}

int QuicProxyClientSocket::GetLocalAddress(IPEndPoint* address) const {
  if (!IsConnected()) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetSelfAddress(address);
}

int QuicProxyClientSocket::Read(NetBuffer* buf, int buf_len,
                                NetCompletionCallback callback) {
  CHECK(!read_callback_);
  if (next_state_ == State::kDisconnected) return ERR_SOCKET_NOT_CONNECTED;
  // A closed stream reads as end of data, 0, while a disconnected socket gives an error.
  if (!stream_->IsOpen()) return 0;
  const int rv = stream_->ReadBody(
      buf, buf_len,
      base::BindSingleUse(&QuicProxyClientSocket::OnReadComplete,
                          weak_factory_.GetWeakHandle()));
  if (rv == ERR_IO_PENDING) {
    read_callback_ = std::move(callback);
    // The reference keeps the caller's buffer alive until the read completes, and lets
    // OnReadComplete log the bytes from it.
    read_buf_ = NetBufferRef<NetBuffer>(buf);
  } else if (rv >= 0) {
    net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED, rv,
                                  buf->data());
  }
  return rv;
}

void QuicProxyClientSocket::OnReadComplete(int rv) {
  if (!read_callback_) return;
  if (!stream_->IsOpen()) rv = 0;
  if (rv >= 0)
    net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED, rv,
                                  read_buf_->data());
  // The buffer is released before the callback runs, because the callback may start another Read
  // that stores its own buffer here, or may destroy the socket. Nothing may touch members after
  // the Run.
  read_buf_ = NetBufferRef<NetBuffer>();
  std::move(read_callback_).Run(rv);
}

int QuicProxyClientSocket::Write(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback,
                                 const TrafficAnnotation&) {
  CHECK(!write_callback_);
  if (next_state_ != State::kConnectComplete) return ERR_SOCKET_NOT_CONNECTED;
  net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, buf_len,
                                buf->data());
  const int rv = stream_->WriteStreamData(
      std::string_view(buf->data(), static_cast<size_t>(buf_len)), false,
      base::BindSingleUse(&QuicProxyClientSocket::OnWriteComplete,
                          weak_factory_.GetWeakHandle()));
  // The stream reports success as OK, while a socket write reports a byte count: 5 bytes accepted
  // at once return 5, not 0. A pending write keeps its length so that OnWriteComplete can make the
  // same translation.
  if (rv == OK) return buf_len;
  if (rv == ERR_IO_PENDING) {
    write_callback_ = std::move(callback);
    write_buf_len_ = buf_len;
  }
  return rv;
}

void QuicProxyClientSocket::OnWriteComplete(int rv) {
  if (!write_callback_) return;
  if (rv == OK) rv = write_buf_len_;
  // Cleared before the callback runs, since the callback may begin a new Write that sets its own
  // length.
  write_buf_len_ = 0;
  std::move(write_callback_).Run(rv);
}

// Resumes the loop with the result of the step that waited. That step had already stored its
// completion state, so the result goes straight to the matching Complete method.
void QuicProxyClientSocket::OnIOComplete(int result) {
  const int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && connect_callback_)
    std::move(connect_callback_).Run(rv);
}

int QuicProxyClientSocket::DoLoop(int result) {
  CHECK(next_state_ != State::kDisconnected);
  int rv = result;
  do {
    const State state = next_state_;
    // Each step starts from kDisconnected and must name its successor. A step that fails without
    // doing so ends the loop and leaves the socket disconnected.
    next_state_ = State::kDisconnected;
    switch (state) {
      case State::kGenerateAuthToken: rv = DoGenerateAuthToken(); break;
      case State::kGenerateAuthTokenComplete:
        rv = DoGenerateAuthTokenComplete(rv);
        break;
      case State::kCalculateHeaders: rv = DoCalculateHeaders(); break;
      case State::kCalculateHeadersComplete:
        rv = DoCalculateHeadersComplete(rv);
        break;
      case State::kSendRequest: rv = DoSendRequest(); break;
      case State::kSendRequestComplete: rv = DoSendRequestComplete(rv); break;
      case State::kReadReply: rv = DoReadReply(); break;
      case State::kReadReplyComplete: rv = DoReadReplyComplete(rv); break;
      case State::kProcessResponseHeaders: rv = DoProcessResponseHeaders(); break;
      case State::kProcessResponseHeadersComplete:
        rv = DoProcessResponseHeadersComplete(rv);
        break;
      case State::kProcessResponseCode: rv = DoProcessResponseCode(); break;
      // The loop stops on reaching either state, so neither is ever a step to run; arriving here
      // means the loop was entered in the wrong state.
      case State::kDisconnected:
      case State::kConnectComplete:
        NOTREACHED() << "bad tunnel state " << static_cast<int>(state);
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kDisconnected &&
           next_state_ != State::kConnectComplete);
  return rv;
}

int QuicProxyClientSocket::DoGenerateAuthToken() {
  // Set before the call, so that a pending token resumes at the completion step and an immediate
  // result goes on to the same step.
  next_state_ = State::kGenerateAuthTokenComplete;
  return auth_controller_->MaybeGenerateAuthToken(
      request_,
      base::BindSingleUse(&QuicProxyClientSocket::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      net_log_);
}

int QuicProxyClientSocket::DoGenerateAuthTokenComplete(int result) {
  if (result == OK) next_state_ = State::kCalculateHeaders;
  return result;
}

int QuicProxyClientSocket::DoCalculateHeaders() {
  next_state_ = State::kCalculateHeadersComplete;
  // Starts from empty, so the request carries credentials only if the controller has a handler
  // ready now.
  authorization_headers_.Clear();
  if (auth_controller_->HasReadyHandler())
    auth_controller_->AddAuthorizationHeader(&authorization_headers_);
  // No proxy delegate exists in this system: no extra tunnel headers.
  return OK;
}

int QuicProxyClientSocket::DoCalculateHeadersComplete(int result) {
  if (result == OK) next_state_ = State::kSendRequest;
  return result;
}

int QuicProxyClientSocket::DoSendRequest() {
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST);
  next_state_ = State::kSendRequestComplete;
  std::string request_line;
  HttpRequestHeaders request_headers;
  ComposeConnectRequest(endpoint_, user_agent_, authorization_headers_,
                        &request_line, &request_headers);
  request_.extra_headers.AddAllFrom(request_headers);
  // The logging redacts "Proxy-Authorization".
  RequestHeadersToNetLog(net_log_,
                         NetLogEventType::HTTP_TRANSACTION_SEND_TUNNEL_HEADERS,
                         request_line, request_.extra_headers);
  Http2HeaderBlock headers;
  RequestToHttp2Headers(request_, std::nullopt, request_.extra_headers,
                        &headers);
  // Without fin the sending side stays open after the headers, as the tunnel's data follows on the
  // same stream.
  return stream_->WriteHeaders(std::move(headers), /*fin=*/false);
}

int QuicProxyClientSocket::DoSendRequestComplete(int result) {
  result = quic_tunnel::SendRequestComplete(net_log_, result);
  if (result == OK) next_state_ = State::kReadReply;
  return result;
}

int QuicProxyClientSocket::DoReadReply() {
  next_state_ = State::kReadReplyComplete;
  const int rv = stream_->ReadInitialHeaders(
      &response_header_block_,
      base::BindSingleUse(&QuicProxyClientSocket::OnReadResponseHeadersComplete,
                          weak_factory_.GetWeakHandle()));
  // An error, like a parsed reply, goes on to DoReadReplyComplete, because the next state is
  // already set. ERR_IO_PENDING is negative too and stops the loop there.
  if (rv < 0) return rv;
  return ProcessResponseHeaders(response_header_block_);
}

// Does for a waiting read what DoReadReply does for an immediate one: parses the block, then lets
// the loop go on at kReadReplyComplete.
void QuicProxyClientSocket::OnReadResponseHeadersComplete(int result) {
  if (result > 0) result = ProcessResponseHeaders(response_header_block_);
  if (result != ERR_IO_PENDING) OnIOComplete(result);
}

int QuicProxyClientSocket::ProcessResponseHeaders(
    const Http2HeaderBlock& headers) {
  return quic_tunnel::ProcessResponseHeaders(headers, &response_);
}

int QuicProxyClientSocket::DoReadReplyComplete(int result) {
  // The result is tested first because a failed read may have left no headers to look at. A
  // version below HTTP/1.0 becomes a tunnel failure before the shared helper sees the result.
  if (result >= 0 && response_.headers->version() < MakeHttpVersion(1, 0))
    result = ERR_TUNNEL_CONNECTION_FAILED;
  result = quic_tunnel::ReadReplyComplete(net_log_, response_, result);
  if (result == OK) next_state_ = State::kProcessResponseHeaders;
  return result;
}

int QuicProxyClientSocket::DoProcessResponseHeaders() {
  next_state_ = State::kProcessResponseHeadersComplete;
  return OK;
}

int QuicProxyClientSocket::DoProcessResponseHeadersComplete(int result) {
  if (result == OK) next_state_ = State::kProcessResponseCode;
  return result;
}

int QuicProxyClientSocket::DoProcessResponseCode() {
  // Only 200 opens the tunnel; another success code such as 204 takes the default branch and
  // fails. The other branches set no next state, so DoLoop's kDisconnected stands and Write keeps
  // refusing.
  switch (response_.headers->response_code()) {
    case 200:
      next_state_ = State::kConnectComplete;
      return OK;
    case 407:
      // The tunnel is not open: the socket stays disconnected (no write
      // may reach the proxy through a refused tunnel), and the sanitized
      // answer stays readable for the caller.
      StripProxyAuthResponse(&response_);
      return ProcessProxyAuthChallenge(auth_controller_.get(), &response_,
                                       net_log_);
    default:
      // Nothing of a redirect or an error page reaches the caller.
      response_ = HttpResponseInfo();
      return ERR_TUNNEL_CONNECTION_FAILED;
  }
}

}  // namespace net
