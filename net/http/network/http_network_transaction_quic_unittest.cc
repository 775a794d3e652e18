// The whole road over real QUIC: an HttpNetworkTransaction for an origin
// forced onto QUIC goes through the stream pool, the QUIC session pool, a
// session attempt, a connection from Ngtcp2QuicConnectionFactory and the
// client session to a QuicHttpStream, against gtlsserver on loopback.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/dns/host_resolver.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/log/net_log.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_pool.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net {
namespace {

constexpr char kServerName[] = "quic.test";
constexpr char kOrigin[] = "https://quic.test";
// Another name the server's certificate covers.
constexpr char kOtherName[] = "a.quic.test";
constexpr char kOtherOrigin[] = "https://a.quic.test";

int64_t SamplesOf(const char* histogram, int64_t sample) {
  const auto samples = base::GetHistogramSamplesForTesting(histogram);
  const auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// The samples of `histogram` in every bucket.
int64_t AllSamplesOf(const char* histogram) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(histogram))
    total += count;
  return total;
}

constexpr char kEncryptionEstablished[] = "Net.QuicSession.EncryptionEstablishedTime";

// Every name is the server on 127.0.0.1: no name leaves the machine. The
// switch that sends requests to the stream pool is on.
void PointAtLoopback(test::FakeEndpointResolver& resolver, uint16_t port) {
  resolver.endpoints = {
      test::Endpoints({}, {IPEndPoint(IPAddress(127, 0, 0, 1), port)})};
}

// The verifier chain, whose observers the test can tell of a change (as
// new trust data would).
class ChangingCertVerifier : public CertVerifier {
 public:
  explicit ChangingCertVerifier(std::unique_ptr<CertVerifier> inner)
      : inner_(std::move(inner)) {}

  int Verify(const CertVerifyRequestParams& params,
             CertVerifyResult* verify_result, NetCompletionCallback callback,
             std::unique_ptr<CertVerifierRequest>* out_request,
             const SourcedNetLog& net_log) override {
    return inner_->Verify(params, verify_result, std::move(callback),
                          out_request, net_log);
  }
  void Verify2QwacBinding(const std::string& binding,
                          const std::string& hostname,
                          const X509CertificateRef& tls_certificate,
                          QwacCallback callback,
                          const SourcedNetLog& net_log) override {
    inner_->Verify2QwacBinding(binding, hostname, tls_certificate,
                               std::move(callback), net_log);
  }
  void SetConfig(const CertVerifierConfig& config) override {
    inner_->SetConfig(config);
  }
  void AddObserver(CertVerifierObserver* observer) override {
    observers_.push_back(observer);
  }
  void RemoveObserver(CertVerifierObserver* observer) override {
    std::erase(observers_, observer);
  }
  void NotifyChanged() {
    const std::vector<CertVerifierObserver*> snapshot = observers_;
    for (CertVerifierObserver* observer : snapshot)
      observer->OnCertVerifierChanged();
  }

 private:
  std::unique_ptr<CertVerifier> inner_;
  std::vector<CertVerifierObserver*> observers_;
};

class QuicWholeRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs_.Make(kServerName, {kOtherName}))
        << "the certificates were not made";
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    for (int i = 0; i < 2000; ++i) file_ += "row " + std::to_string(i) + "\n";
    ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), file_));
    base::ThreadPool::CreateAndStartInstance("QuicWholeRoadTest");
    pki::CertErrors errors;
    CertVerifyProcInstanceParams instance;
    auto ca = pki::ParsedCertificate::CreateFromBytes(
        pki::der::Input(certs_.ca_der()), {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    instance.additional_trust_anchors.push_back(ca);
    verifier_ = std::make_unique<ChangingCertVerifier>(
        MakeVerifierChain(CertVerifyProcImplParams(), instance));
    // A request for the origin goes to the server, QUIC forced on.
    quic_context_.params()->origins_to_force_quic_on.insert(
        HostAndPort(kServerName, 443));
  }

  void TearDown() override {
    session_.reset();
    QuicCryptoClientConfig::SetTlsZeroRttDisabled(false);
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  void StartServer(const std::vector<std::string>& args = {}) {
    server_.Start(certs_, docroot_.GetPath().value(), args);
    PointAtLoopback(resolver_, server_.port());
  }

  HttpNetworkSession* Session() {
    if (!session_) {
      HttpNetworkSessionContext context;
      context.client_socket_factory = SocketFactory::GetDefault();
      context.host_resolver = &resolver_;
      context.cert_verifier = verifier_.get();
      context.transport_security_state = &security_state_;
      context.http_server_properties = &server_properties_;
      context.net_log = &net_log_;
      context.quic_connection_factory = &factory_;
      context.quic_crypto_client_stream_factory = factory_.crypto_stream_factory();
      context.quic_clock = factory_.clock();
      context.quic_context = &quic_context_;
      session_ = std::make_unique<HttpNetworkSession>(HttpNetworkSessionParams(),
                                                      context);
    }
    return session_.get();
  }
  QuicSessionPool* quic_pool() { return Session()->quic_session_pool(); }

  struct Result {
    int rv = ERR_UNEXPECTED;
    int status = 0;
    std::string body;
    std::string alpn;
    int32_t connection_info = 0;
    QuicErrorCode quic_error = QUIC_NO_ERROR;
    // The stream came on a session that had carried one before.
    bool reused = false;
  };
  // One GET of `path` of `origin` through a network transaction, to the
  // end of its body. Every wait is bounded by the connection's handshake
  // and idle limits.
  Result Get(const std::string& path, const std::string& origin = kOrigin) {
    Result result;
    HttpRequestInfo request;
    request.url = url::CanonicalURL(origin + path);
    request.method = "GET";
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, Session());
    test::TestCompletionCallback callback;
    result.rv = callback.GetResult(trans.Start(
        &request, callback.callback(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::URL_REQUEST)));
    if (result.rv != OK) {
      NetErrorDetails details;
      trans.FillErrorDetails(&details);
      result.quic_error = static_cast<QuicErrorCode>(details.quic_connection_error);
      return result;
    }
    const HttpResponseInfo* response = trans.ResponseInfo();
    result.status = response->headers ? response->headers->response_code() : 0;
    result.alpn = response->alpn_negotiated_protocol;
    result.connection_info = response->connection_info;
    LoadTimingRecord timing;
    if (trans.LoadTiming(&timing)) result.reused = timing.socket_reused;
    auto buffer = SizedNetBuffer::Create(65536);
    for (;;) {
      const int rv = callback.GetResult(
          trans.Read(buffer.get(), buffer->size(), callback.callback()));
      if (rv < 0) {
        result.rv = rv;
        break;
      }
      if (rv == 0) break;
      result.body.append(buffer->data(), static_cast<size_t>(rv));
    }
    return result;
  }

  // Runs the IO loop until `done` holds or `limit` passes.
  template <typename Condition>
  bool RunUntil(Condition done, base::TimeDelta limit) {
    const base::MonotonicTime deadline = base::MonotonicNow() + limit;
    while (!done() && base::MonotonicNow() < deadline) {
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
      loop.Run();
    }
    return done();
  }

  size_t CountInLog(const std::string& needle) {
    const std::string log = server_.Log();
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos;
         at = log.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  std::string file_;
  test::GtlsServer server_;
  NetLog net_log_;
  std::unique_ptr<ChangingCertVerifier> verifier_;
  FakeTransportSecurityState security_state_;
  HttpServerProperties server_properties_;
  test::FakeEndpointResolver resolver_;
  QuicContext quic_context_;
  Ngtcp2QuicConnectionFactory factory_;
  std::unique_ptr<HttpNetworkSession> session_;
};

// The forced origin's requests go over QUIC, on one session: the file
// whole, a generated body, a missing file.
TEST_F(QuicWholeRoadTest, TransactionsForAForcedOriginGoOverQuic) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(quic_pool()->can_create_sessions());

  Result a = Get("/a.txt");
  ASSERT_EQ(OK, a.rv) << server_.Log().substr(0, 3000);
  EXPECT_EQ(200, a.status);
  EXPECT_TRUE(file_ == a.body) << "the body differs from the file";
  EXPECT_EQ("h3", a.alpn);
  EXPECT_EQ(ConnectionInfoFromQuicVersion(kQuicVersionRfcV1), a.connection_info);
  EXPECT_FALSE(a.reused);

  Result big = Get("/1000000");
  ASSERT_EQ(OK, big.rv);
  EXPECT_EQ(1000000u, big.body.size());
  EXPECT_TRUE(big.reused);
  Result missing = Get("/missing.txt");
  ASSERT_EQ(OK, missing.rv);
  EXPECT_EQ(404, missing.status);

  EXPECT_EQ(1, factory_.connections_made());
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
  EXPECT_EQ(1u, quic_pool()->num_active_crypto_configs());
  EXPECT_NE(std::string::npos, server_.Log().find(":path: /a.txt"))
      << server_.Log().substr(0, 3000);
}

