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
#include "net/quic/quic_test_session_owner_for_testing.h"
#include "net/socket/socket_test_support.h"

namespace net::test {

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
