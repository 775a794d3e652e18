// Channels connected through a built request context to node on 127.0.0.1:
// npm ws echoes (with permessage-deflate) or sends messages that end in
// final blocks, and node's own HTTP server
// answers the upgrade with the refusals a handshake stream must turn into
// failures: 200, 401 without credentials and a redirect. Then the same
// through squid asking for Basic proxy credentials, and a channel over
// HTTP/3 (extended CONNECT on a QUIC session) to the tests' own HTTP/3
// server, which echoes each frame.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/isolation_info.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/network/http_network_session.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/websocket_frame.h"
#include "net/websockets/client/websocket_stream.h"

namespace net {
namespace {

// Upgrades on /echo go to ws. On /final ws opens the connection, and its
// first messages are written raw: each ends in a final block, bare (as
// zlib's deflateRawSync leaves it) or padded (RFC 7692's "Hello"); then ws
// sends two compressed messages of its own, the second referring back to
// the first. The other paths answer the upgrade request with a plain HTTP
// response.
constexpr char kServer[] = R"JS(
const http = require('http');
const zlib = require('zlib');
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: true });
wss.on('connection', (ws) => ws.on('message', (d, b) => ws.send(d, { binary: b })));
const finals = new WebSocketServer({ noServer: true,
                                     perMessageDeflate: { threshold: 0 } });
const compressedText = (payload) =>
  Buffer.concat([Buffer.from([0xc1, payload.length]), payload]);
