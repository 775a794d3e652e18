/*
 * Drives TlsStreamAttempt against local TLS servers, a silent TCP listener and, for the time
 * limit, a scripted socket under mock time. FakeOwner plays the config provider: its flags choose
 * the answers and its counters show how often it was asked. Tests start an attempt, pump the run
 * loop until a result or a certain stage, then check the socket, the counters, the net log or the
 * trace events.
 */
#include "net/socket/pools/tls_stream_attempt.h"

#include <memory>
#include <string>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_server_socket.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/in_process_tls_server_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::OpensslServer;
using test::TestCompletionCallback;
using test::TlsTestFile;

// The stream pool's side: ready at once or later, with an endpoint or an
// abort.
class FakeOwner : public TlsStreamAttempt::ConfigProvider {
 public:
  void OnTcpHandshakeComplete() override { ++tcp_completions; }
  int WaitForTlsHandshakeReady(NetCompletionCallback callback) override {
    // Counted whether the answer is immediate or not, so a test can show that a retry did not ask
    // again.
    ++waits;
    if (ready) return OK;
    // The test runs this callback itself when it wants the handshake to begin.
    pending = std::move(callback);
    return ERR_IO_PENDING;
  }
  EndpointForTls GetServiceEndpointForTls() override {
    ++endpoint_requests;
    if (abort) return Abort();
    ServiceEndpoint endpoint;
    endpoint.metadata.ech_config_list = ech_config_list;
    endpoint.metadata.trust_anchor_ids = trust_anchor_ids;
    return endpoint;
  }

  // The defaults describe an owner that is ready at once and offers an endpoint without ECH
  // configurations or trust anchors.
  bool ready = true;
  bool abort = false;
  int tcp_completions = 0;
  int waits = 0;
  int endpoint_requests = 0;
  std::vector<uint8_t> ech_config_list;
  std::vector<std::vector<uint8_t>> trust_anchor_ids;
  NetCompletionCallback pending;
};

// Member order matters: context_ takes pointers to verifier_ and security_state_, and params_
// points at context_ and net_log_. Attempts hold pointers to params_ and owner_; as locals of the
// test body they go before the fixture does.
class TlsStreamAttemptTest : public testing::Test {
 protected:
  TlsStreamAttemptTest() {
    params_.client_socket_factory = SocketFactory::GetDefault();
    params_.ssl_client_context = &context_;
    params_.net_log = &net_log_;
    server_ = OpensslServer::Start({"-cert", TlsTestFile("ec-leaf.pem"),
                                    "-key", TlsTestFile("ec-leaf.key"),
                                    "-www"});
  }

  std::unique_ptr<TlsStreamAttempt> MakeAttempt(
      std::optional<base::trace_event::Track> track = std::nullopt,
      std::optional<uint16_t> port = std::nullopt) {
    const uint16_t to = port.value_or(server_->port());
    return std::make_unique<TlsStreamAttempt>(
        &params_, IPEndPoint(IPAddress::IPv4Localhost(), to),
        HostAndPort("localhost", to), SSLConfig(), &owner_, track);
  }

  // "net.stream" events on `track`: phase letter, name and "result".
  static std::vector<std::string> TrackEvents(uint64_t track) {
    namespace te = base::trace_event;
    std::vector<std::string> out;
    for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
      if (event.category != "net.stream" || event.track_uuid != track)
        continue;
      const char phase = event.phase == te::TracePhase::kBegin   ? 'B'
                         : event.phase == te::TracePhase::kEnd   ? 'E'
                         : event.phase == te::TracePhase::kInstant ? 'I'
                                                                  : '?';
      const std::string* result = event.args.Find("result");
      // End events carry no name, which is why the expected strings read "E  0" with two spaces:
      // the letter, an empty name, then the result.
      out.push_back(std::string(1, phase) + " " + event.name +
                    (result ? " " + *result : ""));
    }
    return out;
  }

  // Declared first, so it is destroyed last, after the members that may still have sockets or
  // tasks on it.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  // Gives each test its own histograms, so exact sample counts hold whatever ran before.
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  NetLog net_log_;
  std::unique_ptr<FakeCertVerifier> verifier_ =
      std::make_unique<FakeCertVerifier>(OK);
  FakeTransportSecurityState security_state_;
  SSLClientContext context_{nullptr, verifier_.get(), &security_state_,
                            nullptr};
  StreamAttemptParams params_;
  FakeOwner owner_;
  std::unique_ptr<OpensslServer> server_;
};

