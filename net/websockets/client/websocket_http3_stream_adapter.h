// The WebSocket connection's bytes on one HTTP/3 request stream (extended
// CONNECT): WebSocketHttp3Stream is the QUIC library's request stream that
// passes its notices on, and WebSocketHttp3StreamAdapter reads and writes
// the stream's body for the frame stream and, during the handshake, gives
// its delegate (the handshake stream) the response headers and the close.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP3_STREAM_ADAPTER_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP3_STREAM_ADAPTER_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/quic/quic_argentor_client_stream.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/spdy/spdy_protocol.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace net {

class WebSocketHttp3StreamAdapter;

class WebSocketHttp3StreamAdapterDelegate {
 public:
  virtual void OnHeadersSent() = 0;
  virtual void OnHeadersReceived(const Http2HeaderBlock& response_headers) = 0;
  // The stream is gone; `status` says why (ERR_CONNECTION_CLOSED for a
  // clean close).
  virtual void OnClose(int status) = 0;

 protected:
  virtual ~WebSocketHttp3StreamAdapterDelegate() = default;
};

// The result a closed stream reports: ERR_QUIC_PROTOCOL_ERROR after a
// connection error, else by its reset code (0 for no error).
int WebSocketHttp3StreamCloseStatus(QuicErrorCode connection_error,
                                    QuicRstStreamErrorCode stream_error);

class WebSocketHttp3Stream : public QuicClientStreamBase {
 public:
  WebSocketHttp3Stream(QuicStreamId id, QuicSpdyClientSessionBase* session,
                       QuicStreamType type);
  ~WebSocketHttp3Stream() override;

  void OnInitialHeadersComplete(bool fin, size_t frame_len,
                                const QuicHeaderList& list) override;
  void OnBodyAvailable() override;
  void OnCanWrite() override;
  void OnClose() override;

  void set_adapter(WebSocketHttp3StreamAdapter* adapter) { adapter_ = adapter; }
  // Forgets the adapter and resets the stream as cancelled.
  void DetachAndCancel();

 private:
  WebSocketHttp3StreamAdapter* adapter_ = nullptr;
};

class WebSocketHttp3StreamAdapter : public WebSocketTransportAdapter {
 public:
  // Makes itself the stream's adapter. `delegate` may be null.
  WebSocketHttp3StreamAdapter(WebSocketHttp3Stream* stream,
                              WebSocketHttp3StreamAdapterDelegate* delegate);
  WebSocketHttp3StreamAdapter(const WebSocketHttp3StreamAdapter&) = delete;
  WebSocketHttp3StreamAdapter& operator=(const WebSocketHttp3StreamAdapter&) =
      delete;
  ~WebSocketHttp3StreamAdapter() override;

  // WebSocketTransportAdapter:
  [[nodiscard]] int Read(NetBuffer* buffer, int length,
                         NetCompletionCallback callback) override;
  // Without a stream: ERR_CONNECTION_CLOSED, the stream is never touched.
  [[nodiscard]] int Write(NetBuffer* buffer, int length,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  void Disconnect() override;
  bool is_initialized() const override { return true; }

  // The handshake's request headers; the bytes written (0 without a
  // stream).
  size_t WriteHeaders(Http2HeaderBlock header_block, bool fin);
  // The stream's HTTP/3 priority (QuicSpdyStream::SetPriority); nothing
  // once the stream is gone.
  void SetPriority(const QuicStreamPriority& priority);
  int64_t ReceivedBytes() const;
  int64_t SentBytes() const;
  // The handshake stream lets go when the frame stream takes the adapter.
  void clear_delegate() { delegate_ = nullptr; }
  bool has_stream() const { return stream_ != nullptr; }

  // From the stream.
  void OnHeadersReceived(const Http2HeaderBlock& headers);
  void OnBodyAvailable();
  void OnCanWriteNewData();
  void OnClose(int status);
  void OnStreamGone() { stream_ = nullptr; }

 private:
  // A count, 0 at the end of the peer's data, or ERR_IO_PENDING.
  [[nodiscard]] int ReadFromStream(NetBuffer* buffer, int length);

  WebSocketHttp3Stream* stream_;
  WebSocketHttp3StreamAdapterDelegate* delegate_;
  NetBufferRef<NetBuffer> read_buffer_;
  int read_length_ = 0;
  int write_length_ = 0;
  NetCompletionCallback read_callback_;
  NetCompletionCallback write_callback_;
  base::WeakHandleFactory<WebSocketHttp3StreamAdapter> weak_factory_{this};
};

// A new WebSocket stream on `session` (which must have stream credit) with
// an adapter on it; the session owns the stream.
std::unique_ptr<WebSocketHttp3StreamAdapter> CreateWebSocketHttp3StreamAdapter(
    QuicSpdyClientSessionBase* session,
    WebSocketHttp3StreamAdapterDelegate* delegate);

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP3_STREAM_ADAPTER_H_
