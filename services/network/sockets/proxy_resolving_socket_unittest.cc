#include "services/network/sockets/proxy_resolving_socket.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/http_auth.h"
#include "net/http/http_auth_cache.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_test_support.h"
#include "services/network/network_context/proxy_lookup_request.h"
#include "net/ssl/ssl_test_support.h"
#include "net/url_request/stack/request_context_builder.h"

namespace network {
namespace {

using net::test::RunFor;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

net::ProxyChain Proxy(net::ProxyEndpointScheme scheme, uint16_t port) {
  return net::ProxyChain(
      {net::ProxyEndpoint(scheme, net::HostAndPort("127.0.0.1", port))});
}

// A QUIC hop alone forms a chain only for IP protection.
net::ProxyChain QuicProxy() {
  return net::ProxyChain(
      {net::ProxyEndpoint(net::ProxyEndpointScheme::Quic,
                          net::HostAndPort("127.0.0.1", 443))},
      /*ip_protection_chain_id=*/1);
}

struct Connected {
  bool done = false;
  int32_t result = 1;
  std::optional<lumom::IPEndPointRecord> local;
  std::optional<lumom::IPEndPointRecord> peer;
  lumo::ScopedHandle receive;
  lumo::ScopedHandle send;
  lumo::ScopedHandle socket;
};

class ProxyResolvingSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    // The host resolver and the verifier run on pool workers.
    base::ThreadPool::CreateAndStartInstance("ProxyResolvingSocketTest");
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    // socat forks a child per connection; the peer's process group goes as
    // a whole. The listening side comes first so that each child has a
    // pipe of its own.
    echo_.StartOnFreePort(
        [](uint16_t port) {
          return std::vector<std::string>{
              "/usr/bin/socat", "-T", "30",
              "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork",
              "PIPE"};
        },
        Path("echo.out"));
    echo_port_ = echo_.port();
  }
  void TearDown() override {
    factory_.reset();
    context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  base::FilePath Path(const std::string& name) const {
    return dir_.GetPath().Append(name);
  }

  // tinyproxy on a free port, asking for Basic credentials when `auth`.
  void StartTinyproxy(bool auth) {
    const std::string tinyproxy = net::test::FindProgram("tinyproxy");
    ASSERT_FALSE(tinyproxy.empty()) << "tinyproxy is not installed";
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          std::string conf = "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n";
          if (auth) conf += "BasicAuth tunnel secret\n";
          EXPECT_TRUE(base::WriteFile(Path("tinyproxy.conf"), conf));
          chmod(Path("tinyproxy.conf").value().c_str(), 0644);
          return std::vector<std::string>{tinyproxy, "-d", "-c",
                                          Path("tinyproxy.conf").value()};
        },
        Path("tinyproxy.out"));
  }

  // A context whose every URL, loopback ones too, goes through `proxies`;
  // `verifier`, when given, decides about certificates.
  void MakeFactory(const std::vector<net::ProxyChain>& proxies,
                   std::unique_ptr<net::CertVerifier> verifier = nullptr) {
    net::ProxyConfig config;
    config.manual_rules.type = net::ProxyRulesType::kSingleList;
    for (const net::ProxyChain& chain : proxies)
      config.manual_rules.single_list.AddProxyChain(chain);
    config.manual_rules.bypass_list.ParseFromString(
        net::BypassRuleList::SubtractImplicitRulesText());
    // A factory made before goes ahead of the context it uses.
    factory_.reset();
    net::RequestContextBuilder builder;
    builder.set_net_log(&net_log_);
    if (verifier) builder.set_cert_verifier(std::move(verifier));
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::AnnotatedProxyConfig(config, /*traffic_annotation=*/7)));
    context_ = builder.BuildRequestContext();
    factory_ = std::make_unique<ProxyResolvingSocketFactory>(context_.get());
  }

  Connected Create(const std::string& url) {
    Connected connected;
    lumo::ScopedHandle service_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, connected.socket),
              LUMO_RESULT_OK);
    factory_->CreateProxyResolvingSocket(
        url::CanonicalURL(url), net::NetworkAnonymizationKey(), std::nullopt, 0,
        lumo::PendingReceiverHandle(std::move(service_end)),
        lumo::PendingRemoteHandle(),
        base::BindSingleUse(
            [](Connected* out, int32_t result,
               const std::optional<lumom::IPEndPointRecord>& local,
               const std::optional<lumom::IPEndPointRecord>& peer,
               lumo::ScopedHandle receive, lumo::ScopedHandle send) {
              out->done = true;
              out->result = result;
              out->local = local;
              out->peer = peer;
              out->receive = std::move(receive);
              out->send = std::move(send);
            },
            &connected));
    RunUntil([&connected] { return connected.done; });
    EXPECT_TRUE(connected.done);
    return connected;
  }

  static std::string Echo(const Connected& connected, const std::string& text) {
    uint32_t size = static_cast<uint32_t>(text.size());
    EXPECT_EQ(lumo::SystemThunks::WriteData(connected.send.get(), text.data(),
                                            &size, nullptr),
              LUMO_RESULT_OK);
    std::string received;
    RunUntil([&] {
      char chunk[256];
      uint32_t count = sizeof(chunk);
      if (lumo::SystemThunks::ReadData(connected.receive.get(), nullptr, chunk,
                                       &count) == LUMO_RESULT_OK) {
        received.append(chunk, count);
      }
      return received.size() >= text.size();
    });
    return received;
  }

  std::string ProxyOutput() const {
    std::string output;
    // Only shown in failure messages: an unreadable log shows as empty.
    (void)base::ReadFileToString(Path("tinyproxy.out"), &output);
    return output;
  }

  std::string EchoUrl() const {
    return "http://127.0.0.1:" + std::to_string(echo_port_) + "/";
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::ScopedTempDir dir_;
  net::NetLog net_log_;
  uint16_t echo_port_ = 0;
  net::test::LoopbackPeer echo_;
  net::test::LoopbackPeer proxy_;
  std::unique_ptr<net::URLRequestContextImpl> context_;
  std::unique_ptr<ProxyResolvingSocketFactory> factory_;
};