finals.on('connection', (ws) => {
  ws._socket.write(Buffer.concat([
    compressedText(zlib.deflateRawSync('first message')),
    compressedText(Buffer.from('f348cdc9c9070000', 'hex')),
  ]));
  ws.send('after them', { compress: true });
  ws.send('after them', { compress: true });
});
const answers = {
  '/ok': 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n',
  '/auth': 'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="r"\r\nContent-Length: 0\r\n\r\n',
  '/moved': 'HTTP/1.1 302 Found\r\nLocation: /echo\r\nContent-Length: 0\r\n\r\n',
};
const server = http.createServer((req, res) => res.end());
server.on('upgrade', (req, socket, head) => {
  if (req.url === '/echo') {
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
    return;
  }
  if (req.url === '/final') {
    finals.handleUpgrade(req, socket, head,
                         (ws) => finals.emit('connection', ws, req));
    return;
  }
  socket.end(answers[req.url] || 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 120000);
)JS";

// What the handshake's URL request was made with.
struct RequestFacts {
  std::string network_isolation_key;
  std::string site_for_cookies;
  bool storage_access_eligible = false;
};

struct Recorded {
  std::vector<std::string> events;
  std::optional<std::string> extensions;
  std::optional<RequestFacts> request;
  int failed_error = 1;
  base::SingleUseClosure quit;
  void Add(std::string event) {
    events.push_back(std::move(event));
    if (quit) std::move(quit).Run();
  }
};

class Events : public WebSocketChannelEvents {
 public:
  explicit Events(Recorded* recorded) : recorded_(recorded) {}
  void OnAddChannelResponse(std::unique_ptr<WebSocketHandshakeResponseInfo> r,
                            const std::string& sub_protocol,
                            const std::string& extensions) override {
    recorded_->extensions = extensions;
    recorded_->Add("open " + std::to_string(r->headers->response_code()) + " " +
                   sub_protocol);
  }
  void DataFrameReceived(bool final, int type,
                         std::string_view payload) override {
    recorded_->Add("data " + std::to_string(type) + (final ? " final " : " ") +
                   std::string(payload));
  }
  bool PendingDataFramesExist() override { return false; }
  void SendFrameDone() override {}
  void ClosingHandshakeStarted() override {}
  void ChannelDropped(bool was_clean, uint16_t code,
                      const std::string& reason) override {
    recorded_->Add(std::string("dropped ") +
                   (was_clean ? "clean " : "unclean ") + std::to_string(code) +
                   " " + reason);
  }
  void ChannelFailed(const std::string& message, int net_error,
                     std::optional<int> response_code) override {
    recorded_->failed_error = net_error;
    recorded_->Add("failed " + message +
                   (response_code ? " " + std::to_string(*response_code) : ""));
  }
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {}
  void RequestCreated(URLRequest* request) override {
    // Bit 0x2 of the overrides: the request may use a storage-access grant.
    recorded_->request = RequestFacts{
        request->isolation_info().network_isolation_key().ToDebugString(),
        request->site_for_cookies().ToDebugString(),
        (request->cookie_setting_overrides() & 0x2) != 0};
  }
  // No one to ask: the attempt goes on without credentials, and a
  // certificate error ends it.
  int RequestConnected(URLRequest*, const TransportInfo&,
                       NetCompletionCallback) override {
    return OK;
  }
  void CertificateError(std::unique_ptr<WebSocketSslErrorCallbacks> callbacks,
                        const url::CanonicalURL&, int net_error,
                        const SSLInfo& ssl_info, bool) override {
    callbacks->CancelSslRequest(net_error, &ssl_info);
  }
  int OnAuthRequired(const AuthChallengeDetails&, const HttpResponseHeaders&,
                     const IPEndPoint&,
                     base::SingleUseCallback<void(const UserCredentials*)>,
                     std::optional<UserCredentials>*) override {
    return OK;
  }

 private:
  Recorded* const recorded_;
};

class WebSocketStreamEndToEndTest : public testing::Test {
 protected:
  // `proxy_config` (none: direct) is the context's fixed configuration;
  // `dictionary_aware` wraps its network transactions in dictionary-aware
  // ones.
  void BuildContext(AnnotatedProxyConfig proxy_config,
                    bool dictionary_aware = false) {
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_enable_dictionary_aware_transactions(dictionary_aware, false);
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(std::move(proxy_config)));
    context_ = builder.BuildRequestContext();
  }

  void SetUp() override {
    ASSERT_TRUE(peer_.Start({"node", "-e", kServer}));
    std::optional<std::string> line =
        peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(line);
    ASSERT_TRUE(base::ParseDecimalInt32(*line, &port_));
    BuildContext(CreateDirectProxyConfig());
  }

  void TearDown() override {
    channel_.reset();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  WebSocketConnectParams Params(const std::string& path) {
    WebSocketConnectParams params;
    params.socket_url =
        url::CanonicalURL("ws://127.0.0.1:" + std::to_string(port_) + path);
    params.requested_subprotocols = {"chat"};
    params.origin =
        url::SecurityOrigin(url::CanonicalURL("http://origin.test"));
    return params;
  }

  void Open(const std::string& path) { Open(Params(path)); }
  void Open(WebSocketConnectParams params) {
    channel_ = std::make_unique<WebSocketChannel>(
        std::make_unique<Events>(&recorded_), context_.get(), &net_log_,
        WebSocketStream::ChannelStreamFactory());
    channel_->WebSocketChannelSendAddChannelRequest(std::move(params));
  }

  // Sends `text` and waits for ws's echo of it.
  void ExpectEcho(const std::string& text) {
    ASSERT_EQ(kChannelAlive,
              channel_->WebSocketChannelSendFrame(
                  true, kWebSocketOpCodeText,
                  MakeNetBuffer<StringNetBuffer>(text), text.size()));
    EXPECT_EQ("data 1 final " + text, NextEvent());
  }

  // Runs until the next event (or `wait`) and returns it.
  std::string NextEvent(
      base::TimeDelta wait = base::TimeDelta::FromSeconds(20)) {
    const size_t seen = recorded_.events.size();
    if (seen == consumed_) {
      base::RunLoop loop;
      recorded_.quit = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), wait);
      loop.Run();
      recorded_.quit = base::SingleUseClosure();
    }
    if (recorded_.events.size() == consumed_) return "nothing";
    return recorded_.events[consumed_++];
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::PeerProcessForTesting peer_;
  int32_t port_ = 0;
  NetLog net_log_;
  std::unique_ptr<URLRequestContextImpl> context_;
  Recorded recorded_;
  size_t consumed_ = 0;
  std::unique_ptr<WebSocketChannel> channel_;
};

