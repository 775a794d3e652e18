// The stream pool over real loopback sockets: plain HTTP through the
// network layer with the pool switched on (python3's canned peer), and
// TLS attempts against openssl s_server, raced against a fake of the QUIC
// sessions.

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/http/http_transaction.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::TestCompletionCallback;

IPEndPoint V4(uint8_t last, uint16_t port) {
  return IPEndPoint(IPAddress(127, 0, 0, last), port);
}

class HttpStreamPoolLoopbackTest : public testing::Test {
 protected:
  HttpStreamPoolLoopbackTest() {
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        SocketFactory::GetDefault(), &resolver_, nullptr);
  }
  ~HttpStreamPoolLoopbackTest() override {
    requests_.clear();
    env_.reset();
  }

  struct Result {
    int rv = ERR_UNEXPECTED;
    int status = 0;
    std::string body;
  };

  Result Fetch(const std::string& url) {
    HttpNetworkLayer layer(env_->session());
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = "GET";
    Result result;
    auto trans = layer.CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    result.rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST)));
    if (result.rv != OK) return result;
    result.status = trans->ResponseInfo()->headers->response_code();
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      if (rv <= 0) {
        if (rv < 0) result.rv = rv;
        break;
      }
      result.body.append(buf->data(), rv);
    }
    return result;
  }

  // A request straight to the pool; runs until its delegate hears.
  test::RecordingStreamDelegate* RequestAndWait(HttpStreamPoolRequestInfo info) {
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    test::RecordingStreamDelegate* raw = delegate.get();
    env_->pool()->RequestStream(request.get(), raw, std::move(info),
                                NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    RunUntil([raw] { return raw->outcomes > 0; });
    return raw;
  }

  // Runs the IO loop until `done` holds; the suite's time limit ends a
  // test that never gets there.
  template <typename Condition>
  static void RunUntil(Condition done) {
    while (!done()) base::RunLoop().RunUntilIdle();
  }

  HttpStreamPoolRequestInfo Info(const std::string& origin,
                                 AlternativeServiceInfo alternative = {}) {
    return test::DirectRequestInfo(origin, env_->net_log(), /*load_flags=*/0,
                                   std::move(alternative));
  }

  struct PendingRequest {
    std::unique_ptr<test::RecordingStreamDelegate> delegate;
    std::unique_ptr<HttpStreamRequest> request;
  };

  // A QUIC attempt stays fast for the whole test.
  ScopedStreamPoolParamsForTesting params_{
      {{"consistency_check", "strict"}, {"connection_attempt_delay", "1h"}}};
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::FakeEndpointResolver resolver_;
  test::UnservedRequestHelper unserved_helper_;
  test::FakeQuicSessions quic_;
  std::unique_ptr<test::PoolSessionEnvironment> env_;
  std::vector<PendingRequest> requests_;
};

// 127.0.0.2 refuses (the peer listens on 127.0.0.1 only); the next
// endpoint serves the request, which came through the factory's switch to
// the pool (the resolver answers only service-endpoint requests).
TEST_F(HttpStreamPoolLoopbackTest, VersionDocumentThroughThePool) {
  const std::string body = "{\"Browser\":\"stand-in\"}";
  test::CannedServer server(std::vector<test::CannedConnection>{
      {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body}}});
  ASSERT_TRUE(server.ok());
  resolver_.endpoints = {
      test::Endpoints({}, {V4(2, server.port()), V4(1, server.port())})};
  Result r = Fetch(server.Url("/json/version"));
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(body, r.body);
  EXPECT_EQ(std::vector<std::string>(
                {"http://127.0.0.1:" + std::to_string(server.port())}),
            resolver_.asked);
  std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(std::string::npos,
            log[0].find("GET /json/version HTTP/1.1")) << log[0];
  auto type = base::GetHistogramSamplesForTesting(
      "Net.AlternativeServiceTypeForRequest");
  EXPECT_EQ(1, type[0]);
  // The socket went back to the pool's group when the transaction ended.
  EXPECT_EQ(0u, env_->pool()->totals().handed_out);
}

