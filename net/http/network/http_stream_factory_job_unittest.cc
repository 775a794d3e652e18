// The job's HTTP/2 road end to end: transactions through the real stream
// factory, job, socket pools, TLS client socket and HTTP/2 session pool
// against node's http2 module over TLS on 127.0.0.1. The certificates are
// made with the openssl command at test time and trusted through a test
// anchor of the real verifier; a mapping resolver sends the test names to
// 127.0.0.1.

#include "net/http/network/http_stream_factory_job.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/dns/host_resolver.h"
#include "net/dns/mapping_host_resolver.h"
#include "net/http/bidirectional_stream_impl.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_session.h"
#include "base/test/mock_time_task_runner.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/network/http_basic_stream.h"
#include "net/quic/quic_context.h"
#include "net/http/websocket_handshake_stream_create_helper.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/websocket_endpoint_lock_manager.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/log/net_log_entry.h"
#include "net/http/network/http_stream_factory.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/ssl/ssl_test_support.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"

namespace net {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The certificate verifier may look for a user trust database under
// $HOME: it finds an empty one made here.
// Removes the scratch directory when the test program ends.
struct ScratchDir {
  fs::path path;
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

fs::path ScratchRoot() {
  static const ScratchDir scratch{fs::path(ZV_HTTP_TEST_SCRATCH_DIR) /
                                  ("h2-job-" + std::to_string(getpid()))};
  static const fs::path root = [] {
    const fs::path& dir = scratch.path;
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "xdg");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    const std::string command =
        "sh '" + std::string(ZV_HTTP_TESTDATA_DIR) +
        "/make_h2_test_certs.sh' '" + (dir / "certs").string() + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    return dir;
  }();
  return root;
}

fs::path CertFile(const std::string& name) {
  return ScratchRoot() / "certs" / name;
}

// testdata/h2_tls_server.js with the leaf `leaf`; stopped on destruction.
class NodeH2Server {
 public:
  // `mode` "http1" makes the server speak HTTP/1.1 only.
  explicit NodeH2Server(const std::string& leaf, const std::string& mode = "") {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    base::LaunchOptions options;
    options.descriptor_remaps = {{out[1], STDOUT_FILENO},
                                 {in[0], STDIN_FILENO}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {ZV_NODE_PROGRAM,
         std::string(ZV_HTTP_TESTDATA_DIR) + "/h2_tls_server.js",
         CertFile(leaf + ".pem").string(), CertFile(leaf + ".key").string(),
         mode},
        options);
    close(out[1]);
    close(in[0]);
    stdout_fd_ = out[0];
    stdin_fd_ = in[1];
    // A peer that never starts fails the test instead of hanging it.
    std::string line;
    char c;
    pollfd p{stdout_fd_, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1 && read(stdout_fd_, &c, 1) == 1 &&
           c != '\n') {
      line.push_back(c);
    }
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
  }
  ~NodeH2Server() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stdin_fd_ >= 0) close(stdin_fd_);
  }
  bool ok() const { return process_.IsValid() && port_ != 0; }
  uint16_t port() const { return port_; }

 private:
  base::Process process_;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

// Counts the entries of one event type; entries may come from any thread.
class EventCounter : public NetLogObserverBase {
 public:
  explicit EventCounter(NetLogEventType type) : type_(type) {}
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type == type_) ++count;
  }
  std::atomic<int> count{0};

 private:
  const NetLogEventType type_;
};

class HttpStreamFactoryJobHttp2Test : public testing::Test {
 protected:
  struct Result {
    int rv = ERR_UNEXPECTED;
    int status = 0;
    std::string body;
    std::string served_by;
    HttpResponseInfo response;
  };

  void SetUp() override {
    ASSERT_FALSE(ScratchRoot().empty()) << "the certificates were not made";
    base::ThreadPool::CreateAndStartInstance("HttpStreamFactoryJobHttp2Test");
    const std::string ca_der = ReadFile(CertFile("ca.der"));
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(pki::der::Input(ca_der),
                                                      {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    verifier_ = MakeVerifierChain(CertVerifyProcImplParams(), instance);

    auto mapping = std::make_unique<MappingHostResolver>(
        HostResolver::CreateStandalone(&net_log_, std::nullopt, "",
                                       /*enable_caching=*/false,
                                       /*enable_stale=*/false));
    mapping->SetRulesFromString("map a.test 127.0.0.1, map b.test 127.0.0.1");
    resolver_ = std::move(mapping);

    HttpNetworkSessionContext context;
    context.client_socket_factory = SocketFactory::GetDefault();
    context.host_resolver = resolver_.get();
    context.cert_verifier = verifier_.get();
    context.transport_security_state = &security_state_;
    context.http_server_properties = &server_properties_;
    context.net_log = &net_log_;
    session_ = std::make_unique<HttpNetworkSession>(HttpNetworkSessionParams(),
                                                    context);
    layer_ = std::make_unique<HttpNetworkLayer>(session_.get());
  }

  void TearDown() override {
    layer_.reset();
    session_.reset();
    resolver_.reset();
    verifier_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Runs one GET to the end of its body (or to its error).
  Result Get(const std::string& url) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    return Run(request);
  }

  Result Run(const HttpRequestInfo& request) {
    Result result;
    auto trans = layer_->CreateTransaction(NetRequestPriority::MEDIUM);
    test::TestCompletionCallback callback;
    result.rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST)));
    if (result.rv != OK) return result;
    result.response = *trans->ResponseInfo();
    if (result.response.headers) {
      result.status = result.response.headers->response_code();
      result.served_by = result.response.headers->GetNormalizedHeader(
                                                     "x-served-by")
                             .value_or("");
    }
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      if (rv < 0) {
        result.rv = rv;
        break;
      }
      if (rv == 0) break;
      result.body.append(buf->data(), rv);
    }
    return result;
  }

  static std::string Url(const std::string& host, const NodeH2Server& server,
                         const std::string& path) {
    return "https://" + host + ":" + std::to_string(server.port()) + path;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  NetLog net_log_;
  std::unique_ptr<CertVerifier> verifier_;
  FakeTransportSecurityState security_state_;
  HttpServerProperties server_properties_;
  std::unique_ptr<HostResolver> resolver_;
  std::unique_ptr<HttpNetworkSession> session_;
  std::unique_ptr<HttpNetworkLayer> layer_;
};