TEST_F(WebSocketStreamEndToEndTest, EchoesAndClosesThroughTheRequestContext) {
  Open("/echo");
  ASSERT_EQ("open 101 chat", NextEvent());
  ASSERT_TRUE(recorded_.extensions);
  EXPECT_EQ(0u, recorded_.extensions->find("permessage-deflate"))
      << *recorded_.extensions;
  ASSERT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  const std::string big(1 << 20, 'z');
  for (const std::string& text : {std::string("hello"), big}) {
    ASSERT_EQ(kChannelAlive,
              channel_->WebSocketChannelSendFrame(
                  true, kWebSocketOpCodeText,
                  MakeNetBuffer<StringNetBuffer>(text), text.size()));
    std::string echoed;
    while (echoed.size() < text.size()) {
      const std::string event = NextEvent();
      ASSERT_EQ(0u, event.find("data ")) << event.substr(0, 200);
      std::string_view payload(event);
      payload.remove_prefix(std::string_view("data N ").size());
      if (payload.starts_with("final ")) payload.remove_prefix(6);
      echoed += payload;
    }
    EXPECT_EQ(text.size(), echoed.size());
    EXPECT_TRUE(text == echoed);
  }
  ASSERT_EQ(kChannelAlive, channel_->StartClosingHandshake(1000, "bye"));
  EXPECT_EQ("dropped clean 1000 bye", NextEvent());
}

// Messages that end in final blocks, bare or padded, come out as sent, and
// so do the compressed messages after them.
TEST_F(WebSocketStreamEndToEndTest, MessagesEndingInFinalBlocks) {
  Open("/final");
  ASSERT_EQ("open 101 chat", NextEvent());
  ASSERT_EQ(0u, recorded_.extensions->find("permessage-deflate"));
  ASSERT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  ASSERT_EQ("data 1 final first message", NextEvent());
  ASSERT_EQ("data 1 final Hello", NextEvent());
  ASSERT_EQ("data 1 final after them", NextEvent());
  ASSERT_EQ("data 1 final after them", NextEvent());
}

// The handshake's URL request is made with the channel's isolation, its
// site for cookies and, for a same-origin handshake, its storage-access
// grant.
TEST_F(WebSocketStreamEndToEndTest, TheRequestTakesTheChannelsPartitionAndSite) {
  const url::SecurityOrigin page(
      url::CanonicalURL("http://127.0.0.1:" + std::to_string(port_)));
  WebSocketConnectParams params = Params("/echo");
  params.origin = page;
  params.isolation_info =
      IsolationInfo::Create(IsolationInfo::RequestType::kOther, page, page,
                            SiteForCookiesFromOrigin(page));
  params.site_for_cookies = params.isolation_info.site_for_cookies();
  params.storage_access_status = 1;
  const IsolationInfo isolation = params.isolation_info;
  Open(std::move(params));
  ASSERT_TRUE(recorded_.request);
  EXPECT_EQ(isolation.network_isolation_key().ToDebugString(),
            recorded_.request->network_isolation_key);
  EXPECT_NE(IsolationInfo().network_isolation_key().ToDebugString(),
            recorded_.request->network_isolation_key);
  EXPECT_EQ(SiteForCookiesFromOrigin(page).ToDebugString(),
            recorded_.request->site_for_cookies);
  EXPECT_TRUE(recorded_.request->storage_access_eligible);
  ASSERT_EQ("open 101 chat", NextEvent());
  ASSERT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  ExpectEcho("partitioned");
}

// Dictionary-aware transactions hand the handshake's stream maker to the
// network transaction under them, so the upgrade goes through.
TEST_F(WebSocketStreamEndToEndTest, OpensThroughDictionaryAwareTransactions) {
  BuildContext(CreateDirectProxyConfig(), /*dictionary_aware=*/true);
  Open("/echo");
  ASSERT_EQ("open 101 chat", NextEvent());
  ASSERT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  ExpectEcho("through the wrapper");
}

