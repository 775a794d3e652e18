// WebSocketHttp2StreamAdapter: the transport of a WebSocket connection
// carried on one HTTP/2 stream (an extended CONNECT). During the handshake
// it also passes the stream's header notices and an early close to its
// delegate, the HTTP/2 handshake stream, which detaches when it hands the
// adapter to the frame stream.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_STREAM_ADAPTER_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_STREAM_ADAPTER_H_

#include <memory>

#include "base/memory/weak_handle.h"
#include "net/log/net_log_source.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_stream.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace net {

class WebSocketHttp2StreamAdapterDelegate {
 public:
  virtual void OnHeadersSent() = 0;
  virtual void OnHeadersReceived(const Http2HeaderBlock& response_headers) = 0;
  // The stream is gone; `status` is the result reads now give.
  virtual void OnClose(int status) = 0;

 protected:
  virtual ~WebSocketHttp2StreamAdapterDelegate() = default;
};

class WebSocketHttp2StreamAdapter : public WebSocketTransportAdapter,
                                    public SpdyStream::Delegate {
 public:
  // Makes itself the stream's delegate. `delegate` may be null.
  WebSocketHttp2StreamAdapter(base::WeakHandle<SpdyStream> stream,
                              WebSocketHttp2StreamAdapterDelegate* delegate,
                              NetLogSource net_log_source);
  WebSocketHttp2StreamAdapter(const WebSocketHttp2StreamAdapter&) = delete;
  WebSocketHttp2StreamAdapter& operator=(const WebSocketHttp2StreamAdapter&) =
      delete;
  // Cancels a live stream.
  ~WebSocketHttp2StreamAdapter() override;

  // Queued data first; once the stream is gone, its closing error
  // (ERR_CONNECTION_CLOSED after a clean end).
  [[nodiscard]] int Read(NetBuffer* buffer, int length,
                         NetCompletionCallback callback) override;
  // Only after the request headers went out.
  [[nodiscard]] int Write(NetBuffer* buffer, int length,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  void Disconnect() override;
  bool is_initialized() const override { return true; }

  // No delegate notice is given afterwards.
  void DetachDelegate() { delegate_ = nullptr; }

  // SpdyStream::Delegate:
  void OnHeadersSent() override;
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override;
  void OnHeadersReceived(const Http2HeaderBlock& headers) override;
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override;
  void OnDataSent() override;
  void OnTrailers(const Http2HeaderBlock& trailers) override;
  void OnClose(int status) override;
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return net_log_source_; }

 private:
  // Fills the pending read from the queue; the count.
  [[nodiscard]] int CopySavedReadDataIntoBuffer();
  void CallDelegateOnClose();

  bool headers_sent_ = false;
  base::WeakHandle<SpdyStream> stream_;
  int stream_error_;
  WebSocketHttp2StreamAdapterDelegate* delegate_;
  SpdyReadQueue read_data_;
  NetBufferRef<NetBuffer> read_buffer_;
  int read_length_ = 0;
  NetCompletionCallback read_callback_;
  int write_length_ = 0;
  NetCompletionCallback write_callback_;
  const NetLogSource net_log_source_;
  base::WeakHandleFactory<WebSocketHttp2StreamAdapter> weak_factory_{this};
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_HTTP2_STREAM_ADAPTER_H_
