// ProxyResolvingStreamSocket: a stream socket that, on Connect, resolves the
// proxy for a URL with the request context's proxy configuration, keeps
// only the proxy chains it can tunnel through, connects directly or through
// the chosen chain, falls back to the next chain when the failure allows
// it, and answers proxy authentication from credentials already cached.
// Once connected it forwards every stream operation to the connected
// socket.
//
// ProxyResolvingStreamSocketFactory makes these sockets over a private HTTP
// session configured from the request context, so that they neither share
// nor disturb the context's connection pools.

#ifndef SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_STREAM_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_STREAM_SOCKET_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_handle.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/network/http_network_session.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/stream_socket.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "url/canonical_url.h"

namespace network {

class ProxyResolvingStreamSocket : public net::StreamSocket,
                                   public net::ConnectJobDelegate {
 public:
  // The proxy schemes a connect job can tunnel through: HTTP, SOCKS4,
  // SOCKS5 and HTTPS (not QUIC).
  static constexpr int32_t kSupportedProxySchemes = 0x3C;

  // `session`, `common_params` and `connect_job_factory` belong to the
  // factory and outlive the socket.
  ProxyResolvingStreamSocket(net::HttpNetworkSession* session,
                             const net::ConnectJobCommonParams* common_params,
                             const net::ConnectJobFactory* connect_job_factory,
                             const url::CanonicalURL& url,
                             const net::NetworkAnonymizationKey& key,
                             bool use_tls);
  ProxyResolvingStreamSocket(const ProxyResolvingStreamSocket&) = delete;
  ProxyResolvingStreamSocket& operator=(const ProxyResolvingStreamSocket&) =
      delete;
  ~ProxyResolvingStreamSocket() override;

  // net::StreamSocket:
  [[nodiscard]] int Read(net::NetBuffer* buf, int buf_len,
                         net::NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(net::NetBuffer* buf, int buf_len,
                                  net::NetCompletionCallback callback) override;
  [[nodiscard]] int CancelReadWhenReady() override;
  [[nodiscard]] int Write(
      net::NetBuffer* buf, int buf_len, net::NetCompletionCallback callback,
      const net::TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;
  void SetPreConnectHook(PreConnectHook hook) override;
  [[nodiscard]] int Connect(net::NetCompletionCallback callback) override;
  [[nodiscard]] int ConfirmReady(net::NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  int GetPeerAddress(net::IPEndPoint* address) const override;
  int GetLocalAddress(net::IPEndPoint* address) const override;
  const net::SourcedNetLog& GetNetLog() const override;
  bool WasUsed() const override;
  int NegotiatedProtocol() const override;
  [[nodiscard]] bool GetTlsInfo(net::SSLInfo* info) override;
  void TlsCertRequestInfo(net::SSLCertRequestInfo* record) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const net::SocketTag& tag) override;

  // net::ConnectJobDelegate:
  void OnConnectJobComplete(int result, net::ConnectJob* job) override;
  void OnNeedsProxyAuth(const net::HttpResponseInfo& response,
                        net::HttpAuthController* auth_controller,
                        base::SingleUseClosure restart_with_auth,
                        net::ConnectJob* job) override;

  const net::ProxyDecision& proxy_decision() const { return proxy_decision_; }

 private:
  enum State {
    STATE_RESOLVE_PROXY = 0,
    STATE_RESOLVE_PROXY_COMPLETE = 1,
    STATE_START_CONNECT_JOB = 2,
    STATE_START_CONNECT_JOB_COMPLETE = 3,
    STATE_NONE = 5,
  };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoResolveProxy();
  [[nodiscard]] int DoResolveProxyComplete(int result);
  [[nodiscard]] int DoStartConnectJob();
  [[nodiscard]] int DoStartConnectJobComplete(int result);
  // Runs the loop with `result`; when it ends, the caller's callback.
  void OnIOComplete(int result);

  net::HttpNetworkSession* const network_session_;
  const net::ConnectJobCommonParams* const common_connect_job_params_;
  const net::ConnectJobFactory* const connect_job_factory_;
  std::unique_ptr<net::ConnectJob> connect_job_;
  std::unique_ptr<net::StreamSocket> socket_;
  std::unique_ptr<net::ProxyResolveRequest> proxy_resolve_request_;
  net::ProxyDecision proxy_decision_;
  const url::CanonicalURL url_;
  const net::NetworkAnonymizationKey network_anonymization_key_;
  const bool use_tls_;
  net::SourcedNetLog net_log_;
  net::NetCompletionCallback user_connect_callback_;
  State next_state_ = STATE_NONE;
  base::WeakHandleFactory<ProxyResolvingStreamSocket> weak_factory_{this};
};

class ProxyResolvingStreamSocketFactory {
 public:
  // `request_context` outlives the factory.
  explicit ProxyResolvingStreamSocketFactory(
      net::URLRequestContextImpl* request_context);
  ProxyResolvingStreamSocketFactory(const ProxyResolvingStreamSocketFactory&) =
      delete;
  ProxyResolvingStreamSocketFactory& operator=(
      const ProxyResolvingStreamSocketFactory&) = delete;
  ~ProxyResolvingStreamSocketFactory();

  // A new, unconnected socket to `url`. The proxy credentials the request
  // context holds are copied into the private session first.
  std::unique_ptr<ProxyResolvingStreamSocket> CreateSocket(
      const url::CanonicalURL& url, const net::NetworkAnonymizationKey& key,
      bool use_tls);

  net::HttpNetworkSession* network_session() { return network_session_.get(); }

 private:
  std::unique_ptr<net::HttpNetworkSession> network_session_;
  std::unique_ptr<net::ConnectJobCommonParams> common_connect_job_params_;
  net::URLRequestContextImpl* const request_context_;
  std::unique_ptr<net::ConnectJobFactory> connect_job_factory_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_STREAM_SOCKET_H_