TEST_F(WebSocketStreamEndToEndTest, RefusedUpgradesFailWithTheStreamsText) {
  struct Case {
    const char* path;
    std::string event;
  };
  const Case cases[] = {
      {"/ok",
       "failed Error during WebSocket handshake: Unexpected response code: 200 "
       "200"},
      {"/auth",
       "failed HTTP Authentication failed; no valid credentials available "
       "401"},
      // The handshake stream refuses the redirect before the URL request
      // could follow it.
      {"/moved",
       "failed Error during WebSocket handshake: Unexpected response code: "
       "302 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Open(c.path);
    EXPECT_EQ(c.event, NextEvent());
    channel_.reset();
  }
}

// Answers a proxy's challenge later with the given credentials, or gives up
// at once without them.
class ProxyAuthConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  ProxyAuthConnectDelegate(std::optional<UserCredentials> credentials,
                           Recorded* recorded)
      : WebSocketChannelConnectDelegate(nullptr),
        credentials_(std::move(credentials)),
        recorded_(recorded) {}

  void ConnectSucceeded(
      std::unique_ptr<WebSocketFrameStream> stream,
      std::unique_ptr<WebSocketHandshakeResponseInfo> response) override {
    recorded_->Add("open " +
                   std::to_string(response->headers->response_code()) + " " +
                   stream->SubProtocol());
  }
  void ConnectFailed(const std::string& message, int net_error,
                     std::optional<int> response_code) override {
    recorded_->failed_error = net_error;
    recorded_->Add("failed " + message +
                   (response_code ? " " + std::to_string(*response_code) : ""));
  }
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {}
  int OnAuthRequired(
      const AuthChallengeDetails& challenge, const HttpResponseHeaders&,
      const IPEndPoint&,
      base::SingleUseCallback<void(const UserCredentials*)> callback,
      std::optional<UserCredentials>*) override {
    recorded_->events.push_back(std::string("challenge ") +
                                (challenge.is_proxy ? "proxy " : "server ") +
                                challenge.scheme);
    if (!credentials_) return OK;
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::SingleUseCallback<void(const UserCredentials*)> callback,
               UserCredentials credentials) {
              std::move(callback).Run(&credentials);
            },
            std::move(callback), *credentials_));
    return ERR_IO_PENDING;
  }

 private:
  const std::optional<UserCredentials> credentials_;
  Recorded* const recorded_;
};

// The password of user "ws" is "secret"; the hash was made with
// "openssl passwd -apr1".
constexpr char kSquidPasswords[] = "ws:$apr1$zvwstest$PBEaTmlLpHMGnC4If2ezl1\n";

