#include "net/quic/quic_session_pool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/feature_list.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/quic/quic_http_stream.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_database.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/cert/x509_certificate.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/ssl/ssl_client_context.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_session_request.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_config.h"
#include "net/quic/quic_session_pool_test_util.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/quic/host_certificate_for_testing.h"

namespace net {
namespace {

using test::FakeQuicConnection;
using test::Results;

using test::FakeDatagramSocketFactory;
using test::HistogramCount;
using test::KeyFor;
using test::MultiHostCertificate;
using test::Origin;
using test::RequestWithKey;

IPEndPoint Loopback(uint8_t last) { return test::LoopbackAddress(last); }

using QuicSessionPoolTest = test::QuicSessionPoolTestBase;

// Two requests share one job; destroying one leaves the other attached,
// and a later request is served by the session at once.
TEST_F(QuicSessionPoolTest, RequestsShareOneJobAndThenTheSession) {
  MakePool();
  Results first_results, second_results, third_results;
  int rv = 0;
  auto first = Request("a.test", first_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  auto second = Request("a.test", second_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  EXPECT_EQ(1u, pool_->num_active_jobs());
  EXPECT_EQ(1, connections_.connections_made);
  EXPECT_EQ(1u, pool_->connectivity_monitor().num_active_sessions());
  first.reset();

  FinishHandshake();
  EXPECT_TRUE(first_results.values.empty());
  EXPECT_EQ(std::vector<int>{OK}, second_results.values);
  EXPECT_EQ(0u, pool_->num_active_jobs());
  std::unique_ptr<QuicClientSession::Handle> handle =
      second->ReleaseSessionHandle();
  ASSERT_TRUE(handle);
  IPEndPoint peer;
  EXPECT_EQ(OK, handle->GetPeerAddress(&peer));
  EXPECT_EQ(Loopback(1), peer);
  EXPECT_EQ(0, second->GetTimeDelayForWaitingJob().InMicroseconds())
      << "a completed request no longer asks the pool";

  auto third = Request("a.test", third_results, &rv);
  EXPECT_EQ(OK, rv);
  EXPECT_TRUE(third->ReleaseSessionHandle());
  EXPECT_EQ(1, connections_.connections_made);
}

int64_t SampleTotal(const std::string& name) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// An attempt whose handshake ends later records how long the handshake and
// the whole attempt took, under Success or Failure by the outcome.
TEST_F(QuicSessionPoolTest, AttemptRecordsHandshakeAndCompletionTimes) {
  for (const bool success : {true, false}) {
    SCOPED_TRACE(success ? "success" : "failure");
    MakePool();
    const std::string outcome = success ? "Success" : "Failure";
    const std::string crypto = "Net.QuicSessionAttempt.CryptoConnectTime." + outcome;
    const std::string complete = "Net.QuicSessionAttempt.CompleteTime." + outcome;
    const int64_t crypto_before = SampleTotal(crypto);
    const int64_t complete_before = SampleTotal(complete);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    ASSERT_EQ(ERR_IO_PENDING, rv);
    EXPECT_EQ(crypto_before, SampleTotal(crypto));
    if (success) {
      FinishHandshake();
    } else {
      ConnectionOf(LastSession())->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "slow");
    }
    env_.RunUntilIdle();
    ASSERT_EQ(1u, results.values.size());
    EXPECT_EQ(success, results.values[0] == OK);
    EXPECT_EQ(crypto_before + 1, SampleTotal(crypto));
    EXPECT_EQ(complete_before + 1, SampleTotal(complete));
  }
}

// A request whose callback destroys the other waiting request: the other
// is cancelled, never called.
TEST_F(QuicSessionPoolTest, CallbackDestroysAnotherRequest) {
  MakePool();
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  resolver_.answer.mode = test::Mode::kAsync;
  std::unique_ptr<QuicSessionRequest> requests[2];
  std::vector<int> results[2];
  for (int i = 0; i < 2; ++i) {
    requests[i] = std::make_unique<QuicSessionRequest>(pool_.get());
    ASSERT_EQ(ERR_IO_PENDING,
              RequestWithKey(*requests[i],
                  Origin("a.test"), kQuicVersionRfcV1, KeyFor("a.test"),
                  NetRequestPriority::MEDIUM, SourcedNetLog::Unbound(),
                  &details_, base::BindSingleUse([&, i](int rv) {
                    results[i].push_back(rv);
                    requests[1 - i].reset();
                  })));
  }
  env_.RunUntilIdle();
  EXPECT_EQ(1u, results[0].size() + results[1].size());
  EXPECT_EQ(0u, pool_->num_active_jobs());
}

TEST_F(QuicSessionPoolTest, ResolutionFailures) {
  const struct {
    const char* name;
    test::Mode mode;
    int error;
    std::vector<std::string> alpns;
    int expected;
  } cases[] = {
      {"resolver error, sync", test::Mode::kSync, ERR_NAME_NOT_RESOLVED, {},
       ERR_NAME_NOT_RESOLVED},
      {"no QUIC ALPN, sync", test::Mode::kSync, OK, {"h2"},
       ERR_DNS_NO_MATCHING_SUPPORTED_ALPN},
      {"no QUIC ALPN, async", test::Mode::kAsync, OK, {"h2", "http/1.1"},
       ERR_DNS_NO_MATCHING_SUPPORTED_ALPN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool();
    resolver_.answer.mode = c.mode;
    resolver_.answer.error = c.error;
    resolver_.answer.groups = {test::Group({Loopback(1)}, c.alpns)};
    Results results, resolution;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    if (c.mode == test::Mode::kAsync) {
      ASSERT_EQ(ERR_IO_PENDING, rv);
      EXPECT_TRUE(request->WaitForHostResolution(resolution.Callback()));
      env_.RunUntilIdle();
      EXPECT_EQ(std::vector<int>{c.expected}, resolution.values);
      EXPECT_EQ(std::vector<int>{c.expected}, results.values);
      EXPECT_FALSE(request->WaitForHostResolution(resolution.Callback()))
          << "resolution was already reported";
    } else {
      EXPECT_EQ(c.expected, rv);
    }
    EXPECT_EQ(0, connections_.connections_made);
    EXPECT_EQ(0u, pool_->num_active_jobs());
  }
}

// A job without a version: a key that requires the version from DNS HTTPS
// ALPN hints skips an address record without hints (-811, nothing
// attempted), and takes the version the hints name; other keys fall back
// to the first supported version.
TEST_F(QuicSessionPoolTest, VersionFromDnsHttpsAlpn) {
  const struct {
    const char* name;
    bool require_dns_https_alpn;
    std::vector<std::string> alpns;
    int expected;
  } cases[] = {
      {"required, address record", true, {}, ERR_DNS_NO_MATCHING_SUPPORTED_ALPN},
      {"required, no h3 hint", true, {"h2"}, ERR_DNS_NO_MATCHING_SUPPORTED_ALPN},
      {"required, h3 hint", true, {"h2", "h3"}, ERR_IO_PENDING},
      {"not required, address record", false, {}, ERR_IO_PENDING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakePool();
    resolver_.answer.mode = test::Mode::kSync;
    resolver_.answer.groups = {test::Group({Loopback(1)}, c.alpns)};
    QuicSessionKey key = KeyFor("a.test");
    key.require_dns_https_alpn = c.require_dns_https_alpn;
    Results results;
    const int before = connections_.connections_made;
    QuicSessionRequest request(pool_.get());
    EXPECT_EQ(c.expected,
              RequestWithKey(request, Origin("a.test"), /*version=*/0, key,
                              NetRequestPriority::MEDIUM, SourcedNetLog::Unbound(),
                              &details_, results.Callback()));
    EXPECT_EQ(c.expected == ERR_IO_PENDING ? 1 : 0,
              connections_.connections_made - before);
  }
}

// The fallback version is the first of the pool's own list, not of the
// built-in default list.
TEST_F(QuicSessionPoolTest, AJobWithoutAVersionTakesThePoolsFirstVersion) {
  constexpr QuicVersion kConfigured = 0xff00001d;
  ASSERT_NE(kConfigured, DefaultSupportedQuicVersions().front());
  QuicSessionPool::Options options;
  options.supported_versions = {kConfigured, kQuicVersionRfcV1};
  MakePool(options);
  resolver_.answer.mode = test::Mode::kSync;
  resolver_.answer.groups = {test::Group({Loopback(1)}, {})};
  Results results;
  QuicSessionRequest request(pool_.get());
  ASSERT_EQ(ERR_IO_PENDING,
            RequestWithKey(request, Origin("a.test"), /*version=*/0,
                           KeyFor("a.test"), NetRequestPriority::MEDIUM,
                           SourcedNetLog::Unbound(), &details_,
                           results.Callback()));
  ASSERT_EQ(1, connections_.connections_made);
  EXPECT_EQ(kConfigured, connections_.last_version);
}

class FixedSslConfigService : public SSLConfigService {
 public:
  explicit FixedSslConfigService(bool ech) { config_.ech_enabled = ech; }
  SSLContextConfig GetSSLContextConfig() override { return config_; }
  SSLContextConfig& config() { return config_; }

 private:
  SSLContextConfig config_;
};

// With ECH on and every hinted endpoint carrying ECH, an address record
// is passed over for the hinted endpoint; a hinted endpoint without ECH, or
// ECH off, lets the address record (listed first) win.
TEST_F(QuicSessionPoolTest, AddressRecordsGiveWayToEchEndpoints) {
  const struct {
    const char* name;
    bool ech_enabled;
    bool hinted_has_ech;
    uint8_t expected_address;
  } cases[] = {
      {"every hinted endpoint with ECH", true, true, 2},
      {"a hinted endpoint without ECH", true, false, 1},
      {"ECH off", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSslConfigService service(c.ech_enabled);
    QuicSessionPool::Options options;
    options.ssl_config_service = &service;
    MakePool(options);
    resolver_.answer.mode = test::Mode::kSync;
    ResolvedEndpointGroup hinted = test::Group({Loopback(2)}, {"h3"});
    if (c.hinted_has_ech) hinted.metadata.ech_config_list = {1, 2, 3};
    hinted.metadata.trust_anchor_ids = {{0x82, 0xda, 0x4b, 0x30, 0x07, 0x05}};
    resolver_.answer.groups = {test::Group({Loopback(1)}), hinted};
    Results results;
    int rv = 0;
    test::NetTraceRecorder trace;
    auto request = Request("a.test", results, &rv);
    EXPECT_EQ(ERR_IO_PENDING, rv);
    // Resolution completed at once: one pass of the job's loop.
    EXPECT_EQ(1, trace.Slices("QuicSessionPool::DirectJob::DoLoop"));
    EXPECT_EQ(Loopback(c.expected_address),
              LastSession()->connection()->peer_address().ToIPEndPoint());
    // The session takes what DNS said of the endpoint it connects to.
    const QuicClientSession::Config& config = LastSession()->config();
    if (c.expected_address == 2) {
      EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), config.ech_config_list);
      EXPECT_EQ(hinted.metadata.trust_anchor_ids, config.dns_trust_anchor_ids);
    } else {
      EXPECT_TRUE(config.ech_config_list.empty());
      EXPECT_TRUE(config.dns_trust_anchor_ids.empty());
    }
    request.reset();
    pool_.reset();
  }
}

// A session for the key that appears while the host resolves ends the
// job without an attempt; one that appears during the handshake wins over
// the new session, which is closed as cancelled.
TEST_F(QuicSessionPoolTest, AnExistingSessionWins) {
  for (const bool during_resolution : {true, false}) {
    SCOPED_TRACE(during_resolution ? "during resolution" : "during handshake");
    MakePool();
    resolver_.answer.mode =
        during_resolution ? test::Mode::kAsync : test::Mode::kSync;
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    ASSERT_EQ(ERR_IO_PENDING, rv);
    const int before = connections_.connections_made;

    QuicClientSession* existing = nullptr;
    NetworkHandle network = kInvalidNetworkHandle;
    const QuicSessionAliasKey alias{Origin("a.test"), KeyFor("a.test")};
    ASSERT_EQ(OK, pool_->CreateSessionSync(alias, kQuicVersionRfcV1, /*cert_verify_flags=*/0, Loopback(2),
                                           false, {}, {}, SourcedNetLog::Unbound(),
                                           &existing, &network));
    QuicClientSession::ProofVerifyDetails details;
    details.cert_verify_result.verified_cert = MultiHostCertificate();
    existing->OnVerifyDetails(details);
    pool_->ActivateSession(alias, existing, {});

    if (during_resolution) {
      env_.RunUntilIdle();
      EXPECT_EQ(before + 1, connections_.connections_made) << "no attempt";
    } else {
      QuicClientSession* own = static_cast<QuicClientSession*>(
          crypto_.sessions[crypto_.sessions.size() - 2]);
      FakeQuicConnection* own_connection = ConnectionOf(own);
      test::CompleteHandshake(own);
      ASSERT_EQ(1u, own_connection->closes().size());
      EXPECT_EQ(QUIC_CONNECTION_CANCELLED, own_connection->closes()[0].error);
      env_.RunUntilIdle();  // The closed session leaves the pool.
    }
    EXPECT_EQ(std::vector<int>{OK}, results.values);
    std::unique_ptr<QuicClientSession::Handle> handle =
        request->ReleaseSessionHandle();
    ASSERT_TRUE(handle);
    IPEndPoint peer;
    EXPECT_EQ(OK, handle->GetPeerAddress(&peer));
    EXPECT_EQ(Loopback(2), peer);
    EXPECT_EQ(1u, pool_->num_all_sessions());
  }
}

// An active session that goes away before its handshake is confirmed
// marks its QUIC alternative broken, and records where in the one
// enumeration that the job controller records into as well, so both
// callers' samples count.
TEST_F(QuicSessionPoolTest, UnconfirmedActiveSessionMarksQuicBroken) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  MakePool();
  QuicClientSession* session = nullptr;
  NetworkHandle network = kInvalidNetworkHandle;
  const QuicSessionAliasKey alias{Origin("a.test"), KeyFor("a.test")};
  ASSERT_EQ(OK, pool_->CreateSessionSync(
                    alias, kQuicVersionRfcV1, /*cert_verify_flags=*/0,
                    Loopback(2), false, {}, {}, SourcedNetLog::Unbound(),
                    &session, &network));
  QuicClientSession::ProofVerifyDetails details;
  details.cert_verify_result.verified_cert = MultiHostCertificate();
  session->OnVerifyDetails(details);
  pool_->ActivateSession(alias, session, {});
  session->CloseSessionOnError(ERR_QUIC_PROTOCOL_ERROR, QUIC_HANDSHAKE_TIMEOUT,
                               ConnectionCloseBehavior::kSilentClose);
  env_.RunUntilIdle();
  EXPECT_TRUE(properties_.IsAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, "a.test", 443),
      NetworkAnonymizationKey()));
  HistogramBrokenAlternateProtocolLocation(
      BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_STREAM_FACTORY_JOB_CONTROLLER);
  EXPECT_EQ(1, HistogramCount("Net.AlternateProtocolBrokenLocation",
                              BROKEN_ALTERNATE_PROTOCOL_LOCATION_QUIC_SESSION_POOL));
  EXPECT_EQ(1, HistogramCount(
                   "Net.AlternateProtocolBrokenLocation",
                   BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_STREAM_FACTORY_JOB_CONTROLLER));
}

// A session closed during its handshake fails the waiting request with
// its error; none is left waiting.
TEST_F(QuicSessionPoolTest, SessionClosedBeforeHandshakeFailsRequests) {
  for (const bool by_peer : {true, false}) {
    SCOPED_TRACE(by_peer ? "closed by the peer" : "closed on an error");
    MakePool();
    details_ = {};
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    ASSERT_EQ(ERR_IO_PENDING, rv);
    if (by_peer) {
      ConnectionOf(LastSession())->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "slow");
    } else {
      LastSession()->CloseSessionOnError(ERR_QUIC_HANDSHAKE_FAILED,
                                         QUIC_HANDSHAKE_TIMEOUT,
                                         ConnectionCloseBehavior::kSilentClose);
    }
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<int>{by_peer ? ERR_QUIC_PROTOCOL_ERROR
                                       : ERR_QUIC_HANDSHAKE_FAILED},
              results.values);
    if (by_peer) {
      EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, details_.quic_connection_error);
      // The details name the connection the attempt dropped.
      EXPECT_EQ(ConnectionInfoFromQuicVersion(kQuicVersionRfcV1),
                details_.connection_info);
    }
    EXPECT_EQ(0u, pool_->num_all_sessions());
    EXPECT_EQ(0u, pool_->num_active_jobs());
  }
}