// The first proxy refuses the connection: the socket falls back to
// tinyproxy, which tunnels to the socat echo; the refused proxy is marked
// bad, and the peer is the URL's address.
TEST_F(ProxyResolvingSocketTest, FallsBackFromARefusedProxyToTinyproxy) {
  ASSERT_NO_FATAL_FAILURE(StartTinyproxy(/*auth=*/false));
  const uint16_t closed_port = net::test::UnusedLoopbackPort();
  MakeFactory({Proxy(net::ProxyEndpointScheme::Http, closed_port),
               Proxy(net::ProxyEndpointScheme::Http, proxy_.port())});
  Connected connected = Create(EchoUrl());
  ASSERT_EQ(connected.result, net::OK) << ProxyOutput();
  ASSERT_TRUE(connected.peer);
  EXPECT_EQ(connected.peer->port, echo_port_);
  EXPECT_EQ(connected.peer->address.address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));
  ASSERT_TRUE(connected.local);
  EXPECT_EQ(Echo(connected, "through tinyproxy"), "through tinyproxy");
  EXPECT_EQ(context_->proxy_resolution_service()->BadProxies().count(
                Proxy(net::ProxyEndpointScheme::Http, closed_port)),
            1u);
}

// A proxy that asks for credentials fails the connect unless the request
// context already holds them; then they are used without a prompt.
TEST_F(ProxyResolvingSocketTest, ProxyAuthenticationUsesOnlyCachedCredentials) {
  ASSERT_NO_FATAL_FAILURE(StartTinyproxy(/*auth=*/true));
  MakeFactory({Proxy(net::ProxyEndpointScheme::Http, proxy_.port())});
  Connected refused = Create(EchoUrl());
  EXPECT_EQ(refused.result, net::ERR_PROXY_AUTH_REQUESTED);
  EXPECT_FALSE(refused.receive.is_valid());

  net::AuthCredentials credentials{u"tunnel", u"secret"};
  context_->http_network_session()->http_auth_cache()->Add(
      url::SchemeHostPortTuple(url::CanonicalURL(
          "http://127.0.0.1:" + std::to_string(proxy_.port()) + "/")),
      net::AuthTarget::kProxy, "tinyproxy", net::AuthScheme::kBasic,
      net::NetworkAnonymizationKey(), "Basic realm=\"tinyproxy\"", credentials,
      "/");
  Connected connected = Create(EchoUrl());
  ASSERT_EQ(connected.result, net::OK) << ProxyOutput();
  EXPECT_EQ(Echo(connected, "with cached credentials"),
            "with cached credentials");
}