TEST_F(HttpStreamFactoryJobHttp2Test, GetOverHttp2) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  const std::string authority = "a.test:" + std::to_string(server.port());
  // The binding is logged on the job and on its controller.
  EventCounter bound(NetLogEventType::HTTP_STREAM_JOB_BOUND_TO_REQUEST);
  net_log_.AddObserver(&bound, NetLogCaptureMode::kDefault);
  Result result = Get(Url("a.test", server, "/hello?x=1"));
  net_log_.RemoveObserver(&bound);
  EXPECT_EQ(2, bound.count.load());
  ASSERT_EQ(OK, result.rv);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("node-h2", result.served_by);
  EXPECT_EQ("connection 1 " + authority + " GET /hello?x=1", result.body);
  EXPECT_TRUE(result.response.was_fetched_via_spdy);
  EXPECT_TRUE(result.response.was_alpn_negotiated);
  EXPECT_EQ("h2", result.response.alpn_negotiated_protocol);
  EXPECT_EQ(kConnectionProtocolHttp2, result.response.connection_info);
  EXPECT_EQ("127.0.0.1", result.response.remote_endpoint.ToStringWithoutPort());
  EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
  // The store learns that the server speaks HTTP/2, and of no other.
  ASSERT_EQ(1u, server_properties_.server_info_map_for_testing().size());
  const auto& learned = *server_properties_.server_info_map_for_testing().begin();
  EXPECT_EQ("https://a.test:" + std::to_string(server.port()),
            learned.first.server.Serialize());
  EXPECT_EQ(std::optional<bool>(true), learned.second.supports_spdy);
}

TEST_F(HttpStreamFactoryJobHttp2Test, AltSvcOfAVerifiedResponseIsStored) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  const url::SchemeHostPortTuple origin(
      url::CanonicalURL(Url("a.test", server, "/")));
  Result plain = Get(Url("a.test", server, "/plain"));
  ASSERT_EQ(OK, plain.rv);
  EXPECT_TRUE(server_properties_
                  .GetAlternativeServiceInfos(origin, NetworkAnonymizationKey())
                  .empty());
  Result advertised = Get(Url("a.test", server, "/alt"));
  ASSERT_EQ(OK, advertised.rv);
  AlternativeServiceInfoVector infos = server_properties_.GetAlternativeServiceInfos(
      origin, NetworkAnonymizationKey());
  ASSERT_EQ(1u, infos.size());
  EXPECT_EQ("quic a.test:8443", infos[0].alternative_service().ToString());
}

// ALTSVC frames reach the store through the session: the one on the
// request's stream for the request's origin, the ones on stream 0 only for
// https origins that the connection's certificate covers.
TEST_F(HttpStreamFactoryJobHttp2Test, AltSvcFramesAreStoredThroughTheSession) {
  struct Case {
    const char* leaf;
    bool b_test_stored;
  // In this order: the store keeps what an earlier case put there.
  } const kCases[] = {{"first", false}, {"both", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.leaf);
    NodeH2Server server(c.leaf);
    ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
    Result result = Get(Url("a.test", server, "/altsvc-frames"));
    ASSERT_EQ(OK, result.rv);
    ASSERT_TRUE(result.response.was_fetched_via_spdy);
    const auto alternatives = [&](const std::string& origin) {
      std::vector<std::string> found;
      for (const AlternativeServiceInfo& info :
           server_properties_.GetAlternativeServiceInfos(
               url::SchemeHostPortTuple(url::CanonicalURL(origin)),
               NetworkAnonymizationKey())) {
        found.push_back(info.alternative_service().ToString());
      }
      return found;
    };
    EXPECT_EQ(std::vector<std::string>{"h2 a.test:9443"},
              alternatives(Url("a.test", server, "/")));
    EXPECT_EQ(c.b_test_stored ? std::vector<std::string>{"h2 b.test:8443"}
                              : std::vector<std::string>{},
              alternatives("https://b.test"));
    EXPECT_EQ(std::vector<std::string>{}, alternatives("https://c.test"));
    EXPECT_EQ(std::vector<std::string>{}, alternatives("http://a.test"));
  }
}

TEST_F(HttpStreamFactoryJobHttp2Test, SecondRequestReusesTheSession) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  const std::string authority = "a.test:" + std::to_string(server.port());
  Result first = Get(Url("a.test", server, "/one"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ("connection 1 " + authority + " GET /one", first.body);
  Result second = Get(Url("a.test", server, "/two"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_EQ("connection 1 " + authority + " GET /two", second.body);
  // The peer counts the connections it accepted.
  Result count = Get(Url("a.test", server, "/connections"));
  ASSERT_EQ(OK, count.rv);
  EXPECT_EQ("1", count.body);
  EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
}

// Two requests at once to a server known to speak HTTP/2: the second
// waits for the first one's session instead of racing it. However long
// the first handshake takes, both streams end on one session.
TEST_F(HttpStreamFactoryJobHttp2Test, SimultaneousRequestsShareOneSession) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  server_properties_.SetSupportsSpdy(
      url::SchemeHostPortTuple(url::CanonicalURL(Url("a.test", server, "/"))),
      NetworkAnonymizationKey(), true);
  EventCounter throttled(NetLogEventType::HTTP_STREAM_JOB_THROTTLED);
  net_log_.AddObserver(&throttled, NetLogCaptureMode::kDefault);

  HttpRequestInfo requests[2];
  std::unique_ptr<HttpTransaction> transactions[2];
  test::TestCompletionCallback started[2];
  int rvs[2];
  for (int i = 0; i < 2; ++i) {
    requests[i].url = url::CanonicalURL(
        Url("a.test", server, "/at-once-" + std::to_string(i)));
    requests[i].method = "GET";
    transactions[i] = layer_->CreateTransaction(NetRequestPriority::MEDIUM);
    rvs[i] = transactions[i]->Start(
        &requests[i], started[i].callback(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST));
  }
  std::string bodies[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OK, started[i].GetResult(rvs[i]));
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      test::TestCompletionCallback read;
      const int rv = read.GetResult(
          transactions[i]->Read(buf.get(), buf->size(), read.callback()));
      ASSERT_GE(rv, 0);
      if (rv == 0) break;
      bodies[i].append(buf->data(), rv);
    }
  }
  net_log_.RemoveObserver(&throttled);
  EXPECT_EQ(1, throttled.count.load());
  const std::string authority = "a.test:" + std::to_string(server.port());
  const std::string connection = bodies[0].substr(0, bodies[0].find(' ', 11));
  EXPECT_EQ(connection + " " + authority + " GET /at-once-0", bodies[0]);
  EXPECT_EQ(connection + " " + authority + " GET /at-once-1", bodies[1]);
  EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
}