TEST_F(TlsStreamAttemptTest, WaitsForTheOwnerThenHandshakes) {
  ASSERT_TRUE(server_);
  // With ready off, the attempt stops after the TCP stage and its callback stays in
  // owner_.pending.
  owner_.ready = false;
  auto attempt = MakeAttempt();
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, attempt->Start(callback.callback()));
  // Run until the TCP stage is over and the attempt waits for the owner.
  for (int i = 0; i < 100000 && !owner_.pending; ++i)
    base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(owner_.pending);
  EXPECT_EQ(1, owner_.tcp_completions);
  // value_or(true) makes a missing key fail the check as well.
  EXPECT_FALSE(base::DictFindBool(attempt->GetInfoAsValue(),
                                  "tls_handshake_started").value_or(true));
  // Resumes the attempt's loop at the handshake step.
  std::move(owner_.pending).Run(OK);
  EXPECT_EQ(OK, callback.WaitForResult());
  std::unique_ptr<StreamSocket> socket = attempt->ReleaseStreamSocket();
  ASSERT_TRUE(socket);
  SSLInfo info;
  EXPECT_TRUE(socket->GetTlsInfo(&info));
  EXPECT_LE(attempt->connect_timing().tls_start,
            attempt->connect_timing().tls_end);
}

// The endpoint's trust anchor ids from DNS are logged with the handshake
// and counted as offered by DNS, though this library cannot request them.
TEST_F(TlsStreamAttemptTest, TrustAnchorIdsFromDnsAreLoggedAndCounted) {
  ASSERT_TRUE(server_);
  owner_.trust_anchor_ids = {{0x20, 0x05}};
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  auto attempt = MakeAttempt();
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(attempt->Start(callback.callback())));
  const auto begins = observer.Find(NetLogEventType::TLS_STREAM_ATTEMPT_CONNECT,
                                    NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, begins.size());
  const std::string* ids =
      base::DictFindString(begins[0]->params, "trust_anchor_ids_from_dns");
  ASSERT_TRUE(ids);
  // Each byte is below 128 and so encodes one whole number: 0x20 is 32 and 0x05 is 5.
  EXPECT_EQ(*ids, "32.5");
  EXPECT_EQ(base::GetHistogramSamplesForTesting("Net.SSL.TrustAnchorIDsResult"),
            (std::map<int64_t, int64_t>{{0, 1}}));
  // The observer is a local, so it has to be unregistered before it goes out of scope.
  net_log_.RemoveObserver(&observer);
}

// An abort comes before the handshake starts, so no certificate reaches the verifier and there is
// no socket to release.
TEST_F(TlsStreamAttemptTest, AbortMarkerEndsTheAttempt) {
  ASSERT_TRUE(server_);
  owner_.abort = true;
  auto attempt = MakeAttempt();
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_ABORTED,
            callback.GetResult(attempt->Start(callback.callback())));
  EXPECT_FALSE(attempt->ReleaseStreamSocket());
  EXPECT_EQ(0, verifier_->requests());
}

// The error is the attempt's result, yet the connected socket can still be released by the caller.
TEST_F(TlsStreamAttemptTest, CertificateErrorHandsOverTheSocket) {
  ASSERT_TRUE(server_);
  FakeCertVerifier rejecting(ERR_CERT_DATE_INVALID);
  SSLClientContext context(nullptr, &rejecting, &security_state_, nullptr);
  params_.ssl_client_context = &context;
  auto attempt = MakeAttempt();
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_CERT_DATE_INVALID,
            callback.GetResult(attempt->Start(callback.callback())));
  EXPECT_TRUE(attempt->ReleaseStreamSocket());
  // The attempt uses params_, which points at the local context. The attempt goes first, then
  // params_ is turned back to the fixture's context.
  attempt.reset();
  params_.ssl_client_context = &context_;
}

// The client starts with the stale key while the server holds just the current one, so the first
// handshake is rejected with retry configurations and the second succeeds. Two TCP completions
// against one wait and one endpoint request show that the second round reused the stored
// configuration.
TEST_F(TlsStreamAttemptTest, EchRetryReconnectsOnceWithoutAskingAgain) {
  const test::EchKey stale = test::EchKey::Make(1, "public.test");
  const test::EchKey current = test::EchKey::Make(2, "public.test");
  test::InProcessTlsServerOptions options;
  options.cert_chain_file = TlsTestFile("ec-leaf.pem");
  options.key_file = TlsTestFile("ec-leaf.key");
  options.ech_keys = {&current};
  // One connection for the rejected round and one for the retry.
  options.connections = 2;
  auto server = test::InProcessTlsServer::Start(options);
  ASSERT_TRUE(server);
  owner_.ech_config_list = stale.config_list;
  auto attempt = std::make_unique<TlsStreamAttempt>(
      &params_, IPEndPoint(IPAddress::IPv4Localhost(), server->port()),
      HostAndPort("localhost", server->port()), SSLConfig(), &owner_);
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(attempt->Start(callback.callback())));
  EXPECT_EQ(2, owner_.tcp_completions);
  EXPECT_EQ(1, owner_.waits);
  EXPECT_EQ(1, owner_.endpoint_requests);
  std::unique_ptr<StreamSocket> socket = attempt->ReleaseStreamSocket();
  ASSERT_TRUE(socket);
  SSLInfo info;
  ASSERT_TRUE(socket->GetTlsInfo(&info));
  // Shows that the second handshake really used ECH and did not merely succeed without it.
  EXPECT_TRUE(info.encrypted_client_hello);
  socket.reset();
  attempt.reset();
  server.reset();
}

