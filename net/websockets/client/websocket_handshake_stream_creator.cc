#include "net/websockets/client/websocket_handshake_stream_creator.h"

#include <utility>

#include "net/websockets/client/websocket_handshake_checks.h"
#include "net/websockets/client/websocket_http1_handshake_stream.h"
#include "net/websockets/client/websocket_http2_handshake_stream.h"
#include "net/websockets/client/websocket_http3_handshake_stream.h"

namespace net {

WebSocketHandshakeStreamCreator::WebSocketHandshakeStreamCreator(
    WebSocketChannelConnectDelegate* connect_delegate,
    std::vector<std::string> requested_sub_protocols,
    WebSocketHandshakeObserver* observer)
    : connect_delegate_(connect_delegate),
      requested_sub_protocols_(std::move(requested_sub_protocols)),
      observer_(observer) {}

WebSocketHandshakeStreamCreator::~WebSocketHandshakeStreamCreator() = default;

std::unique_ptr<WebSocketHandshakeStream>
WebSocketHandshakeStreamCreator::CreateHttp1Stream(
    std::unique_ptr<ClientSocketHandle> connection,
    bool is_for_get_to_http_proxy,
    WebSocketEndpointLockManager* lock_manager) {
  auto stream = std::make_unique<WebSocketHttp1HandshakeStream>(
      std::move(connection), connect_delegate_, is_for_get_to_http_proxy,
      requested_sub_protocols_,
      std::vector<std::string>{kOfferedDeflateExtension}, observer_,
      lock_manager);
  observer_->OnHttp1StreamCreated(stream.get());
  return stream;
}

std::unique_ptr<HttpStream> WebSocketHandshakeStreamCreator::CreateBasicStream(
    std::unique_ptr<ClientSocketHandle> connection, bool using_proxy,
    WebSocketEndpointLockManager* lock_manager) {
  return CreateHttp1Stream(std::move(connection), using_proxy, lock_manager);
}

std::unique_ptr<HttpStream>
WebSocketHandshakeStreamCreator::CreateHttp2HandshakeStream(
    base::WeakHandle<SpdySession> session, std::set<std::string> dns_aliases) {
  return CreateHttp2Stream(std::move(session), std::move(dns_aliases));
}

std::unique_ptr<HttpStream>
WebSocketHandshakeStreamCreator::CreateHttp3HandshakeStream(
    std::unique_ptr<QuicSessionHandle> session,
    std::set<std::string> dns_aliases) {
  return CreateHttp3Stream(std::move(session), std::move(dns_aliases));
}

std::unique_ptr<WebSocketHandshakeStream>
WebSocketHandshakeStreamCreator::CreateHttp2Stream(
    base::WeakHandle<SpdySession> session, std::set<std::string> dns_aliases) {
  auto stream = std::make_unique<WebSocketHttp2HandshakeStream>(
      std::move(session), connect_delegate_, requested_sub_protocols_,
      std::vector<std::string>{kOfferedDeflateExtension}, observer_,
      std::move(dns_aliases));
  observer_->OnHttp2StreamCreated(stream.get());
  return stream;
}

std::unique_ptr<WebSocketHandshakeStream>
WebSocketHandshakeStreamCreator::CreateHttp3Stream(
    std::unique_ptr<QuicClientSession::Handle> session,
    std::set<std::string> dns_aliases) {
  auto stream = std::make_unique<WebSocketHttp3HandshakeStream>(
      std::move(session), connect_delegate_, requested_sub_protocols_,
      std::vector<std::string>{kOfferedDeflateExtension}, observer_,
      std::move(dns_aliases));
  observer_->OnHttp3StreamCreated(stream.get());
  return stream;
}

}  // namespace net
