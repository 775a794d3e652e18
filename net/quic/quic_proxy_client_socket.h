// QuicProxyClientSocket: a CONNECT tunnel through an HTTP/3 proxy, carried
// by one bidirectional stream of a QUIC session to the proxy. Connect sends
// the CONNECT and waits for the proxy's answer; after a 200 the caller's
// bytes travel as stream body data both ways. A 407 goes to the proxy's
// controller; a stream carries a single request, so the retry with
// credentials needs a new stream (and a new socket).

#ifndef NET_QUIC_QUIC_PROXY_CLIENT_SOCKET_H_
#define NET_QUIC_QUIC_PROXY_CLIENT_SOCKET_H_

#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_buffer.h"
#include "net/base/proxy_chain.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/http/proxy_client_socket.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_argentor_client_stream.h"

namespace net {

enum class QuicProxyClientSocketState : int32_t {
  kDisconnected = 0,
  kGenerateAuthToken = 1,
  kGenerateAuthTokenComplete = 2,
  kCalculateHeaders = 3,
  kCalculateHeadersComplete = 4,
  kSendRequest = 5,
  kSendRequestComplete = 6,
  kReadReply = 7,
  kReadReplyComplete = 8,
  kProcessResponseHeaders = 9,
  kProcessResponseHeadersComplete = 10,
  kProcessResponseCode = 11,
  kConnectComplete = 12,
};

class QuicProxyClientSocket : public ProxyClientSocket {
 public:
  // `stream` is a fresh request stream of the session behind `session`.
  QuicProxyClientSocket(
      std::unique_ptr<QuicArgentorClientStream::Handle> stream,
      std::unique_ptr<QuicClientSession::Handle> session, ProxyChain proxy_chain,
      size_t proxy_chain_index, std::string user_agent, HostAndPort endpoint,
      const SourcedNetLog& net_log, HttpAuthControllerRef auth_controller);
  QuicProxyClientSocket(const QuicProxyClientSocket&) = delete;
  QuicProxyClientSocket& operator=(const QuicProxyClientSocket&) = delete;
  ~QuicProxyClientSocket() override;

  // The proxy's answer when its headers are held, else null.
  const HttpResponseInfo* GetConnectResponseInfo() const;
  const HttpAuthControllerRef& GetAuthController() const {
    return auth_controller_;
  }
  // Returns ERR_UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH: the caller opens
  // a new stream to retry with credentials; `callback` is not used.
  [[nodiscard]] int RestartWithAuth(NetCompletionCallback callback);

  // ProxyClientSocket.
  const HttpResponseInfo* ConnectResponseInfo() const override {
    return GetConnectResponseInfo();
  }
  const HttpAuthControllerRef& TunnelAuthController() const override {
    return GetAuthController();
  }
  [[nodiscard]] int RestartTunnelWithAuth(
      NetCompletionCallback callback) override {
    return RestartWithAuth(std::move(callback));
  }
  void SetTunnelPriority(NetRequestPriority) override {}

  // StreamSocket.
  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override;
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t) override {
    return ERR_NOT_IMPLEMENTED;
  }
  [[nodiscard]] int SetSendBufferSize(int32_t) override {
    return ERR_NOT_IMPLEMENTED;
  }

  QuicProxyClientSocketState next_state_for_testing() const {
    return next_state_;
  }

 private:
  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoGenerateAuthToken();
  [[nodiscard]] int DoGenerateAuthTokenComplete(int result);
  [[nodiscard]] int DoCalculateHeaders();
  [[nodiscard]] int DoCalculateHeadersComplete(int result);
  [[nodiscard]] int DoSendRequest();
  [[nodiscard]] int DoSendRequestComplete(int result);
  [[nodiscard]] int DoReadReply();
  [[nodiscard]] int DoReadReplyComplete(int result);
  [[nodiscard]] int DoProcessResponseHeaders();
  [[nodiscard]] int DoProcessResponseHeadersComplete(int result);
  [[nodiscard]] int DoProcessResponseCode();
  void OnReadResponseHeadersComplete(int result);
  [[nodiscard]] int ProcessResponseHeaders(const Http2HeaderBlock& headers);
  void OnReadComplete(int result);
  void OnWriteComplete(int result);

  QuicProxyClientSocketState next_state_ =
      QuicProxyClientSocketState::kDisconnected;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream_;
  std::unique_ptr<QuicClientSession::Handle> session_;
  NetCompletionCallback connect_callback_;
  NetCompletionCallback read_callback_;
  NetBufferRef<NetBuffer> read_buf_;
  NetCompletionCallback write_callback_;
  int write_buf_len_ = 0;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
  Http2HeaderBlock response_header_block_;
  HttpRequestHeaders authorization_headers_;
  const HostAndPort endpoint_;
  HttpAuthControllerRef auth_controller_;
  const ProxyChain proxy_chain_;
  const std::string user_agent_;
  SourcedNetLog net_log_;
  base::WeakHandleFactory<QuicProxyClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_PROXY_CLIENT_SOCKET_H_
