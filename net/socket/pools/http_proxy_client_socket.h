// HttpProxyClientSocket: a CONNECT tunnel through an HTTP/1.1 proxy over a
// connection that is already open. Connect sends the CONNECT and reads the
// answer; a 200 opens the tunnel, after which reads and writes go straight
// to the connection. A 407 becomes a challenge of the proxy's controller
// (ERR_PROXY_AUTH_REQUESTED); RestartTunnelWithAuth then drains the 407
// body and sends the CONNECT again on the same connection when it can be
// kept, or answers ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH so the
// caller opens a new one.

#ifndef NET_SOCKET_POOLS_HTTP_PROXY_CLIENT_SOCKET_H_
#define NET_SOCKET_POOLS_HTTP_PROXY_CLIENT_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/proxy_chain.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream_parser.h"
#include "net/http/proxy_client_socket.h"

namespace net {

class HttpProxyClientSocket : public ProxyClientSocket {
 public:
  // The 407 body is drained in reads of at most this many bytes.
  static constexpr int kDrainBodyBufferSize = 1024;

  HttpProxyClientSocket(std::unique_ptr<StreamSocket> socket,
                        std::string user_agent, HostAndPort endpoint,
                        ProxyChain proxy_chain, size_t proxy_chain_index,
                        HttpAuthControllerRef auth_controller,
                        TrafficAnnotation traffic_annotation);
  ~HttpProxyClientSocket() override;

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
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;
  int GetPeerAddress(IPEndPoint* address) const override;
  int GetLocalAddress(IPEndPoint* address) const override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override;
  int CancelReadWhenReady() override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  int SetReceiveBufferSize(int32_t size) override;
  int SetSendBufferSize(int32_t size) override;

 private:
  enum class State : int32_t {
    kIdle,
    kMakeAuthToken,
    kMakeAuthTokenDone,
    kComposeHeaders,
    kComposeHeadersDone,
    kSendConnect,
    kSendConnectDone,
    kReadReply,
    kReadReplyDone,
    kCheckReply,
    kDrainBody,
    kDrainBodyDone,
    kConnected,
  };

  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoMakeAuthToken();
  [[nodiscard]] int DoMakeAuthTokenDone(int result);
  [[nodiscard]] int DoComposeHeaders();
  [[nodiscard]] int DoComposeHeadersDone(int result);
  [[nodiscard]] int DoSendConnect();
  [[nodiscard]] int DoSendConnectDone(int result);
  [[nodiscard]] int DoReadReply();
  [[nodiscard]] int DoReadReplyDone(int result);
  [[nodiscard]] int DoCheckReply();
  [[nodiscard]] int DoDrainBody();
  [[nodiscard]] int DoDrainBodyDone(int result);
  [[nodiscard]] int PrepareTunnelAuthRestart();
  int ResetAfterAuthDrain();
  NetCompletionCallback IOCallback();

  State next_state_ = State::kIdle;
  NetCompletionCallback user_callback_;
  HttpRequestInfo request_;
  const std::string user_agent_;
  HttpResponseInfo response_;
  NetBufferRef<ResizableNetBuffer> read_buffer_;
  NetBufferRef<SizedNetBuffer> drain_buffer_;
  std::unique_ptr<StreamSocket> socket_;
  std::unique_ptr<HttpStreamParser> parser_;
  bool connection_reused_ = false;
  const HostAndPort endpoint_;
  HttpAuthControllerRef auth_controller_;
  std::string request_line_;
  HttpRequestHeaders request_headers_;
  HttpRequestHeaders auth_headers_;
  const ProxyChain proxy_chain_;
  const TrafficAnnotation traffic_annotation_;
  SourcedNetLog net_log_;
  base::WeakHandleFactory<HttpProxyClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_HTTP_PROXY_CLIENT_SOCKET_H_