// Only QUIC proxies: nothing to tunnel through. A QUIC proxy followed by a
// direct connection connects directly, and the peer is the echo itself.
TEST_F(ProxyResolvingSocketTest, QuicProxiesAreDropped) {
  MakeFactory({QuicProxy()});
  EXPECT_EQ(Create(EchoUrl()).result, net::ERR_NO_SUPPORTED_PROXIES);

  MakeFactory({QuicProxy(), net::ProxyChain::Direct()});
  Connected connected = Create(EchoUrl());
  ASSERT_EQ(connected.result, net::OK);
  ASSERT_TRUE(connected.peer);
  EXPECT_EQ(connected.peer->port, echo_port_);
  EXPECT_EQ(Echo(connected, "direct"), "direct");
}

// An upgrade sent while the client holds the plain pipes through tinyproxy
// waits until both are closed (a later one replaces it), then runs the
// handshake with the TLS server behind the tunnel.
TEST_F(ProxyResolvingSocketTest, UpgradeToTLSThroughTheTunnelWaitsForThePipes) {
  std::unique_ptr<net::test::OpensslServer> server =
      net::test::OpensslServer::Start(
          {"-cert", net::test::TlsTestFile("ec-leaf.pem"), "-key",
           net::test::TlsTestFile("ec-leaf.key"), "-www"});
  ASSERT_TRUE(server);
  ASSERT_NO_FATAL_FAILURE(StartTinyproxy(/*auth=*/false));
  MakeFactory({Proxy(net::ProxyEndpointScheme::Http, proxy_.port())},
              std::make_unique<net::FakeCertVerifier>(net::OK));
  Connected connected =
      Create("http://127.0.0.1:" + std::to_string(server->port()) + "/");
  ASSERT_EQ(connected.result, net::OK) << ProxyOutput();
  lumom::ProxyResolvingSocketRemote socket(
      std::move(connected.socket), base::GetCurrentSequencedTaskRunner());

  struct Upgraded {
    bool done = false;
    int32_t result = 1;
    lumo::ScopedHandle receive;
    lumo::ScopedHandle send;
  } replaced, upgraded;
  lumom::HostPortRecord host_port;
  host_port.host = "localhost";
  host_port.port = server->port();
  std::vector<lumo::ScopedHandle> tls_pipes;
  auto upgrade = [&](Upgraded* out) {
    lumo::ScopedHandle tls_service, tls_client;
    ASSERT_EQ(lumo::CreateMessagePipe(tls_service, tls_client), LUMO_RESULT_OK);
    tls_pipes.push_back(std::move(tls_client));
    socket->UpgradeToTLS(
        host_port, lumom::TrafficAnnotation{},
        lumo::PendingReceiverHandle(std::move(tls_service)),
        lumo::PendingRemoteHandle(),
        base::BindSingleUse(
            [](Upgraded* result_out, int32_t result, lumo::ScopedHandle receive,
               lumo::ScopedHandle send) {
              result_out->done = true;
              result_out->result = result;
              result_out->receive = std::move(receive);
              result_out->send = std::move(send);
            },
            out));
  };
  // A second upgrade replaces the first, which is answered with
  // ERR_ABORTED; the socket stays.
  upgrade(&replaced);
  upgrade(&upgraded);
  RunUntil([&replaced] { return replaced.done; });
  ASSERT_TRUE(replaced.done);
  EXPECT_EQ(replaced.result, net::ERR_ABORTED);
  EXPECT_EQ(factory_->socket_count(), 1u);
  RunFor(base::TimeDelta::FromMilliseconds(200));
  EXPECT_FALSE(upgraded.done);
  connected.receive.reset();
  connected.send.reset();
  RunUntil([&upgraded] { return upgraded.done; });
  ASSERT_TRUE(upgraded.done);
  ASSERT_EQ(upgraded.result, net::OK);
  EXPECT_EQ(factory_->tls_socket_factory()->tls_client_socket_count(), 1u);

  Connected tls;
  tls.receive = std::move(upgraded.receive);
  tls.send = std::move(upgraded.send);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(Echo(tls, request).substr(0, 15), "HTTP/1.0 200 ok");
}

