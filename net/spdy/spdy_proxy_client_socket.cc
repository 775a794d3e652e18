#include "net/spdy/spdy_proxy_client_socket.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/spdy/spdy_http_utils.h"

namespace net {

SpdyProxyClientSocket::SpdyProxyClientSocket(
    base::WeakHandle<SpdyStream> stream, base::WeakHandle<SpdySession> session,
    // Which hop of the chain this tunnel crosses: the auth controller
    // given already knows, so the socket keeps no copy.
    ProxyChain proxy_chain, size_t /*proxy_chain_index*/,
    std::string user_agent,
    HostAndPort endpoint, const SourcedNetLog& source_net_log,
    HttpAuthControllerRef auth_controller)
    : stream_(std::move(stream)),
      session_(std::move(session)),
      endpoint_(std::move(endpoint)),
      auth_controller_(std::move(auth_controller)),
      proxy_chain_(std::move(proxy_chain)),
      user_agent_(std::move(user_agent)),
      net_log_(SourcedNetLog::Make(stream_->net_log().net_log(),
                                   NetLogSourceType::PROXY_CLIENT_SOCKET)),
      source_dependency_(source_net_log.source()) {
  request_.method = "CONNECT";
  request_.url = url::CanonicalURL("https://" + endpoint_.ToString());
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE,
                                       source_net_log.source());
  net_log_.AddEventReferencingSource(
      NetLogEventType::HTTP2_PROXY_CLIENT_SESSION, stream_->net_log().source());
  stream_->SetDelegate(this);
  RecordWasEverUsed();
}

SpdyProxyClientSocket::~SpdyProxyClientSocket() {
  Disconnect();
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
}

const HttpResponseInfo* SpdyProxyClientSocket::ConnectResponseInfo() const {
  return response_.headers ? &response_ : nullptr;
}

// One stream carries one request: credentials need a new stream.
int SpdyProxyClientSocket::RestartTunnelWithAuth(NetCompletionCallback) {
  next_state_ = STATE_DISCONNECTED;
  return ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
}

void SpdyProxyClientSocket::SetTunnelPriority(NetRequestPriority) {}

int SpdyProxyClientSocket::Connect(NetCompletionCallback callback) {
  if (next_state_ == STATE_OPEN) return OK;
  CHECK(next_state_ == STATE_DISCONNECTED);
  if (!stream_) return ERR_CONNECTION_CLOSED;
  next_state_ = STATE_GENERATE_AUTH_TOKEN;
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) read_callback_ = std::move(callback);
  return rv;
}

void SpdyProxyClientSocket::Disconnect() {
  read_buffer_queue_.Clear();
  user_buffer_ = NetBufferRef<NetBuffer>();
  user_buffer_len_ = 0;
  read_callback_ = NetCompletionCallback();
  write_buffer_len_ = 0;
  write_callback_ = NetCompletionCallback();
  next_state_ = STATE_DISCONNECTED;
  // OnClose follows and forgets the stream.
  CancelStream();
}

void SpdyProxyClientSocket::CancelStream() {
  if (!stream_ || !session_) return;
  RecordWasEverUsed();
  if (stream_->stream_id() != 0) {
    session_->ResetStream(stream_->stream_id(), ERR_ABORTED, std::string());
  } else {
    session_->CloseCreatedStream(stream_, ERR_ABORTED);
  }
  stream_ = base::WeakHandle<SpdyStream>();
}

bool SpdyProxyClientSocket::IsConnected() const {
  return next_state_ == STATE_OPEN;
}

bool SpdyProxyClientSocket::IsConnectedAndNoData() const {
  return IsConnected() && read_buffer_queue_.IsEmpty() && stream_ &&
         stream_->io_state() == SpdyStream::STATE_OPEN;
}

// A tunnel counts as used once the session it runs in carried bytes: the
// answer is kept for when the stream is gone.
void SpdyProxyClientSocket::RecordWasEverUsed() {
  if (stream_ && stream_->WasEverUsed()) was_ever_used_ = true;
}

bool SpdyProxyClientSocket::WasUsed() const {
  return was_ever_used_ || (stream_ && stream_->WasEverUsed());
}

bool SpdyProxyClientSocket::GetTlsInfo(SSLInfo*) { return false; }

