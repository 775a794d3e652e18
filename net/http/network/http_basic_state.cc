/*
 * Keeps a pooled socket handle, a read buffer and an HTTP/1 parser together for one request at a
 * time. Initialize derives the request line's parts and builds the parser over the handle's
 * socket, and GenerateRequestLine then joins those parts. ReleaseConnection ends the arrangement
 * by dropping the parser and moving the handle out. The queries check for a missing handle, so
 * they still answer after that.
 */
#include "net/http/network/http_basic_state.h"

#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_stream_parser.h"
#include "net/http/http_util.h"

namespace net {

HttpBasicState::HttpBasicState(std::unique_ptr<ClientSocketHandle> connection,
                               bool is_for_get_to_http_proxy)
    : read_buf_(ResizableNetBuffer::Create()),
      connection_(std::move(connection)),
      is_for_get_to_http_proxy_(is_for_get_to_http_proxy) {
  CHECK(connection_);
}

HttpBasicState::~HttpBasicState() {
  // The parser points at the handle's socket.
  parser_.reset();
}

void HttpBasicState::Initialize(const HttpRequestInfo* request_info,
                                NetRequestPriority /*priority*/,
                                const SourcedNetLog& net_log) {
  // One state serves one Initialize: a second call would replace a parser that may be in the
  // middle of a response.
  CHECK(!parser_);
  CHECK(request_info);
  // The requests of this program carry no traffic annotation yet.
  traffic_annotation_hash_ = -1;
  method_ = request_info->method;
  target_ = is_for_get_to_http_proxy_
                ? HttpText::SpecForRequest(request_info->url)
                : request_info->url.PathForRequest();
  // Narrower than IsConnectionReused(): a kUnusedIdle socket waited in the pool but carried no
  // request, so the parser is told false for it while IsConnectionReused() says true.
  const bool reused = connection_->reuse_type() ==
                      StreamSocketHandle::SocketReuseType::kReusedIdle;
  parser_ = std::make_unique<HttpStreamParser>(
      connection_->socket(), reused, request_info->url, request_info->method,
      request_info->upload_data_stream.get(), read_buf_.get(), net_log);
}

// Call this after Initialize, which overwrites both parts.
void HttpBasicState::SetRequestLineParts(std::string method,
                                         std::string target) {
  method_ = std::move(method);
  target_ = std::move(target);
}

std::string HttpBasicState::GenerateRequestLine() const {
  return method_ + " " + target_ + " HTTP/1.1\r\n";
}

// Afterwards both pointers are null, so GetRemoteEndpoint gives ERR_SOCKET_NOT_CONNECTED and
// CanReuseConnection gives false.
std::unique_ptr<ClientSocketHandle> HttpBasicState::ReleaseConnection() {
  parser_.reset();
  return std::move(connection_);
}

bool HttpBasicState::IsConnectionReused() const {
  return connection_ &&
         (connection_->reuse_type() ==
              StreamSocketHandle::SocketReuseType::kUnusedIdle ||
          connection_->reuse_type() ==
              StreamSocketHandle::SocketReuseType::kReusedIdle);
}

// Does not reach a parser that already exists, since Initialize computed its flag from the reuse
// type at that time.
void HttpBasicState::SetConnectionReused() {
  if (connection_)
    connection_->set_reuse_type(
        StreamSocketHandle::SocketReuseType::kReusedIdle);
}

bool HttpBasicState::CanReuseConnection() const {
  return connection_ && connection_->socket() && parser_ &&
         parser_->CanReuseConnection();
}

bool HttpBasicState::GetLoadTimingInfo(LoadTimingRecord* load_timing) const {
  return connection_ &&
         connection_->GetLoadTimingInfo(IsConnectionReused(), load_timing);
}

void HttpBasicState::GetSSLInfo(SSLInfo* ssl_info) {
  // A failed lookup overwrites the output with a default SSLInfo, so the caller never keeps values
  // from an earlier connection.
  if (!connection_ || !connection_->socket() ||
      !connection_->socket()->GetTlsInfo(ssl_info)) {
    *ssl_info = SSLInfo();
  }
}

int HttpBasicState::GetRemoteEndpoint(IPEndPoint* endpoint) {
  if (!connection_ || !connection_->socket()) return ERR_SOCKET_NOT_CONNECTED;
  return connection_->socket()->GetPeerAddress(endpoint);
}

const std::set<std::string>& HttpBasicState::GetDnsAliases() const {
  // Allocated once and never deleted, so the returned reference stays valid even during static
  // destruction.
  static const std::set<std::string>* const empty = new std::set<std::string>();
  // The sockets of this program keep no alias set yet.
  return *empty;
}

}  // namespace net
