// Loads through a QUIC proxy, on real pipes, sockets and QUIC: a
// SimpleURLLoader on this thread, the shared factory of a
// TransitionalURLLoaderFactoryOwner, and on an IO thread the network
// context and a URL request of a request context that sends every request
// through one QUIC proxy. The proxy is the tests' HTTP/3 server, which
// carries a CONNECT-UDP tunnel's datagrams to gtlsserver and back; the
// destination's own QUIC session runs inside that tunnel.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_chain.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_network_session.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/quic_context.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/url_request_context_getter.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/network_context/transitional_url_loader_factory_owner.h"

namespace network {
namespace {

using lumo::test::RunOn;

constexpr char kProxyHost[] = "proxy.test";
constexpr char kDestinationHost[] = "dest.test";
// A destination the proxy was not told to reach.
constexpr char kOtherHost[] = "other.test";

net::ProxyChain QuicProxyChain() {
  return net::ProxyChain({net::ProxyEndpoint(net::ProxyEndpointScheme::Quic,
                                             net::HostAndPort(kProxyHost, 443))},
                         /*ip_protection_chain_id=*/0);
}

// The request context: QUIC on, the destinations and the proxy forced
// onto it, the test CA trusted as an added root, the proxy's name mapped
// to the HTTP/3 server and no other name resolvable (a destination behind
// a proxy is the proxy's to resolve).
class QuicProxyGetter : public net::URLRequestContextGetter {
 public:
  QuicProxyGetter(base::TaskRunnerRef<base::SingleThreadTaskRunner> runner,
                  std::string ca_der, uint16_t proxy_port)
      : runner_(std::move(runner)),
        ca_der_(std::move(ca_der)),
        proxy_port_(proxy_port) {}

  net::URLRequestContext* ProvideContext() override {
    if (context_) return context_.get();
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_resolution_service(std::make_unique<net::test::FixedChainResolutionService>(QuicProxyChain()));
    net::HttpNetworkSessionParams params;
    params.enable_quic = true;
    builder.set_http_network_session_params(params);
    auto quic_context = std::make_unique<net::QuicContext>();
    for (const char* host : {kProxyHost, kDestinationHost, kOtherHost})
      quic_context->params()->origins_to_force_quic_on.insert(
          net::HostAndPort(host, 443));
    builder.set_quic_context(std::move(quic_context));
    net::pki::CertErrors errors;
    auto ca = net::pki::ParsedCertificate::CreateFromBytes(
        net::pki::der::Input(ca_der_), {}, &errors);
    net::CertVerifyProcInstanceParams instance;
    if (ca) instance.additional_trust_anchors.push_back(ca);
    builder.set_cert_verifier(
        net::MakeVerifierChain(net::CertVerifyProcImplParams(), instance));
    builder.set_host_mapping_rules(std::string("MAP ") + kProxyHost +
                                   " 127.0.0.1:" + std::to_string(proxy_port_) +
                                   ", MAP * ^NOTFOUND");
    context_ = builder.BuildRequestContext();
    return context_.get();
  }
  base::TaskRunnerRef<base::SingleThreadTaskRunner> NetworkTaskRunner()
      const override {
    return runner_;
  }

