#include "net/socket/pools/http_proxy_client_socket.h"

#include <set>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/ssl/ssl_config.h"

namespace net {

void ComposeConnectRequest(const HostAndPort& endpoint,
                           std::string_view user_agent,
                           const HttpRequestHeaders& extra_headers,
                           std::string* request_line,
                           HttpRequestHeaders* request_headers) {
  const std::string target = endpoint.ToString();
  *request_line = "CONNECT " + target + " HTTP/1.1\r\n";
  request_headers->Put("Host", target);
  request_headers->Put("Proxy-Connection", "keep-alive");
  if (!user_agent.empty()) request_headers->Put("User-Agent", user_agent);
  request_headers->AddAllFrom(extra_headers);
}

int ProcessProxyAuthChallenge(HttpAuthController* auth_controller,
                              HttpResponseInfo* response,
                              const SourcedNetLog& net_log) {
  int rv = auth_controller->HandleAuthChallenge(
      response->headers, SSLInfo(), /*do_not_send_server_auth=*/false,
      /*establishing_tunnel=*/true, net_log);
  auth_controller->TakeAuthInfo(&response->auth_challenge);
  return rv == OK ? ERR_PROXY_AUTH_REQUESTED : rv;
}

void StripProxyAuthResponse(HttpResponseInfo* response) {
  static constexpr std::string_view kKept[] = {
      "connection",        "proxy-connection", "keep-alive",
      "trailer",           "transfer-encoding", "upgrade",
      "content-length",    "proxy-authenticate"};
  std::set<std::string> doomed;
  size_t position = 0;
  std::string_view name;
  std::string_view value;
  while (response->headers->NextLine(&position, &name, &value)) {
    const std::string lower = base::LowercaseAscii(name);
    bool kept = false;
    for (std::string_view k : kKept) kept = kept || lower == k;
    if (!kept) doomed.insert(std::string(name));
  }
  response->headers->EraseAll(doomed);
}

HttpProxyClientSocket::HttpProxyClientSocket(
    std::unique_ptr<StreamSocket> socket, std::string user_agent,
    // Which hop of the chain this tunnel crosses: the auth controller
    // given already knows, so the socket keeps no copy.
    HostAndPort endpoint, ProxyChain proxy_chain, size_t /*proxy_chain_index*/,
    HttpAuthControllerRef auth_controller,
    TrafficAnnotation traffic_annotation)
    : user_agent_(std::move(user_agent)),
      socket_(std::move(socket)),
      endpoint_(std::move(endpoint)),
      auth_controller_(std::move(auth_controller)),
      proxy_chain_(std::move(proxy_chain)),
      traffic_annotation_(traffic_annotation),
      net_log_(socket_->GetNetLog()) {
  request_.url = url::CanonicalURL("https://" + endpoint_.ToString() + "/");
  request_.method = "CONNECT";
}

HttpProxyClientSocket::~HttpProxyClientSocket() { Disconnect(); }

const HttpResponseInfo* HttpProxyClientSocket::ConnectResponseInfo() const {
  return response_.headers ? &response_ : nullptr;
}

int HttpProxyClientSocket::RestartTunnelWithAuth(
    NetCompletionCallback callback) {
  int rv = PrepareTunnelAuthRestart();
  if (rv != OK) return rv;
  rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING && callback) user_callback_ = std::move(callback);
  return rv;
}

// An HTTP/1.1 tunnel has no priority of its own.
void HttpProxyClientSocket::SetTunnelPriority(NetRequestPriority) {}

int HttpProxyClientSocket::Connect(NetCompletionCallback callback) {
  if (next_state_ == State::kConnected) return OK;
  next_state_ = State::kMakeAuthToken;
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) user_callback_ = std::move(callback);
  return rv;
}

void HttpProxyClientSocket::Disconnect() {
  if (socket_) socket_->Disconnect();
  next_state_ = State::kIdle;
  user_callback_ = NetCompletionCallback();
}

bool HttpProxyClientSocket::IsConnected() const {
  return next_state_ == State::kConnected && socket_->IsConnected();
}

bool HttpProxyClientSocket::IsConnectedAndNoData() const {
  return next_state_ == State::kConnected && socket_->IsConnectedAndNoData();
}

