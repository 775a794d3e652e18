// A context built with a proxy: the tunnel's CONNECT request, as the
// python3 canned-bytes peer on 127.0.0.1 receives it in the proxy's place.

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

// The CONNECT carries the User-Agent the context was built with, and none
// when the context has none.
TEST(RequestContextBuilderProxyTest, ConnectCarriesTheContextsUserAgent) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  const struct {
    const char* name;
    std::string user_agent;
  } kCases[] = {
      {"with a user agent", "probe-agent/1.0"},
      {"without one", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The refusal is the whole script: a 403 to the CONNECT ends the attempt before any TLS
    // handshake, so the case needs no origin server and no certificate.
    test::CannedServer proxy(std::vector<test::CannedConnection>{
        {{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "close"}}});
    ASSERT_TRUE(proxy.ok());
    ProxyConfig config;
    config.manual_rules.type = ProxyRulesType::kSingleList;
    // A single list serves every URL scheme, so the https request below also goes to this plain
    // HTTP proxy, which it can only cross through a CONNECT tunnel.
    config.manual_rules.single_list.AddProxyChain(ProxyChain({ProxyEndpoint(
        ProxyEndpointScheme::Http, HostAndPort("127.0.0.1", proxy.port()))}));
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent(c.user_agent);
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(std::make_unique<FixedProxyConfigService>(
        AnnotatedProxyConfig(config, kDirectProxyConfigAnnotation)));
    std::unique_ptr<URLRequestContextImpl> context =
        builder.BuildRequestContext();

    test::TestDelegate delegate;
    auto request = CreateURLRequest(
        context.get(), url::CanonicalURL("https://origin.test/page"),
        NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    // The timeout and the delegate quit the same loop, so the loop's return alone proves nothing;
    // done() below tells an answer from a timeout.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    ASSERT_TRUE(delegate.done()) << "no answer within 10 s";
    // Net errors are negative and OK is 0, so the fallback 1 makes a missing result fail the
    // comparison.
    EXPECT_EQ(ERR_TUNNEL_CONNECTION_FAILED, delegate.final_result.value_or(1));
    // The request goes before the context it was created from, and the idle run then lets tasks
    // posted during teardown finish while the executor still exists.
    request.reset();
    context.reset();
    base::RunLoop().RunUntilIdle();

    const std::vector<std::string> sent = proxy.LogLines();
    // Exactly one entry also shows that the refused CONNECT was not sent again.
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("CONNECT origin.test:443"))
        << sent[0];
    // The log holds the request as JSON text: CR and LF are escaped.
    if (c.user_agent.empty()) {
      // The bare name is searched for, so a header with an empty value would fail too.
      EXPECT_EQ(std::string::npos, sent[0].find("User-Agent")) << sent[0];
    } else {
      // The line breaks on both sides pin the whole header line: "probe-agent/1.0" with anything
      // added before or after it would not match.
      EXPECT_NE(std::string::npos,
                sent[0].find("\\r\\nUser-Agent: " + c.user_agent + "\\r\\n"))
          << sent[0];
    }
  }
}

}  // namespace
}  // namespace net
