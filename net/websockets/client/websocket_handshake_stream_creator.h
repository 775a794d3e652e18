// WebSocketHandshakeStreamCreator: what the HTTP stack asks for the
// handshake stream of a WebSocket request once it knows the protocol of the
// connection it got. Every stream offers permessage-deflate and tells the
// connection attempt that it exists.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_CREATOR_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_CREATOR_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/http/websocket_handshake_stream_create_helper.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"
#include "net/spdy/spdy_session.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/client/websocket_handshake_stream.h"

namespace net {

// Kept by the URL request under "WebSocket", where its HTTP job finds it.
class WebSocketHandshakeStreamCreator
    : public URLRequestImpl::UserData,
      public WebSocketHandshakeStreamCreateHelper {
 public:
  // `connect_delegate` and `observer` must outlive the streams made.
  WebSocketHandshakeStreamCreator(
      WebSocketChannelConnectDelegate* connect_delegate,
      std::vector<std::string> requested_sub_protocols,
      WebSocketHandshakeObserver* observer);
  WebSocketHandshakeStreamCreator(const WebSocketHandshakeStreamCreator&) =
      delete;
  WebSocketHandshakeStreamCreator& operator=(
      const WebSocketHandshakeStreamCreator&) = delete;
  ~WebSocketHandshakeStreamCreator() override;

  // URLRequestImpl::UserData:
  WebSocketHandshakeStreamCreateHelper*
  AsWebSocketHandshakeStreamCreateHelper() override {
    return this;
  }
  // WebSocketHandshakeStreamCreateHelper:
  std::unique_ptr<HttpStream> CreateBasicStream(
      std::unique_ptr<ClientSocketHandle> connection, bool using_proxy,
      WebSocketEndpointLockManager* lock_manager) override;
  std::unique_ptr<HttpStream> CreateHttp2HandshakeStream(
      base::WeakHandle<SpdySession> session,
      std::set<std::string> dns_aliases) override;
  std::unique_ptr<HttpStream> CreateHttp3HandshakeStream(
      std::unique_ptr<QuicSessionHandle> session,
      std::set<std::string> dns_aliases) override;

  std::unique_ptr<WebSocketHandshakeStream> CreateHttp1Stream(
      std::unique_ptr<ClientSocketHandle> connection,
      bool is_for_get_to_http_proxy,
      WebSocketEndpointLockManager* lock_manager);
  std::unique_ptr<WebSocketHandshakeStream> CreateHttp2Stream(
      base::WeakHandle<SpdySession> session, std::set<std::string> dns_aliases);
  std::unique_ptr<WebSocketHandshakeStream> CreateHttp3Stream(
      std::unique_ptr<QuicClientSession::Handle> session,
      std::set<std::string> dns_aliases);

 private:
  WebSocketChannelConnectDelegate* const connect_delegate_;
  const std::vector<std::string> requested_sub_protocols_;
  WebSocketHandshakeObserver* const observer_;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_CREATOR_H_