// Asks the factory for a bidirectional stream and runs one GET over it,
// reading the body to its end.
class BidirectionalRequester : public HttpStreamRequestDelegate,
                               public BidirectionalStreamImpl::Delegate {
 public:
  // HttpStreamRequestDelegate:
  void OnStreamReady(const ProxyDecision&,
                     std::unique_ptr<HttpStream>) override {
    Finish(ERR_UNEXPECTED);
  }
  void OnWebSocketStreamReady(const ProxyDecision&,
                              std::unique_ptr<HttpStream>) override {
    Finish(ERR_UNEXPECTED);
  }
  void OnBidirectionalStreamImplReady(
      const ProxyDecision&,
      std::unique_ptr<BidirectionalStreamImpl> stream) override {
    stream_ = std::move(stream);
    stream_->Start(&info, SourcedNetLog(), true, this,
                   std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  }
  void OnStreamFailed(int status, const NetErrorDetails&, const ProxyDecision&,
                      const ResolutionErrorInfo&) override {
    Finish(status);
  }
  void OnCertificateError(int status, const SSLInfo&) override {
    Finish(status);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, const ProxyDecision&,
                        HttpAuthController*) override {
    Finish(ERR_UNEXPECTED);
  }
  void OnNeedsClientAuth(SSLCertRequestInfo*) override {
    Finish(ERR_UNEXPECTED);
  }
  void OnQuicBroken() override {}

  // BidirectionalStreamImpl::Delegate:
  void OnStreamReady(bool) override {}
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    const std::string* value = headers.Find("x-served-by");
    served_by = value ? *value : "";
    Read();
  }
  void OnDataRead(int rv) override {
    if (Consume(rv)) Read();
  }
  void OnDataSent() override {}
  void OnTrailersReceived(const Http2HeaderBlock&) override {}
  void OnFailed(int error) override { Finish(error); }

  BidirectionalStreamRequestInfo info;
  std::unique_ptr<HttpStreamRequest> request;
  int result = ERR_IO_PENDING;
  std::string served_by;
  std::string body;
  NextProto protocol = NextProto::kProtoUnknown;
  base::RunLoop loop;

 private:
  void Read() {
    for (;;) {
      const int rv = stream_->ReadData(buffer_.get(), buffer_->size());
      if (rv == ERR_IO_PENDING || !Consume(rv)) return;
    }
  }
  bool Consume(int rv) {
    if (rv > 0) {
      body.append(buffer_->data(), static_cast<size_t>(rv));
      return true;
    }
    Finish(rv);
    return false;
  }
  void Finish(int rv) {
    result = rv;
    if (stream_) protocol = stream_->GetProtocol();
    loop.Quit();
  }

  std::unique_ptr<BidirectionalStreamImpl> stream_;
  NetBufferRef<SizedNetBuffer> buffer_ = SizedNetBuffer::Create(4096);
};

// The factory hands out bidirectional streams on HTTP/2 sessions: the
// first on a new session, the second on the same one.
TEST_F(HttpStreamFactoryJobHttp2Test, BidirectionalStreamsOverHttp2) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  std::string connection;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/bidi-" + std::to_string(i);
    HttpRequestInfo request_info;
    request_info.url = url::CanonicalURL(Url("a.test", server, path));
    request_info.method = "GET";
    BidirectionalRequester requester;
    requester.info.url = request_info.url;
    requester.info.method = "GET";
    requester.info.end_stream_on_headers = true;
    requester.request =
        session_->http_stream_factory()->RequestBidirectionalStreamImpl(
            request_info, NetRequestPriority::MEDIUM, {}, &requester,
            /*enable_ip_based_pooling=*/true,
            /*enable_alternative_services=*/true,
            SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST));
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, requester.loop.QuitClosure(),
        base::TimeDelta::FromSeconds(30));
    requester.loop.Run();
    EXPECT_EQ(OK, requester.result);
    EXPECT_EQ(NextProto::kProtoHTTP2, requester.protocol);
    EXPECT_EQ("node-h2", requester.served_by);
    if (i == 0) connection = requester.body.substr(0, requester.body.find(' ', 11));
    EXPECT_EQ(connection + " a.test:" + std::to_string(server.port()) +
                  " GET " + path,
              requester.body);
  }
  EXPECT_EQ("connection 1", connection);
  EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
}

// A connection that negotiated HTTP/1.1 carries no bidirectional stream.
TEST_F(HttpStreamFactoryJobHttp2Test, BidirectionalStreamNeedsHttp2) {
  NodeH2Server server("both", "http1");
  ASSERT_TRUE(server.ok()) << "node's https server did not start";
  HttpRequestInfo request_info;
  request_info.url = url::CanonicalURL(Url("a.test", server, "/h1"));
  request_info.method = "GET";
  BidirectionalRequester requester;
  requester.info.url = request_info.url;
  requester.info.method = "GET";
  requester.request =
      session_->http_stream_factory()->RequestBidirectionalStreamImpl(
          request_info, NetRequestPriority::MEDIUM, {}, &requester, true, true,
          SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST));
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, requester.loop.QuitClosure(),
      base::TimeDelta::FromSeconds(30));
  requester.loop.Run();
  EXPECT_EQ(ERR_FAILED, requester.result);
  // The same server answers an ordinary request.
  EXPECT_EQ("h1", Get(Url("a.test", server, "/h1")).body);
}