// The factory's preconnects go to the pool too: a preconnect that the
// idle sockets already satisfy ends at once, and a later request takes a
// preconnected socket without resolving again.
TEST_F(HttpStreamPoolLoopbackTest, PreconnectThroughTheFactory) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  test::CannedServer server(std::vector<test::CannedConnection>{
      {{ok}}, {{ok}}});
  ASSERT_TRUE(server.ok());
  resolver_.endpoints = {test::Endpoints({}, {V4(1, server.port())})};
  HttpRequestInfo request;
  request.url = url::CanonicalURL(server.Url("/json/version"));
  request.method = "GET";
  bool done = false;
  env_->session()->http_stream_factory()->PreconnectStreams(
      2, request, base::BindSingleUse([](bool* done) { *done = true; }, &done));
  RunUntil([&done] { return done; });
  EXPECT_EQ(2u, env_->pool()->totals().idle);
  ASSERT_EQ(1u, resolver_.asked.size());
  done = false;
  env_->session()->http_stream_factory()->PreconnectStreams(
      2, request, base::BindSingleUse([](bool* done) { *done = true; }, &done));
  EXPECT_TRUE(done);
  EXPECT_EQ(0u, env_->pool()->job_controller_count());
  Result r = Fetch(server.Url("/json/version"));
  ASSERT_EQ(OK, r.rv);
  EXPECT_EQ("{}", r.body);
  EXPECT_EQ(1u, resolver_.asked.size());
}

// Without the switch the stream factory's own job serves the request: it
// resolves through the plain request path, which this resolver refuses
// with ERR_NOT_IMPLEMENTED.
TEST_F(HttpStreamPoolLoopbackTest, SwitchOffKeepsTheFactoryJobs) {
  resolver_.happy_eyeballs_v3 = false;
  EXPECT_EQ(ERR_NOT_IMPLEMENTED, Fetch("http://a.test:8080/").rv);
  EXPECT_TRUE(resolver_.asked.empty());
  EXPECT_EQ(0u, env_->pool()->group_count());
}

TEST_F(HttpStreamPoolLoopbackTest, UnsafePortRefusedBeforeResolving) {
  EXPECT_EQ(ERR_UNSAFE_PORT, Fetch("http://127.0.0.1:6000/json/version").rv);
  EXPECT_TRUE(resolver_.asked.empty());
}

// TCP wins (a TLS stream to s_server) while the QUIC attempt is still
// running; how that attempt then ends decides whether QUIC is marked
// broken for the destination.
TEST_F(HttpStreamPoolLoopbackTest, QuicFailingAfterTcpWon) {
  struct Case {
    int quic_result;
    bool broken;
  };
  const Case cases[] = {{ERR_QUIC_HANDSHAKE_FAILED, true},
                        {ERR_NETWORK_CHANGED, false}};
  env_->pool()->SetQuicSessionProviderForTesting(&quic_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quic_result);
    // s_server serves one connection at a time: one server per case.
    auto server = test::OpensslServer::Start(
        {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
         test::TlsTestFile("ec-leaf.key"), "-www"});
    ASSERT_TRUE(server);
    const std::string host = c.broken ? "broken.test" : "kept.test";
    const std::string origin =
        "https://" + host + ":" + std::to_string(server->port());
    resolver_.endpoints = {
        test::Endpoints({}, {V4(1, server->port())}, {"h3", "http/1.1"})};
    test::RecordingStreamDelegate* delegate = RequestAndWait(Info(origin));
    ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
    ASSERT_TRUE(quic_.pending);
    requests_.clear();
    delegate = nullptr;
    quic_.Finish(c.quic_result);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.broken,
              env_->server_properties()->IsAlternativeServiceBroken(
                  AlternativeService(NextProto::kProtoQUIC, host,
                                     server->port()),
                  NetworkAnonymizationKey()));
    env_->pool()->CloseIdleStreams("next case");
  }
  requests_.clear();
  env_.reset();
}