// A change of the session's certificate verifier reaches the QUIC session
// pool: its session takes no new request, and the next one gets a new
// session verified afresh.
TEST_F(QuicWholeRoadTest, AVerifierChangeDrainsTheQuicSessions) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(OK, Get("/a.txt").rv);
  ASSERT_EQ(1u, quic_pool()->active_sessions().size());
  const int64_t before = SamplesOf(
      "Net.QuicActiveSessionCount.CertVerifierChanged", 1);
  verifier_->NotifyChanged();
  EXPECT_EQ(before + 1, SamplesOf(
                            "Net.QuicActiveSessionCount.CertVerifierChanged", 1));
  EXPECT_TRUE(quic_pool()->active_sessions().empty());

  Result again = Get("/a.txt");
  ASSERT_EQ(OK, again.rv);
  EXPECT_TRUE(file_ == again.body);
  EXPECT_FALSE(again.reused);
  EXPECT_EQ(2, factory_.connections_made());
  EXPECT_EQ(1u, quic_pool()->active_sessions().size());
}

// A new session to the server offers the ticket the first one got, and
// sends early data in 0-RTT packets. Each session records when its
// encryption was established once: the first at its 1-RTT key, the second
// at its early-data key.
TEST_F(QuicWholeRoadTest, ANewSessionResumesTlsWithEarlyData) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  const int64_t established = AllSamplesOf(kEncryptionEstablished);
  ASSERT_EQ(OK, Get("/a.txt").rv);
  EXPECT_EQ(established + 1, AllSamplesOf(kEncryptionEstablished));
  Ngtcp2QuicConnection* first = factory_.last_connection();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->session_resumed());
  EXPECT_EQ(0u, CountInLog("type=0RTT"));
  quic_pool()->CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  EXPECT_EQ(0u, quic_pool()->num_all_sessions());

  Result again = Get("/a.txt");
  ASSERT_EQ(OK, again.rv);
  EXPECT_TRUE(file_ == again.body);
  EXPECT_EQ(2, factory_.connections_made());
  Ngtcp2QuicConnection* second = factory_.last_connection();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->session_resumed());
  EXPECT_TRUE(second->early_data_attempted());
  EXPECT_EQ(established + 2, AllSamplesOf(kEncryptionEstablished));
  // The first flight carries early data: the HTTP/3 control streams. The
  // library sends 0-RTT packets only there, and on loopback the request
  // comes after the server's answer.
  EXPECT_GT(CountInLog("type=0RTT"), 0u) << server_.Log().substr(0, 3000);
}

// The wall clock's second turns between the ticket and its use, less than a
// second after the ticket came. The library's age in whole seconds would
// say a second, more than the server counts, and the server would refuse
// the early data; the age offered keeps to what passed.
TEST_F(QuicWholeRoadTest, EarlyDataIsTakenWhenTheClocksSecondTurnedSinceTheTicket) {
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(OK, Get("/a.txt").rv);
  // The ticket came before the body's end.
  const int64_t second = base::WallTimeToUnixMillis(base::WallClockNow()) / 1000;
  quic_pool()->CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  ASSERT_TRUE(RunUntil(
      [&] { return base::WallTimeToUnixMillis(base::WallClockNow()) / 1000 > second; },
      base::TimeDelta::FromSeconds(2)));

  Result again = Get("/a.txt");
  ASSERT_EQ(OK, again.rv);
  EXPECT_EQ(2, factory_.connections_made()) << "a refused early start costs a connection";
  Ngtcp2QuicConnection* second_connection = factory_.last_connection();
  ASSERT_TRUE(second_connection);
  EXPECT_TRUE(second_connection->session_resumed());
  EXPECT_TRUE(second_connection->early_data_attempted());
  EXPECT_GT(CountInLog("type=0RTT"), 0u) << server_.Log().substr(0, 3000);
}

