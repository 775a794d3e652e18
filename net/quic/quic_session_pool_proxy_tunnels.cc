#include "net/quic/quic_session_pool_proxy_tunnels.h"

#include <utility>

#include "net/base/net_errors.h"
#include "net/quic/quic_proxy_client_socket.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_request.h"
#include "net/ssl/ssl_config.h"

namespace net {
namespace {

// One job's way to the proxy: the session request, then its session and
// the stream asked of it. Destroying it withdraws whatever is pending.
class QuicTunnelRequest : public ProxyTunnelRequest {
 public:
  explicit QuicTunnelRequest(QuicSessionPool* pool) : request_(pool) {}

  QuicSessionPoolRequest& request() { return request_; }
  NetErrorDetails* details() { return &details_; }

  int RequestStream(const TrafficAnnotation& traffic_annotation,
                    NetCompletionCallback callback) {
    session_ = request_.TakeSessionHandle();
    // The session closed since the request completed.
    if (!session_) return ERR_CONNECTION_CLOSED;
    // The tunnel's bytes may go before the handshake is confirmed: a
    // CONNECT is safe to replay.
    return session_->RequestStream(/*requires_confirmation=*/false,
                                   std::move(callback),
                                   traffic_annotation.unique_id_hash_code);
  }

  std::unique_ptr<ProxyClientSocket> CreateTunnelSocket(
      const ProxyChain& proxy_chain, size_t proxy_chain_index,
      const std::string& user_agent, const HostAndPort& endpoint,
      const SourcedNetLog& net_log,
      HttpAuthControllerRef auth_controller) override {
    CHECK(session_) << "the tunnel socket needs the session the request got";
    std::unique_ptr<QuicArgentorClientStream::Handle> stream =
        session_->ReleaseStream();
    CHECK(stream) << "the tunnel socket needs the stream the request got";
    // The stream's urgency would be QuicPriorityFor(LOWEST); the library
    // interface sends no priorities, so none is set.
    return std::make_unique<QuicProxyClientSocket>(
        std::move(stream), std::move(session_), proxy_chain, proxy_chain_index,
        user_agent, endpoint, net_log, std::move(auth_controller));
  }

 private:
  QuicSessionPoolRequest request_;
  NetErrorDetails details_;
  std::unique_ptr<QuicClientSession::Handle> session_;
};

}  // namespace

int QuicSessionPoolProxyTunnels::RequestSession(
    const QuicProxySessionParams& params, const SourcedNetLog& net_log,
    NetCompletionCallback callback,
    std::unique_ptr<ProxyTunnelRequest>* request) {
  auto tunnel = std::make_unique<QuicTunnelRequest>(pool_);
  QuicTunnelRequest* raw = tunnel.get();
  *request = std::move(tunnel);
  return raw->request().Request(
      params.destination, kQuicVersionRfcV1, params.proxy_chain_prefix,
      params.traffic_annotation.unique_id_hash_code, http_user_agent_settings_,
      params.session_usage == SessionUsage::kProxy ? QuicSessionUsage::kProxy
                                                   : QuicSessionUsage::kDestination,
      params.privacy_mode, params.priority, params.socket_tag,
      params.network_anonymization_key, params.secure_dns_policy,
      /*require_dns_https_alpn=*/false,
      // A session to a proxy never fetches for certificate verification.
      params.cert_verify_flags | kCertVerifyDisableNetworkFetches, params.url,
      net_log, raw->details(), SessionCreationInitiator::kOther,
      /*optional_record=*/std::nullopt, NetCompletionCallback(),
      std::move(callback));
}

int QuicSessionPoolProxyTunnels::RequestStream(
    ProxyTunnelRequest* request, const TrafficAnnotation& traffic_annotation,
    NetCompletionCallback callback) {
  return static_cast<QuicTunnelRequest*>(request)->RequestStream(
      traffic_annotation, std::move(callback));
}

}  // namespace net
