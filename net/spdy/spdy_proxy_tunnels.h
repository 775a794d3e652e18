// SpdyProxyTunnels: the HTTP/2 session pool as the HTTP proxy connect job
// sees it. The job lives below the HTTP/2 library, so it reaches sessions
// to HTTPS proxies through this implementation of its interface: look up
// a session, make one from the job's TLS connection, and open a CONNECT
// stream on it that becomes a SpdyProxyClientSocket.

#ifndef NET_SPDY_SPDY_PROXY_TUNNELS_H_
#define NET_SPDY_SPDY_PROXY_TUNNELS_H_

#include <memory>

#include "net/socket/pools/http_proxy_connect_job.h"

namespace net {

class SpdySessionPool;

class SpdyProxyTunnels : public Http2ProxyTunnels {
 public:
  explicit SpdyProxyTunnels(SpdySessionPool* pool) : pool_(pool) {}
  SpdyProxyTunnels(const SpdyProxyTunnels&) = delete;
  SpdyProxyTunnels& operator=(const SpdyProxyTunnels&) = delete;

  // Http2ProxyTunnels:
  [[nodiscard]] bool LookupAvailableSession(const SpdySessionKey& key) override;
  [[nodiscard]] int CreateAvailableSessionFromSocket(
      const SpdySessionKey& key, std::unique_ptr<StreamSocket> socket,
      const ConnectTiming& connect_timing,
      const SourcedNetLog& net_log) override;
  [[nodiscard]] int RequestStream(
      const SpdySessionKey& key, const url::CanonicalURL& url,
      NetRequestPriority priority, const SocketTag& socket_tag,
      const TrafficAnnotation& traffic_annotation,
      NetCompletionCallback callback,
      std::unique_ptr<ProxyTunnelRequest>* request) override;

 private:
  SpdySessionPool* const pool_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_PROXY_TUNNELS_H_