bool HttpProxyClientSocket::WasUsed() const { return socket_->WasUsed(); }

bool HttpProxyClientSocket::GetTlsInfo(SSLInfo*) { return false; }

int64_t HttpProxyClientSocket::TotalReceivedBytes() const {
  return socket_->TotalReceivedBytes();
}

void HttpProxyClientSocket::ApplyTag(const SocketTag& tag) {
  socket_->ApplyTag(tag);
}

int HttpProxyClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return socket_->GetPeerAddress(address);
}

int HttpProxyClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_->GetLocalAddress(address);
}

int HttpProxyClientSocket::Read(NetBuffer* buf, int buf_len,
                                NetCompletionCallback callback) {
  if (next_state_ != State::kConnected) return ERR_TUNNEL_CONNECTION_FAILED;
  return socket_->Read(buf, buf_len, std::move(callback));
}

int HttpProxyClientSocket::ReadWhenReady(NetBuffer* buf, int buf_len,
                                         NetCompletionCallback callback) {
  if (next_state_ != State::kConnected) return ERR_TUNNEL_CONNECTION_FAILED;
  return socket_->ReadWhenReady(buf, buf_len, std::move(callback));
}

int HttpProxyClientSocket::CancelReadWhenReady() {
  return socket_->CancelReadWhenReady();
}

int HttpProxyClientSocket::Write(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback,
                                 const TrafficAnnotation& traffic_annotation) {
  return socket_->Write(buf, buf_len, std::move(callback), traffic_annotation);
}

int HttpProxyClientSocket::SetReceiveBufferSize(int32_t size) {
  return socket_->SetReceiveBufferSize(size);
}

int HttpProxyClientSocket::SetSendBufferSize(int32_t size) {
  return socket_->SetSendBufferSize(size);
}

NetCompletionCallback HttpProxyClientSocket::IOCallback() {
  return base::BindSingleUse(&HttpProxyClientSocket::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

void HttpProxyClientSocket::OnIOComplete(int result) {
  int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && user_callback_) {
    std::move(user_callback_).Run(rv);
  }
}

int HttpProxyClientSocket::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    next_state_ = State::kIdle;
    switch (state) {
      case State::kMakeAuthToken: rv = DoMakeAuthToken(); break;
      case State::kMakeAuthTokenDone: rv = DoMakeAuthTokenDone(rv); break;
      case State::kComposeHeaders: rv = DoComposeHeaders(); break;
      case State::kComposeHeadersDone: rv = DoComposeHeadersDone(rv); break;
      case State::kSendConnect: rv = DoSendConnect(); break;
      case State::kSendConnectDone: rv = DoSendConnectDone(rv); break;
      case State::kReadReply: rv = DoReadReply(); break;
      case State::kReadReplyDone: rv = DoReadReplyDone(rv); break;
      case State::kCheckReply: rv = DoCheckReply(); break;
      case State::kDrainBody: rv = DoDrainBody(); break;
      case State::kDrainBodyDone: rv = DoDrainBodyDone(rv); break;
      case State::kIdle:
      case State::kConnected:
        NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kIdle &&
           next_state_ != State::kConnected);
  return rv;
}

int HttpProxyClientSocket::DoMakeAuthToken() {
  next_state_ = State::kMakeAuthTokenDone;
  return auth_controller_->MaybeGenerateAuthToken(request_, IOCallback(),
                                                  net_log_);
}

int HttpProxyClientSocket::DoMakeAuthTokenDone(int result) {
  if (result != OK) return result;
  next_state_ = State::kComposeHeaders;
  return OK;
}

int HttpProxyClientSocket::DoComposeHeaders() {
  // A second Connect after a failed exchange sends the same request again.
  if (!request_line_.empty()) {
    next_state_ = State::kSendConnect;
    return OK;
  }
  next_state_ = State::kComposeHeadersDone;
  auth_headers_.Clear();
  if (auth_controller_->HasReadyHandler()) {
    auth_controller_->AddAuthorizationHeader(&auth_headers_);
  }
  return OK;
}

int HttpProxyClientSocket::DoComposeHeadersDone(int result) {
  if (result != OK) return result;
  next_state_ = State::kSendConnect;
  return OK;
}

