// QuicSessionPoolProxyTunnels: the QUIC session pool as the HTTP proxy
// connect job sees it. The job lives below the QUIC library, so it reaches
// sessions to QUIC proxies through this implementation of its interface:
// a session request to the proxy, a stream on the session, and a CONNECT
// tunnel over the stream that becomes a QuicProxyClientSocket.

#ifndef NET_QUIC_QUIC_SESSION_POOL_PROXY_TUNNELS_H_
#define NET_QUIC_QUIC_SESSION_POOL_PROXY_TUNNELS_H_

#include <memory>

#include "net/socket/pools/http_proxy_connect_job.h"

namespace net {

class HttpUserAgentSettings;
class QuicSessionPool;

class QuicSessionPoolProxyTunnels : public QuicProxyTunnels {
 public:
  // Neither is owned; `http_user_agent_settings` may be null.
  QuicSessionPoolProxyTunnels(QuicSessionPool* pool,
                              const HttpUserAgentSettings* http_user_agent_settings)
      : pool_(pool), http_user_agent_settings_(http_user_agent_settings) {}
  QuicSessionPoolProxyTunnels(const QuicSessionPoolProxyTunnels&) = delete;
  QuicSessionPoolProxyTunnels& operator=(const QuicSessionPoolProxyTunnels&) =
      delete;

  // QuicProxyTunnels:
  [[nodiscard]] int RequestSession(
      const QuicProxySessionParams& params, const SourcedNetLog& net_log,
      NetCompletionCallback callback,
      std::unique_ptr<ProxyTunnelRequest>* request) override;
  [[nodiscard]] int RequestStream(ProxyTunnelRequest* request,
                                  const TrafficAnnotation& traffic_annotation,
                                  NetCompletionCallback callback) override;

 private:
  QuicSessionPool* const pool_;
  const HttpUserAgentSettings* const http_user_agent_settings_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_PROXY_TUNNELS_H_