class LookupClient : public lumom::ProxyLookupClient {
 public:
  void OnProxyLookupComplete(
      int32_t net_error,
      const std::optional<lumom::ProxyListRecord>& proxy_info) override {
    results.push_back(net_error);
    info = proxy_info;
  }
  std::vector<int32_t> results;
  std::optional<lumom::ProxyListRecord> info;
};

// A lookup reports OK with the proxy list the configuration chose and then
// asks its owner to let it go.
// Answers every CONNECT with 200 and keeps the connection open, writing
// each request line to its output. It reaches nothing itself: a real proxy
// would connect to the named destination, which lies outside the loopback.
constexpr char kConnectAnswerer[] = R"(
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
kept = []
while True:
    conn, _ = server.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    if b"\r\n\r\n" not in data:
        conn.close()
        continue
    print(data.split(b"\r\n")[0].decode(), flush=True)
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    kept.append(conn)
)";

// Before it connects the socket forwards nothing; through a proxy its peer
// is the URL's address literal with the URL's port (the scheme's default
// when it names none), and a URL with a host name (even one that the stack
// would resolve by itself) has no peer address.
TEST_F(ProxyResolvingSocketTest, ThroughAProxyThePeerIsTheURLsAddress) {
  proxy_.StartOnFreePort(
      [](uint16_t port) {
        return std::vector<std::string>{ZV_PYTHON3, "-c", kConnectAnswerer,
                                        std::to_string(port)};
      },
      Path("answerer.out"));
  ASSERT_FALSE(HasFatalFailure());
  MakeFactory({Proxy(net::ProxyEndpointScheme::Http, proxy_.port())});
  ProxyResolvingStreamSocketFactory stream_factory(context_.get());
  const struct {
    std::string url;
    std::string connect_line;
    int peer_result;
    std::string peer;
  } cases[] = {
      {"https://198.51.100.7/", "CONNECT 198.51.100.7:443 HTTP/1.1", net::OK,
       "198.51.100.7:443"},
      {"http://198.51.100.7:8080/", "CONNECT 198.51.100.7:8080 HTTP/1.1",
       net::OK, "198.51.100.7:8080"},
      {"https://localhost/", "CONNECT localhost:443 HTTP/1.1",
       net::ERR_NAME_NOT_RESOLVED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::unique_ptr<ProxyResolvingStreamSocket> socket =
        stream_factory.CreateSocket(url::CanonicalURL(c.url),
                                    net::NetworkAnonymizationKey(),
                                    /*use_tls=*/false);
    auto buffer = net::SizedNetBuffer::Create(16);
    net::IPEndPoint address;
    EXPECT_EQ(socket->Read(buffer.get(), 16, net::NetCompletionCallback()),
              net::ERR_SOCKET_NOT_CONNECTED);
    EXPECT_EQ(socket->Write(buffer.get(), 16, net::NetCompletionCallback(),
                            net::TrafficAnnotation{}),
              net::ERR_SOCKET_NOT_CONNECTED);
    EXPECT_EQ(socket->GetPeerAddress(&address), net::ERR_SOCKET_NOT_CONNECTED);
    EXPECT_EQ(socket->GetLocalAddress(&address), net::ERR_SOCKET_NOT_CONNECTED);
    EXPECT_EQ(socket->CancelReadWhenReady(), net::OK);
    EXPECT_FALSE(socket->IsConnected());

    std::optional<int> result;
    const int rv = socket->Connect(base::BindSingleUse(
        [](std::optional<int>* out, int r) { *out = r; }, &result));
    if (rv != net::ERR_IO_PENDING) result = rv;
    RunUntil([&result] { return result.has_value(); });
    ASSERT_EQ(result, std::optional<int>(net::OK));
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_EQ(socket->GetPeerAddress(&address), c.peer_result);
    if (c.peer_result == net::OK) {
      EXPECT_EQ(address.ToString(), c.peer);
    }
    EXPECT_EQ(socket->TotalReceivedBytes(), 0);
    std::string output;
    EXPECT_TRUE(base::ReadFileToString(Path("answerer.out"), &output));
    EXPECT_NE(output.find(c.connect_line), std::string::npos) << output;

    socket->Disconnect();
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_EQ(socket->GetPeerAddress(&address), net::ERR_SOCKET_NOT_CONNECTED);
  }

  // Through the socket's pipe face an unreadable peer address only leaves
  // the peer out of a successful reply.
  Connected named = Create("http://localhost:8080/");
  EXPECT_EQ(named.result, net::OK);
  EXPECT_TRUE(named.local);
  EXPECT_FALSE(named.peer);
  EXPECT_TRUE(named.receive.is_valid());
}

TEST_F(ProxyResolvingSocketTest, ProxyLookupReportsTheChosenList) {
  MakeFactory(
      {Proxy(net::ProxyEndpointScheme::Http, 3128), net::ProxyChain::Direct()});
  lumo::ScopedHandle service_end, client_end;
  ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
  LookupClient client;
  lumom::ProxyLookupClientReceiver receiver(
      &client, std::move(client_end), base::GetCurrentSequencedTaskRunner());
  bool done = false;
  auto lookup = std::make_unique<ProxyLookupRequest>(
      lumo::PendingRemoteHandle(std::move(service_end), 0),
      context_->proxy_resolution_service(), net::NetworkAnonymizationKey(),
      base::BindSingleUse(
          [](bool* out, ProxyLookupRequest*) { *out = true; }, &done));
  lookup->Start(url::CanonicalURL("http://127.0.0.1:8080/"));
  RunUntil([&] { return done && !client.results.empty(); });
  ASSERT_TRUE(done);
  lookup.reset();
  ASSERT_EQ(client.results, std::vector<int32_t>{net::OK});
  ASSERT_TRUE(client.info);
  ASSERT_EQ(client.info->proxies.size(), 2u);
  ASSERT_TRUE(client.info->proxies[0].proxy_servers);
  ASSERT_EQ(client.info->proxies[0].proxy_servers->size(), 1u);
  const lumom::ProxyServerRecord& hop =
      (*client.info->proxies[0].proxy_servers)[0];
  EXPECT_EQ(hop.scheme, static_cast<uint32_t>(net::ProxyEndpointScheme::Http));
  ASSERT_TRUE(hop.host_port);
  EXPECT_EQ(hop.host_port->host, "127.0.0.1");
  EXPECT_EQ(hop.host_port->port, 3128);
  ASSERT_TRUE(client.info->proxies[1].proxy_servers);
  EXPECT_TRUE(client.info->proxies[1].proxy_servers->empty());
}

}  // namespace
}  // namespace network
