#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"

#include <ngtcp2/ngtcp2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_fake_library_for_testing.h"

namespace net {
namespace {

// The QUIC clock of the mock time environment.
class MockQuicClock : public QuicClock {
 public:
  explicit MockQuicClock(base::MockTimeEnvironment* env) : env_(env) {}
  QuicTime Now() const override {
    return QuicTime::FromMicroseconds(
        (env_->NowTicks() - base::MonotonicTime()).InMicroseconds());
  }

 private:
  base::MockTimeEnvironment* const env_;
};

// A socket whose writes answer from a script (then succeed), keeping a copy
// of every datagram offered.
class ScriptedSocket : public test::FakeDatagramClientSocket {
 public:
  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback,
            const TrafficAnnotation&) override {
    written.emplace_back(buf->data(), static_cast<size_t>(buf_len));
    if (results.empty()) return buf_len;
    const int rv = results.front();
    results.pop_front();
    return rv;
  }
  std::deque<int> results;
  std::vector<std::string> written;
};

class CryptoConfigHandle : public QuicCryptoClientConfigHandle {
 public:
  explicit CryptoConfigHandle(QuicCryptoClientConfig* config) : config_(config) {}
  QuicCryptoClientConfig* GetConfig() const override { return config_; }

 private:
  QuicCryptoClientConfig* const config_;
};

// Counts the alarms it makes; they are the network thread's alarms.
class CountingAlarmFactory : public QuicAlarmFactory {
 public:
  CountingAlarmFactory(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
                       const QuicClock* clock)
      : inner_(std::move(runner), clock) {}
  std::unique_ptr<QuicAlarm> CreateAlarm(
      std::unique_ptr<QuicAlarm::Delegate> delegate) override {
    ++made;
    return inner_.CreateAlarm(std::move(delegate));
  }
  QuicArenaScopedAlarm CreateAlarm(std::unique_ptr<QuicAlarm::Delegate> delegate,
                                   QuicConnectionArena* arena) override {
    ++made;
    return inner_.CreateAlarm(std::move(delegate), arena);
  }
  int made = 0;

 private:
  QuicArgentorAlarmFactory inner_;
};

class Ngtcp2QuicConnectionFactoryTest : public testing::Test {
 protected:
  Ngtcp2QuicConnectionFactoryTest() {
    // A second into the mock time, so that no library time is zero.
    env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
    EXPECT_EQ(OK, socket_.Connect(IPEndPoint(IPAddress::IPv4Localhost(), 443)));
  }

  QuicConnectionParams Params() {
    QuicConnectionParams params;
    params.server_id = QuicServerId("quic.test", 443);
    params.crypto_config = std::make_unique<CryptoConfigHandle>(&crypto_config_);
    return params;
  }

  // Ngtcp2QuicConnection of a new connection over the socket, its handshake
  // started (the first Initial offered to the socket).
  std::unique_ptr<QuicConnection> Start(QuicConnectionParams params) {
    std::unique_ptr<QuicConnection> connection =
        factory_.CreateConnection(&socket_, kQuicVersionRfcV1, std::move(params));
    EXPECT_TRUE(connection);
    if (connection) {
      EXPECT_TRUE(factory_.last_connection()->StartHandshake());
    }
    return connection;
  }

  base::MockTimeEnvironment env_;
  MockQuicClock clock_{&env_};
  // The handshake never gets as far as the server's chain.
  QuicCryptoClientConfig crypto_config_{
      std::make_unique<QuicProofVerifier>(nullptr, nullptr, std::set<std::string>(),
                                          NetworkAnonymizationKey()),
      std::make_unique<QuicTlsSessionCache>(16)};
  Ngtcp2QuicConnectionFactory factory_{&clock_};
  ScriptedSocket socket_;
};

// A socket out of buffer space holds the datagram back: the connection's
// writer offers the same datagram again after 1 ms and 2 ms instead of
// ending the connection with a write error, and counts the retries once it
// gets through.
TEST_F(Ngtcp2QuicConnectionFactoryTest, NoBufferSpaceIsRetriedByTheConnectionsWriter) {
  const int64_t before = base::GetHistogramSamplesForTesting(
      "Net.QuicSession.RetryAfterWriteErrorCount2")[2];
  socket_.results = {ERR_NO_BUFFER_SPACE, ERR_NO_BUFFER_SPACE};
  std::unique_ptr<QuicConnection> connection = Start(Params());
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->connected());
  ASSERT_EQ(1u, socket_.written.size());
  EXPECT_TRUE(connection->writer()->IsWriteBlocked());

  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(999));
  EXPECT_EQ(1u, socket_.written.size()) << "the first retry waits 1 ms";
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  ASSERT_EQ(2u, socket_.written.size());
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(2));
  ASSERT_LE(3u, socket_.written.size());
  EXPECT_EQ(socket_.written[0], socket_.written[1]);
  EXPECT_EQ(socket_.written[0], socket_.written[2]);
  EXPECT_TRUE(connection->connected());
  EXPECT_FALSE(connection->writer()->IsWriteBlocked());
  EXPECT_EQ(before + 1, base::GetHistogramSamplesForTesting(
                            "Net.QuicSession.RetryAfterWriteErrorCount2")[2]);
}