// The only tag on this platform is the empty one.
void SpdyProxyClientSocket::ApplyTag(const SocketTag& tag) {
  CHECK(tag == SocketTag());
}

int SpdyProxyClientSocket::GetPeerAddress(IPEndPoint* address) const {
  if (!IsConnected() || !session_) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetPeerAddress(address);
}

int SpdyProxyClientSocket::GetLocalAddress(IPEndPoint* address) const {
  if (!IsConnected() || !session_) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetLocalAddress(address);
}

int SpdyProxyClientSocket::Read(NetBuffer* buf, int buf_len,
                                NetCompletionCallback callback) {
  int rv = ReadWhenReady(buf, buf_len, std::move(callback));
  if (rv == ERR_IO_PENDING) {
    user_buffer_ = NetBufferRef<NetBuffer>(buf);
    user_buffer_len_ = static_cast<size_t>(buf_len);
  }
  return rv;
}

int SpdyProxyClientSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                         NetCompletionCallback callback) {
  CHECK(!read_callback_);
  CHECK(!user_buffer_);
  if (next_state_ == STATE_DISCONNECTED) return ERR_SOCKET_NOT_CONNECTED;
  if (next_state_ == STATE_CLOSED && read_buffer_queue_.IsEmpty()) return 0;
  CHECK(buf);
  size_t copied =
      PopulateUserReadBuffer(buf->data(), static_cast<size_t>(buf_len));
  if (copied == 0) {
    read_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  return static_cast<int>(copied);
}

int SpdyProxyClientSocket::CancelReadWhenReady() {
  read_callback_ = NetCompletionCallback();
  return OK;
}

size_t SpdyProxyClientSocket::PopulateUserReadBuffer(char* data,
                                                     size_t length) {
  if (length == 0 || read_buffer_queue_.IsEmpty()) return 0;
  return read_buffer_queue_.Dequeue(data, length);
}

int SpdyProxyClientSocket::Write(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback,
                                 const TrafficAnnotation&) {
  CHECK(!write_callback_);
  if (next_state_ != STATE_OPEN) return ERR_SOCKET_NOT_CONNECTED;
  if (end_stream_state_ == EndStreamState::kSent) return ERR_CONNECTION_CLOSED;
  if (!stream_) return ERR_SOCKET_NOT_CONNECTED;
  net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_SENT, buf_len,
                                buf->data());
  stream_->SendData(buf, buf_len, MORE_DATA_TO_SEND);
  write_callback_ = std::move(callback);
  write_buffer_len_ = buf_len;
  return ERR_IO_PENDING;
}

int SpdyProxyClientSocket::SetReceiveBufferSize(int32_t) {
  return ERR_NOT_IMPLEMENTED;
}

int SpdyProxyClientSocket::SetSendBufferSize(int32_t) {
  return ERR_NOT_IMPLEMENTED;
}

void SpdyProxyClientSocket::OnIOComplete(int result) {
  CHECK(next_state_ != STATE_DISCONNECTED && next_state_ != STATE_OPEN &&
        next_state_ != STATE_CLOSED);
  int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && read_callback_) {
    std::move(read_callback_).Run(rv);
  }
}

int SpdyProxyClientSocket::DoLoop(int result) {
  CHECK(next_state_ != STATE_DISCONNECTED);
  int rv = result;
  do {
    State state = next_state_;
    next_state_ = STATE_DISCONNECTED;
    switch (state) {
      case STATE_GENERATE_AUTH_TOKEN: rv = DoGenerateAuthToken(); break;
      case STATE_GENERATE_AUTH_TOKEN_COMPLETE:
        rv = DoGenerateAuthTokenComplete(rv);
        break;
      case STATE_CALCULATE_HEADERS: rv = DoCalculateHeaders(); break;
      case STATE_CALCULATE_HEADERS_COMPLETE:
        rv = DoCalculateHeadersComplete(rv);
        break;
      case STATE_SEND_REQUEST: rv = DoSendRequest(); break;
      case STATE_SEND_REQUEST_COMPLETE: rv = DoSendRequestComplete(rv); break;
      case STATE_READ_REPLY_COMPLETE: rv = DoReadReplyComplete(rv); break;
      case STATE_PROCESS_RESPONSE_HEADERS:
        rv = DoProcessResponseHeaders();
        break;
      case STATE_PROCESS_RESPONSE_HEADERS_COMPLETE:
        rv = DoProcessResponseHeadersComplete(rv);
        break;
      case STATE_PROCESS_RESPONSE_CODE: rv = DoProcessResponseCode(); break;
      case STATE_DISCONNECTED:
      case STATE_OPEN:
      case STATE_CLOSED:
        NOTREACHED() << "bad tunnel state " << state;
    }
  } while (rv != ERR_IO_PENDING && next_state_ != STATE_DISCONNECTED &&
           next_state_ != STATE_OPEN);
  return rv;
}