// Makes the handshake streams of WebSocket requests: a basic stream on the
// connection it is given, counting what it was asked for.
class RecordingCreateHelper : public WebSocketHandshakeStreamCreateHelper {
 public:
  std::unique_ptr<HttpStream> CreateBasicStream(
      std::unique_ptr<ClientSocketHandle> connection, bool using_proxy,
      WebSocketEndpointLockManager* lock_manager) override {
    ++basic;
    connected = connection && connection->socket() &&
                connection->socket()->IsConnected();
    had_lock_manager = lock_manager != nullptr;
    auto stream =
        std::make_unique<HttpBasicStream>(std::move(connection), using_proxy);
    made = stream.get();
    return stream;
  }
  std::unique_ptr<HttpStream> CreateHttp2HandshakeStream(
      base::WeakHandle<SpdySession>, std::set<std::string>) override {
    ++http2;
    return nullptr;
  }
  std::unique_ptr<HttpStream> CreateHttp3HandshakeStream(
      std::unique_ptr<QuicSessionHandle>, std::set<std::string>) override {
    ++http3;
    return nullptr;
  }
  int basic = 0;
  int http2 = 0;
  int http3 = 0;
  bool connected = false;
  bool had_lock_manager = false;
  HttpStream* made = nullptr;
};

class WebSocketRequester : public HttpStreamRequestDelegate {
 public:
  void OnStreamReady(const ProxyDecision&,
                     std::unique_ptr<HttpStream>) override {
    Finish("plain stream");
  }
  void OnWebSocketStreamReady(const ProxyDecision&,
                              std::unique_ptr<HttpStream> ready) override {
    stream = std::move(ready);
    Finish("websocket stream");
  }
  void OnBidirectionalStreamImplReady(
      const ProxyDecision&, std::unique_ptr<BidirectionalStreamImpl>) override {
    Finish("bidirectional stream");
  }
  void OnStreamFailed(int status, const NetErrorDetails&, const ProxyDecision&,
                      const ResolutionErrorInfo&) override {
    Finish("failed " + std::to_string(status));
  }
  void OnCertificateError(int status, const SSLInfo&) override {
    Finish("certificate error " + std::to_string(status));
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, const ProxyDecision&,
                        HttpAuthController*) override {
    Finish("proxy auth");
  }
  void OnNeedsClientAuth(SSLCertRequestInfo*) override {
    Finish("client auth");
  }
  void OnQuicBroken() override {}

  std::string outcome;
  std::unique_ptr<HttpStream> stream;
  base::RunLoop loop;

 private:
  void Finish(std::string what) {
    outcome = std::move(what);
    loop.Quit();
  }
};

// A WebSocket request gets its stream from the caller's helper, made on a
// connection of the WebSocket pool. Such a connection offers HTTP/1.1 only
// (HTTP/2 carries a WebSocket only on an existing session that announced
// support), so a server that speaks HTTP/2 alone refuses its handshake.
TEST_F(HttpStreamFactoryJobHttp2Test, WebSocketStreamsComeFromTheHelper) {
  struct Case {
    const char* mode;
    std::string outcome;
    int basic;
  };
  const Case cases[] = {
      {"http1", "websocket stream", 1},
      {"", "failed " + std::to_string(ERR_SSL_PROTOCOL_ERROR), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    NodeH2Server server("both", c.mode);
    ASSERT_TRUE(server.ok()) << "node's server did not start";
    HttpRequestInfo request_info;
    request_info.url = url::CanonicalURL(
        "wss://a.test:" + std::to_string(server.port()) + "/chat");
    request_info.method = "GET";
    RecordingCreateHelper helper;
    WebSocketRequester requester;
    std::unique_ptr<HttpStreamRequest> request =
        session_->http_stream_factory()->RequestWebSocketHandshakeStream(
            request_info, NetRequestPriority::MEDIUM, {}, &requester, &helper,
            /*enable_ip_based_pooling=*/true,
            /*enable_alternative_services=*/true,
            SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST));
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, requester.loop.QuitClosure(),
        base::TimeDelta::FromSeconds(30));
    requester.loop.Run();
    EXPECT_EQ(c.outcome, requester.outcome);
    EXPECT_EQ(c.basic, helper.basic);
    EXPECT_EQ(0, helper.http2);
    if (c.basic) {
      EXPECT_TRUE(helper.connected);
      EXPECT_TRUE(helper.had_lock_manager);
      EXPECT_EQ(helper.made, requester.stream.get());
    }
    requester.stream.reset();
    request.reset();
  }
}

class KeepAliveRecorder : public ConnectionKeepAliveObserver {
 public:
  void OnKeepAliveSessionClosed(bool session_initiated_streams) override {
    events.push_back(session_initiated_streams ? "closed used"
                                               : "closed unused");
  }
  void OnKeepAliveConnectionFailed() override { events.push_back("failed"); }
  base::WeakHandleFactory<ConnectionKeepAliveObserver> weak_factory{this};
  std::vector<std::string> events;
};

// A request's keep-alive observer joins its key's list whether its job
// makes the session or finds it, and hears when that session closes.
TEST_F(HttpStreamFactoryJobHttp2Test, KeepAliveObserversOfRequestsHearTheClose) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  SpdySessionPool* pool = session_->spdy_session_pool();
  pool->set_connection_keep_alive_enabled_for_testing(true);
  KeepAliveRecorder creator, finder;
  for (KeepAliveRecorder* recorder : {&creator, &finder}) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(Url("a.test", server, "/keep"));
    request.method = "GET";
    request.connection_management_config.emplace();
    request.connection_management_config->keep_alive_observer =
        recorder->weak_factory.GetWeakHandle();
    const Result result = Run(request);
    ASSERT_EQ(OK, result.rv);
    EXPECT_EQ("node-h2", result.served_by);
  }
  EXPECT_EQ(1u, pool->session_count());
  EXPECT_TRUE(creator.events.empty());

  pool->CloseCurrentSessions(ERR_NETWORK_CHANGED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(0u, pool->session_count());
  // Once when the pool closes it, once when it is gone.
  const std::vector<std::string> expected = {"closed used", "closed used"};
  EXPECT_EQ(expected, creator.events);
  EXPECT_EQ(expected, finder.events);
}

