// WebSocketHandshakeStream: an HTTP stream that carries a WebSocket opening
// handshake and, once its answer passed the checks, turns its connection
// into the connection's frame stream.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_H_

#include <memory>
#include <optional>
#include <string>

#include "net/http/http_stream.h"
#include "net/websockets/client/websocket_frame_stream.h"

namespace net {

class WebSocketHttp1HandshakeStream;
class WebSocketHttp2HandshakeStream;
class WebSocketHttp3HandshakeStream;

class WebSocketHandshakeStream : public HttpStream {
 public:
  // Only after the response headers were accepted; the stream keeps only
  // its texts and result afterwards.
  virtual std::unique_ptr<WebSocketFrameStream> Upgrade() = 0;
  virtual bool CanReadFromStream() const = 0;
};

// What handshake streams tell the connection attempt that made them.
class WebSocketHandshakeObserver {
 public:
  virtual ~WebSocketHandshakeObserver() = default;

  // A stream renewed for authentication replaces the current one.
  virtual void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream* stream) = 0;
  virtual void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream* stream) = 0;
  virtual void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream* stream) = 0;
  // Kept for the attempt's final report.
  virtual void OnHandshakeFailure(const std::string& message, int net_error,
                                  std::optional<int> response_code) = 0;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HANDSHAKE_STREAM_H_