int SpdyProxyClientSocket::DoGenerateAuthToken() {
  next_state_ = STATE_GENERATE_AUTH_TOKEN_COMPLETE;
  return auth_controller_->MaybeGenerateAuthToken(
      request_,
      base::BindSingleUse(&SpdyProxyClientSocket::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      net_log_);
}

int SpdyProxyClientSocket::DoGenerateAuthTokenComplete(int result) {
  if (result == OK) next_state_ = STATE_CALCULATE_HEADERS;
  return result;
}

int SpdyProxyClientSocket::DoCalculateHeaders() {
  next_state_ = STATE_CALCULATE_HEADERS_COMPLETE;
  authorization_headers_.Clear();
  proxy_delegate_headers_.Clear();
  if (auth_controller_->HasReadyHandler()) {
    auth_controller_->AddAuthorizationHeader(&authorization_headers_);
  }
  // No proxy delegate is ever installed, so there is nothing to ask.
  return OK;
}

int SpdyProxyClientSocket::DoCalculateHeadersComplete(int result) {
  if (result != OK) return result;
  request_.extra_headers.AddAllFrom(proxy_delegate_headers_);
  next_state_ = STATE_SEND_REQUEST;
  return OK;
}

int SpdyProxyClientSocket::DoSendRequest() {
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST);
  next_state_ = STATE_SEND_REQUEST_COMPLETE;
  if (!stream_) return ERR_CONNECTION_CLOSED;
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
  return stream_->SendRequestHeaders(std::move(headers), MORE_DATA_TO_SEND);
}

int SpdyProxyClientSocket::DoSendRequestComplete(int result) {
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST, result);
  if (result < 0) return result;
  next_state_ = STATE_READ_REPLY_COMPLETE;
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS);
  return ERR_IO_PENDING;
}

int SpdyProxyClientSocket::DoReadReplyComplete(int result) {
  if (result >= 0) {
    if (response_.headers->version() < MakeHttpVersion(1, 0)) {
      result = ERR_TUNNEL_CONNECTION_FAILED;
    } else {
      next_state_ = STATE_PROCESS_RESPONSE_HEADERS;
      ResponseHeadersToNetLog(
          net_log_,
          NetLogEventType::HTTP_TRANSACTION_READ_TUNNEL_RESPONSE_HEADERS,
          *response_.headers);
    }
  }
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS, result);
  return result;
}

int SpdyProxyClientSocket::DoProcessResponseHeaders() {
  next_state_ = STATE_PROCESS_RESPONSE_HEADERS_COMPLETE;
  return OK;
}

int SpdyProxyClientSocket::DoProcessResponseHeadersComplete(int result) {
  if (result == OK) next_state_ = STATE_PROCESS_RESPONSE_CODE;
  return result;
}

int SpdyProxyClientSocket::DoProcessResponseCode() {
  switch (response_.headers->response_code()) {
    case 200:
      next_state_ = STATE_OPEN;
      return OK;
    case 407:
      next_state_ = STATE_OPEN;
      StripProxyAuthResponse(&response_);
      return ProcessProxyAuthChallenge(auth_controller_.get(), &response_,
                                       net_log_);
    default:
      // Nothing of a redirect or an error page reaches the caller.
      return ERR_TUNNEL_CONNECTION_FAILED;
  }
}

void SpdyProxyClientSocket::OnHeadersSent() {
  CHECK(next_state_ == STATE_SEND_REQUEST_COMPLETE);
  OnIOComplete(OK);
}

