#include "net/spdy/spdy_proxy_tunnels.h"

#include <utility>

#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/spdy/spdy_proxy_client_socket.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_session_pool.h"

namespace net {
namespace {

// The job's TLS connection to the proxy belongs to no socket pool once the
// session takes it: the handle only carries it and its timing.
class UnpooledSocketHandle : public StreamSocketHandle {
 public:
  UnpooledSocketHandle(std::unique_ptr<StreamSocket> socket,
                       const ConnectTiming& timing) {
    SetSocket(std::move(socket));
    set_connect_timing(timing);
    set_is_initialized(true);
  }
  ~UnpooledSocketHandle() override = default;
  void Reset() override { SetSocket(nullptr); }
  bool IsPoolStalled() const override { return false; }
};

// A CONNECT stream asked of one session; destroying it withdraws the ask.
class SpdyTunnelRequest : public ProxyTunnelRequest {
 public:
  explicit SpdyTunnelRequest(base::WeakHandle<SpdySession> session)
      : session_(std::move(session)) {}

  SpdyStreamRequest& stream_request() { return stream_request_; }

  std::unique_ptr<ProxyClientSocket> CreateTunnelSocket(
      const ProxyChain& proxy_chain, size_t proxy_chain_index,
      const std::string& user_agent, const HostAndPort& endpoint,
      const SourcedNetLog& net_log,
      HttpAuthControllerRef auth_controller) override {
    base::WeakHandle<SpdyStream> stream = stream_request_.TakeStream();
    CHECK(stream) << "the tunnel socket needs the stream the request got";
    return std::make_unique<SpdyProxyClientSocket>(
        std::move(stream), session_, proxy_chain, proxy_chain_index,
        user_agent, endpoint, net_log, std::move(auth_controller));
  }

 private:
  base::WeakHandle<SpdySession> session_;
  SpdyStreamRequest stream_request_;
};

}  // namespace

bool SpdyProxyTunnels::LookupAvailableSession(const SpdySessionKey& key) {
  return pool_->HasAvailableSession(key, /*enable_ip_based_pooling=*/false,
                                    /*is_websocket=*/false);
}

int SpdyProxyTunnels::CreateAvailableSessionFromSocket(
    const SpdySessionKey& key, std::unique_ptr<StreamSocket> socket,
    const ConnectTiming& connect_timing, const SourcedNetLog& net_log) {
  base::WeakHandle<SpdySession> session;
  return pool_->CreateAvailableSessionFromSocket(
      key,
      std::make_unique<UnpooledSocketHandle>(std::move(socket),
                                             connect_timing),
      net_log, &session);
}

int SpdyProxyTunnels::RequestStream(
    const SpdySessionKey& key, const url::CanonicalURL& url,
    NetRequestPriority priority, const SocketTag&,
    const TrafficAnnotation& traffic_annotation,
    NetCompletionCallback callback,
    std::unique_ptr<ProxyTunnelRequest>* request) {
  base::WeakHandle<SpdySession> session = pool_->FindAvailableSession(
      key, /*enable_ip_based_pooling=*/false, /*is_websocket=*/false,
      SourcedNetLog::Unbound());
  auto tunnel = std::make_unique<SpdyTunnelRequest>(session);
  SpdyTunnelRequest* raw = tunnel.get();
  *request = std::move(tunnel);
  // The session went away between the job's look-up and now.
  if (!session) return ERR_CONNECTION_CLOSED;
  // Tunnelled bytes may not be replayed: the handshake is confirmed first.
  return raw->stream_request().Start(SPDY_BIDIRECTIONAL_STREAM, session, url,
                                     /*can_send_early=*/false, priority,
                                     session->net_log(),
                                     std::move(callback), traffic_annotation);
}

}  // namespace net