 private:
  ~QuicProxyGetter() override = default;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner_;
  std::string ca_der_;
  uint16_t proxy_port_;
  std::unique_ptr<net::URLRequestContext> context_;
};

struct Result {
  std::optional<std::string> body;
  int32_t net_error = 0;
  int response_code = 0;
  std::string alpn;
  std::vector<std::pair<int32_t, std::string>> proxy_hops;
};

class QuicProxyRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("QuicProxyRoadTest");
    ASSERT_TRUE(certs_.Make(kDestinationHost, {kProxyHost, kOtherHost}));
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    // Some hundreds of the destination's packets, each in a datagram of
    // the tunnel.
    for (int i = 0; i < 20000; ++i) file_ += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), file_));
    destination_.Start(certs_, docroot_.GetPath().value());
    ASSERT_FALSE(HasFatalFailure());
    proxy_.ForwardUdp(kDestinationHost, 443, destination_.port());
    ASSERT_TRUE(proxy_.Start(certs_.cert_file(), certs_.key_file()));
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = new QuicProxyGetter(io_.GetTaskRunner(), certs_.ca_der(), proxy_.port());
    getter_->AddReference();
    owner_ = std::make_unique<TransitionalURLLoaderFactoryOwner>(
        getter_, /*is_trusted=*/false);
  }

  void TearDown() override {
    owner_.reset();
    if (getter_) getter_->ReleaseReference();
    RunOn(io_, [] {});
    io_.Stop();
    proxy_.Stop();
    destination_.Stop();
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  Result Fetch(const std::string& url) {
    auto request = std::make_unique<lumom::ResourceRequest>();
    request->url.url = url;
    std::unique_ptr<SimpleURLLoader> loader = SimpleURLLoader::Create(
        std::move(request), lumom::TrafficAnnotation{3556498});
    // Far above a handshake and a transfer on the loopback.
    loader->SetDeadline(base::TimeDelta::FromSeconds(30));
    Result result;
    base::RunLoop run_loop;
    loader->FetchToString(
        owner_->SharedFactory().get(),
        base::BindSingleUse(
            [](Result* result, base::RunLoop* run_loop,
               std::optional<std::string> body) {
              result->body = std::move(body);
              run_loop->Quit();
            },
            &result, &run_loop),
        16 << 20);
    run_loop.Run();
    result.net_error = loader->GetNetError();
    if (std::shared_ptr<net::HttpResponseHeaders> headers = loader->ResponseHeaders())
      result.response_code = headers->response_code();
    if (const lumom::URLResponseInfo* head = loader->GetResponseInfo()) {
      result.alpn = head->alpn_negotiated_protocol;
      if (head->proxy_chain.proxy_servers) {
        for (const auto& hop : *head->proxy_chain.proxy_servers) {
          result.proxy_hops.emplace_back(
              static_cast<int32_t>(hop.scheme),
              hop.host_port ? hop.host_port->host : std::string());
        }
      }
    }
    return result;
  }

  std::string ProxyLogText() {
    std::string text;
    for (const std::string& line : proxy_.Log()) text += line + "\n";
    return text;
  }

  size_t ProxyLogCount(const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : proxy_.Log())
      if (line.starts_with(prefix)) ++count;
    return count;
  }

  base::ThreadTaskExecutor executor_;
  net::test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  std::string file_;
  net::test::GtlsServer destination_;
  net::test::Http3TestServer proxy_;
  base::Thread io_{"io"};
  QuicProxyGetter* getter_ = nullptr;
  std::unique_ptr<TransitionalURLLoaderFactoryOwner> owner_;
};

// The destination's file comes whole over HTTP/3 inside the proxy's
// CONNECT-UDP tunnel: the proxy sees one tunnel to dest.test:443 and
// carries datagrams both ways, gtlsserver serves the request, and the
// response names the QUIC proxy it came through. A second load rides the
// same tunnel.
TEST_F(QuicProxyRoadTest, LoadsRideAConnectUdpTunnelOfTheProxy) {
  const std::string base = std::string("https://") + kDestinationHost;
  Result first = Fetch(base + "/a.txt");
  ASSERT_EQ(net::OK, first.net_error)
      << "proxy:\n" << ProxyLogText() << "destination:\n"
      << destination_.Log().substr(0, 3000);
  EXPECT_EQ(200, first.response_code);
  ASSERT_TRUE(first.body);
  EXPECT_TRUE(*first.body == file_) << "the body differs from the file";
  EXPECT_EQ("h3", first.alpn);
  ASSERT_EQ(1u, first.proxy_hops.size());
  EXPECT_EQ(static_cast<int32_t>(net::ProxyEndpointScheme::Quic),
            first.proxy_hops[0].first);
  EXPECT_EQ(kProxyHost, first.proxy_hops[0].second);

  EXPECT_EQ(1u, ProxyLogCount("request CONNECT connect-udp "
                              "/.well-known/masque/udp/dest.test/443/"));
  EXPECT_EQ(1u, ProxyLogCount("tunnel dest.test 443 to " +
                              std::to_string(destination_.port())));
  // The file alone is some hundreds of packets.
  EXPECT_GT(proxy_.forwarded_from_target(), 100u);
  EXPECT_GT(proxy_.forwarded_to_target(), 2u);
  EXPECT_NE(std::string::npos, destination_.Log().find(":path: /a.txt"));

  Result second = Fetch(base + "/missing.txt");
  EXPECT_EQ(404, second.response_code);
  EXPECT_EQ(1u, ProxyLogCount("request CONNECT connect-udp"))
      << "the second load took a tunnel of its own";
  EXPECT_NE(std::string::npos, destination_.Log().find(":path: /missing.txt"));
}

// A proxy that refuses the tunnel fails the load with the tunnel's error;
// nothing reaches a destination.
TEST_F(QuicProxyRoadTest, ARefusedTunnelFailsTheLoad) {
  const uint64_t before = proxy_.forwarded_to_target();
  Result refused = Fetch(std::string("https://") + kOtherHost + "/a.txt");
  EXPECT_EQ(net::ERR_TUNNEL_CONNECTION_FAILED, refused.net_error);
  EXPECT_FALSE(refused.body);
  EXPECT_EQ(1u, ProxyLogCount("request CONNECT connect-udp "
                              "/.well-known/masque/udp/other.test/443/"));
  EXPECT_EQ(before, proxy_.forwarded_to_target());
}

}  // namespace
}  // namespace network
