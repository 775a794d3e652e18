// WebSocketStream: how a channel opens its connection. One URL request of
// the "ws" or "wss" URL goes through the HTTP stack carrying the
// handshake-stream creator; the attempt watches it with a timer, answers
// its delegate's questions through the channel's connect delegate and ends
// with a frame stream or one failure (text, error, status code).
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/isolation_info.h"
#include "net/http/http_request_headers.h"
#include "net/socket/traffic_annotation.h"
#include "net/url_request/url_request.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/client/websocket_handshake_stream.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class URLRequestContextImpl;

// The request headers the URL request carries for a handshake: the
// caller's, with the upgrade, origin and version set and the headers the
// handshake stream owns removed.
HttpRequestHeaders MakeWebSocketRequestHeaders(
    const HttpRequestHeaders& additional_headers,
    const url::SecurityOrigin& origin);

class WebSocketStream {
 public:
  static constexpr base::TimeDelta kHandshakeTimeout =
      base::TimeDelta::FromSeconds(240);

  enum ConnectMode { kNormal = 0, kHighPriority = 1 };

  class Delegate;

  // The attempt starts at once and reports to `connect_delegate`, never
  // inside this call. `context` must outlive the attempt.
  static std::unique_ptr<WebSocketStreamRequest> CreateAndConnect(
      const url::CanonicalURL& url,
      const std::vector<std::string>& requested_sub_protocols,
      const url::SecurityOrigin& origin, int storage_access_status,
      const IsolationInfo& isolation_info,
      const HttpRequestHeaders& additional_headers,
      URLRequestContextImpl* context, int connect_mode,
      TrafficAnnotation traffic_annotation,
      std::unique_ptr<WebSocketChannelConnectDelegate> connect_delegate);

  // What a channel binds as its stream factory: the context it is given
  // must be a URLRequestContextImpl.
  static WebSocketStreamFactory ChannelStreamFactory();
};

// One connection attempt; destroying it abandons the attempt.
class WebSocketStreamRequestImpl : public WebSocketStreamRequest,
                                   public WebSocketHandshakeObserver {
 public:
  WebSocketStreamRequestImpl(
      const url::CanonicalURL& url,
      const std::vector<std::string>& requested_sub_protocols,
      const url::SecurityOrigin& origin, int storage_access_status,
      const IsolationInfo& isolation_info,
      const HttpRequestHeaders& additional_headers,
      URLRequestContextImpl* context, int connect_mode,
      TrafficAnnotation traffic_annotation,
      std::unique_ptr<WebSocketChannelConnectDelegate> connect_delegate);
  WebSocketStreamRequestImpl(const WebSocketStreamRequestImpl&) = delete;
  WebSocketStreamRequestImpl& operator=(const WebSocketStreamRequestImpl&) =
      delete;
  ~WebSocketStreamRequestImpl() override;

  void Start();

  // WebSocketHandshakeObserver:
  void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream* stream) override;
  void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream* stream) override;
  void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream* stream) override;
  void OnHandshakeFailure(const std::string& message, int net_error,
                          std::optional<int> response_code) override;

  URLRequestImpl* url_request() { return url_request_.get(); }

 private:
  friend class WebSocketStream::Delegate;

  void OnResponseStarted(int net_error);
  void PerformUpgrade();
  void ReportFailure(int net_error, std::optional<int> response_code);
  void OnAuthRequired();
  void OnAuthCredentials(const UserCredentials* credentials);
  void OnReceivedRedirect(const RedirectInfo& redirect_info);
  void OnTimeout();

  std::unique_ptr<WebSocketStream::Delegate> delegate_;
  std::unique_ptr<WebSocketChannelConnectDelegate> connect_delegate_;
  std::unique_ptr<URLRequestImpl> url_request_;
  // The stream of the latest handshake (a renewal replaces it); reset when
  // the upgrade takes it.
  std::function<WebSocketHandshakeStream*()> handshake_stream_;
  std::string failure_message_;
  std::optional<int> failure_net_error_;
  std::optional<int> failure_response_code_;
  base::OneShotTimer timer_;
  bool upgrade_performed_ = false;
  base::WeakHandleFactory<WebSocketStreamRequestImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_STREAM_H_
