// The HTTP proxy connect job's QUIC proxy path over the real session pool
// and the scripted library: a session to the proxy (keyed for a proxy,
// without certificate fetches), a stream on it and a CONNECT tunnel that
// the job's socket is.

#include "net/quic/quic_session_pool_proxy_tunnels.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/quic/quic_session_pool_test_util.h"
#include "net/socket/pools/pool_peers.h"

namespace net {
namespace {

using test::DeliverHeaders;

class FixedUserAgent : public HttpUserAgentSettings {
 public:
  std::string GetUserAgent() const override { return "agent/7"; }
};

struct RecordingDelegate : ConnectJobDelegate {
  void OnConnectJobComplete(int rv, ConnectJob*) override {
    results.push_back(rv);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ++auth_requests;
  }
  std::vector<int> results;
  int auth_requests = 0;
};

class QuicSessionPoolProxyTunnelsTest : public test::QuicSessionPoolTestBase {
 protected:
  QuicSessionPoolProxyTunnelsTest() {
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    common_.http_auth_cache = &auth_cache_;
    common_.http_auth_handler_factory = registry_.get();
    common_.http_user_agent_settings = &user_agent_;
  }

  // A job for a tunnel to a.test through the QUIC proxy c.test.
  std::unique_ptr<HttpProxyConnectJob> MakeJob() {
    MakePool();
    tunnels_ = std::make_unique<QuicSessionPoolProxyTunnels>(pool_.get(),
                                                             &user_agent_);
    common_.quic_proxy_tunnels = tunnels_.get();
    SSLConfig quic_config;
    quic_config.privacy_mode = PrivacyMode::kEnabled;
    ProxyChain chain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                    HostAndPort("c.test", 443))},
                     /*ip_protection_chain_id=*/1);
    auto params = std::make_shared<const HttpProxySocketParams>(
        quic_config, HostAndPort("a.test", 443), chain, 0, true,
        TrafficAnnotation{91}, NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, kInvalidNetworkHandle);
    return std::make_unique<HttpProxyConnectJob>(
        NetRequestPriority::LOW, SocketTag(), &common_, params, &delegate_,
        nullptr);
  }

  ConnectJobCommonParams common_;
  HttpAuthCache auth_cache_{false};
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  FixedUserAgent user_agent_;
  std::unique_ptr<QuicSessionPoolProxyTunnels> tunnels_;
  RecordingDelegate delegate_;
};

// The job asks the pool for a session to the proxy, a stream on it (no
// confirmation needed), and sends CONNECT there; the proxy's 200 makes the
// job's socket, and a second job's tunnel reuses the session.
TEST_F(QuicSessionPoolProxyTunnelsTest, TunnelThroughAPoolSession) {
  auto job = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, job->Connect());
  ASSERT_EQ(1u, pool_->active_jobs().size());
  const QuicSessionKey& key = pool_->active_jobs().begin()->first;
  EXPECT_EQ(QuicServerId("c.test", 443), key.server_id);
  EXPECT_EQ(QuicSessionUsage::kProxy, key.session_usage);
  EXPECT_EQ(PrivacyMode::kEnabled, key.privacy_mode);
  EXPECT_TRUE(key.disable_cert_verification_network_fetches);
  EXPECT_TRUE(key.proxy_chain.is_direct());

  // A completed handshake suffices: the CONNECT may be replayed.
  FinishHandshake();
  test::GrantStreams(LastSession(), 2);
  env_.RunUntilIdle();
  QuicSpdyStream* stream = LastSession()->GetActiveStream(0);
  ASSERT_TRUE(stream);
  ASSERT_EQ(1u, stream->written_headers().size());
  const Http2HeaderBlock& connect = stream->written_headers()[0];
  EXPECT_EQ("CONNECT", *connect.Find(":method"));
  EXPECT_EQ("a.test:443", *connect.Find(":authority"));
  EXPECT_EQ("agent/7", *connect.Find("user-agent"));
  EXPECT_TRUE(delegate_.results.empty());
  DeliverHeaders(stream, {{":status", "200"}});
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{OK}, delegate_.results);
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->IsConnected());

  RecordingDelegate second_delegate;
  SSLConfig quic_config;
  quic_config.privacy_mode = PrivacyMode::kEnabled;
  auto second = std::make_unique<HttpProxyConnectJob>(
      NetRequestPriority::LOW, SocketTag(), &common_,
      std::make_shared<const HttpProxySocketParams>(
          quic_config, HostAndPort("b.test", 443),
          ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                    HostAndPort("c.test", 443))},
                     1),
          0, true, TrafficAnnotation{91}, NetworkAnonymizationKey(),
          SecureDnsPolicy::kAllow, kInvalidNetworkHandle),
      &second_delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, second->Connect());
  EXPECT_EQ(1, connections_.connections_made) << "the proxy's session serves";
  QuicSpdyStream* second_stream = LastSession()->GetActiveStream(4);
  ASSERT_TRUE(second_stream);
  EXPECT_EQ("b.test:443",
            *second_stream->written_headers()[0].Find(":authority"));
}

// A refused tunnel fails the job; a session that cannot be had fails it
// with the pool's error.
TEST_F(QuicSessionPoolProxyTunnelsTest, RefusedTunnelAndFailedSession) {
  auto refused = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, refused->Connect());
  FinishHandshake();
  test::GrantStreams(LastSession(), 1);
  env_.RunUntilIdle();
  DeliverHeaders(LastSession()->GetActiveStream(0), {{":status", "500"}});
  env_.RunUntilIdle();
  ASSERT_EQ(1u, delegate_.results.size());
  EXPECT_EQ(ERR_TUNNEL_CONNECTION_FAILED, delegate_.results[0]);

  delegate_.results.clear();
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  resolver_.answer.mode = test::Mode::kAsync;
  auto unresolved = MakeJob();
  ASSERT_EQ(ERR_IO_PENDING, unresolved->Connect());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_NAME_NOT_RESOLVED}, delegate_.results);
}

}  // namespace
}  // namespace net
