// WebSocketChannelEvents: how a WebSocket channel tells its owner what
// happened, and how the owner answers the questions of the connection
// attempt (credentials, certificate errors, whether the connected endpoint
// may be used). After ChannelDropped or ChannelFailed the owner destroys
// the channel (the channel's call that led there answers kChannelDeleted).
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_EVENTS_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_EVENTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "net/base/net_completion_callback.h"
#include "net/base/user_credentials.h"
#include "net/websockets/client/websocket_handshake_info.h"
#include "url/canonical_url.h"

namespace net {

class HttpResponseHeaders;
class IPEndPoint;
class URLRequest;
class WebSocketSslErrorCallbacks;
struct AuthChallengeDetails;
struct SSLInfo;
struct TransportInfo;

class WebSocketChannelEvents {
 public:
  virtual ~WebSocketChannelEvents() = default;

  // The opening handshake's URL request exists (it lives until the
  // connection opens or fails).
  virtual void RequestCreated(URLRequest* request) = 0;
  // The handshake's connection is up. OK goes on, an error ends the
  // attempt with it, ERR_IO_PENDING waits for `callback` to bring the
  // answer.
  [[nodiscard]] virtual int RequestConnected(
      URLRequest* request, const TransportInfo& info,
      NetCompletionCallback callback) = 0;

  virtual void OnAddChannelResponse(
      std::unique_ptr<WebSocketHandshakeResponseInfo> response,
      const std::string& sub_protocol, const std::string& extensions) = 0;
  // `type` is 0 (continuation), 1 (text) or 2 (binary); `payload` lasts
  // only for the call.
  virtual void DataFrameReceived(bool final, int type,
                                 std::string_view payload) = 0;
  // Whether the owner still holds data frames not yet passed on; while it
  // does the channel reads nothing more.
  virtual bool PendingDataFramesExist() = 0;
  virtual void SendFrameDone() = 0;
  virtual void ClosingHandshakeStarted() = 0;
  virtual void ChannelDropped(bool was_clean, uint16_t code,
                              const std::string& reason) = 0;
  virtual void ChannelFailed(const std::string& message, int net_error,
                             std::optional<int> response_code) = 0;
  virtual void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo> request) = 0;
  // The server's certificate for `socket_url` did not verify: the owner
  // continues or cancels the attempt through `callbacks`, now or later.
  virtual void CertificateError(
      std::unique_ptr<WebSocketSslErrorCallbacks> callbacks,
      const url::CanonicalURL& socket_url, int net_error,
      const SSLInfo& ssl_info, bool fatal) = 0;
  // The server or a proxy wants credentials. ERR_IO_PENDING waits for
  // `callback` (credentials retry with them, none gives up); OK gives up at
  // once, so the 401 or 407 ends the attempt; any other error ends it with
  // that error.
  [[nodiscard]] virtual int OnAuthRequired(
      const AuthChallengeDetails& challenge,
      const HttpResponseHeaders& response_headers,
      const IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const UserCredentials*)> callback,
      std::optional<UserCredentials>* credentials) = 0;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_CHANNEL_EVENTS_H_