// Preconnects one connection to `url` and runs until the preconnect is over.
void PreconnectOne(HttpNetworkSession* session, HttpRequestInfo request) {
  bool done = false;
  session->http_stream_factory()->PreconnectStreams(
      1, request, base::BindSingleUse([](bool* done) { *done = true; }, &done));
  while (!done) base::RunLoop().RunUntilIdle();
}

size_t IdleSockets(HttpNetworkSession* session) {
  return session->GetSocketPool(SocketPoolType::kNormal, ProxyChain::Direct())
      ->IdleSocketCount();
}

// With error propagation on, the pool hands the preconnected socket back to
// the job, which turns its "h2" connection into a session at once; without
// it the socket waits idle and the first request makes the session. Either
// way a second preconnect finds work done and connects nothing new, and
// the request after it runs on the first connection.
TEST_F(HttpStreamFactoryJobHttp2Test, PreconnectOfAnH2ServerAndErrorPropagation) {
  struct Case {
    bool propagate;
    size_t sessions_after_preconnect;
    size_t idle_after_preconnect;
  };
  for (const Case& c : {Case{false, 0u, 1u}, Case{true, 1u, 0u}}) {
    SCOPED_TRACE(c.propagate);
    base::ScopedFeatureStateForTesting feature(
        "EnableErrorCodePropagationForPreconnect", c.propagate);
    NodeH2Server server("both");
    ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
    HttpRequestInfo request;
    request.url = url::CanonicalURL(Url("a.test", server, "/"));
    request.method = "GET";
    PreconnectOne(session_.get(), request);
    EXPECT_EQ(c.sessions_after_preconnect,
              session_->spdy_session_pool()->session_count());
    EXPECT_EQ(c.idle_after_preconnect, IdleSockets(session_.get()));
    const std::optional<bool> learned = [&]() -> std::optional<bool> {
      for (const auto& [key, info] : server_properties_.server_info_map_for_testing())
        if (key.server.port() == server.port()) return info.supports_spdy;
      return std::nullopt;
    }();
    EXPECT_EQ(c.propagate ? std::optional<bool>(true) : std::nullopt, learned)
        << "only a session made by the preconnect teaches the store";

    PreconnectOne(session_.get(), request);
    EXPECT_EQ(c.sessions_after_preconnect,
              session_->spdy_session_pool()->session_count());
    EXPECT_EQ(c.idle_after_preconnect, IdleSockets(session_.get()));

    const Result result = Get(Url("a.test", server, "/after"));
    ASSERT_EQ(OK, result.rv);
    EXPECT_EQ("connection 1 a.test:" + std::to_string(server.port()) +
                  " GET /after",
              result.body);
    EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
    session_->spdy_session_pool()->CloseCurrentSessions(ERR_ABORTED);
    session_->CloseAllConnections(ERR_ABORTED, "test case over");
    base::RunLoop().RunUntilIdle();
  }
}

// A preconnect that cannot connect: with error propagation and connection
// keep-alive on, the request's keep-alive observer hears that no session
// comes of it; with either off it hears nothing.
TEST_F(HttpStreamFactoryJobHttp2Test, FailedPreconnectTellsTheKeepAliveObserver) {
  uint16_t closed_port = 0;
  {
    test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    closed_port = listener.port();
  }
  struct Case {
    bool propagate;
    bool keep_alive;
    size_t failures;
  };
  const Case cases[] = {
      {true, true, 1u}, {true, false, 0u}, {false, true, 0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.propagate << " " << c.keep_alive);
    base::ScopedFeatureStateForTesting propagate(
        "EnableErrorCodePropagationForPreconnect", c.propagate);
    base::ScopedFeatureStateForTesting keep_alive("ConnectionKeepAliveForHttp2",
                                                  c.keep_alive);
    KeepAliveRecorder recorder;
    HttpRequestInfo request;
    request.url = url::CanonicalURL("https://a.test:" +
                                    std::to_string(closed_port) + "/");
    request.method = "GET";
    request.connection_management_config.emplace();
    request.connection_management_config->keep_alive_observer =
        recorder.weak_factory.GetWeakHandle();
    PreconnectOne(session_.get(), request);
    EXPECT_EQ(c.failures, recorder.events.size());
    for (const std::string& event : recorder.events) EXPECT_EQ("failed", event);
  }
}

// A body larger than the peer's initial stream and session windows goes
// out as the peer's WINDOW_UPDATE frames allow.
TEST_F(HttpStreamFactoryJobHttp2Test, PostBodyThroughTheFlowControlWindows) {
  NodeH2Server server("both");
  ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
  std::string body(200000, '\0');
  int64_t sum = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    sum = (sum * 31 + static_cast<unsigned char>(body[i])) % 1000000007;
  }
  std::unique_ptr<UploadDataStream> upload =
      ElementsUploadDataStream::CreateWithReader(
          std::make_unique<UploadBytesElementReader>(body.data(), body.size()));
  HttpRequestInfo request;
  request.url = url::CanonicalURL(Url("a.test", server, "/upload"));
  request.method = "POST";
  request.upload_data_stream = upload.get();
  Result result = Run(request);
  ASSERT_EQ(OK, result.rv);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("received 200000 " + std::to_string(sum), result.body);
  EXPECT_TRUE(result.response.was_fetched_via_spdy);
}

