// QuicProxyDatagramClientSocket: a datagram socket whose datagrams travel
// through an HTTP/3 proxy with CONNECT-UDP. It sends the extended CONNECT
// ("connect-udp", capsule protocol) on one stream of a session to the
// proxy, waits for the 200, then carries each UDP payload as one HTTP/3
// datagram of that stream. The session pool uses it as the packet socket
// of a session to a destination behind a QUIC proxy.

#ifndef NET_QUIC_QUIC_PROXY_DATAGRAM_CLIENT_SOCKET_H_
#define NET_QUIC_QUIC_PROXY_DATAGRAM_CLIENT_SOCKET_H_

#include <deque>
#include <memory>
#include <string>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_chain.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/quic/quic_argentor_client_stream.h"
#include "net/socket/datagram_client_socket.h"
#include "url/canonical_url.h"

namespace net {

// Lets the socket carry datagrams before the proxy answered the CONNECT;
// off by default.
extern const base::Feature kUseQuicProxiesWithoutWaitingForConnectResponse;

enum class QuicProxyDatagramClientSocketState : int32_t {
  kDisconnected = 0,
  kCalculateHeaders = 1,
  kCalculateHeadersComplete = 2,
  kSendRequest = 3,
  kSendRequestComplete = 4,
  kReadReply = 5,
  kReadReplyComplete = 6,
  kProcessResponseHeaders = 7,
  kProcessResponseHeadersComplete = 8,
  kProcessResponseCode = 9,
  kConnectComplete = 10,
};

class QuicProxyDatagramClientSocket : public DatagramClientSocket,
                                      public QuicHttp3DatagramVisitor {
 public:
  static constexpr size_t kMaxDatagramQueueSize = 16;

  // `connect_udp_url` is the proxy's URI template expanded for the target;
  // `proxy_chain` must be valid and not direct.
  QuicProxyDatagramClientSocket(const url::CanonicalURL& connect_udp_url,
                                const ProxyChain& proxy_chain,
                                std::string user_agent,
                                const SourcedNetLog& source_net_log);
  QuicProxyDatagramClientSocket(const QuicProxyDatagramClientSocket&) = delete;
  QuicProxyDatagramClientSocket& operator=(
      const QuicProxyDatagramClientSocket&) = delete;
  ~QuicProxyDatagramClientSocket() override;

  // The only way to connect: sends the CONNECT-UDP on `stream`. OK, an
  // error, or ERR_IO_PENDING and `callback` later.
  [[nodiscard]] int ConnectViaStream(
      const IPEndPoint& local_address, const IPEndPoint& proxy_peer_address,
      std::unique_ptr<QuicArgentorClientStream::Handle> stream,
      NetCompletionCallback callback);

  const HttpResponseInfo* GetConnectResponseInfo() const {
    return response_.headers ? &response_ : nullptr;
  }
  void set_use_without_waiting_for_connect_response(bool use) {
    use_without_waiting_for_connect_response_ = use;
  }
  size_t queued_datagrams() const { return datagrams_.size(); }
  // The largest packet a write carries: the tunnel's largest HTTP/3
  // datagram less its quarter stream id and context id. 0 while the
  // proxy's SETTINGS have not allowed datagrams, or once the tunnel is
  // gone.
  size_t LargestPacket() const;
  QuicProxyDatagramClientSocketState next_state_for_testing() const {
    return next_state_;
  }

  // DatagramClientSocket. The six connect forms are not for this socket.
  [[nodiscard]] int Connect(const IPEndPoint& address) override;
  [[nodiscard]] int ConnectOnNetwork(NetworkHandle network,
                                     const IPEndPoint& address) override;
  [[nodiscard]] int ConnectOnDefaultNetwork(const IPEndPoint& address) override;
  [[nodiscard]] int ConnectAsync(const IPEndPoint& address,
                                 NetCompletionCallback callback) override;
  [[nodiscard]] int ConnectOnNetworkAsync(
      NetworkHandle network, const IPEndPoint& address,
      NetCompletionCallback callback) override;
  [[nodiscard]] int ConnectOnDefaultNetworkAsync(
      const IPEndPoint& address, NetCompletionCallback callback) override;
  NetworkHandle BoundNetwork() const override { return kInvalidNetworkHandle; }
  void ApplyTag(const SocketTag&) override {}
  void EnableRecvOptimization() override {}
  [[nodiscard]] int SetMulticastInterfaceIndex(
      uint32_t interface_index) override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t) override { return OK; }
  [[nodiscard]] int SetSendBufferSize(int32_t) override { return OK; }
  void Close() override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  [[nodiscard]] int SetDontFragment() override;
  [[nodiscard]] int EnableRecvTos() override;
  [[nodiscard]] int SetTos(int, int) override { return OK; }
  void SetConfirmFlag(bool confirm) override;
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  DscpAndEcn LastReceivedTos() const override { return {}; }

  // QuicHttp3DatagramVisitor.
  void OnHttp3Datagram(QuicStreamId stream_id, std::string_view payload) override;

 private:
  // Unregisters from the current stream's datagrams, if registered.
  void StopReceivingDatagrams();
  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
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
  [[nodiscard]] int ProcessResponseHeaders();

  QuicProxyDatagramClientSocketState next_state_ =
      QuicProxyDatagramClientSocketState::kDisconnected;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream_;
  NetCompletionCallback connect_callback_;
  NetCompletionCallback read_callback_;
  NetBufferRef<NetBuffer> read_buf_;
  int read_buf_len_ = 0;
  std::deque<std::string> datagrams_;
  bool datagram_visitor_registered_ = false;
  bool connect_request_sent_ = false;
  bool waiting_for_connect_response_ = false;
  bool use_without_waiting_for_connect_response_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
  Http2HeaderBlock response_header_block_;
  IPEndPoint local_address_;
  IPEndPoint proxy_peer_address_;
  const url::CanonicalURL connect_udp_url_;
  const ProxyChain proxy_chain_;
  const std::string user_agent_;
  SourcedNetLog net_log_;
  base::WeakHandleFactory<QuicProxyDatagramClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_PROXY_DATAGRAM_CLIENT_SOCKET_H_