TEST_F(QuicWholeRoadTest, DisabledZeroRttStillResumesButSendsNoEarlyData) {
  quic_context_.params()->disable_tls_zero_rtt = true;
  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  const int64_t established = AllSamplesOf(kEncryptionEstablished);
  ASSERT_EQ(OK, Get("/a.txt").rv);
  quic_pool()->CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  ASSERT_EQ(OK, Get("/a.txt").rv);
  Ngtcp2QuicConnection* second = factory_.last_connection();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->session_resumed());
  EXPECT_FALSE(second->early_data_attempted());
  // Both established their encryption at the 1-RTT key.
  EXPECT_EQ(established + 2, AllSamplesOf(kEncryptionEstablished));
  EXPECT_EQ(0u, CountInLog("type=0RTT"));
}

// The server's idle limit ends the session with NETWORK_IDLE_TIMEOUT; the
// pool forgets it and the next request gets a new one. The limit is three
// seconds so that a handshake slowed by a loaded machine does not meet it.
TEST_F(QuicWholeRoadTest, IdleTimeoutEndsTheSessionAndThePoolForgetsIt) {
  StartServer({"--timeout=3s"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(OK, Get("/a.txt").rv);
  Ngtcp2QuicConnection* first = factory_.last_connection();
  ASSERT_TRUE(first);
  EXPECT_EQ(1u, quic_pool()->active_sessions().size());
  ASSERT_TRUE(RunUntil([&] { return quic_pool()->all_sessions().empty(); },
                       base::TimeDelta::FromSeconds(15)));
  EXPECT_TRUE(quic_pool()->active_sessions().empty());
  EXPECT_TRUE(quic_pool()->ip_aliases().empty());
  EXPECT_EQ(nullptr, factory_.last_connection()) << "the connection is gone";
  ASSERT_EQ(OK, Get("/a.txt").rv);
  EXPECT_EQ(2, factory_.connections_made());
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
}

// A server that never answers: the shortened handshake limit ends the
// attempt, and the transaction fails instead of waiting.
TEST_F(QuicWholeRoadTest, ASilentServerEndsWithTheHandshakeLimit) {
  quic_context_.params()->max_time_before_crypto_handshake =
      base::TimeDelta::FromMilliseconds(800);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  PointAtLoopback(resolver_, ntohs(address.sin_port));
  const base::MonotonicTime start = base::MonotonicNow();
  Result result = Get("/a.txt");
  const base::TimeDelta took = base::MonotonicNow() - start;
  close(fd);
  EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, result.rv);
  EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, result.quic_error);
  EXPECT_EQ(1, factory_.connections_made());
  EXPECT_GE(took, base::TimeDelta::FromMilliseconds(800));
  EXPECT_TRUE(RunUntil([&] { return quic_pool()->all_sessions().empty(); },
                       base::TimeDelta::FromSeconds(5)));
}

// An origin that the server lists in its ORIGIN frame (and that its
// certificate covers) is served by the session to the first origin: its
// request takes that session before any host resolution of its own, and
// no second connection is made.
TEST_F(QuicWholeRoadTest, AnOriginInTheServersOriginFrameTakesItsSession) {
  quic_context_.params()->origins_to_force_quic_on.insert(HostAndPort(kOtherName, 443));
  test::Http3TestServer server;
  server.SendOriginFrame({kOtherOrigin});
  ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
  PointAtLoopback(resolver_, server.port());
  const int64_t origin_frames = AllSamplesOf("Net.QuicSession.NumReceivedOrigins");
  // The server answers 404 to every GET.
  const Result first = Get("/");
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ(404, first.status);
  EXPECT_TRUE(RunUntil(
      [&] {
        return AllSamplesOf("Net.QuicSession.NumReceivedOrigins") > origin_frames;
      },
      base::TimeDelta::FromSeconds(5)));

  const Result other = Get("/", kOtherOrigin);
  ASSERT_EQ(OK, other.rv);
  EXPECT_EQ(404, other.status);
  EXPECT_TRUE(other.reused);
  EXPECT_EQ(1, factory_.connections_made());
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
  EXPECT_TRUE(server.HasLog(std::string("request GET  / ") + kOtherName));
  for (const std::string& asked : resolver_.asked)
    EXPECT_EQ(std::string::npos, asked.find(kOtherName)) << asked;
}

}  // namespace
}  // namespace net