// A second name that resolves to the same address rides the first name's
// session only when the session's certificate covers it.
TEST_F(HttpStreamFactoryJobHttp2Test, SecondHostPoolsWhenTheCertificateCoversIt) {
  struct Case {
    const char* leaf;
    int b_rv;
    const char* b_connection;
    const char* connections;
  };
  const Case cases[] = {
      {"both", OK, "connection 1 ", "1"},
      // b.test is not named: b.test gets a handshake of its own, whose
      // verification fails before the peer counts the connection.
      {"first", ERR_CERT_COMMON_NAME_INVALID, "", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    TearDown();
    SetUp();
    NodeH2Server server(c.leaf);
    ASSERT_TRUE(server.ok()) << "node's http2 server did not start";
    ASSERT_EQ(OK, Get(Url("a.test", server, "/a")).rv);
    Result b = Get(Url("b.test", server, "/b"));
    EXPECT_EQ(c.b_rv, b.rv);
    if (c.b_rv == OK) {
      EXPECT_EQ(std::string(c.b_connection) + "b.test:" +
                    std::to_string(server.port()) + " GET /b",
                b.body);
    }
    Result count = Get(Url("a.test", server, "/connections"));
    ASSERT_EQ(OK, count.rv);
    EXPECT_EQ(c.connections, count.body);
    EXPECT_EQ(1u, session_->spdy_session_pool()->session_count());
  }
}

// Which session a request may ride: the origin's, or for a plain "http"
// GET through one HTTPS proxy, the proxy's own.
TEST(HttpStreamFactoryJobTest, SpdySessionKeys) {
  const ProxyChain https_proxy(
      {ProxyEndpoint(ProxyEndpointScheme::Https, HostAndPort("p.test", 443))});
  const ProxyChain http_proxy(
      {ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort("p.test", 80))});
  struct Case {
    const char* url;
    ProxyChain chain;
    int32_t load_flags;
    const char* host_port;
    SessionUsage usage;
    bool direct_chain;
    bool no_cert_fetches;
  };
  const Case cases[] = {
      {"https://a.test/x", ProxyChain::Direct(), 0, "a.test:443",
       SessionUsage::kDestination, true, false},
      {"https://a.test:8443/x", ProxyChain::Direct(),
       kLoadFlagDisableCertNetworkFetches, "a.test:8443",
       SessionUsage::kDestination, true, true},
      {"http://a.test/x", https_proxy, 0, "p.test:443", SessionUsage::kProxy,
       true, true},
      // Through a tunnel the session is the origin's, behind the proxy.
      {"https://a.test/x", https_proxy, 0, "a.test:443",
       SessionUsage::kDestination, false, false},
      // A plain GET through an HTTP proxy has no HTTP/2 session to share.
      {"http://a.test/x", http_proxy, 0, "a.test:80",
       SessionUsage::kDestination, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    StreamRequestInfo info;
    info.url = url::CanonicalURL(c.url);
    info.method = "GET";
    info.privacy_mode = PrivacyMode::kEnabled;
    info.load_flags = c.load_flags;
    const SpdySessionKey key =
        HttpStreamFactory::Job::GetSpdySessionKey(c.chain, info.url, info);
    EXPECT_EQ(c.host_port, key.host_port_pair().ToString());
    EXPECT_EQ(c.usage, key.session_usage());
    EXPECT_EQ(c.direct_chain, key.proxy_chain().is_direct());
    EXPECT_EQ(c.no_cert_fetches,
              key.disable_cert_verification_network_fetches());
    // The proxy's session is never tied to one request's privacy mode.
    EXPECT_EQ(c.usage == SessionUsage::kProxy ? PrivacyMode::kDisabled
                                               : PrivacyMode::kEnabled,
              key.privacy_mode());
  }
}

// A response's Alt-Svc reaches the session's store through the function
// the transaction calls; "clear" forgets it and a malformed value changes
// nothing. A default session keeps HTTP/2 entries (whether they are used
// for requests is a later choice); one with HTTP/2 off keeps none.
TEST(HttpStreamFactoryAltSvcTest, ResponseAltSvcLandsInTheSessionStore) {
  base::MockTimeEnvironment time;
  {
    HttpNetworkSessionParams without_http2;
    without_http2.enable_http2 = false;
    test::SessionEnvironment env(without_http2, nullptr, /*with_resolver=*/false);
    const url::SchemeHostPortTuple server(
        url::CanonicalURL("https://www.a.test/"));
    HttpStreamFactory::ProcessAlternativeServices(
        env.session(), NetworkAnonymizationKey(),
        HttpResponseHeaders::TryCreate(
            "HTTP/1.1 200 OK\r\nAlt-Svc: h2=\"alt.a.test:444\"\r\n\r\n")
            .get(),
        server);
    EXPECT_TRUE(env.session()
                    ->http_server_properties()
                    ->GetAlternativeServiceInfos(server, NetworkAnonymizationKey())
                    .empty());
  }
  HttpNetworkSessionParams params;
  test::SessionEnvironment env(params, nullptr, /*with_resolver=*/false);
  HttpServerProperties* store = env.session()->http_server_properties();
  const url::SchemeHostPortTuple server(
      url::CanonicalURL("https://www.a.test/"));
  const NetworkAnonymizationKey key;
  auto headers = [](const std::string& alt_svc) {
    return HttpResponseHeaders::TryCreate(
        std::string("HTTP/1.1 200 OK\r\nAlt-Svc: ") + alt_svc + "\r\n\r\n");
  };
  HttpStreamFactory::ProcessAlternativeServices(
      env.session(), key,
      headers("h2=\"alt.a.test:444\"; ma=3600, hq=\":443\", h3=\":8443\"").get(),
      server);
  AlternativeServiceInfoVector infos =
      store->GetAlternativeServiceInfos(server, key);
  ASSERT_EQ(2u, infos.size());
  EXPECT_EQ("h2 alt.a.test:444", infos[0].alternative_service().ToString());
  EXPECT_EQ("quic www.a.test:8443", infos[1].alternative_service().ToString());

  HttpStreamFactory::ProcessAlternativeServices(
      env.session(), key, headers("h2=\":444").get(), server);
  EXPECT_EQ(2u, store->GetAlternativeServiceInfos(server, key).size());
  HttpStreamFactory::ProcessAlternativeServices(env.session(), key,
                                                headers("clear").get(), server);
  EXPECT_TRUE(store->GetAlternativeServiceInfos(server, key).empty());
}

// Alt-Svc entries are matched against the QUIC versions the session was
// configured with: a session that speaks none keeps only the HTTP/2 entry.
TEST(HttpStreamFactoryAltSvcTest, QuicEntriesFollowTheSessionsVersions) {
  base::MockTimeEnvironment time;
  HttpNetworkSessionParams params;
  params.enable_http2_alternative_service = true;
  QuicContext quic_context;
  quic_context.params()->supported_versions.clear();
  test::SessionEnvironment env(
      params, nullptr, /*with_resolver=*/false, nullptr, nullptr, nullptr,
      nullptr, [&quic_context](HttpNetworkSessionContext& context) {
        context.quic_context = &quic_context;
      });
  const url::SchemeHostPortTuple server(
      url::CanonicalURL("https://www.a.test/"));
  const auto headers = HttpResponseHeaders::TryCreate(
      "HTTP/1.1 200 OK\r\nAlt-Svc: h3=\":8443\", h2=\":444\"\r\n\r\n");
  HttpStreamFactory::ProcessAlternativeServices(
      env.session(), NetworkAnonymizationKey(), headers.get(), server);
  const AlternativeServiceInfoVector infos =
      env.session()->http_server_properties()->GetAlternativeServiceInfos(
          server, NetworkAnonymizationKey());
  ASSERT_EQ(1u, infos.size());
  EXPECT_EQ("h2 www.a.test:444", infos[0].alternative_service().ToString());
}

// A preconnect to a server known to multiplex opens one connection; to
// any other it opens as many as asked. The listener's kernel backlog
// completes the connects; nothing else answers.
TEST(HttpStreamFactoryPreconnectTest, OneConnectionToAServerThatMultiplexes) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  struct Case {
    bool supports_spdy;
    size_t connections;
  };
  const Case cases[] = {{false, 3u}, {true, 1u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.supports_spdy);
    test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    test::SessionEnvironment env;
    HttpRequestInfo request;
    request.url = url::CanonicalURL("http://127.0.0.1:" +
                                    std::to_string(listener.port()) + "/");
    request.method = "GET";
    env.session()->http_server_properties()->SetSupportsSpdy(
        url::SchemeHostPortTuple(request.url), NetworkAnonymizationKey(),
        c.supports_spdy);
    bool done = false;
    env.session()->http_stream_factory()->PreconnectStreams(
        3, request, base::BindSingleUse([](bool* done) { *done = true; }, &done));
    while (!done) base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.connections,
              env.session()
                  ->GetSocketPool(SocketPoolType::kNormal, ProxyChain::Direct())
                  ->IdleSocketCount());
  }
}