// An HTTP/2 alternative where nothing listens fails while the origin
// serves the request: when the request goes, the alternative is broken.
TEST_F(HttpStreamPoolLoopbackTest, FailedAlternativeMarkedBrokenWhenOriginServed) {
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-www"});
  ASSERT_TRUE(server);
  const uint16_t closed_port = test::UnusedLoopbackPort();
  resolver_.endpoints = {test::Endpoints({}, {V4(1, server->port())})};
  resolver_.endpoints_by_target["https://alt.test:" +
                                std::to_string(closed_port)] = {
      test::Endpoints({}, {V4(1, closed_port)})};
  const AlternativeService alternative(NextProto::kProtoHTTP2, "alt.test",
                                       closed_port);
  test::RecordingStreamDelegate* delegate = RequestAndWait(
      Info("https://origin.test:" + std::to_string(server->port()),
           AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
               alternative, base::WallTime::Max())));
  ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
  // The origin's TLS attempt split its time between the TCP and the TLS
  // handshakes.
  const std::pair<std::string, int64_t> counts[] = {
      {"Net.HttpStreamPool.TcpBasedAttemptSuccessTime.Tls", 1},
      {"Net.HttpStreamPool.TcpHandshakeTime.Tls", 1},
      {"Net.HttpStreamPool.TlsHandshakeTime", 1},
      {"Net.HttpStreamPool.TcpHandshakeTime.Tcp", 0},
  };
  for (const auto& [name, count] : counts) {
    int64_t total = 0;
    for (const auto& [value, n] : base::GetHistogramSamplesForTesting(name))
      total += n;
    EXPECT_EQ(count, total) << name;
  }
  // Let the alternative's refused connect come in before the request goes:
  // its group goes once its attempt manager has failed.
  RunUntil([this] { return env_->pool()->group_count() == 1; });
  base::RunLoop().RunUntilIdle();
  // The request already has its stream: the alternative's failure is not
  // reported to it.
  EXPECT_EQ(1, delegate->outcomes);
  EXPECT_FALSE(delegate->error);
  EXPECT_FALSE(env_->server_properties()->IsAlternativeServiceBroken(
      alternative, NetworkAnonymizationKey()));
  requests_.clear();
  EXPECT_TRUE(env_->server_properties()->IsAlternativeServiceBroken(
      alternative, NetworkAnonymizationKey()));
}

// An origin and its HTTP/2 alternative share one HTTP/2 session key. Both
// servers speak h2; the request goes as soon as it has its stream, as a
// transaction's does, and the other group's TLS attempt still connects.
// That connection finds the first one's session under the key and is given
// up for it instead of making a second session for the same key.
TEST_F(HttpStreamPoolLoopbackTest, OriginAndAlternativeBothSpeakingH2ShareOneSession) {
  struct DroppingDelegate : test::RecordingStreamDelegate {
    std::unique_ptr<HttpStreamRequest> request;
    void OnStreamReady(const ProxyDecision& decision,
                       std::unique_ptr<HttpStream> ready) override {
      test::RecordingStreamDelegate::OnStreamReady(decision, std::move(ready));
      request.reset();
    }
  };
  const std::vector<std::string> h2_server = {
      "-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
      test::TlsTestFile("ec-leaf.key"), "-alpn", "h2", "-www"};
  auto origin_server = test::OpensslServer::Start(h2_server);
  auto alt_server = test::OpensslServer::Start(h2_server);
  ASSERT_TRUE(origin_server && alt_server);
  resolver_.endpoints = {test::Endpoints({}, {V4(1, origin_server->port())})};
  resolver_.endpoints_by_target["https://alt.test:" +
                                std::to_string(alt_server->port())] = {
      test::Endpoints({}, {V4(1, alt_server->port())})};
  const std::string origin =
      "https://origin.test:" + std::to_string(origin_server->port());
  DroppingDelegate delegate;
  delegate.request = std::make_unique<HttpStreamRequest>(
      &unserved_helper_,
      SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
      StreamType::HTTP_STREAM);
  env_->pool()->RequestStream(
      delegate.request.get(), &delegate,
      Info(origin, AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
                       AlternativeService(NextProto::kProtoHTTP2, "alt.test",
                                          alt_server->port()),
                       base::WallTime::Max())),
      NetRequestPriority::MEDIUM, {}, true, true);
  RunUntil([&] {
    return delegate.outcomes > 0 && env_->pool()->totals().connecting == 0;
  });
  ASSERT_TRUE(delegate.stream) << delegate.error.value_or(1);
  int64_t sessions = 0;
  for (const auto& [value, n] : base::GetHistogramSamplesForTesting(
           "Net.HttpStreamPool.NewSpdySessionEstablishTime"))
    sessions += n;
  EXPECT_EQ(1, sessions);
  // A later request to the origin is served over that session.
  test::RecordingStreamDelegate* next = RequestAndWait(Info(origin));
  EXPECT_TRUE(next->stream) << next->error.value_or(1);
  delegate.stream.reset();
  requests_.clear();
  env_.reset();
}

