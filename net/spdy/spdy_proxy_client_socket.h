// SpdyProxyClientSocket: a CONNECT tunnel carried by one HTTP/2 stream to
// an HTTP/2 proxy. Connect sends the CONNECT as the stream's HEADERS and
// waits for the proxy's answer; after a 200 the caller's bytes travel as
// DATA frames both ways, under the stream's flow control. A 407 goes to
// the proxy's controller; since a stream carries a single request, the
// retry with credentials needs a new stream (and so a new socket).

#ifndef NET_SPDY_SPDY_PROXY_CLIENT_SOCKET_H_
#define NET_SPDY_SPDY_PROXY_CLIENT_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/proxy_chain.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/http/proxy_client_socket.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_stream.h"

namespace net {

// Tunnel setup runs as a state machine, and once it reaches STATE_OPEN the same object acts as an
// ordinary byte stream. Calls from the socket's user come in through the ProxyClientSocket side
// and events from the HTTP/2 stream through the Delegate side. The two meet in shared state:
// next_state_, the queue of received data and the stored callbacks. Connect has to succeed before
// Read and Write carry tunnel bytes.
class SpdyProxyClientSocket : public ProxyClientSocket,
                              public SpdyStream::Delegate {
 public:
  // `stream` is a fresh bidirectional stream of `session`.
  SpdyProxyClientSocket(base::WeakHandle<SpdyStream> stream,
                        base::WeakHandle<SpdySession> session,
                        ProxyChain proxy_chain, size_t proxy_chain_index,
                        std::string user_agent, HostAndPort endpoint,
                        const SourcedNetLog& source_net_log,
                        HttpAuthControllerRef auth_controller);
  ~SpdyProxyClientSocket() override;
  SpdyProxyClientSocket(const SpdyProxyClientSocket&) = delete;
  SpdyProxyClientSocket& operator=(const SpdyProxyClientSocket&) = delete;

  // ProxyClientSocket:
  const HttpResponseInfo* ConnectResponseInfo() const override;
  const HttpAuthControllerRef& TunnelAuthController() const override {
    return auth_controller_;
  }
  [[nodiscard]] int RestartTunnelWithAuth(
      NetCompletionCallback callback) override;
  void SetTunnelPriority(NetRequestPriority priority) override;

  // StreamSocket:
  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override;
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo* info) override;
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag& tag) override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  // Returns ERR_IO_PENDING when nothing is queued and completes later with the byte count. After
  // the proxy's END_STREAM, queued data is still delivered before a read returns 0.
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override;
  int CancelReadWhenReady() override;
  // A write too big for the flow-control window stays pending and completes once, with its full
  // length. Once this side has sent END_STREAM, further writes fail.
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;

  // SpdyStream::Delegate:
  void OnHeadersSent() override;
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override;
  void OnHeadersReceived(const Http2HeaderBlock& headers) override;
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override;
  void OnDataSent() override;
  void OnTrailers(const Http2HeaderBlock& trailers) override;
  // A close during setup becomes Connect's result, so a CONNECT stream reset by the proxy can
  // surface as ERR_HTTP2_PROTOCOL_ERROR.
  void OnClose(int status) override;
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return source_dependency_; }

 private:
  // A plain state starts a step and its _COMPLETE partner takes the result. Reading the reply has
  // only the second half, because the headers arrive through OnHeadersReceived.
  enum State : int32_t {
    STATE_DISCONNECTED = 0,
    STATE_GENERATE_AUTH_TOKEN = 1,
    STATE_GENERATE_AUTH_TOKEN_COMPLETE = 2,
    STATE_CALCULATE_HEADERS = 3,
    STATE_CALCULATE_HEADERS_COMPLETE = 4,
    STATE_SEND_REQUEST = 5,
    STATE_SEND_REQUEST_COMPLETE = 6,
    STATE_READ_REPLY_COMPLETE = 7,
    STATE_PROCESS_RESPONSE_HEADERS = 8,
    STATE_PROCESS_RESPONSE_HEADERS_COMPLETE = 9,
    STATE_PROCESS_RESPONSE_CODE = 10,
    STATE_OPEN = 11,
    STATE_CLOSED = 12,
  };
  enum class EndStreamState : int32_t {
    kNone = 0,
    kReceived = 1,
    kSent = 2,
  };

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoGenerateAuthToken();
  [[nodiscard]] int DoGenerateAuthTokenComplete(int result);
  [[nodiscard]] int DoCalculateHeaders();
  [[nodiscard]] int DoCalculateHeadersComplete(int result);
  [[nodiscard]] int DoSendRequest();
  [[nodiscard]] int DoSendRequestComplete(int result);
  [[nodiscard]] int DoReadReplyComplete(int result);
  [[nodiscard]] int DoProcessResponseHeaders();
  [[nodiscard]] int DoProcessResponseHeadersComplete(int result);
  // The status decides Connect's outcome: 200 opens the tunnel, 407 asks for credentials, and
  // others such as 302 or 500 give ERR_TUNNEL_CONNECTION_FAILED.
  [[nodiscard]] int DoProcessResponseCode();

  size_t PopulateUserReadBuffer(char* data, size_t length);
  void RunWriteCallback(int result);
  // END_STREAM has to wait for a pending write, since no DATA may follow it on the stream. If the
  // proxy ends its side during a 200000-byte write, all 200000 bytes go out first.
  void MaybeSendEndStream();
  void CancelStream();
  void RecordWasEverUsed();

  State next_state_ = STATE_DISCONNECTED;
  // Weak, because the stream can close and disappear while the socket's user still holds the
  // socket.
  base::WeakHandle<SpdyStream> stream_;
  base::WeakHandle<SpdySession> session_;
  NetCompletionCallback read_callback_;
  NetCompletionCallback write_callback_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
  HttpRequestHeaders authorization_headers_;
  HttpRequestHeaders proxy_delegate_headers_;
  // The CONNECT target, not the proxy's own address.
  const HostAndPort endpoint_;
  HttpAuthControllerRef auth_controller_;
  const ProxyChain proxy_chain_;
  const std::string user_agent_;
  // Holds bytes that no read has taken yet: with ten queued, a 4-byte read leaves six for the
  // next.
  SpdyReadQueue read_buffer_queue_;
  NetBufferRef<NetBuffer> user_buffer_;
  size_t user_buffer_len_ = 0;
  // OnDataSent reports no count, so the length is kept here for the write's result.
  int write_buffer_len_ = 0;
  bool was_ever_used_ = false;
  SourcedNetLog net_log_;
  const NetLogSource source_dependency_;
  EndStreamState end_stream_state_ = EndStreamState::kNone;
  // Declared last so that it is destroyed first, invalidating weak handles before the other
  // members go.
  base::WeakHandleFactory<SpdyProxyClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_SPDY_PROXY_CLIENT_SOCKET_H_