// An HTTP/2 alternative that fails: the main job waits until its connect
// is under way, serves the request from openssl s_server, and once the
// request and the alternative are over the alternative is marked broken
// with its own error:
// refused where nothing listens, ALPN_NEGOTIATION_FAILED where a server
// answers in HTTP/1.1.
TEST(HttpStreamFactoryAlternativeTest, FailedAlternativeMarkedBroken) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  const std::vector<std::string> tls_args = {
      "-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
      test::TlsTestFile("ec-leaf.key"), "-www"};
  auto http11_alternative = test::OpensslServer::Start(tls_args);
  ASSERT_TRUE(http11_alternative);
  struct Case {
    uint16_t alternative_port;
    int error;
  };
  const Case cases[] = {
      {test::UnusedLoopbackPort(), ERR_CONNECTION_REFUSED},
      {http11_alternative->port(), ERR_ALPN_NEGOTIATION_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    auto server = test::OpensslServer::Start(tls_args);
    ASSERT_TRUE(server);
    HttpNetworkSessionParams params;
    params.enable_http2_alternative_service = true;
    test::SessionEnvironment env(params);
    const url::SchemeHostPortTuple origin(
        "https", "127.0.0.1", server->port(),
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    const AlternativeService alternative(NextProto::kProtoHTTP2, "127.0.0.1",
                                         c.alternative_port);
    HttpServerProperties* properties = env.session()->http_server_properties();
    properties->SetAlternativeServices(
        origin, NetworkAnonymizationKey(),
        {AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
            alternative, base::WallTime::Max())});

    HttpNetworkLayer layer(env.session());
    HttpRequestInfo request;
    request.url = url::CanonicalURL(origin.Serialize() + "/");
    request.method = "GET";
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    test::TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans->Start(
                      &request, callback.callback(),
                      SourcedNetLog::Make(env.net_log(),
                                          NetLogSourceType::URL_REQUEST))));
    EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
    EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                     "Net.AlternativeServiceTypeForRequest")[3]);
    trans.reset();
    // The main job goes on once the alternative's connect is under way, so
    // the alternative may still run as an orphan: the controller stays
    // until it ends.
    HttpStreamFactory* factory = env.session()->http_stream_factory();
    while (factory->num_job_controllers() > 0) base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(properties->IsAlternativeServiceBroken(
        alternative, NetworkAnonymizationKey()));
    const auto failed =
        base::GetHistogramSamplesForTesting("Net.AlternateServiceFailed");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(-c.error, failed.begin()->first);
    EXPECT_EQ(1, failed.begin()->second);
  }
}