// The HTTP/2 alternative's TLS handshake hangs (a listener that never
// accepts) while the origin serves the request; the delegate keeps its
// request. Closing the listener then fails the alternative: the request,
// which has its stream, hears nothing more, and the alternative is marked
// broken when the request goes.
TEST_F(HttpStreamPoolLoopbackTest, AlternativeFailingAfterTheOriginServedIsNotReported) {
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-www"});
  ASSERT_TRUE(server);
  test::UnacceptingListener listener;
  const uint16_t alt_port = listener.port();
  resolver_.endpoints = {test::Endpoints({}, {V4(1, server->port())})};
  resolver_.endpoints_by_target["https://alt.test:" + std::to_string(alt_port)] =
      {test::Endpoints({}, {V4(1, alt_port)})};
  const AlternativeService alternative(NextProto::kProtoHTTP2, "alt.test",
                                       alt_port);
  test::RecordingStreamDelegate* delegate = RequestAndWait(
      Info("https://origin.test:" + std::to_string(server->port()),
           AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
               alternative, base::WallTime::Max())));
  ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
  ASSERT_EQ(2u, env_->pool()->group_count());
  listener.Close();
  RunUntil([this] { return env_->pool()->group_count() == 1; });
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, delegate->outcomes);
  EXPECT_FALSE(delegate->error);
  requests_.clear();
  EXPECT_TRUE(env_->server_properties()->IsAlternativeServiceBroken(
      alternative, NetworkAnonymizationKey()));
}

// A delegate that keeps its request after its stream came: the other job's
// stream, arriving later, is dropped and the delegate hears nothing more.
// Here the HTTP/2 alternative's endpoints arrive once the origin's stream
// was handed over, and its job finds the origin's session under their
// shared key.
TEST_F(HttpStreamPoolLoopbackTest, StreamAfterTheFirstWasHandedOverIsDropped) {
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-alpn", "h2", "-www"});
  ASSERT_TRUE(server);
  const std::string origin =
      "https://origin.test:" + std::to_string(server->port());
  const uint16_t alt_port = test::UnusedLoopbackPort();
  resolver_.mode = test::Mode::kHang;
  resolver_.endpoints_by_target[origin] = {
      test::Endpoints({}, {V4(1, server->port())})};
  auto delegate = std::make_unique<test::RecordingStreamDelegate>();
  auto request = std::make_unique<HttpStreamRequest>(
      &unserved_helper_,
      SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
      StreamType::HTTP_STREAM);
  env_->pool()->RequestStream(
      request.get(), delegate.get(),
      Info(origin, AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
                       AlternativeService(NextProto::kProtoHTTP2, "alt.test",
                                          alt_port),
                       base::WallTime::Max())),
      NetRequestPriority::MEDIUM, {}, true, true);
  resolver_.UpdateEndpoints();
  RunUntil([&] { return delegate->outcomes > 0; });
  ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
  base::RunLoop().RunUntilIdle();
  resolver_.endpoints = {test::Endpoints({}, {V4(1, alt_port)})};
  resolver_.UpdateEndpoints();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, delegate->outcomes);
  EXPECT_TRUE(delegate->stream);
  request.reset();
  delegate->stream.reset();
  env_.reset();
}

}  // namespace
}  // namespace net
