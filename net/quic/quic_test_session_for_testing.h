// A client session under a test owner that stands in for the session
// pool, over the scripted library and a UDP socket connected on 127.0.0.1
// (nothing is sent to it).

#ifndef NET_QUIC_QUIC_TEST_SESSION_FOR_TESTING_H_
#define NET_QUIC_QUIC_TEST_SESSION_FOR_TESTING_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/socket/socket_test_support.h"
#include "base/task/single_thread_task_runner.h"

namespace net::test {

// Owns the session as the pool does and counts what it is told.
class TestQuicSessionOwner : public QuicClientSessionOwner {
 public:
  void OnSessionGoingAway(QuicClientSession*) override { ++going_away; }
  void OnSessionClosed(QuicClientSession*) override {
    ++closed;
    // What the connection was closed with outlives it here.
    closes = static_cast<FakeQuicConnection*>(session->connection())->closes();
    session.reset();
  }
  void OnSessionBlackholed(QuicClientSession*) override { ++blackholed; }
  void OnOriginFrame(QuicClientSession*) override { ++origin_frames; }
  void SetQuicWorkedOnCurrentNetwork(bool worked) override {
    quic_worked = worked;
  }
  std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey&) const override {
    return {"alias.test"};
  }
  bool RequireConfirmationForAllStreams() const override {
    return require_confirmation_for_all;
  }
  NetworkHandle PickAlternateNetwork(NetworkHandle network) override {
    for (NetworkHandle candidate : networks)
      if (candidate != network) return candidate;
    return kInvalidNetworkHandle;
  }
  std::unique_ptr<DatagramClientSocket> CreateSocket(
      const SourcedNetLog& net_log) override {
    socket_sources.push_back(net_log.source().id);
    ++sockets_created;
    return std::make_unique<FakeDatagramClientSocket>(
        kInvalidNetworkHandle, static_cast<uint16_t>(40000 + sockets_created));
  }
  // Completes from a posted task, as a real connect may.
  void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                 DatagramClientSocket* socket,
                                 const IPEndPoint& peer,
                                 NetworkHandle network) override {
    // The fake answers with its configured result, whatever the socket says.
    static_cast<void>(socket->ConnectOnNetwork(network, peer));
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback), connect_result));
  }
  [[nodiscard]] int ConfigureSocket(DatagramClientSocket* socket,
                                    const IPEndPoint& peer,
                                    NetworkHandle network) override {
    // The fake answers with its configured result, whatever the socket says.
    static_cast<void>(socket->ConnectOnNetwork(network, peer));
    return connect_result;
  }
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override {
    auto writer = std::make_unique<FakeQuicPacketWriter>();
    writer->AddSocket(socket);
    writers.push_back(writer.get());
    return writer;
  }

  std::unique_ptr<QuicClientSession> session;
  int going_away = 0;
  int closed = 0;
  int blackholed = 0;
  int origin_frames = 0;
  bool quic_worked = false;
  bool require_confirmation_for_all = false;
  // The connected networks, in the platform's order.
  std::vector<NetworkHandle> networks;
  int sockets_created = 0;
  // The net-log source id each socket was made for.
  std::vector<uint32_t> socket_sources;
  int connect_result = OK;
  std::vector<FakeQuicConnection::Close> closes;
  // Every writer made, in order; owned by the session's paths, so valid
  // only while those live.
  std::vector<FakeQuicPacketWriter*> writers;
};

// Every result a callback gets, in order.
struct Results {
  NetCompletionCallback Callback() {
    return base::BindSingleUse([this](int rv) { values.push_back(rv); });
  }
  std::vector<int> values;
};

inline url::SchemeHostPortTuple TestDestination() {
  return url::SchemeHostPortTuple("https", "example.test", 443,
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

class QuicSessionTestBase : public testing::Test {
 protected:
  static constexpr int32_t kAnnotation = 42;

  void MakeSession(bool require_confirmation = false) {
    QuicClientSession::Config config;
    config.require_confirmation = require_confirmation;
    MakeSessionWithConfig(config);
  }

  // `network` is the one the initial socket is bound to.
  void MakeSessionWithConfig(const QuicClientSession::Config& config,
                             NetworkHandle network = kInvalidNetworkHandle) {
    std::unique_ptr<FakeQuicConnection> connection =
        next_connection_ ? std::move(next_connection_)
                         : std::make_unique<FakeQuicConnection>();
    connection_ = connection.get();
    connection_->set_peer_address(Loopback(443));
    auto socket = std::make_unique<FakeDatagramClientSocket>(network);
    ASSERT_EQ(OK, socket->Connect(Loopback(443)));
    connection_->fake_writer().AddSocket(socket.get());
    QuicSessionKey key;
    key.server_id = QuicServerId(server_host_, 443);
    key.proxy_chain = proxy_chain_;
    owner_.session = std::make_unique<QuicClientSession>(
        std::move(connection), std::move(socket),
        without_pool_ ? nullptr : &owner_, &crypto_factory_,
        &clock_, TestDestination(), key, config, env_.GetMockTickClock(),
        session_runner_ ? session_runner_
                        : base::TaskRunnerRef<base::SequencedTaskRunner>(
                              env_.runner()),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
    session()->Initialize();
  }

  // A confirmed session with credit for `credit` streams.
  void MakeConfirmedSession(uint64_t credit) {
    MakeSession();
    CompleteHandshake(session());
    GrantStreams(session(), credit);
  }

  std::unique_ptr<QuicClientSession::Handle> NewHandle() {
    return session()->CreateSessionHandle(TestDestination());
  }

  struct OpenStream {
    std::unique_ptr<QuicClientSession::Handle> session_handle;
    std::unique_ptr<QuicArgentorClientStream::Handle> stream;
  };
  // A stream made at once (the session must have credit) and released.
  OpenStream OpenOneStream() {
    OpenStream open{NewHandle(), nullptr};
    EXPECT_EQ(OK, open.session_handle->RequestStream(
                      false, NetCompletionCallback(), kAnnotation));
    open.stream = open.session_handle->ReleaseStream();
    return open;
  }

  QuicClientSession* session() { return owner_.session.get(); }

  // The server host of the session's key (the destination stays
  // example.test).
  std::string server_host_ = "example.test";
  // The chain of the sessions MakeSession makes.
  ProxyChain proxy_chain_ = ProxyChain::Direct();
  // Sessions made with no pool behind them (the test owner still holds
  // them).
  bool without_pool_ = false;
  // The runner the sessions post their tasks to; the mock clock's runner
  // when unset.
  base::TaskRunnerRef<base::SequencedTaskRunner> session_runner_;
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  FakeQuicClock clock_;
  FakeCryptoClientStreamFactory crypto_factory_;
  TestQuicSessionOwner owner_;
  FakeQuicConnection* connection_ = nullptr;
  // The connection the next MakeSession uses, for a test whose connection
  // behaves otherwise (a plain fake when empty).
  std::unique_ptr<FakeQuicConnection> next_connection_;
};

}  // namespace net::test

#endif  // NET_QUIC_QUIC_TEST_SESSION_FOR_TESTING_H_
