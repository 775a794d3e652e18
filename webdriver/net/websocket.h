// WebSocket: the minimal RFC 6455 (version 13) client that carries the
// debugging protocol over the browser's remote-debugging port. It resolves
// the host of a "ws" URL, opens a TCP connection, performs the opening
// handshake, sends each text as one masked text frame and reassembles
// incoming text frames into messages for its listener. No TLS, proxy,
// extensions, subprotocols, closing handshake or ping replies.
//
// A message spans every frame up to the one with the FIN bit, so
// fragmented messages arrive whole; a message larger than
// kMaxMessageBytes closes the connection.
//
// Everything, the destructor included, runs on the IO thread.

#ifndef WEBDRIVER_NET_WEBSOCKET_H_
#define WEBDRIVER_NET_WEBSOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "url/canonical_url.h"
#include "net/websockets/websocket_frame.h"

namespace net {
class TcpClientSocket;
}

namespace webdriver {

// The names this client has always used for parts of the wire layer.
using FrameHeader = net::WebSocketFrameHead;
using FrameChunk = net::WebSocketFramePiece;
using WebSocketMaskingKey = net::WebSocketMaskKey;
using net::WebSocketFrameDecoder;
inline size_t FrameHeaderSize(const FrameHeader& header) {
  return net::WebSocketFrameHeaderLength(header);
}
inline WebSocketMaskingKey NewWebSocketMaskingKey() {
  return net::MakeRandomWebSocketMaskKey();
}
inline void XorMaskPayload(const WebSocketMaskingKey& key, uint64_t offset,
                           char* bytes, size_t length) {
  net::ApplyWebSocketMask(key, offset, bytes, length);
}

class WebSocketReceiver {
 public:
  virtual ~WebSocketReceiver() = default;
  // Once per complete text message.
  virtual void OnMessageReceived(const std::string& message) = 0;
  // Once, when an open connection ends.
  virtual void OnClose() = 0;
};

enum class WebSocketState : int32_t {
  Initialized = 0,
  Connecting = 1,
  Open = 2,
  Closed = 3,
};

class WebSocket {
 public:
  // The largest message accepted; larger ones close the connection.
  static constexpr size_t kMaxMessageBytes = size_t{256} << 20;
  // The longest handshake response head taken; a peer that sends more
  // without ending it fails the connect.
  static constexpr size_t kMaxHandshakeBytes = size_t{256} << 10;

  WebSocket(const url::CanonicalURL& url, WebSocketReceiver* listener,
            size_t read_buffer_size,
            size_t max_message_bytes = kMaxMessageBytes);
  // Closes the connection; a pending connect callback is dropped.
  ~WebSocket();

  // Once, in state Initialized: `callback` receives 0 after the handshake
  // or a negative NetError.
  void Connect(net::NetCompletionCallback callback);
  // Queues one text frame; false unless Open.
  [[nodiscard]] bool Send(const std::string& message);

  WebSocketState state() const { return state_; }

 private:
  void OnSocketConnect(int code);
  void Write(std::string bytes);
  void StartNextWrite();
  void OnWrite(int result);
  void Read();
  void OnRead(bool asynchronous, int result);
  void OnReadDuringHandshake(const char* data, size_t size);
  void OnReadDuringOpen(const char* data, size_t size);
  void Close(int code);

  const url::CanonicalURL url_;
  WebSocketReceiver* const listener_;
  const size_t max_message_bytes_;
  WebSocketState state_ = WebSocketState::Initialized;
  std::unique_ptr<net::TcpClientSocket> socket_;
  net::NetCompletionCallback connect_callback_;
  std::string handshake_key_;
  std::string handshake_bytes_;
  net::NetBufferRef<net::ConsumableNetBuffer> write_buffer_;
  std::string pending_output_;
  net::NetBufferRef<net::SizedNetBuffer> read_buffer_;
  WebSocketFrameDecoder frame_decoder_;
  WebSocketMaskingKey frame_mask_ = {};
  bool frame_masked_ = false;
  // Whether the frame being read carries the FIN bit.
  bool frame_final_ = false;
  // Whether the frame being read is a control frame (skipped).
  bool frame_is_control_ = false;
  bool text_message_ = false;
  uint64_t frame_offset_ = 0;
  std::string message_text_;
  base::WeakHandleFactory<WebSocket> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_WEBSOCKET_H_