// A handshake refused at once fails the request, and the attempt closes
// its session with that error instead of leaving it in the pool.
TEST_F(QuicSessionPoolTest, HandshakeRefusedAtOnceClosesTheSession) {
  MakePool();
  crypto_.outcome.connect_ok = false;
  Results results;
  int rv = 0;
  auto request = Request("a.test", results, &rv);
  env_.RunUntilIdle();
  if (rv == ERR_IO_PENDING) {
    ASSERT_EQ(1u, results.values.size());
    rv = results.values[0];
  }
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED, rv);
  ASSERT_EQ(1u, crypto_.sessions.size());
  EXPECT_EQ(0u, pool_->num_all_sessions());
  EXPECT_EQ(0u, pool_->num_active_jobs());
  EXPECT_FALSE(pool_->HasActiveSession(KeyFor("a.test")));
}

// A session serves another destination only when that destination is its
// own, was announced in an ORIGIN frame with origin pooling on, or the
// server asked for no IP matching with that option on.
TEST_F(QuicSessionPoolTest, DestinationMatching) {
  constexpr uint32_t kNoIp = 'N' | 'O' << 8 | 'I' << 16 | 'P' << 24;
  const struct {
    const char* name;
    bool origin_pooling;
    bool ignore_ip_when_noip;
    bool announce_b;
    bool send_noip;
    bool found;
  } cases[] = {
      {"neither", true, true, false, false, false},
      {"ORIGIN frame", true, false, true, false, true},
      {"ORIGIN frame, pooling off", false, false, true, false, false},
      {"NOIP", false, true, false, true, true},
      {"NOIP, option off", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicSessionPool::Options options;
    options.enable_origin_frame_pooling = c.origin_pooling;
    options.ignore_ip_matching_when_noip = c.ignore_ip_when_noip;
    options.session_config.enable_origin_frame = true;
    MakePool(options);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    if (c.send_noip) {
      QuicNegotiatedConfig config;
      config.connection_options = {kNoIp};
      LastSession()->OnConfigNegotiated(config);
    }
    if (c.announce_b) LastSession()->OnOriginFrame({"https://b.test"});
    FinishHandshake();
    ASSERT_EQ(std::vector<int>{OK}, results.values);
    EXPECT_TRUE(pool_->FindReusableSession(KeyFor("a.test"), Origin("a.test")));
    EXPECT_EQ(c.found,
              pool_->FindReusableSession(KeyFor("b.test"), Origin("b.test")));
    EXPECT_FALSE(pool_->FindReusableSession(KeyFor("d.test"), Origin("d.test")))
        << "the certificate does not cover d.test";
  }
}

// A session is offered to another host only when the pool's host
// security policy lets that host use its certificate: pins the chain
// violates, or certificate transparency the host needs and the chain
// lacks, keep a session announced by ORIGIN frame or NOIP to itself.
TEST_F(QuicSessionPoolTest, PoolingAsksTheHostSecurityPolicy) {
  constexpr uint32_t kNoIp = 'N' | 'O' << 8 | 'I' << 16 | 'P' << 24;
  const struct {
    const char* name;
    bool send_noip;
    PinValidity pins;
    uint32_t ct;
    bool found;
  } cases[] = {
      {"ORIGIN frame, policy satisfied", false, PinValidity::kSatisfied, 0, true},
      {"ORIGIN frame, pins violated", false, PinValidity::kViolated, 0, false},
      {"ORIGIN frame, CT not met", false, PinValidity::kSatisfied,
       CT_REQUIREMENTS_NOT_MET, false},
      {"NOIP, pins violated", true, PinValidity::kViolated, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransportSecurityState policy;
    policy.SetPinValidity("b.test", c.pins);
    policy.SetCtStatus("b.test", c.ct);
    QuicParams params;
    params.ignore_ip_matching_when_noip = true;
    QuicSessionPool::Options options = QuicSessionPool::OptionsFromParams(params);
    options.transport_security_state = &policy;
    MakePool(options);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    if (c.send_noip) {
      QuicNegotiatedConfig config;
      config.connection_options = {kNoIp};
      LastSession()->OnConfigNegotiated(config);
    } else {
      LastSession()->OnOriginFrame({"https://b.test"});
    }
    FinishHandshake();
    ASSERT_EQ(std::vector<int>{OK}, results.values);
    EXPECT_TRUE(pool_->FindReusableSession(KeyFor("a.test"), Origin("a.test")));
    EXPECT_EQ(c.found,
              pool_->FindReusableSession(KeyFor("b.test"), Origin("b.test")));
    pool_.reset();
  }
}

// Each session is made with what the pool was given: its host security
// policy, its TLS settings and its migration parameters (port migration
// and the server's preferred address are on unless turned off).
TEST_F(QuicSessionPoolTest, SessionsGetThePoolsSettings) {
  const struct {
    const char* name;
    bool defaults;
  } cases[] = {{"defaults", true}, {"every setting changed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicParams params;
    if (!c.defaults) {
      params.allow_port_migration = false;
      params.allow_server_migration = false;
      params.idle_session_migration_period = base::TimeDelta::FromSeconds(7);
      params.max_time_on_non_default_network = base::TimeDelta::FromSeconds(9);
      params.max_num_migrations_to_non_default_network_on_write_error = 2;
      params.max_num_migrations_to_non_default_network_on_path_degrading = 3;
      params.multi_port_probing_interval = 10;
      params.retransmittable_on_wire_timeout = base::TimeDelta::FromMilliseconds(150);
    }
    FakeTransportSecurityState policy;
    FixedSslConfigService tls(/*ech=*/c.defaults);
    QuicSessionPool::Options options = QuicSessionPool::OptionsFromParams(params);
    options.transport_security_state = &policy;
    options.ssl_config_service = &tls;
    MakePool(options);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    const QuicClientSession::Config& made = LastSession()->config();
    EXPECT_EQ(&policy, made.transport_security_state);
    ASSERT_TRUE(made.ssl_context_config.has_value());
    EXPECT_EQ(c.defaults, made.ssl_context_config->ech_enabled);
    EXPECT_EQ(c.defaults, made.allow_port_migration);
    EXPECT_EQ(c.defaults, made.allow_server_preferred_address);
    EXPECT_EQ(c.defaults ? 30 : 7, made.idle_migration_period.InSeconds());
    EXPECT_EQ(c.defaults ? 128 : 9, made.max_time_on_non_default_network.InSeconds());
    EXPECT_EQ(c.defaults ? 5 : 2,
              made.max_migrations_to_non_default_network_on_write_error);
    EXPECT_EQ(c.defaults ? 5 : 3,
              made.max_migrations_to_non_default_network_on_path_degrading);
    EXPECT_EQ(c.defaults ? 0 : 10'000'000,
              ConnectionOf(LastSession())->multi_port_probing_interval_us);
    EXPECT_EQ(c.defaults ? 0 : 150'000,
              ConnectionOf(LastSession())->retransmittable_on_wire_timeout_us);
    pool_.reset();
  }
}

// TLS settings that ask for the CNSA policy make no session: the
// handshake could not be held to it.
TEST_F(QuicSessionPoolTest, CnsaComplianceMakesNoSession) {
  for (const bool cnsa : {false, true}) {
    SCOPED_TRACE(cnsa);
    FixedSslConfigService tls(/*ech=*/true);
    tls.config().cnsa_compliance = cnsa;
    QuicSessionPool::Options options;
    options.ssl_config_service = &tls;
    MakePool(options);
    const size_t sessions_before = crypto_.sessions.size();
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    env_.RunUntilIdle();
    if (cnsa) {
      EXPECT_EQ(ERR_UNEXPECTED, rv == ERR_IO_PENDING ? results.values.at(0) : rv);
      EXPECT_EQ(sessions_before, crypto_.sessions.size());
    } else {
      EXPECT_EQ(ERR_IO_PENDING, rv);
      EXPECT_EQ(sessions_before + 1, crypto_.sessions.size());
    }
    request.reset();
    pool_.reset();
  }
}

// The maker's hosts have their own copy of the IP-pooling outcome, but
// for its video servers; a search that finds nothing says why in the log.
TEST_F(QuicSessionPoolTest, IpPoolingOutcomeOfMakerHosts) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  MakePool();
  const struct {
    const char* host;
    bool maker_copy;
  } cases[] = {
      {"mail.zivezi.example", true},
      {"r1.zivezi-video.example", false},
      {"other.test", false},
  };
  constexpr char kMaker[] = "Net.QuicSession.FindMatchingIpSessionResultTalvio";
  constexpr int kCannotPool = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    observer.entries.clear();
    const int64_t before = HistogramCount(kMaker, kCannotPool);
    const QuicSessionAliasKey key{Origin(c.host), KeyFor(c.host)};
    EXPECT_FALSE(pool_->HasMatchingIpSession(key, {Loopback(1)}, {}, false));
    EXPECT_EQ(before + (c.maker_copy ? 1 : 0), HistogramCount(kMaker, kCannotPool));
    const auto none = observer.Find(
        NetLogEventType::QUIC_SESSION_POOL_CANNOT_POOL_WITH_EXISTING_SESSIONS);
    ASSERT_EQ(1u, none.size());
    EXPECT_FALSE(base::DictFindDict(none[0]->params, "source_dependency"));
  }
  net_log_.RemoveObserver(&observer);
}

// A second host resolving to the address of an active session whose
// certificate covers it is pooled onto that session and then found by
// its own key.
TEST_F(QuicSessionPoolTest, PoolsByPeerAddress) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  MakePool();
  constexpr char kPooled[] = "Net.QuicSession.ConnectionIpPooled";
  const int64_t not_pooled_before = HistogramCount(kPooled, 0);
  const int64_t pooled_before = HistogramCount(kPooled, 1);
  Results first_results, second_results;
  int rv = 0;
  auto first = Request("a.test", first_results, &rv);
  FinishHandshake();
  ASSERT_EQ(std::vector<int>{OK}, first_results.values);
  EXPECT_EQ(not_pooled_before + 1, HistogramCount(kPooled, 0))
      << "the first session served no other destination";

  auto second = Request("b.test", second_results, &rv);
  EXPECT_EQ(OK, rv);
  EXPECT_EQ(pooled_before + 1, HistogramCount(kPooled, 1));
  // The search's outcome is logged with the destination and the session.
  const auto found =
      observer.Find(NetLogEventType::QUIC_SESSION_POOL_MATCHING_IP_SESSION_FOUND);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("https://b.test", *base::DictFindString(found[0]->params, "destination"));
  EXPECT_TRUE(base::DictFindDict(found[0]->params, "source_dependency"));
  net_log_.RemoveObserver(&observer);
  EXPECT_EQ(1, connections_.connections_made);
  EXPECT_TRUE(pool_->HasActiveSession(KeyFor("b.test")));
  EXPECT_TRUE(second->ReleaseSessionHandle());

  resolver_.answer.groups = {test::Group({Loopback(9)})};
  Results third_results;
  auto third = Request("c.test", third_results, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv) << "another address needs its own session";
  EXPECT_EQ(2, connections_.connections_made);

  // An endpoint's IPv4 addresses are searched when its IPv6 ones match
  // nothing.
  const QuicSessionAliasKey c_alias{Origin("c.test"), KeyFor("c.test")};
  ServiceEndpoint endpoint;
  endpoint.ipv6_endpoints = {IPEndPoint(IPAddress::IPv6Localhost(), 443)};
  endpoint.ipv4_endpoints = {Loopback(1)};
  EXPECT_TRUE(pool_->HasMatchingIpSessionForServiceEndpoint(c_alias, endpoint,
                                                            {}, true));
  EXPECT_TRUE(pool_->HasActiveSession(KeyFor("c.test")));
  endpoint.ipv4_endpoints.clear();
  const QuicSessionAliasKey d_alias{Origin("d.test"), KeyFor("d.test")};
  EXPECT_FALSE(pool_->HasMatchingIpSessionForServiceEndpoint(d_alias, endpoint,
                                                             {}, true));
}