void SpdyProxyClientSocket::OnEarlyHintsReceived(const Http2HeaderBlock&) {}

void SpdyProxyClientSocket::OnHeadersReceived(const Http2HeaderBlock& headers) {
  if (next_state_ != STATE_READ_REPLY_COMPLETE) return;
  OnIOComplete(Http2HeadersToResponse(headers, &response_));
}

void SpdyProxyClientSocket::OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) {
  auto self = weak_factory_.GetWeakHandle();
  if (buffer) {
    net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED,
                                  buffer->GetRemainingSize(),
                                  buffer->GetRemainingData());
    read_buffer_queue_.Enqueue(std::move(buffer));
  } else {
    net_log_.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED, 0,
                                  nullptr);
    if (end_stream_state_ == EndStreamState::kNone) {
      end_stream_state_ = EndStreamState::kReceived;
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          base::SourceLocation("OnDataReceived",
                               "net/spdy/spdy_proxy_client_socket", 0),
          base::BindSingleUse(&SpdyProxyClientSocket::MaybeSendEndStream,
                              self));
    }
  }
  if (!read_callback_) return;
  if (user_buffer_) {
    size_t copied = PopulateUserReadBuffer(user_buffer_->data(),
                                           user_buffer_len_);
    user_buffer_ = NetBufferRef<NetBuffer>();
    user_buffer_len_ = 0;
    std::move(read_callback_).Run(static_cast<int>(copied));
  } else {
    std::move(read_callback_).Run(OK);
  }
}

void SpdyProxyClientSocket::OnDataSent() {
  if (end_stream_state_ == EndStreamState::kSent) {
    CHECK(write_buffer_len_ == 0) << "a write after END_STREAM";
    return;
  }
  const int length = write_buffer_len_;
  write_buffer_len_ = 0;
  // Posted, so the stream's write call chain unwinds before the caller's
  // callback runs.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      base::SourceLocation("OnDataSent", "net/spdy/spdy_proxy_client_socket",
                           0),
      base::BindSingleUse(&SpdyProxyClientSocket::RunWriteCallback,
                          weak_factory_.GetWeakHandle(), length));
}

void SpdyProxyClientSocket::RunWriteCallback(int result) {
  auto self = weak_factory_.GetWeakHandle();
  if (write_callback_) std::move(write_callback_).Run(result);
  if (!self) return;
  if (end_stream_state_ == EndStreamState::kReceived) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        base::SourceLocation("RunWriteCallback",
                             "net/spdy/spdy_proxy_client_socket", 0),
        base::BindSingleUse(&SpdyProxyClientSocket::MaybeSendEndStream, self));
  }
}

void SpdyProxyClientSocket::MaybeSendEndStream() {
  if (end_stream_state_ == EndStreamState::kSent || !stream_) return;
  // END_STREAM follows the last data of a pending write.
  if (write_buffer_len_ > 0 || write_callback_) return;
  auto empty = SizedNetBuffer::Create(0);
  stream_->SendData(empty.get(), 0, NO_MORE_DATA_TO_SEND);
  end_stream_state_ = EndStreamState::kSent;
}

void SpdyProxyClientSocket::OnTrailers(const Http2HeaderBlock&) {
  // A tunnel carries no trailers; they are dropped.
  DUMP_WILL_BE_NOTREACHED() << "trailers on a proxy tunnel";
}

void SpdyProxyClientSocket::OnClose(int status) {
  RecordWasEverUsed();
  stream_ = base::WeakHandle<SpdyStream>();
  const bool connecting = next_state_ != STATE_DISCONNECTED &&
                          next_state_ != STATE_OPEN &&
                          next_state_ != STATE_CLOSED;
  next_state_ =
      next_state_ == STATE_OPEN ? STATE_CLOSED : STATE_DISCONNECTED;
  auto self = weak_factory_.GetWeakHandle();
  NetCompletionCallback write_callback = std::move(write_callback_);
  write_buffer_len_ = 0;
  if (connecting) {
    if (read_callback_) std::move(read_callback_).Run(status);
  } else if (read_callback_) {
    OnDataReceived(nullptr);
  }
  if (self && write_callback) std::move(write_callback).Run(ERR_CONNECTION_CLOSED);
}

}  // namespace net
