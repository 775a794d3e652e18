// The job's tunnel road through a plain HTTP proxy on loopback (the
// python3 canned-bytes peer): what a job does after the proxy asked for
// credentials.

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_network_transaction.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/ssl/ssl_config.h"

namespace net {
namespace {

// A job that handed its request the proxy's 407 has reported: an HTTP/2
// session that another route makes for the same origin and proxy while
// the caller is asked for credentials stays in the pool. The request
// hears nothing more, and answering the challenge sends the CONNECT again
// with the credentials on the kept connection.
TEST(HttpStreamFactoryJobProxyTest, SessionMadeWhileAskingForCredentialsStaysAway) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  test::CannedServer proxy(std::vector<test::CannedConnection>{{
      {"HTTP/1.1 407 Proxy Authentication Required\r\n"
       "Proxy-Authenticate: Basic realm=\"gate\"\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "close"},
  }});
  ASSERT_TRUE(proxy.ok());
  const ProxyChain chain({ProxyEndpoint(
      ProxyEndpointScheme::Http, HostAndPort("127.0.0.1", proxy.port()))});
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  config.manual_rules.single_list.AddProxyChain(chain);
  NetLog service_log;
  std::unique_ptr<ConfiguredProxyResolutionService> proxies =
      ConfiguredProxyResolutionService::CreateWithoutPacResolver(
          std::make_unique<FixedProxyConfigService>(
              AnnotatedProxyConfig(config, kDirectProxyConfigAnnotation)),
          nullptr, &service_log);
  test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr,
                               /*with_resolver=*/true, nullptr, proxies.get());

  HttpRequestInfo request;
  request.url = url::CanonicalURL("https://origin.test/");
  request.method = "GET";
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env.session());
  test::TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans.Start(
                    &request, callback.callback(),
                    SourcedNetLog::Make(env.net_log(),
                                        NetLogSourceType::URL_REQUEST))));
  ASSERT_TRUE(trans.ResponseInfo()->headers);
  EXPECT_EQ(407, trans.ResponseInfo()->headers->response_code());
  ASSERT_TRUE(trans.ResponseInfo()->auth_challenge);
  EXPECT_TRUE(trans.ResponseInfo()->auth_challenge->is_proxy);
  const LoadState asking = trans.CurrentLoadState();

  // Another route's HTTP/2 session for the origin through the proxy.
  auto handle = std::make_unique<test::BareSocketHandle>();
  handle->SetSocket(std::make_unique<test::IdleH2Socket>(
      IPEndPoint(IPAddress(127, 0, 0, 1), proxy.port())));
  const SpdySessionKey key(HostAndPort("origin.test", 443),
                           PrivacyMode::kDisabled, chain,
                           SessionUsage::kDestination, SocketTag(),
                           NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                           false);
  base::WeakHandle<SpdySession> session;
  ASSERT_EQ(OK, env.session()->spdy_session_pool()
                    ->CreateAvailableSessionFromSocketHandle(
                        key, std::move(handle), SourcedNetLog(), &session,
                        std::nullopt, SessionCreationInitiator::kOther));
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(callback.have_result());
  // Still the tunnel the caller is asked about, not a request on the
  // new session.
  ASSERT_EQ(asking, trans.CurrentLoadState());
  EXPECT_TRUE(env.session()->spdy_session_pool()->HasAvailableSession(
      key, /*enable_ip_based_pooling=*/true, /*is_websocket=*/false));

  EXPECT_EQ(ERR_TUNNEL_CONNECTION_FAILED,
            callback.GetResult(trans.RestartWithAuth(
                UserCredentials(u"user", u"pass"), callback.callback())));
  const std::vector<std::string> sent = proxy.LogLines();
  ASSERT_EQ(2u, sent.size());
  EXPECT_NE(std::string::npos, sent[0].find("CONNECT origin.test:443"))
      << sent[0];
  EXPECT_EQ(std::string::npos, sent[0].find("Proxy-Authorization")) << sent[0];
  // "user:pass" in base64.
  EXPECT_NE(std::string::npos,
            sent[1].find("Proxy-Authorization: Basic dXNlcjpwYXNz"))
      << sent[1];
}

}  // namespace
}  // namespace net