// Network and certificate changes drain every session (an IP change
// closes them when so configured); destroying the pool closes the rest as
// aborted / connection cancelled.
TEST_F(QuicSessionPoolTest, ChangesAndShutdown) {
  const struct {
    const char* name;
    void (QuicSessionPool::*change)();
    bool close_on_ip_change;
    const char* drain_histogram;
  } cases[] = {
      {"IP address change", &QuicSessionPool::OnIPAddressChanged, false,
       "Net.QuicActiveSessionCount.IPAddressChanged"},
      {"IP address change, closing", &QuicSessionPool::OnIPAddressChanged, true,
       nullptr},
      {"certificate database", &QuicSessionPool::OnTrustStoreChanged, false,
       "Net.QuicActiveSessionCount.CertDBChanged"},
      {"certificate verifier", &QuicSessionPool::OnCertVerifierChanged, false,
       "Net.QuicActiveSessionCount.CertVerifierChanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicSessionPool::Options options;
    options.close_sessions_on_ip_change = c.close_on_ip_change;
    MakePool(options);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    FinishHandshake();
    std::unique_ptr<QuicClientSession::Handle> handle =
        request->ReleaseSessionHandle();
    ASSERT_TRUE(handle);
    const int64_t drained_before =
        c.drain_histogram ? HistogramCount(c.drain_histogram, 1) : 0;
    (pool_.get()->*c.change)();
    EXPECT_FALSE(pool_->FindReusableSession(KeyFor("a.test"), Origin("a.test")));
    if (c.close_on_ip_change) {
      EXPECT_EQ(0u, pool_->num_all_sessions());
      EXPECT_FALSE(handle->IsConnected());
      EXPECT_EQ(QUIC_IP_ADDRESS_CHANGED, handle->GetCloseDetails().quic_error);
      continue;
    }
    EXPECT_EQ(drained_before + 1, HistogramCount(c.drain_histogram, 1));
    EXPECT_EQ(1u, pool_->num_all_sessions()) << "a draining session lives on";
    EXPECT_TRUE(handle->IsConnected());
    const int64_t before = HistogramCount("Net.NumQuicSessionsAtShutdown", 1);
    pool_.reset();
    EXPECT_EQ(before + 1, HistogramCount("Net.NumQuicSessionsAtShutdown", 1));
    EXPECT_FALSE(handle->IsConnected());
    EXPECT_EQ(QUIC_CONNECTION_CANCELLED, handle->GetCloseDetails().quic_error);
  }
}

// The tracker starts from the notifier's answer, takes a notified type and
// asks the notifier again on an IP change.
TEST(ConnectionTypeTrackerTest, FollowsTheNotifier) {
  base::MockTimeEnvironment env;
  ConnectionTypeTracker tracker;
  EXPECT_EQ(NetworkChangeNotifier::CurrentConnectionType(), tracker.type());
  tracker.OnConnectionTypeChanged(CONNECTION_3G);
  EXPECT_EQ(CONNECTION_3G, tracker.type());
  EXPECT_STREQ("CONNECTION_3G", tracker.name());
  tracker.OnIPAddressChanged();
  EXPECT_EQ(CONNECTION_UNKNOWN, tracker.type());
  EXPECT_STREQ("CONNECTION_UNKNOWN", tracker.name());
}

// The pool listens to the notifier's IP changes only when it closes or
// drains on them, to network events only where the platform names networks
// (never here), and always to its certificate verifier and the certificate
// database; destruction undoes each registration.
TEST_F(QuicSessionPoolTest, RegistersForTheChangesItActsOn) {
  const struct {
    const char* name;
    bool close_on_ip_change;
    bool goaway_on_ip_change;
    bool observes_ip_changes;
  } cases[] = {
      {"defaults", false, false, false},
      {"closing on IP change", true, false, true},
      {"going away on IP change", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicSessionPool::Options options;
    options.close_sessions_on_ip_change = c.close_on_ip_change;
    options.params.goaway_sessions_on_ip_change = c.goaway_on_ip_change;
    MakePool(options);
    EXPECT_EQ(c.observes_ip_changes, pool_->observes_ip_address_changes());
    EXPECT_FALSE(pool_->observes_network_events());
    // Registered already: a second registration is refused.
    EXPECT_DEATH(CertDatabase::GetInstance()->AddObserver(pool_.get()),
                 "only be added once");
    pool_.reset();
  }

  FakeCertVerifier verifier(OK);
  QuicSessionPool::Options options;
  options.cert_verifier = &verifier;
  MakePool(options);
  QuicSessionPool* const pool = pool_.get();
  CertDatabaseObserver* const database_observer = pool;
  EXPECT_TRUE(verifier.HasObserver(pool));
  Results results;
  int rv = 0;
  auto request = Request("a.test", results, &rv);
  FinishHandshake();
  std::unique_ptr<QuicClientSession::Handle> handle =
      request->ReleaseSessionHandle();
  ASSERT_TRUE(handle);
  const int64_t before =
      HistogramCount("Net.QuicActiveSessionCount.CertVerifierChanged", 1);
  verifier.NotifyObservers();
  EXPECT_EQ(before + 1,
            HistogramCount("Net.QuicActiveSessionCount.CertVerifierChanged", 1));
  EXPECT_FALSE(pool_->FindReusableSession(KeyFor("a.test"), Origin("a.test")));
  EXPECT_TRUE(handle->IsConnected()) << "a draining session finishes its streams";
  pool_.reset();
  EXPECT_FALSE(verifier.HasObserver(pool));
  // Gone from the database's list too: the same entry is taken again (and
  // never called).
  CertDatabase::GetInstance()->AddObserver(database_observer);
  CertDatabase::GetInstance()->RemoveObserver(database_observer);
}

// A wall clock that jumps a second or more ahead of the monotonic clock
// between two requests drains the sessions; a smaller jump does not.
TEST_F(QuicSessionPoolTest, ClockSkewDrains) {
  const struct {
    int64_t jump_ms;
    bool drained;
  } cases[] = {{2000, true}, {1000, true}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jump_ms);
    MakePool();
    Results results;
    int rv = 0;
    auto first = Request("a.test", results, &rv);
    FinishHandshake();
    env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
    wall_clock_.Advance(base::TimeDelta::FromSeconds(3) +
                        base::TimeDelta::FromMilliseconds(c.jump_ms));
    auto second = Request("a.test", results, &rv);
    EXPECT_EQ(c.drained ? ERR_IO_PENDING : OK, rv);
    EXPECT_EQ(c.drained ? 2 : 1, connections_.connections_made);
    connections_.connections_made = 0;
  }
}

TEST_F(QuicSessionPoolTest, SelectQuicVersion) {
  MakePool();
  const struct {
    const char* name;
    QuicVersion known;
    std::vector<std::string> alpns;
    bool alpn_optional;
    QuicVersion expected;
  } cases[] = {
      {"empty list, ALPN required", kQuicVersionRfcV1, {}, false, 0},
      {"empty list, ALPN optional", kQuicVersionRfcV1, {}, true, kQuicVersionRfcV1},
      {"known version listed", kQuicVersionRfcV1, {"h2", "h3"}, false,
       kQuicVersionRfcV1},
      {"known version not listed", kQuicVersionRfcV1, {"h2"}, false, 0},
      {"unknown version, first supported", 0, {"h3-29", "h3"}, false,
       kQuicVersionRfcV1},
      {"nothing supported", 0, {"h2", "http/1.1"}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, pool_->SelectQuicVersion(c.known, c.alpns, c.alpn_optional));
  }
}

// Without an address match only the first 199 active sessions, in key
// order, are asked whether they announced the destination.
TEST_F(QuicSessionPoolTest, OriginSearchExaminesAtMost199Sessions) {
  for (const int announcing : {150, 250}) {
    SCOPED_TRACE(announcing);
    QuicSessionPool::Options options;
    options.session_config.enable_origin_frame = true;
    MakePool(options);
    QuicClientSession::ProofVerifyDetails details;
    details.cert_verify_result.verified_cert = MultiHostCertificate();
    for (int i = 0; i < 300; ++i) {
      char host[16];
      std::snprintf(host, sizeof(host), "h%03d.test", i);
      const QuicSessionAliasKey alias{Origin(host), KeyFor(host)};
      QuicClientSession* session = nullptr;
      NetworkHandle network = kInvalidNetworkHandle;
      ASSERT_EQ(OK, pool_->CreateSessionSync(alias, kQuicVersionRfcV1, /*cert_verify_flags=*/0,
                                             Loopback(static_cast<uint8_t>(i % 200 + 2)),
                                             false, {}, {}, SourcedNetLog::Unbound(),
                                             &session, &network));
      session->OnVerifyDetails(details);
      if (i == announcing) session->OnOriginFrame({"https://c.test"});
      pool_->ActivateSession(alias, session, {});
    }
    const QuicSessionAliasKey target{Origin("c.test"), KeyFor("c.test")};
    EXPECT_EQ(announcing < 199,
              pool_->HasMatchingIpSession(target, {Loopback(1)}, {}, true));
    EXPECT_EQ(announcing < 199, pool_->HasActiveSession(KeyFor("c.test")));
    pool_.reset();
  }
}

// A request whose key differs from an active session's for the same
// server only in privacy mode records kind 1, field 0, one field and
// combination 1; a job's key gives kind 2.
TEST_F(QuicSessionPoolTest, SessionKeyMismatchTelemetry) {
  const std::string name = "Net.QuicSession.SessionKeyMismatch";
  const auto count = [](const std::string& histogram, int64_t sample) {
    return base::GetHistogramSamplesForTesting(histogram)[sample];
  };
  MakePool();
  Results results;
  int rv = 0;
  auto first = Request("a.test", results, &rv);
  env_.RunUntilIdle();
  const int64_t kind1 = count(name, 1), kind2 = count(name, 2);
  const int64_t field0 = count(name + ".MismatchedField", 0);
  const int64_t combination1 = count(name + ".MismatchedFieldCombination", 1);

  QuicSessionKey private_key = KeyFor("a.test");
  private_key.privacy_mode = PrivacyMode::kEnabled;
  QuicSessionRequest job_mismatch(pool_.get());
  EXPECT_EQ(ERR_IO_PENDING,
            RequestWithKey(job_mismatch, Origin("a.test"), kQuicVersionRfcV1, private_key,
                                 NetRequestPriority::MEDIUM, SourcedNetLog::Unbound(),
                                 &details_, results.Callback()));
  env_.RunUntilIdle();
  EXPECT_EQ(kind2 + 1, count(name, 2)) << "the first request's job";

  FinishHandshake();  // the newest session: the private key's
  QuicSessionKey alpn_key = KeyFor("a.test");
  alpn_key.require_dns_https_alpn = true;
  QuicSessionRequest session_mismatch(pool_.get());
  // The test reads the mismatch counts, not the request's result.
  (void)RequestWithKey(session_mismatch, Origin("a.test"), kQuicVersionRfcV1,
                       alpn_key, NetRequestPriority::MEDIUM,
                       SourcedNetLog::Unbound(), &details_, results.Callback());
  env_.RunUntilIdle();
  EXPECT_EQ(kind1 + 1, count(name, 1));
  EXPECT_EQ(field0 + 2, count(name + ".MismatchedField", 0))
      << "privacy differed both times";
  EXPECT_EQ(combination1 + 1, count(name + ".MismatchedFieldCombination", 1));
  EXPECT_EQ(1, count(name + ".MismatchedFieldCombination", 5))
      << "privacy and DNS HTTPS ALPN";
}

// The telemetry task belongs to its pool: a pool gone before the task
// runs records nothing.
TEST_F(QuicSessionPoolTest, SessionKeyMismatchOfAGonePoolIsNotRecorded) {
  const std::string name = "Net.QuicSession.SessionKeyMismatch";
  MakePool();
  Results results;
  int rv = 0;
  const int64_t kind0 = base::GetHistogramSamplesForTesting(name)[0];
  {
    auto request = Request("a.test", results, &rv);
  }
  pool_.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(kind0, base::GetHistogramSamplesForTesting(name)[0]);
}

// A request for one of the maker's main hosts is counted under its own
// names.
TEST_F(QuicSessionPoolTest, SessionKeyMismatchOfTheMainHost) {
  const std::string name = "Net.QuicSession.SessionKeyMismatch.TalvioHost";
  const auto count = [](const std::string& histogram, int64_t sample) {
    return base::GetHistogramSamplesForTesting(histogram)[sample];
  };
  MakePool();
  Results results;
  int rv = 0;
  const int64_t kind0 = count(name, 0), kind2 = count(name, 2);
  const int64_t total1 = count(name + ".TotalMismatchedField", 1);
  const int64_t plain0 = count("Net.QuicSession.SessionKeyMismatch", 0);
  auto first = Request("www.zivezi.example", results, &rv);
  env_.RunUntilIdle();
  EXPECT_EQ(kind0 + 1, count(name, 0));
  EXPECT_EQ(plain0, count("Net.QuicSession.SessionKeyMismatch", 0));
  QuicSessionKey private_key = KeyFor("www.zivezi.example");
  private_key.privacy_mode = PrivacyMode::kEnabled;
  QuicSessionRequest mismatch(pool_.get());
  EXPECT_EQ(ERR_IO_PENDING,
            RequestWithKey(mismatch, Origin("www.zivezi.example"), kQuicVersionRfcV1,
                           private_key, NetRequestPriority::MEDIUM,
                           SourcedNetLog::Unbound(), &details_, results.Callback()));
  env_.RunUntilIdle();
  EXPECT_EQ(kind2 + 1, count(name, 2));
  EXPECT_EQ(total1 + 1, count(name + ".TotalMismatchedField", 1));
}

// Only a session whose server enabled extended CONNECT in its SETTINGS
// counts for WebSocket over HTTP/3; its version is given back.
TEST_F(QuicSessionPoolTest, ExtendedConnectSession) {
  MakePool();
  Results results;
  int rv = 0;
  auto request = Request("a.test", results, &rv);
  FinishHandshake();
  ASSERT_EQ(std::vector<int>{OK}, results.values);
  QuicVersion version = 0;
  EXPECT_FALSE(pool_->HasExtendedConnectSession(KeyFor("a.test"), Origin("a.test"),
                                                &version))
      << "no SETTINGS yet";
  LastSession()->OnSettingsFrame({{8, 1}});
  EXPECT_TRUE(pool_->HasExtendedConnectSession(KeyFor("a.test"), Origin("a.test"),
                                               &version));
  EXPECT_EQ(kQuicVersionRfcV1, version);
  EXPECT_FALSE(pool_->HasExtendedConnectSession(KeyFor("z.test"), Origin("z.test")))
      << "no session for another key";
  LastSession()->OnSettingsFrame({{8, 0}});
  EXPECT_FALSE(pool_->HasExtendedConnectSession(KeyFor("a.test"), Origin("a.test")));
}

// A handle whose session closed meanwhile is not handed out.
TEST_F(QuicSessionPoolTest, ReleaseSessionHandleAfterTheSessionClosed) {
  MakePool();
  Results results;
  int rv = 0;
  auto request = Request("a.test", results, &rv);
  FinishHandshake();
  ASSERT_EQ(std::vector<int>{OK}, results.values);
  pool_->CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  EXPECT_FALSE(request->ReleaseSessionHandle());
  EXPECT_FALSE(request->WaitForHostResolution(results.Callback()));
}

TEST_F(QuicSessionPoolTest, WaitingJobDelay) {
  const struct {
    const char* name;
    bool quic_works;
    int64_t srtt_ms;
    bool broken;
    int64_t delay_ms;
  } cases[] = {
      {"QUIC not known to work", false, 0, false, 0},
      {"no statistics", true, -1, false, 300},
      {"20 ms smoothed RTT", true, 20, false, 30},
      {"zero RTT", true, 0, false, 300},
      {"recently broken", true, 20, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    properties_.ClearServerNetworkStats(Origin("a.test"), {});
    MakePool();
    pool_->set_is_quic_known_to_work_on_current_network(c.quic_works);
    if (c.srtt_ms >= 0) {
      ServerNetworkStats stats;
      stats.srtt = base::TimeDelta::FromMilliseconds(c.srtt_ms);
      properties_.SetServerNetworkStats(Origin("a.test"), {}, stats);
    }
    const AlternativeService service(NextProto::kProtoQUIC, "a.test", 443);
    if (c.broken) properties_.MarkAlternativeServiceRecentlyBroken(service, {});
    EXPECT_EQ(c.delay_ms,
              pool_->GetTimeDelayForWaitingJob(KeyFor("a.test")).InMilliseconds());
    properties_.ConfirmAlternativeService(service, {});
  }
}

// The pool's own settings: a fixed delay wins over everything; a local
// address on which QUIC worked stands in for QUIC working on the network
// when the pool is told to trust it; the AdditionalDelayMainJob feature's
// "AdditionalDelay" is added on top.
TEST_F(QuicSessionPoolTest, WaitingJobDelaySettings) {
  properties_.ClearServerNetworkStats(Origin("a.test"), {});
  {
    QuicSessionPool::Options options;
    options.time_delay_for_waiting_job_override = base::TimeDelta::FromMilliseconds(7);
    MakePool(options);
    pool_->set_is_quic_known_to_work_on_current_network(false);
    EXPECT_EQ(7, pool_->GetTimeDelayForWaitingJob(KeyFor("a.test")).InMilliseconds());
  }
  for (const bool trust : {false, true}) {
    SCOPED_TRACE(trust ? "stored address trusted" : "stored address ignored");
    QuicSessionPool::Options options;
    options.delay_waiting_job_for_stored_local_address = trust;
    MakePool(options);
    pool_->set_is_quic_known_to_work_on_current_network(false);
    properties_.SetLastLocalAddressWhenQuicWorked(IPAddress(127, 0, 0, 1));
    EXPECT_EQ(trust ? 300 : 0,
              pool_->GetTimeDelayForWaitingJob(KeyFor("a.test")).InMilliseconds());
    properties_.ClearLastLocalAddressWhenQuicWorked();
  }
  MakePool();
  pool_->set_is_quic_known_to_work_on_current_network(true);
  {
    base::ScopedFeatureStateForTesting on("AdditionalDelayMainJob", true);
    base::ScopedFeatureParamsForTesting delay(kAdditionalDelayMainJob,
                                              {{"AdditionalDelay", "50ms"}});
    EXPECT_EQ(350, pool_->GetTimeDelayForWaitingJob(KeyFor("a.test")).InMilliseconds());
  }
  EXPECT_EQ(300, pool_->GetTimeDelayForWaitingJob(KeyFor("a.test")).InMilliseconds());
}

// A session's report that QUIC works, or does not, on the network also
// records or clears the local address it worked on, once the pool knows
// that address from a socket; before then only the flag changes.
TEST_F(QuicSessionPoolTest, SessionReportOfQuicWorkingKeepsTheLocalAddress) {
  const IPAddress local = IPAddress::IPv4Localhost();
  MakePool();
  QuicClientSessionOwner* owner = pool_.get();
  owner->SetQuicWorkedOnCurrentNetwork(true);
  EXPECT_TRUE(pool_->is_quic_known_to_work_on_current_network());
  EXPECT_FALSE(properties_.WasLastLocalAddressWhenQuicWorked(local));

  Results results;
  int rv = 0;
  auto request = Request("a.test", results, &rv);
  FinishHandshake();
  ASSERT_EQ(std::vector<int>{OK}, results.values);
  owner->SetQuicWorkedOnCurrentNetwork(false);
  EXPECT_FALSE(pool_->is_quic_known_to_work_on_current_network());
  EXPECT_FALSE(properties_.WasLastLocalAddressWhenQuicWorked(local));
  owner->SetQuicWorkedOnCurrentNetwork(true);
  EXPECT_TRUE(pool_->is_quic_known_to_work_on_current_network());
  EXPECT_TRUE(properties_.WasLastLocalAddressWhenQuicWorked(local));
}

// Closing everything never leaves a session behind and counts the error.
// Without network handles the pool keeps only port migration, and idle
// sessions migrate only together with it.
TEST_F(QuicSessionPoolTest, MigrationFlagsThisPlatformKeeps) {
  const struct {
    bool port;
    bool idle_kept;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    QuicSessionPool::Options options;
    options.params.migrate_sessions_on_network_change_v2 = true;
    options.params.migrate_sessions_early_v2 = true;
    options.params.retry_on_alternate_network_before_handshake = true;
    options.params.migrate_idle_sessions = true;
    options.params.allow_port_migration = c.port;
    MakePool(options);
    const QuicParams& params = pool_->params();
    EXPECT_FALSE(params.migrate_sessions_on_network_change_v2);
    EXPECT_FALSE(params.migrate_sessions_early_v2);
    EXPECT_FALSE(params.retry_on_alternate_network_before_handshake);
    EXPECT_TRUE(params.retransmittable_on_wire_timeout.IsZero());
    EXPECT_EQ(c.port, params.allow_port_migration);
    EXPECT_EQ(c.idle_kept, params.migrate_idle_sessions);
  }
}

// Migration on network events asked for but not available here: an IP
// change still drains. A change of an IPv6 temporary address keeps the
// sessions unless "MaintainConnectionsOnIpv6TempAddrChange" is off.
TEST_F(QuicSessionPoolTest, IpChangeKinds) {
  const struct {
    int32_t kind;
    bool maintain;
    bool drained;
  } cases[] = {{0, true, true}, {2, true, false}, {2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.maintain);
    base::ScopedFeatureStateForTesting maintain(
        "MaintainConnectionsOnIpv6TempAddrChange", c.maintain);
    QuicSessionPool::Options options;
    options.params.migrate_sessions_on_network_change_v2 = true;
    MakePool(options);
    Results results;
    int rv = 0;
    auto request = Request("a.test", results, &rv);
    FinishHandshake();
    pool_->OnIPAddressChangedOfKind(c.kind);
    EXPECT_EQ(!c.drained,
              pool_->FindReusableSession(KeyFor("a.test"), Origin("a.test")));
    request.reset();
    pool_.reset();
  }
}

TEST_F(QuicSessionPoolTest, CloseAllSessionsEmptiesThePool) {
  MakePool();
  Results a_results, c_results;
  int rv = 0;
  auto a = Request("a.test", a_results, &rv);
  FinishHandshake();
  resolver_.answer.groups = {test::Group({Loopback(3)})};
  auto c = Request("c.test", c_results, &rv);  // still in its handshake
  EXPECT_EQ(2u, pool_->num_all_sessions());
  const int64_t before = HistogramCount("Net.QuicSession.CloseAllSessionsError", 21);
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  pool_->CloseAllSessions(ERR_NETWORK_CHANGED, QUIC_PEER_GOING_AWAY);
  net_log_.RemoveObserver(&observer);
  EXPECT_EQ(0u, pool_->num_all_sessions());
  // The entry gives the sizes before and after: one active session of two.
  const auto closed = observer.Find(NetLogEventType::QUIC_SESSION_POOL_CLOSE_ALL_SESSIONS);
  ASSERT_EQ(1u, closed.size());
  const base::DictValue& params = closed[0]->params;
  EXPECT_EQ(ERR_NETWORK_CHANGED, base::DictFindInt(params, "net_error"));
  EXPECT_EQ("QUIC_PEER_GOING_AWAY", *base::DictFindString(params, "quic_error"));
  EXPECT_EQ(1, base::DictFindInt(params, "before_active_sessions_size"));
  EXPECT_EQ(2, base::DictFindInt(params, "before_all_sessions_size"));
  EXPECT_EQ(0, base::DictFindInt(params, "after_active_sessions_size"));
  EXPECT_EQ(0, base::DictFindInt(params, "after_all_sessions_size"));
  EXPECT_EQ(before + 1,
            HistogramCount("Net.QuicSession.CloseAllSessionsError", 21));
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_NETWORK_CHANGED}, c_results.values);
}

}  // namespace
}  // namespace net
