// The QUIC session pool's tests: a pool over the scripted library, a
// scripted host resolver and unconnected datagram sockets, with helpers to
// make requests and finish handshakes. Tests only.

#ifndef NET_QUIC_QUIC_SESSION_POOL_TEST_UTIL_H_
#define NET_QUIC_QUIC_SESSION_POOL_TEST_UTIL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/x509_certificate.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/log/net_log.h"
#include "net/quic/host_certificate_for_testing.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_request.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/ssl_config.h"

namespace net::test {

inline int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// A leaf for a.test, b.test and c.test, made once by the openssl command.
inline X509CertificateRef MultiHostCertificate() {
  static const X509CertificateRef cert =
      MakeHostCertificate("quic_pool_cert", "DNS:a.test,DNS:b.test,DNS:c.test");
  return cert;
}

inline url::SchemeHostPortTuple Origin(const char* host) {
  return url::SchemeHostPortTuple("https", host, 443,
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

inline QuicSessionKey KeyFor(const char* host) {
  QuicSessionKey key;
  key.server_id = QuicServerId(host, 443);
  return key;
}

// The request's URL and key fields from `key`; a key through a proxy
// carries annotation 42 for its tunnel.
[[nodiscard]] inline int RequestWithKey(
    QuicSessionRequest& request, const url::SchemeHostPortTuple& destination,
    QuicVersion version, const QuicSessionKey& key, NetRequestPriority priority,
    const SourcedNetLog& net_log, NetErrorDetails* details,
    NetCompletionCallback callback,
    std::optional<HttpRequestInfoOptionalRecord> optional_record =
        std::nullopt) {
  const url::CanonicalURL url("https://" + key.server_id.ToHostPortString() + "/");
  return request.Request(
      destination, version, key.proxy_chain,
      key.proxy_chain.is_direct() ? std::nullopt : std::optional<int32_t>(42),
      /*http_user_agent_settings=*/nullptr, key.session_usage, key.privacy_mode,
      priority, key.socket_tag, key.network_anonymization_key,
      key.secure_dns_policy, key.require_dns_https_alpn,
      key.disable_cert_verification_network_fetches
          ? kCertVerifyDisableNetworkFetches
          : 0,
      url, net_log, details, SessionCreationInitiator::kOther,
      std::move(optional_record), NetCompletionCallback(), std::move(callback));
}

// 127.0.0.`last` on port 443.
inline IPEndPoint LoopbackAddress(uint8_t last) {
  return IPEndPoint(IPAddress(127, 0, 0, last), 443);
}

// Unconnected scripted UDP sockets; a real one needs an IO message pump.
class FakeDatagramSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    ++sockets_made;
    return std::make_unique<FakeDatagramClientSocket>();
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    return nullptr;
  }
  int sockets_made = 0;
};

// A wall clock that moves only when told.
class SteppedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ = now_ + delta; }

 private:
  base::WallTime now_ = base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

class QuicSessionPoolTestBase : public testing::Test {
 protected:
  QuicSessionPoolTestBase() {
    resolver_.answer.groups = {Group({LoopbackAddress(1)})};
  }

  void MakePool(QuicSessionPool::Options options = {}) {
    if (!options.wall_clock) options.wall_clock = &wall_clock_;
    pool_ = std::make_unique<QuicSessionPool>(
        &net_log_, &resolver_, &sockets_, &properties_,
        &crypto_, &connections_, &clock_, env_.GetMockTickClock(), options);
  }

  // A request for `host`, with its result in `results`.
  std::unique_ptr<QuicSessionRequest> Request(const char* host, Results& results,
                                              int* rv) {
    auto request = std::make_unique<QuicSessionRequest>(pool_.get());
    *rv = RequestWithKey(*request, Origin(host), kQuicVersionRfcV1, KeyFor(host),
                           NetRequestPriority::MEDIUM,
                           SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                           &details_, results.Callback());
    return request;
  }

  QuicClientSession* LastSession() {
    return static_cast<QuicClientSession*>(crypto_.sessions.back());
  }
  FakeQuicConnection* ConnectionOf(QuicClientSession* session) {
    return static_cast<FakeQuicConnection*>(session->connection());
  }
  // The handshake of the newest session completes with a certificate for
  // a.test, b.test and c.test.
  void FinishHandshake() {
    QuicClientSession::ProofVerifyDetails details;
    details.cert_verify_result.verified_cert = MultiHostCertificate();
    LastSession()->OnVerifyDetails(details);
    CompleteHandshake(LastSession());
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  FakeQuicClock clock_;
  FakeCryptoClientStreamFactory crypto_;
  FakeQuicConnectionFactory connections_;
  FakeDatagramSocketFactory sockets_;
  ScriptedHostResolver resolver_;
  HttpServerProperties properties_{nullptr, nullptr, env_.GetMockTickClock(),
                                   env_.GetMockClock()};
  NetErrorDetails details_;
  SteppedWallClock wall_clock_;
  std::unique_ptr<QuicSessionPool> pool_;
};

}  // namespace net::test

#endif  // NET_QUIC_QUIC_SESSION_POOL_TEST_UTIL_H_