TEST_F(WebSocketStreamEndToEndTest, ThroughSquidAskingForProxyCredentials) {
  const std::string squid = test::FindProgram("squid");
  ASSERT_FALSE(squid.empty()) << "squid is not installed";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string d = dir.GetPath().value();
  // squid run by root writes its logs as its own unprivileged user.
  if (geteuid() == 0) chmod(d.c_str(), 0777);
  ASSERT_TRUE(
      base::WriteFile(dir.GetPath().Append("passwords"), kSquidPasswords));
  chmod((d + "/passwords").c_str(), 0644);
  test::LoopbackPeer proxy;
  proxy.StartOnFreePort(
      [&](uint16_t port) {
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
            "pid_filename " + d + "/squid.pid\n" + "cache_log " + d +
            "/cache.log\naccess_log none\ncoredump_dir " + d + "\n" +
            "cache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
            "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n"
            "auth_param basic program /usr/lib/squid/basic_ncsa_auth " +
            d +
            "/passwords\nauth_param basic realm ws-test\n"
            "acl authed proxy_auth REQUIRED\n"
            "http_access allow authed\nhttp_access deny all\n";
        EXPECT_TRUE(base::WriteFile(dir.GetPath().Append("squid.conf"), conf));
        chmod((d + "/squid.conf").c_str(), 0644);
        return std::vector<std::string>{squid, "-N", "-f", d + "/squid.conf"};
      },
      dir.GetPath().Append("squid.out"));
  ASSERT_NE(0, proxy.port());
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  config.manual_rules.single_list.AddProxyChain(ProxyChain({ProxyEndpoint(
      ProxyEndpointScheme::Http, HostAndPort("127.0.0.1", proxy.port()))}));
  // Loopback destinations go through the proxy too.
  config.manual_rules.bypass_list.ParseFromString(
      BypassRuleList::SubtractImplicitRulesText());
  BuildContext(AnnotatedProxyConfig(config, /*traffic_annotation=*/1));

  struct Case {
    const char* name;
    std::optional<UserCredentials> credentials;
    std::string outcome;
  };
  const Case cases[] = {
      {"given up", std::nullopt, "failed Proxy authentication failed 407"},
      {"answered", UserCredentials(u"ws", u"secret"), "open 101 chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorded_ = Recorded();
    consumed_ = 0;
    std::unique_ptr<WebSocketStreamRequest> request =
        WebSocketStream::CreateAndConnect(
            url::CanonicalURL("ws://127.0.0.1:" + std::to_string(port_) +
                              "/echo"),
            {"chat"}, url::SecurityOrigin(url::CanonicalURL("http://o.test")),
            0, IsolationInfo(), {}, context_.get(), WebSocketStream::kNormal,
            TrafficAnnotation(),
            std::make_unique<ProxyAuthConnectDelegate>(c.credentials,
                                                       &recorded_));
    EXPECT_EQ("challenge proxy basic", NextEvent());
    EXPECT_EQ(c.outcome, NextEvent());
    EXPECT_EQ("nothing", NextEvent(base::TimeDelta()));
  }
}

// WebSocket over HTTP/3: the tests' own HTTP/3 server on 127.0.0.1 with a
// certificate for ws3.test from a test CA the context's verifier trusts as
// an added root. An https fetch of that host, forced onto QUIC, opens the
// session whose SETTINGS enable extended CONNECT; a WebSocket to the same
// host then rides that session on a stream of its own.
constexpr char kHttp3Host[] = "ws3.test";

class WebSocketOverHttp3Test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs_.Make(kHttp3Host)) << "the certificates were not made";
    base::ThreadPool::CreateAndStartInstance("WebSocketOverHttp3Test");
    ASSERT_TRUE(server_.Start(certs_.cert_file(), certs_.key_file()));
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(
        pki::der::Input(certs_.ca_der()), {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    auto quic_context = std::make_unique<QuicContext>();
    quic_context->params()->origins_to_force_quic_on.insert(
        HostAndPort(kHttp3Host, 443));
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    HttpNetworkSessionParams params;
    params.enable_quic = true;
    builder.set_http_network_session_params(params);
    builder.set_quic_context(std::move(quic_context));
    builder.set_cert_verifier(
        MakeVerifierChain(CertVerifyProcImplParams(), instance));
    builder.set_host_mapping_rules("MAP * 127.0.0.1:" +
                                   std::to_string(server_.port()));
    context_ = builder.BuildRequestContext();
  }

  void TearDown() override {
    channel_.reset();
    context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // An https fetch over QUIC; the server answers it with 404.
  void OpenQuicSession() {
    test::TestDelegate delegate;
    auto request = CreateURLRequest(
        context_.get(),
        url::CanonicalURL(std::string("https://") + kHttp3Host + "/"),
        NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    request->Start();
    loop.Run();
    ASSERT_TRUE(delegate.done());
    EXPECT_EQ(404, request->GetResponseCode());
    EXPECT_EQ("h3", request->http_response_info().alpn_negotiated_protocol);
  }

  void Open(const std::string& path) {
    channel_ = std::make_unique<WebSocketChannel>(
        std::make_unique<Events>(&recorded_), context_.get(), &net_log_,
        WebSocketStream::ChannelStreamFactory());
    WebSocketConnectParams params;
    params.socket_url =
        url::CanonicalURL(std::string("wss://") + kHttp3Host + path);
    params.requested_subprotocols = {"chat"};
    params.origin =
        url::SecurityOrigin(url::CanonicalURL("https://origin.test"));
    channel_->WebSocketChannelSendAddChannelRequest(std::move(params));
  }

  // The next channel event, polling the server's log meanwhile (its
  // packets go out from this loop); "nothing" after twenty seconds.
  std::string NextEvent() {
    for (int i = 0; i < 200 && recorded_.events.size() == consumed_; ++i) {
      base::RunLoop loop;
      recorded_.quit = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(100));
      loop.Run();
      recorded_.quit = base::SingleUseClosure();
    }
    if (recorded_.events.size() == consumed_) return "nothing";
    return recorded_.events[consumed_++];
  }

  // Runs the loop until the server logged a line starting with `prefix`.
  bool ServerLogged(const std::string& prefix) {
    for (int i = 0; i < 200 && !server_.HasLog(prefix); ++i) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(100));
      loop.Run();
    }
    return server_.HasLog(prefix);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::ScopedFeatureStateForTesting websockets_over_http3_{
      "EnableWebsocketsOverHttp3", true};
  test::QuicTestCertificates certs_;
  test::Http3TestServer server_;
  NetLog net_log_;
  std::unique_ptr<URLRequestContextImpl> context_;
  Recorded recorded_;
  size_t consumed_ = 0;
  std::unique_ptr<WebSocketChannel> channel_;
};