// The library's expiry runs on an alarm of the factory's alarm factory:
// each firing at its deadline (never before) runs the library's timers and
// sets the alarm for the next, until the probe timeout of the unanswered
// Initial sends the probe.
TEST_F(Ngtcp2QuicConnectionFactoryTest, TheFactorysAlarmRunsTheLibrarysExpiry) {
  std::unique_ptr<QuicConnection> connection = Start(Params());
  ASSERT_TRUE(connection);
  const QuicAlarm& alarm = factory_.last_connection()->alarm();
  const size_t sent = socket_.written.size();
  for (int firing = 0; firing < 4 && socket_.written.size() == sent; ++firing) {
    SCOPED_TRACE(firing);
    ASSERT_TRUE(alarm.IsSet());
    const QuicTime deadline = alarm.deadline();
    const int64_t wait_us = (deadline - clock_.Now()).ToMicroseconds();
    ASSERT_GT(wait_us, 1);
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(wait_us - 1));
    EXPECT_EQ(deadline, alarm.deadline()) << "not fired before its deadline";
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_TRUE(socket_.written.size() > sent || alarm.deadline() > deadline)
        << "fired: something sent or the next expiry set";
  }
  EXPECT_LT(sent, socket_.written.size()) << "the probe went out";
  EXPECT_TRUE(connection->connected());

  // A connection made with another alarm factory takes its alarm from it.
  ScriptedSocket other_socket;
  ASSERT_EQ(OK, other_socket.Connect(IPEndPoint(IPAddress::IPv4Localhost(), 443)));
  CountingAlarmFactory alarms(env_.runner(), &clock_);
  Ngtcp2ConnectionConfig config;
  config.server_name = "quic.test";
  IPEndPoint self, peer;
  ASSERT_EQ(OK, other_socket.GetLocalAddress(&self));
  ASSERT_EQ(OK, other_socket.GetPeerAddress(&peer));
  std::unique_ptr<Ngtcp2QuicConnection> own = Ngtcp2QuicConnection::Create(
      config, QuicSocketAddress::FromIPEndPoint(self),
      QuicSocketAddress::FromIPEndPoint(peer),
      factory_.CreatePacketWriter(&other_socket), &clock_, &crypto_config_,
      env_.runner(), &alarms);
  ASSERT_TRUE(own);
  EXPECT_EQ(1, alarms.made);
  ASSERT_TRUE(own->StartHandshake());
  EXPECT_TRUE(own->alarm().IsSet());
}

// The send algorithm a connection is made for reaches the library's
// settings; without one the backend runs CUBIC.
TEST_F(Ngtcp2QuicConnectionFactoryTest, CongestionControlReachesTheLibrary) {
  const struct {
    std::optional<int> chosen;
    int library;
  } cases[] = {{std::nullopt, NGTCP2_CC_ALGO_CUBIC},
               {0, NGTCP2_CC_ALGO_CUBIC},
               {1, NGTCP2_CC_ALGO_RENO},
               {2, NGTCP2_CC_ALGO_BBR},
               {5, NGTCP2_CC_ALGO_BBR2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.value_or(-1));
    QuicConnectionParams params = Params();
    params.congestion_control = c.chosen;
    std::unique_ptr<QuicConnection> connection =
        factory_.CreateConnection(&socket_, kQuicVersionRfcV1, std::move(params));
    ASSERT_TRUE(connection);
    EXPECT_EQ(c.library, factory_.last_connection()->congestion_control_algorithm());
  }
}

}  // namespace
}  // namespace net