// A route that fails before it reaches the origin gives way to the next
// chain of the proxy list: a proxy where nothing listens, and the direct
// route to an origin where nothing listens, both fall over to nginx as a
// plain HTTP proxy, which answers the absolute-form request. The proxy
// that failed is kept as bad; a failed direct route is no proxy to mark.
TEST(HttpStreamFactoryProxyFallbackTest, FailedRouteFallsOverToTheNextChain) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  test::NginxHttpServer nginx;
  ASSERT_TRUE(nginx.ok());
  const ProxyChain nginx_chain({ProxyEndpoint(
      ProxyEndpointScheme::Http, HostAndPort("127.0.0.1", nginx.port()))});
  const ProxyChain closed_proxy({ProxyEndpoint(
      ProxyEndpointScheme::Http,
      HostAndPort("127.0.0.1", test::UnusedLoopbackPort()))});
  const uint16_t closed_origin = test::UnusedLoopbackPort();
  struct Case {
    const char* name;
    ProxyChain first;
  };
  const Case cases[] = {{"closed proxy first", closed_proxy},
                        {"direct route first", ProxyChain::Direct()}};
  size_t served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyConfig config;
    config.manual_rules.type = ProxyRulesType::kSingleList;
    config.manual_rules.single_list.AddProxyChain(c.first);
    config.manual_rules.single_list.AddProxyChain(nginx_chain);
    // Loopback destinations go through the list too.
    config.manual_rules.bypass_list.ParseFromString("<-loopback>");
    NetLog service_log;
    std::unique_ptr<ConfiguredProxyResolutionService> proxies =
        ConfiguredProxyResolutionService::CreateWithoutPacResolver(
            std::make_unique<FixedProxyConfigService>(AnnotatedProxyConfig(
                config, kDirectProxyConfigAnnotation)),
            nullptr, &service_log);
    test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr,
                                 /*with_resolver=*/true, nullptr,
                                 proxies.get());
    HttpNetworkLayer layer(env.session());
    HttpRequestInfo request;
    request.url = url::CanonicalURL(
        "http://127.0.0.1:" + std::to_string(closed_origin) + "/index.txt");
    request.method = "GET";
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    test::TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans->Start(
                      &request, callback.callback(),
                      SourcedNetLog::Make(env.net_log(),
                                          NetLogSourceType::URL_REQUEST))));
    ASSERT_TRUE(trans->ResponseInfo()->headers);
    EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
    EXPECT_EQ(nginx_chain, trans->ResponseInfo()->proxy_chain);
    ++served;
    const std::vector<std::string> log = nginx.AccessLog(served);
    ASSERT_EQ(served, log.size());
    EXPECT_NE(std::string::npos,
              log.back().find("GET " + request.url.spec() + " HTTP/1.1"))
        << log.back();
    EXPECT_EQ(c.first.is_direct() ? 0u : 1u, proxies->BadProxies().size());
    trans.reset();
  }
}

// What a finished job records about its session: a new session's
// annotation under its protocol (with ".TalvioHost" for the main hosts),
// and for preconnects to the main hosts whether the session was reused and,
// for QUIC, how the preconnect ended.
TEST(JobSessionHistogramsTest, NamesFollowProtocolHostAndJobKind) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  const auto count = [](const std::string& name, int64_t sample) {
    const auto samples = base::GetHistogramSamplesForTesting(name);
    const auto it = samples.find(sample);
    return it == samples.end() ? int64_t{0} : it->second;
  };
  const std::string pre = "Net.SessionCreate.TalvioSearch.Preconnect2";
  const struct {
    JobSessionOutcome outcome;
    std::vector<std::pair<std::string, int64_t>> recorded;
  } kCases[] = {
      {{OK, false, false, false, false, "a.test", -1},
       {{"Net.SessionCreate.Spdy.HasTrafficAnnotation", 0}}},
      {{OK, true, false, false, false, "a.test", 77},
       {{"Net.SessionCreate.Quic.HasTrafficAnnotation", 1},
        {"Net.SessionCreate.Quic.TrafficAnnotation", 77}}},
      {{OK, true, false, false, false, "zivezi.example", -1},
       {{"Net.SessionCreate.Quic.HasTrafficAnnotation.TalvioHost", 0}}},
      {{OK, false, true, false, false, "a.test", 5}, {}},
      {{ERR_CONNECTION_REFUSED, false, false, false, false, "a.test", 5}, {}},
      {{OK, true, true, true, false, "a.test", -1}, {}},
      {{ERR_CONNECTION_REFUSED, true, false, true, true, "www.zivezi.example",
        -1},
       {{pre + ".Quic.CompletionResult", 102},
        {pre + ".Quic.CompletionResult.PreconnectDnsAlpnH3Job", 102},
        {pre + ".Quic.IsSessionReused", 0}}},
      {{OK, true, true, true, false, "zivezi.example", -1},
       {{pre + ".Quic.CompletionResult", 0},
        {pre + ".Quic.CompletionResult.PreconnectJob", 0},
        {pre + ".Quic.IsSessionReused", 1}}},
      {{OK, false, false, true, false, "zivezi.example", 9},
       {{"Net.SessionCreate.Spdy.HasTrafficAnnotation.TalvioHost", 1},
        {"Net.SessionCreate.Spdy.TrafficAnnotation.TalvioHost", 9},
        {pre + ".Spdy.IsSessionReused", 0}}},
  };
  const std::vector<std::string> all = {
      "Net.SessionCreate.Spdy.HasTrafficAnnotation",
      "Net.SessionCreate.Quic.HasTrafficAnnotation",
      "Net.SessionCreate.Quic.TrafficAnnotation",
      "Net.SessionCreate.Quic.HasTrafficAnnotation.TalvioHost",
      "Net.SessionCreate.Spdy.HasTrafficAnnotation.TalvioHost",
      "Net.SessionCreate.Spdy.TrafficAnnotation.TalvioHost",
      pre + ".Quic.CompletionResult",
      pre + ".Quic.CompletionResult.PreconnectJob",
      pre + ".Quic.CompletionResult.PreconnectDnsAlpnH3Job",
      pre + ".Quic.IsSessionReused",
      pre + ".Spdy.IsSessionReused",
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.outcome.host << " " << c.outcome.quic
                                    << c.outcome.reused << c.outcome.preconnect
                                    << " " << c.outcome.result);
    std::map<std::string, int64_t> totals_before;
    for (const std::string& name : all) {
      for (const auto& [sample, n] : base::GetHistogramSamplesForTesting(name))
        totals_before[name] += n;
    }
    std::map<std::pair<std::string, int64_t>, int64_t> before;
    for (const auto& expected : c.recorded)
      before[expected] = count(expected.first, expected.second);
    RecordJobSessionHistograms(c.outcome);
    std::map<std::string, int64_t> added;
    for (const std::string& name : all) {
      int64_t total = 0;
      for (const auto& [sample, n] : base::GetHistogramSamplesForTesting(name))
        total += n;
      if (total != totals_before[name]) added[name] = total - totals_before[name];
    }
    std::map<std::string, int64_t> wanted;
    for (const auto& expected : c.recorded) {
      EXPECT_EQ(before[expected] + 1, count(expected.first, expected.second))
          << expected.first;
      wanted[expected.first] = 1;
    }
    EXPECT_EQ(wanted, added) << "nothing else is recorded";
  }
}

}  // namespace
}  // namespace net