// The handshake is an extended CONNECT answered with 200 on the QUIC
// session the fetch opened; the server sees our frames masked, and its
// unmasked echoes come back as messages, a large one included; the
// closing handshake ends the stream cleanly.
TEST_F(WebSocketOverHttp3Test, FramesGoBothWaysOnAnExtendedConnectStream) {
  ASSERT_NO_FATAL_FAILURE(OpenQuicSession());
  QuicSessionPool* pool = context_->http_network_session()->quic_session_pool();
  ASSERT_EQ(1u, pool->num_all_sessions());
  Open("/echo");
  ASSERT_EQ("open 200 chat", NextEvent());
  EXPECT_TRUE(ServerLogged("request CONNECT websocket /echo " +
                           std::string(kHttp3Host)));
  EXPECT_TRUE(ServerLogged("websocket version 13 protocol chat"));
  // No second connection: the WebSocket shares the fetch's session.
  EXPECT_EQ(1u, pool->num_all_sessions());
  ASSERT_EQ(kChannelAlive, channel_->WebSocketChannelReadFrames());
  const std::string big(200000, 'h');
  for (const std::string& text : {std::string("hello over h3"), big}) {
    ASSERT_EQ(kChannelAlive,
              channel_->WebSocketChannelSendFrame(
                  true, kWebSocketOpCodeText,
                  MakeNetBuffer<StringNetBuffer>(text), text.size()));
    std::string echoed;
    while (echoed.size() < text.size()) {
      const std::string event = NextEvent();
      // A text message; a long one may come in pieces, continuations after
      // the first.
      ASSERT_EQ(0u, event.find(echoed.empty() ? "data 1" : "data 0"))
          << event.substr(0, 200);
      std::string_view payload(event);
      payload.remove_prefix(std::string_view("data N ").size());
      if (payload.starts_with("final ")) payload.remove_prefix(6);
      echoed += payload;
    }
    EXPECT_TRUE(text == echoed) << echoed.size();
  }
  EXPECT_TRUE(ServerLogged("websocket frame 1 masked hello over h3"));
  EXPECT_TRUE(ServerLogged("websocket frame 1 masked 200000 bytes"));
  ASSERT_EQ(kChannelAlive, channel_->StartClosingHandshake(1000, "bye"));
  EXPECT_EQ("dropped clean 1000 bye", NextEvent());
  EXPECT_TRUE(ServerLogged("websocket frame 8 masked"));
}

// Without the feature the WebSocket never looks for a QUIC session: the
// handshake goes over TCP, where nothing listens on the server's port.
TEST_F(WebSocketOverHttp3Test, WithoutTheFeatureNoHttp3IsTried) {
  ASSERT_NO_FATAL_FAILURE(OpenQuicSession());
  base::ScopedFeatureStateForTesting off("EnableWebsocketsOverHttp3", false);
  Open("/echo");
  const std::string event = NextEvent();
  EXPECT_EQ(0u, event.find("failed ")) << event;
  EXPECT_FALSE(server_.HasLog("request CONNECT websocket"));
}

}  // namespace
}  // namespace net