// With tracing on, the attempt's stages are slices on the owner's track:
// the nested TCP connect, the wait for the owner, the TLS handshake.
TEST_F(TlsStreamAttemptTest, StagesAreTraceSlicesOnTheOwnersTrack) {
  namespace te = base::trace_event;
  ASSERT_TRUE(server_);
  owner_.ready = false;
  // Only the address of this variable matters: it serves as the identity of the track.
  const int track_owner = 0;
  const te::Track track = te::Track::FromPointer(&track_owner);
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net.stream", true);
  auto attempt = MakeAttempt(track);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, attempt->Start(callback.callback()));
  for (int i = 0; i < 100000 && !owner_.pending; ++i)
    base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(owner_.pending);
  std::move(owner_.pending).Run(OK);
  EXPECT_EQ(OK, callback.WaitForResult());
  // Reset before the events are read, to show that destroying a finished attempt adds no aborted
  // slice.
  attempt.reset();
  te::SetCategoryEnabledForTesting("net.stream", false);
  // The instant event sits between the two slices because the owner was not ready when TCP
  // finished.
  EXPECT_EQ(TrackEvents(track.uuid),
            (std::vector<std::string>{"B TcpConnect", "E  0",
                                      "I WaitForTlsHandshakeReady",
                                      "B TlsConnect", "E  0"}));
  te::ClearTraceEventsForTesting();
}

// An attempt destroyed mid-handshake (the peer accepted TCP and never
// answers) closes its open slices as aborted.
TEST_F(TlsStreamAttemptTest, DestroyedMidHandshakeEndsTheSliceAborted) {
  namespace te = base::trace_event;
  // The test does not call Accept. The kernel completes the TCP connection from the listen
  // backlog, and the ClientHello goes unanswered.
  TcpServerSocket silent(nullptr, NetLogSource());
  ASSERT_EQ(OK, silent.Listen(test::Loopback(0), 5, std::nullopt));
  IPEndPoint address;
  ASSERT_EQ(OK, silent.GetLocalAddress(&address));
  const int track_owner = 0;
  const te::Track track = te::Track::FromPointer(&track_owner);
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net.stream", true);
  auto attempt = MakeAttempt(track, address.port());
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, attempt->Start(callback.callback()));
  // Spins until the attempt reports that TLS has begun. The count is a bound, so a failure shows
  // in the checks below and not as a hang.
  for (int i = 0; i < 100000 && !base::DictFindBool(attempt->GetInfoAsValue(),
                                                    "tls_handshake_started")
                                     .value_or(false);
       ++i) {
    base::RunLoop().RunUntilIdle();
  }
  attempt.reset();
  te::SetCategoryEnabledForTesting("net.stream", false);
  // -3 is ERR_ABORTED, reported by the destructor. There is no wait event here, as the owner was
  // ready at once.
  EXPECT_EQ(TrackEvents(track.uuid),
            (std::vector<std::string>{"B TcpConnect", "E  0", "B TlsConnect",
                                      "E  -3"}));
  // Destroying the attempt does not run the caller's callback.
  EXPECT_FALSE(callback.have_result());
  te::ClearTraceEventsForTesting();
}

// Under mock time, over a scripted TCP socket whose peer never answers the
// ClientHello: the TLS stage has 30 s of its own.
TEST(TlsStreamAttemptTimeoutTest, HandshakeLimit) {
  base::MockTimeEnvironment env;
  NetLog net_log;
  test::ScriptedSocketFactory factory;
  FakeCertVerifier verifier(OK);
  FakeTransportSecurityState security_state;
  SSLClientContext context(nullptr, &verifier, &security_state, nullptr);
  StreamAttemptParams params;
  params.client_socket_factory = &factory;
  params.ssl_client_context = &context;
  params.net_log = &net_log;
  params.tick_clock = env.GetMockTickClock();
  FakeOwner owner;
  TlsStreamAttempt attempt(&params, test::V4(1, 443),
                           HostAndPort("a.test", 443), SSLConfig(), &owner);
  // OK is 0 and net errors are negative, so 1 marks a callback that has not run.
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            attempt.Start(base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                              &result)));
  // One microsecond short of 30 s the result is untouched, and the last microsecond fires the
  // timer. This pins the limit to its exact value.
  env.FastForwardBy(TlsStreamAttempt::kTlsHandshakeTimeout -
                    base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(1, result);
  EXPECT_FALSE(factory.last_socket->written().empty());  // the ClientHello
  env.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(ERR_TIMED_OUT, result);
  EXPECT_FALSE(attempt.ReleaseStreamSocket());
}

}  // namespace
}  // namespace net