int HttpProxyClientSocket::DoSendConnect() {
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST);
  next_state_ = State::kSendConnectDone;
  if (request_line_.empty()) {
    ComposeConnectRequest(endpoint_, user_agent_, auth_headers_,
                          &request_line_, &request_headers_);
    RequestHeadersToNetLog(net_log_,
                           NetLogEventType::HTTP_TRANSACTION_SEND_TUNNEL_HEADERS,
                           request_line_, request_headers_);
  }
  read_buffer_ = ResizableNetBuffer::Create();
  parser_ = std::make_unique<HttpStreamParser>(
      socket_.get(), connection_reused_, request_.url, "CONNECT",
      /*upload=*/nullptr, read_buffer_.get(), net_log_);
  return parser_->SendRequest(request_line_, request_headers_,
                              traffic_annotation_, &response_, IOCallback());
}

int HttpProxyClientSocket::DoSendConnectDone(int result) {
  if (result >= 0) {
    next_state_ = State::kReadReply;
    result = OK;
  }
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_SEND_REQUEST, result);
  return result;
}

int HttpProxyClientSocket::DoReadReply() {
  net_log_.BeginEvent(NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS);
  next_state_ = State::kReadReplyDone;
  return parser_->ReadResponseHeaders(IOCallback());
}

int HttpProxyClientSocket::DoReadReplyDone(int result) {
  if (result >= 0) {
    if (response_.headers->version() < MakeHttpVersion(1, 0)) {
      result = ERR_TUNNEL_CONNECTION_FAILED;
    } else {
      next_state_ = State::kCheckReply;
      ResponseHeadersToNetLog(
          net_log_,
          NetLogEventType::HTTP_TRANSACTION_READ_TUNNEL_RESPONSE_HEADERS,
          *response_.headers);
      result = OK;
    }
  }
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::HTTP_TRANSACTION_TUNNEL_READ_HEADERS, result);
  return result;
}

int HttpProxyClientSocket::DoCheckReply() {
  switch (response_.headers->response_code()) {
    case 200:
      // Bytes after the header block would be payload the proxy sent
      // before the tunnel was open.
      if (parser_->HasBufferedData()) return ERR_TUNNEL_CONNECTION_FAILED;
      next_state_ = State::kConnected;
      return OK;
    case 407:
      StripProxyAuthResponse(&response_);
      return ProcessProxyAuthChallenge(auth_controller_.get(), &response_,
                                       net_log_);
    default:
      // Nothing of a redirect or an error page is followed.
      return ERR_TUNNEL_CONNECTION_FAILED;
  }
}

int HttpProxyClientSocket::DoDrainBody() {
  next_state_ = State::kDrainBodyDone;
  return parser_->ReadResponseBody(drain_buffer_.get(), kDrainBodyBufferSize,
                                   IOCallback());
}

int HttpProxyClientSocket::DoDrainBodyDone(int result) {
  if (result < 0) return ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
  if (parser_->IsResponseBodyComplete()) return ResetAfterAuthDrain();
  next_state_ = State::kDrainBody;
  return OK;
}

int HttpProxyClientSocket::PrepareTunnelAuthRestart() {
  if (!response_.headers) return ERR_CONNECTION_RESET;
  if (response_.headers->IsKeepAlive() && parser_ &&
      parser_->BodyEndIsKnown() && socket_->IsConnected()) {
    if (parser_->IsResponseBodyComplete()) return ResetAfterAuthDrain();
    next_state_ = State::kDrainBody;
    drain_buffer_ = SizedNetBuffer::Create(kDrainBodyBufferSize);
    return OK;
  }
  socket_->Disconnect();
  return ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
}

int HttpProxyClientSocket::ResetAfterAuthDrain() {
  if (!socket_->IsConnectedAndNoData()) {
    return ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH;
  }
  next_state_ = State::kMakeAuthToken;
  connection_reused_ = true;
  drain_buffer_ = NetBufferRef<SizedNetBuffer>();
  parser_.reset();
  read_buffer_ = NetBufferRef<ResizableNetBuffer>();
  request_line_.clear();
  request_headers_.Clear();
  auth_headers_.Clear();
  response_ = HttpResponseInfo();
  return OK;
}

}  // namespace net
