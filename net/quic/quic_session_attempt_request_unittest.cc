// The QUIC session pool's attempt owners for the HTTP stream pool, over the
// scripted QUIC library: requests grouped by alias key, one attempt per
// endpoint, completion of a key's requests together.

#include "net/quic/quic_session_attempt_request.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/x509_certificate.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/quic/host_certificate_for_testing.h"

namespace net {
namespace {

using test::FakeQuicConnection;
using test::Results;

// A leaf for a.test and b.test, made once by the openssl command.
X509CertificateRef TwoHostCertificate() {
  static const X509CertificateRef cert =
      test::MakeHostCertificate("quic_owner_cert", "DNS:a.test,DNS:b.test");
  return cert;
}

QuicSessionAliasKey AliasFor(const char* host) {
  QuicSessionKey key;
  key.server_id = QuicServerId(host, 443);
  return {url::SchemeHostPortTuple("https", host, 443,
                                   url::SchemeHostPortTuple::kAlreadyCanonicalized),
          key};
}

QuicEndpoint EndpointAt(uint8_t last) {
  return {kQuicVersionRfcV1, IPEndPoint(IPAddress(127, 0, 0, last), 443), {}};
}

class FakeDatagramSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    return std::make_unique<test::FakeDatagramClientSocket>();
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    return nullptr;
  }
};

class QuicSessionAttemptOwnerTest : public testing::Test {
 protected:
  QuicSessionAttemptOwnerTest() { MakePool(); }

  void MakePool(bool origin_pooling = false) {
    QuicSessionPool::Options options;
    options.enable_origin_frame_pooling = origin_pooling;
    options.session_config.enable_origin_frame = true;
    pool_.reset();
    pool_ = std::make_unique<QuicSessionPool>(
        &net_log_, &resolver_, &sockets_, &properties_, &crypto_,
        &connections_, &clock_, env_.GetMockTickClock(), options);
  }

  // A request for `host` to `endpoint`; its result lands in `results`.
  std::unique_ptr<QuicSessionAttemptRequest> Request(const char* host,
                                                     const QuicEndpoint& endpoint,
                                                     Results& results, int* rv) {
    auto request = pool_->CreateSessionAttemptRequest(AliasFor(host));
    *rv = request->RequestSession(
        endpoint, env_.NowTicks(), env_.NowTicks(), /*use_dns_aliases=*/true,
        {}, SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
        results.Callback());
    return request;
  }

  QuicClientSession* SessionAt(size_t index) {
    return static_cast<QuicClientSession*>(crypto_.sessions.at(index));
  }
  // The handshake of `session` completes with a certificate for a.test and
  // b.test.
  void FinishHandshake(QuicClientSession* session) {
    QuicClientSession::ProofVerifyDetails details;
    details.cert_verify_result.verified_cert = TwoHostCertificate();
    session->OnVerifyDetails(details);
    test::CompleteHandshake(session);
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::FakeQuicClock clock_;
  test::FakeCryptoClientStreamFactory crypto_;
  test::FakeQuicConnectionFactory connections_;
  FakeDatagramSocketFactory sockets_;
  test::ScriptedHostResolver resolver_;
  HttpServerProperties properties_{nullptr, nullptr, env_.GetMockTickClock(),
                                   env_.GetMockClock()};
  std::unique_ptr<QuicSessionPool> pool_;
};

// Two requests for one key and endpoint share one attempt and complete
// together with its session; the owner then goes.
TEST_F(QuicSessionAttemptOwnerTest, SameEndpointSharesOneAttempt) {
  Results first_results, second_results;
  int rv = 0;
  auto first = Request("a.test", EndpointAt(1), first_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  auto second = Request("a.test", EndpointAt(1), second_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  EXPECT_EQ(1, connections_.connections_made);
  EXPECT_EQ(1u, pool_->num_session_attempt_owners());

  FinishHandshake(SessionAt(0));
  EXPECT_EQ(std::vector<int>{OK}, first_results.values);
  EXPECT_EQ(std::vector<int>{OK}, second_results.values);
  EXPECT_EQ(SessionAt(0), first->session());
  EXPECT_EQ(SessionAt(0), second->session());
  EXPECT_TRUE(first->completed());
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
  EXPECT_TRUE(pool_->HasActiveSession(AliasFor("a.test").session_key));
}

// Requests for one key but other endpoints race attempts of their own; the
// first success serves every request of the key and ends the others.
TEST_F(QuicSessionAttemptOwnerTest, FirstSuccessServesTheKey) {
  Results results[3];
  int rv = 0;
  auto first = Request("a.test", EndpointAt(1), results[0], &rv);
  auto second = Request("a.test", EndpointAt(2), results[1], &rv);
  QuicEndpoint other_metadata = EndpointAt(2);
  other_metadata.metadata.supported_protocol_alpns = {"h3"};
  auto third = Request("a.test", other_metadata, results[2], &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  EXPECT_EQ(3, connections_.connections_made)
      << "other metadata is another endpoint";

  FinishHandshake(SessionAt(1));
  for (const Results& r : results) EXPECT_EQ(std::vector<int>{OK}, r.values);
  EXPECT_EQ(SessionAt(1), first->session());
  EXPECT_EQ(SessionAt(1), third->session());
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
  // The losing sessions finish their handshakes with no attempt to hear.
  FinishHandshake(SessionAt(0));
  EXPECT_EQ(std::vector<int>{OK}, results[0].values);
}

// A synchronous failure while another attempt of the key runs leaves the
// request waiting; the last attempt's failure ends both with its details.
TEST_F(QuicSessionAttemptOwnerTest, FailuresWaitForTheLastAttempt) {
  Results first_results, second_results;
  int rv = 0;
  auto first = Request("a.test", EndpointAt(1), first_results, &rv);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  crypto_.outcome.connect_ok = false;
  auto second = Request("a.test", EndpointAt(2), second_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv) << "the first attempt still runs";
  EXPECT_FALSE(second->completed());

  static_cast<FakeQuicConnection*>(SessionAt(0)->connection())
      ->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "slow");
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, first_results.values);
  EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, second_results.values);
  EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT,
            second->error_details().quic_connection_error);
  EXPECT_EQ(nullptr, second->session());
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
}

// The only attempt failing at once completes the request before
// RequestSession returns, and its callback is never run.
TEST_F(QuicSessionAttemptOwnerTest, SynchronousFailureOfTheOnlyAttempt) {
  crypto_.outcome.connect_ok = false;
  Results results;
  int rv = 0;
  auto request = Request("a.test", EndpointAt(1), results, &rv);
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED, rv);
  EXPECT_TRUE(request->completed());
  EXPECT_TRUE(results.values.empty());
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
}

// A destroyed request leaves its owner; the last one takes the owner and
// its attempt away, and the attempt's session no longer reaches anyone.
TEST_F(QuicSessionAttemptOwnerTest, DestroyedRequestsDetach) {
  Results first_results, second_results;
  int rv = 0;
  auto first = Request("a.test", EndpointAt(1), first_results, &rv);
  auto second = Request("a.test", EndpointAt(1), second_results, &rv);
  first.reset();
  EXPECT_EQ(1u, pool_->num_session_attempt_owners());
  second.reset();
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
  FinishHandshake(SessionAt(0));
  EXPECT_TRUE(first_results.values.empty());
  EXPECT_TRUE(second_results.values.empty());

  EXPECT_FALSE(pool_->HasActiveSession(AliasFor("a.test").session_key))
      << "an abandoned attempt activates nothing";

  // Once a session is active for the key, a request is served at once,
  // with no attempt, and a completed request goes without the pool.
  Results third_results;
  auto third = Request("a.test", EndpointAt(1), third_results, &rv);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  FinishHandshake(SessionAt(1));
  ASSERT_EQ(std::vector<int>{OK}, third_results.values);
  auto fourth = Request("a.test", EndpointAt(3), third_results, &rv);
  EXPECT_EQ(OK, rv);
  EXPECT_EQ(SessionAt(1), fourth->session());
  EXPECT_EQ(2, connections_.connections_made);
  fourth.reset();
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
}

// A callback that destroys the next waiting request, or asks again for
// the same key, while the owner hands out its result.
TEST_F(QuicSessionAttemptOwnerTest, CallbacksDuringCompletion) {
  for (const bool ask_again : {false, true}) {
    SCOPED_TRACE(ask_again ? "asks again" : "destroys the other");
    MakePool();
    crypto_.outcome.connect_ok = true;
    crypto_.sessions.clear();
    std::unique_ptr<QuicSessionAttemptRequest> requests[2];
    std::vector<int> values[2];
    std::unique_ptr<QuicSessionAttemptRequest> again;
    Results again_results;
    int again_rv = 1;
    for (int i = 0; i < 2; ++i) {
      requests[i] = pool_->CreateSessionAttemptRequest(AliasFor("a.test"));
      ASSERT_EQ(ERR_IO_PENDING,
                requests[i]->RequestSession(
                    EndpointAt(1), env_.NowTicks(), env_.NowTicks(), true, {},
                    SourcedNetLog::Unbound(), base::BindSingleUse([&, i](int rv) {
                      values[i].push_back(rv);
                      if (ask_again && !again) {
                        again = pool_->CreateSessionAttemptRequest(
                            AliasFor("a.test"));
                        again_rv = again->RequestSession(
                            EndpointAt(2), env_.NowTicks(), env_.NowTicks(),
                            true, {}, SourcedNetLog::Unbound(),
                            again_results.Callback());
                      } else if (!ask_again) {
                        requests[1 - i].reset();
                      }
                    })));
    }
    static_cast<FakeQuicConnection*>(SessionAt(0)->connection())
        ->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "slow");
    env_.RunUntilIdle();
    if (ask_again) {
      EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, values[0]);
      EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, values[1]);
      EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, again_rv)
          << "a request joining a finishing owner gets its result";
      EXPECT_TRUE(again_results.values.empty());
      EXPECT_EQ(1u, crypto_.sessions.size()) << "no new attempt";
    } else {
      EXPECT_EQ(1u, values[0].size() + values[1].size());
    }
    EXPECT_EQ(0u, pool_->num_session_attempt_owners());
  }
}

// A session that announces a pending key's origin in an ORIGIN frame
// serves that key's requests before their own attempt finishes.
TEST_F(QuicSessionAttemptOwnerTest, NewOriginsServePendingKeys) {
  MakePool(/*origin_pooling=*/true);
  Results a_results, b_results;
  int rv = 0;
  auto a = Request("a.test", EndpointAt(1), a_results, &rv);
  FinishHandshake(SessionAt(0));
  ASSERT_EQ(std::vector<int>{OK}, a_results.values);
  auto b = Request("b.test", EndpointAt(2), b_results, &rv);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  ASSERT_EQ(2u, crypto_.sessions.size());

  SessionAt(0)->OnOriginFrame({"https://c.test"});
  EXPECT_TRUE(b_results.values.empty()) << "not b.test's origin";
  SessionAt(0)->OnOriginFrame({"https://b.test"});
  EXPECT_EQ(std::vector<int>{OK}, b_results.values);
  EXPECT_EQ(SessionAt(0), b->session());
  EXPECT_EQ(0u, pool_->num_session_attempt_owners());
}

// A pool destroyed with waiting requests ends them with ERR_ABORTED.
TEST_F(QuicSessionAttemptOwnerTest, PoolShutdownAbortsWaitingRequests) {
  Results a_results, b_results;
  int rv = 0;
  auto a = Request("a.test", EndpointAt(1), a_results, &rv);
  auto b = Request("b.test", EndpointAt(2), b_results, &rv);
  EXPECT_EQ(2u, pool_->num_session_attempt_owners());
  pool_.reset();
  EXPECT_EQ(std::vector<int>{ERR_ABORTED}, a_results.values);
  EXPECT_EQ(std::vector<int>{ERR_ABORTED}, b_results.values);
  EXPECT_TRUE(a->completed());
}

}  // namespace
}  // namespace net
